// Cancellation by the older message and by event, and the voiding of numbers,
// through TqvtCTe against the local state web service: the requests signed
// and valid, the logs, the service taker's files valid against their national
// schemas, and the checks with their messages in their order.

#include "TomadorFixture.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTeEventos.h"
#include "support/SchemaCheck.h"

#include <gmock/gmock.h>

namespace qvt {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Free text with bare markup characters and an entity reference the host
// wrote itself: the bare ones are escaped, the reference is kept.
const std::string kJustificativa = "  Erro na emissao & <teste> &amp; do frete  ";
const std::string kJustificativaNoPedido = "Erro na emissao &amp; &lt;teste&gt; &amp; do frete";
const std::string kDataHora = "2024-05-10T10:00:00-03:00";

/// The first element named tag (with its content); "" when there is none.
std::string Element(const std::string& xml, const std::string& tag)
{
    const size_t start = xml.find("<" + tag);
    const size_t end = xml.find("</" + tag + ">");
    return start == std::string::npos || end == std::string::npos ? "" : xml.substr(start, end + tag.size() + 3 - start);
}

bool Verifies(const std::string& xml, const std::string& id)
{
    const auto checks = TqvtMirelX::VerifyXmlSignature(xml);
    return checks.size() == 1 && checks[0].valid && checks[0].referenceId == id;
}

class CancelamentoTest : public TomadorTest {};

// --- the older cancellation message ----------------------------------------------------------------

TEST_F(CancelamentoTest, CancelarCTAt104CancelsLogsAndFilesAValidProcCancCTe)
{
    UseLayout(vm104, "1.04");
    const std::string nProt = Authorise(0);

    const std::string resposta = cte->CancelarCT(Key(0), nProt, kJustificativa);
    // No answer pair unwraps the cancellation: the whole envelope comes back.
    EXPECT_THAT(resposta, HasSubstr("Envelope"));
    EXPECT_EQ(GetValueTag("cStat", resposta), "101");

    // The request went out signed, at the layout's version, its justification trimmed and escaped once.
    const std::string enviado = Element(service.Requests().back().body, "cancCTe");
    EXPECT_THAT(enviado, StartsWith("<cancCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.04\">"));
    EXPECT_THAT(enviado, HasSubstr("<xJust>" + kJustificativaNoPedido + "</xJust>"));
    EXPECT_THAT(service.Requests().back().Header("Content-Type"),
                HasSubstr("action=\"http://www.portalfiscal.inf.br/cte/wsdl/CteCancelamento/cteCancelamentoCT\""));

    const std::string logPedido = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-ped-can.xml");
    const std::string logResposta = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-can.xml");
    ASSERT_FALSE(logPedido.empty());
    ASSERT_FALSE(logResposta.empty());
    EXPECT_EQ(SchemaErrors(ReadAll(LogFolder() + logPedido), "1.04", "cancCte"), "");

    const std::string arquivo = tomador + Key(0) + "-can.xml";
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-can.xml"}));
    EXPECT_EQ(cancelamentos, (std::vector<std::string> {arquivo}));
    const std::string proc = ReadAll(arquivo);
    EXPECT_THAT(proc, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procCancCTe"));
    EXPECT_EQ(SchemaErrors(proc, "1.04", "procCancCTe"), "");
    EXPECT_TRUE(Verifies(proc, "ID" + Key(0)));
    EXPECT_THAT(proc, Not(HasSubstr("Envelope")));

    // The communication result carries the status found inside retCancCTe.
    const auto resultado = std::find_if(sink->reports.begin(), sink->reports.end(), [](const TelemetryReport& r) {
        return r.kind == "CommunicationResult" && RecordingTelemetry::Field(r, "Acao") == "CancelarCT";
    });
    ASSERT_NE(resultado, sink->reports.end());
    EXPECT_EQ(RecordingTelemetry::Field(*resultado, "Cstat"), "101");
    EXPECT_EQ(RecordingTelemetry::Field(*resultado, "Mensagem"), "Cancelamento de CT-e homologado");
}

TEST_F(CancelamentoTest, CancelarCTWithoutLogsOnDiskOrRefusedWritesNoFile)
{
    UseLayout(vm104, "1.04");
    const std::string nProt = Authorise(0);
    cte->SetSalvarLogsEmDisco(false);
    EXPECT_EQ(GetValueTag("cStat", cte->CancelarCT(Key(0), nProt, kJustificativa)), "101");
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(Files(LogFolder()).empty());

    cte->SetSalvarLogsEmDisco(true);
    EXPECT_EQ(GetValueTag("cStat", cte->CancelarCT(Key(0), nProt, kJustificativa)), "218");
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(cancelamentos.empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + Key(0) + "-can.xml").empty());
}

// The checks in their order: each row fails only its own check and every
// check before it passes; the first failing check wins.
TEST_F(CancelamentoTest, CancelarCTChecksItsArgumentsInOrderAndConvertsEveryFailure)
{
    UseLayout(vm104, "1.04");
    const std::string chave = Key(0);
    const std::string protocolo = "141240000000001";
    const std::string justificativa = "Erro na emissao do frete";
    struct Case {
        std::string chave, protocolo, justificativa, mensagem;
    };
    const Case cases[] = {
        {"4117ção", "14124000000000é", "Justificativa não", "A chave do CTe não pode conter acento(s): 4117ção"},
        {"4117", "14124000000000é", "Justificativa não", "Justificativa não pode conter acentos: Justificativa não"},
        {chave, "14124000000000é", justificativa, "Número do Protocolo não pode conter acentos: 14124000000000é"},
        {chave, "1412400", "curta demais", "Justificativa deve conter no mínimo 15 caracteres: curta demais"},
        // Counted before the blanks are trimmed for the request.
        {chave, "14124000000000", "  curta demais ", "Protocolo deve ter exatamente 15 dígitos: 14124000000000"},
        {chave, "1412400000000012", justificativa, "Protocolo deve ter exatamente 15 dígitos: 1412400000000012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mensagem);
        EXPECT_EQ(RaisedBy([&] { cte->CancelarCT(c.chave, c.protocolo, c.justificativa); }),
                  (Raised {"EqvtCTeException", c.mensagem}));
    }
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(Files(LogFolder()).empty());

    // Exactly fifteen characters go on (and the state does not know this protocol).
    EXPECT_EQ(GetValueTag("cStat", cte->CancelarCT(chave, protocolo, "123456789012345")), "217");
}

TEST_F(CancelamentoTest, CancelarCTIsNotInTheLayoutsThatCancelByEvent)
{
    // From 2.00 on the mapping file names no schema for the older message.
    EXPECT_EQ(RaisedBy([&] { cte->CancelarCT(Key(0), "141240000000001", "Erro na emissao do frete"); }),
              (Raised {"EqvtCTeException", "Não foi encontrado mapeamento de esquema XML para o comando CANCELAMENTO"}));
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(CancelamentoTest, AKeyTheSignerCannotTakeStopsBeforeAnythingIsSent)
{
    UseLayout(vm104, "1.04");
    cte->SetValidarEsquemaAntesEnvio(false);
    EXPECT_EQ(RaisedBy([&] { cte->CancelarCT("../../fora", "141240000000001", "Erro na emissao do frete"); }),
              (Raised {"EqvtCTeException", "Id inválido para assinatura: \"ID../../fora\""}));
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(Files(LogFolder()).empty());

    // A key that is no key of 44 digits is answered, logged, and names no file.
    EXPECT_EQ(GetValueTag("cStat", cte->CancelarCT("CHAVE-X", "141240000000001", "Erro na emissao do frete")), "226");
    EXPECT_EQ(Files(LogFolder()).size(), 2u);
    EXPECT_TRUE(Files(tomador).empty());
}

// --- the cancellation by event ---------------------------------------------------------------------

TEST_F(CancelamentoTest, CancelarCTEventoAt300FilesAValidProcEventoCTe)
{
    const std::string resposta = cte->CancelarCTEvento(Key(0), "141240000000001", kJustificativa, kDataHora, "1");
    EXPECT_THAT(resposta, StartsWith("<retEventoCTe"));
    EXPECT_EQ(GetValueTag("cStat", resposta), "135");

    // The justification went out trimmed and escaped once.
    const std::string evento = service.Events().back();
    EXPECT_THAT(evento, HasSubstr("<xJust>" + kJustificativaNoPedido + "</xJust>"));

    // The last logs are the events component's.
    const std::string logEnvio = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-ped-eve.xml");
    const std::string logRetorno = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-eve.xml");
    EXPECT_EQ(cte->GetUltimoLogEnvio(), LogFolder() + logEnvio);
    EXPECT_EQ(cte->GetUltimoLogRetorno(), LogFolder() + logRetorno);

    const std::string arquivo = tomador + Key(0) + "-can.xml";
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-can.xml"}));
    EXPECT_EQ(cancelamentos, (std::vector<std::string> {arquivo}));
    const std::string proc = ReadAll(arquivo);
    EXPECT_THAT(proc, HasSubstr("<procEventoCTe"));
    EXPECT_EQ(SchemaErrors(proc, "3.00", "procEventoCTe"), "");
    EXPECT_TRUE(Verifies(proc, "ID110111" + Key(0) + "01"));

    const std::vector<std::string> kinds = sink->Kinds();
    EXPECT_EQ(kinds.front(), "Ping:CancelarCTEvento");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Ping:GerarXmlCancelamentoDestinatario"), kinds.end());
}

TEST_F(CancelamentoTest, CancelarCTEventoRefusedFilesNothingAndFailuresPassOnAsRaised)
{
    service.RejectEvents("220", "Rejeição: CT-e autorizado há mais de 7 dias");
    EXPECT_EQ(GetValueTag("cStat", cte->CancelarCTEvento(Key(0), "141240000000001", kJustificativa, kDataHora, "1")),
              "220");
    EXPECT_TRUE(Files(tomador).empty());

    EXPECT_EQ(RaisedBy([&] { cte->CancelarCTEvento(Key(0), "1412400", kJustificativa, kDataHora, "1"); }),
              (Raised {"EqvtCTeCheckParams", "O número do protocolo deve conter exatamente 15 digitos"}));
    const std::vector<std::string> kinds = sink->Kinds();
    EXPECT_EQ(kinds.back(), "Exception:CancelarCTEvento");
}

// --- what the state has registered is never lost ----------------------------------------------------

// The request is on disk before it goes: a post that never returns (or a
// process killed during it) still leaves what was sent.
TEST_F(CancelamentoTest, TheRequestIsLoggedBeforeThePost)
{
    UseLayout(vm104, "1.04");
    const std::string nProt = Authorise(0);
    WriteAll(temp.File("cteServidoresHom.ini"), "[PR]\r\nCTeCancelamento=https://127.0.0.1:1/ws\r\n"
                                                "CTeInutilizacao=https://127.0.0.1:1/ws\r\n");
    EXPECT_EQ(RaisedBy([&] { cte->CancelarCT(Key(0), nProt, kJustificativa); }).classe, "EqvtCTeException");
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + Key(0) + "-ped-can.xml").empty());
    const std::string id = "41" "99999999999999" "57" "001" "000000010" "000000020";
    EXPECT_EQ(RaisedBy([&] { cte->InutilizarCT("19", "99999999999999", "57", "1", "10", "20", Trim(kJustificativa)); })
                  .classe,
              "EqvtCTeException");
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + id + "-ped-inu.xml").empty());
    EXPECT_TRUE(OneFileEndingIn(LogFolder(), "-" + id + "-inu.xml").empty());
}

