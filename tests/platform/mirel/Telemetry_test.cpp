// Usage reports: the five operations build their reports in the order the
// component passes the values, a sink that fails raises to the caller, and
// the HTTPS sink posts each report as JSON to the local server.

#include "platform/mirel/TelemetryReporter.h"
#include "platform/mirel/TelemetrySink.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/HostileXml.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qvt {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using ::testing::HasSubstr;
using ::testing::Not;

class RecordingSink : public ITelemetrySink {
public:
    void Send(const TelemetryReport& report) override { reports.push_back(report); }
    std::vector<TelemetryReport> reports;
};

class FailingSink : public ITelemetrySink {
public:
    void Send(const TelemetryReport&) override { throw EOleException("coletor fora do ar"); }
};

Fields Common(const Fields& own)
{
    Fields fields = {{"CNPJEM", "12345678000199"}, {"Documento", "CTE"}, {"Produto", "COMPONENTE"},
                     {"Acao", "StatusDoServico"},  {"UF", "SP"}};
    fields.insert(fields.end(), own.begin(), own.end());
    fields.emplace_back("VersaoProduto", "11.1.52.5129");
    fields.emplace_back("VersaoManual", "3.00");
    return fields;
}

const std::string Answer =
    "<retEnviCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
    "<cStat>103</cStat><xMotivo>Lote recebido com sucesso</xMotivo>"
    "<infRec><nRec>351000000000001</nRec></infRec><xNome>Fulano de Tal</xNome></retEnviCte>";

TEST(TelemetryReporter, EachOperationSendsItsValuesInOrder)
{
    auto sink = std::make_shared<RecordingSink>();
    TelemetryReporter reporter;
    reporter.SetSink(sink);
    const std::string c = "12345678000199", d = "CTE", p = "COMPONENTE", a = "StatusDoServico",
                      u = "SP", vp = "11.1.52.5129", vm = "3.00";
    reporter.TelemetryPing(c, d, p, a, u, vp, vm);
    reporter.TelemetryTiming(c, d, p, a, u, "153", "SEFAZ", vp, vm);
    reporter.TelemetryCommunicationResult(c, d, p, a, u, "107", "Servico em Operacao", vp, vm);
    reporter.TelemetryException(c, d, p, a, u, "EqvtCTeException", "falhou", vp, vm);
    reporter.TelemetryCommunicationResultXpath(c, d, p, a, u, Answer,
                                               "//*[local-name()=\"retEnviCte\"]", vp, vm);

    const std::vector<std::pair<std::string, Fields>> expected = {
        {"Ping", Common({})},
        {"Timing", Common({{"TempoDuracao", "153"}, {"OrigemTempo", "SEFAZ"}})},
        {"CommunicationResult", Common({{"Cstat", "107"}, {"Mensagem", "Servico em Operacao"}})},
        {"Exception", Common({{"ClasseExcecao", "EqvtCTeException"}, {"Mensagem", "falhou"}})},
        {"CommunicationResultXpath",
         Common({{"Xpath", "//*[local-name()=\"retEnviCte\"]"},
                 {"Cstat", "103"},
                 {"Mensagem", "Lote recebido com sucesso"}})},
    };
    ASSERT_EQ(sink->reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sink->reports[i].kind, expected[i].first);
        EXPECT_EQ(sink->reports[i].fields, expected[i].second) << expected[i].first;
    }
    // The answer's other content (names of the parties) never leaves in a report.
    EXPECT_THAT(TelemetryReportToJson(sink->reports.back()), Not(HasSubstr("Fulano")));
}

TEST(TelemetryReporter, XpathReportOfAnswersThatDoNotFit)
{
    auto sink = std::make_shared<RecordingSink>();
    TelemetryReporter reporter;
    reporter.SetSink(sink);
    const std::vector<std::string> answers = {
        "não é XML",
        "<!DOCTYPE r [<!ENTITY e \"103\">]><retEnviCte><cStat>&e;</cStat></retEnviCte>",
        "<outro><cStat>1</cStat></outro>",
    };
    for (const auto& answer : answers)
        reporter.TelemetryCommunicationResultXpath("", "CTE", "COMPONENTE", "EnviarCT", "SP", answer,
                                                   "//*[local-name()=\"retEnviCte\"]", "v", "3.00");
    ASSERT_EQ(sink->reports.size(), answers.size());
    for (const auto& report : sink->reports) {
        EXPECT_EQ(report.fields[6], (std::pair<std::string, std::string>("Cstat", "")));
        EXPECT_EQ(report.fields[7], (std::pair<std::string, std::string>("Mensagem", "")));
    }
}

// An answer made to cost the parser minutes or gigabytes is not read: its
// report carries no status, though the status stands in it.
TEST(TelemetryReporter, XpathReportOfAnAnswerMadeToCostTheParser)
{
    auto sink = std::make_shared<RecordingSink>();
    TelemetryReporter reporter;
    reporter.SetSink(sink);
    for (const test::HostileXml& hostile : test::HostileXmlCases()) {
        const std::string answer = "<retEnviCte><cStat>103</cStat><xMotivo>Lote recebido</xMotivo>" +
                                   hostile.text + "</retEnviCte>";
        reporter.TelemetryCommunicationResultXpath("", "CTE", "COMPONENTE", "EnviarCT", "SP", answer,
                                                   "//*[local-name()=\"retEnviCte\"]", "v", "3.00");
    }
    ASSERT_EQ(sink->reports.size(), test::HostileXmlCases().size());
    for (const auto& report : sink->reports)
        EXPECT_EQ(report.fields[6], (std::pair<std::string, std::string>("Cstat", "")));
}

