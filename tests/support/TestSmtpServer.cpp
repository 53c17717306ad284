/*
 * Runs an SMTP sink. On the background thread, Run accepts one connection at a time and Serve
 * drives it line by line through a Connection, so a second client waits until the current session
 * ends. Serve keeps the state of each session (the current envelope and the AUTH credentials) and
 * appends each loop-read line to commands_ and each finished DATA to messages_ under mutex_.
 * Messages and Commands copy these out under the same lock. TLS starts before the greeting in
 * Implicit mode, or after STARTTLS. Stop wakes the listener so that Run returns.
 */
#include "support/TestSmtpServer.h"

#include "support/TestSocket.h"

#include <openssl/evp.h>

#include <cctype>

namespace qvt::test {

namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string DecodeBase64(const std::string& text)
{
    // Decoded base64 is never longer than its text, so the input size is enough room. A negative
    // result from malformed input yields an empty string; for example, "YWI=" decodes to three
    // bytes, and its one '=' trims the size to two.
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return {};
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;
    out.resize(size);
    return out;
}

// Takes the text between the first '<' and the next '>'; for example, "RCPT TO:<a@b>" gives "a@b",
// and a line without brackets comes back whole.
std::string Address(const std::string& argument)
{
    const auto open = argument.find('<');
    const auto close = argument.find('>', open);
    if (open == std::string::npos || close == std::string::npos)
        return argument;
    return argument.substr(open + 1, close - open - 1);
}

} // namespace

TestSmtpServer::TestSmtpServer(const std::string& certPem, const std::string& keyPem,
                               SmtpSinkTls tls, bool requireAuth)
    : tlsMode_(tls), requireAuth_(requireAuth),
      tls_(std::make_unique<TlsServerContext>(certPem, keyPem)),
      listener_(std::make_unique<Listener>())
{
    // The thread starts only after every member is built, so Run finds the listener already bound.
    thread_ = std::thread([this] { Run(); });
}

TestSmtpServer::~TestSmtpServer() { Stop(); }

// Close makes the pending and any later Accept return -1, but Run notices only between sessions,
// so a live session finishes first, at worst through the connection's read timeout.
void TestSmtpServer::Stop()
{
    listener_->Close();
    if (thread_.joinable())
        thread_.join();
}

int TestSmtpServer::Port() const { return listener_->Port(); }

std::vector<SmtpMessage> TestSmtpServer::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> TestSmtpServer::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void TestSmtpServer::Run()
{
    for (;;) {
        // The timeout -1 blocks until a client connects or Close wakes the listener.
        const int fd = listener_->Accept(-1);
        if (fd < 0)
            return;
        Serve(fd);
    }
}