// The state cancelled the CT-e, then its file could not be written: the
// exception (and so its line in the exception log) names the protocol and
// its status, and the answer's log holds it.
TEST_F(CancelamentoTest, ACancellationWhoseFileCannotBeWrittenNamesItsProtocol)
{
    const struct {
        const char* nome;
        TVersaoManualCTe layout;
        const char* versao;
        std::function<void()> cancela;
        std::string mensagem;
    } casos[] = {
        {"older message", vm104, "1.04", [&] { cte->CancelarCT(Key(0), Authorise(0), kJustificativa); },
         "O CT-e foi cancelado com o protocolo %s (cStat 101), mas não foi possível gravar o retorno: "},
        {"event", vm300, "3.00", [&] { cte->CancelarCTEvento(Key(0), "141240000000001", kJustificativa, kDataHora, "1"); },
         "O evento foi registrado com o protocolo %s (cStat 135), mas não foi possível gravar o retorno: "},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        UseLayout(caso.layout, caso.versao);
        // A folder stands where the file would go.
        fs::create_directories(tomador + Key(0) + "-can.xml");
        const Raised raised = RaisedBy(caso.cancela);
        const std::string nProt = GetValueTag("nProt", service.Answers().back());
        ASSERT_FALSE(nProt.empty());
        EXPECT_EQ(raised.classe, "EqvtCTeException");
        EXPECT_THAT(raised.mensagem, StartsWith(Format(caso.mensagem, {nProt}) +
                                                "Não foi possível gravar o arquivo de cancelamento " + tomador +
                                                Key(0) + "-can.xml: "));
        EXPECT_THAT(ReadAll(temp.File("LogErro/cte_exception.log")), HasSubstr(nProt));
        bool noLog = false;
        for (const std::string& log : Files(LogFolder()))
            noLog = noLog || ((log.ends_with("-can.xml") || log.ends_with("-eve.xml")) &&
                              ReadAll(LogFolder() + log).find(nProt) != std::string::npos);
        EXPECT_TRUE(noLog);
        EXPECT_TRUE(cancelamentos.empty());
        fs::remove(tomador + Key(0) + "-can.xml");
    }
}

