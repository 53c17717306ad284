/*
 * TqvtMirelX signs XML and messages with the certificate the signer settings name, posts SOAP with
 * a client certificate the HTTP settings name, and hands mail, resource updates and telemetry to
 * helper objects. Each certificate lookup goes through a one-entry cache. The cache is keyed by
 * every setting that decides the certificate plus a stamp of its store, and it is checked against
 * a stamp of the certificate's source. A changed setting, password, memory store generation or
 * replaced file therefore loads the certificate again. The SOAP client is made on the first post
 * and gets its certificate through a resolver that calls HttpIdentity.
 */
#include "platform/mirel/qvtMirelX.h"

#include <sys/stat.h>

#include "platform/mirel/MailSender.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/ResourceUpdater.h"
#include "platform/mirel/SoapClient.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"

namespace qvt {

namespace {

// Identity of a file or folder as far as a cache needs it: a replaced or
// touched file gets a different stamp.
std::string Stamp(const std::string& path)
{
    // Any stat failure, or an empty path, gives "-", so two missing files give the same stamp.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return "-";
    // The stamp is inode, size and modification time down to nanoseconds, such as "12:2048:100:5".
    // A file renamed into place gets a new inode, and a file rewritten in place usually changes
    // its size or time.
    return Format("%d:%d:%d:%d", {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
                                  static_cast<long long>(info.st_mtim.tv_sec),
                                  static_cast<long long>(info.st_mtim.tv_nsec)});
}

// Everything that decides which certificate the settings name. The password is
// part of it (a different password may open a different file), and the cache
// is the only place it is kept besides the settings themselves.
struct SignerKey {
    int kind = 0;
    // storeStamp stands for the state of the store: the memory store's generation, or a stamp of
    // the machine folder, the user folder or the certificate file.
    std::string path, name, password, userFolder, machineFolder, storeStamp;

    // The defaulted equality compares every field, so a different password or store stamp alone is
    // a cache miss.
    bool operator==(const SignerKey&) const = default;
};

SignerKey KeyOf(const ISignerSettings& settings)
{
    SignerKey key;
    key.kind = settings.CertificateType();
    key.path = settings.CertificatePath();
    key.name = settings.CertificateName();
    // EffectivePassword is taken rather than the raw setting, so the key follows the password the
    // lookup will really use.
    key.password = settings.EffectivePassword();
    key.userFolder = settings.UserStoreFolder();
    key.machineFolder = settings.MachineStoreFolder();
    // Store kinds not listed leave storeStamp empty, and only the settings' own fields then decide
    // a hit.
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory:
        key.storeStamp = std::to_string(TCertificateMemoryStore::Instance().Generation());
        break;
    case TCertificateStoreKind::LocalMachine:
        key.storeStamp = Stamp(settings.ResolvedMachineStoreFolder());
        break;
    case TCertificateStoreKind::File:
        // For the File kind with no path, the user store folder is stamped; otherwise the
        // certificate file is stamped after MapPath makes its path absolute.
        key.storeStamp = settings.CertificatePath().empty() ? Stamp(settings.ResolvedUserStoreFolder())
                                                            : Stamp(MapPath(settings.CertificatePath()));
        break;
    default:
        break;
    }
    return key;
}

} // namespace

// The signer of the certificate last used: the key is loaded once per
// certificate, not once per signature.
struct TqvtMirelX::SignerCache {
    SignerKey key;
    std::string sourceStamp;
    std::unique_ptr<TXmlSigner> signer;
};

// The client certificate of the last post, kept like the signer's key.
struct TqvtMirelX::IdentityCache {
    SignerKey key;
    std::string sourceStamp;
    TCertificatePtr certificate;
};

TqvtMirelX::TqvtMirelX() = default;
TqvtMirelX::~TqvtMirelX() = default;

const TXmlSigner& TqvtMirelX::Signer()
{
    TCertificateStores::CheckKindSupported(signerSettings_);
    SignerKey key = KeyOf(signerSettings_);
    // A hit needs the same key and an unchanged source of the loaded certificate. Stamp runs on
    // every call, so each signature costs one stat.
    const bool cached = signerCache_ && signerCache_->key == key &&
                        signerCache_->sourceStamp == Stamp(signerCache_->signer->Certificate().Source());
    if (!cached) {
        // The old signer is dropped before the lookup. If Find or CheckUsable raises, the cache
        // stays empty and the next call searches again.
        signerCache_.reset();
        TCertificatePtr certificate = TCertificateStores::Find(signerSettings_, signerSettings_.CertificateName());
        // An unusable certificate is refused before it can be cached.
        TCertificateStores::CheckUsable(*certificate);
        auto cache = std::make_unique<SignerCache>();
        cache->key = std::move(key);
        cache->sourceStamp = Stamp(certificate->Source());
        cache->signer = std::make_unique<TXmlSigner>(certificate);
        signerCache_ = std::move(cache);
    }
    // Validity ends while a long-running host keeps the signer.
    TCertificateStores::CheckUsable(signerCache_->signer->Certificate());
    // The reference points into the cache. It stays valid until a later Signer call misses,
    // RemoveCertificate empties the cache, or this object is destroyed.
    return *signerCache_->signer;
}

