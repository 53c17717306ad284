// The DACTE printer: its print parameters with their messages, what the
// automation server keeps between operations, the clean-up after a failing
// operation, and DACTEs printed from real documents read back from the PDF
// (pdftotext) and from a page image (zbarimg).
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/MirelException.h"
#include "platform/report/ExternalCommand.h"
#include "platform/rtl/Utf8.h"
#include "service/DacteFixture.h"
#include "service/qvtCTe.h"
#include "support/StateWebService.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace qvt::test {
namespace {

namespace fs = std::filesystem;

const std::string kChave = "41171099999999999999570020000024631000000108";
const std::string kChaveEmGrupos = "4117 1099 9999 9999 9999 5700 2000 0024 6310 0000 0108";

std::string PdfText(const std::string& pdf)
{
    const report::TCommandResult result = report::RunCommand({"pdftotext", "-layout", pdf, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::string Barcodes(const std::string& image) { return report::RunCommand({"zbarimg", "-q", image}).output; }

class DactePrinter : public DacteTest {};

TEST_F(DactePrinter, StartsWithOneCopyLayout300AndTheDefaultPhrases)
{
    EXPECT_EQ(mirel.PrintSettings().Copies(), 1);
    EXPECT_EQ(dacte.VersaoManual(), vm300);
    ASSERT_NE(dacte.Dados(), nullptr);
    EXPECT_EQ(dacte.Dados()->FraseHomologacao(), "SEM VALOR FISCAL");
    EXPECT_EQ(dacte.Dados()->FraseContingencia(),
              "DACTE em Contingência - impresso em decorrência de problemas técnicos");
    EXPECT_EQ(dacte.DiretorioLogErro(), "");
    dacte.SetVersaoManual(vm100);
    EXPECT_EQ(dacte.Dados(), nullptr);
    dacte.SetParams("a=1");
    dacte.SetXML("<x/>");
    EXPECT_EQ(mirel.PrintSettings().Params(), "a=1");
    EXPECT_EQ(dacte.XML(), "<x/>");
}

TEST_F(DactePrinter, AParameterTextWithoutVersionNamesTheSupportedOnes)
{
    EXPECT_EQ(Mensagem([&] { Preparar("MappingFileName=" + Mapeamento("3.00"), CTeAssinado()); }),
              "Versão do Manual informada:  não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a");
    EXPECT_EQ(classe, "EqvtCTeException");
}

TEST_F(DactePrinter, PhrasesKeepTheirDefaultUnlessGivenAndPreviewReplacesThem)
{
    const struct {
        const char* linhas;
        const char* contingencia;
        const char* homologacao;
    } casos[] = {
        {"FraseContingencia=   \r\n", "DACTE em Contingência - impresso em decorrência de problemas técnicos",
         "SEM VALOR FISCAL"},
        {"FraseContingencia=EM CONTINGÊNCIA\r\nFraseHomologacao=TESTE\r\n", "EM CONTINGÊNCIA", "TESTE"},
        {"FraseContingencia=EM CONTINGÊNCIA\r\nPreverDacte=TRUE\r\n", "PREVISÃO DE DACTE", "SEM VALOR FISCAL"},
        {"FraseHomologacao=TESTE\r\nPreverDacte=true\r\n",
         "DACTE em Contingência - impresso em decorrência de problemas técnicos", "PREVISÃO DACTE"},
    };
    for (const auto& caso : casos) {
        Preparar(Parametros("3.00", caso.linhas), CTeAssinado());
        const report::TReportData dados = Dados();
        EXPECT_EQ(Valores(dados, "cteProc", "FraseContingencia"), std::vector<std::string>{caso.contingencia})
            << caso.linhas;
        EXPECT_EQ(Valores(dados, "cteProc", "FraseHomologacao"), std::vector<std::string>{caso.homologacao})
            << caso.linhas;
    }
}

TEST_F(DactePrinter, ExportFormatTwoOnlyWhenTheTextReadsAsTwo)
{
    const struct {
        const char* linha;
        int formato;
    } casos[] = {{"FormatoExportacao=2\r\n", 2}, {"FormatoExportacao=02\r\n", 2}, {"FormatoExportacao=3\r\n", 1},
                 {"FormatoExportacao=abc\r\n", 1}, {"", 1}};
    for (const auto& caso : casos) {
        Preparar(Parametros("3.00", caso.linha), CTeAssinado());
        EXPECT_EQ(mirel.PrintSettings().ReportFormat(), caso.formato) << caso.linha;
    }
}

TEST_F(DactePrinter, MissingSettingsAreCollectedIntoOneMessage)
{
    const std::string semElemento = MapeamentoAlterado("3.00", "sem-elemento.txt", "XSDElementName=cteProc\n", "");
    EXPECT_EQ(Mensagem([&] { Preparar("VersaoManual=3.00\r\nMappingFileName=" + semElemento, CTeAssinado()); }),
              "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.\r\n"
              "XSDElementName não configurado.\r\n");
    EXPECT_EQ(classe, "EqvtCTeException");
    EXPECT_EQ(Mensagem([&] { Preparar("VersaoManual=3.00\r\nModeloRetrato=x.rtm", CTeAssinado()); }),
              "MappingFile não configurado ou arquivo inexistente.");
    EXPECT_EQ(Mensagem([&] {
                  Preparar("VersaoManual=3.00\r\nModeloRetrato=x.rtm\r\nMappingFileName=" + temp.File("nada.txt"),
                           CTeAssinado());
              }).rfind("Arquivo não encontrado: ", 0),
              0u);
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00", "QtdeCopias=abc\r\n"), CTeAssinado()); }),
              "'abc' is not a valid integer value");
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00"), "<cteProc/>"); }),
              "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão");
}

TEST_F(DactePrinter, TheTemplateFollowsThePrintTypeOfTheXml)
{
    Preparar(Parametros("3.00"), CTeAssinado());
    EXPECT_EQ(mirel.PrintSettings().RTMFile(), Modelo("3.00", "retrato.rtm"));
    Preparar(Parametros("3.00"), Trocar(CTeAssinado(), "<tpImp>1</tpImp>", "<tpImp>2</tpImp>"));
    EXPECT_EQ(mirel.PrintSettings().RTMFile(), Modelo("3.00", "paisagem.rtm"));
    Preparar(Parametros("3.00"), Trocar(CTeAssinado(), "<tpImp>1</tpImp>", ""));
    EXPECT_EQ(mirel.PrintSettings().RTMFile(), Modelo("3.00", "retrato.rtm"));
}

TEST_F(DactePrinter, SettingsAnOperationLeavesUnwrittenKeepTheirEarlierValue)
{
    Preparar(Parametros("3.00", "Impressora=Fila do depósito\r\nQtdeCopias=3\r\nLogotipoEmitente=logo.png\r\n"),
             CTeAssinado());
    Preparar(Parametros("3.00"), CTeAssinado());
    EXPECT_EQ(mirel.PrintSettings().PrinterName(), "Fila do depósito");
    EXPECT_EQ(mirel.PrintSettings().Copies(), 3);
    EXPECT_EQ(mirel.PrintSettings().Logo(), ""); // written by every operation, even empty
}

TEST_F(DactePrinter, AFailingReportCallLeavesNothingBehind)
{
    mirel.PrintSettings().SetEditorCommand({"false"});
    dacte.SetParams(Parametros("3.00"));
    dacte.SetXML(CTeAssinado());
    dacte.SetDiretorioLogErro(temp.Path() + "erros/");
    fs::create_directories(temp.Path() + "erros/");
    EXPECT_EQ(Mensagem([&] { dacte.Editar(); }).rfind("O editor terminou com o código 1", 0), 0u);
    EXPECT_EQ(classe, "EqvtCTeException");
    EXPECT_EQ(dacte.Dados()->DataSetList().Count(), 0);
    EXPECT_FALSE(dacte.Dados()->DataSetsGerados());
    EXPECT_TRUE(dacte.ModaisLiberados());
    // The printer's exception logs where the caller told it to.
    EXPECT_NE(ReadAll(temp.Path() + "erros/cte_exception.log").find("EqvtCTeException"), std::string::npos);
    // And the next operation works from a clean state.
    mirel.PrintSettings().SetEditorCommand({"true"});
    EXPECT_NO_THROW(dacte.Editar());
}

TEST_F(DactePrinter, AnExportNeedsItsOwnTargetAndNeverOverwritesTheLastOne)
{
    Preparar(Parametros("3.00", "SalvarComo=" + temp.File("primeiro.pdf") + "\r\n"), CTeAssinado());
    WriteAll(temp.File("primeiro.pdf"), "exportado antes");
    dacte.SetParams(Parametros("3.00"));
    try {
        dacte.Exportar();
        ADD_FAILURE();
    } catch (const EqvtCTeCheckParams& e) {
        EXPECT_EQ(e.Message(), "Arquivo de destino da exportação não informado: configure o parâmetro SalvarComo.");
    }
    EXPECT_EQ(ReadAll(temp.File("primeiro.pdf")), "exportado antes");
}

TEST_F(DactePrinter, DebugFilesGoToTheErrorLogFolder)
{
    fs::create_directories(temp.Path() + "LogErro/");
    dacte.SetDiretorioLogErro(temp.Path() + "LogErro/");
    const std::string segundo = Trocar(CTeAssinado(), "<nCT>2463</nCT>", "<nCT>2464</nCT>");
    Preparar(Parametros("3.00", "DebugMode=TRUE\r\n"), "<lote>" + CTeAssinado() + segundo + "</lote>");
    EXPECT_NE(ReadAll(temp.Path() + "LogErro/XmlDados0.xml").find("<nCT>2463</nCT>"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp.Path() + "LogErro/XmlDados1.xml"));
    dacte.SetDiretorioLogErro("");
    Preparar(Parametros("3.00", "DebugMode=true\r\n"), CTeAssinado());
    EXPECT_TRUE(fs::exists(temp.Path() + "XmlDados0.xml")); // the start-up folder, never the current one
}

// --- DACTEs read back ----------------------------------------------------------------------

class DacteImpresso : public DacteTest {
protected:
    /// Exports the XML as PDF (and page images at 200 dpi) with the 3.00 mapping.
    void Exportar(const std::string& xml, const std::string& versao = "3.00", const std::string& extra = "")
    {
        dacte.SetParams(Parametros(versao, "SalvarComo=" + temp.File("dacte.pdf") + "\r\n" + extra));
        dacte.SetXML(xml);
        dacte.Exportar();
        dacte.SetParams(Parametros(versao, "SalvarComo=" + temp.File("dacte.png") + "\r\nFormatoExportacao=2\r\n" + extra));
        dacte.Exportar();
        texto = PdfText(temp.File("dacte.pdf"));
    }

    std::string texto;
};

TEST_F(DacteImpresso, TheSignedSampleShowsKeyIssuerValuesAndTheHomologationPhrase)
{
    Exportar(CTeAssinado());
    for (const char* parte : {"DACTE", "SUA RAZAO SOCIAL LTDA", "99.999.999/9999-99", "RODOVIÁRIO", "3.334,32",
                              "130.333,31", "400,12", "TUBOS PLASTICOS", "FRETE VALOR",
                              "CHAVE: 43160472202112000136550000000010571048440722", "00739357", "FOZ DO IGUACU - PR",
                              "ITU - SP", "SEM VALOR FISCAL", "07/10/2017 16:28:10", "DESTINATÁRIO", "2463"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;
    EXPECT_NE(texto.find(kChaveEmGrupos), std::string::npos) << texto;
    EXPECT_NE(Barcodes(temp.File("dacte-1.png")).find("CODE-128:" + kChave), std::string::npos);
    EXPECT_FALSE(fs::exists(temp.File("dacte-2.png")));
}

TEST_F(DacteImpresso, AnAuthorisedDocumentShowsItsProtocolAndContinuesOnAPageOfItsOwn)
{
    Exportar(ReadFixture("cteProc300_hom_PR.xml"));
    EXPECT_NE(texto.find("141180000090673"), std::string::npos) << texto;
    EXPECT_NE(texto.find("31/10/2018 17:47:28"), std::string::npos) << texto;
    EXPECT_NE(texto.find("4118 1028 7960 2900 0140 5702 6000 0000 0814 8616 9211"), std::string::npos);
    EXPECT_NE(texto.find("EMPRESA DEMONSTRACAO LTDA"), std::string::npos);
    EXPECT_NE(texto.find("DOCUMENTOS ORIGINÁRIOS - CONTINUAÇÃO"), std::string::npos);
    EXPECT_NE(texto.find("1/2"), std::string::npos);
    EXPECT_NE(texto.find("2/2"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp.File("dacte-2.png")));
    EXPECT_NE(Barcodes(temp.File("dacte-2.png")).find("CODE-128:41181028796029000140570260000000081486169211"),
              std::string::npos);
}

TEST_F(DacteImpresso, AnOlderLayoutPrintsWithItsOwnMapping)
{
    Exportar(ReadFixture("cteProc104_MG_31140100438756000117570010000045021310105402.xml"), "1.04");
    for (const char* parte : {"3114 0100 4387 5600 0117 5700 1000 0045 0213 1010 5402", "131140045736195",
                              "TRANSGRAOS LTDA", "COMPLEMENTAR", "A PAGAR", "858,24", "40 - ICMS ISENÇÃO"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;
}

TEST_F(DacteImpresso, TheLandscapeTemplateCarriesTheSameData)
{
    Exportar(Trocar(CTeAssinado(), "<tpImp>1</tpImp>", "<tpImp>2</tpImp>"));
    EXPECT_NE(texto.find(kChaveEmGrupos), std::string::npos) << texto;
    EXPECT_NE(texto.find("SUA RAZAO SOCIAL LTDA"), std::string::npos);
    EXPECT_NE(texto.find("3.334,32"), std::string::npos);
    EXPECT_NE(texto.find("SEM VALOR FISCAL"), std::string::npos);
    EXPECT_NE(Barcodes(temp.File("dacte-1.png")).find("CODE-128:" + kChave), std::string::npos);
}

TEST_F(DacteImpresso, ProductionHidesThePhraseAndFsdaShowsItsBarcode)
{
    // (the sample's parties are named after the homologation phrase)
    std::string xml = StringReplaceAll(CTeAssinado(), "CT-E EMITIDO EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL",
                                       "CLIENTE REAL LTDA");
    xml = Trocar(xml, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>");
    xml = Trocar(xml, "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
    xml = Trocar(xml, "</ide>", "<dhCont>2017-10-07T16:00:00-03:00</dhCont><xJust>SEFAZ FORA DO AR HA MAIS DE UMA HORA</xJust></ide>");
    Exportar(xml);
    EXPECT_EQ(texto.find("SEM VALOR FISCAL"), std::string::npos) << texto;
    EXPECT_NE(texto.find("DACTE em Contingência"), std::string::npos) << texto;
    EXPECT_NE(texto.find("SEFAZ FORA DO AR"), std::string::npos) << texto;
    const std::string codigo =
        TqvtCTEUtils::CalcularCodigoBarrasAdic("41", "5", "06539526000392", "333432", "1", "2", "07");
    const std::string codes = Barcodes(temp.File("dacte-1.png"));
    EXPECT_NE(codes.find("CODE-128:" + kChave), std::string::npos) << codes;
    EXPECT_NE(codes.find("CODE-128:" + codigo), std::string::npos) << codes;
}

TEST_F(DacteImpresso, PrintingGoesToThePrintClientWithPrinterAndCopies)
{
    const std::string cliente = temp.File("lp.sh");
    WriteAll(cliente, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + temp.File("args.txt") + "'\n");
    ::chmod(cliente.c_str(), 0700);
    mirel.PrintSettings().SetPrintCommand({cliente});
    dacte.SetParams(Parametros("3.00", "Impressora=Expedição\r\nQtdeCopias=2\r\n"));
    dacte.SetXML(CTeAssinado());
    dacte.Imprimir();
    const std::string args = ReadAll(temp.File("args.txt"));
    EXPECT_EQ(args.substr(0, args.find("--")), "-d\nExpedição\n-n\n2\n");
}

// --- a 3.00a CT-e from a TX2 file, authorised by the local state web service ----------------

class Dacte300a : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        const std::string esquemas = temp.Path() + "Esquemas/3.00a/";
        fs::create_directories(esquemas);
        for (const auto& entrada : fs::directory_iterator(SharedDir() + "schemas/3.00a/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(SourceDir() + "data/Esquemas/3.00a/MappingCTe.txt", esquemas + "MappingCTe.txt");
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        WriteAll(temp.File("cteServidoresProd.ini"), service.ServerList("PR", true));
        cte.SetVersaoManual(vm300a);
        cte.SetUF("PR");
        cte.SetCNPJ("99999999999999");
        cte.SetDiretorioTemplates(DataDir() + "Templates/");
        cte.SetCaminhoCertificado(pki.ClientP12());
        cte.SetSenhaCertificado(TestPki::ClientPassword());
        cte.SetCaminhoCACertificados(pki.CaPem());
        cte.SetDiretorioXmlTomadorServico(temp.Path() + "tomador/");
    }
    void TearDown() override { SetStartupFolder(""); }

    TempFolder temp;
    TestPki pki{temp.Path() + "pki/"};
    StateWebService service{pki};
    TqvtCTe cte;
};

TEST_F(Dacte300a, TheAuthorisedDocumentPrintsWithItsQrCode)
{
    std::string lote = cte.GerarXMLporTX2(SourceDir() + "tests/dataentry/data/cte300a_rodo.tx2");
    const std::string assinado = cte.AssinarCT(lote);
    TqvtCTeXmlUtils utils;
    const std::string recibo = utils.GetRecibo(cte.EnviarCT("1", assinado));
    ASSERT_EQ(recibo.size(), 15u);
    cte.ConsultarRecibo(recibo);
    const std::string autorizado = ReadAll(temp.Path() + "tomador/" + kChave + "-cte.xml");
    const std::string protocolo = GetValueTag("nProt", autorizado);
    ASSERT_EQ(protocolo.size(), 15u);

    TqvtCTeDacte& dacte = *cte.GetDacteCTe();
    const std::string base = "VersaoManual=3.00a\r\nMappingFileName=" + temp.Path() +
                             "Esquemas/3.00a/MappingCTe.txt\r\nModeloRetrato=" + DataDir() +
                             "Templates/3.00a/Dacte/retrato.rtm\r\nModeloPaisagem=" + DataDir() +
                             "Templates/3.00a/Dacte/paisagem.rtm\r\n";
    dacte.SetParams(base + "SalvarComo=" + temp.File("dacte.pdf") + "\r\n");
    dacte.SetXML(autorizado);
    dacte.Exportar();
    dacte.SetParams(base + "SalvarComo=" + temp.File("dacte.png") + "\r\nFormatoExportacao=2\r\n");
    dacte.Exportar();

    const std::string texto = PdfText(temp.File("dacte.pdf"));
    EXPECT_NE(texto.find(kChaveEmGrupos), std::string::npos) << texto;
    EXPECT_NE(texto.find(protocolo), std::string::npos) << texto;
    EXPECT_NE(texto.find("SUA RAZAO SOCIAL LTDA"), std::string::npos);
    EXPECT_NE(texto.find("3.334,32"), std::string::npos);
    EXPECT_NE(texto.find("SEM VALOR FISCAL"), std::string::npos);
    const std::string codes = Barcodes(temp.File("dacte-1.png"));
    EXPECT_NE(codes.find("CODE-128:" + kChave), std::string::npos) << codes;
    EXPECT_NE(codes.find("QR-Code:https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + kChave + "&tpAmb=2"),
              std::string::npos)
        << codes;
    // The getter hands the printer the component's error-log folder.
    EXPECT_EQ(dacte.DiretorioLogErro(), cte.GetDiretorioLogErro());
    EXPECT_EQ(cte.GetDacteCTe(), &dacte);
}

} // namespace
} // namespace qvt::test