// An answer cut short holds the text of a status 135 and is still no
// answer: it is logged as it came and refused; nothing is filed from it.
TEST_F(CancelamentoTest, ACancellationAnswerCutShortIsLoggedAndRefusedAndFilesNothing)
{
    service.SpoilAnswers(SpoiledAnswer::CutShort);
    const Raised raised =
        RaisedBy([&] { cte->CancelarCTEvento(Key(0), "141240000000001", kJustificativa, kDataHora, "1"); });
    EXPECT_EQ(raised.classe, "EqvtCTeException");
    EXPECT_THAT(raised.mensagem, StartsWith("A resposta da SEFAZ não é um XML bem formado: "));
    const std::string cortada = service.Answers().back();
    EXPECT_THAT(cortada, HasSubstr("<cStat>135</cStat>"));
    const std::string log = OneFileEndingIn(LogFolder(), "-" + Key(0) + "-eve.xml");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(ReadAll(LogFolder() + log), cortada + "\r\n");
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(cancelamentos.empty());
}

// --- voiding ----------------------------------------------------------------------------------------------

TEST_F(CancelamentoTest, InutilizarCTVoidsLogsAndFilesAValidProcInutCTe)
{
    const std::string resposta =
        cte->InutilizarCT("19", "99999999999999", "57", "1", "10", "20", Trim(kJustificativa));
    EXPECT_THAT(resposta, StartsWith("<retInutCTe"));
    EXPECT_EQ(GetValueTag("cStat", resposta), "102");

    // The values go out as written; the id carries them zero-filled.
    const std::string id = "41" "99999999999999" "57" "001" "000000010" "000000020";
    const std::string enviado = Element(service.Requests().back().body, "inutCTe");
    EXPECT_THAT(enviado, HasSubstr("<infInut Id=\"ID" + id + "\">"));
    EXPECT_THAT(enviado, HasSubstr("<serie>1</serie><nCTIni>10</nCTIni><nCTFin>20</nCTFin>"));
    EXPECT_THAT(enviado, HasSubstr("<xJust>" + kJustificativaNoPedido + "</xJust>"));

    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + id + "-ped-inu.xml").empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + id + "-inu.xml").empty());

    EXPECT_EQ(Files(tomador), (std::vector<std::string> {id + "-inut.xml"}));
    const std::string proc = ReadAll(tomador + id + "-inut.xml");
    EXPECT_EQ(SchemaErrors(proc, "3.00", "procInutCTe"), "");
    EXPECT_TRUE(Verifies(proc, "ID" + id));
    // The request comes first, the answer second.
    EXPECT_LT(proc.find("<inutCTe"), proc.find("<retInutCTe"));
}