std::string TqvtMirelX::SignXmlById(const std::string& aXml, const std::string& aId)
{
    // The element to sign comes from the signer settings, while aId picks which one.
    return Signer().SignXmlById(aXml, signerSettings_.XmlElement(), aId);
}

bool TqvtMirelX::SignXmlByFirstId(const std::string& aXml, std::string& aSigned)
{
    return Signer().SignXmlByFirstId(aXml, signerSettings_.XmlElement(), aSigned);
}

std::string TqvtMirelX::SignMessageRsaSha1Base64(const std::string& aMessage)
{
    return Signer().SignRsaSha1Base64(aMessage);
}

std::vector<TSignatureCheck> TqvtMirelX::VerifyXmlSignature(const std::string& aXml)
{
    return VerifyXmlSignatures(aXml);
}

std::vector<std::string> TqvtMirelX::ListCertificates() { return TCertificateStores::List(signerSettings_); }

TDateTime TqvtMirelX::CertificateExpiration()
{
    // This goes straight to the stores, not through the cache, so it reflects the store as it is
    // now.
    return TCertificateStores::Find(signerSettings_, signerSettings_.CertificateName())->NotAfter();
}

bool TqvtMirelX::RemoveCertificate(const std::string& aCertificateName)
{
    const bool removed = TCertificateStores::Remove(signerSettings_, aCertificateName);
    // The removed certificate may be the cached one, so the signer is reloaded on next use.
    if (removed)
        signerCache_.reset();
    return removed;
}

void TqvtMirelX::CheckCertificate()
{
    std::string name = signerSettings_.CertificateName();
    if (onCheckCertificate_) {
        // The handler may change the name. It is written back into the settings, so the change
        // lasts for later calls.
        onCheckCertificate_(*this, name);
        signerSettings_.SetCertificateName(name);
    }
    // Through the signer cache: a usable certificate is then ready to sign.
    Signer();
}

std::string TqvtMirelX::AddMemoryCertificate(const std::string& aBytes, const std::string& aPassword)
{
    // The memory store is process-wide, and adding to it may change its generation, which KeyOf
    // puts into the cache key.
    return TCertificateMemoryStore::Instance().Add(aBytes, aPassword);
}

} // namespace qvt

