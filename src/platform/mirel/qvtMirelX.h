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
#include "platform/mirel/ClientIdentity.h"
#include "platform/mirel/EmailSettings.h"
#include "platform/mirel/HttpSettings.h"
#include "platform/mirel/PrintSettings.h"
#include "platform/mirel/SignerSettings.h"
#include "platform/mirel/TelemetryReporter.h"
#include "platform/mirel/XmlSigner.h"
#include "platform/rtl/DateTime.h"

namespace qvt {

class SoapClient;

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
    /// The HTTP settings (SOAP posts, downloads, the telemetry endpoint).
    IHttpSettings& HttpSettings() { return httpSettings_; }
    const IHttpSettings& HttpSettings() const { return httpSettings_; }
    /// The e-mail settings.
    IEmailSettings& EmailSettings() { return emailSettings_; }
    const IEmailSettings& EmailSettings() const { return emailSettings_; }
    /// The report settings of the four report operations; they persist between calls.
    IPrintSettings& PrintSettings() { return printSettings_; }
    const IPrintSettings& PrintSettings() const { return printSettings_; }
    /// Usage telemetry switch: with it off no report is built or sent.
    bool DiagnosticMode() const { return telemetry_.DiagnosticMode(); }
    void SetDiagnosticMode(bool value) { telemetry_.SetDiagnosticMode(value); }
    /// Where usage reports go (the host's choice); none drops them.
    void SetTelemetrySink(std::shared_ptr<ITelemetrySink> sink) { telemetry_.SetSink(std::move(sink)); }
    /// Sends usage reports as JSON to an https endpoint, with the HTTP settings; empty drops them.
    void SetTelemetryEndpoint(const std::string& endpoint) { telemetry_.SetEndpoint(endpoint, httpSettings_); }

    // --- network ---
    /// Posts a SOAP envelope over HTTPS with the HTTP settings; the client
    /// certificate is the one HttpSettings names, from the same stores as the
    /// signer's. Returns the answer text.
    std::string PostSOAP(const std::string& aURL, const std::string& aContent, const std::string& aSoapAction,
                         const std::string& aResultTag, const std::string& aTargetNamespace);
    /// Sends the configured message to aEmailAddress with the files of aAttachments (one per CR LF line).
    void SendEmail(const std::string& aEmailAddress, const std::string& aAttachments);
    /// Downloads the one-file zip at aUrlResource and puts its file in place of aResourceFilename.
    void UpdateResource(const std::string& aUrlResource, const std::string& aResourceFilename);

    // --- usage telemetry (dropped with DiagnosticMode off or without a sink) ---
    void TelemetryPing(const std::string& aCNPJEM, const std::string& aDocumento, const std::string& aProduto,
                       const std::string& aAcao, const std::string& aUF, const std::string& aVersaoProduto,
                       const std::string& aVersaoManual);
    void TelemetryTiming(const std::string& aCNPJEM, const std::string& aDocumento, const std::string& aProduto,
                         const std::string& aAcao, const std::string& aUF, const std::string& aTempoDuracao,
                         const std::string& aOrigemTempo, const std::string& aVersaoProduto,
                         const std::string& aVersaoManual);
    void TelemetryCommunicationResult(const std::string& aCNPJEM, const std::string& aDocumento,
                                      const std::string& aProduto, const std::string& aAcao, const std::string& aUF,
                                      const std::string& aCstat, const std::string& aMensagem,
                                      const std::string& aVersaoProduto, const std::string& aVersaoManual);
    void TelemetryException(const std::string& aCNPJEM, const std::string& aDocumento, const std::string& aProduto,
                            const std::string& aAcao, const std::string& aUF, const std::string& aClasseExcecao,
                            const std::string& aMensagem, const std::string& aVersaoProduto,
                            const std::string& aVersaoManual);
    void TelemetryCommunicationResultXpath(const std::string& aCNPJEM, const std::string& aDocumento,
                                           const std::string& aProduto, const std::string& aAcao,
                                           const std::string& aUF, const std::string& aXml,
                                           const std::string& aXpath, const std::string& aVersaoProduto,
                                           const std::string& aVersaoManual);

    // --- signing ---
    /// aXml with an enveloped signature of the element named by
    /// SignerSettings().XmlElement() (each of them, when the text holds several)
    /// or, with no element name, of the element whose Id is aId.
    std::string SignXmlById(const std::string& aXml, const std::string& aId);
    /// SignXmlById with the first Id attribute of aXml (in document order)
    /// as the reference id, found in the same parse. False, with nothing
    /// signed, when aXml is not XML or has no Id attribute.
    bool SignXmlByFirstId(const std::string& aXml, std::string& aSigned);
    /// RSA signature with SHA-1 of aMessage with the signer's certificate, Base64.
    std::string SignMessageRsaSha1Base64(const std::string& aMessage);
    /// Checks every signature of aXml (integrity, with the certificate each carries).
    static std::vector<TSignatureCheck> VerifyXmlSignature(const std::string& aXml);

    // --- reports (qvtMirelXReport.cpp): the template RTMFile over DataSources ---
    /// Prints Copies copies on PrinterName (the default printer when empty) through PrintCommand.
    void PrintReport();
    /// Shows the report's PDF in ViewerCommand and waits for it to close.
    void PreviewReport();
    /// Opens RTMFile in EditorCommand and waits for it to close.
    void EditReport();
    /// Writes the report to SaveAs as a PDF (ReportFormat 1) or PNG pages (2).
    void ExportReport();
    /// What did not fit its box in the last report printed, previewed or
    /// exported: one line per text or table ("Página n: ..."), none when
    /// every value reached the page.
    const std::vector<std::string>& ReportOverflows() const { return reportOverflows_; }
    /// The texts of the last report printed, previewed or exported that
    /// another text, a rule, a barcode or an image is drawn on: one line each
    /// ("Página n: ..."), none when every text stands clear.
    const std::vector<std::string>& ReportOverlaps() const { return reportOverlaps_; }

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
    struct IdentityCache;
    const TXmlSigner& Signer();
    ClientIdentity HttpIdentity(const IHttpSettings& settings);

    ISignerSettings signerSettings_;
    IHttpSettings httpSettings_;
    IEmailSettings emailSettings_;
    IPrintSettings printSettings_;
    TelemetryReporter telemetry_;
    TOnCheckCertificate onCheckCertificate_;
    std::unique_ptr<SignerCache> signerCache_;
    std::unique_ptr<IdentityCache> identityCache_;
    std::unique_ptr<SoapClient> soap_;
    std::vector<std::string> reportOverflows_;
    std::vector<std::string> reportOverlaps_;
};

} // namespace qvt
