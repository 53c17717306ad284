/*
 * Builds a small PKI on disk with OpenSSL for each TestPki instance. ProcessKeys makes three RSA
 * keys once per process, and every instance shares them. MakeCert assembles an X.509 v3
 * certificate from a random serial, a name, a validity window and a role's extensions, and signs
 * it with the issuer's key or, when self-signed, with its own. Certificates and keys are
 * serialised into memory BIOs and handed to WriteAll. MakeP12 and MakeCertPem sign with impl_->ca,
 * so they work only on an instance whose constructor has finished.
 */
#include "support/TestPki.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/mirel/MirelCrypto.h"
#include "support/TempFolder.h"

namespace qvt::test {

namespace {

// Deleters that let unique_ptr free each OpenSSL object with its own free function on every exit,
// including the exceptions thrown by Fail.
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;

// Reports the oldest queued OpenSSL error, truncated to fit buf, then clears the rest of the queue
// so that a later failure does not show a stale reason.
[[noreturn]] void Fail(const std::string& what)
{
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("TestPki: " + what + ": " + buf);
}

// RC2 and the old PBE schemes live in OpenSSL's legacy provider. The
// library's own loader is used so that the providers are loaded once per
// process (a second load of the legacy provider is never released).
void LoadProvidersOnce() { InitOpenSslOnce(); }

// The caller owns the returned key; a null result throws instead of returning.
EVP_PKEY* NewRsaKey()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key)
        Fail("RSA key generation");
    return key;
}

// The process's keys, made once: key generation dominates the cost otherwise.
struct Keys {
    // The members are built in declaration order; if a later generation throws, the keys already
    // made are freed by their PkeyPtr.
    PkeyPtr ca{NewRsaKey()};
    PkeyPtr server{NewRsaKey()};
    PkeyPtr client{NewRsaKey()};
};

const Keys& ProcessKeys()
{
    LoadProvidersOnce();
    // A function-local static is built on the first call, safely even across threads, and after
    // the providers are loaded; if a constructor throws, the next call tries again.
    static const Keys keys;
    return keys;
}

// The context names the issuer and the subject so that "hash" can be taken from the subject's
// public key and "keyid:always" from the issuer's key identifier; X509_add_ext stores its own
// copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        Fail(std::string("extension ") + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A fresh 128-bit random serial for each certificate keeps serials from colliding, even though
// every instance signs with the same CA name and key.
void SetRandomSerial(X509* cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        Fail("serial");
    bytes[0] &= 0x7f; // keep it positive
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
}

// Returns a new name that the caller must free, with entries C, O and CN in that order; the length
// -1 means NUL-terminated text.
X509_NAME* MakeName(const std::string& cn)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("qvtCTe Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    return name;
}

enum class Role { Ca, Server, Client };

// issuer/issuerKey null: self-signed.
X509Ptr MakeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, Role role,
                 std::time_t notBefore, std::time_t notAfter)
{
    // Version value 2 is X.509 v3, which is required for the extensions added below.
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    SetRandomSerial(cert.get());
    X509_NAME* subject = MakeName(cn);
    X509_set_subject_name(cert.get(), subject);
    // The set calls copy the name, so subject can be freed right after; a self-signed certificate
    // names itself as issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509_NAME_free(subject);
    // Zero days and zero seconds of offset store the given times exactly.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &notBefore);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &notAfter);
    X509_set_pubkey(cert.get(), key);
    X509* extIssuer = issuer ? issuer : cert.get();
    // The public key is already set, which the "hash" key identifier needs; a self-signed
    // certificate acts as its own issuer for the extension context.
    AddExtension(cert.get(), extIssuer, NID_subject_key_identifier, "hash");
    switch (role) {
    case Role::Ca:
        AddExtension(cert.get(), extIssuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), extIssuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    case Role::Server:
        AddExtension(cert.get(), extIssuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), extIssuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), extIssuer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), extIssuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        break;
    case Role::Client:
        AddExtension(cert.get(), extIssuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), extIssuer, NID_key_usage,
                     "critical,digitalSignature,nonRepudiation,keyEncipherment");
        AddExtension(cert.get(), extIssuer, NID_ext_key_usage, "clientAuth,emailProtection");
        break;
    }
    // Only issued certificates carry an authority key identifier; the CA certificate has a subject
    // key identifier from the step above, so "keyid:always" can find one.
    if (issuer)
        AddExtension(cert.get(), extIssuer, NID_authority_key_identifier, "keyid:always");
    // SHA-256 signature, made by the issuer's key, or by the certificate's own key when
    // self-signed.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        Fail("certificate signature");
    return cert;
}

// The memory BIO's data is not NUL-terminated, so it is copied with its explicit size before the
// caller frees the BIO.
void WriteBio(const std::string& path, BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    WriteAll(path, std::string(data, static_cast<std::size_t>(size)));
}

void WriteCertPem(const std::string& path, X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    WriteBio(path, bio.get());
}

