#pragma once
// A client certificate with its private key and chain, held in memory as
// OpenSSL objects and handed to the TLS layer without touching the disk.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// OpenSSL's own types, declared here so that users of this header need not
// include OpenSSL.
struct evp_pkey_st;
struct x509_st;

namespace qvt {

/// The largest certificate file read (PKCS#12, PEM or DER; one with its
/// whole chain takes a few KB).
constexpr size_t kMaxCertificateFileBytes = 1u << 20;

/// A private key, its certificate and the intermediate certificates.
class ClientIdentity {
public:
    using KeyPtr = std::shared_ptr<evp_pkey_st>;
    using CertPtr = std::shared_ptr<x509_st>;

    /// No identity: posts go out without a client certificate.
    ClientIdentity() = default;
    /// Takes shared ownership of the given objects (which must match).
    ClientIdentity(KeyPtr key, CertPtr certificate, std::vector<CertPtr> chain = {});

    /// Reads a PKCS#12 file. A wrong password and an unreadable file raise
    /// EOleException with different messages; the password is never quoted.
    static ClientIdentity FromPkcs12File(const std::string& path, const std::string& password);
    /// Shares a key and certificate that another owner keeps (a certificate
    /// store, say): their reference counts are raised, so both owners may
    /// free them in any order. Null pointers give no identity.
    static ClientIdentity Share(evp_pkey_st* key, x509_st* certificate);
    /// The same for PKCS#12 bytes already in memory.
    static ClientIdentity FromPkcs12(const std::string& der, const std::string& password,
                                     const std::string& sourceName = "PKCS#12");

    /// True when a key and a certificate are held.
    bool Present() const { return key_ && certificate_; }
    const KeyPtr& Key() const { return key_; }
    const CertPtr& Certificate() const { return certificate_; }
    const std::vector<CertPtr>& Chain() const { return chain_; }
    /// The certificate's subject in OpenSSL's one-line RFC 2253 form.
    std::string Subject() const;

private:
    KeyPtr key_;
    CertPtr certificate_;
    std::vector<CertPtr> chain_;
};

} // namespace qvt
