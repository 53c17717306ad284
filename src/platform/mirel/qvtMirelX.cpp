#include "platform/mirel/qvtMirelX.h"

#include <sys/stat.h>

#include "platform/mirel/MirelException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"

namespace qvt {

namespace {

// Identity of a file or folder as far as a cache needs it: a replaced or
// touched file gets a different stamp.
std::string Stamp(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return "-";
    return Format("%d:%d:%d:%d", {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
                                  static_cast<long long>(info.st_mtim.tv_sec),
                                  static_cast<long long>(info.st_mtim.tv_nsec)});
}

// Everything that decides which certificate the settings name. The password is
// part of it (a different password may open a different file), and the cache
// is the only place it is kept besides the settings themselves.
struct SignerKey {
    int kind = 0;
    std::string path, name, password, userFolder, machineFolder, storeStamp;

    bool operator==(const SignerKey&) const = default;
};

SignerKey KeyOf(const ISignerSettings& settings)
{
    SignerKey key;
    key.kind = settings.CertificateType();
    key.path = settings.CertificatePath();
    key.name = settings.CertificateName();
    key.password = settings.EffectivePassword();
    key.userFolder = settings.UserStoreFolder();
    key.machineFolder = settings.MachineStoreFolder();
    switch (settings.StoreKind()) {
    case TCertificateStoreKind::Memory:
        key.storeStamp = std::to_string(TCertificateMemoryStore::Instance().Generation());
        break;
    case TCertificateStoreKind::LocalMachine:
        key.storeStamp = Stamp(settings.ResolvedMachineStoreFolder());
        break;
    case TCertificateStoreKind::File:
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

TqvtMirelX::TqvtMirelX() = default;
TqvtMirelX::~TqvtMirelX() = default;

const TXmlSigner& TqvtMirelX::Signer()
{
    TCertificateStores::CheckKindSupported(signerSettings_);
    SignerKey key = KeyOf(signerSettings_);
    const bool cached = signerCache_ && signerCache_->key == key &&
                        signerCache_->sourceStamp == Stamp(signerCache_->signer->Certificate().Source());
    if (!cached) {
        signerCache_.reset();
        TCertificatePtr certificate = TCertificateStores::Find(signerSettings_, signerSettings_.CertificateName());
        TCertificateStores::CheckUsable(*certificate);
        auto cache = std::make_unique<SignerCache>();
        cache->key = std::move(key);
        cache->sourceStamp = Stamp(certificate->Source());
        cache->signer = std::make_unique<TXmlSigner>(certificate);
        signerCache_ = std::move(cache);
    }
    // Validity ends while a long-running host keeps the signer.
    TCertificateStores::CheckUsable(signerCache_->signer->Certificate());
    return *signerCache_->signer;
}

std::string TqvtMirelX::SignXmlById(const std::string& aXml, const std::string& aId)
{
    return Signer().SignXmlById(aXml, signerSettings_.XmlElement(), aId);
}

std::string TqvtMirelX::SignMessageRsaSha1Base64(const std::string& aMessage)
{
    return Signer().SignRsaSha1Base64(aMessage);
}

std::string TqvtMirelX::HashSha1Base64(const std::string& aData) { return qvt::HashSha1Base64(aData); }

std::vector<TSignatureCheck> TqvtMirelX::VerifyXmlSignature(const std::string& aXml)
{
    return VerifyXmlSignatures(aXml);
}

std::vector<std::string> TqvtMirelX::ListCertificates() { return TCertificateStores::List(signerSettings_); }

TDateTime TqvtMirelX::CertificateExpiration()
{
    return TCertificateStores::Find(signerSettings_, signerSettings_.CertificateName())->NotAfter();
}

bool TqvtMirelX::RemoveCertificate(const std::string& aCertificateName)
{
    const bool removed = TCertificateStores::Remove(signerSettings_, aCertificateName);
    if (removed)
        signerCache_.reset();
    return removed;
}

void TqvtMirelX::CheckCertificate()
{
    std::string name = signerSettings_.CertificateName();
    if (onCheckCertificate_) {
        onCheckCertificate_(*this, name);
        signerSettings_.SetCertificateName(name);
    }
    TCertificatePtr certificate = TCertificateStores::Find(signerSettings_, name);
    TCertificateStores::CheckUsable(*certificate);
}

std::string TqvtMirelX::AddMemoryCertificate(const std::string& aBytes, const std::string& aPassword)
{
    return TCertificateMemoryStore::Instance().Add(aBytes, aPassword);
}

} // namespace qvt