std::string KeyPemText(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A null cipher and a null password write the key unencrypted.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void WriteCertDer(const std::string& path, X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_X509_bio(bio.get(), cert);
    WriteBio(path, bio.get());
}

// The legacy choice encrypts the key bag with 3DES and the certificate bag with RC2-40, which
// needs the legacy provider loaded first. A null key writes a file that holds only the
// certificate.
void WriteP12(const std::string& path, const std::string& password, const std::string& friendlyName,
              EVP_PKEY* key, X509* cert, bool legacy)
{
    LoadProvidersOnce();
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    P12Ptr p12(PKCS12_create(password.c_str(), friendlyName.c_str(), key, cert, nullptr, keyNid, certNid,
                             PKCS12_DEFAULT_ITER, 1, 0));
    if (!p12)
        Fail("PKCS#12 creation");
    // Only the legacy file replaces the MAC, with SHA-1 and the default iteration count; the
    // modern file keeps the MAC that PKCS12_create made.
    if (legacy && !PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()))
        Fail("PKCS#12 MAC");
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    WriteBio(path, bio.get());
}

} // namespace

// The multiplication is done in time_t so large day counts do not overflow int; for example, -30
// gives 30 × 86400 seconds before now.
std::time_t DaysFromNow(int days) { return std::time(nullptr) + static_cast<std::time_t>(days) * 86400; }

struct TestPki::Impl {
    X509Ptr ca;
};

// The destructor does not run when a constructor throws, so the catch block below frees impl_ and
// rethrows.
TestPki::TestPki(const std::string& folder) : impl_(new Impl)
{
    try {
        folder_ = folder;
        // For example, "/tmp/pki" becomes "/tmp/pki/", and "/tmp/pki/" is left unchanged.
        if (folder_.empty() || folder_.back() != '/')
            folder_ += '/';
        std::filesystem::create_directories(folder_);
        const Keys& keys = ProcessKeys();
        // Every standard certificate is valid from 30 days ago to 365 days ahead.
        const std::time_t from = DaysFromNow(-30), to = DaysFromNow(365);

        impl_->ca = MakeCert("qvtCTe Test CA", keys.ca.get(), nullptr, nullptr, Role::Ca, from, to);
        WriteCertPem(CaPem(), impl_->ca.get());
        WriteCertPem(CaBundlePem(), impl_->ca.get());
        // The self-signed untrusted CA reuses the server key; no certificate here is issued by it,
        // so trusting only it rejects the server.
        X509Ptr untrusted = MakeCert("qvtCTe Untrusted CA", keys.server.get(), nullptr, nullptr, Role::Ca, from, to);
        WriteCertPem(UntrustedCaPem(), untrusted.get());

        X509Ptr server =
            MakeCert("localhost", keys.server.get(), impl_->ca.get(), keys.ca.get(), Role::Server, from, to);
        WriteCertPem(ServerCertPem(), server.get());
        WriteAll(ServerKeyPem(), KeyPemText(keys.server.get()));

        X509Ptr client =
            MakeCert(ClientCn(), keys.client.get(), impl_->ca.get(), keys.ca.get(), Role::Client, from, to);
        WriteCertPem(ClientCertPem(), client.get());
        WriteAll(ClientKeyPem(), KeyPemText(keys.client.get()));
        WriteP12(ClientP12(), ClientPassword(), ClientCn(), keys.client.get(), client.get(), false);
        WriteP12(ClientLegacyP12(), ClientPassword(), ClientCn(), keys.client.get(), client.get(), true);
        WriteCertDer(NoKeyCer(), client.get());

        // The expired certificate was valid from 400 days ago until yesterday.
        MakeP12(ExpiredP12(), ExpiredCn(), ClientPassword(), DaysFromNow(-400), DaysFromNow(-1));
        // Not legacy and withKey false, so the PKCS#12 holds the certificate alone.
        MakeP12(NoKeyP12(), NoKeyCn(), ClientPassword(), from, to, false, false);
    } catch (...) {
        delete impl_;
        throw;
    }
}

TestPki::~TestPki() { delete impl_; }

// Every certificate issued here carries the client's public key and is signed by this instance's
// CA; the path is returned so the call can be used inline.
std::string TestPki::MakeP12(const std::string& path, const std::string& cn, const std::string& password,
                             std::time_t notBefore, std::time_t notAfter, bool legacy, bool withKey) const
{
    const Keys& keys = ProcessKeys();
    X509Ptr cert =
        MakeCert(cn, keys.client.get(), impl_->ca.get(), keys.ca.get(), Role::Client, notBefore, notAfter);
    WriteP12(path, password, cn, withKey ? keys.client.get() : nullptr, cert.get(), legacy);
    return path;
}

std::string TestPki::MakeCertPem(const std::string& path, const std::string& cn, std::time_t notBefore,
                                 std::time_t notAfter) const
{
    const Keys& keys = ProcessKeys();
    X509Ptr cert =
        MakeCert(cn, keys.client.get(), impl_->ca.get(), keys.ca.get(), Role::Client, notBefore, notAfter);
    WriteCertPem(path, cert.get());
    return path;
}

// Static, so it needs no instance; the process keys are generated if no TestPki has made them yet.
std::string TestPki::ClientKeyPemText() { return KeyPemText(ProcessKeys().client.get()); }

} // namespace qvt::test