// The answer about another range than the one asked for (here its first
// number) is logged and refused, naming the protocol it holds; no file is
// written under the name of the range asked for.
TEST_F(CancelamentoTest, AVoidingAnswerAboutAnotherRangeIsLoggedAndRefusedAndFilesNothing)
{
    service.SetOtherDocumentElements({"nCTIni"});
    service.SpoilAnswers(SpoiledAnswer::OtherDocument);
    const Raised raised = RaisedBy([&] {
        cte->InutilizarCT("19", "99999999999999", "57", "1", "39676870", "39676875", "Falha no sistema pulou a numeracao");
    });
    service.SpoilAnswers(SpoiledAnswer::None);
    const std::string resposta = service.Answers().back();
    EXPECT_THAT(resposta, HasSubstr("<cStat>102</cStat>"));
    const std::string nProt = GetValueTag("nProt", resposta);
    ASSERT_EQ(nProt.size(), 15u);
    const std::string pedido = "ano 19, CNPJ 99999999999999, mod 57, serie 1, nCTIni ";
    EXPECT_EQ(raised, (Raised {"EqvtCTeException", "A resposta da SEFAZ é de outro documento: esperado " + pedido +
                                                       "39676870, nCTFin 39676875; recebido " + pedido +
                                                       "39676880, nCTFin 39676875. O texto recebido contém o "
                                                       "protocolo " + nProt + " (cStat 102)."}));
    const std::string id = "41" "99999999999999" "57" "001" "039676870" "039676875";
    const std::string log = OneFileEndingIn(LogFolder(), "-" + id + "-inu.xml");
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(ReadAll(LogFolder() + log), HasSubstr("<nCTIni>39676880</nCTIni>"));
    EXPECT_TRUE(Files(tomador).empty());
}

