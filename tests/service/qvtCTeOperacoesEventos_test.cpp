// The event operations of the main component against the local state web
// service: the correction letter from a TX2 file to the service taker's file
// and e-mail, the delivery receipt and its cancellation, the checks each
// operation makes before anything is built, and the settings copied into the
// events component before every call.

#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/mirel/MirelException.h"
#include "platform/mirel/TelemetrySink.h"
#include "platform/report/ExternalCommand.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"
#include "service/qvtCTeEventos.h"
#include "support/CteSamples.h"
#include "support/FileModes.h"
#include "support/MimeMessage.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/TestSmtpServer.h"
#include "support/XmlsecTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
// The CT-e key the TX2 letter names; filed letters and mailed attachments are named after it.
const std::string kChaveCCe = "41171099999999999999570020000024631000000108";
const std::string kProtocolo = "141180000090673";
const std::string kDataHora = "2024-05-10T10:00:00-03:00";

// Drops the first three characters of test::CteId, leaving the key used in event ids and file
// names; later tests rely on it being 44 digits.
std::string Key(int index) { return test::CteId(index).substr(3); }

/// The first element named tag (with its content), or "" when there is none.
std::string Element(const std::string& xml, const std::string& tag)
{
    // Matches the first "<tag", which also catches longer names starting with tag, and the first
    // closing tag. For tag "a" in "<a>x</a>": start 0, end 4, length 4+1+3-0 = 8, the whole
    // element. Either one missing gives "".
    const size_t start = xml.find("<" + tag);
    const size_t end = xml.find("</" + tag + ">");
    return start == std::string::npos || end == std::string::npos ? "" : xml.substr(start, end + tag.size() + 3 - start);
}

/// An event's detail as a document of its own, in the CT-e namespace it inherits.
std::string Detail(const std::string& signedEvent, const std::string& tag)
{
    std::string detail = Element(signedEvent, tag);
    // The element starts at index 0 of detail, so "<" plus the tag is tag.size()+1 characters. The
    // namespace therefore goes right after the name, ahead of any attributes or the closing
    // bracket.
    detail.insert(tag.size() + 1, " xmlns=\"" + kCteNs + "\"");
    return detail;
}

