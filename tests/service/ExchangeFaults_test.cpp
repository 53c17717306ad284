// Every exchange with a state through the main component, run once cleanly
// to count its write steps, then once with each of those steps failing
// (ENOSPC, as a disk that fills up), then once against each way the state's
// side can spoil an answer: a SOAP Fault with HTTP 200 and with 500, an HTML
// error page with 503, plain text, and an answer cut short after the state
// served the request. After every run:
//   - every protocol number that reached the client is in an exchange log, a
//     service taker's file or the message of the exception raised;
//   - every file left is whole: XML that parses, or a log holding exactly an
//     answer as it arrived; no temporary is left behind;
//   - a failed write or a spoiled answer raises, never reads as success (the
//     voiding's own file is best effort: its protocol is then in its log);
//   - a spoiled answer raises EqvtCTeException naming the Fault's reason or
//     the HTTP status, and is in a log.
// Each operation is a test of its own, so that CTest spreads them.

#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "foundations/qvtCTeException.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "service/qvtCTe.h"
#include "support/CteSamples.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"
#include "support/WriteFaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::SpoiledAnswer;
using test::WriteAll;
using ::testing::HasSubstr;

const std::string kDataHora = "2024-05-10T10:00:00-03:00";
const std::string kProtocolo = "141180000090673";
const std::string kJustificativa = "Erro na emissao do frete";

std::string Key(int index) { return test::CteId(index).substr(3); }

/// A text as compared with a log: line ends as LF, no final line end.
std::string Normalised(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

/// Every protocol number an answer shows a client, even one cut short.
std::vector<std::string> Protocols(const std::string& answer)
{
    static const std::regex nProt("<nProt>([0-9]+)</nProt>");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), nProt); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

bool IsTemporary(const std::string& name)
{
    const size_t mark = name.rfind(".tmp-");
    return mark != std::string::npos && name.size() == mark + 5 + 6;
}

/// What one run of an exchange gave.
struct Resultado {
    bool raised = false;
    std::string classe;
    std::string mensagem;
    long steps = 0;
    bool faultHappened = false;
    std::vector<std::string> answers; // as the service sent them during the run
};

struct Operation {
    /// Makes ready what the run needs (not counted), in the run's folders.
    std::function<void(int)> prepare;
    /// The exchange itself.
    std::function<void(int)> exchange;
    /// The ending of the service taker's file a clean run writes (empty: none).
    std::string arquivoTomador;
    /// The operation's last file is best effort (the voiding's own file).
    bool bestEffortFile = false;
};

/// The main component with its server objects open to the tests.
class MainCTe : public TqvtCTe {
public:
    using TqvtCTe::GetMirel;
};

class ExchangeFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        for (const char* version : {"3.00", "3.00a", "1.04"})
            test::LayOutSchemas(temp.Path() + "Esquemas/", version);
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        cte = std::make_unique<MainCTe>();
        cte->SetUF("PR");
        cte->SetCNPJ("99999999999999");
        cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte->SetDiretorioEsquemas(temp.Path() + "Esquemas/");
        cte->SetMappingFileNameCCe("");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(test::TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        cte->SetValidarEsquemaAntesEnvio(true);
        signer.SignerSettings().SetCertificateType(static_cast<int>(TCertificateStoreKind::File));
        signer.SignerSettings().SetCertificatePath(pki.ClientP12());
        signer.SignerSettings().SetCertificatePassword(test::TestPki::ClientPassword());
    }
    void TearDown() override
    {
        test::StopWriteFaults();
        cte.reset();
        SetStartupFolder("");
    }

    std::string Folder(int run) const { return temp.Path() + "run-" + std::to_string(run) + "/"; }

    /// Points the component's logs, service-taker files and error logs at a folder of their own.
    void UseFolder(const std::string& folder)
    {
        cte->SetDiretorioLog(folder + "Log/");
        cte->SetDiretorioXmlTomadorServico(folder + "tomador/");
        cte->SetDiretorioLogErro(folder + "LogErro/");
    }

    /// Has the service authorise CT-e index; its protocol number.
    std::string Authorise(int index)
    {
        signer.SignerSettings().SetXmlElement("infCte");
        const std::string protocol = service.Authorise(signer.SignXmlById(test::UnsignedCte(index), test::CteId(index)));
        const size_t start = protocol.find("<nProt>") + 7;
        return protocol.substr(start, protocol.find("</nProt>") - start);
    }

    /// One run of the operation in a folder of its own: its write step n
    /// (from 1; 0 none) fails, and the service spoils its answer as asked.
    Resultado RunOnce(const Operation& operation, long n, SpoiledAnswer spoiled)
    {
        const int run = ++runs;
        UseFolder(Folder(run));
        operation.prepare(run);
        const size_t before = service.Answers().size();
        service.SpoilAnswers(spoiled);
        Resultado result;
        test::FailNthWrite(n);
        try {
            operation.exchange(run);
        } catch (const Exception& e) {
            result.raised = true;
            result.classe = e.ClassName();
            result.mensagem = e.Message();
        }
        result.steps = test::WriteSteps();
        result.faultHappened = test::WriteFaultHappened();
        test::StopWriteFaults();
        service.SpoilAnswers(SpoiledAnswer::None);
        const std::vector<std::string> answers = service.Answers();
        result.answers.assign(answers.begin() + static_cast<long>(before), answers.end());
        ExpectProtocolsKept(Folder(run), result);
        ExpectFilesWhole(Folder(run), result);
        return result;
    }

    /// The exchange and service-taker files of a run's folder (not the exception logs), one text.
    static std::string KeptTexts(const std::string& folder)
    {
        std::string texts;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && !entry.path().filename().string().ends_with("_exception.log"))
                texts += ReadAll(entry.path().string()) + "\n";
        return texts;
    }

    static void ExpectProtocolsKept(const std::string& folder, const Resultado& run)
    {
        const std::string kept = KeptTexts(folder) + run.mensagem;
        for (const std::string& answer : run.answers)
            for (const std::string& nProt : Protocols(answer))
                EXPECT_THAT(kept, HasSubstr(nProt)) << "the protocol " << nProt << " is lost";
    }

    static void ExpectFilesWhole(const std::string& folder, const Resultado& run)
    {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(IsTemporary(name)) << "a temporary is left: " << entry.path();
            if (!name.ends_with(".xml"))
                continue;
            const std::string text = ReadAll(entry.path().string());
            XmlDocument document;
            if (document.LoadXML(text))
                continue;
            // A log of an answer that is no XML holds that answer as it arrived.
            bool asArrived = false;
            for (const std::string& answer : run.answers)
                asArrived = asArrived || Normalised(text) == Normalised(answer);
            EXPECT_TRUE(asArrived) << "neither XML nor an answer as it arrived: " << entry.path();
        }
    }

    /// The operation at every write step and against every spoiled answer.
    void RunEverywhere(const Operation& operation)
    {
        const Resultado clean = RunOnce(operation, 0, SpoiledAnswer::None);
        ASSERT_FALSE(clean.raised) << clean.classe << ": " << clean.mensagem;
        ASSERT_GT(clean.steps, 0);
        // The road the failures are tried on is the one where the state
        // registers something and its file is written.
        if (!operation.arquivoTomador.empty()) {
            ASSERT_EQ(clean.answers.size(), 1u);
            EXPECT_FALSE(Protocols(clean.answers[0]).empty());
            bool filed = false;
            for (const auto& entry : fs::directory_iterator(Folder(runs) + "tomador/"))
                filed = filed || entry.path().filename().string().ends_with(operation.arquivoTomador);
            EXPECT_TRUE(filed) << "no file ending in " << operation.arquivoTomador;
        }
        for (long n = 1; n <= clean.steps; ++n) {
            SCOPED_TRACE("write step " + std::to_string(n) + " of " + std::to_string(clean.steps) + " fails");
            const Resultado run = RunOnce(operation, n, SpoiledAnswer::None);
            EXPECT_TRUE(run.faultHappened) << run.steps << " steps, " << run.classe << ": " << run.mensagem;
            EXPECT_TRUE(run.raised || operation.bestEffortFile) << "a failed write reads as success";
        }
        const struct {
            SpoiledAnswer spoiled;
            const char* name;
            const char* mensagem;
        } spoilings[] = {
            {SpoiledAnswer::FaultWithOk, "Fault, HTTP 200",
             "A SEFAZ respondeu com uma falha SOAP: Serviço temporariamente indisponível"},
            {SpoiledAnswer::FaultWithError, "Fault, HTTP 500",
             "A SEFAZ respondeu com uma falha SOAP: Serviço temporariamente indisponível"},
            {SpoiledAnswer::ErrorPage, "HTML, HTTP 503", "A SEFAZ respondeu com o status HTTP 503."},
            {SpoiledAnswer::PlainText, "plain text", "A resposta da SEFAZ não é um XML bem formado: "},
            {SpoiledAnswer::CutShort, "cut short", "A resposta da SEFAZ não é um XML bem formado: "},
        };
        for (const auto& spoiling : spoilings) {
            SCOPED_TRACE(spoiling.name);
            const Resultado run = RunOnce(operation, 0, spoiling.spoiled);
            EXPECT_TRUE(run.raised) << "a spoiled answer reads as an answer";
            EXPECT_EQ(run.classe, "EqvtCTeException");
            EXPECT_THAT(run.mensagem, HasSubstr(spoiling.mensagem));
            ASSERT_EQ(run.answers.size(), 1u);
            // The answer was logged, as it arrived, before it was refused.
            bool logged = false;
            for (const auto& entry : fs::directory_iterator(Folder(runs) + "Log/"))
                logged = logged || Normalised(ReadAll(entry.path().string())) == Normalised(run.answers[0]);
            EXPECT_TRUE(logged) << "the answer is in no log";
        }
    }

    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::unique_ptr<MainCTe> cte;
    TqvtMirelX signer;
    int runs = 0;
};

