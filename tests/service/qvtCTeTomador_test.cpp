// The service taker's files made on demand by TqvtCTe and their e-mail: the
// authorised CT-e from its logs, the cancellation and event files, the
// voiding file, and the e-mail to the local SMTP sink, whose message parses
// back into the files sent; the checks with their messages in their order.

#include "TomadorFixture.h"

#include "foundations/qvtCTeXMLLogs.h"
#include "platform/mirel/MailSender.h"
#include "platform/report/ExternalCommand.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTeEventos.h"
#include "support/Environment.h"
#include "support/FileModes.h"
#include "support/MimeMessage.h"
#include "support/SchemaCheck.h"
#include "support/TestSmtpServer.h"
#include "support/WriteFaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>

namespace qvt {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kSenhaSmtp = "s3nh@-do-smtp";

/// The text of a PDF file as pdftotext reads it.
std::string PdfText(const std::string& pdf)
{
    const report::TCommandResult result = report::RunCommand({"pdftotext", "-layout", pdf, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

/// The access key as the DACTE prints it: groups of four digits.
std::string KeyInGroups(const std::string& chave)
{
    std::string grupos;
    for (size_t i = 0; i < chave.size(); i += 4)
        grupos += (i ? " " : "") + chave.substr(i, 4);
    return grupos;
}

// The older cancellation request and its answer, as their logs hold them.
std::string PedidoCancelamento(const std::string& chave)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cancCTe xmlns=\"" + kCteNs +
           "\" versao=\"1.04\"><infCanc Id=\"ID" + chave +
           "\"><tpAmb>2</tpAmb><xServ>CANCELAR</xServ><chCTe>" + chave +
           "</chCTe><nProt>141240000000001</nProt><xJust>Erro na emissao do frete</xJust></infCanc></cancCTe>\r\n";
}

std::string RetornoCancelamento(const std::string& chave)
{
    return "<retCancCTe xmlns=\"" + kCteNs + "\" versao=\"1.04\"><infCanc><tpAmb>2</tpAmb><cUF>41</cUF>"
           "<verAplic>PR</verAplic><cStat>101</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo><chCTe>" +
           chave + "</chCTe></infCanc></retCancCTe>";
}

class TomadorServicoTest : public TomadorTest {
protected:
    /// Sends CT-e 0 and queries its receipt: the names of the batch log and of the receipt log.
    std::pair<std::string, std::string> SendAndQuery()
    {
        std::string lote = UnsignedBatch(1);
        cte->EnviarCT("7", cte->AssinarCT(lote));
        cte->ConsultarRecibo(service.Receipts().back());
        return {OneFileEndingIn(LogFolder(), "-7-env-lot.xml"),
                OneFileEndingIn(LogFolder(), "-" + service.Receipts().back() + "-pro-rec.xml")};
    }

    /// Points the component's e-mail at the sink, with a login over STARTTLS.
    void UseSink(const TestSmtpServer& sink)
    {
        TqvtEmailSettings& mail = *cte->GetEmailSettings();
        mail.SetServidorSmtp("127.0.0.1");
        mail.SetPorta(sink.Port());
        mail.SetEmailRemetente("emissor@transportadora.com.br");
        mail.SetEmailDestinatario("tomador@cliente.com.br");
        mail.SetAssunto("CT-e " + Key(0));
        mail.SetMensagem("Segue o conhecimento.");
        mail.SetAutenticacao(true);
        mail.SetUsuario("emissor");
        mail.SetSenha(kSenhaSmtp);
        mail.SetTimeOut(10000);
        mail.SetCaminhoCACertificados(pki.CaPem());
    }

    /// The attachments of the one message the sink got: file name and bytes.
    static std::vector<std::pair<std::string, std::string>> Attachments(const TestSmtpServer& sink)
    {
        std::vector<std::pair<std::string, std::string>> anexos;
        const auto messages = sink.Messages();
        if (messages.size() != 1)
            return anexos;
        for (const MimePart& part : MimeMessage::Parse(messages[0].data).parts)
            if (!part.Filename().empty())
                anexos.emplace_back(part.Filename(), part.body);
        return anexos;
    }

    /// Every file under the temporary folder of the component.
    std::vector<std::string> Temporaries()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(cte->GetDiretorioTemporario()))
            found.push_back(entry.path().string());
        return found;
    }

    /// Both exception logs, where an exception may have written its line.
    std::string ExceptionLogs()
    {
        std::string text;
        for (const std::string& log : {temp.File("cte_exception.log"), temp.File("LogErro/cte_exception.log")})
            if (fs::exists(log))
                text += ReadAll(log);
        return text;
    }

    void SetUp() override
    {
        TomadorTest::SetUp();
        cte->SetDiretorioTemporario(temp.Path() + "tmp/");
    }
};

// --- the authorised CT-e on demand ----------------------------------------------------------------

TEST_F(TomadorServicoTest, GerarXMLEnvioTomadorServicoChecksInOrder)
{
    struct Case {
        std::string chave, envio, consulta, mensagem;
    };
    const Case cases[] = {
        {"123", "", "", "Log de consulta de Recibo não informado"},
        {Key(0).substr(1), "", "log", "Chave informada está vazia ou inválida"},
        {"", "env", "log", "Chave informada está vazia ou inválida"},
        // The key names the pointer file the builder uses up: digits only.
        {"../" + Key(0).substr(3), "env", "log", "Chave informada está vazia ou inválida"},
        {Key(0), "", "log", "Log de envio não informado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mensagem);
        sink->reports.clear();
        EXPECT_EQ(RaisedBy([&] { cte->GerarXMLEnvioTomadorServico(c.chave, c.envio, c.consulta, ""); }),
                  (Raised {"EqvtCTeCheckParams", c.mensagem}));
        EXPECT_EQ(sink->Kinds(), (std::vector<std::string> {"Ping:GerarXMLEnvioTomadorServico",
                                                            "Exception:GerarXMLEnvioTomadorServico"}));
    }
}

TEST_F(TomadorServicoTest, GerarXMLEnvioTomadorServicoTakesEitherQueryLogAsNameOrPathOrText)
{
    const auto [logEnvio, logRecibo] = SendAndQuery();
    const std::string esperado = ReadAll(tomador + Key(0) + "-cte.xml");
    cte->ConsultarCT(Key(0));
    const std::string logSituacao = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-sit.xml");
    gerados.clear();

    // A file name of the log folder, a whole path, or the log's XML itself.
    const std::string xml = cte->GerarXMLEnvioTomadorServico(Key(0), logEnvio, logRecibo, temp.File("a.xml"));
    EXPECT_EQ(xml, esperado);
    EXPECT_EQ(ReadAll(temp.File("a.xml")), esperado);
    EXPECT_EQ(cte->GerarXMLEnvioTomadorServico(Key(0), LogFolder() + logEnvio, LogFolder() + logSituacao,
                                               temp.File("b.xml")),
              esperado);
    EXPECT_EQ(cte->GerarXMLEnvioTomadorServico(Key(0), ReadAll(LogFolder() + logEnvio),
                                               ReadAll(LogFolder() + logSituacao), ""),
              esperado);
    EXPECT_EQ(gerados, (std::vector<std::string> {temp.File("a.xml"), temp.File("b.xml")}));
    EXPECT_EQ(SchemaErrors(xml, "3.00", "procCTe"), "");
}

// --- cancellation, events and voiding files --------------------------------------------------------------

TEST_F(TomadorServicoTest, GerarXmlCancelamentoDestinatarioPicksItsTemplateAndWhereToWrite)
{
    // The older message, given as texts; the answer inside its SOAP envelope
    // (as the older cancellation service's log keeps it) comes out as its element.
    const std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3"
                                 ".org/2003/05/soap-envelope\"><soap:Body><cteCancelamentoCTResult xmlns=\"" +
                                 kCteNs + "/wsdl/CteCancelamento\">" + RetornoCancelamento(Key(0)) +
                                 "</cteCancelamentoCTResult></soap:Body></soap:Envelope>";
    const std::string xml =
        cte->GerarXmlCancelamentoDestinatario(Key(0), PedidoCancelamento(Key(0)), envelope, temp.File("canc.xml"));
    EXPECT_THAT(xml, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procCancCTe xmlns=\"" + kCteNs +
                                "\" versao=\"3.00\"><cancCTe"));
    EXPECT_THAT(xml, HasSubstr("</cancCTe>" + RetornoCancelamento(Key(0)) + "</procCancCTe>"));
    EXPECT_EQ(ReadAll(temp.File("canc.xml")), xml);
    EXPECT_EQ(cancelamentos, (std::vector<std::string> {temp.File("canc.xml")}));

    // An event's logs, as files of the log folder: the event's template.
    WriteAll(LogFolder() + "ped.xml", ReadFixture("req300_eventoCTe_canc_ped-eve.xml"));
    const std::string chaveEvento = "35131075892067000187570040000001081211931324";
    std::string retorno = ReadFixture("retEventoCTe300_canc_PR_hom_extracted.xml");
    retorno = StringReplaceAll(retorno, "41200679549135000160570260000000141828508111", chaveEvento);
    WriteAll(LogFolder() + "ret.xml", retorno);
    cancelamentos.clear();
    const std::string evento = cte->GerarXmlCancelamentoDestinatario(chaveEvento, "ped.xml", "ret.xml", "");
    EXPECT_THAT(evento, HasSubstr("<procEventoCTe"));
    // Without a name: the service-taker folder while logs are saved to disk.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {chaveEvento + "-can.xml"}));
    EXPECT_EQ(cancelamentos, (std::vector<std::string> {tomador + chaveEvento + "-can.xml"}));

    // Logs not saved: nothing written, no event; an id that is not a key of
    // 44 digits names no file either; the document comes back all the same.
    fs::remove(tomador + chaveEvento + "-can.xml");
    cancelamentos.clear();
    cte->SetSalvarLogsEmDisco(false);
    EXPECT_FALSE(cte->GerarXmlCancelamentoDestinatario(Key(0), PedidoCancelamento(Key(0)), envelope, "").empty());
    cte->SetSalvarLogsEmDisco(true);
    EXPECT_FALSE(
        cte->GerarXmlCancelamentoDestinatario("ID" + Key(0), PedidoCancelamento(Key(0)), envelope, "").empty());
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(cancelamentos.empty());
}

TEST_F(TomadorServicoTest, GerarXmlCancelamentoDestinatarioPassesTheBuildersErrorsOn)
{
    EXPECT_EQ(RaisedBy([&] {
                  cte->GerarXmlCancelamentoDestinatario(Key(1), PedidoCancelamento(Key(0)),
                                                        RetornoCancelamento(Key(0)), "");
              }),
              (Raised {"EqvtCTeNotaCanceladaDestinatario",
                       "ID informado não confere com a chave do log de pedido de cancelamento."}));
    EXPECT_EQ(RaisedBy([&] { cte->GerarXmlCancelamentoDestinatario(Key(0), "<nada/>", RetornoCancelamento(Key(0)), ""); }),
              (Raised {"EqvtCTeNotaCanceladaDestinatario", "O conteúdo do Log de pedido de Cancelamento é inválido."}));
    // An answer that is not XML (found by fuzzing: the event answer cut
    // short, its values all there) writes no file.
    const std::string chaveEvento = "35131075892067000187570040000001081211931324";
    const std::string retorno = StringReplaceAll(ReadFixture("retEventoCTe300_canc_PR_hom_extracted.xml"),
                                                 "41200679549135000160570260000000141828508111", chaveEvento);
    EXPECT_EQ(RaisedBy([&] {
                  cte->GerarXmlCancelamentoDestinatario(chaveEvento, ReadFixture("req300_eventoCTe_canc_ped-eve.xml"),
                                                        retorno.substr(0, retorno.find("</infEvento>")), "");
              }),
              (Raised {"EqvtCTeNotaCanceladaDestinatario", "O conteúdo fo Log de Retorno de Cancelamento é inválido"}));
    EXPECT_EQ(sink->Kinds().back(), "Exception:GerarXmlCancelamentoDestinatario");
    EXPECT_TRUE(Files(tomador).empty());
}

TEST_F(TomadorServicoTest, GerarXmlEventoDestinatarioGoesThroughTheEventsComponent)
{
    std::vector<std::string> eventos;
    cte->SetOnXmlEveDestinatario([&](const std::string& aArquivo, const std::string&) { eventos.push_back(aArquivo); });
    const std::string evento = "<eventoCTe xmlns=\"" + kCteNs + "\"><infEvento/></eventoCTe>";
    const std::string resposta = "<retEventoCTe xmlns=\"" + kCteNs + "\"><infEvento><cStat>135</cStat></infEvento></retEventoCTe>";
    const std::string xml = cte->GerarXmlEventoDestinatario(Key(0), evento, resposta, ekCCe, "");
    EXPECT_THAT(xml, HasSubstr("<procEventoCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\">" + evento + resposta));
    EXPECT_EQ(eventos, (std::vector<std::string> {tomador + Key(0) + "-cce.xml"}));
    EXPECT_EQ(sink->Kinds().front(), "Ping:GerarXmlEventoDestinatario");
}

TEST_F(TomadorServicoTest, TheVoidingFileHoldsTheRequestFirst)
{
    EXPECT_EQ(cte->GerarXmlDestinatarioInutilizacao("<retInutCTe/>", "<inutCTe/>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procInutCTe xmlns=\"" + kCteNs +
                  "\" versao=\"3.00\"><inutCTe/><retInutCTe/></procInutCTe>");
}

// --- e-mail of given files --------------------------------------------------------------------------------

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorAnexosChecksInOrder)
{
    WriteAll(temp.File("a.pdf"), "%PDF-1.4");
    WriteAll(temp.File("a.xml"), "<cteProc/>");
    struct Case {
        std::string xml, pdf, anexos;
        Raised raised;
    };
    const Case cases[] = {
        // The extra files are checked first, each as written, blanks included.
        {"", "", temp.File("a.xml") + ", " + temp.File("a.pdf"),
         {"EqvtCTeCheckParams", "Arquivo  " + temp.File("a.pdf") + " não encontrado para anexar ao email."}},
        {"", "", "", {"EqvtCTeCheckParams", "É necessário informar pelo menos um arquivo para Anexar no Email"}},
        {temp.File("falta.xml"), temp.File("falta.pdf"), "",
         {"EqvtCTeFileNotFoundException", "Arquivo: [" + temp.File("falta.pdf") + "] PDF do DACTE não foi encontrado"}},
        {temp.File("falta.xml"), temp.File("a.pdf"), "",
         {"EqvtCTeFileNotFoundException", "Arquivo: [" + temp.File("falta.xml") + "] XML do CTe não foi encontrado"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised.mensagem);
        EXPECT_EQ(RaisedBy([&] { cte->EnviarConhecimentoTomadorAnexos(c.xml, c.pdf, c.anexos); }), c.raised);
    }
}

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorAnexosMailsThePdfTheXmlAndTheOthersInOrder)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i)
        pdf += static_cast<char>(i * 13 % 256);
    WriteAll(temp.File("d.pdf"), pdf);
    WriteAll(temp.File("c.xml"), "<cteProc>ação</cteProc>\r\n");
    WriteAll(temp.File("x.txt"), "um");
    WriteAll(temp.File("y.txt"), "dois");

    EXPECT_TRUE(cte->EnviarConhecimentoTomadorAnexos(temp.File("c.xml"), temp.File("d.pdf"),
                                                     temp.File("x.txt") + "," + temp.File("y.txt")));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 4u);
    EXPECT_EQ(anexos[0], std::make_pair(std::string("d.pdf"), pdf));
    EXPECT_EQ(anexos[1], std::make_pair(std::string("c.xml"), std::string("<cteProc>ação</cteProc>\r\n")));
    EXPECT_EQ(anexos[2].first, "x.txt");
    EXPECT_EQ(anexos[3].first, "y.txt");
    const SmtpMessage mensagem = smtp.Messages().front();
    EXPECT_TRUE(mensagem.overTls);
    EXPECT_EQ(mensagem.authUser, "emissor");
    EXPECT_EQ(mensagem.rcptTo, (std::vector<std::string> {"tomador@cliente.com.br"}));
}

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorAnexosGivesFalseWhenTheSendingFails)
{
    // A server that offers no TLS: the password is never sent in clear.
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::Never, true);
    UseSink(smtp);
    WriteAll(temp.File("c.xml"), "<cteProc/>");
    EXPECT_FALSE(cte->EnviarConhecimentoTomadorAnexos(temp.File("c.xml"), "", ""));
    EXPECT_TRUE(smtp.Messages().empty());
    for (const std::string& command : smtp.Commands())
        EXPECT_THAT(command, Not(HasSubstr("AUTH")));
}

