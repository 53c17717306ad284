#pragma once
// SOAP posts of the automation server (`TqvtMirelX.PostSOAP`) over libcurl:
// SOAP 1.2 content type with the action, client certificate from memory,
// peer verification with a configurable CA bundle, proxy, finite time-out.

#include "platform/mirel/ClientIdentity.h"
#include "platform/mirel/HttpSettings.h"

#include <functional>
#include <string>

namespace qvt {

/// Posts SOAP envelopes with the settings it is given.
class SoapClient {
public:
    /// Finds the client certificate that the settings name. The default
    /// resolver reads `CertificatePath` as PKCS#12 with `CertificatePassword`
    /// and gives no identity when the path is empty; the owner of the
    /// certificate stores replaces it to serve the other store kinds.
    using CertificateResolver = std::function<ClientIdentity(const IHttpSettings&)>;

    /// The settings are read at each post; `ContentTypeUTF8` is cleared by
    /// each post, so the settings object is taken by non-const reference.
    explicit SoapClient(IHttpSettings& settings);
    ~SoapClient();
    SoapClient(const SoapClient&) = delete;
    SoapClient& operator=(const SoapClient&) = delete;

    /// Replaces the certificate resolver; an empty function restores the default.
    void SetCertificateResolver(CertificateResolver resolver);

    /// Posts aContent to aURL (https only) and returns the whole answer text
    /// of a 2xx status; the caller unwraps it. An action that starts
    /// with "/" is made absolute with the base that aTargetNamespace shares
    /// with a namespace declared in aContent (so "/wsdl/X/op" with the target
    /// namespace "/wsdl/X" and a body in "http://host/ns/wsdl/X" gives
    /// "http://host/ns/wsdl/X/op"). aResultTag is accepted for the caller's
    /// unwrapping and not used here. A status outside 2xx (whatever its body,
    /// a SOAP Fault or an error page), a transfer that breaks after part of
    /// the answer came, and an answer above 64 MiB, raise EHttpAnswerError
    /// with the status and the body as far as it arrived (up to that bound);
    /// other transport failures raise EOleException.
    std::string PostSOAP(const std::string& aURL, const std::string& aContent,
                         const std::string& aSoapAction, const std::string& aResultTag,
                         const std::string& aTargetNamespace);

    /// HTTP status of the last post that got an answer (0 before any).
    long LastStatus() const { return lastStatus_; }
    /// The action text of the last post, after making it absolute.
    const std::string& LastAction() const { return lastAction_; }

private:
    ClientIdentity ResolveIdentity();

    IHttpSettings& settings_;
    CertificateResolver resolver_;
    long lastStatus_ = 0;
    std::string lastAction_;
    // The identity is kept per certificate so that a key is read once, not per post.
    std::string cachedIdentityKey_;
    ClientIdentity cachedIdentity_;
};

/// The action made absolute as PostSOAP describes (exposed for tests).
std::string ResolveSoapAction(const std::string& action, const std::string& targetNamespace,
                              const std::string& content);

} // namespace qvt
