// SOAP posts against a real local HTTPS server that requires a client
// certificate: what reaches the server, what comes back, and how transport
// failures read.

#include "platform/mirel/SoapClient.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"
#include "support/TestConnectProxy.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"
#include "support/TestSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvt {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string Envelope =
    "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header>"
    "<cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico\"><cUF>35</cUF>"
    "<versaoDados>3.00</versaoDados></cteCabecMsg></soap12:Header><soap12:Body>"
    "<cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico\">"
    "<consStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
    "<xServ>STATUS</xServ></consStatServCte></cteDadosMsg></soap12:Body></soap12:Envelope>";

const std::string Answer =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
    "<cteStatusServicoCTResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico\">"
    "<retConsStatServCte versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\"><cStat>107</cStat>"
    "<xMotivo>Servico em Operacao</xMotivo></retConsStatServCte></cteStatusServicoCTResult>"
    "</soap:Body></soap:Envelope>";

class SoapClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        settings.SetCertificatePath(pki.ClientP12());
        settings.SetCertificatePassword(test::TestPki::ClientPassword());
        settings.SetCaBundle(pki.CaPem());
    }
    void TearDown() override { SetStartupFolder(""); }

    std::string PostStatus(SoapClient& client, const std::string& url)
    {
        return client.PostSOAP(url, Envelope, "/wsdl/CteStatusServico/cteStatusServicoCT",
                               "cteStatusServicoCTResult", "/wsdl/CteStatusServico");
    }

    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
    test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem()};
    IHttpSettings settings;
};

TEST_F(SoapClientTest, PostReachesServerWithClientCertificateContentTypeAndWholeBody)
{
    server.SetHandler([](const HttpRequest&) { return HttpResponse {200, Answer}; });
    SoapClient client(settings);

    EXPECT_EQ(PostStatus(client, server.Url("/ws/CteStatusServico.asmx")), Answer);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ws/CteStatusServico.asmx");
    EXPECT_EQ(request.body, Envelope);
    EXPECT_EQ(request.Header("Content-Type"),
              "application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/cte/"
              "wsdl/CteStatusServico/cteStatusServicoCT\"");
    EXPECT_FALSE(request.HasHeader("Expect"));
    EXPECT_FALSE(request.HasHeader("SOAPAction"));
    EXPECT_THAT(request.clientSubject, HasSubstr(test::TestPki::ClientCn()));
    EXPECT_EQ(client.LastStatus(), 200);
}

TEST_F(SoapClientTest, LegacyPkcs12OpensToo)
{
    settings.SetCertificatePath(pki.ClientLegacyP12());
    SoapClient client(settings);
    PostStatus(client, server.Url());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_THAT(server.Requests()[0].clientSubject, HasSubstr(test::TestPki::ClientCn()));
}

// An error page or a fault sent with an error status is never handed back as
// if it were the answer: it raises, and the body goes with the error so that
// the caller can keep it.
TEST_F(SoapClientTest, AnErrorStatusRaisesWithItsStatusAndWholeBody)
{
    const std::string fault = "<soap:Envelope><soap:Body><soap:Fault>x</soap:Fault></soap:Body></soap:Envelope>";
    const std::string page = "<html><body><h1>503 Service Unavailable</h1></body></html>";
    const struct {
        int status;
        std::string body;
        std::string contentType;
    } cases[] = {{500, fault, "application/soap+xml"}, {404, fault, "application/soap+xml"},
                 {503, page, "text/html"}, {302, "", "text/html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.SetHandler([&](const HttpRequest&) { return HttpResponse {c.status, c.body, c.contentType}; });
        SoapClient client(settings);
        try {
            PostStatus(client, server.Url("/x"));
            ADD_FAILURE() << "no exception";
        } catch (const EHttpAnswerError& e) {
            EXPECT_EQ(e.Status(), c.status);
            EXPECT_EQ(e.Body(), c.body);
            EXPECT_EQ(e.Message(), "O servidor " + server.Url("/x") + " respondeu HTTP " + std::to_string(c.status) +
                                       (c.body.empty() ? " sem conteúdo." : "."));
        }
        EXPECT_EQ(client.LastStatus(), c.status);
    }
}

// A body that stops short of its announced length is a broken transfer:
// what came goes with the error.
TEST_F(SoapClientTest, AnAnswerShorterThanItsLengthRaisesWithWhatCame)
{
    const std::string cut = Answer.substr(0, Answer.size() / 2);
    server.SetHandler([&](const HttpRequest&) {
        HttpResponse response {200, cut};
        response.announcedLength = static_cast<long long>(Answer.size());
        return response;
    });
    SoapClient client(settings);
    try {
        PostStatus(client, server.Url("/x"));
        FAIL() << "no exception";
    } catch (const EHttpAnswerError& e) {
        EXPECT_EQ(e.Status(), 200);
        EXPECT_EQ(e.Body(), cut);
        EXPECT_THAT(e.Message(), HasSubstr(server.Url("/x")));
    }
}

TEST_F(SoapClientTest, ErrorStatusWithoutAnswerRaises)
{
    server.SetHandler([](const HttpRequest&) { return HttpResponse {503, ""}; });
    SoapClient client(settings);
    try {
        PostStatus(client, server.Url("/x"));
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "O servidor " + server.Url("/x") + " respondeu HTTP 503 sem conteúdo.");
    }
}

