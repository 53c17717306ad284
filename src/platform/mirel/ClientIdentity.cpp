/*
 * Builds ClientIdentity values, each a private key with its certificate and extra certificates,
 * from PKCS#12 bytes or a file, or by sharing objects another owner keeps. Each OpenSSL object
 * goes into a shared_ptr with its own free function, so copies of an identity share the objects
 * and the last copy frees them. FromPkcs12File reads a bounded regular file and passes its bytes
 * to FromPkcs12, which checks the password by MAC before parsing and raises EOleException for each
 * kind of failure.
 */
#include "platform/mirel/ClientIdentity.h"

#include "platform/mirel/MirelCrypto.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace qvt {

namespace {

// Wraps a certificate the caller already owns without raising its reference count; X509_free runs
// when the last copy goes.
ClientIdentity::CertPtr OwnCert(X509* cert) { return {cert, X509_free}; }

std::string ReadWholeFile(const std::string& path)
{
    const std::string failure = "Não foi possível ler o certificado: " + path;
    // A missing file and a read failure share one message; the read's own reason is added only
    // when it raises EInOutError.
    if (!FileExists(path))
        throw EOleException(failure);
    try {
        return ReadRegularFileBytes(path, kMaxCertificateFileBytes);
    } catch (const EInOutError& e) {
        throw EOleException(failure + " (" + e.Message() + ")"); // no permission, not a regular file, too large
    }
}

} // namespace

ClientIdentity::ClientIdentity(KeyPtr key, CertPtr certificate, std::vector<CertPtr> chain)
    : key_(std::move(key)), certificate_(std::move(certificate)), chain_(std::move(chain))
{
}

ClientIdentity ClientIdentity::Share(evp_pkey_st* key, x509_st* certificate)
{
    if (!key || !certificate)
        return {};
    // Each up_ref is balanced by the free in the new pointer's deleter, so the other owner's
    // reference is left untouched.
    EVP_PKEY_up_ref(key);
    X509_up_ref(certificate);
    return ClientIdentity(KeyPtr(key, EVP_PKEY_free), OwnCert(certificate));
}

ClientIdentity ClientIdentity::FromPkcs12File(const std::string& path, const std::string& password)
{
    return FromPkcs12(ReadWholeFile(path), password, path);
}

ClientIdentity ClientIdentity::FromPkcs12(const std::string& der, const std::string& password,
                                          const std::string& sourceName)
{
    // Older PKCS#12 files are protected with RC2 or 3DES, which OpenSSL 3
    // keeps in its legacy provider.
    InitOpenSslOnce();
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())), PKCS12_free);
    if (!p12) {
        ERR_clear_error();
        throw EOleException("Arquivo de certificado inválido ou ilegível: " + sourceName);
    }
    // An empty password may have been stored as "no password" or as "".
    const char* pass = password.c_str();
    // When the given password fails, an empty one is retried as no password. On success pass
    // becomes null, so parsing uses the same form the MAC accepted.
    if (!PKCS12_verify_mac(p12.get(), pass, static_cast<int>(password.size()))) {
        if (!password.empty() || !PKCS12_verify_mac(p12.get(), nullptr, 0)) {
            ERR_clear_error();
            throw EOleException("Senha do certificado incorreta: " + sourceName);
        }
        pass = nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!PKCS12_parse(p12.get(), pass, &key, &cert, &ca)) {
        ERR_clear_error();
        throw EOleException("Não foi possível abrir o certificado: " + sourceName);
    }
    // Owned at once, so the throw below frees whatever was parsed.
    KeyPtr ownedKey(key, EVP_PKEY_free);
    CertPtr ownedCert = cert ? OwnCert(cert) : CertPtr();
    std::vector<CertPtr> chain;
    // The extra certificates keep their order from the PKCS#12 stack.
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        chain.push_back(OwnCert(sk_X509_value(ca, i)));
    sk_X509_free(ca); // the certificates now belong to `chain`
    // Both a key and a certificate are needed; a file missing either raises the same message.
    if (!ownedKey || !ownedCert)
        throw EOleException("O certificado não contém chave privada: " + sourceName);
    return ClientIdentity(std::move(ownedKey), std::move(ownedCert), std::move(chain));
}

std::string ClientIdentity::Subject() const
{
    if (!certificate_)
        return {};
    // Same one-line RFC 2253 rendering as the certificate store's NameLine; gives "" when no
    // certificate is held.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate_.get()), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

} // namespace qvt