// A file the mail cannot attach is the caller's argument: the call says why
// it was refused, before anything is sent, instead of giving false.
TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorAnexosSaysWhyAFileCannotBeAttached)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    WriteAll(temp.File("c.xml"), "<cteProc/>");
    MakeFifo(temp.File("fila.pdf"));
    WriteAll(temp.File("grande.pdf"), "");
    fs::resize_file(temp.File("grande.pdf"), kMaxAttachmentFileBytes + 1);
    struct Case {
        std::string xml, pdf, anexos;
        std::string motivo;
    };
    const Case cases[] = {
        {"/dev/zero", "", "", "Cannot read file \"/dev/zero\". Not a regular file"},
        {temp.File("c.xml"), temp.File("fila.pdf"), "",
         "Cannot read file \"" + temp.File("fila.pdf") + "\". Not a regular file"},
        {temp.File("c.xml"), "", temp.File("grande.pdf"),
         "Cannot read file \"" + temp.File("grande.pdf") + "\". Larger than " +
             std::to_string(kMaxAttachmentFileBytes) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.motivo);
        EXPECT_EQ(RaisedBy([&] { cte->EnviarConhecimentoTomadorAnexos(c.xml, c.pdf, c.anexos); }),
                  (Raised {"EqvtCTeCheckParams", "Arquivo anexo recusado: " + c.motivo}));
    }
    EXPECT_TRUE(smtp.Commands().empty());
}