TEST_F(SoapClientTest, ContentTypeOverrideIsScopedToOnePost)
{
    SoapClient client(settings);
    settings.SetContentTypeUTF8("text/xml; charset=\"utf-8\"");
    client.PostSOAP(server.Url(), Envelope,
                    "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse",
                    "cteDistDFeInteresseResult",
                    "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse");
    EXPECT_EQ(settings.ContentTypeUTF8(), "");
    PostStatus(client, server.Url());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(requests[0].Header("SOAPAction"),
              "\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse\"");
    EXPECT_THAT(requests[1].Header("Content-Type"), HasSubstr("application/soap+xml"));
}

TEST_F(SoapClientTest, ServerWithUntrustedCertificateIsRefusedUnlessIgnored)
{
    settings.SetCaBundle(pki.UntrustedCaPem());
    SoapClient client(settings);
    try {
        PostStatus(client, server.Url());
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Certificado do servidor não é confiável: " + server.Url()));
    }
    EXPECT_TRUE(server.Requests().empty());

    settings.SetIgnoreInvalidCertificates(true);
    server.SetHandler([](const HttpRequest&) { return HttpResponse {200, Answer}; });
    EXPECT_EQ(PostStatus(client, server.Url()), Answer);
}

// The CA bundle is read by OpenSSL to its end: one that is a pipe would hang
// the post, a device never end. It is refused at once, and nothing is sent.
TEST_F(SoapClientTest, ACaBundleThatIsNoRegularFileIsRefusedBeforeThePost)
{
    ASSERT_EQ(::mkfifo(tmp.File("fila.pem").c_str(), 0600), 0);
    for (const std::string& bundle : {tmp.File("fila.pem"), std::string("/dev/zero")}) {
        settings.SetCaBundle(bundle);
        SoapClient client(settings);
        try {
            PostStatus(client, server.Url());
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), "Não foi possível ler os certificados de CA: Cannot read file \"" + bundle +
                                       "\". Not a regular file");
        }
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SoapClientTest, PostWithoutClientCertificateIsRefusedByServer)
{
    settings.SetCertificatePath("");
    SoapClient client(settings);
    EXPECT_THROW(PostStatus(client, server.Url()), EOleException);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SoapClientTest, TimeOutRaisesClearError)
{
    settings.SetTimeout(300);
    server.SetHandler([](const HttpRequest&) {
        return HttpResponse {200, Answer, "application/soap+xml", std::chrono::milliseconds(5000)};
    });
    SoapClient client(settings);
    try {
        PostStatus(client, server.Url("/lento"));
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Tempo esgotado na comunicação com " + server.Url("/lento")));
    }
}

TEST_F(SoapClientTest, RefusedConnectionRaisesClearError)
{
    const std::string url = "https://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/ws";
    SoapClient client(settings);
    try {
        PostStatus(client, url);
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), HasSubstr("Não foi possível conectar a " + url));
    }
}

