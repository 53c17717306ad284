/*
 * A test HTTPS server that reads one request per TLS connection, records it and replies with what
 * a swappable handler returns. The accept thread starts a worker per connection. Requests,
 * handshake failures, the handler and the stop flag are shared under a single mutex, and Stop
 * wakes delayed workers before joining the accept thread and then all workers.
 */
#include "support/TestHttpsServer.h"

#include "support/TestSocket.h"

#include <cctype>

namespace qvt::test {

namespace {

bool SameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Leading and trailing spaces and tabs are removed. A value made only of blanks becomes empty.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed here still gets a reason phrase, the word "Status".
    default: return "Status";
    }
}

} // namespace

// The value of the first header whose name matches in any case is returned. HasHeader is the way
// to tell an absent header from an empty one.
std::string HttpRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (SameAscii(key, name))
            return value;
    return {};
}

bool HttpRequest::HasHeader(const std::string& name) const
{
    for (const auto& header : headers)
        if (SameAscii(header.first, name))
            return true;
    return false;
}

TestHttpsServer::TestHttpsServer(const std::string& certPem, const std::string& keyPem,
                                 const std::string& clientCaPem, bool requireClientCert)
    : tls_(std::make_unique<TlsServerContext>(certPem, keyPem, clientCaPem, requireClientCert)),
      listener_(std::make_unique<Listener>()),
      handler_([](const HttpRequest&) { return HttpResponse {}; })
{
    thread_ = std::thread([this] { Run(); });
}

TestHttpsServer::~TestHttpsServer() { Stop(); }

void TestHttpsServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the lock so that a worker waiting in wait_for sees it when
        // notify_all wakes it.
        stopping_ = true;
    }
    stopSignal_.notify_all();
    listener_->Close();
    if (thread_.joinable())
        thread_.join();
    // The accepting thread is gone, so nobody adds workers any more.
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
}

void TestHttpsServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

int TestHttpsServer::Port() const { return listener_->Port(); }

std::string TestHttpsServer::Url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<HttpRequest> TestHttpsServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int TestHttpsServer::FailedHandshakes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failedHandshakes_;
}

void TestHttpsServer::OfferOnlyTlsBelow12() { tls_->OfferOnlyTlsBelow12(); }

void TestHttpsServer::Run()
{
    for (;;) {
        const int fd = listener_->Accept(-1);
        if (fd < 0)
            return;
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void TestHttpsServer::Serve(int fd)
{
    Connection connection(fd);
    // A failed handshake is counted, and the connection ends without reading anything.
    if (!connection.StartTls(tls_->Get())) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failedHandshakes_;
        return;
    }
    HttpRequest request;
    request.clientSubject = connection.PeerSubject();
    std::string line;
    if (!connection.ReadLine(line))
        return;
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace + 1);
    request.method = line.substr(0, firstSpace);
    request.path = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    while (connection.ReadLine(line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    const std::string length = request.Header("Content-Length");
    // The body is read only when Content-Length is present. Without it the body stays empty; a
    // short read drops the request unrecorded.
    if (!length.empty() && !connection.ReadExactly(std::stoul(length), request.body))
        return;

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded before the handler runs. The handler is copied under the lock,
        // so a SetHandler during the call affects only later requests, and the handler runs
        // unlocked.
        requests_.push_back(request);
        handler = handler_;
    }
    const HttpResponse response = handler(request);
    if (response.delay.count() > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait returns true when Stop sets stopping_. The worker then leaves without writing,
        // so shutdown does not wait for the whole delay.
        if (stopSignal_.wait_for(lock, response.delay, [this] { return stopping_; }))
            return;
    }
    // Content-Length is either left out, taken from announcedLength when that is not negative, or
    // taken from the body size. With announcedLength 10 and a 4-byte body, the header says 10 and
    // only 4 bytes follow.
    connection.Write("HTTP/1.1 " + std::to_string(response.status) + " " +
                     ReasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                     (response.omitContentLength
                          ? std::string()
                          : "\r\nContent-Length: " + std::to_string(response.announcedLength >= 0
                                                                          ? static_cast<size_t>(response.announcedLength)
                                                                          : response.body.size())) +
                     "\r\nConnection: close\r\n\r\n" + response.body);
}

} // namespace qvt::test