// --- e-mail of an authorised CT-e ------------------------------------------------------------------------

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorMailsTheCteWithItsCompanionsFromItsOwnFolder)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    cte->SetAnexarDactePDF(false);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc>escrito aqui</cteProc>");
    WriteAll(tomador + Key(0) + ".xml", "<cteProc>posto pelo sistema</cteProc>");
    WriteAll(tomador + Key(0) + "-can.xml", "<procCancCTe/>");
    WriteAll(tomador + Key(0) + "-mult.xml", "<procEventoCTe>mult</procEventoCTe>");
    WriteAll(tomador + Key(0) + "-cce.xml", "<procEventoCTe>cce</procEventoCTe>");
    // A copy an earlier run left in the temporary folder is neither mailed nor removed.
    fs::create_directories(temp.Path() + "tmp/");
    WriteAll(temp.Path() + "tmp/" + Key(0) + "-cte.xml", "<velho/>");

    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 4u);
    // The host's file first: copied as the CT-e file; then the companions in their order.
    EXPECT_EQ(anexos[0], std::make_pair(Key(0) + "-cte.xml", std::string("<cteProc>posto pelo sistema</cteProc>")));
    EXPECT_EQ(anexos[1].first, Key(0) + "-can.xml");
    EXPECT_EQ(anexos[2], std::make_pair(Key(0) + "-cce.xml", std::string("<procEventoCTe>cce</procEventoCTe>")));
    EXPECT_EQ(anexos[3].first, Key(0) + "-mult.xml");
    EXPECT_EQ(Temporaries(), (std::vector<std::string> {temp.Path() + "tmp/" + Key(0) + "-cte.xml"}));
    EXPECT_EQ(ReadAll(temp.Path() + "tmp/" + Key(0) + "-cte.xml"), "<velho/>");
    // The service-taker folder is as it was.
    EXPECT_EQ(Files(tomador).size(), 5u);
}