TEST_F(CancelamentoTest, InutilizarCTRefusedOrWithoutLogsOnDiskFilesNothing)
{
    const std::string id = "41" "99999999999999" "57" "002" "000002460" "000002470";
    // Number 2463 of series 2 was authorised.
    Authorise(0);
    EXPECT_EQ(GetValueTag("cStat", cte->InutilizarCT("19", "99999999999999", "57", "2", "2460", "2470",
                                                     "Falha no sistema pulou a numeracao")),
              "241");
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + id + "-inu.xml").empty());

    cte->SetSalvarLogsEmDisco(false);
    EXPECT_EQ(GetValueTag("cStat", cte->InutilizarCT("19", "99999999999999", "57", "2", "3000", "3001",
                                                     "Falha no sistema pulou a numeracao")),
              "102");
    EXPECT_TRUE(Files(tomador).empty());
}

TEST_F(CancelamentoTest, InutilizarCTStillAnswersWhenTheServiceTakerFileCannotBeWritten)
{
    // A folder stands where the file would go.
    const std::string id = "41" "99999999999999" "57" "001" "000000500" "000000510";
    fs::create_directories(tomador + id + "-inut.xml");
    const std::string resposta =
        cte->InutilizarCT("19", "99999999999999", "57", "1", "500", "510", "Falha no sistema pulou a numeracao");
    EXPECT_EQ(GetValueTag("cStat", resposta), "102");
    EXPECT_TRUE(fs::is_directory(tomador + id + "-inut.xml"));
    EXPECT_EQ(Files(LogFolder()).size(), 2u);
    const std::vector<std::string> kinds = sink->Kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Exception:InutilizarCT"), kinds.end());
}

