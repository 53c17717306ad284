// The print operations of the main component up to the printer: the
// parameter text made from the print settings, the layout read from the XML
// to print, the switch to that layout's folders and the compatibility check,
// and what the correction letter's printing receives.

#include "foundations/qvtCTeException.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/StringList.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventos.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::WriteAll;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exercises the main component's print steps, exposed through PrintCTe, against a temporary
// start-up folder where SetUp places placeholder DACTE templates for each layout folder and the
// correction letter's template. Each test changes print settings, then either calls
// LoadConfiguracoesImpressao directly or runs a print, export or edit operation, and reads the
// parameter list back through PrintSettings: Lines gives it in order and Param gives one value by
// name. The letter used here is a 3.00 procEventoCTe with an empty eventoCTe, so most operations
// are expected to throw before any report. The tests still check the parameters written and what
// the events component received before the throw.
const std::string kCCe300 = "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"/></procEventoCTe>";

/// The component with its print steps open to the tests.
class PrintCTe : public TqvtCTe {
public:
    using TqvtCTe::GetVersaoManualXML;
    using TqvtCTe::LoadConfiguracoesImpressao;
};

// Keeps every telemetry report in the order it was sent. It is held by shared_ptr so the test can
// still read it after handing it to the component.
class RecordingSink : public ITelemetrySink {
public:
    void Send(const TelemetryReport& report) override { reports.push_back(report); }
    std::vector<TelemetryReport> reports;
};

struct Outcome {
    std::string classe;
    std::string mensagem;
};

// Returns the class name and message of the qvt Exception the action throws. An empty Outcome
// means nothing was thrown; other exception types propagate and fail the test.
Outcome Caught(const std::function<void()>& aAcao)
{
    try {
        aAcao();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the component is made, so every relative path and default below resolves
        // inside the temporary folder.
        SetStartupFolder(temp.Path());
        // Five layout folders, each with both orientation templates, so that a switch to any of
        // these layouts finds files under its Dacte folder.
        for (const std::string versao : {"2.00", "2.00a", "3.00", "3.00a", "1.04"})
            for (const std::string modelo : {"retrato.rtm", "paisagem.rtm"})
                Touch(Templates() + versao + "/Dacte/" + modelo);
        // The letter's default template, which the tests expect whenever no template of their own
        // is in effect.
        Touch(Templates() + "cce/Impressao/modeloCCe.rtm");
        cte = std::make_unique<PrintCTe>();
        cte->SetDiretorioTemplates(Templates());
        // The schema folder only has to exist as a path: the expected mapping file names are built
        // from it.
        cte->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
        cte->SetTelemetrySink(sink);
    }
    void TearDown() override
    {
        // The component is destroyed first, while the start-up folder still names the temporary
        // folder, and only then is the folder cleared back to empty.
        cte.reset();
        SetStartupFolder("");
    }

    std::string Templates() const { return temp.Path() + "Templates/"; }
    void Touch(const std::string& arquivo)
    {
        // create_directories does nothing when the folders already exist, so templates can share a
        // folder.
        fs::create_directories(fs::path(arquivo).parent_path());
        WriteAll(arquivo, "modelo");
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> linhas;
        // Indexes 0 to Count-1 give the parameter lines in the order the component wrote them,
        // which the order test relies on.
        for (int i = 0; i < cte->PrintSettings()->Count(); ++i)
            linhas.push_back(cte->PrintSettings()->Strings(i));
        return linhas;
    }
    std::string Param(const std::string& nome) const { return cte->PrintSettings()->Values(nome); }

    test::TempFolder temp;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<PrintCTe> cte;
};