// A copy that cannot be made whole (the disk fills up while it is written)
// raises, and nothing is mailed: never a cut or empty CT-e file.
TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorWhoseCopyFailsRaisesAndSendsNothing)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    cte->SetAnexarDactePDF(false);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc>" + std::string(10000, 'x') + "</cteProc>");
    WriteAll(tomador + Key(0) + "-cce.xml", "<procEventoCTe>cce</procEventoCTe>");
    // Step 1 is the CT-e's copy; steps 1 to 3 its write, sync and naming, 4 the letter's copy.
    for (const long passo : {1L, 2L, 3L, 4L}) {
        SCOPED_TRACE(passo);
        FailNthWrite(passo);
        const Raised raised = RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0), "", ""); });
        EXPECT_TRUE(WriteFaultHappened());
        StopWriteFaults();
        EXPECT_EQ(raised.classe, "EqvtCTeException");
        EXPECT_THAT(raised.mensagem, StartsWith("Não foi possível copiar o arquivo " + tomador + Key(0) +
                                                (passo < 4 ? "-cte.xml" : "-cce.xml") + " para "));
        EXPECT_TRUE(smtp.Messages().empty());
        EXPECT_TRUE(Temporaries().empty());
    }
    // With room on the disk again, the same call mails both files whole.
    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 2u);
    EXPECT_EQ(anexos[0].second, ReadAll(tomador + Key(0) + "-cte.xml"));
}

