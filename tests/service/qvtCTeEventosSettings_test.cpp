// The main component and its events component: made once, kept in step with
// the settings the host changes, and an event sent after a change goes out
// with the new values (state, CNPJ, environment, proxy, time-out).

#include "foundations/qvtCTeException.h"
#include "platform/mirel/MirelException.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventos.h"
#include "support/CteSamples.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestConnectProxy.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the events component that the main CT-e component owns. GetCTeEventos returns one object
// that some host setters reach at once, while the full copy of settings (state, CNPJ, environment,
// certificate, proxy, time-out, mode, mapping, e-mail and callbacks) happens only at
// AtualizaDadosCTeEventos. A second fixture posts two cancellations to a local state web service
// through that copy, with the host's settings changed in between, and checks that the host's
// time-out bounds the post.
const std::string kProtocolo = "141180000090673";
const std::string kDataHora = "2024-05-10T10:00:00-03:00";

// Drops the first three characters of the sample Id, leaving the key that the event calls take.
std::string Key(int index) { return test::CteId(index).substr(3); }

// Opens the protected AtualizaDadosCTeEventos so tests can refresh the copy the way the host does
// before an event.
class HostCTe : public TqvtCTe {
public:
    using TqvtCTe::AtualizaDadosCTeEventos;
};

class EventosDoComponenteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the component is made, because relative folders and the server lists resolve
        // against it: "tomador" becomes temp.Path() + "tomador/".
        SetStartupFolder(temp.Path());
        cte = std::make_unique<HostCTe>();
    }
    void TearDown() override
    {
        cte.reset();
        SetStartupFolder("");
    }

    test::TempFolder temp;
    std::unique_ptr<HostCTe> cte;
};

TEST_F(EventosDoComponenteTest, IsMadeOnceAndFollowsTheSettingsTheHostChanges)
{
    TqvtCTeEventos* eventos = cte->GetCTeEventos();
    ASSERT_NE(eventos, nullptr);
    // A second call hands back the same object, not a new one.
    EXPECT_EQ(cte->GetCTeEventos(), eventos);
    EXPECT_EQ(eventos->VersaoManualCTe(), vm300);

    // These four settings reach the events component without AtualizaDadosCTeEventos; the folder
    // comes back absolute and ending in a slash.
    cte->SetVersaoManual(vm200a);
    EXPECT_EQ(eventos->VersaoManualCTe(), vm200a);
    cte->SetDiretorioXmlTomadorServico("tomador");
    EXPECT_EQ(eventos->DiretorioXmlTomadorServico(), temp.Path() + "tomador/");
    cte->SetSalvarLogsEmDisco(false);
    EXPECT_FALSE(eventos->GetSalvarLogsEmDisco());
    int chamadas = 0;
    // The host's log callback is reached through the events component, counted once per call.
    cte->SetOnLogContent([&](const std::string&, const std::string&, const std::string&, const std::string&) { ++chamadas; });
    ASSERT_TRUE(eventos->GetOnLogContent());
    eventos->GetOnLogContent()("eve", "", "x.xml", "<a/>");
    EXPECT_EQ(chamadas, 1);
}

TEST_F(EventosDoComponenteTest, TheCopyCarriesEverySettingAnEventNeeds)
{
    cte->SetUF("RS");
    cte->SetCNPJ("12345678000199");
    cte->SetAmbiente(akProducao);
    cte->SetVersaoManual(vm300a);
    cte->SetDiretorioTemplates(temp.Path() + "modelos/");
    cte->SetDiretorioEsquemas(temp.Path() + "esquemas/");
    cte->SetDiretorioLog(temp.Path() + "logs/");
    cte->SetValidarEsquemaAntesEnvio(true);
    cte->SetCaminhoCertificado("cert.p12");
    cte->SetSenhaCertificado("senha-cert");
    cte->SetProxy("127.0.0.1:3128");
    cte->SetUsuario("usuario-proxy");
    cte->SetSenha("senha-proxy");
    cte->SetTimeOut(4321);
    cte->SetConexaoSegura(true);
    cte->SetIgnoreInvalidCertificates(true);
    cte->SetCaminhoCACertificados("ca.pem");
    cte->SetPinCode("1234");
    cte->SetDiagnosticMode(false);
    cte->SetModoOperacao(moEPEC);
    WriteAll(temp.File("MappingCCeCTe.txt"), "[CCe]\r\n");
    cte->SetMappingFileNameCCe(temp.File("MappingCCeCTe.txt"));
    cte->GetEmailSettings()->SetServidorSmtp("smtp.exemplo.com.br");
    cte->GetEmailSettings()->SetPorta(587);
    cte->GetEmailSettings()->SetConteudoHtml(true);
    bool disparado = false;
    cte->SetOnXmlEveDestinatario([&](const std::string&, const std::string&) { disparado = true; });

    // Every check below depends on this copy; the setters above alone do not carry these values.
    cte->AtualizaDadosCTeEventos();
    TqvtCTeEventos& e = *cte->GetCTeEventos();
    EXPECT_EQ(e.UF(), "RS");
    EXPECT_EQ(e.GetCNPJ(), "12345678000199");
    EXPECT_EQ(e.GetAmbiente(), akProducao);
    EXPECT_EQ(e.VersaoManualCTe(), vm300a);
    // The product version is not set by the test; it comes from the component itself.
    EXPECT_EQ(e.VersaoProduto(), "11.1.52.5129");
    // With moEPEC the server lists switch to the EPEC files in the start-up folder, for
    // homologation and production alike.
    EXPECT_EQ(e.GetArquivoServidoresHom(), temp.Path() + "cteServidoresHomEPEC.ini");
    EXPECT_EQ(e.GetArquivoServidoresProd(), temp.Path() + "cteServidoresProdEPEC.ini");
    EXPECT_EQ(e.GetDiretorioTemplates(), temp.Path() + "modelos/");
    EXPECT_EQ(e.GetDiretorioEsquemas(), temp.Path() + "esquemas/");
    EXPECT_EQ(e.GetDiretorioLog(), temp.Path() + "logs/");
    EXPECT_TRUE(e.ValidarEsquemaAntesEnvio());
    EXPECT_EQ(e.CaminhoCertificado(), "cert.p12");
    EXPECT_EQ(e.SenhaCertificado(), "senha-cert");
    EXPECT_EQ(e.Proxy(), "127.0.0.1:3128");
    EXPECT_EQ(e.Usuario(), "usuario-proxy");
    EXPECT_EQ(e.Senha(), "senha-proxy");
    EXPECT_EQ(e.GetTimeOut(), 4321);
    EXPECT_TRUE(e.GetConexaoSegura());
    EXPECT_TRUE(e.GetIgnoreInvalidCertificates());
    EXPECT_EQ(e.CaminhoCACertificados(), "ca.pem");
    EXPECT_EQ(e.PinCode(), "1234");
    EXPECT_FALSE(e.DiagnosticMode());
    EXPECT_EQ(e.MappingFileNameCCe(), temp.File("MappingCCeCTe.txt"));
    EXPECT_EQ(e.GetEmailSettings()->GetServidorSmtp(), "smtp.exemplo.com.br");
    EXPECT_EQ(e.GetEmailSettings()->GetPorta(), 587);
    EXPECT_TRUE(e.GetEmailSettings()->GetConteudoHtml());
    ASSERT_TRUE(e.OnXmlEveDestinatario());
    e.OnXmlEveDestinatario()("x", "<a/>");
    EXPECT_TRUE(disparado);
}