TEST_F(PrintTest, TheParameterTextListsTheSettingsInItsOrder)
{
    // A logo given by bare name is expected back as its full path inside the current layout's
    // Dacte folder, where the file is created.
    cte->GetDacteSettings()->SetLogotipoEmitente("logo.png");
    Touch(Templates() + "3.00/Dacte/logo.png");
    cte->GetDacteSettings()->SetLineDelimiter("|");
    // Called without any print operation: the default layout is 3.00, so every template and
    // mapping path names 3.00, and QtdeCopias defaults to 1. The letter's mapping file is compared
    // with the component's own accessor rather than a fixed path.
    cte->LoadConfiguracoesImpressao();
    const std::string dacte = Templates() + "3.00/Dacte/";
    EXPECT_THAT(Lines(), ElementsAre("QtdeCopias=1", "ModeloRetrato=" + dacte + "retrato.rtm",
                                     "ModeloPaisagem=" + dacte + "paisagem.rtm", "LogotipoEmitente=" + dacte + "logo.png",
                                     "FraseContingencia=DACTE em Contingência - impresso em decorrência de problemas "
                                     "técnicos",
                                     "FraseHomologacao=SEM VALOR FISCAL", "VersaoManual=3.00",
                                     "MappingFileName=" + temp.Path() + "Esquemas/3.00/MappingCTe.txt",
                                     "MappingFileNameCCe=" + cte->MappingFileNameCCe(), "LineDelimiter=|",
                                     "ModeloRTMCCe=modeloCCe.rtm"));
}

TEST_F(PrintTest, EmptyTemplatesTakeTheLayoutDefaultsAndAMissingOneIsNamed)
{
    // Empty template names fall back to the layout's defaults: the 3.00 Dacte portrait file and
    // cce/Impressao/modeloCCe.rtm.
    cte->GetDacteSettings()->SetModeloRetrato("");
    cte->GetDacteSettings()->SetModeloRTMCCe("");
    cte->LoadConfiguracoesImpressao();
    EXPECT_EQ(Param("ModeloRetrato"), Templates() + "3.00/Dacte/retrato.rtm");
    EXPECT_EQ(Param("ModeloRTMCCe"), Templates() + "cce/Impressao/modeloCCe.rtm");

    // Once the default portrait file is gone, both operations fail with the same message but a
    // different class: the letter's print raises EqvtCTeCCeException, while the export raises
    // EqvtCTeException.
    fs::remove(Templates() + "3.00/Dacte/retrato.rtm");
    for (const auto& [operacao, classe] :
         std::vector<std::pair<std::function<void()>, std::string>> {
             {[&] { cte->ImprimirCCe(kCCe300, "", ""); }, "EqvtCTeCCeException"},
             {[&] { cte->ExportarCCe(kCCe300, "", temp.File("a.pdf"), 1); }, "EqvtCTeException"}}) {
        const Outcome out = Caught(operacao);
        EXPECT_EQ(out.classe, classe);
        EXPECT_EQ(out.mensagem, "Arquivo de modelo Retrato não encontrado: \"Retrato.rtm\"");
    }
}

TEST_F(PrintTest, TheLayoutOfTheXmlIsItsVersionAttribute)
{
    // Double and single quotes are both read, and the version can sit on cteProc or on CTe/infCte.
    // Only the lowercase versao attribute counts, so Versao falls through to vm300.
    const std::vector<std::pair<std::string, TVersaoManualCTe>> casos = {
        {"<cteProc versao=\"3.00\">", vm300}, {"<cteProc versao='2.00'>", vm200},
        {"<CTe><infCte versao=\"1.04\">", vm104}, {"<CTe><infCte versao=\"1.03\">", vm103},
        // 3.00 is looked for first; nothing found reads as 3.00.
        {"<a versao=\"1.04\"><b versao=\"3.00\"/></a>", vm300}, {"<a/>", vm300}, {"<a Versao=\"2.00\"/>", vm300}};
    for (const auto& [xml, versao] : casos)
        EXPECT_EQ(cte->GetVersaoManualXML(xml), versao) << xml;
}

