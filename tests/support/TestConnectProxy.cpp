/*
 * A test CONNECT proxy that accepts one client at a time on its own thread. Serve reads the
 * CONNECT line and headers and refuses anything that is not aimed at 127.0.0.1. It then checks the
 * Basic credentials, dials the target port on loopback and relays bytes until either side stops.
 * Tunnels and refusals are counted under the mutex for the tests to read; Stop closes the listener
 * so that Run ends.
 */
#include "support/TestConnectProxy.h"

#include "support/TestSocket.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace qvt::test {

namespace {

std::string Base64(const std::string& bytes)
{
    // EVP_EncodeBlock needs 4 characters per started group of 3 bytes, plus its NUL. The result is
    // one line of Base64 with the NUL dropped.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns a connected descriptor, or -1 with the socket closed when creating it or connecting
// fails.
int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. Partial
        // sends are retried until every byte has gone.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies bytes both ways until either side closes.
void Relay(int client, int upstream)
{
    char chunk[16384];
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        // Five seconds with no traffic on either side, or a poll error, also ends the relay.
        if (::poll(fds, 2, 5000) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error are read as well, so that recv returns 0 or -1 and ends the loop.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0 || !SendAll(fds[1 - i].fd, chunk, static_cast<size_t>(n)))
                return;
        }
    }
}

} // namespace

TestConnectProxy::TestConnectProxy(std::string user, std::string password)
    : expectedAuthorization_("Basic " + Base64(user + ":" + password)),
      listener_(std::make_unique<Listener>())
{
    // The thread starts in the body, after every member it uses has been built.
    thread_ = std::thread([this] { Run(); });
}

TestConnectProxy::~TestConnectProxy() { Stop(); }

void TestConnectProxy::Stop()
{
    // Closing the listener makes the blocked Accept return a negative value, so Run returns and
    // the join finishes. The joinable check lets a second Stop from the destructor do nothing.
    listener_->Close();
    if (thread_.joinable())
        thread_.join();
}

int TestConnectProxy::Port() const { return listener_->Port(); }

std::string TestConnectProxy::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

std::vector<std::string> TestConnectProxy::Tunnels() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tunnels_;
}

int TestConnectProxy::Refusals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

void TestConnectProxy::Run()
{
    for (;;) {
        const int fd = listener_->Accept(-1);
        if (fd < 0)
            return;
        // Connections are served on this thread one after another, so an open tunnel holds back
        // the next client until it ends.
        Serve(fd);
    }
}

void TestConnectProxy::Serve(int fd)
{
    Connection client(fd);
    std::string line;
    if (!client.ReadLine(line))
        return;
    const auto first = line.find(' ');
    const std::string method = line.substr(0, first);
    const std::string target = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
    std::string authorization;
    while (client.ReadLine(line) && !line.empty()) {
        const auto colon = line.find(':');
        // Header names are compared case-insensitively. The value is kept from its first non-space
        // character.
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == "proxy-authorization")
            authorization = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // A wrong method or a target outside loopback gets a 403 before the credentials are looked at,
    // so it never counts as a refusal.
    if (method != "CONNECT" || target.rfind("127.0.0.1:", 0) != 0) {
        client.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (authorization != expectedAuthorization_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++refusals_;
        }
        client.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                     "realm=\"teste\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const int upstream = ConnectLoopback(std::stoi(target.substr(10)));
    if (upstream < 0) {
        client.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A tunnel is recorded only once the upstream connection exists.
        tunnels_.push_back(target);
    }
    client.Write("HTTP/1.1 200 Connection established\r\n\r\n");
    // Whatever TakeBuffered returns is forwarded upstream before relaying starts. If that send
    // fails, the relay is skipped.
    const std::string early = client.TakeBuffered();
    if (early.empty() || SendAll(upstream, early.data(), early.size()))
        Relay(client.Fd(), upstream);
    ::close(upstream);
}

} // namespace qvt::test