// The host's settings change between two events; the second request shows them.
class EventosEmSequenciaTest : public EventosDoComponenteTest {
protected:
    // The homologation list holds PR and the production list holds RS, so each cancellation
    // reaches the list of the state and environment set just before it.
    void SetUp() override
    {
        EventosDoComponenteTest::SetUp();
        const std::string esquemas = temp.Path() + "Esquemas/3.00/";
        fs::create_directories(esquemas);
        for (const auto& entry : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
            fs::copy_file(entry.path(), esquemas + entry.path().filename().string());
        fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCTe.txt", esquemas + "MappingCTe.txt");
        const std::string rs = service.ServerList("RS", true);
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        WriteAll(temp.File("cteServidoresProd.ini"), rs);
        cte->SetUF("PR");
        cte->SetCNPJ("11111111000111");
        cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(test::TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        cte->SetValidarEsquemaAntesEnvio(true);
    }

    // Refreshes the copy before each cancellation, so the request carries the host's latest
    // settings; the log names are discarded.
    std::string Cancelar(int index)
    {
        cte->AtualizaDadosCTeEventos();
        std::string envio, retorno;
        return cte->GetCTeEventos()->CancelarCTEvento(Key(index), kProtocolo, "Cancelamento de teste", kDataHora, "1",
                                                      envio, retorno);
    }

    // Declared in this order because service needs pki, and pki needs the base fixture's temp
    // folder.
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    // The proxy expects user "usuario" and password "senha-proxy", which the test sets before the
    // second event.
    test::TestConnectProxy proxy {"usuario", "senha-proxy"};
};

TEST_F(EventosEmSequenciaTest, SettingsChangedBetweenTwoEventsReachTheSecondRequest)
{
    // First event: PR gives cOrgao and cUF 41, homologation gives tpAmb 2, and no proxy is set, so
    // no tunnel is opened.
    EXPECT_EQ(GetValueTag("cStat", Cancelar(0)), "135");
    const std::string primeiro = service.Events().back();
    EXPECT_THAT(primeiro, HasSubstr("<cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>11111111000111</CNPJ>"));
    EXPECT_THAT(service.Requests().back().body, HasSubstr("<cUF>41</cUF>"));
    EXPECT_TRUE(proxy.Tunnels().empty());

    cte->SetUF("RS");
    cte->SetCNPJ("22222222000122");
    cte->SetAmbiente(akProducao);
    cte->SetProxy(proxy.Address());
    cte->SetUsuario("usuario");
    cte->SetSenha("senha-proxy");
    // After the changes, RS gives 43, production gives tpAmb 1, and exactly one CONNECT tunnel
    // goes through the proxy.
    EXPECT_EQ(GetValueTag("cStat", Cancelar(1)), "135");
    const std::string segundo = service.Events().back();
    EXPECT_THAT(segundo, HasSubstr("<cOrgao>43</cOrgao><tpAmb>1</tpAmb><CNPJ>22222222000122</CNPJ>"));
    EXPECT_THAT(service.Requests().back().body, HasSubstr("<cUF>43</cUF>"));
    EXPECT_EQ(proxy.Tunnels().size(), 1u);
}

TEST_F(EventosEmSequenciaTest, TheHostsTimeOutBoundsTheEventsPost)
{
    // A 300 ms time-out against a 2000 ms delay: the post must raise well before 1800 ms, which
    // shows the time-out bounded it rather than the delay.
    cte->SetTimeOut(300);
    service.SetDelay(std::chrono::milliseconds(2000));
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_THROW(Cancelar(0), EOleException);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(1800));
    // Restores an immediate answer so the service holds no later request.
    service.SetDelay(std::chrono::milliseconds(0));
}

} // namespace
} // namespace qvt