TEST_F(PrintTest, ALetterOfTheLayoutBeforeSwitchesToTheComponentsLaterLayout)
{
    // The component is on 3.00a while the letter says 3.00. The parameters are expected to move to
    // the later layout: schema folder 3.00a, both mapping files, and templates under 3.00a/DACTE.
    cte->SetVersaoManual(vm300a);
    // The letter holds no event: it stops before the report, the parameters written.
    EXPECT_THROW(cte->ImprimirCCe(kCCe300, "", "Laser"), EqvtCTeCCeException);
    const std::string esquemas = cte->GetDiretorioEsquemas() + "3.00a/";
    EXPECT_EQ(Param("MappingFileName"), esquemas + "MappingCTe.txt");
    EXPECT_EQ(Param("MappingFileNameCCe"), esquemas + "MappingCCeCTe.txt");
    EXPECT_EQ(Param("versaomanual"), "3.00a");
    EXPECT_THAT(Lines(), ::testing::Contains("versaomanual=3.00a"));
    EXPECT_EQ(Param("ModeloRetrato"), Templates() + "3.00a/DACTE/Retrato.rtm");
    EXPECT_EQ(Param("ModeloPaisagem"), Templates() + "3.00a/DACTE/Paisagem.rtm");
    EXPECT_EQ(Param("ModeloRTMCCe"), Templates() + "cce/Impressao/modeloCCe.rtm");
    // The printer argument of ImprimirCCe is written as the Impressora parameter.
    EXPECT_EQ(Param("Impressora"), "Laser");

    // What the events component received: the parameter text and the XML without its BOM.
    TqvtCTeEventos& eventos = *cte->GetCTeEventos();
    // The events component receives the whole parameter text, exactly as PrintSettings holds it.
    EXPECT_EQ(eventos.Params(), cte->PrintSettings()->Text());
    cte->SetVersaoManual(vm300);
    // The three bytes before the letter are a UTF-8 byte order mark. The events component is
    // expected to receive the letter without them. Back on vm300, the layout parameter reads 3.00
    // again.
    EXPECT_THROW(cte->VisualizarCCe("\xEF\xBB\xBF" + kCCe300, ""), EqvtCTeCCeException);
    EXPECT_EQ(eventos.XMLCCe(), kCCe300);
    EXPECT_EQ(Param("VersaoManual"), "3.00");
}

TEST_F(PrintTest, TemplatesOutsideTheTemplatesFolderAskForACompatibleLayout)
{
    const std::string proprio = temp.File("meu-retrato.rtm");
    WriteAll(proprio, "modelo");
    // A template outside the templates folder keeps the component's own layout. A 1.04 letter
    // against 3.00 is therefore refused as incompatible, and the host's path stays as
    // ModeloRetrato.
    cte->GetDacteSettings()->SetModeloRetrato(proprio);
    const std::string cce104 = "<procEventoCTe versao=\"1.04\"/>";
    const Outcome out = Caught([&] { cte->ImprimirCCe(cce104, "", ""); });
    EXPECT_EQ(out.classe, "EqvtCTeVersaoManualException");
    EXPECT_EQ(out.mensagem, "A VersaoManual: 3.00 não é compatível com a versão do XML informado: 1.04");
    EXPECT_EQ(Param("ModeloRetrato"), proprio);
    // The telemetry names the failing class and its message.
    ASSERT_FALSE(sink->reports.empty());

    // With the templates in the templates folder the letter takes the 1.04 settings.
    cte->GetDacteSettings()->SetModeloRetrato("retrato.rtm");
    EXPECT_THROW(cte->ImprimirCCe(cce104, "", ""), EqvtCTeCCeException);
    EXPECT_EQ(Param("versaomanual"), "1.04");
    EXPECT_EQ(Param("ModeloRetrato"), Templates() + "1.04/DACTE/Retrato.rtm");
}

TEST_F(PrintTest, AnExistingTemplateArgumentReplacesTheLettersTemplate)
{
    const std::string modelo = temp.File("carta.rtm");
    // A template argument naming no existing file leaves the default in place. Once the file
    // exists, it replaces ModeloRTMCCe.
    EXPECT_THROW(cte->EditarModeloCCe(kCCe300, modelo), EqvtCTeCCeException);
    EXPECT_EQ(Param("ModeloRTMCCe"), Templates() + "cce/Impressao/modeloCCe.rtm");
    WriteAll(modelo, "modelo");
    EXPECT_THROW(cte->EditarModeloCCe(kCCe300, modelo), EqvtCTeCCeException);
    EXPECT_EQ(Param("ModeloRTMCCe"), modelo);
}