// The folder of a mail call killed midway (no call holds it any more) is
// removed by the next mail call; the folder of a call still running (it
// holds its lock) and anything else in the temporary folder stay.
TEST_F(TomadorServicoTest, TheNextMailCallSweepsTheFoldersOfKilledCalls)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    cte->SetAnexarDactePDF(false);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc/>");
    const std::string pasta = temp.Path() + "tmp/";
    for (const char* nome : {"qvtcte-tomador-Ab3dE9", "qvtcte-tomador-Viva01", "outra-pasta"}) {
        fs::create_directories(pasta + nome);
        WriteAll(pasta + nome + "/" + Key(0) + "-cte.xml", "<cteProc>cortado");
    }
    const int viva = ::open((pasta + "qvtcte-tomador-Viva01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(viva, 0);
    ASSERT_EQ(::flock(viva, LOCK_EX), 0);

    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    EXPECT_FALSE(fs::exists(pasta + "qvtcte-tomador-Ab3dE9"));
    EXPECT_TRUE(fs::exists(pasta + "qvtcte-tomador-Viva01/" + Key(0) + "-cte.xml"));
    EXPECT_TRUE(fs::exists(pasta + "outra-pasta/" + Key(0) + "-cte.xml"));
    ::close(viva);
    // Released, it goes with the next call.
    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    EXPECT_FALSE(fs::exists(pasta + "qvtcte-tomador-Viva01"));
    EXPECT_EQ(smtp.Messages().size(), 2u);
}

/// A component left with its default temporary folder, run as a service
/// account whose home folder does not exist.
class TomadorSemHomeTest : public TomadorServicoTest {
protected:
    void SetUp() override
    {
        env.Set("HOME", "/nonexistent");
        env.Unset("XDG_CACHE_HOME");
        env.Set("TMPDIR", temp.Path() + "sistema/");
        fs::create_directories(temp.Path() + "sistema/");
        TomadorTest::SetUp();
    }
    EnvironmentOverride env;
};

// The mail's own folder is made in the system's temporary folder ($TMPDIR,
// else /tmp), never in one derived from the home folder: without a home the
// call once failed with an empty folder name and made its folder relative
// to the current folder.
TEST_F(TomadorSemHomeTest, EnviarConhecimentoTomadorWithoutAHomeFolderUsesTheSystemsTemporaryFolder)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    cte->SetAnexarDactePDF(false);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc/>");
    const std::string pasta = temp.Path() + "sistema/qvtcte-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(cte->GetDiretorioTemporario(), pasta);

    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 1u);
    EXPECT_EQ(anexos[0], std::make_pair(Key(0) + "-cte.xml", std::string("<cteProc/>")));
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(Files(temp.Path() + "sistema/"), std::vector<std::string> {"qvtcte-" + std::to_string(::geteuid())});
}

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorBuildsTheCteFromItsLogs)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    cte->SetAnexarDactePDF(false);
    const auto [logEnvio, logRecibo] = SendAndQuery();
    const std::string esperado = ReadAll(tomador + Key(0) + "-cte.xml");
    fs::remove(tomador + Key(0) + "-cte.xml");

    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), logEnvio, logRecibo));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 1u);
    EXPECT_EQ(anexos[0], std::make_pair(Key(0) + "-cte.xml", esperado));
    EXPECT_TRUE(Temporaries().empty());
    const std::vector<std::string> kinds = sink->Kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Ping:GerarXMLEnvioTomadorServico"), kinds.end());
}

