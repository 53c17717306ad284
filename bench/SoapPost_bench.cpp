// Cost of one SOAP post with a client certificate against the local HTTPS
// server, beside its physical floor: the same TLS 1.3 handshake with the same
// certificates and the same request and answer bytes, made with OpenSSL
// directly. Also the cost that the identity cache saves on every post:
// opening the PKCS#12 file.

#include "platform/mirel/ClientIdentity.h"
#include "platform/mirel/SoapClient.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace {

// Sets up one local mutual-TLS test bed and measures three things against it: a SOAP post through
// SoapClient with the client's PKCS#12, the same exchange made directly with OpenSSL, and opening
// that PKCS#12 file alone. The fixture makes a temporary folder, a test PKI inside it, and an
// HTTPS server that presents the server certificate and trusts the PKI's CA. Every request gets a
// 200 carrying the same answer. The members must stay in this order: each one is built from the
// member declared before it. All three benchmarks reach the one fixture through Shared().
struct Fixture {
    qvt::test::TempFolder tmp;
    qvt::test::TestPki pki {tmp.Path()};
    qvt::test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem()};
    std::string envelope;
    std::string answer;

    Fixture()
    {
        // The body is 2000 filler bytes and the answer 3000, so both paths send and receive the
        // same fixed sizes.
        envelope = "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
                   "<soap12:Body><cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/"
                   "CteStatusServico\">" + std::string(2000, 'x') +
                   "</cteDadosMsg></soap12:Body></soap12:Envelope>";
        answer = std::string(3000, 'y');
        // The handler ignores the request, so any path or header gets the same answer.
        server.SetHandler([this](const qvt::test::HttpRequest&) {
            return qvt::test::HttpResponse {200, answer};
        });
    }
};

Fixture& Shared()
{
    // Built on first use and kept for the process, so setting up the PKI and server is never
    // timed.
    static Fixture fixture;
    return fixture;
}

void BM_PostSOAP(benchmark::State& state)
{
    Fixture& f = Shared();
    qvt::IHttpSettings settings;
    settings.SetCertificatePath(f.pki.ClientP12());
    settings.SetCertificatePassword(qvt::test::TestPki::ClientPassword());
    settings.SetCaBundle(f.pki.CaPem());
    // The client is built once with these settings; only the posts are timed.
    qvt::SoapClient client(settings);
    for (auto _ : state) {
        std::string reply = client.PostSOAP(f.server.Url("/ws"), f.envelope,
                                            "/wsdl/CteStatusServico/cteStatusServicoCT", "",
                                            "/wsdl/CteStatusServico");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_PostSOAP)->Unit(benchmark::kMillisecond);

// The floor: one connection, mutual TLS handshake, the same request, the
// whole answer, with nothing but OpenSSL and a socket.
void BM_FloorRawTlsExchange(benchmark::State& state)
{
    Fixture& f = Shared();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx.get(), f.pki.CaPem().c_str(), nullptr);
    // With the CA loaded, verification makes the handshake fail unless the server certificate
    // chains to the test CA.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_use_certificate_file(ctx.get(), f.pki.ClientCertPem().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx.get(), f.pki.ClientKeyPem().c_str(), SSL_FILETYPE_PEM);
    // Built once outside the loop, so only the connection and the exchange are timed.
    const std::string request =
        "POST /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.server.Port()) +
        "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"x\"\r\nContent-Length: " +
        std::to_string(f.envelope.size()) + "\r\n\r\n" + f.envelope;
    for (auto _ : state) {
        // A new socket each iteration: every iteration pays a full TCP connect and handshake.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(f.server.Port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        SSL* ssl = SSL_new(ctx.get());
        SSL_set_fd(ssl, fd);
        // The server certificate must also match the name 127.0.0.1.
        SSL_set1_host(ssl, "127.0.0.1");
        if (SSL_connect(ssl) != 1)
            throw std::runtime_error("handshake");
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        std::string reply;
        char chunk[16384];
        int n;
        // Reads until SSL_read returns zero or less, that is, until the server closes or an error
        // ends the stream.
        while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0)
            reply.append(chunk, static_cast<size_t>(n));
        // The read that ends the loop can leave entries on this thread's OpenSSL error queue;
        // clearing them keeps them from reaching the next iteration's calls.
        ERR_clear_error();
        benchmark::DoNotOptimize(reply);
        SSL_free(ssl);
        ::close(fd);
    }
}
BENCHMARK(BM_FloorRawTlsExchange)->Unit(benchmark::kMillisecond);

// What the identity cache saves per post.
void BM_OpenPkcs12(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        // Each iteration reads and decrypts the file again, with nothing cached.
        auto identity = qvt::ClientIdentity::FromPkcs12File(f.pki.ClientP12(),
                                                            qvt::test::TestPki::ClientPassword());
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(BM_OpenPkcs12)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