void TestSmtpServer::Serve(int fd)
{
    Connection c(fd);
    // In Implicit mode a failed handshake drops the connection without a greeting; Connection
    // closes the fd on every return.
    if (tlsMode_ == SmtpSinkTls::Implicit && !c.StartTls(tls_->Get()))
        return;
    c.Write("220 127.0.0.1 test ESMTP\r\n");
    SmtpMessage message;
    std::string authUser, authPassword;
    std::string line;
    // Only lines read by the loop are recorded; AUTH continuation lines and DATA lines never reach
    // commands_.
    const auto record = [this](const std::string& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
    };
    while (c.ReadLine(line)) {
        record(line);
        // The verb is the text before the first space, uppercased; for example, "mail FROM:<x>"
        // gives "MAIL".
        const std::string verb = Upper(line.substr(0, line.find(' ')));
        if (verb == "EHLO" || verb == "HELO") {
            // A multi-line reply: "250-" lines continue, and the closing "250 SIZE" line ends it.
            // STARTTLS is offered instead of AUTH only before TLS in StartTls mode.
            std::string reply = "250-127.0.0.1\r\n250-8BITMIME\r\n";
            if (!c.IsTls() && tlsMode_ == SmtpSinkTls::StartTls)
                reply += "250-STARTTLS\r\n";
            else
                reply += "250-AUTH PLAIN LOGIN\r\n";
            c.Write(reply + "250 SIZE 10485760\r\n");
        } else if (verb == "STARTTLS") {
            if (c.IsTls() || tlsMode_ == SmtpSinkTls::Never) {
                c.Write("502 STARTTLS not available\r\n");
                continue;
            }
            c.Write("220 Ready to start TLS\r\n");
            // After the handshake the session keeps its message and AUTH state and goes on reading
            // lines, now over TLS.
            if (!c.StartTls(tls_->Get()))
                return;
        } else if (verb == "AUTH") {
            if (!c.IsTls()) {
                c.Write("530 Must issue a STARTTLS command first\r\n");
                continue;
            }
            // "AUTH PLAIN <payload>" carries the payload after the second space; without one, the
            // server sends an empty 334 challenge and reads the payload from the next line.
            const std::string rest = line.size() > 5 ? line.substr(5) : "";
            const std::string mechanism = Upper(rest.substr(0, rest.find(' ')));
            if (mechanism == "PLAIN") {
                std::string payload = rest.find(' ') != std::string::npos ? rest.substr(rest.find(' ') + 1) : "";
                if (payload.empty()) {
                    c.Write("334 \r\n");
                    if (!c.ReadLine(payload))
                        return;
                }
                // The decoded payload must hold two NULs: the user lies between them and the
                // password follows; for example, "\0u\0p" gives user "u" and password "p".
                const std::string decoded = DecodeBase64(payload);
                const auto first = decoded.find('\0');
                const auto second = decoded.find('\0', first + 1);
                if (first == std::string::npos || second == std::string::npos) {
                    c.Write("501 Malformed AUTH PLAIN\r\n");
                    continue;
                }
                authUser = decoded.substr(first + 1, second - first - 1);
                authPassword = decoded.substr(second + 1);
            } else if (mechanism == "LOGIN") {
                std::string user, password;
                c.Write("334 VXNlcm5hbWU6\r\n");
                if (!c.ReadLine(user))
                    return;
                c.Write("334 UGFzc3dvcmQ6\r\n");
                if (!c.ReadLine(password))
                    return;
                authUser = DecodeBase64(user);
                authPassword = DecodeBase64(password);
            } else {
                c.Write("504 Unrecognized authentication type\r\n");
                continue;
            }
            c.Write("235 Authentication successful\r\n");
        } else if (verb == "MAIL") {
            // An AUTH that left the user empty counts as unauthenticated here.
            if (requireAuth_ && authUser.empty()) {
                c.Write("530 Authentication required\r\n");
                continue;
            }
            // MAIL starts a fresh envelope and drops the recipients of the previous one.
            message = SmtpMessage {};
            message.mailFrom = Address(line);
            c.Write("250 OK\r\n");
        } else if (verb == "RCPT") {
            message.rcptTo.push_back(Address(line));
            c.Write("250 OK\r\n");
        } else if (verb == "DATA") {
            c.Write("354 End data with <CR><LF>.<CR><LF>\r\n");
            std::string data;
            // Reads until a lone "." line; a line starting ".." loses one dot, and CR LF is put
            // back after each line.
            while (c.ReadLine(line) && line != ".")
                data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            message.data = data;
            message.overTls = c.IsTls();
            message.authUser = authUser;
            message.authPassword = authPassword;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back(message);
            }
            c.Write("250 OK queued\r\n");
        } else if (verb == "QUIT") {
            // QUIT ends the session; Run then accepts the next connection.
            c.Write("221 Bye\r\n");
            return;
        } else if (verb == "RSET" || verb == "NOOP") {
            c.Write("250 OK\r\n");
        } else {
            c.Write("502 Command not implemented\r\n");
        }
    }
}

} // namespace qvt::test
