/*
 * Provides the socket layer that the test servers share. TlsServerContext wraps an SSL_CTX holding
 * the server certificate and key, with optional client verification. Listener binds a loopback
 * port chosen by the kernel and holds a self-pipe whose byte wakes Accept. Connection owns an
 * accepted fd with five-second timeouts, can start TLS on it, and serves lines or byte counts from
 * its own buffer.
 */
#include "support/TestSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <stdexcept>

namespace qvt::test {

namespace {

// A peer that hangs up while a server writes must not kill the test process.
void IgnoreSigpipeOnce()
{
    static std::once_flag once;
    // call_once installs SIG_IGN for the whole process just once, even when servers are built on
    // several threads.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

[[noreturn]] void SslFail(const std::string& what)
{
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("test TLS server: " + what + ": " + buf);
}

} // namespace

TlsServerContext::TlsServerContext(const std::string& certPem, const std::string& keyPem,
                                   const std::string& clientCaPem, bool requireClientCert)
{
    IgnoreSigpipeOnce();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_)
        SslFail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The chain file may hold the leaf certificate followed by intermediates; the key is loaded
    // after it so OpenSSL can check that the two match.
    if (SSL_CTX_use_certificate_chain_file(ctx_, certPem.c_str()) != 1)
        SslFail("server certificate " + certPem);
    if (SSL_CTX_use_PrivateKey_file(ctx_, keyPem.c_str(), SSL_FILETYPE_PEM) != 1)
        SslFail("server key " + keyPem);
    // An empty CA path requests no client certificate at all.
    if (!clientCaPem.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, clientCaPem.c_str(), nullptr) != 1)
            SslFail("client CA " + clientCaPem);
        // The CA names are sent in the certificate request; SSL_VERIFY_PEER verifies any
        // certificate sent, and FAIL_IF_NO_PEER_CERT also fails a handshake without one.
        SSL_CTX_set_client_CA_list(ctx_, SSL_load_client_CA_file(clientCaPem.c_str()));
        SSL_CTX_set_verify(ctx_,
                           SSL_VERIFY_PEER |
                               (requireClientCert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                           nullptr);
    }
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

void TlsServerContext::OfferOnlyTlsBelow12()
{
    // Security level 0 admits ciphers and keys that higher levels refuse; the maximum of 1.1
    // overrides the 1.2 minimum set by the constructor for SSL objects made afterwards.
    SSL_CTX_set_security_level(ctx_, 0);
    if (SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0") != 1 ||
        SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx_, TLS1_1_VERSION) != 1)
        SslFail("TLS below 1.2");
}

Listener::Listener()
{
    IgnoreSigpipeOnce();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("test server: socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back.
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0)
        throw std::runtime_error("test server: bind/listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Self-pipe: Close writes a byte to wakeWrite_ that is never read, so from then on every
    // Accept returns -1 at once.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("test server: pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
}

Listener::~Listener()
{
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

int Listener::Accept(int timeoutMs)
{
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Returns -1 on timeout, on a poll error, or when woken; the wake is checked even when a
    // client is also pending, so stopping wins.
    if (::poll(fds, 2, timeoutMs) <= 0 || (fds[1].revents & POLLIN))
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void Listener::Close()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

Connection::Connection(int fd) : fd_(fd)
{
    // A peer that stays silent makes a read or write fail after five seconds instead of blocking
    // the serving thread; SSL_read and SSL_write inherit this.
    timeval timeout {5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Connection::~Connection()
{
    if (ssl_) {
        // close_notify is sent before the fd closes; its result is ignored.
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    ::close(fd_);
}

bool Connection::StartTls(ssl_ctx_st* context)
{
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    // On failure the SSL object is freed and ssl_ reset, so the connection stays plain; the error
    // queue is cleared so it does not leak into later OpenSSL calls on this thread.
    if (SSL_accept(ssl_) != 1) {
        ERR_clear_error();
        SSL_free(ssl_);
        ssl_ = nullptr;
        return false;
    }
    return true;
}

std::string Connection::PeerSubject() const
{
    if (!ssl_)
        return {};
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // SSL_get1_peer_certificate adds a reference, released below. Clearing ESC_MSB prints UTF-8
    // bytes as they are instead of escaping them.
    X509_NAME_print_ex(bio, X509_get_subject_name(peer), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string subject(data, static_cast<size_t>(size));
    BIO_free(bio);
    X509_free(peer);
    return subject;
}

// One read of up to a chunk, appended to buffered_; end of stream, an error or a timeout returns
// false.
bool Connection::Fill()
{
    char chunk[16384];
    long got = 0;
    if (ssl_) {
        got = SSL_read(ssl_, chunk, sizeof chunk);
        if (got <= 0)
            ERR_clear_error();
    } else {
        got = ::recv(fd_, chunk, sizeof chunk, 0);
    }
    if (got <= 0)
        return false;
    buffered_.append(chunk, static_cast<size_t>(got));
    return true;
}

// Splits at LF and drops one trailing CR, so bare-LF lines are accepted too; at end of stream a
// partial line stays in buffered_ and false is returned.
bool Connection::ReadLine(std::string& line)
{
    for (;;) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffered_.erase(0, end + 1);
            return true;
        }
        if (!Fill())
            return false;
    }
}

bool Connection::ReadExactly(size_t count, std::string& out)
{
    // Bytes already buffered by ReadLine count first, so a body that follows header lines is not
    // lost.
    while (buffered_.size() < count)
        if (!Fill())
            return false;
    out = buffered_.substr(0, count);
    buffered_.erase(0, count);
    return true;
}

bool Connection::Write(const std::string& bytes)
{
    size_t done = 0;
    // send and SSL_write may take only part of the data, so the loop retries until all of it is
    // sent; MSG_NOSIGNAL keeps the plain path from raising SIGPIPE.
    while (done < bytes.size()) {
        long n = 0;
        if (ssl_) {
            n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0)
                ERR_clear_error();
        } else {
            n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        }
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int UnusedPort()
{
    // The listener closes on return, so the port was free a moment ago but is not held.
    Listener listener;
    return listener.Port();
}

} // namespace qvt::test
