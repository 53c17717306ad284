#pragma once
// A real HTTPS server on 127.0.0.1 for the tests (OpenSSL over POSIX
// sockets): TLS 1.2 or newer with a certificate from the test PKI, a client
// certificate required and verified against the test CA (unless switched
// off, as a download endpoint would be), every request recorded, and answers
// made by a handler the test sets. It accepts on a thread of its own and
// serves each connection on another, so a slow answer holds up no one; the
// destructor stops and joins them all.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvt::test {

class Listener;
class TlsServerContext;

/// One request as the server received it.
struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Subject (RFC 2253) of the client certificate, empty when none was sent.
    std::string clientSubject;

    /// Value of the first header of that name (ASCII case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    /// True when a header of that name was sent (even with an empty value).
    bool HasHeader(const std::string& name) const;
};

/// The answer a handler gives.
struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/soap+xml; charset=utf-8";
    /// Wait before answering (cut short when the server stops).
    std::chrono::milliseconds delay {0};
    /// Sends no Content-Length: the body ends when the connection closes.
    bool omitContentLength = false;
    /// The Content-Length announced when not negative (a body shorter than
    /// it is a transfer the connection's close cuts short).
    long long announcedLength = -1;
};

class TestHttpsServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    /// Serves with certPem/keyPem; with clientCaPem set, client certificates
    /// are verified against it and, when requireClientCert, required.
    TestHttpsServer(const std::string& certPem, const std::string& keyPem,
                    const std::string& clientCaPem = "", bool requireClientCert = true);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    /// The handler for the next requests (the default answers 200 with an empty body).
    void SetHandler(Handler handler);
    int Port() const;
    /// "https://127.0.0.1:<port>" followed by path.
    std::string Url(const std::string& path = "/") const;
    /// Every complete request received so far.
    std::vector<HttpRequest> Requests() const;
    /// Connections whose TLS handshake failed (refused client or server certificate).
    int FailedHandshakes() const;
    /// From the next connection on, offers only TLS 1.0 and 1.1 (an old server).
    void OfferOnlyTlsBelow12();
    /// Stops accepting and joins the thread (the destructor calls it).
    void Stop();

private:
    void Run();
    void Serve(int fd);

    std::unique_ptr<TlsServerContext> tls_;
    std::unique_ptr<Listener> listener_;
    mutable std::mutex mutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    int failedHandshakes_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

} // namespace qvt::test
