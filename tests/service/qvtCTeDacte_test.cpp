// The DACTE printer: its print parameters with their messages, what the
// automation server keeps between operations, the clean-up after a failing
// operation, and DACTEs printed from real documents read back from the PDF
// (pdftotext) and from a page image (zbarimg).
#include "foundations/qvtCTeXMLUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/mirel/MirelException.h"
#include "platform/report/ExternalCommand.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportTextFitter.h"
#include "platform/report/ReportTestHelpers.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "service/DacteDocumentos.h"
#include "service/DacteFixture.h"
#include "service/qvtCTe.h"
#include "support/FileModes.h"
#include "support/HostileXml.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace qvt::test {
namespace {

namespace fs = std::filesystem;

// Each test drives the printer, then reads the result back through pdftotext, pdfinfo, zbarimg or
// a new layout pass of the report engine. DactePrinter covers parameters, refusals and the state
// one call leaves for the next. DacteImpresso exports every XML as PDF and as page images, and
// fails on any text the printer lists as overflowing or drawn on. Its tests then search the layout
// text, the blank-free text of TextoCorrido, or the decoded codes. The geometry tests compare
// boxes from Desenhos with Cruzam. Dacte300a signs a TX2 CT-e and gets it authorised by the local
// state web service before printing it.
const std::string kChave = "41171099999999999999570020000024631000000108";
// The same 44 digits split into eleven groups of four, which is how the tests expect the key box
// to read in the -layout text.
const std::string kChaveEmGrupos = "4117 1099 9999 9999 9999 5700 2000 0024 6310 0000 0108";

// Returns what pdftotext writes to standard output (the "-" target). A non-zero exit status is
// recorded as a test failure with the tool's output, but the text is still returned, so the
// caller's own checks still run and report what is missing.
std::string PdfText(const std::string& pdf)
{
    const report::TCommandResult result = report::RunCommand({"pdftotext", "-layout", pdf, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// zbarimg prints each code it decodes on its own line as TYPE:data, which is why the tests search
// for prefixes such as CODE-128: and QR-Code:. Only the output is used, so an image without codes
// yields text in which every such search fails.
std::string Barcodes(const std::string& image) { return report::RunCommand({"zbarimg", "-q", image}).output; }

/// The PDF's text (of one page, or all) in the order it was drawn, without
/// any blank or line break: a value wrapped over several lines of its box
/// reads whole, whatever stands beside it on the page.
std::string TextoCorrido(const std::string& pdf, int pagina = 0)
{
    std::vector<std::string> comando{"pdftotext", "-raw"};
    // A positive page number limits pdftotext to that one page through -f and -l; the default 0
    // reads the whole document.
    if (pagina > 0)
        comando.insert(comando.end(), {"-f", std::to_string(pagina), "-l", std::to_string(pagina)});
    comando.insert(comando.end(), {pdf, "-"});
    const report::TCommandResult result = report::RunCommand(comando);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Dropping the form feeds that pdftotext puts between pages lets a value that runs on from one
    // page to the next still read as one string.
    std::string corrido;
    for (const char c : result.output)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\f')
            corrido += c;
    return corrido;
}

/// Whether `valor` (its blanks aside) is in `corrido`, whole or in pieces
/// that follow one another (a text that continues on a later page), each
/// piece but the last at least 12 bytes long.
bool Contem(const std::string& corrido, const std::string& valor)
{
    // The blanks, tabs and line breaks of `valor` go as well, so that a value written with spaces
    // compares with the blank-free page text.
    std::string resto;
    for (const char c : valor)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            resto += c;
    size_t desde = 0;
    // Greedy matching: each round takes the longest prefix of what is left that appears at or
    // after the end of the previous piece, then goes on with the rest. Example: valor
    // ABCDEFGHIJKLMNOP, with ABCDEFGHIJKLMN on one page and OP on the next. Lengths 16 and 15
    // fail, 14 is found, and then OP must be found whole after it.
    while (!resto.empty()) {
        size_t tamanho = resto.size();
        size_t achado = std::string::npos;
        // Lengths under 12 are tried only when they are the whole remainder. A short tail must
        // therefore appear whole, and a value cannot be pieced together from short fragments
        // scattered over the page. Once every allowed length fails, achado stays npos and the
        // value counts as missing.
        for (; tamanho >= 12 || tamanho == resto.size(); --tamanho) {
            achado = corrido.find(resto.substr(0, tamanho), desde);
            if (achado != std::string::npos || tamanho == 0)
                break;
        }
        if (achado == std::string::npos)
            return false;
        // The next piece is searched only from the end of this one, which keeps the pieces in the
        // order they were drawn.
        desde = achado + tamanho;
        resto.erase(0, tamanho);
    }
    return true;
}

/// The signed sample as a processed 3.00a CT-e numbered `numero`: its own
/// key, QR code, issuer, receiver and protocol, whose status is `cStat`.
struct TProcessado {
    // xml holds the whole cteProc. The other fields are the values a test expects on this
    // document's own page and on no other page of a batch.
    std::string chave, numero, protocolo, emitente, destinatario, qrCode, xml;
};

TProcessado Processado(const std::string& numero, const std::string& protocolo, const std::string& cStat,
                       const std::string& xMotivo)
{
    TProcessado cte;
    // Only `numero` varies among the parts of the key, so two calls with different numbers give
    // two distinct keys, each ending in its own computed digit.
    cte.chave = TqvtCTEUtils::CalculaChave("41", "2017-10-07", "99999999999999", "57", "2", numero, "1", "00000010");
    cte.numero = numero;
    cte.protocolo = protocolo;
    cte.emitente = "TRANSPORTES " + numero + " LTDA";
    cte.destinatario = "DESTINATARIO " + numero + " LTDA";
    cte.qrCode = "https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + cte.chave + "&tpAmb=2";
    // Every occurrence of the sample's key is replaced first, the infCte Id included, before the
    // single replacements that follow.
    std::string xml = StringReplaceAll(CTeAssinado(), kChave, cte.chave);
    xml = Trocar(xml, "<nCT>2463</nCT>", "<nCT>" + numero + "</nCT>");
    // cDV takes the 44th character of the new key, so the check digit in ide agrees with the key
    // in the Id.
    xml = Trocar(xml, "<cDV>8</cDV>", "<cDV>" + cte.chave.substr(43) + "</cDV>");
    xml = Trocar(xml, "<xNome>SUA RAZAO SOCIAL LTDA</xNome>", "<xNome>" + cte.emitente + "</xNome>");
    // The sample names its parties with the homologation text. Anchoring on the IE that precedes
    // the name picks out the one party renamed as receiver.
    xml = Trocar(xml, "<IE>387171890111</IE><xNome>CT-E EMITIDO EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>",
                 "<IE>387171890111</IE><xNome>" + cte.destinatario + "</xNome>");
    // Inside XML the & of the QR URL must be written as &amp;. zbarimg reports the decoded URL
    // with a plain &, which is the form kept in qrCode for comparison.
    xml = Trocar(xml, "</infCte>",
                 "</infCte><infCTeSupl><qrCodCTe>" + StringReplaceAll(cte.qrCode, "&", "&amp;") +
                     "</qrCodCTe></infCTeSupl>");
    // The signed CT-e is wrapped with a protocol carrying `protocolo`, `cStat` and `xMotivo`. A
    // status other than 100 therefore makes the page show a verdict; the batch test relies on 101
    // printing as cancelled.
    cte.xml = "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + xml +
              "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>PR-v3_0_0</verAplic><chCTe>" + cte.chave +
              "</chCTe><dhRecbto>2017-10-07T16:30:00-03:00</dhRecbto><nProt>" + protocolo + "</nProt><cStat>" +
              cStat + "</cStat><xMotivo>" + xMotivo + "</xMotivo></infProt></protCTe></cteProc>";
    return cte;
}

/// `texto` without its blanks, as TextoCorrido gives a page.
std::string SemBrancos(const std::string& texto)
{
    // Only spaces are removed. The expected texts it is applied to are single-line strings, while
    // the page text from TextoCorrido has also lost its line and page breaks.
    std::string junto;
    for (const char c : texto)
        if (c != ' ')
            junto += c;
    return junto;
}

/// The state's answer to an event: of type `tpEvento` on the CT-e `chave`
/// with the status `cStat`; `completa` false leaves out the optional type
/// and key, as the event beside it in a procEventoCTe names them.
std::string RespostaEvento(const std::string& chave, const std::string& tpEvento, const std::string& cStat,
                           const std::string& xMotivo, const std::string& nProt, bool completa = true)
{
    // With `completa` the answer also carries chCTe, tpEvento, a fixed xEvento and nSeqEvento 1.
    // Without it only status, reason, registration time and protocol remain. The test case "answer
    // naming neither type nor key" still expects a cancelled page from such an answer, filed
    // together with its event.
    return "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>PR-v3_1_21</verAplic><cOrgao>41</cOrgao>"
           "<cStat>" + cStat + "</cStat><xMotivo>" + xMotivo + "</xMotivo>" +
           (completa ? "<chCTe>" + chave + "</chCTe><tpEvento>" + tpEvento + "</tpEvento><xEvento>Cancelamento</xEvento>"
                       "<nSeqEvento>1</nSeqEvento>"
                     : std::string()) +
           "<dhRegEvento>2018-11-01T09:15:00-03:00</dhRegEvento><nProt>" + nProt + "</nProt></infEvento></retEventoCTe>";
}

/// The event and its answer, as the issuer files them.
std::string ProcEvento(const std::string& chave, const std::string& tpEvento, const std::string& resposta)
{
    // The Id is ID followed by tpEvento, the key and 01. The body is a cancellation with a fixed
    // protocol and reason whatever `tpEvento` says. `resposta` follows the eventoCTe inside the
    // procEventoCTe.
    return "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID" + tpEvento + chave +
           "01\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>28796029000140</CNPJ><chCTe>" + chave +
           "</chCTe><dhEvento>2018-11-01T09:14:00-03:00</dhEvento><tpEvento>" + tpEvento +
           "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe><descEvento>Cancelamento"
           "</descEvento><nProt>141180000090673</nProt><xJust>SERVICO NAO PRESTADO AO TOMADOR</xJust></evCancCTe>"
           "</detEvento></infEvento></eventoCTe>" +
           resposta + "</procEventoCTe>";
}

// Tests that need no read-back of the printed page: parameter handling, refusals, and what one
// operation leaves to the next.
class DactePrinter : public DacteTest {
protected:
    /// Exportar refuses `xml` with the message (and the XML library's
    /// message, which names `motivo`) that every reader of the library gives,
    /// writing nothing.
    void RecusadoComoOLeitorRecusa(const std::string& xml, const std::string& motivo)
    {
        // The expected message comes from the XML library itself rather than being written out, so
        // the comparison follows the library's wording. The assert only requires that this wording
        // names `motivo`.
        std::string esperado;
        try {
            XmlDocument().LoadXMLOrThrow(xml);
        } catch (const Exception& e) {
            esperado = e.Message();
        }
        ASSERT_NE(esperado.find(motivo), std::string::npos) << esperado;
        // A save target is set, so that the absence of the file afterwards shows that the refusal
        // came before anything was written.
        dacte.SetParams(Parametros("3.00", "SalvarComo=" + temp.File("dacte.pdf") + "\r\n"));
        dacte.SetXML(xml);
        // The printer must pass on the reader's message unchanged, compared whole, and throw it as
        // EqvtCTeException.
        EXPECT_EQ(Mensagem([&] { dacte.Exportar(); }), esperado);
        EXPECT_EQ(classe, "EqvtCTeException");
        EXPECT_FALSE(fs::exists(temp.File("dacte.pdf")));
        EXPECT_TRUE(dacte.ModaisLiberados());
    }
};

TEST_F(DactePrinter, StartsWithOneCopyLayout300AndTheDefaultPhrases)
{
    EXPECT_EQ(mirel.PrintSettings().Copies(), 1);
    EXPECT_EQ(dacte.VersaoManual(), vm300);
    ASSERT_NE(dacte.Dados(), nullptr);
    EXPECT_EQ(dacte.Dados()->FraseHomologacao(), "SEM VALOR FISCAL");
    EXPECT_EQ(dacte.Dados()->FraseContingencia(),
              "DACTE em Contingência - impresso em decorrência de problemas técnicos");
    EXPECT_EQ(dacte.DiretorioLogErro(), "");
    // Layout 1.00 has no data object: Dados() turns null as soon as that version is set.
    dacte.SetVersaoManual(vm100);
    EXPECT_EQ(dacte.Dados(), nullptr);
    // SetParams hands the text as given to the print settings, and SetXML keeps even an XML that
    // is no CT-e.
    dacte.SetParams("a=1");
    dacte.SetXML("<x/>");
    EXPECT_EQ(mirel.PrintSettings().Params(), "a=1");
    EXPECT_EQ(dacte.XML(), "<x/>");
}

TEST_F(DactePrinter, AParameterTextWithoutVersionNamesTheSupportedOnes)
{
    // With no VersaoManual line the version in the message is empty, hence the two blanks before
    // "não". A bare \r separates the two sentences.
    EXPECT_EQ(Mensagem([&] { Preparar("MappingFileName=" + Mapeamento("3.00"), CTeAssinado()); }),
              "Versão do Manual informada:  não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a");
    EXPECT_EQ(classe, "EqvtCTeException");
}

TEST_F(DactePrinter, PhrasesKeepTheirDefaultUnlessGivenAndPreviewReplacesThem)
{
    // A phrase of blanks only keeps the default, and given phrases replace the defaults.
    // PreverDacte, in either letter case, replaces whichever phrase the same parameters set: the
    // contingency phrase in the third case, the homologation phrase in the fourth. The other
    // phrase stays at its default.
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
    // A copy of the 3.00 mapping with its XSDElementName line replaced by nothing. With no
    // template line in the parameters either, both problems come in one message, each ending in
    // \r\n.
    const std::string semElemento = MapeamentoAlterado("3.00", "sem-elemento.txt", "XSDElementName=cteProc\n", "");
    EXPECT_EQ(Mensagem([&] { Preparar("VersaoManual=3.00\r\nMappingFileName=" + semElemento, CTeAssinado()); }),
              "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.\r\n"
              "XSDElementName não configurado.\r\n");
    EXPECT_EQ(classe, "EqvtCTeException");
    // With a template but no mapping file, the message names the mapping alone.
    EXPECT_EQ(Mensagem([&] { Preparar("VersaoManual=3.00\r\nModeloRetrato=x.rtm", CTeAssinado()); }),
              "MappingFile não configurado ou arquivo inexistente.");
    // rfind with start 0 is a prefix test. The path quoted after the prefix depends on the
    // temporary folder.
    EXPECT_EQ(Mensagem([&] {
                  Preparar("VersaoManual=3.00\r\nModeloRetrato=x.rtm\r\nMappingFileName=" + temp.File("nada.txt"),
                           CTeAssinado());
              }).rfind("Arquivo não encontrado: ", 0),
              0u);
    // A copy count that is not an integer surfaces the integer conversion's own message, quoting
    // the text.
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00", "QtdeCopias=abc\r\n"), CTeAssinado()); }),
              "'abc' is not a valid integer value");
    // A cteProc element with nothing in it is refused as empty or unfit for printing.
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00"), "<cteProc/>"); }),
              "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão");
}

TEST_F(DactePrinter, ACTeOsIsRefusedWithAClearMessage)
{
    // The CT-e OS is made from the sample by renaming the root element in both tags and setting
    // model 67.
    std::string os = Trocar(CTeAssinado(), "<CTe xmlns=", "<CTeOS xmlns=");
    os = Trocar(os, "</CTe>", "</CTeOS>");
    os = Trocar(os, "<mod>57</mod>", "<mod>67</mod>");
    const std::string mensagem =
        "O XML para impressão é de um CT-e OS (modelo 67): este DACTE imprime apenas o CT-e (modelo 57), não o CT-e OS.";
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00"), os); }), mensagem);
    EXPECT_EQ(classe, "EqvtCTeException");
    // The processed form, wrapped in cteOSProc with a protocol, gets the same refusal.
    const std::string processado = "<cteOSProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + os +
                                   "<protCTe versao=\"3.00\"><infProt><cStat>100</cStat></infProt></protCTe></cteOSProc>";
    EXPECT_EQ(Mensagem([&] { Preparar(Parametros("3.00"), processado); }), mensagem);
    // No data set is left behind by the refused attempt.
    EXPECT_EQ(dacte.Dados()->DataSetList().Count(), 0);
}

TEST_F(DactePrinter, APrintXmlWithADoctypeIsRefusedAsEveryReaderOfTheLibraryRefusesIt)
{
    const std::string cte = CTeAssinado();
    const std::string emitente = "<xNome>SUA RAZAO SOCIAL LTDA</xNome>";
    // A DOCTYPE in four places: bare, with an internal entity, with an external entity naming a
    // local file, and on a wrapper element around the CT-e. Each gets the same "DTD is
    // prohibited." refusal, taken from the library's own message.
    const std::string casos[] = {
        "<!DOCTYPE CTe>" + cte,
        "<?xml version=\"1.0\"?><!DOCTYPE CTe [<!ENTITY e \"OUTRO EMITENTE\">]>" + Trocar(cte, emitente, "<xNome>&e;</xNome>"),
        "<!DOCTYPE CTe [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + Trocar(cte, emitente, "<xNome>&e;</xNome>"),
        "<!DOCTYPE lote><lote>" + cte + "</lote>",
    };
    for (const std::string& xml : casos) {
        SCOPED_TRACE(xml.substr(0, 60));
        RecusadoComoOLeitorRecusa(xml, "DTD is prohibited.");
    }
}

TEST_F(DactePrinter, APrintXmlMadeToCostTheParserIsRefusedAsEveryReaderOfTheLibraryRefusesIt)
{
    // Each case supplies the text, a label for the trace, and the reason the library's message
    // must contain.
    for (const test::HostileXml& hostile : test::HostileXmlCases()) {
        SCOPED_TRACE(hostile.label);
        RecusadoComoOLeitorRecusa(hostile.text, hostile.reason);
    }
}

TEST_F(DactePrinter, TheTemplateFollowsThePrintTypeOfTheXml)
{
    // tpImp 1 selects the portrait template and 2 the landscape one. A CT-e without tpImp falls
    // back to portrait.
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
    // The second operation gives neither printer, copies nor logo. Printer and copies carry over
    // from the first, while the logo is written again as empty.
    Preparar(Parametros("3.00"), CTeAssinado());
    EXPECT_EQ(mirel.PrintSettings().PrinterName(), "Fila do depósito");
    EXPECT_EQ(mirel.PrintSettings().Copies(), 3);
    EXPECT_EQ(mirel.PrintSettings().Logo(), ""); // written by every operation, even empty
}

TEST_F(DactePrinter, AFailingReportCallLeavesNothingBehind)
{
    // The editor command is the program false, which exits with status 1, so Editar fails inside
    // the report call itself.
    mirel.PrintSettings().SetEditorCommand({"false"});
    dacte.SetParams(Parametros("3.00"));
    dacte.SetXML(CTeAssinado());
    // The error-log folder is set and created before the failing call; afterwards
    // cte_exception.log is read from it.
    dacte.SetDiretorioLogErro(temp.Path() + "erros/");
    fs::create_directories(temp.Path() + "erros/");
    EXPECT_EQ(Mensagem([&] { dacte.Editar(); }).rfind("O editor terminou com o código 1", 0), 0u);
    EXPECT_EQ(classe, "EqvtCTeException");
    // The failure must undo what the operation built: no data sets, none marked as generated, and
    // the modals released.
    EXPECT_EQ(dacte.Dados()->DataSetList().Count(), 0);
    EXPECT_FALSE(dacte.Dados()->DataSetsGerados());
    EXPECT_TRUE(dacte.ModaisLiberados());
    // The printer's exception logs where the caller told it to.
    EXPECT_NE(ReadAll(temp.Path() + "erros/cte_exception.log").find("EqvtCTeException"), std::string::npos);
    // And the next operation works from a clean state.
    mirel.PrintSettings().SetEditorCommand({"true"});
    // The command is swapped for true, which exits 0, so the same Editar call must now succeed.
    EXPECT_NO_THROW(dacte.Editar());
}

TEST_F(DactePrinter, AnExportNeedsItsOwnTargetAndNeverOverwritesTheLastOne)
{
    // The first export names primeiro.pdf. Overwriting that file with a marker afterwards lets any
    // later write to it be noticed.
    Preparar(Parametros("3.00", "SalvarComo=" + temp.File("primeiro.pdf") + "\r\n"), CTeAssinado());
    WriteAll(temp.File("primeiro.pdf"), "exportado antes");
    // The new parameters lack SalvarComo. Exportar must throw EqvtCTeCheckParams rather than reuse
    // the earlier target.
    dacte.SetParams(Parametros("3.00"));
    try {
        dacte.Exportar();
        // Reached only if Exportar returned without throwing.
        ADD_FAILURE();
    } catch (const EqvtCTeCheckParams& e) {
        EXPECT_EQ(e.Message(), "Arquivo de destino da exportação não informado: configure o parâmetro SalvarComo.");
    }
    // The marker is still there, so the earlier target was not written.
    EXPECT_EQ(ReadAll(temp.File("primeiro.pdf")), "exportado antes");
}

TEST_F(DactePrinter, DebugFilesGoToTheErrorLogFolder)
{
    fs::create_directories(temp.Path() + "LogErro/");
    dacte.SetDiretorioLogErro(temp.Path() + "LogErro/");
    const std::string segundo = Trocar(CTeAssinado(), "<nCT>2463</nCT>", "<nCT>2464</nCT>");
    // A batch of two CT-e, the second renumbered to 2464, gives one debug file per document,
    // numbered from 0 in batch order. XmlDados0.xml holds the first, number 2463.
    Preparar(Parametros("3.00", "DebugMode=TRUE\r\n"), "<lote>" + CTeAssinado() + segundo + "</lote>");
    EXPECT_NE(ReadAll(temp.Path() + "LogErro/XmlDados0.xml").find("<nCT>2463</nCT>"), std::string::npos);
    EXPECT_TRUE(fs::exists(temp.Path() + "LogErro/XmlDados1.xml"));
    // With the log folder cleared, the debug file goes to temp's root instead.
    dacte.SetDiretorioLogErro("");
    Preparar(Parametros("3.00", "DebugMode=true\r\n"), CTeAssinado());
    EXPECT_TRUE(fs::exists(temp.Path() + "XmlDados0.xml")); // the start-up folder, never the current one
}

// The DACTE, its debug files and the exception log follow the process's
// umask, as every file the library writes (they were 0644 under any umask).
TEST_F(DactePrinter, ItsFilesFollowTheUmask)
{
    // Umask 077 removes every group and other bit, so a file created with mode 0666 ends up 0666 &
    // ~077 = 0600, the value checked below.
    const test::ScopedUmask mask(077);
    fs::create_directories(temp.Path() + "LogErro/");
    dacte.SetDiretorioLogErro(temp.Path() + "LogErro/");
    Preparar(Parametros("3.00", "DebugMode=TRUE\r\nSalvarComo=" + temp.File("dacte.pdf") + "\r\n"), CTeAssinado());
    dacte.Exportar();
    // The second export writes page images; FormatoExportacao=2 selects them.
    dacte.SetParams(Parametros("3.00", "SalvarComo=" + temp.File("dacte.png") + "\r\nFormatoExportacao=2\r\n"));
    dacte.Exportar();
    // Constructing this exception with the log folder is what the loop below expects to have
    // written cte_exception.log there.
    const EqvtCTeException registrada("registrada", LogFolder(temp.Path() + "LogErro/"));
    for (const std::string& arquivo : {temp.File("dacte.pdf"), temp.Path() + "LogErro/XmlDados0.xml",
                                       temp.Path() + "LogErro/cte_exception.log"})
        EXPECT_EQ(test::PermissionBits(arquivo), 0600u) << arquivo;
    // Page images carry a page number in their names, so every .png in the folder is checked
    // rather than one fixed name.
    for (const auto& entrada : fs::directory_iterator(temp.Path())) {
        if (entrada.path().extension() == ".png") {
            EXPECT_EQ(test::PermissionBits(entrada.path().string()), 0600u) << entrada.path();
        }
    }
}

// --- DACTEs read back ----------------------------------------------------------------------

class DacteImpresso : public DacteTest {
protected:
    /// Exports the XML as PDF (and page images at 200 dpi) with the mapping of `versao`; a text that
    /// does not fit its box, or that something else is drawn on, in either export, fails the test.
    void Exportar(const std::string& xml, const std::string& versao = "3.00", const std::string& extra = "")
    {
        // PDF first, then page images, each checked right after it runs. Parameters in `extra` are
        // appended to both exports.
        dacte.SetParams(Parametros(versao, "SalvarComo=" + temp.File("dacte.pdf") + "\r\n" + extra));
        dacte.SetXML(xml);
        dacte.Exportar();
        SemTransbordamento();
        // The image export writes dacte-1.png, dacte-2.png and so on, one per page. The tests read
        // these with zbarimg and probe the page count by whether a file exists.
        dacte.SetParams(Parametros(versao, "SalvarComo=" + temp.File("dacte.png") + "\r\nFormatoExportacao=2\r\n" + extra));
        dacte.Exportar();
        SemTransbordamento();
        // texto keeps the -layout text of the PDF for the tests' find checks. ExportarPdf does not
        // update it.
        texto = PdfText(temp.File("dacte.pdf"));
    }

    // Each list is joined into one string, so a failure prints every offending entry at once; an
    // empty list compares equal to "".
    void SemTransbordamento()
    {
        std::string lista;
        for (const std::string& linha : dacte.Transbordamentos())
            lista += linha + "\n";
        EXPECT_EQ(lista, "") << "texts that do not fit their boxes";
        lista.clear();
        for (const std::string& linha : dacte.Sobreposicoes())
            lista += linha + "\n";
        EXPECT_EQ(lista, "") << "texts that another text, a rule or a barcode is drawn on";
    }

    /// Exports the XML as PDF only (the quick way to print many); the same checks as Exportar.
    void ExportarPdf(const std::string& xml, const std::string& versao)
    {
        // One export and one check, without the image pass, for tests that print many variants.
        dacte.SetParams(Parametros(versao, "SalvarComo=" + temp.File("dacte.pdf") + "\r\n"));
        dacte.SetXML(xml);
        dacte.Exportar();
        SemTransbordamento();
    }

    /// The pages of the last export as the engine laid them out.
    std::vector<report::TPage> Paginas() const
    {
        // Lays the last export out again from the template and data sources it left in the print
        // settings. This yields drawn items with positions and fonts instead of extracted text.
        report::TReportJob job;
        job.templateFile = mirel.PrintSettings().RTMFile();
        job.data = mirel.PrintSettings().DataSources();
        return report::TReportEngine::LayOut(job);
    }

    /// The number of pages of the last PDF.
    int PaginasDoPdf() const
    {
        // pdfinfo prints a "Pages:" line; std::stoi skips the blanks after the colon and stops at
        // the line end. A missing line gives 0, which then fails the callers' page-count asserts.
        const std::string info = report::RunCommand({"pdfinfo", temp.File("dacte.pdf")}).output;
        const size_t at = info.find("Pages:");
        return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
    }

    /// The text of one page of the last PDF, laid out.
    std::string TextoDaPagina(int pagina) const
    {
        // Layout mode keeps the blanks, unlike TextoCorrido, for checks where a value must stand
        // apart from what surrounds it.
        const std::string numero = std::to_string(pagina);
        return report::RunCommand({"pdftotext", "-layout", "-f", numero, "-l", numero, temp.File("dacte.pdf"), "-"})
            .output;
    }

    // The -layout text of dacte.pdf from the last Exportar call.
    std::string texto;
};

TEST_F(DacteImpresso, TheSignedSampleShowsKeyIssuerValuesAndTheHomologationPhrase)
{
    Exportar(CTeAssinado());
    // The values must appear as printed: CNPJ with its punctuation, amounts with comma decimals
    // and dot thousands, and the NF-e key after "CHAVE:".
    for (const char* parte : {"DACTE", "SUA RAZAO SOCIAL LTDA", "99.999.999/9999-99", "RODOVIÁRIO", "3.334,32",
                              "130.333,31", "400,12", "TUBOS PLASTICOS", "FRETE VALOR",
                              "CHAVE: 43160472202112000136550000000010571048440722", "00739357", "FOZ DO IGUACU - PR",
                              "ITU - SP", "SEM VALOR FISCAL", "07/10/2017 16:28:10", "DESTINATÁRIO", "2463"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;
    EXPECT_NE(texto.find(kChaveEmGrupos), std::string::npos) << texto;
    // The CODE-128 barcode of page 1 holds the key without blanks.
    EXPECT_NE(Barcodes(temp.File("dacte-1.png")).find("CODE-128:" + kChave), std::string::npos);
    // The sample fits one page, so no second image exists.
    EXPECT_FALSE(fs::exists(temp.File("dacte-2.png")));
}

TEST_F(DacteImpresso, AnAuthorisedDocumentShowsItsProtocolAndContinuesOnAPageOfItsOwn)
{
    // The processed document runs over two pages: its originating documents continue on page 2.
    // The pages are numbered 1/2 and 2/2, and page 2 repeats the key's barcode.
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
    // The 1.04 document is printed with the 1.04 mapping; the check covers its key, protocol,
    // issuer, type, payment, value and tax situation text.
    Exportar(ReadFixture("cteProc104_MG_31140100438756000117570010000045021310105402.xml"), "1.04");
    for (const char* parte : {"3114 0100 4387 5600 0117 5700 1000 0045 0213 1010 5402", "131140045736195",
                              "TRANSGRAOS LTDA", "COMPLEMENTAR", "A PAGAR", "858,24", "40 - ICMS ISENÇÃO"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;
}

TEST_F(DacteImpresso, TheLandscapeTemplateCarriesTheSameData)
{
    // Landscape changes only the template: the same key, issuer, value, phrase and barcode must be
    // found.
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
    // tpEmis 5, with dhCont and xJust added to ide, is the FS-DA contingency form whose extra
    // barcode is checked below.
    xml = Trocar(xml, "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
    xml = Trocar(xml, "</ide>", "<dhCont>2017-10-07T16:00:00-03:00</dhCont><xJust>SEFAZ FORA DO AR HA MAIS DE UMA HORA</xJust></ide>");
    Exportar(xml);
    EXPECT_EQ(texto.find("SEM VALOR FISCAL"), std::string::npos) << texto;
    // The phrase lies over the price components (read apart in the layout's text).
    EXPECT_NE(TextoCorrido(temp.File("dacte.pdf")).find("DACTEemContingência-impressoemdecorrênciadeproblemastécnicos"),
              std::string::npos);
    EXPECT_NE(texto.find("SEFAZ FORA DO AR"), std::string::npos) << texto;
    // The extra barcode is computed with the library's own utility from the sample's values. Both
    // it and the key must decode from page 1.
    const std::string codigo =
        TqvtCTEUtils::CalcularCodigoBarrasAdic("41", "5", "06539526000392", "333432", "1", "2", "07");
    const std::string codes = Barcodes(temp.File("dacte-1.png"));
    EXPECT_NE(codes.find("CODE-128:" + kChave), std::string::npos) << codes;
    EXPECT_NE(codes.find("CODE-128:" + codigo), std::string::npos) << codes;
}

TEST_F(DacteImpresso, TheContingencyPhraseLiesClearOfTheGreyStrips)
{
    std::string fsda = Trocar(CTeAssinado(), "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
    fsda = Trocar(fsda, "</ide>", "<dhCont>2017-10-07T16:00:00-03:00</dhCont><xJust>SEFAZ FORA DO AR HA MAIS DE UMA HORA</xJust></ide>");
    // The 3.00a case also carries a QR code, so each template is checked with and without one.
    const std::string comQrCode =
        Trocar(fsda, "</infCte>", "</infCte><infCTeSupl><qrCodCTe>https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" +
                                      kChave + "&amp;tpAmb=2</qrCodCTe></infCTeSupl>");
    const struct {
        std::string xml;
        const char* versao;
    } casos[] = {{fsda, "3.00"}, {comQrCode, "3.00a"}};
    for (const auto& caso : casos)
        for (const char* tpImp : {"1", "2"}) {
            SCOPED_TRACE(std::string(caso.versao) + ", tpImp " + tpImp);
            Exportar(Trocar(caso.xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"), caso.versao);
            report::TReportJob job;
            job.templateFile = mirel.PrintSettings().RTMFile();
            job.data = mirel.PrintSettings().DataSources();
            // Only page 1 is checked, where the phrase stands.
            const report::TPage pagina = report::TReportEngine::LayOut(job).front();
            const report::TDrawText* frase = nullptr;
            for (const report::TDrawItem& item : pagina.items)
                if (const auto* texto = std::get_if<report::TDrawText>(&item); texto && texto->text.rfind("DACTE em", 0) == 0)
                    frase = texto;
            ASSERT_NE(frase, nullptr);
            // One line, in the middle of its box.
            const double altura = frase->font.size * 25.4 / 72 * 1.17;
            // The single line sits centred in its box, so its top lies half the spare height below
            // the box's top.
            const double topo = frase->y + (frase->h - altura) / 2;
            for (const report::TDrawItem& item : pagina.items) {
                const auto* faixa = std::get_if<report::TDrawRect>(&item);
                // Only filled rectangles, the grey strips, are compared; an outline may surround
                // the phrase.
                if (!faixa || !faixa->filled)
                    continue;
                // The boxes overlap when each starts before the other ends on both axes; edges
                // that merely touch do not count.
                EXPECT_FALSE(faixa->y < topo + altura && topo < faixa->y + faixa->h &&
                             faixa->x < frase->x + frase->w && frase->x < faixa->x + faixa->w)
                    << "a grey strip at y " << faixa->y << " covers the phrase at y " << topo;
            }
        }
}

TEST_F(DacteImpresso, OtherOriginatingDocumentsShowTheirDescription)
{
    const std::string xml = Trocar(CTeAssinado(),
                                   "<infNFe><chave>43160472202112000136550000000010571048440722</chave><dPrev>2016-10-30</dPrev></infNFe>",
                                   "<infOutros><tpDoc>99</tpDoc><descOutros>RECIBO DE ENTREGA 77</descOutros><nDoc>888</nDoc></infOutros>");
    for (const char* tpImp : {"1", "2"}) {
        Exportar(Trocar(xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"));
        EXPECT_NE(texto.find("06.539.526/0003-92 - RECIBO DE ENTREGA 77"), std::string::npos) << texto;
    }
}

TEST_F(DacteImpresso, ACTeAtTheSchemaLimitsShowsEveryValueInBothTemplates)
{
    const TDocumentoDacte documento = CteNosLimites();
    for (const char* tpImp : {"1", "2"}) {
        Exportar(Trocar(documento.xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"), "3.00a");
        // The blank-free text lets Contem find each value across line and page breaks, whole or as
        // pieces that follow one another.
        const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
        for (const auto& [rotulo, valor] : documento.valores)
            EXPECT_TRUE(Contem(corrido, valor)) << "tpImp " << tpImp << ", " << rotulo << ": " << valor;
    }
}

TEST_F(DacteImpresso, EverySharedSampleFitsBothTemplates)
{
    const struct {
        const char* arquivo;
        const char* versao;
    } amostras[] = {
        {"cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml", "3.00"},
        {"cte300_signed_hom_PR.xml", "3.00a"},
        {"cteProc300_hom_PR.xml", "3.00"},
        {"cteProc104_MG_31140100438756000117570010000045021310105402.xml", "1.04"},
    };
    // The texts of the parties, the service, the cargo and the notes, as the samples carry them.
    const std::string textos =
        "//*[local-name()='ide' or local-name()='compl' or local-name()='emit' or local-name()='rem' or "
        "local-name()='exped' or local-name()='receb' or local-name()='dest' or local-name()='vPrest' or "
        "local-name()='infCarga']//*[local-name()='xNome' or local-name()='xLgr' or local-name()='nro' or "
        "local-name()='xCpl' or local-name()='xBairro' or local-name()='xMun' or local-name()='xPais' or "
        "local-name()='natOp' or local-name()='xMunIni' or local-name()='xMunFim' or local-name()='xObs' or "
        "local-name()='xTexto' or local-name()='proPred' or local-name()='xOutCat']";
    for (const auto& amostra : amostras)
        for (const char* tpImp : {"1", "2"}) {
            SCOPED_TRACE(std::string(amostra.arquivo) + ", tpImp " + tpImp);
            const std::string xml = ReadFixture(amostra.arquivo);
            Exportar(Trocar(xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"), amostra.versao);
            const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
            TqvtXPath xpath;
            // The XPath reader gets the text from the first "<" after the XML declaration, or from
            // the first "<" when there is no declaration.
            xpath.SetXMl(xml.substr(xml.find('<', xml.find("?>") == std::string::npos ? 0 : xml.find("?>"))));
            // local-name() matches the listed elements whatever their namespace, anywhere below
            // the listed blocks.
            ASSERT_TRUE(xpath.SelectNodes(textos));
            for (const XmlNode& no : xpath.SelectedNodes())
                EXPECT_TRUE(Contem(corrido, no.Text())) << no.NodeName() << ": " << no.Text();
        }
}

TEST_F(DacteImpresso, TheRoadBlockOfTheOlderLayoutsShowsVehiclesOwnersDriverLoadAndDelivery)
{
    for (const char* versao : {"1.04", "2.00"})
        for (const char* tpImp : {"1", "2"}) {
            SCOPED_TRACE(std::string(versao) + ", tpImp " + tpImp);
            // The version's first character picks the data file: 104 for 1.04, 200 for 2.00.
            const std::string arquivo = std::string("cteProc") + (versao[0] == '1' ? "104" : "200") + "_rodo_veiculos.xml";
            const std::string xml = ReadAll(SourceDir() + "tests/service/data/" + arquivo);
            Exportar(Trocar(xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"), versao);
            const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
            // Captions and values run together here because TextoCorrido drops every blank:
            // "LOTAÇÃOSIM" is the caption LOTAÇÃO followed by SIM.
            for (const char* valor :
                 {"LOTAÇÃOSIM", "DATAPREVISTADEENTREGA12/05/2013", "12345678", "123456789012", "TRAÇÃOABC1234SP123456789",
                  "JOSEDASILVATRANSPORTES123.456.789-0987654321", "REBOQUEXYZ9876MG987654321",
                  "REBOQUESMINEIROSLTDA55.666.777/0001-8811223344", "ANTONIOCARLOSMOTORISTA987.654.321-00",
                  "LACRE-0001", "LACRE-0002", "4321", "09/05/2013", "PECASAUTOMOTIVAS", "FRETEPESO", "PEDAGIO"})
                EXPECT_NE(corrido.find(valor), std::string::npos) << valor << "\n" << corrido;
        }
}

TEST_F(DacteImpresso, ACancelledOrDeniedDocumentShowsTheVerdictOfItsProtocol)
{
    const std::string autorizado = ReadFixture("cteProc300_hom_PR.xml");
    const std::string motivo = "<xMotivo>Autorizado o uso do CT-e</xMotivo>";
    ASSERT_NE(autorizado.find(motivo), std::string::npos);
    const struct {
        const char* cStat;
        const char* xMotivo;
        const char* veredito;
        const char* protocolo;
    } casos[] = {
        {"101", "Cancelamento de CT-e homologado", "CT-e CANCELADO", "PROTOCOLO DE CANCELAMENTO"},
        {"110", "Uso Denegado", "USO DENEGADO", "PROTOCOLO DE DENEGAÇÃO DE USO"},
        {"302", "Uso Denegado: Irregularidade fiscal do remetente", "USO DENEGADO", "PROTOCOLO DE DENEGAÇÃO DE USO"},
        {"204", "Rejeição: Duplicidade de CT-e", "CT-e SEM AUTORIZAÇÃO DE USO", "PROTOCOLO"},
    };
    for (const char* tpImp : {"1", "2"})
        for (const auto& caso : casos) {
            SCOPED_TRACE(std::string(caso.cStat) + ", tpImp " + tpImp);
            // Only status, reason and tpImp change, so the protocol number and its time stay those
            // of the authorisation. The checks below expect them under each verdict's own title.
            std::string xml = Trocar(autorizado, "<cStat>100</cStat>", std::string("<cStat>") + caso.cStat + "</cStat>");
            xml = Trocar(xml, motivo, std::string("<xMotivo>") + caso.xMotivo + "</xMotivo>");
            xml = Trocar(xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>");
            Exportar(xml);
            const std::string pagina = TextoCorrido(temp.File("dacte.pdf"), 1);
            // The verdict, status and reason in the strip; the protocol in its box and in the strip.
            for (const std::string& parte :
                 {std::string(caso.veredito), std::string(caso.cStat) + " - " + caso.xMotivo,
                  std::string(caso.protocolo) + "141180000090673",
                  std::string(caso.protocolo) + ": 141180000090673 31/10/2018 17:47:28"})
                EXPECT_NE(pagina.find(SemBrancos(parte)), std::string::npos) << parte << "\n" << pagina;
            // A verdict replaces the authorisation title in the protocol box.
            EXPECT_EQ(pagina.find("PROTOCOLODEAUTORIZAÇÃODEUSO"), std::string::npos) << pagina;
        }
    // An authorised document shows no verdict.
    Exportar(autorizado);
    EXPECT_NE(texto.find("PROTOCOLO DE AUTORIZAÇÃO DE USO"), std::string::npos);
    for (const char* veredito : {"CANCELADO", "DENEGADO", "SEM AUTORIZAÇÃO", "SEM PROTOCOLO"})
        EXPECT_EQ(texto.find(veredito), std::string::npos) << veredito;
}

TEST_F(DacteImpresso, ACTeWithoutItsAuthorisationProtocolSaysSoUnlessItIsAContingencyForm)
{
    // Normal and SVC emission print once the CT-e is authorised: without a
    // protocol the strip says so, as a verdict does. FS-DA and EPEC forms
    // are printed before the authorisation and print as they always did.
    std::string assinado = StringReplaceAll(CTeAssinado(), "CT-E EMITIDO EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL",
                                            "CLIENTE REAL LTDA");
    assinado = Trocar(assinado, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"); // no homologation phrase on the page
    const std::string faixa[] = {"CT-e SEM PROTOCOLO DE AUTORIZAÇÃO", "DOCUMENTO SEM VALOR FISCAL",
                                 "O XML impresso não traz o protocolo de autorização de uso do CT-e."};
    const struct {
        const char* tpEmis;
        bool semProtocolo; // the strip says it has no protocol
        bool contingencia; // the contingency phrase heads the observations
    } casos[] = {
        {"1", true, false}, {"7", true, true}, {"8", true, true}, {"4", false, true}, {"5", false, true},
    };
    for (const auto& caso : casos)
        for (const std::string tpImp : {"1", "2"}) {
            SCOPED_TRACE(std::string("tpEmis ") + caso.tpEmis + ", tpImp " + tpImp);
            std::string xml = Trocar(assinado, "<tpEmis>1</tpEmis>", std::string("<tpEmis>") + caso.tpEmis + "</tpEmis>");
            // Each contingency case gets dhCont and xJust at the end of ide.
            if (caso.contingencia)
                xml = Trocar(xml, "</ide>", "<dhCont>2017-10-07T16:00:00-03:00</dhCont><xJust>SEFAZ FORA DO AR HA MAIS "
                                            "DE UMA HORA</xJust></ide>");
            Exportar(Trocar(xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"));
            const std::string pagina = TextoCorrido(temp.File("dacte.pdf"), 1);
            for (const std::string& parte : faixa)
                EXPECT_EQ(pagina.find(SemBrancos(parte)) != std::string::npos, caso.semProtocolo) << parte << "\n" << pagina;
            // With tpAmb 1 no homologation phrase is printed, so SEM VALOR FISCAL can come only
            // from the strip.
            EXPECT_EQ(pagina.find("SEMVALORFISCAL") != std::string::npos, caso.semProtocolo) << pagina;
            EXPECT_EQ(pagina.find(SemBrancos(TqvtCTeDacte::kFraseContingenciaPadrao)) != std::string::npos,
                      caso.contingencia)
                << pagina;
            if (std::string(caso.tpEmis) != "5") { // (the FS-DA barcode takes the protocol box's place)
                EXPECT_NE(pagina.find("PROTOCOLODEAUTORIZAÇÃODEUSO"), std::string::npos) << "the box keeps its title";
            }
        }
}

TEST_F(DacteImpresso, WhatTheDacteCannotPrintTrulyIsRefusedBeforeAnythingIsPrinted)
{
    // The key in groups, its barcode and the QR code name one document, the
    // CT-e's own, or nothing prints: the message names the key and says
    // what is wrong with it. An FS-DA CT-e whose value does not fit the
    // contingency barcode says which value and which barcode.
    std::string processado = ReadFixture("cteProc300_hom_PR.xml");
    processado = processado.substr(processado.find("<cteProc"));
    const std::string chave = "41181028796029000140570260000000081486169211";
    const std::string outra = "41181028796029000140570260000000091486169210";
    // Changes only the infCte Id of the signed sample; cDV and everything else stay the sample's.
    auto comId = [](const std::string& id) {
        return Trocar(CTeAssinado(), "Id=\"CTe" + kChave + "\"", "Id=\"CTe" + id + "\"");
    };
    // Every key refusal shares this wording; it differs only in the key quoted and the reason.
    auto recusa = [](const std::string& aChave, const std::string& aMotivo) {
        return "O DACTE não foi impresso: a chave de acesso \"" + aChave + "\" do CT-e (Id de infCte) " + aMotivo + ".";
    };
    // letras keeps 44 characters but ends in letters; longa has 60 digits.
    const std::string letras = kChave.substr(0, 40) + "ABCD";
    const std::string longa = kChave + "1234567890123456";
    const TProcessado primeiro = Processado("2463", "141170000000101", "100", "Autorizado o uso do CT-e");
    const TProcessado segundo = Processado("2464", "141170000000202", "100", "Autorizado o uso do CT-e");
    // The last digit flips to 1 if it was 0 and to 0 otherwise, so it never equals the correct
    // digit.
    const std::string segundoErrado = segundo.chave.substr(0, 43) + (segundo.chave[43] == '0' ? "1" : "0");
    std::string fsda = Trocar(CTeAssinado(), "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
    // 1000000000000.00 has 13 digits before the point and 15 with the cents, one more than the 14
    // the message allows.
    fsda = Trocar(fsda, "<vTPrest>3334.32</vTPrest>", "<vTPrest>1000000000000.00</vTPrest>");
    const struct {
        const char* caso;
        std::string xml;
        std::string mensagem;
    } casos[] = {
        {"letters in the Id", comId(letras), recusa(letras, "não tem 44 dígitos")},
        {"43 digits", comId(kChave.substr(0, 43)), recusa(kChave.substr(0, 43), "não tem 44 dígitos")},
        {"45 digits", comId(kChave + "0"), recusa(kChave + "0", "não tem 44 dígitos")},
        {"60 digits", comId(longa), recusa(longa, "não tem 44 dígitos")},
        {"no key", comId(""), recusa("", "não tem 44 dígitos")},
        {"wrong check digit", comId(kChave.substr(0, 43) + "9"),
         recusa(kChave.substr(0, 43) + "9", "tem o dígito verificador 9; o correto é 8")},
        {"protocol of another CT-e", Trocar(processado, "<chCTe>" + chave, "<chCTe>" + outra),
         recusa(chave, "difere da chave \"" + outra + "\" do seu protocolo (chCTe)")},
        {"protocol key with letters", Trocar(processado, "<chCTe>" + chave, "<chCTe>" + chave.substr(0, 40) + "ABCD"),
         recusa(chave, "difere da chave \"" + chave.substr(0, 40) + "ABCD\" do seu protocolo (chCTe)")},
        {"the second CT-e of a batch",
         "<lote>" + primeiro.xml + Trocar(segundo.xml, "Id=\"CTe" + segundo.chave, "Id=\"CTe" + segundoErrado) +
             "</lote>",
         recusa(segundoErrado, "tem o dígito verificador " + segundoErrado.substr(43) + "; o correto é " +
                                   segundo.chave.substr(43))},
        {"FS-DA value beyond the barcode's 14 places", fsda,
         "O valor da prestação (vTPrest 1000000000000.00) não cabe no código de barras do DACTE em contingência "
         "FS-DA, que tem 14 dígitos para o valor com os centavos (até 999999999999.99): este CT-e não pode ser "
         "impresso em FS-DA."},
    };
    // Each case must be refused before anything is written: the message compared whole,
    // EqvtCTeException, no PDF, and the modals released, in both templates.
    for (const auto& caso : casos)
        for (const std::string tpImp : {"1", "2"}) {
            SCOPED_TRACE(std::string(caso.caso) + ", tpImp " + tpImp);
            dacte.SetParams(Parametros("3.00a", "SalvarComo=" + temp.File("dacte.pdf") + "\r\n"));
            // StringReplaceAll changes every tpImp, which matters for the batch case, where both
            // CT-e carry one.
            dacte.SetXML(StringReplaceAll(caso.xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"));
            EXPECT_EQ(Mensagem([&] { dacte.Exportar(); }), caso.mensagem);
            EXPECT_EQ(classe, "EqvtCTeException");
            EXPECT_FALSE(fs::exists(temp.File("dacte.pdf")));
            EXPECT_TRUE(dacte.ModaisLiberados());
        }
}

TEST_F(DacteImpresso, ACTeBesideTheRegisteredEventOfItsCancellationPrintsAsCancelledWithBothProtocols)
{
    // The authorisation stays in its box with its date, and the strip
    // carries the cancellation's protocol, date, status and reason; in
    // FS-DA, whose header holds the contingency barcode instead of the
    // box, the strip carries the authorisation too.
    std::string processado = ReadFixture("cteProc300_hom_PR.xml");
    // Everything before <cteProc, the declaration included, is cut. A declaration may stand only
    // at the very start of a document, and aoLado puts this text inside a wrapper element.
    processado = processado.substr(processado.find("<cteProc"));
    std::string fsda = Trocar(processado, "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>");
    fsda = Trocar(fsda, "</ide>", "<dhCont>2018-10-31T17:00:00-03:00</dhCont><xJust>SEFAZ FORA DO AR HA MAIS DE UMA "
                                  "HORA</xJust></ide>");
    const std::string chave = "41181028796029000140570260000000081486169211";
    const std::string outra = "41181028796029000140570260000000091486169210";
    const std::string vinculado = "Evento registrado e vinculado a CT-e";
    const std::string autorizacao = "PROTOCOLO DE AUTORIZAÇÃO DE USO 141180000090673 31/10/2018 17:47:28";
    const std::string autorizacaoNaFaixa = "PROTOCOLO DE AUTORIZAÇÃO DE USO: 141180000090673 31/10/2018 17:47:28";
    // Puts the event inside the cteProc, just before its closing tag.
    auto dentro = [&](const std::string& evento, const std::string& cte) {
        return Trocar(cte, "</cteProc>", evento + "</cteProc>");
    };
    // Puts the cteProc and the event side by side under one wrapper element.
    auto aoLado = [&](const std::string& evento) { return "<arquivo>" + processado + evento + "</arquivo>"; };
    // The first four cases must print as cancelled: an event inside the cteProc, an answer alone
    // beside it, an answer without type or key filed with its event, and the FS-DA form. The last
    // three must not: another CT-e's cancellation, an event of type 110110, and a refused answer
    // with status 220.
    const struct {
        const char* caso;
        std::string xml;
        std::string motivo; // status and reason in the strip; empty: the CT-e prints as authorised
        std::string autorizacao;
    } casos[] = {
        {"procEventoCTe inside the cteProc",
         dentro(ProcEvento(chave, "110111", RespostaEvento(chave, "110111", "135", vinculado, "141180000099991")),
                processado),
         "135 - " + vinculado, autorizacao},
        {"retEventoCTe in a wrapper",
         aoLado(RespostaEvento(chave, "110111", "136", "Evento registrado, mas não vinculado a CT-e", "141180000099992")),
         "136 - Evento registrado, mas não vinculado a CT-e", autorizacao},
        {"answer naming neither type nor key",
         aoLado(ProcEvento(chave, "110111", RespostaEvento(chave, "", "135", vinculado, "141180000099993", false))),
         "135 - " + vinculado, autorizacao},
        {"FS-DA, procEventoCTe inside the cteProc",
         dentro(ProcEvento(chave, "110111", RespostaEvento(chave, "110111", "135", vinculado, "141180000099996")), fsda),
         "135 - " + vinculado, autorizacaoNaFaixa},
        {"cancellation of another CT-e",
         aoLado(ProcEvento(outra, "110111", RespostaEvento(outra, "110111", "135", vinculado, "141180000099994"))), "",
         autorizacao},
        {"correction letter", dentro(RespostaEvento(chave, "110110", "135", vinculado, "141180000099995"), processado),
         "", autorizacao},
        {"cancellation refused",
         dentro(RespostaEvento(chave, "110111", "220", "Rejeição: CT-e autorizado há mais de 7 dias", ""), processado),
         "", autorizacao},
    };
    for (const char* tpImp : {"1", "2"})
        for (const auto& caso : casos) {
            SCOPED_TRACE(std::string(caso.caso) + ", tpImp " + tpImp);
            Exportar(Trocar(caso.xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"));
            const std::string pagina = TextoCorrido(temp.File("dacte.pdf"), 1);
            EXPECT_NE(pagina.find(SemBrancos(caso.autorizacao)), std::string::npos) << caso.autorizacao << "\n" << pagina;
            // Cases with no status and reason must show no cancellation at all.
            if (caso.motivo.empty()) {
                EXPECT_EQ(pagina.find("CANCELADO"), std::string::npos) << pagina;
                continue;
            }
            // The event's protocol is the last nProt in the case's XML, since the event always
            // follows the CT-e's own protocol.
            const std::string evento = GetValueTag("nProt", caso.xml.substr(caso.xml.rfind("<nProt>")));
            for (const std::string& parte : {std::string("CT-e CANCELADO"), caso.motivo,
                                             "PROTOCOLO DE CANCELAMENTO: " + evento + " 01/11/2018 09:15:00"})
                EXPECT_NE(pagina.find(SemBrancos(parte)), std::string::npos) << parte << "\n" << pagina;
        }
}

TEST_F(DacteImpresso, EachDocumentOfABatchPrintsItsOwnValuesOnItsOwnPage)
{
    const TProcessado documentos[] = {
        Processado("2463", "141170000000101", "100", "Autorizado o uso do CT-e"),
        Processado("2464", "141170000000202", "101", "Cancelamento de CT-e homologado"),
    };
    // With a line-break marker every document record is edited again after
    // the whole batch is loaded.
    const std::pair<const char*, const char*> casos[] = {{"1", ""}, {"2", ""}, {"1", "LineDelimiter=|\r\n"}};
    for (const auto& [tpImp, extra] : casos) {
        SCOPED_TRACE(std::string("tpImp ") + tpImp + " " + extra);
        std::string lote = "<lote>";
        for (const TProcessado& documento : documentos)
            lote += Trocar(documento.xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>");
        Exportar(lote + "</lote>", "3.00a", extra);
        ASSERT_TRUE(fs::exists(temp.File("dacte-2.png")));
        // Exactly two page images: each document of the batch fits one page.
        ASSERT_FALSE(fs::exists(temp.File("dacte-3.png"))) << "one page per document";
        for (size_t p = 0; p < 2; ++p) {
            const TProcessado& proprio = documentos[p];
            const TProcessado& outro = documentos[1 - p];
            SCOPED_TRACE("page of " + proprio.numero);
            const std::string codigos = Barcodes(temp.File("dacte-" + std::to_string(p + 1) + ".png"));
            EXPECT_NE(codigos.find("CODE-128:" + proprio.chave), std::string::npos) << codigos;
            EXPECT_NE(codigos.find("QR-Code:" + proprio.qrCode), std::string::npos) << codigos;
            // Neither the codes nor the text of a page may carry the other document's values.
            EXPECT_EQ(codigos.find(outro.chave), std::string::npos) << codigos;
            const std::string pagina = TextoCorrido(temp.File("dacte.pdf"), static_cast<int>(p + 1));
            for (const std::string& valor : {report::GroupsOfFour(proprio.chave), proprio.protocolo, proprio.emitente,
                                             proprio.destinatario})
                EXPECT_NE(pagina.find(SemBrancos(valor)), std::string::npos) << valor << "\n" << pagina;
            for (const std::string& valor :
                 {report::GroupsOfFour(outro.chave), outro.protocolo, outro.emitente, outro.destinatario})
                EXPECT_EQ(pagina.find(SemBrancos(valor)), std::string::npos) << valor << "\n" << pagina;
            // The number in its box, and the verdict of the cancelled one only.
            EXPECT_NE(TextoDaPagina(static_cast<int>(p + 1)).find(" " + proprio.numero + " "), std::string::npos);
            // Only the second document, status 101, prints as cancelled.
            EXPECT_EQ(pagina.find("CT-eCANCELADO") != std::string::npos, p == 1) << pagina;
        }
    }
}

TEST_F(DacteImpresso, TheLandscapePageFillsItsTwelveDocumentSlotsShowsThePortalWholeAndThePickupPhone)
{
    std::string nfes;
    // Thirteen NF-e with keys ending 1000 to 1012. Landscape page 1 holds twelve, up to the one
    // ending 1011, and the thirteenth moves to page 2.
    for (int i = 0; i < 13; ++i)
        nfes += "<infNFe><chave>4316047220211200013655000000001057104844" + std::to_string(1000 + i) +
                "</chave></infNFe>";
    std::string xml = Trocar(CTeAssinado(), "<tpImp>1</tpImp>", "<tpImp>2</tpImp>");
    xml = Trocar(xml, "<infNFe><chave>43160472202112000136550000000010571048440722</chave><dPrev>2016-10-30</dPrev></infNFe>",
                 nfes);
    // An occ block whose issuer has a ten-digit phone; the page must show it with the area code in
    // parentheses and a hyphen before the last four digits.
    xml = Trocar(xml, "<rodo><RNTRC>00739357</RNTRC></rodo>",
                 "<rodo><RNTRC>00739357</RNTRC><occ><serie>1</serie><nOcc>77</nOcc><dEmi>2017-10-06</dEmi><emiOcc>"
                 "<CNPJ>06539526000392</CNPJ><IE>9057800426</IE><UF>PR</UF><fone>4799998888</fone></emiOcc></occ></rodo>");
    Exportar(xml);
    const std::string primeira = TextoDaPagina(1);
    EXPECT_NE(primeira.find("CHAVE: 43160472202112000136550000000010571048441011"), std::string::npos) << primeira;
    EXPECT_EQ(primeira.find("CHAVE: 43160472202112000136550000000010571048441012"), std::string::npos) << primeira;
    EXPECT_NE(TextoDaPagina(2).find("CHAVE: 43160472202112000136550000000010571048441012"), std::string::npos);
    EXPECT_NE(primeira.find("http://www.cte.fazenda.gov.br/portal"), std::string::npos) << primeira;
    EXPECT_NE(primeira.find("(47) 9999-8888"), std::string::npos) << primeira;
}

TEST_F(DacteImpresso, BlanksOfAPrettyPrintedXmlAndControlCharactersDoNotPrint)
{
    // The processed sample is pretty-printed: its xObs breaks a line and indents the next one.
    std::string xml = ReadFixture("cteProc300_hom_PR.xml");
    // &#x9D; is a C1 control character, which UTF-8 encodes as C2 9D. It must vanish from the page
    // while the words around it remain.
    xml = Trocar(xml, "CREDITO FISCAL DE", "CREDITO&#x9D; FISCAL DE");
    Exportar(xml);
    // The phrase must read with single blanks, so the pretty-printed line break and indentation
    // were collapsed.
    EXPECT_NE(texto.find("CREDITO FISCAL DE ICMS, ISS E IPI"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("\xC2\x9D"), std::string::npos);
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
    // Only the arguments before -- are compared: -d with the printer, then -n with the number of
    // copies.
    EXPECT_EQ(args.substr(0, args.find("--")), "-d\nExpedição\n-n\n2\n");
}

// --- what stands where on every page -----------------------------------------------------------

bool Cruzam(const report::TBox& a, const report::TBox& b)
{
    constexpr double kToque = 0.02; // less is rounding
    // Overlap is measured on each axis, and both must exceed kToque for the boxes to cross.
    // Example: a spans x 0 to 10 and b spans 9.99 to 20; they overlap by 0.01 and do not cross.
    return std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x) > kToque &&
           std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y) > kToque;
}

/// Where anything is drawn on `pagina`, but the texts of `fora`: each
/// text's lines, each line and border as thick as it is drawn, each fill,
/// barcode, QR code and image.
std::vector<report::TBox> Desenhos(const report::TPage& pagina, const std::vector<const report::TDrawText*>& fora,
                                   report::TTextFitter& fitter)
{
    std::vector<report::TBox> caixas;
    // A stroke of width w becomes the box around its segment, widened by w/2 on every side. From
    // (10, 5) to (30, 5) with width 0.4 this gives x 9.8, y 4.8, w 20.4, h 0.4.
    auto traco = [&](double x1, double y1, double x2, double y2, double largura) {
        caixas.push_back(report::TBox{std::min(x1, x2) - largura / 2, std::min(y1, y2) - largura / 2,
                                      std::fabs(x2 - x1) + largura, std::fabs(y2 - y1) + largura});
    };
    for (const report::TDrawItem& item : pagina.items) {
        if (const auto* texto = std::get_if<report::TDrawText>(&item)) {
            // Texts in `fora` are skipped by pointer identity, as are texts of blanks only. Every
            // other text adds one box per line the fitter lays out.
            if (std::find(fora.begin(), fora.end(), texto) == fora.end() && !Trim(texto->text).empty())
                for (const report::TBox& linha : fitter.LineBoxes(*texto))
                    caixas.push_back(linha);
        } else if (const auto* caixa = std::get_if<report::TDrawRect>(&item)) {
            // A rectangle can be filled and stroked at once; each way of drawing it adds its own
            // boxes.
            if (caixa->filled)
                caixas.push_back(report::TBox{caixa->x, caixa->y, caixa->w, caixa->h});
            // The border becomes four separate stroke boxes, so the empty inside of an outline
            // does not count as drawn.
            if (caixa->stroked) {
                const double direita = caixa->x + caixa->w, baixo = caixa->y + caixa->h;
                traco(caixa->x, caixa->y, direita, caixa->y, caixa->lineWidth);
                traco(caixa->x, baixo, direita, baixo, caixa->lineWidth);
                traco(caixa->x, caixa->y, caixa->x, baixo, caixa->lineWidth);
                traco(direita, caixa->y, direita, baixo, caixa->lineWidth);
            }
        } else if (const auto* linha = std::get_if<report::TDrawLine>(&item)) {
            traco(linha->x1, linha->y1, linha->x2, linha->y2, linha->lineWidth);
        } else if (const auto* barras = std::get_if<report::TDrawBars>(&item)) {
            caixas.push_back(report::TBox{barras->x, barras->y, barras->w, barras->h});
        } else if (const auto* qr = std::get_if<report::TDrawQr>(&item)) {
            caixas.push_back(report::TBox{qr->x, qr->y, qr->size, qr->size});
        } else if (const auto* imagem = std::get_if<report::TDrawImage>(&item)) {
            caixas.push_back(report::TBox{imagem->x, imagem->y, imagem->w, imagem->h});
        }
    }
    return caixas;
}

TEST(DacteDocumentos, TheModalsAtTheirLimitsAreValidAgainstTheirSchemas)
{
    // The air, waterway, rail, pipeline and multimodal data the tests below
    // print (dangerous goods, containers with their seals, other railways,
    // insurance) are what an issuer could send: each is valid against its
    // modal's schema.
    static const std::map<std::string, std::string> kEsquemaDoModal = {
        {"aereo", "cteModalAereo"}, {"aquav", "cteModalAquaviario"}, {"ferrov", "cteModalFerroviario"},
        {"duto", "cteModalDutoviario"}, {"multimodal", "cteMultiModal"}};
    // Modals 02 to 06. The local name of infModal's child picks the schema from the map, and at()
    // throws for a name the map lacks.
    for (const std::string modal : {"02", "03", "04", "05", "06"}) {
        SCOPED_TRACE("modal " + modal);
        XmlDocument documento;
        ASSERT_TRUE(documento.LoadXML(CteNosLimites(TVarianteLimites{"3.00a", false, modal}).xml));
        // The first child of infModal is the modal's own block, validated alone against its
        // schema.
        const XmlNode dados = documento.DocumentElement().SelectSingleNode("//*[local-name()='infModal']/*");
        ASSERT_FALSE(dados.IsNull());
        EXPECT_EQ(SchemaErrors(dados.Xml(), "3.00a", kEsquemaDoModal.at(dados.LocalName())), "");
    }
}

TEST_F(DacteImpresso, EveryLayoutPrintsACTeAtTheSchemaLimitsWholeInBothTemplates)
{
    // Every text the DACTE prints at its longest, in every layout the printer
    // takes and in both templates, also cancelled and issued in FS-DA
    // contingency: nothing overflows or is drawn on (Exportar fails the test
    // on either), every value reaches a page whole or continued, page 1 keeps
    // each party's documents and phone beside its name and the first driver
    // with his CPF, and every page carries the verdict with its protocol and
    // the contingency phrase.
    const std::string frase = SemBrancos(TqvtCTeDacte::kFraseContingenciaPadrao);
    // Six layouts × cancelled or not × two templates make 24 PDF exports.
    for (const std::string versao : {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"})
        for (const bool cancelado : {false, true})
            for (const std::string tpImp : {"1", "2"}) {
                SCOPED_TRACE(versao + (cancelado ? ", cancelado em contingência" : "") + ", tpImp " + tpImp);
                const TDocumentoDacte documento = CteNosLimites(TVarianteLimites{versao, cancelado});
                ExportarPdf(Trocar(documento.xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), versao);
                const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
                for (const auto& [rotulo, valor] : documento.valores)
                    EXPECT_TRUE(Contem(corrido, valor)) << rotulo << ": " << valor;
                const std::string primeira = TextoCorrido(temp.File("dacte.pdf"), 1);
                // On page 1, each party's longest name must be followed directly by its CNPJ,
                // state registration and the phone caption.
                for (const char* parte : {"REM", "DST", "EXP", "REC"})
                    EXPECT_NE(primeira.find(SemBrancos(TextoNoLimite(std::string(parte) + "NOME", 60)) +
                                            "CNPJ/CPF:11.222.333/0001-81INSCRIÇÃOESTADUAL:12345678901234FONE:"),
                              std::string::npos)
                        << parte << "\n" << primeira;
                // These are string comparisons: 1.04, 2.00 and 2.00a fall strictly between 1.03
                // and 3.00, and only they are checked for the first driver and his CPF.
                if (versao > "1.03" && versao < "3.00") {
                    EXPECT_NE(primeira.find(SemBrancos(TextoNoLimite("MOTONOME0", 60)) + "123.456.789-00"), std::string::npos)
                        << primeira;
                }
                const int paginas = PaginasDoPdf();
                // The document at the limits must need more than one page.
                ASSERT_GT(paginas, 1);
                for (int pagina = 1; pagina <= paginas; ++pagina) {
                    const std::string folha = TextoCorrido(temp.File("dacte.pdf"), pagina);
                    // Every page must say FOLHA; the word PÁGINA appears nowhere.
                    EXPECT_EQ(folha.find("PÁGINA"), std::string::npos) << pagina;
                    if (!cancelado)
                        continue;
                    EXPECT_NE(folha.find("CT-eCANCELADO"), std::string::npos) << pagina;
                    // FS-DA: the header has no protocol box, the strip carries the protocol.
                    EXPECT_NE(folha.find("PROTOCOLODECANCELAMENTO:14124000000000105/03/202410:21:00"), std::string::npos)
                        << pagina;
                    // Status 101 and the start of its reason run together once blanks are removed.
                    EXPECT_NE(folha.find("101-MOTIVO"), std::string::npos) << pagina;
                    // Layout 1.03 is not expected to carry the contingency phrase on its pages.
                    if (versao != "1.03") {
                        EXPECT_NE(folha.find(frase), std::string::npos) << pagina;
                    }
                }
            }
}

TEST_F(DacteImpresso, EveryModalPrintsItsTextsAtTheirLimitsWholeInBothTemplates)
{
    // The road, air, waterway, rail, pipeline and multimodal blocks: every
    // value below its caption, a ship's and the barges' 60 characters whole,
    // every handling code listed, the dangerous goods, the containers with
    // their seals, the other railways with their addresses and the
    // multimodal insurance; and, whatever the modal, the approximate taxes,
    // the complement's characteristics, issuer clerk and calculation places,
    // and each NF-e's PIN and expected delivery. What page 1 has no room
    // for continues.
    for (const std::string modal : {"01", "02", "03", "04", "05", "06"})
        for (const std::string tpImp : {"1", "2"}) {
            SCOPED_TRACE("modal " + modal + ", tpImp " + tpImp);
            const TDocumentoDacte documento = CteNosLimites(TVarianteLimites{"3.00a", false, modal});
            ExportarPdf(Trocar(documento.xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), "3.00a");
            const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
            for (const auto& [rotulo, valor] : documento.valores)
                EXPECT_TRUE(Contem(corrido, valor)) << rotulo << ": " << valor;
        }
}

TEST_F(DacteImpresso, EveryBlockOfTheNationalLayoutStandsUnderItsCaption)
{
    // The signed sample carries its approximate taxes (754,38) and an NF-e
    // with its expected delivery; here also the complement's texts and a
    // PIN. Each value follows its caption on page 1, in both templates.
    std::string xml = Trocar(CTeAssinado(), "</ide>",
                             "</ide><compl><xCaracAd>ENTREGA RAPIDA</xCaracAd><xCaracSer>COLETA AGENDADA</xCaracSer>"
                             "<xEmi>JOAO SILVA</xEmi><origCalc>FOZ DO IGUACU - PR</origCalc><destCalc>ITU - SP</destCalc>"
                             "<xObs>FRAGIL</xObs></compl>");
    xml = Trocar(xml, "<dPrev>2016-10-30</dPrev>", "<PIN>123456789</PIN><dPrev>2016-10-30</dPrev>");
    for (const char* tpImp : {"1", "2"}) {
        SCOPED_TRACE(std::string("tpImp ") + tpImp);
        Exportar(Trocar(xml, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"));
        const std::string pagina = TextoCorrido(temp.File("dacte.pdf"), 1);
        for (const char* parte :
             {"VALOR APROX. DOS TRIBUTOS 754,38", "CARACTERÍSTICA ADICIONAL DO TRANSPORTE: ENTREGA RAPIDA",
              "CARACTERÍSTICA ADICIONAL DO SERVIÇO: COLETA AGENDADA", "FUNCIONÁRIO EMISSOR: JOAO SILVA",
              "ORIGEM DO CÁLCULO: FOZ DO IGUACU - PR", "DESTINO DO CÁLCULO: ITU - SP", "FRAGIL",
              "CHAVE: 43160472202112000136550000000010571048440722", "PIN 123456789", "PREVISÃO 30/10/2016"})
            EXPECT_NE(pagina.find(SemBrancos(parte)), std::string::npos) << parte << "\n" << pagina;
    }
}

TEST_F(DacteImpresso, TheContinuationPageSetsWhatContinuesAtTheBodySizeAndPrintsNoEmptyBand)
{
    // The CT-e at the schema limits: in portrait its continuation page has
    // the room for all that continues, which takes the body size (7
    // points); in landscape the last page has. No page ends in the title of
    // the continuation area with nothing under it, and a CT-e whose only
    // continuation is its list of documents prints no such title at all.
    const std::string titulo = "CONTINUAÇÃO DOS DADOS DO CT-E";
    const std::string xml = CteNosLimites().xml;
    for (const std::string tpImp : {"1", "2"}) {
        SCOPED_TRACE("tpImp " + tpImp);
        ExportarPdf(Trocar(xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), "3.00a");
        const std::vector<report::TPage> paginas = Paginas();
        ASSERT_GT(paginas.size(), 1u);
        // Only the pages after the first are checked.
        for (size_t p = 1; p < paginas.size(); ++p) {
            const report::TDrawText* faixa = nullptr;
            std::vector<const report::TDrawText*> abaixo;
            for (const report::TDrawItem& item : paginas[p].items)
                if (const auto* texto = std::get_if<report::TDrawText>(&item)) {
                    // Texts drawn after the title and placed below it by y are collected as what
                    // the page continues.
                    if (texto->text == titulo)
                        faixa = texto;
                    else if (faixa && texto->y > faixa->y)
                        abaixo.push_back(texto);
                }
            // Every continuation page must have the title, with something under it.
            ASSERT_NE(faixa, nullptr) << "page " << p + 1;
            EXPECT_FALSE(abaixo.empty()) << "page " << p + 1;
            // Only the last page is checked for the body size.
            if (p + 1 < paginas.size())
                continue;
            // The parts' titles are bold 6 points, the notes bold 5; the rest is what continues.
            for (const report::TDrawText* texto : abaixo) {
                // Bold texts are titles and notes; every other text below the title must be 7
                // points.
                if (!texto->font.bold) {
                    EXPECT_DOUBLE_EQ(texto->font.size, 7) << "page " << p + 1 << ": " << texto->text;
                }
            }
        }
        // In portrait, everything that continues fits one extra page.
        if (tpImp == "1") {
            EXPECT_EQ(paginas.size(), 2u);
        }
    }
    // This document continues only its list of documents, so page 2 has the list's title and not
    // the general one.
    const std::string documentos = ReadFixture("cteProc300_hom_PR.xml");
    for (const char* tpImp : {"1", "2"}) {
        Exportar(Trocar(documentos, "<tpImp>1</tpImp>", std::string("<tpImp>") + tpImp + "</tpImp>"));
        ASSERT_EQ(PaginasDoPdf(), 2);
        EXPECT_NE(TextoDaPagina(2).find("DOCUMENTOS ORIGINÁRIOS - CONTINUAÇÃO"), std::string::npos);
        EXPECT_EQ(TextoDaPagina(2).find(titulo), std::string::npos) << TextoDaPagina(2);
    }
}

TEST_F(DacteImpresso, APageOneBoxShowsTheFirstLinesOfWhatContinues)
{
    // Landscape, cancelled: the box reserved to the tax authority is 11 mm
    // tall, room for one line of the notes and one of the fields beside
    // their notes, not for a line above each note.
    ExportarPdf(Trocar(CteNosLimites(TVarianteLimites{"3.00a", true}).xml, "<tpImp>1</tpImp>", "<tpImp>2</tpImp>"),
                "3.00a");
    const report::TPage pagina = Paginas().front();
    // For each prefix, a "CONTINUA NA FOLHA" note must stand to the right of the text that starts
    // with it and overlap that text vertically.
    for (const char* inicio : {"ADFISCO ", "FISCO0 "}) {
        const report::TDrawText* primeira = nullptr;
        // If several texts start with the prefix, the last one drawn is used.
        for (const report::TDrawItem& item : pagina.items)
            if (const auto* texto = std::get_if<report::TDrawText>(&item); texto && texto->text.rfind(inicio, 0) == 0)
                primeira = texto;
        ASSERT_NE(primeira, nullptr) << inicio;
        const report::TDrawText* nota = nullptr;
        for (const report::TDrawItem& item : pagina.items)
            if (const auto* texto = std::get_if<report::TDrawText>(&item);
                texto && texto->text.rfind("CONTINUA NA FOLHA", 0) == 0 && texto->x >= primeira->x + primeira->w &&
                texto->y < primeira->y + primeira->h && texto->y + texto->h > primeira->y)
                nota = texto;
        EXPECT_NE(nota, nullptr) << inicio << ": its note beside it";
    }
}

TEST_F(DacteImpresso, TheVerdictStandsClearAndLegibleOnEveryPageOfBothTemplates)
{
    // The verdict, its protocol and its reason have their own place on
    // every page: no text, rule, fill or code is drawn on them, and they on
    // nothing. The protocol keeps its size and a dark ink whatever the
    // reason's length: a reason of 255 characters (the schema-limit CT-e)
    // wraps and shrinks in its own box.
    std::string cancelado = Trocar(ReadFixture("cteProc300_hom_PR.xml"), "<cStat>100</cStat>", "<cStat>101</cStat>");
    cancelado = Trocar(cancelado, "<xMotivo>Autorizado o uso do CT-e</xMotivo>",
                       "<xMotivo>Cancelamento de CT-e homologado</xMotivo>");
    // The denied case is made from the cancelled one by changing the status and the reason.
    const std::string denegado = Trocar(Trocar(cancelado, "<cStat>101</cStat>", "<cStat>110</cStat>"),
                                        "Cancelamento de CT-e homologado", "Uso Denegado");
    const TDocumentoDacte limites = CteNosLimites(TVarianteLimites{"3.00a", true});
    const std::string motivoLongo = TextoNoLimite("MOTIVO", 255);
    // The schema-limit CT-e, authorised, then cancelled by event in FS-DA with a reason as long as that.
    std::string eventoFsda = CteNosLimites(TVarianteLimites{"3.00a", true}).xml;
    eventoFsda = Trocar(eventoFsda, "<cStat>101</cStat>", "<cStat>100</cStat>");
    eventoFsda = Trocar(eventoFsda, "<xMotivo>" + motivoLongo + "</xMotivo>",
                        "<xMotivo>Autorizado o uso do CT-e</xMotivo>");
    const std::string chave = ChaveDosDocumentos();
    eventoFsda = Trocar(eventoFsda, "</cteProc>",
                        ProcEvento(chave, "110111", RespostaEvento(chave, "110111", "135", motivoLongo, "141240000000002")) +
                            "</cteProc>");
    const struct {
        std::string xml;
        const char* versao;
        // Only texts that equal these strings exactly are matched on the page.
        std::vector<std::string> faixa; // verdict, protocol(s), status and reason
    } casos[] = {
        {cancelado, "3.00",
         {"CT-e CANCELADO", "PROTOCOLO DE CANCELAMENTO: 141180000090673  31/10/2018 17:47:28",
          "101 - Cancelamento de CT-e homologado"}},
        {denegado, "3.00",
         {"USO DENEGADO", "PROTOCOLO DE DENEGAÇÃO DE USO: 141180000090673  31/10/2018 17:47:28", "110 - Uso Denegado"}},
        {limites.xml, "3.00a",
         {"CT-e CANCELADO", "PROTOCOLO DE CANCELAMENTO: 141240000000001  05/03/2024 10:21:00", "101 - " + motivoLongo}},
        {CteNosLimites(TVarianteLimites{"2.00", true}).xml, "2.00",
         {"CT-e CANCELADO", "PROTOCOLO DE CANCELAMENTO: 141240000000001  05/03/2024 10:21:00", "101 - " + motivoLongo}},
        {eventoFsda, "3.00a",
         {"CT-e CANCELADO", "PROTOCOLO DE CANCELAMENTO: 141240000000002  01/11/2018 09:15:00",
          "PROTOCOLO DE AUTORIZAÇÃO DE USO: 141240000000001  05/03/2024 10:21:00", "135 - " + motivoLongo}},
    };
    report::TTextFitter fitter;
    for (const auto& caso : casos)
        for (const std::string tpImp : {"1", "2"}) {
            // caso.faixa[1], the first protocol, tells the cases apart in the trace.
            SCOPED_TRACE(caso.faixa[1] + ", " + caso.versao + ", tpImp " + tpImp);
            ExportarPdf(Trocar(caso.xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), caso.versao);
            const std::vector<report::TPage> paginas = Paginas();
            ASSERT_GT(paginas.size(), 1u);
            for (size_t p = 0; p < paginas.size(); ++p) {
                std::vector<const report::TDrawText*> faixa;
                // Texts are matched whole, in the order of caso.faixa; a part drawn twice is
                // counted twice.
                for (const std::string& parte : caso.faixa)
                    for (const report::TDrawItem& item : paginas[p].items)
                        if (const auto* texto = std::get_if<report::TDrawText>(&item); texto && texto->text == parte)
                            faixa.push_back(texto);
                // Each part must appear exactly once per page, so a missing or repeated part fails
                // the page.
                ASSERT_EQ(faixa.size(), caso.faixa.size()) << "page " << p + 1;
                // Indexes 1 to size - 2 are the protocols: at least 6.5 points and the
                // default-constructed colour. The verdict at index 0 has no size check, and the
                // last text, status and reason, may shrink down to 4.5 points.
                for (size_t i = 1; i + 1 < faixa.size(); ++i) {
                    EXPECT_GE(faixa[i]->font.size, 6.5) << faixa[i]->text;
                    EXPECT_EQ(faixa[i]->color, report::TColor{}) << faixa[i]->text;
                }
                EXPECT_GE(faixa.back()->font.size, 4.5) << faixa.back()->text;
                // Everything else on the page; the strip's own texts are excluded so they are not
                // compared with themselves.
                const std::vector<report::TBox> desenhos = Desenhos(paginas[p], faixa, fitter);
                // Each line box of each strip text is compared with each drawn box, so a crossing
                // in either direction fails.
                for (const report::TDrawText* texto : faixa)
                    for (const report::TBox& linha : fitter.LineBoxes(*texto))
                        for (const report::TBox& desenho : desenhos)
                            EXPECT_FALSE(Cruzam(linha, desenho))
                                << "page " << p + 1 << ": \"" << texto->text << "\" at y " << linha.y
                                << " meets something drawn at " << desenho.x << ", " << desenho.y;
            }
        }
}

TEST_F(DacteImpresso, EveryCargoQuantityReachesThePage)
{
    // The slots show gross, base and measured weight, cubage and volumes;
    // every other quantity, and each of those a slot adds up, is listed
    // beside them with its type, unit and quantity, continuing when there
    // are more than two.
    const std::string estrado = CTeAssinado(); // the golden sample's only quantity: 18145 kg of "ESTRADO"
    // Seven quantities replace the single one. Weight, cubage and volumes fill the slots as bare
    // numbers, and the other four are listed with type, unit and quantity.
    const std::string varias = Trocar(
        estrado, "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>",
        "<infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>12345.5</qCarga></infQ>"
        "<infQ><cUnid>00</cUnid><tpMed>M3</tpMed><qCarga>0.25</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>VOLUMES-PL</tpMed><qCarga>17</qCarga></infQ>"
        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>"
        "<infQ><cUnid>02</cUnid><tpMed>PESO DECLARADO</tpMed><qCarga>2.5</qCarga></infQ>"
        "<infQ><cUnid>04</cUnid><tpMed>LITRAGEM</tpMed><qCarga>30000.5</qCarga></infQ>"
        "<infQ><cUnid>05</cUnid><tpMed>GAS NATURAL</tpMed><qCarga>99.1234</qCarga></infQ>");
    // Two quantities of unit 03 add up in the volumes slot: 10 + 5 = 15, printed as 15,0000. Each
    // one is also listed with its type.
    const std::string somadas = Trocar(
        estrado, "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>",
        "<infQ><cUnid>01</cUnid><tpMed>ESTRADO</tpMed><qCarga>18145</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>CAIXAS</tpMed><qCarga>10</qCarga></infQ>"
        "<infQ><cUnid>03</cUnid><tpMed>AVULSOS</tpMed><qCarga>5</qCarga></infQ>");
    const struct {
        std::string xml;
        std::vector<std::string> quantidades;
    } casos[] = {
        {estrado, {"ESTRADO: 18.145,0000 KG"}},
        {varias,
         {"12.345,5000", "0,2500", "17,0000", "ESTRADO: 18.145,0000 KG", "PESO DECLARADO: 2,5000 TON",
          "LITRAGEM: 30.000,5000 LITROS", "GAS NATURAL: 99,1234 MMBTU"}},
        // Volumes in boxes and loose units: "QTDE (VOL)" adds them up, and each is listed with its type.
        {somadas, {"15,0000", "ESTRADO: 18.145,0000 KG", "CAIXAS: 10,0000 UNIDADE", "AVULSOS: 5,0000 UNIDADE"}},
    };
    for (const auto& caso : casos)
        for (const std::string tpImp : {"1", "2"}) {
            // The trace names the case by its number of quantities.
            SCOPED_TRACE(std::to_string(caso.quantidades.size()) + " quantities, tpImp " + tpImp);
            ExportarPdf(Trocar(caso.xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), "3.00");
            const std::string corrido = TextoCorrido(temp.File("dacte.pdf"));
            for (const std::string& quantidade : caso.quantidades)
                EXPECT_NE(corrido.find(SemBrancos(quantidade)), std::string::npos) << quantidade << "\n" << corrido;
            // The first of the others stands on page 1.
            EXPECT_NE(TextoCorrido(temp.File("dacte.pdf"), 1).find("ESTRADO:18.145,0000KG"), std::string::npos);
        }
}

TEST_F(DacteImpresso, ContinuationPagesReadAsOneDocument)
{
    // A part that breaks again says where it goes on, a page holds a grid of
    // originating documents only when it lists some, and the DACTE says
    // "FOLHA" throughout.
    const std::string xml = CteNosLimites().xml;
    for (const std::string tpImp : {"1", "2"}) {
        SCOPED_TRACE("tpImp " + tpImp);
        ExportarPdf(Trocar(xml, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), "3.00a");
        const int paginas = PaginasDoPdf();
        ASSERT_GT(paginas, 1);
        // Page 1 says the originating documents go on to page 2.
        EXPECT_NE(TextoCorrido(temp.File("dacte.pdf"), 1).find("DOCUMENTOSORIGINÁRIOSCONTINUANAFOLHA2"),
                  std::string::npos);
        for (int pagina = 2; pagina <= paginas; ++pagina) {
            const std::string folha = TextoCorrido(temp.File("dacte.pdf"), pagina);
            // Only page 2 carries the documents' continuation title for this document.
            EXPECT_EQ(folha.find("DOCUMENTOSORIGINÁRIOS-CONTINUAÇÃO") != std::string::npos, pagina == 2) << pagina;
            // Each page except the last names the next page.
            if (pagina < paginas) {
                EXPECT_NE(folha.find("CONTINUANAFOLHA" + std::to_string(pagina + 1)), std::string::npos)
                    << pagina << "\n" << folha;
            }
        }
        EXPECT_EQ(TextoCorrido(temp.File("dacte.pdf")).find("PÁGINA"), std::string::npos);
    }
    // Seventy documents beyond the first page's twelve take two pages of
    // the list (sixty, or forty in landscape, a page): the first says where
    // the list goes on, and the second lists the rest.
    std::string nfes;
    // 82 keys ending 1000 to 1081: twelve on page 1, then a list over two more pages. The last
    // key, ending 1081, must be on page 3.
    for (int i = 0; i < 82; ++i)
        nfes += "<infNFe><chave>4316047220211200013655000000001057104844" + std::to_string(1000 + i) + "</chave></infNFe>";
    const std::string muitos = Trocar(
        CTeAssinado(),
        "<infNFe><chave>43160472202112000136550000000010571048440722</chave><dPrev>2016-10-30</dPrev></infNFe>", nfes);
    for (const std::string tpImp : {"1", "2"}) {
        SCOPED_TRACE("82 documents, tpImp " + tpImp);
        ExportarPdf(Trocar(muitos, "<tpImp>1</tpImp>", "<tpImp>" + tpImp + "</tpImp>"), "3.00");
        // Three pages in both templates.
        ASSERT_EQ(PaginasDoPdf(), 3);
        const std::string segunda = TextoCorrido(temp.File("dacte.pdf"), 2);
        const std::string terceira = TextoCorrido(temp.File("dacte.pdf"), 3);
        EXPECT_NE(segunda.find("DOCUMENTOSORIGINÁRIOS-CONTINUAÇÃOCONTINUANAFOLHA3"), std::string::npos) << segunda;
        EXPECT_NE(terceira.find("DOCUMENTOSORIGINÁRIOS-CONTINUAÇÃO"), std::string::npos);
        EXPECT_EQ(terceira.find("CONTINUANAFOLHA"), std::string::npos) << terceira;
        EXPECT_NE(terceira.find("CHAVE:43160472202112000136550000000010571048441081"), std::string::npos);
    }
}

// --- hostile documents and files ----------------------------------------------------------------

TEST_F(DacteImpresso, HostileDocumentsAndFilesEndInAClearErrorAndWriteNothing)
{
    // The DACTE prints CT-e that third parties issued; templates and logos
    // come from the host. Each of these once crashed the export or took
    // memory and time without bound.
    WriteAll(temp.File("enorme.png"), PngDeclaring(20000, 20000));
    struct Caso {
        std::string xml;
        std::string logotipo;
        std::string modelo;
        std::string esperado;
    };
    const std::string retrato = Modelo("3.00", "retrato.rtm");
    // An Id of 14000 digits, /dev/zero (which never ends) as logo and as template, and the
    // oversized PNG. Each message is matched only in part, since it quotes shortened values.
    const Caso casos[] = {
        {StringReplaceAll(CTeAssinado(), "CTe" + kChave, "CTe" + std::string(14000, '7')), "", retrato,
         "do CT-e (Id de infCte) não tem 44 dígitos."},
        {CTeAssinado(), "/dev/zero", retrato, "Imagem não pôde ser lida: /dev/zero"},
        {CTeAssinado(), temp.File("enorme.png"), retrato, "tem 20000 x 20000 pixels; o limite é 16777216 pixels"},
        {CTeAssinado(), "", "/dev/zero", "Modelo de relatório não pôde ser lido: /dev/zero"},
    };
    for (const Caso& caso : casos) {
        // Template and logo come from the case; the mapping, version and target stay fixed.
        dacte.SetParams("VersaoManual=3.00\r\nMappingFileName=" + Mapeamento("3.00") + "\r\nModeloRetrato=" +
                        caso.modelo + "\r\nLogotipoEmitente=" + caso.logotipo + "\r\nSalvarComo=" +
                        temp.File("dacte.pdf") + "\r\n");
        dacte.SetXML(caso.xml);
        const std::string mensagem = Mensagem([&] { dacte.Exportar(); });
        EXPECT_EQ(classe, "EqvtCTeException") << caso.esperado;
        EXPECT_NE(mensagem.find(caso.esperado), std::string::npos) << mensagem;
        // Even the 14000-digit Id must be quoted shortened: the whole message stays under 500
        // bytes.
        EXPECT_LT(mensagem.size(), 500u) << "values are quoted shortened";
        EXPECT_FALSE(fs::exists(temp.File("dacte.pdf")));
        EXPECT_TRUE(dacte.ModaisLiberados());
    }
}

// --- a 3.00a CT-e from a TX2 file, authorised by the local state web service ----------------

class Dacte300a : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Schemas and server lists are written under temp, now the start-up folder; TearDown
        // resets it to empty.
        SetStartupFolder(temp.Path());
        const std::string esquemas = temp.Path() + "Esquemas/3.00a/";
        fs::create_directories(esquemas);
        // Every 3.00a schema is copied, plus the mapping file the printer's parameters name.
        for (const auto& entrada : fs::directory_iterator(SharedDir() + "schemas/3.00a/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(SourceDir() + "data/Esquemas/3.00a/MappingCTe.txt", esquemas + "MappingCTe.txt");
        // The homologation and production server lists both name the local service for PR.
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        WriteAll(temp.File("cteServidoresProd.ini"), service.ServerList("PR", true));
        cte.SetVersaoManual(vm300a);
        cte.SetUF("PR");
        cte.SetCNPJ("99999999999999");
        cte.SetDiretorioTemplates(DataDir() + "Templates/");
        // Client certificate, password and CA come from the same TestPki the service was built
        // with.
        cte.SetCaminhoCertificado(pki.ClientP12());
        cte.SetSenhaCertificado(TestPki::ClientPassword());
        cte.SetCaminhoCACertificados(pki.CaPem());
        // Authorised documents are filed under tomador/, where Autorizado reads the cteProc.
        cte.SetDiretorioXmlTomadorServico(temp.Path() + "tomador/");
    }
    void TearDown() override { SetStartupFolder(""); }

    /// The road CT-e of the TX2 file, signed, sent to the local state web
    /// service and authorised: the service taker's cteProc.
    std::string Autorizado()
    {
        // The calls must run in this order: generate from TX2, sign, send, take the receipt, then
        // query it. Only the query's answer files the authorised document.
        std::string lote = cte.GerarXMLporTX2(SourceDir() + "tests/dataentry/data/cte300a_rodo.tx2");
        const std::string assinado = cte.AssinarCT(lote);
        TqvtCTeXmlUtils utils;
        const std::string recibo = utils.GetRecibo(cte.EnviarCT("1", assinado));
        // The receipt returned by the send has 15 characters.
        EXPECT_EQ(recibo.size(), 15u);
        cte.ConsultarRecibo(recibo);
        // The TX2 yields the key kChave, which names the filed file.
        return ReadAll(temp.Path() + "tomador/" + kChave + "-cte.xml");
    }

    std::string Parametros() const
    {
        return "VersaoManual=3.00a\r\nMappingFileName=" + temp.Path() + "Esquemas/3.00a/MappingCTe.txt\r\nModeloRetrato=" +
               DataDir() + "Templates/3.00a/Dacte/retrato.rtm\r\nModeloPaisagem=" + DataDir() +
               "Templates/3.00a/Dacte/paisagem.rtm\r\n";
    }

    // Members are built in declaration order: temp exists before pki writes under its path, and
    // pki before the service that uses it.
    TempFolder temp;
    TestPki pki{temp.Path() + "pki/"};
    StateWebService service{pki};
    TqvtCTe cte;
};

TEST_F(Dacte300a, TheAuthorisedDocumentPrintsWithItsQrCode)
{
    const std::string autorizado = Autorizado();
    const std::string protocolo = GetValueTag("nProt", autorizado);
    // The protocol read from the authorised XML has 15 characters and must appear in the printed
    // text.
    ASSERT_EQ(protocolo.size(), 15u);

    // The printer belongs to the component and is used by reference. The last check shows the
    // getter returns the same object each time.
    TqvtCTeDacte& dacte = *cte.GetDacteCTe();
    const std::string base = Parametros();
    dacte.SetParams(base + "SalvarComo=" + temp.File("dacte.pdf") + "\r\n");
    dacte.SetXML(autorizado);
    dacte.Exportar();
    // Both exports, PDF and images, must report no overflow and no overlap.
    EXPECT_TRUE(dacte.Transbordamentos().empty());
    EXPECT_TRUE(dacte.Sobreposicoes().empty());
    dacte.SetParams(base + "SalvarComo=" + temp.File("dacte.png") + "\r\nFormatoExportacao=2\r\n");
    dacte.Exportar();
    EXPECT_TRUE(dacte.Transbordamentos().empty());
    EXPECT_TRUE(dacte.Sobreposicoes().empty());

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

// The pictures of docs/ (150 pixels per inch): the authorised CT-e above in
// portrait and in landscape, cancelled, and the CT-e at the schema limits
// with its continuation page. Each is printed here and read back; with
// QVT_DOCS_DIR set (the docs folder) the test writes them there. The
// pictures committed in docs/ are read back too.
TEST_F(Dacte300a, ThePicturesOfTheDocsFolderCarryAReadableKeyAndQrCode)
{
    const std::string autorizado = Autorizado();
    // The cancelled picture uses status 101 with a cancellation reason in place of the
    // authorisation text.
    const std::string cancelado =
        Trocar(Trocar(autorizado, "<cStat>100</cStat>", "<cStat>101</cStat>"), GetValueTag("xMotivo", autorizado),
               "Cancelamento de CT-e homologado");
    const std::string chaveLimites = ChaveDosDocumentos();
    const std::string qrTx2 = "QR-Code:https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + kChave + "&tpAmb=2";
    const std::string qrLimites = "QR-Code:https://www.fazenda.pr.gov.br/cte/qrcode?chCTe=" + chaveLimites + "&tpAmb=1";
    // Each picture records the XML printed, the page image read, and the key and QR text expected
    // on it. The limits document has its own key and tpAmb 1.
    const struct {
        const char* figura;
        std::string xml;
        int pagina;
        std::string chave;
        std::string qr;
    } figuras[] = {
        {"dacte-retrato.png", autorizado, 1, kChave, qrTx2},
        {"dacte-paisagem.png", Trocar(autorizado, "<tpImp>1</tpImp>", "<tpImp>2</tpImp>"), 1, kChave, qrTx2},
        {"dacte-cancelado.png", cancelado, 1, kChave, qrTx2},
        {"dacte-limites.png", CteNosLimites().xml, 1, chaveLimites, qrLimites},
        {"dacte-continuacao.png", CteNosLimites().xml, 2, chaveLimites, qrLimites},
    };
    // A printer of its own, with its own report objects, exporting at 150 pixels per inch like the
    // pictures in docs/.
    TqvtMirelX mirel;
    TqvtMirelUtils utils;
    TqvtCTeDacte dacte(&mirel, &utils);
    mirel.PrintSettings().SetPngResolution(150);
    const char* docs = std::getenv("QVT_DOCS_DIR");
    for (const auto& figura : figuras) {
        SCOPED_TRACE(figura.figura);
        dacte.SetParams(Parametros() + "SalvarComo=" + temp.File("figura.png") + "\r\nFormatoExportacao=2\r\n");
        dacte.SetXML(figura.xml);
        dacte.Exportar();
        EXPECT_TRUE(dacte.Transbordamentos().empty());
        EXPECT_TRUE(dacte.Sobreposicoes().empty());
        // Page images are named figura-N.png after the target file name.
        const std::string pagina = temp.File("figura-" + std::to_string(figura.pagina) + ".png");
        const std::string codes = Barcodes(pagina);
        EXPECT_NE(codes.find("CODE-128:" + figura.chave), std::string::npos) << codes;
        EXPECT_NE(codes.find(figura.qr), std::string::npos) << codes;
        // Done only when QVT_DOCS_DIR is set; the copy overwrites any picture already there.
        if (docs)
            fs::copy_file(pagina, std::string(docs) + "/" + figura.figura, fs::copy_options::overwrite_existing);
        const std::string comitada = SourceDir() + "docs/" + figura.figura;
        // The committed picture must exist and decode to the same key and QR text.
        ASSERT_TRUE(fs::exists(comitada));
        const std::string lidos = Barcodes(comitada);
        EXPECT_NE(lidos.find("CODE-128:" + figura.chave), std::string::npos) << lidos;
        EXPECT_NE(lidos.find(figura.qr), std::string::npos) << lidos;
    }
}

} // namespace
} // namespace qvt::test