/// SHA-1 of the bytes, in Base64, computed apart from the library's own hash.
std::string Sha1Base64(const std::string& bytes)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    // SHA_DIGEST_LENGTH is 20, so the result is the Base64 of 20 raw bytes.
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return EncodeBase64(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string PdfText(const std::string& pdf)
{
    // pdftotext writes the text to standard output because of "-". A non-zero exit is recorded as
    // a failure, but the output is still returned.
    const report::TCommandResult result = report::RunCommand({"pdftotext", pdf, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

struct Outcome {
    std::string classe;
    std::string mensagem;
};

// Returns the class name and message of the qvt Exception the action throws. An empty Outcome
// means nothing was thrown.
Outcome Caught(const std::function<void()>& aAcao)
{
    try {
        aAcao();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

/// The main component with its server object open to the tests.
class MainCTe : public TqvtCTe {
public:
    using TqvtCTe::GetMirel;
};

class RecordingSink : public ITelemetrySink {
public:
    void Send(const TelemetryReport& report) override { reports.push_back(report); }
    std::string Field(size_t index, const std::string& name) const
    {
        // The first field of that name in the report at index wins; at throws when no report has
        // that index.
        for (const auto& [key, value] : reports.at(index).fields)
            if (key == name)
                return value;
        return "";
    }
    std::vector<TelemetryReport> reports;
};

class EventOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        LayOutSchemas("3.00");
        LayOutSchemas("3.00a");
        // The server list for homologation, written into the start-up folder, points PR at the
        // local service. A test switching to production writes the production list the same way.
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        cte = std::make_unique<MainCTe>();
        cte->SetUF("PR");
        cte->SetCNPJ("99999999999999");
        cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(test::TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        // With validation before sending, a request the schema refuses never reaches the service,
        // which several tests check through Posts.
        cte->SetValidarEsquemaAntesEnvio(true);
        cte->SetDiretorioXmlTomadorServico(tomador);
        cte->SetTelemetrySink(sink);
        // The CC-e mapping file of the layout, in the schema folder the host names.
        cte->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
    }
    void TearDown() override
    {
        cte.reset();
        SetStartupFolder("");
    }

    /// The national schemas of a layout beside the shipped mapping files, as a host installs them.
    void LayOutSchemas(const std::string& version) { test::LayOutSchemas(temp.Path() + "Esquemas/", version); }

    std::string LogFolder() const { return temp.Path() + "Log/"; }

    /// The content of the one log whose name ends in suffix (the log adds a final CR LF).
    std::string LastLog(const std::string& suffix) const
    {
        if (!fs::exists(LogFolder()))
            return "";
        // The newest by the time it was written (the milliseconds in a log's
        // name are not padded, so names do not sort by time).
        std::string newest;
        // Only read once newest is set, so its default value is never compared.
        fs::file_time_type newestTime;
        for (const auto& entry : fs::directory_iterator(LogFolder())) {
            const std::string name = entry.path().filename().string();
            // With >= an entry of equal time found later replaces the earlier one.
            if (name.ends_with(suffix) && (newest.empty() || entry.last_write_time() >= newestTime)) {
                newest = name;
                newestTime = entry.last_write_time();
            }
        }
        if (newest.empty())
            return "";
        std::string text = ReadAll(LogFolder() + newest);
        // The log adds a final CR LF; it is stripped so the content compares equal to the event
        // text.
        if (text.ends_with("\r\n"))
            text.resize(text.size() - 2);
        return text;
    }

    std::string XmlsecErrors(const std::string& signedEvent)
    {
        // A fresh numbered file per call, so verifying one event never overwrites another. An
        // empty result means xmlsec found no error in the infEvento signature against the test CA.
        const std::string file = temp.File("evento-" + std::to_string(++files) + ".xml");
        WriteAll(file, signedEvent);
        return test::XmlsecVerifyErrors(file, "infEvento", pki.CaPem());
    }

    std::string Tx2() const { return test::SourceDir() + "tests/dataentry/data/cce300.tx2"; }

    /// The posted events, so far.
    size_t Posts() const { return service.Requests().size(); }

    test::TempFolder temp;
    // Members initialise in declaration order: temp must exist before pki uses its path, and pki
    // before service uses it.
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::string tomador = temp.Path() + "tomador/";
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<MainCTe> cte;
    int files = 0;
};

// --- correction letter --------------------------------------------------------------------------------

TEST_F(EventOperationsTest, CorrectionLetterFromTx2IsSignedSentFiledAndMailed)
{
    const std::string evento = cte->GerarXMLCCeporTX2(Tx2());
    // The event Id is expected as ID, 110110, the key and the sequence in two digits. A later test
    // shows sequence 2 becoming 02.
    EXPECT_THAT(evento, StartsWith("<infEvento Id=\"ID110110" + kChaveCCe + "01\">"));

    const std::string resposta = cte->EnviarCCe(evento);
    // 135 is the accepted answer; CheckXmlAutorizado also counts 136 as authorised.
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");

    const std::string assinado = LastLog("-ped-eve.xml");
    EXPECT_THAT(assinado, StartsWith("<eventoCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><infEvento Id=\"ID110110"));
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00", "eventoCTe"), "");
    // The detail is checked as a standalone document in the namespace it inherits. Its text must
    // keep &, < and > escaped.
    const std::string detalhe = Detail(assinado, "evCCeCTe");
    EXPECT_EQ(test::SchemaErrors(detalhe, "3.00", "evCCeCTe"), "");
    EXPECT_THAT(detalhe, HasSubstr("<valorAlterado>PRESTACAO DE SERVICO &amp; TRANSPORTE &lt;INTERESTADUAL&gt;"
                                   "</valorAlterado>"));
    EXPECT_THAT(detalhe, HasSubstr("<campoAlterado>qCarga</campoAlterado>"));

    // Filed for the service taker as <key>-cce.xml: the event with its answer.
    const std::string arquivo = tomador + kChaveCCe + "-cce.xml";
    ASSERT_TRUE(fs::exists(arquivo));
    const std::string proc = ReadAll(arquivo);
    EXPECT_EQ(test::SchemaErrors(proc, "3.00", "procEventoCTe"), "");
    EXPECT_TRUE(cte->GetCTeEventos()->CheckXmlAutorizado(arquivo));

    // E-mailed by its key to the recipient of the e-mail settings.
    test::TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem());
    // The CA bundle lets the TLS connection to the test SMTP server verify its certificate.
    cte->GetMirel().EmailSettings().SetCaBundle(pki.CaPem());
    TqvtEmailSettings& email = *cte->GetEmailSettings();
    email.SetServidorSmtp("127.0.0.1");
    email.SetPorta(smtp.Port());
    email.SetEmailRemetente("emissor@transportadora.com.br");
    email.SetEmailDestinatario("tomador@cliente.com.br");
    email.SetAssunto("Carta de correção");
    email.SetTimeOut(10000);
    // Given the key, the send finds the letter in the service taker's folder; the attachment must
    // be that file byte for byte.
    cte->EnviarCCeTomador(kChaveCCe);
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_THAT(smtp.Messages()[0].rcptTo, ::testing::ElementsAre("tomador@cliente.com.br"));
    const test::MimeMessage mensagem = test::MimeMessage::Parse(smtp.Messages()[0].data);
    const auto anexo = std::find_if(mensagem.parts.begin(), mensagem.parts.end(),
                                    [&](const test::MimePart& p) { return p.Filename() == kChaveCCe + "-cce.xml"; });
    ASSERT_NE(anexo, mensagem.parts.end());
    EXPECT_EQ(anexo->body, proc);
}

// The host's folder as the README lays it out (Esquemas/<layout>/ with the
// national schemas and both mapping files under the executable's folder)
// and the component set up as its "Getting started" shows: the letter goes
// through with no call about its mapping file, whatever the host sets of
// the schema folder and layout, and whenever the start-up folder is known.
TEST_F(EventOperationsTest, TheCorrectionLetterGoesThroughSetUpAsTheReadmeShows)
{
    struct Caso {
        const char* nome;
        std::string diretorioEsquemas; // "": the default
        TVersaoManualCTe layout;
        std::string pastaLayout;
        bool pastaInicialDepois; // the start-up folder set after the component was made
    };
    const std::vector<Caso> casos = {
        {"the default schema folder", "", vm300, "3.00", false},
        {"the schema folder set in full", temp.Path() + "Esquemas", vm300, "3.00", false},
        {"the schema folder from the start-up folder", "\\Esquemas", vm300, "3.00", false},
        {"another layout", "", vm300a, "3.00a", false},
        {"the start-up folder set later", "", vm300, "3.00", true},
    };
    int sequencia = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The start-up folder is changed after the component is made. The mapping path must then
        // come from the folder current at use, not at construction.
        if (caso.pastaInicialDepois)
            SetStartupFolder(temp.Path() + "pki/");
        TqvtCTe host;
        if (caso.pastaInicialDepois)
            SetStartupFolder(temp.Path());
        host.SetUF("PR");
        host.SetCNPJ("99999999999999");
        host.SetAmbiente(akHomologacao);
        host.SetVersaoManual(caso.layout);
        if (!caso.diretorioEsquemas.empty())
            host.SetDiretorioEsquemas(caso.diretorioEsquemas);
        host.SetDiretorioTemplates(test::DataDir() + "Templates");
        host.SetCaminhoCertificado(pki.ClientP12());
        host.SetSenhaCertificado(test::TestPki::ClientPassword());
        host.SetCaminhoCACertificados(pki.CaPem());
        // A relative folder, expected to resolve under the start-up folder.
        host.SetDiretorioXmlTomadorServico("XmlTomadorServico");

        // The README's letter, one sequence number per case (the state
        // refuses an event it registered before).
        const std::string tx2 = temp.File("cce-" + std::to_string(++sequencia) + ".tx2");
        WriteAll(tx2, "formato=tx2\r\n\r\nINCLUIR\r\ncOrgao_8=41\r\ntpAmb_9=2\r\nCNPJ_10=99999999999999\r\n"
                      "chCTe_11=" + kChaveCCe + "\r\ndhEvento_12=" + kDataHora + "\r\nnSeqEvento_14=" +
                      std::to_string(sequencia) +
                      "\r\nINCLUIRINFCORRECAO\r\ngrupoAlterado_3=ide\r\ncampoAlterado_4=natOp\r\n"
                      "valorAlterado_5=PRESTACAO DE SERVICO\r\nSALVARINFCORRECAO\r\nSALVAR\r\n");
        const std::string evento = host.GerarXMLCCeporTX2(tx2);
        // The mapping path must resolve to the layout's folder under the start-up folder, with a
        // single separator whatever form the schema folder was given in.
        EXPECT_EQ(host.GetCTeEventos()->MappingFileNameCCe(),
                  temp.Path() + "Esquemas/" + caso.pastaLayout + "/MappingCCeCTe.txt");
        const std::string resposta = host.EnviarCCe(evento);
        EXPECT_EQ(GetValueTag("cStat", resposta), "135");
        EXPECT_TRUE(fs::exists(temp.Path() + "XmlTomadorServico/" + kChaveCCe + "-cce.xml"));
    }
}

// What the README tells a host to catch: qvt::Exception sees every failure,
// EqvtCTeException only the component's own. The letter's TX2 reading passes
// on the class its engine raised.
TEST_F(EventOperationsTest, ALetterWithoutItsMappingFileFailsBelowTheComponentsOwnExceptions)
{
    // Without the mapping file, the TX2 reading raises EOleException, which the EqvtCTeException
    // handler does not catch. Its message names the path with no doubled slash.
    fs::remove(temp.Path() + "Esquemas/3.00/MappingCCeCTe.txt");
    bool propria = false;
    Outcome raiz;
    try {
        cte->GerarXMLCCeporTX2(Tx2());
    } catch (const EqvtCTeException&) {
        propria = true;
    } catch (const Exception& e) {
        raiz = {e.ClassName(), e.Message()};
    }
    EXPECT_FALSE(propria);
    EXPECT_EQ(raiz.classe, "EOleException");
    EXPECT_THAT(raiz.mensagem, HasSubstr("Esquemas/3.00/MappingCCeCTe.txt"));
    EXPECT_THAT(raiz.mensagem, Not(HasSubstr("3.00//")));
}

TEST_F(EventOperationsTest, CorrectionLetterIsExportedAndMailedWithItsPdf)
{
    cte->EnviarCCe(cte->GerarXMLCCeporTX2(Tx2()));
    const std::string arquivo = tomador + kChaveCCe + "-cce.xml";
    const std::string proc = ReadAll(arquivo);

    // Exported: the PDF's text holds both corrections.
    const std::string pdf = temp.File("carta.pdf");
    // Format 1 writes a PDF; the text checks cover both corrections, one with characters that are
    // escaped in the XML.
    cte->ExportarCCe(proc, "", pdf, 1);
    const std::string texto = PdfText(pdf);
    EXPECT_THAT(texto, HasSubstr("CARTA DE CORREÇÃO ELETRÔNICA"));
    EXPECT_THAT(texto, HasSubstr("PRESTACAO DE SERVICO & TRANSPORTE <INTERESTADUAL>"));
    EXPECT_THAT(texto, HasSubstr("natOp"));
    EXPECT_THAT(texto, HasSubstr("qCarga"));
    EXPECT_THAT(texto, HasSubstr("Peso bruto 1.250 kg & cubagem e 3 m3"));

    // E-mailed with the PDF of that letter, exported into the temporary folder
    // the "SalvarComo" parameter names.
    const std::string pdfTemporario = cte->GetCTeEventos()->GetDiretorioTemporario() + kChaveCCe + "-cce.pdf";
    // The PDF goes where the events component's temporary folder and the key put it, and is then
    // removed. The mail must therefore produce it again, and the final comparison reads the file
    // the send wrote back.
    cte->ExportarCCe(proc, "", pdfTemporario, 1);
    fs::remove(pdfTemporario);
    test::TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem());
    cte->GetMirel().EmailSettings().SetCaBundle(pki.CaPem());
    TqvtEmailSettings& email = *cte->GetEmailSettings();
    email.SetServidorSmtp("127.0.0.1");
    email.SetPorta(smtp.Port());
    email.SetEmailRemetente("emissor@transportadora.com.br");
    email.SetEmailDestinatario("tomador@cliente.com.br");
    email.SetTimeOut(10000);
    cte->GetCTeEventos()->SetAnexarDactePDF(true);
    cte->EnviarCCeTomador(kChaveCCe);
    ASSERT_EQ(smtp.Messages().size(), 1u);
    const test::MimeMessage mensagem = test::MimeMessage::Parse(smtp.Messages()[0].data);
    std::vector<std::string> nomes;
    for (const test::MimePart& parte : mensagem.parts)
        if (!parte.Filename().empty())
            nomes.push_back(parte.Filename());
    EXPECT_THAT(nomes, ::testing::ElementsAre(kChaveCCe + "-cce.xml", kChaveCCe + "-cce.pdf"));
    // The last part is the PDF, which starts with %PDF-.
    EXPECT_EQ(mensagem.parts.back().body.substr(0, 5), "%PDF-");
    EXPECT_EQ(mensagem.parts.back().body, ReadAll(pdfTemporario));
}

TEST_F(EventOperationsTest, CorrectionLetterOfAKeyTakesSequenceAndDetailInTheirPlaces)
{
    // The detail carries the condition-of-use text of layout 3.00, so the event validates against
    // its schema.
    const std::string detalhe = "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>ide"
                                "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>Frete</valorAlterado>"
                                "</infCorrecao><xCondUso>" +
                                TqvtCCeCTeDatasetXControl::CondicaoUso(vm300) + "</xCondUso></evCCeCTe>";
    // Sequence 2 is expected in nSeqEvento and as the Id's final 02. The first telemetry report
    // names the EnviarCCe action.
    const std::string resposta = cte->EnviarCCe(Key(0), kDataHora, detalhe, "2");
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    const std::string assinado = LastLog("-ped-eve.xml");
    EXPECT_THAT(assinado, HasSubstr("<nSeqEvento>2</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCCeCTe>"));
    EXPECT_THAT(assinado, HasSubstr("<infEvento Id=\"ID110110" + Key(0) + "02\">"));
    EXPECT_EQ(test::SchemaErrors(Detail(assinado, "evCCeCTe"), "3.00", "evCCeCTe"), "");
    EXPECT_TRUE(fs::exists(tomador + Key(0) + "-cce.xml"));
    EXPECT_EQ(sink->Field(0, "Acao"), "EnviarCCe");
}

TEST_F(EventOperationsTest, KeysThatAreNotFortyFourDigitsAreRefusedBeforeSigning)
{
    // 43 digits, and the same with a letter appended to make 44 characters: neither passes.
    // Nothing is posted and no request log is written.
    for (const std::string& chave : {Key(0).substr(1), Key(0).substr(1) + "X"}) {
        SCOPED_TRACE(chave);
        const Outcome out = Caught([&] { cte->EnviarCCe(chave, kDataHora, "<evCCeCTe/>", "1"); });
        EXPECT_EQ(out.classe, "EqvtCTeCheckParams");
        EXPECT_EQ(out.mensagem, "A chave do CTe deve possuir exatamente 44 números");
    }
    EXPECT_EQ(Posts(), 0u);
    EXPECT_EQ(LastLog("-ped-eve.xml"), "");
}

TEST_F(EventOperationsTest, CorrectionLetterMailNamesTheFileOfTheKeyOrTakesAnExistingFile)
{
    const std::string porChave = tomador + Key(0) + "-cce.xml";
    Outcome out = Caught([&] { cte->EnviarCCeTomador(Key(0)); });
    EXPECT_EQ(out.classe, "EqvtCTeCCeException");
    // A key with no filed letter names the file it looked for: the key plus -cce.xml in the
    // service taker's folder.
    EXPECT_EQ(out.mensagem, "Erro ao enviar CCe ao Tomador: Arquivo: [" + porChave + "] XML da CCe não foi encontrado");

    // A text that is neither a file nor a key names no file.
    out = Caught([&] { cte->EnviarCCeTomador("../tomador-" + Key(0)); });
    EXPECT_EQ(out.classe, "EqvtCTeCheckParams");

    // With AnexarDactePDF the PDF must exist where the export put it.
    const std::string arquivo = temp.File("carta.xml");
    WriteAll(arquivo, "<procEventoCTe/>");
    cte->GetCTeEventos()->SetAnexarDactePDF(true);
    // An existing XML is accepted, but with AnexarDactePDF set the send fails because no PDF was
    // exported for it.
    out = Caught([&] { cte->EnviarCCeTomador(arquivo); });
    EXPECT_EQ(out.classe, "EqvtCTeCCeException");
    EXPECT_THAT(out.mensagem, StartsWith("Erro ao enviar CCe ao Tomador: "));

    // An empty argument on the events component is refused before any lookup.
    out = Caught([&] { cte->GetCTeEventos()->EnviarCCeTomador(""); });
    EXPECT_EQ(out.mensagem,
              "Erro ao enviar CCe ao Tomador: É necessário informar o arquivo XML para Anexar no Email.");
}

TEST_F(EventOperationsTest, AnAuthorisedLetterHasStatus135Or136)
{
    TqvtCTeEventos& eventos = *cte->GetCTeEventos();
    // A minimal answer holding only its cStat: 135 and 136 count as authorised, 573 does not, and
    // printing refuses what is not authorised.
    const auto resposta = [](const std::string& cStat) {
        return "<procEventoCTe><retEventoCTe><infEvento><cStat>" + cStat + "</cStat></infEvento></retEventoCTe>"
               "</procEventoCTe>";
    };
    EXPECT_TRUE(eventos.CheckXmlAutorizado(resposta("135")));
    EXPECT_TRUE(eventos.CheckXmlAutorizado(resposta("136")));
    EXPECT_FALSE(eventos.CheckXmlAutorizado(resposta("573")));
    EXPECT_NO_THROW(eventos.CheckXmlImpressao(resposta("136")));
    const Outcome out = Caught([&] { eventos.CheckXmlImpressao(resposta("573")); });
    EXPECT_EQ(out.classe, "EqvtCTeEventosException");
    EXPECT_EQ(out.mensagem, "A CCe não está Autorizada.");
}

// --- disagreement and the copy of the settings ------------------------------------------------------------

TEST_F(EventOperationsTest, DisagreementObservationOfFifteenToTwoHundredFiftyFiveCharacters)
{
    // 14 and 256 are refused before anything is built or posted.
    for (const size_t tamanho : {size_t {14}, size_t {256}}) {
        const Outcome out = Caught([&] { cte->EnviarDesacordo(Key(0), kDataHora, std::string(tamanho, 'a'), "1"); });
        EXPECT_EQ(out.classe, "EqvtCTeException");
        EXPECT_EQ(out.mensagem, "Campo observação deve conter no mínimo 15 e no máximo 255 caracteres");
    }
    EXPECT_EQ(Posts(), 0u);
    for (const size_t tamanho : {size_t {15}, size_t {255}}) {
        // "Ação & " is seven characters, so the text is exactly tamanho characters long. In UTF-8
        // it is two bytes longer, so at 255 a byte count would have refused it, yet the service
        // answers: the limit counts characters.
        const std::string observacao = "Ação & " + std::string(tamanho - 7, 'x');
        const std::string resposta = cte->EnviarDesacordo(Key(0), kDataHora, observacao, "1");
        EXPECT_EQ(GetValueTag("cStat", resposta), tamanho == 15 ? "135" : "631"); // the second is a duplicate
    }
    // The newest request is the 255-character one, with & escaped.
    EXPECT_THAT(LastLog("-ped-eve.xml"), HasSubstr("<xObs>Ação &amp; xxxx"));
}

TEST_F(EventOperationsTest, EverySettingChangeReachesTheNextEvent)
{
    // Settings changed on the main component are copied into the events component's letter
    // settings by the next event. Its parameter text lists the template, an empty logo and the
    // copies, CR LF separated.
    cte->GetDacteSettings()->SetModeloRTMCCe("minhaCarta.rtm");
    cte->GetDacteSettings()->SetQtdeCopias(3);
    cte->EnviarCCe(cte->GerarXMLCCeporTX2(Tx2()));
    TqvtCTeEventos& eventos = *cte->GetCTeEventos();
    EXPECT_EQ(eventos.ImpressaoCCeSettings()->ModeloRTM(), "minhaCarta.rtm");
    EXPECT_EQ(eventos.ImpressaoCCeSettings()->QtdeCopias(), 3);
    EXPECT_EQ(eventos.ImpressaoCCeSettings()->GetParams(),
              "ModeloRTM=minhaCarta.rtm\r\nLogotipoEmitente=\r\nQtdeCopias=3\r\n");

    // Another environment, state and CNPJ reach the next event.
    WriteAll(temp.File("cteServidoresProd.ini"), service.ServerList("PR"));
    cte->SetAmbiente(akProducao);
    cte->SetCNPJ("11111111111111");
    // The detail of the previous signed letter is reused, so only the environment, CNPJ and key
    // change.
    cte->EnviarCCe(Key(1), kDataHora, Element(LastLog("-ped-eve.xml"), "evCCeCTe"), "1");
    EXPECT_THAT(LastLog("-ped-eve.xml"), HasSubstr("<tpAmb>1</tpAmb><CNPJ>11111111111111</CNPJ>"));
}

TEST_F(EventOperationsTest, EpecSigningAndSendingFailuresReachTheHostAsTheFrameSays)
{
    // A signing failure reaches the host as EqvtCTeSignatureException with its message.
    Outcome out = Caught([&] { cte->AssinarEPEC("<infEvento><tpEvento>110113</tpEvento></infEvento>"); });
    EXPECT_EQ(out.classe, "EqvtCTeSignatureException");
    EXPECT_EQ(out.mensagem, "Campo Id não encontrado para o Evento");
    ASSERT_FALSE(sink->reports.empty());
    EXPECT_EQ(sink->reports.back().kind, "Exception");
    EXPECT_EQ(sink->Field(sink->reports.size() - 1, "Acao"), "AssinarEPEC");

    // A send without an address raises the address exception itself; the
    // report names EqvtCTeException and prefixes the message.
    std::string cte300 = test::UnsignedCte(0);
    // The 18 characters replaced are exactly "<tpEmis>1</tpEmis>", now with 4.
    cte300.replace(cte300.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>4</tpEmis>");
    const std::string assinado = cte->AssinarEPEC(cte->MontarEPEC(cte300, kDataHora, "Sistemas da SEFAZ fora do ar"));
    // The server list now holds only a status-service address for PR. The EPEC send finds no
    // address of its own and fails before posting.
    WriteAll(temp.File("cteServidoresHom.ini"), "[PR]\r\nCteStatusServico=https://127.0.0.1:1/ws\r\n");
    out = Caught([&] { cte->EnviarEPEC(assinado); });
    EXPECT_EQ(out.classe, "EqvtCTeAddressException");
    const size_t ultimo = sink->reports.size() - 1;
    EXPECT_EQ(sink->Field(ultimo, "Acao"), "EnviarEPEC");
    EXPECT_EQ(sink->Field(ultimo, "ClasseExcecao"), "EqvtCTeException");
    EXPECT_EQ(sink->Field(ultimo, "Mensagem"), "Erro ao enviar EPEC: " + out.mensagem);
    EXPECT_EQ(Posts(), 0u);
}

// --- delivery receipts ------------------------------------------------------------------------------------

class DeliveryReceiptTest : public EventOperationsTest {
protected:
    void SetUp() override
    {
        EventOperationsTest::SetUp();
        // Delivery receipts are built on layout 3.00a, whose schemas SetUp laid out.
        cte->SetVersaoManual(vm300a);
    }

    std::string Enviar(const std::string& aImagem, const std::string& aNotas, const std::string& aNome = "Maria Silva",
                       const std::string& aLatitude = "-25.428400", const std::string& aLongitude = "-49.273300")
    {
        return cte->EnviarComprovanteEntrega(Key(0), kDataHora, kProtocolo, kDataHora, "12345678900", aNome, aLatitude,
                                             aLongitude, aImagem, aNotas, "1");
    }
};

TEST_F(DeliveryReceiptTest, AReceiptWithAnImageAndItsCancellationGoEndToEnd)
{
    // 300 bytes of (i*37+11) mod 256, such as 11, 48 and 85, which include zero and non-text
    // bytes, so the image must be read as binary.
    std::string imagem(300, '\0');
    for (size_t i = 0; i < imagem.size(); ++i)
        imagem[i] = static_cast<char>(i * 37 + 11);
    const std::string arquivo = temp.File("entrega.png");
    WriteAll(arquivo, imagem);
    const std::string notaA(44, '1'), notaB(44, '2');

    // Two note keys separated by a semicolon, and a name whose & must be escaped.
    const std::string resposta = Enviar(arquivo, notaA + ";" + notaB, "Maria & Filhos");
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");
    const std::string assinado = LastLog("-ped-eve.xml");
    EXPECT_EQ(XmlsecErrors(assinado), "");
    EXPECT_EQ(test::SchemaErrors(assinado, "3.00a", "eventoCTe"), "");
    const std::string detalhe = Detail(assinado, "evCECTe");
    EXPECT_EQ(test::SchemaErrors(detalhe, "3.00a", "evCECTe"), "");
    EXPECT_THAT(assinado, HasSubstr("<tpEvento>110180</tpEvento>"));
    // The hash is SHA-1 over the key followed by the image's Base64, itself in Base64, recomputed
    // here apart from the component.
    EXPECT_THAT(detalhe, HasSubstr("<hashEntrega>" + Sha1Base64(Key(0) + EncodeBase64(imagem)) + "</hashEntrega>"));
    EXPECT_THAT(detalhe, HasSubstr("<xNome>Maria &amp; Filhos</xNome><latitude>-25.428400</latitude>"
                                   "<longitude>-49.273300</longitude>"));
    EXPECT_THAT(detalhe, HasSubstr("<infEntrega><chNFe>" + notaA + "</chNFe></infEntrega><infEntrega><chNFe>" + notaB +
                                   "</chNFe></infEntrega></evCECTe>"));
    ASSERT_TRUE(fs::exists(tomador + Key(0) + "-cent.xml"));
    EXPECT_EQ(test::SchemaErrors(ReadAll(tomador + Key(0) + "-cent.xml"), "3.00a", "procEventoCTe"), "");

    // The cancellation names the receipt by the protocol number the service returned for it.
    const std::string protocoloCE = GetValueTag("nProt", resposta);
    const std::string cancelamento = cte->CancelarComprovanteEntrega(Key(0), kDataHora, kProtocolo, protocoloCE, "1");
    EXPECT_EQ(GetValueTag("cStat", cancelamento), "135");
    const std::string cancelado = LastLog("-ped-eve.xml");
    EXPECT_EQ(XmlsecErrors(cancelado), "");
    EXPECT_THAT(cancelado, HasSubstr("<tpEvento>110181</tpEvento>"));
    EXPECT_EQ(test::SchemaErrors(Detail(cancelado, "evCancCECTe"), "3.00a", "evCancCECTe"), "");
    EXPECT_THAT(cancelado, HasSubstr("<nProtCE>" + protocoloCE + "</nProtCE>"));
    EXPECT_TRUE(fs::exists(tomador + Key(0) + "-canccent.xml"));
}

TEST_F(DeliveryReceiptTest, DetailFollowsItsArguments)
{
    struct Caso {
        std::string nome, imagem, notas, latitude;
        std::string esperado, ausente;
    };
    const std::string nota(44, '3');
    const std::vector<Caso> casos = {
        // A path to no file is hashed as its text.
        {"missing image", temp.File("nada.png"), nota, "-25.428400",
         "<hashEntrega>" + Sha1Base64(Key(0) + temp.File("nada.png")) + "</hashEntrega>", ""},
        {"no image", "", nota, "-25.428400", "<hashEntrega>" + Sha1Base64(Key(0)) + "</hashEntrega>", ""},
        {"one key", "", nota, "", "</dhHashEntrega><infEntrega><chNFe>" + nota + "</chNFe></infEntrega></evCECTe>",
         "<latitude>"},
        // The character after the first key separates them.
        {"comma", "", nota + "," + std::string(44, '4'),
         "", "<infEntrega><chNFe>" + nota + "</chNFe></infEntrega><infEntrega><chNFe>" + std::string(44, '4'), ""},
        {"no keys", "", "", "", "</dhHashEntrega></evCECTe>", "<infEntrega>"},
    };
    int sequencia = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const std::string resposta = cte->EnviarComprovanteEntrega(
            Key(0), kDataHora, kProtocolo, kDataHora, "12345678900", "Maria Silva", caso.latitude, caso.latitude,
            caso.imagem, caso.notas, std::to_string(++sequencia));
        EXPECT_EQ(GetValueTag("cStat", resposta), "135");
        const std::string detalhe = Detail(LastLog("-ped-eve.xml"), "evCECTe");
        EXPECT_THAT(detalhe, HasSubstr(caso.esperado));
        if (!caso.ausente.empty()) {
            EXPECT_THAT(detalhe, Not(HasSubstr(caso.ausente)));
        }
    }
}

// The photo is read only as a regular file within its bound: a pipe or a
// device ("/dev/zero" once grew without end) fails at once, naming the file
// and why, and nothing is sent.
TEST_F(DeliveryReceiptTest, AnImageThatIsNoRegularFileOrTooLargeIsRefusedBeforeAnythingIsSent)
{
    // A FIFO with no writer would block a plain open. The 5-second bound checks it is refused
    // without waiting.
    test::MakeFifo(temp.File("fila.png"));
    const std::string grande = temp.File("grande.png");
    WriteAll(grande, "");
    // resize_file makes a file one byte over the limit without writing its contents.
    fs::resize_file(grande, TqvtCTe::kMaxBytesImagemEntrega + 1);
    const std::pair<std::string, std::string> casos[] = {
        {temp.File("fila.png"), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {grande, "Larger than " + std::to_string(TqvtCTe::kMaxBytesImagemEntrega) + " bytes"},
    };
    for (const auto& caso : casos) {
        const std::string& imagem = caso.first;
        const std::string& motivo = caso.second;
        SCOPED_TRACE(imagem);
        const auto inicio = std::chrono::steady_clock::now();
        const Outcome out = Caught([&] { Enviar(imagem, std::string(44, '1')); });
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
        EXPECT_EQ(out.classe, "EInOutError");
        EXPECT_EQ(out.mensagem, "Cannot read file \"" + imagem + "\". " + motivo);
    }
    EXPECT_EQ(Posts(), 0u);
}

TEST_F(DeliveryReceiptTest, TheFirstEmptyArgumentIsNamedBeforeAnythingIsBuilt)
{
    // Each required argument is emptied in turn. Location, image and notes are passed empty
    // throughout, showing they are not required.
    const std::vector<std::string> nomes = {"aChaveCTe", "aDataHoraEvento", "aNumProtocolo", "aDataHoraEntrega",
                                            "aDocumentoPessoa", "aNomePessoa", "aSequenciaEvento"};
    for (size_t i = 0; i < nomes.size(); ++i) {
        std::vector<std::string> a = {Key(0), kDataHora, kProtocolo, kDataHora, "123", "Maria", "1"};
        a[i] = "";
        if (nomes[i] == "aNomePessoa")
            a[6] = ""; // with the sequence empty too, the name is named first
        const Outcome out = Caught([&] {
            cte->EnviarComprovanteEntrega(a[0], a[1], a[2], a[3], a[4], a[5], "", "", "", "", a[6]);
        });
        EXPECT_EQ(out.classe, "EqvtCTeCheckParams");
        EXPECT_EQ(out.mensagem, "O parâmetro " + nomes[i] + " está vazio.");
    }
    const std::vector<std::string> nomesCancelamento = {"aChaveCTe", "aDataHoraEvento", "aNumProtocolo",
                                                        "aNumProtocoloCE", "aSequenciaEvento"};
    for (size_t i = 0; i < nomesCancelamento.size(); ++i) {
        std::vector<std::string> a = {Key(0), kDataHora, kProtocolo, kProtocolo, "1"};
        a[i] = "";
        const Outcome out = Caught([&] { cte->CancelarComprovanteEntrega(a[0], a[1], a[2], a[3], a[4]); });
        EXPECT_EQ(out.mensagem, "O parâmetro " + nomesCancelamento[i] + " está vazio.");
    }
    // Blanks are a value: the check lets them through to the schema.
    const Outcome out = Caught([&] { cte->CancelarComprovanteEntrega(Key(0), kDataHora, " ", kProtocolo, "1"); });
    // A single blank passes the emptiness check. Nothing is posted in this whole test, because the
    // schema validation set in SetUp refuses it.
    EXPECT_NE(out.mensagem, "O parâmetro aNumProtocolo está vazio.");
    EXPECT_EQ(Posts(), 0u);
}

} // namespace
} // namespace qvt
