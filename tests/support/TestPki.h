#pragma once
// A small public-key infrastructure made at test time with OpenSSL, so that no
// key or certificate is ever shipped with the sources: a CA, a TLS server
// certificate for 127.0.0.1 and localhost, a client certificate (also as
// PKCS#12, modern and legacy), an expired one and one without a private key.
//
// RSA 2048 keys are slow to make, so each process makes its few keys once and
// every TestPki reuses them; only the certificates are new per instance.
//
//     qvt::test::TempFolder tmp;
//     qvt::test::TestPki pki(tmp.Path());
//     server.UseCertificate(pki.ServerCertPem(), pki.ServerKeyPem());
//     client.UseCaBundle(pki.CaPem()); client.UsePkcs12(pki.ClientP12(), pki.ClientPassword());

#include <ctime>
#include <string>

namespace qvt::test {

class TestPki {
public:
    /// Makes the CA and the standard certificates and writes them into folder
    /// (created when missing; a trailing "/" is optional).
    explicit TestPki(const std::string& folder);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    /// The folder the files were written to, with a trailing "/".
    const std::string& Folder() const { return folder_; }

    // --- files written by the constructor (absolute paths) ---
    /// The CA certificate, PEM ("ca.pem"); also usable as a CA bundle.
    std::string CaPem() const { return folder_ + "ca.pem"; }
    /// A CA bundle holding the CA certificate ("ca-bundle.pem").
    std::string CaBundlePem() const { return folder_ + "ca-bundle.pem"; }
    /// A self-signed CA that signed nothing here: a bundle that trusts no test server.
    std::string UntrustedCaPem() const { return folder_ + "untrusted-ca.pem"; }
    /// Server certificate for localhost and 127.0.0.1, signed by the CA.
    std::string ServerCertPem() const { return folder_ + "server.pem"; }
    /// The server's private key, unencrypted PKCS#8 PEM.
    std::string ServerKeyPem() const { return folder_ + "server.key"; }
    /// Client certificate (CN ClientCn()), signed by the CA, PEM.
    std::string ClientCertPem() const { return folder_ + "client.pem"; }
    /// The client's private key, unencrypted PKCS#8 PEM.
    std::string ClientKeyPem() const { return folder_ + "client.key"; }
    /// Client certificate and key as PKCS#12 with AES-256 (OpenSSL 3 default), password ClientPassword().
    std::string ClientP12() const { return folder_ + "client.p12"; }
    /// The same as ClientP12 with the legacy algorithms (3DES key, RC2-40 certificate, SHA-1 MAC).
    std::string ClientLegacyP12() const { return folder_ + "client-legacy.pfx"; }
    /// A client certificate that expired yesterday, with its key, PKCS#12, password ClientPassword().
    std::string ExpiredP12() const { return folder_ + "expired.p12"; }
    /// The client certificate alone, DER (".cer"): no private key.
    std::string NoKeyCer() const { return folder_ + "nokey.cer"; }
    /// A PKCS#12 that holds only a certificate (CN NoKeyCn()), password ClientPassword().
    std::string NoKeyP12() const { return folder_ + "nokey.p12"; }

    /// Password of every PKCS#12 written by the constructor.
    static std::string ClientPassword() { return "qvt-test-1234"; }
    /// Subject CN of the client certificate.
    static std::string ClientCn() { return "EMPRESA TESTE LTDA:99999999000191"; }
    /// Subject CN of the expired certificate.
    static std::string ExpiredCn() { return "EMPRESA VENCIDA LTDA:88888888000191"; }
    /// Subject CN of the certificate of NoKeyP12().
    static std::string NoKeyCn() { return "EMPRESA SEM CHAVE LTDA:77777777000191"; }

    // --- more certificates on demand ---
    /// Writes a PKCS#12 at path: a certificate for cn issued by the CA, valid
    /// from notBefore to notAfter, with the client key unless withKey is false;
    /// legacy picks 3DES/RC2-40/SHA-1 instead of AES-256. Returns path.
    std::string MakeP12(const std::string& path, const std::string& cn, const std::string& password,
                        std::time_t notBefore, std::time_t notAfter, bool legacy = false,
                        bool withKey = true) const;
    /// Writes a PEM certificate for cn issued by the CA (client key) at path. Returns path.
    std::string MakeCertPem(const std::string& path, const std::string& cn, std::time_t notBefore,
                            std::time_t notAfter) const;

    /// PEM text of the client's private key (for signature checks in tests).
    static std::string ClientKeyPemText();

private:
    struct Impl;
    Impl* impl_;
    std::string folder_;
};

/// Seconds from now, for certificate validity: Days(-1) is yesterday.
std::time_t DaysFromNow(int days);

} // namespace qvt::test