TEST_F(SoapClientTest, FaultyInputsRaiseBeforeAnythingIsSent)
{
    struct Case {
        std::string name;
        std::function<void(IHttpSettings&)> setUp;
        std::string url;
        std::string action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"plain http", [](IHttpSettings&) {}, "http://127.0.0.1/ws", "a",
         "Endereço não é HTTPS: http://127.0.0.1/ws"},
        {"credentials quoted nowhere", [](IHttpSettings&) {}, "ftp://user:secret@127.0.0.1/", "a",
         "Endereço não é HTTPS: ftp://127.0.0.1/"},
        {"action with line break", [](IHttpSettings&) {}, server.Url(), "a\r\nX-Evil: 1",
         "Ação SOAP inválida (contém aspas ou quebra de linha)."},
        {"wrong certificate password",
         [](IHttpSettings& s) { s.SetCertificatePassword("errada"); }, server.Url(), "a",
         "Senha do certificado incorreta: " + pki.ClientP12()},
        {"unreadable certificate",
         [&](IHttpSettings& s) { s.SetCertificatePath(pki.CaPem()); }, server.Url(), "a",
         "Arquivo de certificado inválido ou ilegível: " + pki.CaPem()},
        {"certificate without key",
         [&](IHttpSettings& s) { s.SetCertificatePath(pki.NoKeyP12()); }, server.Url(), "a",
         "O certificado não contém chave privada: " + pki.NoKeyP12()},
    };
    for (const auto& c : cases) {
        IHttpSettings s = settings;
        c.setUp(s);
        SoapClient client(s);
        try {
            client.PostSOAP(c.url, Envelope, c.action, "", "");
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
            EXPECT_THAT(e.Message(), Not(HasSubstr(test::TestPki::ClientPassword()))) << c.name;
        }
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SoapClientTest, PostGoesThroughProxyWithCredentials)
{
    test::TestConnectProxy proxy("usuario", "senha-proxy");
    server.SetHandler([](const HttpRequest&) { return HttpResponse {200, Answer}; });
    settings.SetProxy(proxy.Address());
    settings.SetProxyUser("usuario");
    settings.SetProxyPassword("senha-proxy");
    SoapClient client(settings);

    EXPECT_EQ(PostStatus(client, server.Url("/ws")), Answer);
    EXPECT_EQ(proxy.Tunnels(), std::vector<std::string>({"127.0.0.1:" + std::to_string(server.Port())}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_THAT(server.Requests()[0].clientSubject, HasSubstr(test::TestPki::ClientCn()));

    settings.SetProxyPassword("errada");
    try {
        PostStatus(client, server.Url("/ws"));
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_THAT(e.Message(), Not(HasSubstr("errada")));
        EXPECT_THAT(e.Message(),
                    HasSubstr("O proxy recusou a autenticação ao acessar " + server.Url("/ws")));
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ResolveSoapAction, RelativeActionTakesTheBaseOfTheTargetNamespace)
{
    struct Case {
        std::string action, target, content, expected;
    };
    const std::vector<Case> cases = {
        {"/wsdl/CteConsulta/cteConsultaCT", "/wsdl/CteConsulta",
         "<a xmlns:x='http://h/cte/wsdl/CteConsulta'/>", "http://h/cte/wsdl/CteConsulta/cteConsultaCT"},
        {"/wsdl/X/op", "/wsdl/X", "<a xmlns = \"urn:other\"><b xmlns=\"http://n/wsdl/X\"/></a>",
         "http://n/wsdl/X/op"},
        // Nothing to take the base from: the action goes as given.
        {"/wsdl/X/op", "/wsdl/X", "<a xmlns=\"urn:other\"/>", "/wsdl/X/op"},
        {"http://abs/op", "/wsdl/X", "<a xmlns=\"http://n/wsdl/X\"/>", "http://abs/op"},
        {"/wsdl/X/op", "http://n/wsdl/X", "<a xmlns=\"http://n/wsdl/X\"/>", "/wsdl/X/op"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveSoapAction(c.action, c.target, c.content), c.expected) << c.action;
}

} // namespace
} // namespace qvt