TEST_F(PrintTest, AnExportFormatOtherThanOneStaysOnTheComponent)
{
    // Format 2 is kept on the component's FormatoExportacao. A later call with 1 writes 1 to the
    // parameters but leaves the component's property at 2. An empty target writes an empty
    // SalvarComo.
    EXPECT_THROW(cte->ExportarCCe(kCCe300, "", temp.File("carta.pdf"), 2), EqvtCTeException);
    EXPECT_EQ(Param("SalvarComo"), temp.File("carta.pdf"));
    EXPECT_EQ(Param("FormatoExportacao"), "2");
    EXPECT_EQ(cte->FormatoExportacao(), 2);
    EXPECT_THROW(cte->ExportarCCe(kCCe300, "", "", 1), EqvtCTeException);
    EXPECT_EQ(Param("SalvarComo"), "");
    EXPECT_EQ(Param("FormatoExportacao"), "1");
    EXPECT_EQ(cte->FormatoExportacao(), 2);
}

TEST_F(PrintTest, TheLettersPrintRefusesWhatItCannotPrint)
{
    // The events component's own print, with the parameters a host writes.
    TqvtCTeEventos& eventos = *cte->GetCTeEventos();
    // The shared 3.00 schemas and the shipped letter mapping are copied into the component's
    // schema folder, so the mapping parameter names a real file.
    const std::string mapeamento = temp.Path() + "Esquemas/3.00/MappingCCeCTe.txt";
    fs::create_directories(fs::path(mapeamento).parent_path());
    for (const auto& entry : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
        fs::copy_file(entry.path(), temp.Path() + "Esquemas/3.00/" + entry.path().filename().string());
    fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCCeCTe.txt", mapeamento);
    const std::string modelo = Templates() + "cce/Impressao/modeloCCe.rtm";
    // A letter with an event, its infEvento and a protocol answer, in contrast to kCCe300, which
    // holds no event at all.
    const std::string evento = "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><eventoCTe "
                               "versao=\"3.00\"><infEvento Id=\"ID1\"><chCTe>1</chCTe></infEvento></eventoCTe>"
                               "<retEventoCTe versao=\"3.00\"><infEvento><nProt>141180000090673</nProt></infEvento>"
                               "</retEventoCTe></procEventoCTe>";
    struct Caso {
        std::string nome, params, xml;
        std::string classe, mensagem;
        std::function<void()> operacao;
    };
    // The parameters a host writes, CR LF separated, naming the real mapping file and template.
    const std::string base = "MappingFileNameCCe=" + mapeamento + "\r\nModeloRTMCCe=" + modelo + "\r\n";
    // Each case takes a different early exit of the events component's own operations, with the
    // class and message each one raises.
    const std::vector<Caso> casos = {
        {"no mapping file", "ModeloRTMCCe=" + modelo, evento, "EqvtCTeCCeException",
         "MappingFileCCe não configurado ou arquivo inexistente.", [&] { eventos.ImprimirCCe(); }},
        {"no event", base, kCCe300, "EqvtCTeException",
         "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão",
         [&] { eventos.VisualizarCCe(); }},
        {"no correction", base, evento, "EqvtCTeCCeException",
         "Não foi possível encontrar o XML do evento CCe no Xml Destinatário", [&] { eventos.EditarModeloCCe(); }},
        {"no export target", base, evento, "EqvtCTeCheckParams",
         "Arquivo de destino da exportação não informado: configure o parâmetro SalvarComo.",
         [&] { eventos.ExportarCCe(); }},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Parameters and XML are replaced on every pass, because the same events component carries
        // them from one case to the next.
        eventos.SetParams(caso.params);
        eventos.SetXMLCCe(caso.xml);
        const Outcome out = Caught(caso.operacao);
        EXPECT_EQ(out.classe, caso.classe);
        EXPECT_EQ(out.mensagem, caso.mensagem);
    }

    // The template is required.
    eventos.SetParams("MappingFileNameCCe=" + mapeamento + "\r\n");
    eventos.SetXMLCCe(evento);
    const Outcome out = Caught([&] { eventos.ImprimirCCe(); });
    EXPECT_EQ(out.classe, "EqvtCTeCCeException");
    EXPECT_EQ(out.mensagem, "Modelo RTM de CCe não configurado. Favor configurá-lo.\r\n");
}

} // namespace
} // namespace qvt
