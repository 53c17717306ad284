#pragma once
// An SMTP sink on 127.0.0.1 for the tests (OpenSSL over POSIX sockets):
// STARTTLS, or TLS from the first byte, with a certificate from the test
// PKI; AUTH PLAIN and LOGIN are offered and accepted only once TLS is on.
// It records the envelope and the DATA of every message, and the commands
// of every session. It runs on one thread of its own, which the destructor
// stops and joins.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvt::test {

class Listener;
class TlsServerContext;

/// One message as the sink received it.
struct SmtpMessage {
    std::string mailFrom;               ///< the MAIL FROM address, without "<>"
    std::vector<std::string> rcptTo;    ///< the RCPT TO addresses, without "<>"
    std::string data;                   ///< DATA with dot-stuffing undone, CR LF kept
    bool overTls = false;               ///< TLS was on when the message was sent
    std::string authUser;               ///< user of a successful AUTH, empty when none
    std::string authPassword;           ///< its password (test sink only)
};

/// How the sink offers TLS.
enum class SmtpSinkTls {
    StartTls, ///< plain greeting, STARTTLS offered
    Implicit, ///< TLS from the first byte (SMTPS)
    Never     ///< plain only: STARTTLS is neither offered nor accepted
};

class TestSmtpServer {
public:
    /// requireAuth: MAIL FROM is refused until a client authenticates.
    TestSmtpServer(const std::string& certPem, const std::string& keyPem,
                   SmtpSinkTls tls = SmtpSinkTls::StartTls, bool requireAuth = false);
    ~TestSmtpServer();
    TestSmtpServer(const TestSmtpServer&) = delete;
    TestSmtpServer& operator=(const TestSmtpServer&) = delete;

    int Port() const;
    std::vector<SmtpMessage> Messages() const;
    /// Every command line received, in order, over all sessions.
    std::vector<std::string> Commands() const;
    /// Stops accepting and joins the thread (the destructor calls it).
    void Stop();

private:
    void Run();
    void Serve(int fd);

    SmtpSinkTls tlsMode_;
    bool requireAuth_;
    std::unique_ptr<TlsServerContext> tls_;
    std::unique_ptr<Listener> listener_;
    mutable std::mutex mutex_;
    std::vector<SmtpMessage> messages_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

} // namespace qvt::test
