#pragma once
// TqvtMirelX: the automation server the CT-e units call for signing,
// certificates, posting, e-mail, downloads and usage telemetry. This is our
// own implementation of that outside server: signing on xmlsec1 and OpenSSL,
// certificates from PKCS#12 files, folder stores and an in-memory store.
// Every failure raises EOleException with the server's message; the CT-e
// units convert it where they must.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mirel/CertificateStore.h"
#include "platform/mirel/SignerSettings.h"
#include "platform/mirel/XmlSigner.h"
#include "platform/rtl/DateTime.h"

namespace qvt {

class TqvtMirelX {
public:
    /// Fired by CheckCertificate with the certificate name about to be checked;
    /// a name the handler assigns is the one checked and becomes the signer's
    /// CertificateName (a host can pick the certificate here).
    using TOnCheckCertificate = std::function<void(TqvtMirelX& sender, std::string& certificateName)>;

    TqvtMirelX();
    ~TqvtMirelX();
    TqvtMirelX(const TqvtMirelX&) = delete;
    TqvtMirelX& operator=(const TqvtMirelX&) = delete;

    /// The signer's settings, written by the component before use.
    ISignerSettings& SignerSettings() { return signerSettings_; }
    const ISignerSettings& SignerSettings() const { return signerSettings_; }
    /// Usage telemetry switch.
    bool DiagnosticMode() const { return diagnosticMode_; }
    void SetDiagnosticMode(bool value) { diagnosticMode_ = value; }

    // --- signing ---
    /// aXml with an enveloped signature of the element named by
    /// SignerSettings().XmlElement() (each of them, when the text holds several)
    /// or, with no element name, of the element whose Id is aId.
    std::string SignXmlById(const std::string& aXml, const std::string& aId);
    /// RSA signature with SHA-1 of aMessage with the signer's certificate, Base64.
    std::string SignMessageRsaSha1Base64(const std::string& aMessage);
    /// SHA-1 of aData in Base64.
    static std::string HashSha1Base64(const std::string& aData);
    /// Checks every signature of aXml (integrity, with the certificate each carries).
    static std::vector<TSignatureCheck> VerifyXmlSignature(const std::string& aXml);

    // --- certificates ---
    /// Names of the certificates in the store of the signer settings.
    std::vector<std::string> ListCertificates();
    /// End of validity (local time) of the signer's certificate.
    TDateTime CertificateExpiration();
    /// Removes a certificate from the store of the signer settings; false when it is not there.
    bool RemoveCertificate(const std::string& aCertificateName);
    /// Raises when the signer's certificate is missing, has no private key, has
    /// expired or is not yet valid, or when its store cannot exist here.
    void CheckCertificate();
    /// Adds a certificate (PKCS#12, PEM or DER bytes) to the process's in-memory store; returns its name.
    static std::string AddMemoryCertificate(const std::string& aBytes, const std::string& aPassword);

    const TOnCheckCertificate& OnCheckCertificate() const { return onCheckCertificate_; }
    void SetOnCheckCertificate(TOnCheckCertificate handler) { onCheckCertificate_ = std::move(handler); }

private:
    struct SignerCache;
    const TXmlSigner& Signer();

    ISignerSettings signerSettings_;
    bool diagnosticMode_ = true;
    TOnCheckCertificate onCheckCertificate_;
    std::unique_ptr<SignerCache> signerCache_;
};

} // namespace qvt
