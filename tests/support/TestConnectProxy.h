#pragma once
// An HTTP CONNECT proxy on 127.0.0.1 for the tests: it asks for Basic
// credentials, records what each client sent, and relays the tunnel to a
// server on 127.0.0.1 only. It runs on one thread of its own, which the
// destructor stops and joins.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvt::test {

class Listener;

class TestConnectProxy {
public:
    /// Tunnels only for clients that send Basic user:password.
    TestConnectProxy(std::string user, std::string password);
    ~TestConnectProxy();
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    int Port() const;
    /// "127.0.0.1:<port>".
    std::string Address() const;
    /// Targets of the tunnels opened ("127.0.0.1:443").
    std::vector<std::string> Tunnels() const;
    /// CONNECT requests refused for missing or wrong credentials.
    int Refusals() const;
    void Stop();

private:
    void Run();
    void Serve(int fd);

    std::string expectedAuthorization_;
    std::unique_ptr<Listener> listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> tunnels_;
    int refusals_ = 0;
    std::thread thread_;
};

} // namespace qvt::test