Operation Exchange(std::function<void(int)> exchange, std::string arquivoTomador = "")
{
    return {[](int) {}, std::move(exchange), std::move(arquivoTomador)};
}

// --- the queries -------------------------------------------------------------------------------------

TEST_F(ExchangeFaultsTest, StatusDoServico)
{
    RunEverywhere(Exchange([&](int) { cte->StatusDoServico(); }));
}

TEST_F(ExchangeFaultsTest, ConsultarCTOfACTeSentHere)
{
    // Sent once: the batch's log and the key's pointer, which each run's
    // query uses up to write the service taker's file, are copied per run.
    const std::string seed = temp.Path() + "seed/";
    UseFolder(seed);
    std::string lote = test::UnsignedBatch(1);
    cte->EnviarCT("1", cte->AssinarCT(lote));
    const Operation consulta {
        [&](int run) {
            for (const char* folder : {"Log/", "tomador/"})
                for (const auto& entry : fs::directory_iterator(seed + folder)) {
                    fs::create_directories(Folder(run) + folder);
                    if (entry.path().filename().string().ends_with("env-lot.xml") ||
                        entry.path().filename().string() == Key(0))
                        fs::copy_file(entry.path(), Folder(run) + folder + entry.path().filename().string());
                }
        },
        [&](int) { cte->ConsultarCT(Key(0)); },
        "-cte.xml"};
    RunEverywhere(consulta);
}

TEST_F(ExchangeFaultsTest, ConsultarDistribuicaoDFe)
{
    RunEverywhere(Exchange([&](int) { cte->ConsultarDistribuicaoDFe("41", "99999999999999", "000000000000000", nkUltimo); }));
}

// --- events -----------------------------------------------------------------------------------------

TEST_F(ExchangeFaultsTest, EnviarCCeOfAKey)
{
    const std::string detalhe = "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>ide"
                                "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>Frete"
                                "</valorAlterado></infCorrecao><xCondUso>" +
                                TqvtCCeCTeDatasetXControl::CondicaoUso(vm300) + "</xCondUso></evCCeCTe>";
    RunEverywhere(
        Exchange([&](int run) { cte->EnviarCCe(Key(1), kDataHora, detalhe, std::to_string(run)); }, "-cce.xml"));
}