// The mail a service taker gets: the authorised CT-e as it was filed and its
// DACTE as a PDF whose text holds the access key.
TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorMailsTheAuthorisedCteWithItsDactePdf)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    SendAndQuery();
    const std::string autorizado = ReadAll(tomador + Key(0) + "-cte.xml");

    EXPECT_TRUE(cte->EnviarConhecimentoTomador(Key(0), "", ""));
    const auto anexos = Attachments(smtp);
    ASSERT_EQ(anexos.size(), 2u);
    EXPECT_EQ(anexos[0], std::make_pair(Key(0) + "-cte.xml", autorizado));
    EXPECT_EQ(anexos[1].first, Key(0) + ".pdf");
    EXPECT_THAT(anexos[1].second, StartsWith("%PDF-"));
    WriteAll(temp.File("recebido.pdf"), anexos[1].second);
    EXPECT_THAT(PdfText(temp.File("recebido.pdf")), HasSubstr(KeyInGroups(Key(0))));
    EXPECT_TRUE(Temporaries().empty());
}

// A DACTE that cannot be made sends nothing and leaves nothing behind.
TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorWithoutItsDacteSendsNothing)
{
    TestSmtpServer smtp(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    UseSink(smtp);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc/>");
    cte->GetDacteSettings()->SetModeloRetrato("nenhum.rtm");

    const Raised raised = RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0), "", ""); });
    EXPECT_EQ(raised.classe, "EqvtCTeException");
    EXPECT_THAT(raised.mensagem, HasSubstr("nenhum.rtm"));
    EXPECT_TRUE(smtp.Messages().empty());
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorMessagesInOrder)
{
    EXPECT_EQ(RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0).substr(1), "", ""); }),
              (Raised {"EqvtCTeCheckParams", "Chave informada está vazia ou inválida"}));
    EXPECT_EQ(RaisedBy([&] { cte->EnviarConhecimentoTomador("../../" + Key(0).substr(6), "", ""); }),
              (Raised {"EqvtCTeCheckParams", "Chave informada está vazia ou inválida"}));
    EXPECT_EQ(RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0), "", ""); }),
              (Raised {"EqvtCTeException", "Xml do CTe: " + Key(0) + " na pasta XMLTomadorServico não encontrado."}));
    // A pair of logs whose CT-e and protocol do not match leaves the error
    // file in the service-taker folder and no CT-e to mail.
    const auto logs = SendAndQuery();
    const std::string& logEnvio = logs.first;
    const std::string& logRecibo = logs.second;
    std::string log = ReadAll(LogFolder() + logEnvio);
    const size_t pos = log.find("<DigestValue>") + 13;
    log[pos] = log[pos] == 'A' ? 'B' : 'A';
    WriteAll(LogFolder() + logEnvio, log);
    const Raised raised = RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0), logEnvio, logRecibo); });
    EXPECT_EQ(raised.classe, "EqvtCTeFileNotFoundException");
    EXPECT_THAT(raised.mensagem, StartsWith("Arquivo não Encontrado: " + temp.Path() + "tmp/"));
    EXPECT_THAT(raised.mensagem, HasSubstr(Key(0) + "-cte.xml "));
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_TRUE(fs::exists(tomador + "Erro-" + Key(0)));
}

