#pragma once
// Certificates of the automation server and the stores they are kept in:
//  - a PKCS#12 file (".p12"/".pfx"), or a PEM/DER certificate file (".cer",
//    ".crt", ".pem", ".der", a PEM one may also hold its private key);
//  - a folder store, one such file per certificate: per user
//    ($XDG_DATA_HOME/qvtcte/certs/, else ~/.local/share/qvtcte/certs/) and per
//    machine (/etc/qvtcte/certs/); the PKCS#12 files open with the signer's
//    password;
//  - the process's in-memory store, filled by the host.
// A certificate is named by its subject CN; a lookup also accepts its whole
// subject line (RFC 2253) and, in a folder store, its file name without
// extension, all compared without regard to ASCII case.

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mirel/SignerSettings.h"
#include "platform/rtl/DateTime.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace qvt {

/// One certificate, with its private key when the store holds it. Immutable.
class TCertificate {
public:
    /// Takes ownership of cert and key (key may be null).
    TCertificate(X509* cert, EVP_PKEY* key, std::string source);
    ~TCertificate();
    TCertificate(const TCertificate&) = delete;
    TCertificate& operator=(const TCertificate&) = delete;

    X509* Cert() const { return cert_; }
    /// The private key, or null.
    EVP_PKEY* Key() const { return key_; }
    bool HasPrivateKey() const { return key_ != nullptr; }
    /// Subject CN (UTF-8); the subject line when it has no CN.
    const std::string& Name() const { return name_; }
    /// Subject in RFC 2253 form.
    const std::string& Subject() const { return subject_; }
    /// The file it came from, or "" for the in-memory store.
    const std::string& Source() const { return source_; }
    /// End of validity as local date-time.
    TDateTime NotAfter() const { return notAfter_; }
    /// Start of validity as local date-time.
    TDateTime NotBefore() const { return notBefore_; }
    /// The DER encoding in Base64, one line.
    std::string DerBase64() const;
    /// True when name is the CN, the subject line or (for a file) the file name without extension.
    bool MatchesName(const std::string& name) const;

private:
    X509* cert_;
    EVP_PKEY* key_;
    std::string source_;
    std::string name_;
    std::string subject_;
    TDateTime notAfter_ = 0;
    TDateTime notBefore_ = 0;
};

using TCertificatePtr = std::shared_ptr<const TCertificate>;

/// Reads a certificate file (absolute path). A PKCS#12 with a wrong password,
/// an unreadable file and a missing file raise EOleException with distinct messages.
TCertificatePtr LoadCertificateFile(const std::string& path, const std::string& password);
/// Reads a certificate from bytes (PKCS#12, PEM or DER); what names it in messages.
TCertificatePtr LoadCertificateBytes(const std::string& bytes, const std::string& password,
                                     const std::string& source, const std::string& what);

/// The in-memory store of the process, which the host fills. Thread-safe.
class TCertificateMemoryStore {
public:
    static TCertificateMemoryStore& Instance();

    /// Adds a certificate from PKCS#12, PEM or DER bytes; returns its name.
    std::string Add(const std::string& bytes, const std::string& password);
    void Add(TCertificatePtr certificate);
    /// Removes the first certificate that matches name; false when none does.
    bool Remove(const std::string& name);
    void Clear();
    std::vector<TCertificatePtr> Items() const;
    /// Changes on every addition or removal (lets users cache what they found).
    unsigned long long Generation() const;

private:
    mutable std::mutex mutex_;
    std::vector<TCertificatePtr> items_;
    unsigned long long generation_ = 0;
};

/// A folder of certificate files, read on each call.
class TFolderCertificateStore {
public:
    /// folder with a trailing "/"; password opens its PKCS#12 files.
    TFolderCertificateStore(std::string folder, std::string password);

    /// Names of its certificates, by file name order: the CN, or the file name
    /// without extension for a file that does not open with the password.
    std::vector<std::string> Names() const;
    /// The matching certificate, or null; a file that does not open is matched by its name only.
    TCertificatePtr Find(const std::string& name) const;
    /// Deletes the file of the first matching certificate; false when none matches.
    bool Remove(const std::string& name) const;

private:
    std::vector<std::string> Files() const;
    std::string folder_;
    std::string password_;
};

/// What the signer settings point at: the certificate stores by kind.
class TCertificateStores {
public:
    /// The certificate the settings name (name overrides CertificateName()); raises
    /// EOleException when it cannot be found or its store cannot exist here.
    static TCertificatePtr Find(const ISignerSettings& settings, const std::string& name);
    /// Names in the store of the settings.
    static std::vector<std::string> List(const ISignerSettings& settings);
    /// Removes name from the store of the settings; false when it is not there.
    static bool Remove(const ISignerSettings& settings, const std::string& name);
    /// Raises for a certificate that cannot sign now: no private key, expired, not yet valid.
    static void CheckUsable(const TCertificate& certificate);
    /// Describes the store of the settings for messages ("repositório do usuário (...)").
    static std::string Describe(const ISignerSettings& settings);
    /// Raises for store kinds that cannot exist here and for unknown ordinals.
    static void CheckKindSupported(const ISignerSettings& settings);
};

} // namespace qvt