TEST_F(ExchangeFaultsTest, EnviarCCeOfAWholeEvent)
{
    const std::string evento = cte->GerarXMLCCeporTX2(test::SourceDir() + "tests/dataentry/data/cce300.tx2");
    const std::string chave = GetValueTag("chCTe", evento);
    RunEverywhere(Exchange([&, evento, chave](int run) {
        const std::string seq = std::to_string(run);
        std::string deste = StringReplaceAll(evento, "ID110110" + chave + "01\"",
                                             "ID110110" + chave + (run < 10 ? "0" : "") + seq + "\"");
        deste = StringReplaceAll(deste, "<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>" + seq + "</nSeqEvento>");
        cte->EnviarCCe(deste);
    }, "-cce.xml"));
}

TEST_F(ExchangeFaultsTest, EnviarDesacordo)
{
    RunEverywhere(Exchange([&](int run) {
        cte->EnviarDesacordo(Key(2), kDataHora, "Servico prestado em desacordo com o contratado", std::to_string(run));
    }, "-desa.xml"));
}

TEST_F(ExchangeFaultsTest, EnviarEventoMultimodal)
{
    std::string evento;
    RunEverywhere({[&](int run) {
                       evento = cte->GerarXMLEventoMultimodal(Key(3), "Registro multimodal de teste", "", kDataHora,
                                                              std::to_string(run));
                   },
                   [&](int) { cte->EnviarEventoMultimodal(evento); },
                   "-mult.xml"});
}

TEST_F(ExchangeFaultsTest, EnviarEPEC)
{
    // The contingency lists send events to the contingency route, where EPEC is registered.
    WriteAll(temp.File("cteServidoresHom.ini"), service.ContingencyServerList("PR"));
    std::string assinado;
    RunEverywhere({[&](int run) {
                       // An EPEC is always sequence 1: each run takes a CT-e of its own.
                       std::string epec = test::UnsignedCte(100 + run);
                       epec.replace(epec.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>4</tpEmis>");
                       assinado = cte->AssinarEPEC(cte->MontarEPEC(epec, kDataHora, "Sistemas da SEFAZ fora do ar"));
                   },
                   [&](int) { cte->EnviarEPEC(assinado); },
                   "-epec.xml"});
}

TEST_F(ExchangeFaultsTest, EnviarComprovanteEntrega)
{
    cte->SetVersaoManual(vm300a);
    RunEverywhere(Exchange([&](int run) {
        cte->EnviarComprovanteEntrega(Key(4), kDataHora, kProtocolo, kDataHora, "12345678900", "Maria Silva",
                                      "-25.428400", "-49.273300", "", std::string(44, '1'), std::to_string(run));
    }, "-cent.xml"));
}

TEST_F(ExchangeFaultsTest, CancelarComprovanteEntrega)
{
    cte->SetVersaoManual(vm300a);
    RunEverywhere(Exchange([&](int run) {
        cte->CancelarComprovanteEntrega(Key(5), kDataHora, kProtocolo, "141240000000001", std::to_string(run));
    }, "-canccent.xml"));
}

// --- cancellation and voiding --------------------------------------------------------------------------

TEST_F(ExchangeFaultsTest, CancelarCTEvento)
{
    // A CT-e is cancelled once, by the event of sequence 1: each run cancels a CT-e of its own.
    RunEverywhere(Exchange(
        [&](int run) { cte->CancelarCTEvento(Key(300 + run), kProtocolo, kJustificativa, kDataHora, "1"); }, "-can.xml"));
}

TEST_F(ExchangeFaultsTest, CancelarCTByTheOlderMessage)
{
    cte->SetVersaoManual(vm104);
    std::string protocolo;
    // The state cancels a CT-e once: each run cancels one it has just authorised.
    RunEverywhere({[&](int run) { protocolo = Authorise(200 + run); },
                   [&](int run) { cte->CancelarCT(Key(200 + run), protocolo, kJustificativa); },
                   "-can.xml"});
}

TEST_F(ExchangeFaultsTest, InutilizarCT)
{
    Operation inutilizacao = Exchange([&](int run) {
        const std::string inicio = std::to_string(5000 + 10 * run);
        cte->InutilizarCT("19", "99999999999999", "57", "1", inicio, std::to_string(5005 + 10 * run),
                          "Falha no sistema pulou a numeracao");
    }, "-inut.xml");
    inutilizacao.bestEffortFile = true;
    RunEverywhere(inutilizacao);
}

} // namespace
} // namespace qvt