// The mail errors: each reaches the caller as EqvtCTeEnvioEmail with the
// cause, nothing stays in the temporary folder, and the password is in no
// message and no log.
TEST_F(TomadorServicoTest, EnviarConhecimentoTomadorMailErrorsNameTheirCauseAndNeverThePassword)
{
    cte->SetAnexarDactePDF(false);
    WriteAll(tomador + Key(0) + "-cte.xml", "<cteProc/>");
    TestSmtpServer semTls(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::Never, true);
    TestSmtpServer comTls(pki.ServerCertPem(), pki.ServerKeyPem(), SmtpSinkTls::StartTls, true);
    struct Case {
        const char* nome;
        std::function<void()> prepara;
        std::string mensagem; // what the message holds after the common prefix
    };
    const Case cases[] = {
        // The login would go in clear: the connection is refused first.
        {"a server without TLS", [&] { UseSink(semTls); }, ""},
        {"no recipient", [&] {
             UseSink(comTls);
             cte->GetEmailSettings()->SetEmailDestinatario("");
         },
         "Nenhum destinatário informado para o e-mail."},
        {"a subject with a line break", [&] {
             UseSink(comTls);
             cte->GetEmailSettings()->SetAssunto("CT-e\r\nBcc: outro@exemplo.com");
         },
         "Valor com quebra de linha recusado no cabeçalho do e-mail: Subject"},
        {"a recipient with a line break", [&] {
             UseSink(comTls);
             cte->GetEmailSettings()->SetEmailDestinatario("tomador@cliente.com.br\nRCPT TO:<x@y>");
         },
         "Valor com quebra de linha recusado no cabeçalho do e-mail: To"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nome);
        c.prepara();
        const Raised raised = RaisedBy([&] { cte->EnviarConhecimentoTomador(Key(0), "", ""); });
        EXPECT_EQ(raised.classe, "EqvtCTeEnvioEmail");
        EXPECT_THAT(raised.mensagem, StartsWith("Erro ao enviar email ao Tomador: "));
        EXPECT_THAT(raised.mensagem, HasSubstr(c.mensagem));
        EXPECT_THAT(raised.mensagem, Not(HasSubstr(kSenhaSmtp)));
        EXPECT_TRUE(Temporaries().empty());
    }
    EXPECT_TRUE(semTls.Messages().empty());
    EXPECT_TRUE(comTls.Messages().empty());
    EXPECT_THAT(ExceptionLogs(), Not(HasSubstr(kSenhaSmtp)));
    for (const TelemetryReport& report : sink->reports)
        for (const auto& field : report.fields)
            EXPECT_THAT(field.second, Not(HasSubstr(kSenhaSmtp)));
}

} // namespace
} // namespace qvt