namespace qvt {

// The HTTP settings name their client certificate the way the signer settings
// do; the same stores serve both.
ClientIdentity TqvtMirelX::HttpIdentity(const IHttpSettings& settings)
{
    // This temporary settings object copies the HTTP certificate fields and takes the store
    // folders from the signer settings, so both use the same stores.
    ISignerSettings view;
    view.SetCertificateType(settings.CertificateType());
    view.SetCertificateName(settings.CertificateName());
    view.SetCertificatePath(settings.CertificatePath());
    view.SetCertificatePassword(settings.CertificatePassword());
    view.SetPincode(settings.Pincode());
    view.SetUserStoreFolder(signerSettings_.UserStoreFolder());
    view.SetMachineStoreFolder(signerSettings_.MachineStoreFolder());
    const bool fileKind = view.StoreKind() == TCertificateStoreKind::File;
    // A File-kind setting with a path counts as naming a certificate even without a name.
    if (view.CertificateName().empty() && (!fileKind || view.CertificatePath().empty()))
        return {}; // no certificate named: the post goes without one
    TCertificateStores::CheckKindSupported(view);

    // The identity cache is kept apart from the signer cache, so signing and posting may hold
    // different certificates without evicting each other.
    SignerKey key = KeyOf(view);
    const bool cached = identityCache_ && identityCache_->key == key &&
                        identityCache_->sourceStamp == Stamp(identityCache_->certificate->Source());
    if (!cached) {
        identityCache_.reset();
        TCertificatePtr certificate = TCertificateStores::Find(view, view.CertificateName());
        // A certificate without a private key raises here and is never cached.
        if (!certificate->HasPrivateKey())
            throw EOleException(Format("Certificado \"%s\" não possui chave privada.", {certificate->Name()}));
        auto cache = std::make_unique<IdentityCache>();
        cache->key = std::move(key);
        cache->sourceStamp = Stamp(certificate->Source());
        cache->certificate = std::move(certificate);
        identityCache_ = std::move(cache);
    }
    const TCertificate& certificate = *identityCache_->certificate;
    // The identity is built from the cached certificate's key and certificate.
    return ClientIdentity::Share(certificate.Key(), certificate.Cert());
}

std::string TqvtMirelX::PostSOAP(const std::string& aURL, const std::string& aContent,
                                 const std::string& aSoapAction, const std::string& aResultTag,
                                 const std::string& aTargetNamespace)
{
    // The client is built once, from httpSettings_. Its resolver captures this, which holds
    // because soap_ is a member and goes away with this object.
    if (!soap_) {
        soap_ = std::make_unique<SoapClient>(httpSettings_);
        soap_->SetCertificateResolver([this](const IHttpSettings& settings) { return HttpIdentity(settings); });
    }
    return soap_->PostSOAP(aURL, aContent, aSoapAction, aResultTag, aTargetNamespace);
}

void TqvtMirelX::SendEmail(const std::string& aEmailAddress, const std::string& aAttachments)
{
    // A new MailSender is made for each message, built from the current email settings.
    MailSender(emailSettings_).SendEmail(aEmailAddress, aAttachments);
}

void TqvtMirelX::UpdateResource(const std::string& aUrlResource, const std::string& aResourceFilename)
{
    // Resource updates use the same HTTP settings as SOAP posts, but a fresh updater each time.
    ResourceUpdater(httpSettings_).UpdateResource(aUrlResource, aResourceFilename);
}

void TqvtMirelX::TelemetryPing(const std::string& aCNPJEM, const std::string& aDocumento,
                               const std::string& aProduto, const std::string& aAcao, const std::string& aUF,
                               const std::string& aVersaoProduto, const std::string& aVersaoManual)
{
    // The telemetry calls pass their arguments through unchanged to the telemetry_ member.
    telemetry_.TelemetryPing(aCNPJEM, aDocumento, aProduto, aAcao, aUF, aVersaoProduto, aVersaoManual);
}

void TqvtMirelX::TelemetryTiming(const std::string& aCNPJEM, const std::string& aDocumento,
                                 const std::string& aProduto, const std::string& aAcao, const std::string& aUF,
                                 const std::string& aTempoDuracao, const std::string& aOrigemTempo,
                                 const std::string& aVersaoProduto, const std::string& aVersaoManual)
{
    telemetry_.TelemetryTiming(aCNPJEM, aDocumento, aProduto, aAcao, aUF, aTempoDuracao, aOrigemTempo,
                               aVersaoProduto, aVersaoManual);
}

void TqvtMirelX::TelemetryCommunicationResult(const std::string& aCNPJEM, const std::string& aDocumento,
                                              const std::string& aProduto, const std::string& aAcao,
                                              const std::string& aUF, const std::string& aCstat,
                                              const std::string& aMensagem, const std::string& aVersaoProduto,
                                              const std::string& aVersaoManual)
{
    telemetry_.TelemetryCommunicationResult(aCNPJEM, aDocumento, aProduto, aAcao, aUF, aCstat, aMensagem,
                                            aVersaoProduto, aVersaoManual);
}

void TqvtMirelX::TelemetryException(const std::string& aCNPJEM, const std::string& aDocumento,
                                    const std::string& aProduto, const std::string& aAcao, const std::string& aUF,
                                    const std::string& aClasseExcecao, const std::string& aMensagem,
                                    const std::string& aVersaoProduto, const std::string& aVersaoManual)
{
    telemetry_.TelemetryException(aCNPJEM, aDocumento, aProduto, aAcao, aUF, aClasseExcecao, aMensagem,
                                  aVersaoProduto, aVersaoManual);
}

void TqvtMirelX::TelemetryCommunicationResultXpath(const std::string& aCNPJEM, const std::string& aDocumento,
                                                   const std::string& aProduto, const std::string& aAcao,
                                                   const std::string& aUF, const std::string& aXml,
                                                   const std::string& aXpath, const std::string& aVersaoProduto,
                                                   const std::string& aVersaoManual)
{
    telemetry_.TelemetryCommunicationResultXpath(aCNPJEM, aDocumento, aProduto, aAcao, aUF, aXml, aXpath,
                                                 aVersaoProduto, aVersaoManual);
}

} // namespace qvt
