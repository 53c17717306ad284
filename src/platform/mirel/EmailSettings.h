#pragma once
// The automation server's e-mail settings: a plain holder that the component
// pushes before every use and that the mail sender reads when it sends.

#include <string>

namespace qvt {

/// How the SMTP connection is protected.
enum class SmtpTlsMode {
    Auto,     ///< SMTPS on port 465, STARTTLS (required) on every other port.
    StartTls, ///< Plain connection upgraded with STARTTLS; the upgrade is required.
    Implicit, ///< TLS from the first byte (SMTPS).
    None      ///< No TLS at all; refused when credentials would be sent.
};

/// E-mail settings of the automation server (`TqvtMirelX.EmailSettings`).
/// Times are in milliseconds; texts start empty, numbers 0, switches off.
class IEmailSettings {
public:
    /// Time-out used where `Timeout` is 0 or negative.
    static constexpr int DefaultTimeoutMs = 60000;

    /// Subject line (UTF-8; encoded for the header when not plain ASCII).
    const std::string& Subject() const { return subject_; }
    void SetSubject(std::string value) { subject_ = std::move(value); }
    /// Log in to the server with `Login` and `Password` (only over TLS).
    bool Authentication() const { return authentication_; }
    void SetAuthentication(bool value) { authentication_ = value; }
    /// Copies: addresses separated by ";" or ",".
    const std::string& CC() const { return cc_; }
    void SetCC(std::string value) { cc_ = std::move(value); }
    /// Blind copies: addresses separated by ";" or ","; never written to a header.
    const std::string& BCC() const { return bcc_; }
    void SetBCC(std::string value) { bcc_ = std::move(value); }
    /// Sender address.
    const std::string& SenderEmail() const { return senderEmail_; }
    void SetSenderEmail(std::string value) { senderEmail_ = std::move(value); }
    /// Message body, plain text or HTML (see IsContentHTML).
    const std::string& Message() const { return message_; }
    void SetMessage(std::string value) { message_ = std::move(value); }
    /// SMTP port; 0 takes 465 for implicit TLS and 587 otherwise.
    int Port() const { return port_; }
    void SetPort(int value) { port_ = value; }
    /// Password of `Login`.
    const std::string& Password() const { return password_; }
    void SetPassword(std::string value) { password_ = std::move(value); }
    /// SMTP server host name or address.
    const std::string& Server() const { return server_; }
    void SetServer(std::string value) { server_ = std::move(value); }
    /// Whole-session time-out in milliseconds; 0 takes DefaultTimeoutMs.
    int Timeout() const { return timeout_; }
    void SetTimeout(int value) { timeout_ = value; }
    /// Timeout(), or DefaultTimeoutMs when it is not positive.
    int EffectiveTimeoutMs() const { return timeout_ > 0 ? timeout_ : DefaultTimeoutMs; }
    /// User name for the server's authentication.
    const std::string& Login() const { return login_; }
    void SetLogin(std::string value) { login_ = std::move(value); }
    /// The body is HTML.
    bool IsContentHTML() const { return isContentHtml_; }
    void SetIsContentHTML(bool value) { isContentHtml_ = value; }

    /// How the connection is protected; Auto from the start.
    SmtpTlsMode TlsMode() const { return tlsMode_; }
    void SetTlsMode(SmtpTlsMode value) { tlsMode_ = value; }
    /// CA bundle (PEM file or hashed folder) that verifies the server; empty
    /// uses the system's bundle.
    const std::string& CaBundle() const { return caBundle_; }
    void SetCaBundle(std::string value) { caBundle_ = std::move(value); }
    /// Turns certificate verification of the SMTP server off. Only the host sets it.
    bool IgnoreInvalidCertificates() const { return ignoreInvalidCertificates_; }
    void SetIgnoreInvalidCertificates(bool value) { ignoreInvalidCertificates_ = value; }

private:
    std::string subject_;
    bool authentication_ = false;
    std::string cc_;
    std::string bcc_;
    std::string senderEmail_;
    std::string message_;
    int port_ = 0;
    std::string password_;
    std::string server_;
    int timeout_ = 0;
    std::string login_;
    bool isContentHtml_ = false;
    SmtpTlsMode tlsMode_ = SmtpTlsMode::Auto;
    std::string caBundle_;
    bool ignoreInvalidCertificates_ = false;
};

} // namespace qvt