TEST_F(CancelamentoTest, InutilizarCTChecksInOrderBeforeTheExchangeAndRaisesThemAsTheyAre)
{
    // The certificate must be valid on the clock's date: this year's, a day of it.
    const DateTimeParts hoje = DecodeDateTime(Now());
    SetClock([hoje] { return EncodeDateTime(hoje.year, hoje.month, hoje.day, 10, 0, 0, 0); });
    const std::string yy = FormatDateTime("yy", Now());
    const std::string seguinte = std::to_string(StrToInt(yy) + 1);
    const std::string j = "Falha no sistema pulou a numeracao";
    struct Case {
        std::string ano, cnpj, modelo, serie, ini, justificativa;
        Raised raised;
    };
    const Case cases[] = {
        {"2é", "9999", "57", "1", "1é", "Falha é",
         {"EqvtCTeCheckParams", "Chave do CTe não pode conter acento(s): 4199995700100000001é000000020"}},
        // CNPJ, model and series are part of the voiding id, whose check comes first.
        {"24", "9ç99", "5é", "1é", "1", "Falha é",
         {"EqvtCTeCheckParams", "Chave do CTe não pode conter acento(s): 419ç995é01é000000001000000020"}},
        {"2é", "9999", "57", "1", "1", "Falha é", {"EqvtCTeCheckParams", "Ano não pode conter acento: 2é"}},
        {"24", "9999", "57", "1", "1", "Falha é", {"EqvtCTeCheckParams", "Justificativa não pode conter acento: Falha é"}},
        {"05", "9999", "57", "1", "1", "curta", {"EqvtCTeCheckParams", "Ano deve ser entre 06 e " + yy}},
        {seguinte, "9999", "57", "1", "1", j, {"EqvtCTeCheckParams", "Ano deve ser entre 06 e " + yy}},
        {"20" + yy, "9999", "57", "1", "1", j, {"EqvtCTeCheckParams", "Ano deve ser entre 06 e " + yy}},
        {"xx", "9999", "57", "1", "1", j, {"EConvertError", "'xx' is not a valid integer value"}},
        {"06", "9999", "57", "1", "1", "curta demais", {"EqvtCTeCheckParams",
                                                        "Justificativa deve conter no mínimo 15 caracteres: curta demais"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raised.mensagem);
        EXPECT_EQ(RaisedBy([&] { cte->InutilizarCT(c.ano, c.cnpj, c.modelo, c.serie, c.ini, "20", c.justificativa); }),
                  c.raised);
    }
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(Files(LogFolder()).empty());
    // Nothing before the exchange is reported to telemetry: only the pings.
    for (const std::string& kind : sink->Kinds())
        EXPECT_EQ(kind, "Ping:InutilizarCT");

    // The year's two ends go on (the schema then refuses the short CNPJ of these rows).
    for (const std::string& ano : {std::string("06"), yy})
        EXPECT_EQ(RaisedBy([&] { cte->InutilizarCT(ano, "9999", "57", "1", "1", "20", j); }).classe,
                  "EqvtCTeSchemaValidationException");
}

TEST_F(CancelamentoTest, InutilizarCTExchangeFailuresBecomeEqvtCTeException)
{
    std::string lista = service.ServerList("PR");
    lista.erase(lista.find("CTeInutilizacao="), lista.find("\r\n", lista.find("CTeInutilizacao=")) + 2 -
                                                    lista.find("CTeInutilizacao="));
    WriteAll(temp.File("cteServidoresHom.ini"), lista);
    const Raised raised = RaisedBy(
        [&] { cte->InutilizarCT("19", "99999999999999", "57", "1", "10", "20", "Falha no sistema pulou a numeracao"); });
    EXPECT_EQ(raised, (Raised {"EqvtCTeException", "Servidor para CTeInutilizacao não definido no arquivo: " +
                                                        temp.File("cteServidoresHom.ini") + " (seção [PR])"}));
    EXPECT_TRUE(service.Requests().empty());
    const std::vector<std::string> kinds = sink->Kinds();
    EXPECT_EQ(kinds.front(), "Ping:InutilizarCT");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Ping:InutilizarCT"), 1);
    const TelemetryReport& relatorio = sink->reports.back();
    EXPECT_EQ(relatorio.kind, "Exception");
    EXPECT_EQ(RecordingTelemetry::Field(relatorio, "ClasseExcecao"), "EqvtCTeException");
}

} // namespace
} // namespace qvt
