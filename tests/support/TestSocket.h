#pragma once
// Plumbing of the local test servers: a listening socket on 127.0.0.1 with
// an ephemeral port, and one accepted connection that can be upgraded to TLS
// (OpenSSL) in place. Servers built on it run on their own threads and are
// stopped and joined by their owners; nothing is ever killed by name.

#include <memory>
#include <string>
#include <utility>

struct ssl_ctx_st;
struct ssl_st;

namespace qvt::test {

/// A TLS server context: certificate and key from PEM files, TLS 1.2 or
/// newer; with clientCaPem set, a client certificate signed by that CA is
/// required (or only asked for, when requireClientCert is false).
class TlsServerContext {
public:
    TlsServerContext(const std::string& certPem, const std::string& keyPem,
                     const std::string& clientCaPem = "", bool requireClientCert = true);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;
    ssl_ctx_st* Get() const { return ctx_; }
    /// From the next connection on, offers only TLS 1.0 and 1.1, at the
    /// security level that lets OpenSSL speak them: an old server, which
    /// clients must refuse.
    void OfferOnlyTlsBelow12();

private:
    ssl_ctx_st* ctx_ = nullptr;
};

/// A socket listening on 127.0.0.1 with a port chosen by the system.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }
    /// Waits up to timeoutMs for a connection; -1 when none came (or closed).
    int Accept(int timeoutMs);
    /// Makes Accept return at once from now on.
    void Close();

private:
    int fd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
};

/// One accepted connection, plain or TLS, with line and block reads.
/// Reads and writes time out after a few seconds so a stuck peer cannot
/// hang a server thread.
class Connection {
public:
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// TLS handshake as the server; false when it fails.
    bool StartTls(ssl_ctx_st* context);
    bool IsTls() const { return ssl_ != nullptr; }
    /// Subject of the client's certificate (RFC 2253), empty when none.
    std::string PeerSubject() const;

    /// One line without its CR LF; false at the end of the stream.
    bool ReadLine(std::string& line);
    /// Exactly count bytes; false when the stream ends before.
    bool ReadExactly(size_t count, std::string& out);
    /// Writes everything; false when the peer is gone.
    bool Write(const std::string& bytes);
    /// The socket, for relaying raw bytes (plain connections only).
    int Fd() const { return fd_; }
    /// Bytes read ahead of the last line, handed over and forgotten.
    std::string TakeBuffered() { return std::exchange(buffered_, {}); }

private:
    bool Fill();

    int fd_;
    ssl_st* ssl_ = nullptr;
    std::string buffered_;
};

/// A port on 127.0.0.1 where nothing listens (bound, then released).
int UnusedPort();

} // namespace qvt::test