TEST(TelemetryReporter, WithoutSinkOrDiagnosticModeReportsAreDropped)
{
    TelemetryReporter reporter;
    EXPECT_NO_THROW(reporter.TelemetryPing("", "CTE", "COMPONENTE", "X", "SP", "v", "3.00"));

    auto sink = std::make_shared<RecordingSink>();
    reporter.SetSink(sink);
    reporter.SetDiagnosticMode(false);
    reporter.TelemetryPing("", "CTE", "COMPONENTE", "X", "SP", "v", "3.00");
    reporter.TelemetryCommunicationResultXpath("", "CTE", "COMPONENTE", "X", "SP", Answer, "//*", "v", "3.00");
    EXPECT_TRUE(sink->reports.empty());
}

TEST(TelemetryReporter, FailingSinkRaisesToTheCaller)
{
    TelemetryReporter reporter;
    reporter.SetSink(std::make_shared<FailingSink>());
    try {
        reporter.TelemetryException("", "CTE", "COMPONENTE", "X", "SP", "E", "m", "v", "3.00");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "coletor fora do ar");
    }
}

TEST(TelemetryReportToJson, EscapesAndKeepsOrder)
{
    const TelemetryReport report {
        "Exception",
        {{"Mensagem", "aspas \" barra \\ linha\r\n tab\t ctl\x01 ação"},
         {"Bytes", std::string("ok \xE9 fim")},
         {"A", "1"}}};
    EXPECT_EQ(TelemetryReportToJson(report),
              "{\"kind\":\"Exception\",\"fields\":{\"Mensagem\":\"aspas \\\" barra \\\\ linha\\r\\n "
              "tab\\t ctl\\u0001 ação\",\"Bytes\":\"ok \xEF\xBF\xBD fim\",\"A\":\"1\"}}");
}

class HttpsTelemetrySinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(tmp.Path());
        settings.SetCaBundle(pki.CaPem());
        settings.SetProxyPassword("senha-do-proxy");
        settings.SetCertificatePath(pki.ClientP12());
        settings.SetCertificatePassword(test::TestPki::ClientPassword());
    }
    void TearDown() override { SetStartupFolder(""); }

    test::TempFolder tmp;
    test::TestPki pki {tmp.Path()};
    // Asks for a client certificate without requiring one, to see that none is sent.
    test::TestHttpsServer server {pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem(), false};
    IHttpSettings settings;
};

TEST_F(HttpsTelemetrySinkTest, PostsEachReportAsJson)
{
    TelemetryReporter reporter;
    reporter.SetEndpoint(server.Url("/telemetria"), settings);
    reporter.TelemetryTiming("12345678000199", "CTE", "COMPONENTE", "EnviarCT", "SP", "98", "SEFAZ",
                             "11.1.52.5129", "3.00");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/telemetria");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body,
              "{\"kind\":\"Timing\",\"fields\":{\"CNPJEM\":\"12345678000199\",\"Documento\":\"CTE\","
              "\"Produto\":\"COMPONENTE\",\"Acao\":\"EnviarCT\",\"UF\":\"SP\",\"TempoDuracao\":\"98\","
              "\"OrigemTempo\":\"SEFAZ\",\"VersaoProduto\":\"11.1.52.5129\",\"VersaoManual\":\"3.00\"}}");
    EXPECT_EQ(requests[0].clientSubject, "");
    EXPECT_THAT(requests[0].body, Not(HasSubstr("senha-do-proxy")));
    EXPECT_THAT(requests[0].body, Not(HasSubstr(test::TestPki::ClientPassword())));
}

TEST_F(HttpsTelemetrySinkTest, EmptyEndpointDropsReports)
{
    TelemetryReporter reporter;
    reporter.SetEndpoint(server.Url("/t"), settings);
    reporter.SetEndpoint("", settings);
    EXPECT_EQ(reporter.Sink(), nullptr);
    reporter.TelemetryPing("", "CTE", "COMPONENTE", "X", "SP", "v", "3.00");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpsTelemetrySinkTest, RefusedReportRaises)
{
    server.SetHandler([](const test::HttpRequest&) { return test::HttpResponse {500, "erro"}; });
    HttpsTelemetrySink sink(server.Url("/t"), settings);
    try {
        sink.Send({"Ping", {}});
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "Telemetria recusada por " + server.Url("/t") + ": HTTP 500.");
    }
}

TEST_F(HttpsTelemetrySinkTest, EndpointMustBeHttpsAndTrusted)
{
    EXPECT_THROW(HttpsTelemetrySink("http://127.0.0.1/t", settings), EOleException);
    settings.SetCaBundle(pki.UntrustedCaPem());
    HttpsTelemetrySink sink(server.Url("/t"), settings);
    EXPECT_THROW(sink.Send({"Ping", {}}), EOleException);
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
} // namespace qvt
