// From a TX2 file to an authorised CT-e: the data-entry component builds the
// batch, the component signs, validates and sends it to the local state web
// service and files the service taker's document, for each layout the
// library issues in (2.00, 3.00 and 3.00a with the QR supplement).
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace qvt {
namespace {

namespace fs = std::filesystem;

struct TX2Case {
    const char* file;
    const char* versao;
    const char* nome;
};

void PrintTo(const TX2Case& aCaso, std::ostream* os) { *os << aCaso.file; }

class TX2RoadTest : public ::testing::TestWithParam<TX2Case> {
protected:
    void SetUp() override
    {
        // SetUp points the startup folder at the temporary folder so that the component finds its
        // schemas and server lists there.
        SetStartupFolder(temp.Path());
        const std::string versao = GetParam().versao;
        // The national schemas beside the shipped mapping file, as a host installs them.
        const std::string esquemas = temp.Path() + "Esquemas/" + versao + "/";
        fs::create_directories(esquemas);
        // Copies every shared schema of this layout's version; the mapping file then comes from
        // the source tree.
        for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/" + versao + "/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(test::SourceDir() + "data/Esquemas/" + versao + "/MappingCTe.txt", esquemas + "MappingCTe.txt");
        // Server lists for PR, homologation and production alike, are taken from the local
        // service, so the component reaches only it.
        test::WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        test::WriteAll(temp.File("cteServidoresProd.ini"), service.ServerList("PR", true));

        // The version string must be one StrToVersaoManual accepts; here it is "2.00", "3.00" or
        // "3.00a".
        cte.SetVersaoManual(TqvtCTEUtils::StrToVersaoManual(versao));
        cte.SetUF("PR");
        cte.SetCNPJ("99999999999999");
        cte.SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte.SetCaminhoCertificado(pki.ClientP12());
        cte.SetSenhaCertificado(test::TestPki::ClientPassword());
        cte.SetCaminhoCACertificados(pki.CaPem());
        cte.SetValidarEsquemaAntesEnvio(true);
        // The service taker's document is filed here once the CT-e is authorised; the test's last
        // check looks for it.
        cte.SetDiretorioXmlTomadorServico(temp.Path() + "tomador/");
    }
    // Clears the startup folder so that later tests don't resolve paths into a removed temporary
    // folder.
    void TearDown() override { SetStartupFolder(""); }

    // Declaration order matters: temp is built first because pki lives in its folder, and pki
    // before service, which is built from it.
    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    TqvtCTe cte;
};

TEST_P(TX2RoadTest, ATX2FileBecomesAnAuthorisedCTe)
{
    std::string lote = cte.GerarXMLporTX2(test::SourceDir() + "tests/dataentry/data/" + GetParam().file);
    const std::string chave = ObterNotaID(lote);
    // The access key has 44 digits, and its last digit must equal the check digit computed over
    // the first 43.
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave.back(), TqvtCTEUtils::DigVerificador(chave.substr(0, 43), 9, false)[0]);

    const std::string assinado = cte.AssinarCT(lote);
    EXPECT_NE(assinado.find("<Signature"), std::string::npos);
    // Only the 3.00a layout carries the QR supplement, so only it gets these checks.
    if (std::string(GetParam().versao) == "3.00a") {
        // The supplement the TX2 gave stays, once, between infCte and Signature.
        const size_t supl = assinado.find("<infCTeSupl>");
        ASSERT_NE(supl, std::string::npos);
        // A second search starting one past the first match must fail, which proves the supplement
        // occurs once.
        EXPECT_EQ(assinado.find("<infCTeSupl>", supl + 1), std::string::npos);
        EXPECT_LT(assinado.find("</infCte>"), supl);
        EXPECT_LT(supl, assinado.find("<Signature"));
    }
    EXPECT_NO_THROW(cte.ValidarXMLCTe(assinado, "ENVIO"));

    // The send answer only yields a receipt of 15 characters; the authorisation itself comes from
    // querying that receipt, where cStat 100 means authorised.
    const std::string resposta = cte.EnviarCT("1", assinado);
    TqvtCTeXmlUtils utils;
    const std::string recibo = utils.GetRecibo(resposta);
    ASSERT_EQ(recibo.size(), 15u) << resposta;
    const std::string protocolos = cte.ConsultarRecibo(recibo);
    EXPECT_NE(protocolos.find("<cStat>100</cStat>"), std::string::npos) << protocolos;
    // The filed document is named by the access key plus "-cte.xml".
    EXPECT_TRUE(fs::exists(temp.Path() + "tomador/" + chave + "-cte.xml"));
}

// Each layout runs as its own test, suffixed with nome, e.g.
// Layouts/TX2RoadTest.ATX2FileBecomesAnAuthorisedCTe/v300.
INSTANTIATE_TEST_SUITE_P(Layouts, TX2RoadTest,
                         ::testing::Values(TX2Case {"cte200_rodo.tx2", "2.00", "v200"},
                                           TX2Case {"cte300_rodo.tx2", "3.00", "v300"},
                                           TX2Case {"cte300a_rodo.tx2", "3.00a", "v300a"}),
                         [](const auto& info) { return std::string(info.param.nome); });

} // namespace
} // namespace qvt
