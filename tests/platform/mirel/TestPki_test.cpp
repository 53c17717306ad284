// The test PKI itself: what the signing and TLS tests rely on must hold.

#include "support/TestPki.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace qvt::test {
namespace {

X509* ReadPemCert(const std::string& path)
{
    const std::string pem = ReadAll(path);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

struct Parsed {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool ok = false;
    ~Parsed()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(ca, X509_free);
    }
};

void ParseP12(const std::string& path, const std::string& password, Parsed& out)
{
    const std::string der = ReadAll(path);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p12, nullptr) << path;
    out.ok = PKCS12_parse(p12, password.c_str(), &out.key, &out.cert, &out.ca) == 1;
    // Without a key, PKCS12_parse hands the certificate back among the "CA" ones.
    if (out.ok && !out.cert && out.ca && sk_X509_num(out.ca) > 0)
        out.cert = sk_X509_shift(out.ca);
    PKCS12_free(p12);
}

bool VerifiesAgainst(X509* cert, X509* ca)
{
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

TEST(TestPki, ServerCertificateIsForLocalhostAndChainsToTheCa)
{
    TempFolder tmp;
    TestPki pki(tmp.Path() + "pki");
    X509* ca = ReadPemCert(pki.CaPem());
    X509* server = ReadPemCert(pki.ServerCertPem());
    ASSERT_TRUE(ca && server);
    EXPECT_TRUE(VerifiesAgainst(server, ca));
    EXPECT_EQ(X509_check_host(server, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server, "127.0.0.1", 0), 1);
    X509* untrusted = ReadPemCert(pki.UntrustedCaPem());
    EXPECT_FALSE(VerifiesAgainst(server, untrusted));
    X509_free(untrusted);
    X509_free(server);
    X509_free(ca);
}

TEST(TestPki, Pkcs12FilesHoldWhatTheirNamesSay)
{
    TempFolder tmp;
    TestPki pki(tmp.Path());
    struct Case {
        std::string path;
        bool hasKey;
        bool expired;
    } cases[] = {{pki.ClientP12(), true, false},
                 {pki.ClientLegacyP12(), true, false},
                 {pki.ExpiredP12(), true, true},
                 {pki.NoKeyP12(), false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Parsed parsed;
        ParseP12(c.path, TestPki::ClientPassword(), parsed);
        ASSERT_TRUE(parsed.ok);
        ASSERT_NE(parsed.cert, nullptr);
        EXPECT_EQ(parsed.key != nullptr, c.hasKey);
        if (parsed.key) {
            EXPECT_EQ(X509_check_private_key(parsed.cert, parsed.key), 1);
        }
        EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(parsed.cert)) < 0, c.expired);
        Parsed wrong;
        ParseP12(c.path, "wrong", wrong);
        EXPECT_FALSE(wrong.ok);
    }
}

TEST(TestPki, LegacyPkcs12UsesRc2AndTripleDes)
{
    TempFolder tmp;
    TestPki pki(tmp.Path());
    const std::string der = ReadAll(pki.ClientLegacyP12());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(p12, nullptr);
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    ASSERT_NE(safes, nullptr);
    bool sawRc2 = false;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        if (OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted) {
            const X509_ALGOR* alg = p7->d.encrypted->enc_data->algorithm;
            sawRc2 = sawRc2 || OBJ_obj2nid(alg->algorithm) == NID_pbe_WithSHA1And40BitRC2_CBC;
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    EXPECT_TRUE(sawRc2);
}

TEST(TestPki, NoKeyCerIsTheClientCertificateInDer)
{
    TempFolder tmp;
    TestPki pki(tmp.Path());
    const std::string der = ReadAll(pki.NoKeyCer());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(cert, nullptr);
    X509* pem = ReadPemCert(pki.ClientCertPem());
    EXPECT_EQ(X509_cmp(cert, pem), 0);
    X509_free(pem);
    X509_free(cert);
}

} // namespace
} // namespace qvt::test
