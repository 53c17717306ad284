#pragma once
// The automation server's HTTP settings: a plain holder that the component
// pushes before every use and that the SOAP client, the resource updater and
// the HTTPS telemetry sink read at the moment of each transfer.

#include <string>

namespace qvt {

/// HTTP settings of the automation server (`TqvtMirelX.HttpSettings`).
/// Times are in milliseconds; texts start empty, numbers 0, switches off.
class IHttpSettings {
public:
    /// Time-out used where `Timeout` is 0 or negative: a post never waits forever.
    static constexpr int DefaultTimeoutMs = 60000;

    /// PIN of the certificate's device (kept for the certificate resolver).
    const std::string& Pincode() const { return pincode_; }
    void SetPincode(std::string value) { pincode_ = std::move(value); }

    /// Proxy address, "host:port" or "scheme://host:port"; empty means no proxy.
    const std::string& Proxy() const { return proxy_; }
    void SetProxy(std::string value) { proxy_ = std::move(value); }
    /// Proxy user; with an empty user no proxy credentials are sent.
    const std::string& ProxyUser() const { return proxyUser_; }
    void SetProxyUser(std::string value) { proxyUser_ = std::move(value); }
    /// Proxy password.
    const std::string& ProxyPassword() const { return proxyPassword_; }
    void SetProxyPassword(std::string value) { proxyPassword_ = std::move(value); }

    /// When set, TLS 1.2 is the lowest protocol version accepted; it is so
    /// unset too (every transfer refuses TLS 1.0 and 1.1): the switch stays
    /// for the hosts that set it and the configurations that store it.
    bool SecuredConnection() const { return securedConnection_; }
    void SetSecuredConnection(bool value) { securedConnection_ = value; }

    /// Whole-transfer time-out in milliseconds; 0 takes DefaultTimeoutMs.
    int Timeout() const { return timeout_; }
    void SetTimeout(int value) { timeout_ = value; }
    /// Timeout(), or DefaultTimeoutMs when it is not positive.
    int EffectiveTimeoutMs() const { return timeout_ > 0 ? timeout_ : DefaultTimeoutMs; }

    /// Name of the client certificate in its store (resolved by the host's resolver).
    const std::string& CertificateName() const { return certificateName_; }
    void SetCertificateName(std::string value) { certificateName_ = std::move(value); }
    /// Store kind of the client certificate, the ordinal 0..4 the component
    /// pushes (0 memory, 1 local machine, 2 file, 3 directory service, 4 smart card).
    int CertificateType() const { return certificateType_; }
    void SetCertificateType(int value) { certificateType_ = value; }
    /// PKCS#12 file of the client certificate.
    const std::string& CertificatePath() const { return certificatePath_; }
    void SetCertificatePath(std::string value) { certificatePath_ = std::move(value); }
    /// Password of the PKCS#12 file.
    const std::string& CertificatePassword() const { return certificatePassword_; }
    void SetCertificatePassword(std::string value) { certificatePassword_ = std::move(value); }

    /// CA bundle (a PEM file, or a hashed folder) that verifies the servers;
    /// empty uses the system's bundle.
    const std::string& CaBundle() const { return caBundle_; }
    void SetCaBundle(std::string value) { caBundle_ = std::move(value); }
    /// Turns peer and host-name verification off. Only the host sets it.
    bool IgnoreInvalidCertificates() const { return ignoreInvalidCertificates_; }
    void SetIgnoreInvalidCertificates(bool value) { ignoreInvalidCertificates_ = value; }

    /// Content type for the next SOAP post only (for example
    /// `text/xml; charset="utf-8"`); the SOAP client clears it after that
    /// post, so it never leaks into later posts. Empty gives SOAP 1.2.
    const std::string& ContentTypeUTF8() const { return contentTypeUtf8_; }
    void SetContentTypeUTF8(std::string value) { contentTypeUtf8_ = std::move(value); }

private:
    std::string pincode_;
    std::string proxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    bool securedConnection_ = false;
    int timeout_ = 0;
    std::string certificateName_;
    int certificateType_ = 0;
    std::string certificatePath_;
    std::string certificatePassword_;
    std::string caBundle_;
    bool ignoreInvalidCertificates_ = false;
    std::string contentTypeUtf8_;
};

} // namespace qvt
