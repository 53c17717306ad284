// Every exchange with a state through the main component, run once cleanly
// to count its write steps, then once with each of those steps failing
// (ENOSPC, as a disk that fills up), then once against each way the state's
// side can spoil an answer: a SOAP Fault with HTTP 200 and with 500, an HTML
// error page with 503, plain text, an answer cut short after the state
// served the request, cut right after its protocol or one byte short, and
// the answer of another service. Then against answers that are good though
// unusual (in ISO-8859-1 with accents, holding a comment past libxml2's
// default bound on one node), and, where the answer names the document it is
// about, against one about another document (key, receipt, event type or
// sequence, each field of a voided range, a key outside the batch of a
// receipt). After every run:
//   - every protocol number that reached the client is in an exchange log, a
//     service taker's file or the message of the exception raised;
//   - every file left is whole: XML that parses, or a log holding exactly an
//     answer as it arrived; no temporary is left behind;
//   - a failed write or a spoiled answer raises, never reads as success (the
//     voiding's own file is best effort: its protocol is then in its log);
//   - a spoiled answer raises EqvtCTeException naming the Fault's reason, the
//     HTTP status or the protocols the text holds, and is in a log;
//   - an unusual good answer reads as the clean one and files as it does;
//   - an answer about another document raises naming what was expected and
//     what came, is in a log, files nothing and uses up no pointer.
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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::SpoiledAnswer;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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

/// Every protocol number an answer shows a client, even one cut short. (A
/// plain search: answers here reach tens of megabytes.)
std::vector<std::string> Protocols(const std::string& answer)
{
    const std::string open = "<nProt>";
    std::vector<std::string> found;
    for (size_t at = answer.find(open); at != std::string::npos; at = answer.find(open, at + 1)) {
        const size_t start = at + open.size();
        const size_t end = answer.find("</nProt>", start);
        if (end != std::string::npos && end > start &&
            answer.find_first_not_of("0123456789", start) == end)
            found.push_back(answer.substr(start, end - start));
    }
    return found;
}

/// The first element named `name` of a text ("<name>...</name>"); empty when none.
std::string FirstElement(const std::string& text, const std::string& name)
{
    const size_t start = text.find("<" + name + ">");
    const size_t end = start == std::string::npos ? start : text.find("</" + name + ">", start);
    return end == std::string::npos ? "" : text.substr(start, end + name.size() + 3 - start);
}

/// The most a client takes of one answer.
constexpr size_t kAnswerBound = 64u * 1024u * 1024u;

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
    /// The ways its answer can be about another document than the one asked
    /// about, with the element that then names the other one (for
    /// OtherDocument, the one element the service changes).
    std::vector<std::pair<SpoiledAnswer, std::string>> otherDocument = {};
    /// The pointer files (in the service taker's folder) the exchange uses up
    /// on success, which an answer about another document must leave.
    std::vector<std::string> pointers = {};
};

/// The ways an event's answer can be about another event.
const std::vector<std::pair<SpoiledAnswer, std::string>> kOtherEvent = {
    {SpoiledAnswer::OtherDocument, "chCTe"},
    {SpoiledAnswer::OtherEventType, "tpEvento"},
    {SpoiledAnswer::OtherSequence, "nSeqEvento"},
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

    /// The batch's log and the pointers a sending left in seed, copied into a run's folders.
    void CopySentBatch(const std::string& seed, int run)
    {
        for (const char* folder : {"Log/", "tomador/"}) {
            fs::create_directories(Folder(run) + folder);
            for (const auto& entry : fs::directory_iterator(seed + folder))
                if (std::string(folder) == "tomador/" || entry.path().filename().string().ends_with("env-lot.xml"))
                    fs::copy_file(entry.path(), Folder(run) + folder + entry.path().filename().string());
        }
    }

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
            // A log of an answer that is no XML holds that answer as it
            // arrived (up to the bound, when it was larger).
            bool asArrived = false;
            for (const std::string& answer : run.answers)
                asArrived = asArrived || Normalised(text) == Normalised(answer) ||
                            (answer.size() > kAnswerBound && text.size() >= kAnswerBound &&
                             Normalised(answer).starts_with(Normalised(text)));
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
            EXPECT_TRUE(Filed(operation)) << "no file ending in " << operation.arquivoTomador;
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
            {SpoiledAnswer::CutAfterProtocol, "cut after its protocol", "A resposta da SEFAZ não é um XML bem formado: "},
            {SpoiledAnswer::OneByteShort, "one byte short", "A resposta da SEFAZ não é um XML bem formado: "},
            {SpoiledAnswer::OtherKind, "another service's answer", "A resposta da SEFAZ não contém o elemento "},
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
            // What the state may have registered is named where the host sees it.
            for (const std::string& nProt : Protocols(run.answers[0]))
                EXPECT_THAT(run.mensagem, HasSubstr(nProt)) << "the refusal does not name the protocol";
        }
        for (const SpoiledAnswer unusual : {SpoiledAnswer::Latin1, SpoiledAnswer::LargeComment}) {
            SCOPED_TRACE(unusual == SpoiledAnswer::Latin1 ? "ISO-8859-1" : "a large comment");
            const Resultado run = RunOnce(operation, 0, unusual);
            EXPECT_FALSE(run.raised) << "a good answer is refused: " << run.classe << ": " << run.mensagem;
            if (!operation.arquivoTomador.empty()) {
                EXPECT_TRUE(Filed(operation)) << "no file ending in " << operation.arquivoTomador;
            }
            if (unusual == SpoiledAnswer::Latin1) {
                EXPECT_THAT(KeptTexts(Folder(runs) + "Log/"), HasSubstr("Situação: operação concluída"))
                    << "the accents are not in the log, as UTF-8";
            }
        }
        for (const auto& [spoiled, element] : operation.otherDocument) {
            SCOPED_TRACE("another " + element);
            // Another document: that element alone names another one.
            if (spoiled == SpoiledAnswer::OtherDocument)
                service.SetOtherDocumentElements({element});
            const Resultado run = RunOnce(operation, 0, spoiled);
            service.SetOtherDocumentElements({});
            EXPECT_TRUE(run.raised) << "an answer about another document reads as this one's";
            EXPECT_EQ(run.classe, "EqvtCTeException");
            ASSERT_EQ(run.answers.size(), 1u);
            const std::string other = FirstElement(run.answers[0], element);
            const std::string value = other.substr(element.size() + 2, other.size() - 2 * element.size() - 5);
            EXPECT_THAT(run.mensagem, HasSubstr("A resposta da SEFAZ é de outro documento: esperado "));
            EXPECT_THAT(run.mensagem, HasSubstr("; recebido ")) << run.mensagem;
            EXPECT_THAT(run.mensagem, HasSubstr(element + " " + value)) << run.mensagem;
            EXPECT_THAT(KeptTexts(Folder(runs) + "Log/"), HasSubstr(other)) << "the answer is in no log";
            // Nothing filed (no document, no error file), no pointer used up.
            std::vector<std::string> left;
            if (fs::exists(Folder(runs) + "tomador/"))
                for (const auto& entry : fs::directory_iterator(Folder(runs) + "tomador/"))
                    left.push_back(entry.path().filename().string());
            std::vector<std::string> pointers = operation.pointers;
            std::sort(left.begin(), left.end());
            std::sort(pointers.begin(), pointers.end());
            EXPECT_EQ(left, pointers) << "a file was written or a pointer used up by another document's answer";
        }
    }

    /// A file ending in the operation's service taker's ending is in the last run's folder.
    bool Filed(const Operation& operation) const
    {
        const std::string folder = Folder(runs) + "tomador/";
        bool filed = false;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                filed = filed || entry.path().filename().string().ends_with(operation.arquivoTomador);
        return filed;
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

/// An event's exchange, tried against answers about another event too.
Operation AboutAnEvent(Operation operation)
{
    operation.otherDocument = kOtherEvent;
    return operation;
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
        "-cte.xml",
        false,
        {{SpoiledAnswer::OtherDocument, "chCTe"}},
        {Key(0)}};
    RunEverywhere(consulta);
}

// A receipt query of a batch of two: the batch's log and its pointers (the
// receipt's and each key's), which each run's query uses up, are copied per
// run. A disk that fills at the query's answer log ("pro-rec") leaves the
// protocols in no file: the exception names each with its key and status.
TEST_F(ExchangeFaultsTest, ConsultarReciboOfABatchSentHere)
{
    const std::string seed = temp.Path() + "seed/";
    UseFolder(seed);
    std::string lote = test::UnsignedBatch(2);
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("1", cte->AssinarCT(lote)));
    ASSERT_EQ(recibo.size(), 15u);
    const Operation consulta {[&](int run) { CopySentBatch(seed, run); },
                              [&](int) { cte->ConsultarRecibo(recibo); },
                              "-cte.xml",
                              false,
                              {{SpoiledAnswer::OtherDocument, "nRec"}, {SpoiledAnswer::OtherDocument, "chCTe"}},
                              {recibo, Key(0), Key(1)}};
    RunEverywhere(consulta);

    // The run whose answer log is the write that fails.
    const long steps = RunOnce(consulta, 0, SpoiledAnswer::None).steps;
    int logFailures = 0;
    for (long n = 1; n <= steps; ++n) {
        const Resultado run = RunOnce(consulta, n, SpoiledAnswer::None);
        if (run.mensagem.find("-pro-rec.xml") == std::string::npos)
            continue;
        ++logFailures;
        ASSERT_EQ(run.answers.size(), 1u);
        std::string protocolos;
        for (int i = 0; i < 2; ++i) {
            const std::string protCTe = service.Protocol(Key(i));
            protocolos += (i ? ", " : "") + Protocols(protCTe).at(0) + " (chave " + Key(i) + ", cStat 100)";
        }
        EXPECT_THAT(run.mensagem, StartsWith("O recibo " + recibo + " foi consultado e a SEFAZ deu os protocolos " +
                                             protocolos + ", mas não foi possível gravar o retorno: "));
        for (const std::string& pointer : consulta.pointers)
            EXPECT_TRUE(fs::exists(Folder(runs) + "tomador/" + pointer)) << pointer;
    }
    EXPECT_GT(logFailures, 0);
}

// An answer past the bound a client takes of one answer: its first bytes
// are logged, and the protocol they hold is named in the refusal.
TEST_F(ExchangeFaultsTest, ConsultarReciboOfAnAnswerAboveTheBound)
{
    const std::string seed = temp.Path() + "seed/";
    UseFolder(seed);
    std::string lote = test::UnsignedBatch(1);
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("1", cte->AssinarCT(lote)));
    UseFolder(Folder(1));
    CopySentBatch(seed, 1);
    service.SpoilAnswers(SpoiledAnswer::Oversized);
    std::string mensagem;
    try {
        cte->ConsultarRecibo(recibo);
    } catch (const EqvtCTeException& e) {
        mensagem = e.Message();
    }
    service.SpoilAnswers(SpoiledAnswer::None);
    const std::string nProt = Protocols(service.Protocol(Key(0))).at(0);
    EXPECT_THAT(mensagem, HasSubstr("A resposta da SEFAZ chegou incompleta: "));
    EXPECT_THAT(mensagem, HasSubstr("excede o limite de " + std::to_string(kAnswerBound) +
                                    " bytes. O texto recebido contém o protocolo " + nProt + "."));
    std::string log;
    for (const auto& entry : fs::directory_iterator(Folder(1) + "Log/"))
        if (entry.path().filename().string().ends_with("-" + recibo + "-pro-rec.xml"))
            log = entry.path().string();
    ASSERT_FALSE(log.empty()) << "the answer is in no log";
    EXPECT_EQ(fs::file_size(log), kAnswerBound + 2); // its line end written as CR LF
    const std::string sent = service.Answers().back().substr(0, 4096);
    std::ifstream logged(log, std::ios::binary);
    std::string start(sent.size(), '\0');
    logged.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, sent);
    EXPECT_THAT(sent, HasSubstr("<nProt>" + nProt + "</nProt>"));
    EXPECT_TRUE(fs::exists(Folder(1) + "tomador/" + recibo));
}

// The sending against answers that are not the reception's: another
// service's answer is refused after it is logged and points to no receipt;
// an answer in ISO-8859-1 or holding a large comment is the reception's.
TEST_F(ExchangeFaultsTest, EnviarCTAgainstAnswersOfAnotherKindAndUnusualOnes)
{
    const std::string lote = [&] {
        std::string texto = test::UnsignedBatch(1);
        return cte->AssinarCT(texto);
    }();
    const Operation envio = Exchange([&](int) { cte->EnviarCT("1", lote); });
    const auto ponteiros = [&] {
        std::vector<std::string> nomes;
        for (const auto& entry : fs::directory_iterator(Folder(runs) + "tomador/"))
            nomes.push_back(entry.path().filename().string());
        std::sort(nomes.begin(), nomes.end());
        return nomes;
    };

    for (const SpoiledAnswer outro : {SpoiledAnswer::OtherKind, SpoiledAnswer::CutAfterProtocol}) {
        const Resultado run = RunOnce(envio, 0, outro);
        EXPECT_TRUE(run.raised) << "another answer reads as the reception's";
        EXPECT_THAT(run.mensagem, StartsWith(outro == SpoiledAnswer::OtherKind
                                                 ? "A resposta da SEFAZ não contém o elemento retEnviCte."
                                                 : "A resposta da SEFAZ não é um XML bem formado: "));
        ASSERT_EQ(run.answers.size(), 1u);
        EXPECT_THAT(KeptTexts(Folder(runs) + "Log/"), HasSubstr(Normalised(run.answers[0])));
        EXPECT_EQ(ponteiros(), std::vector<std::string> {Key(0)}) << "a receipt pointer from no receipt";
    }
    for (const SpoiledAnswer incomum : {SpoiledAnswer::Latin1, SpoiledAnswer::LargeComment}) {
        const Resultado run = RunOnce(envio, 0, incomum);
        EXPECT_FALSE(run.raised) << run.classe << ": " << run.mensagem;
        std::vector<std::string> esperados = {service.Receipts().back(), Key(0)};
        std::sort(esperados.begin(), esperados.end());
        EXPECT_EQ(ponteiros(), esperados);
    }
}

// The sending at every write step. The key pointers of a batch are written
// as one flushed file linked under each key: a pointer whose link or rename
// fails is written on its own instead, so a step failing there is no failure
// of the sending.
// Whatever fails, each pointer is whole or absent, and a batch the state
// received is either fully pointed to or named by its receipt in the
// exception.
TEST_F(ExchangeFaultsTest, EnviarCTAtEveryWriteStep)
{
    const std::string lote = [&] {
        std::string texto = test::UnsignedBatch(3);
        return cte->AssinarCT(texto);
    }();
    const Operation envio = Exchange([&](int) { cte->EnviarCT("1", lote); });
    const Resultado clean = RunOnce(envio, 0, test::SpoiledAnswer::None);
    ASSERT_FALSE(clean.raised) << clean.classe << ": " << clean.mensagem;
    const std::string recibo = service.Receipts().back();
    ASSERT_EQ(recibo.size(), 15u);
    int recovered = 0;
    for (long n = 1; n <= clean.steps; ++n) {
        SCOPED_TRACE("write step " + std::to_string(n) + " of " + std::to_string(clean.steps) + " fails");
        const size_t requests = service.Requests().size();
        const Resultado run = RunOnce(envio, n, test::SpoiledAnswer::None);
        EXPECT_TRUE(run.faultHappened);
        const std::string tomador = Folder(runs) + "tomador/";
        std::vector<std::string> ponteiros;
        if (fs::exists(tomador))
            for (const auto& entry : fs::directory_iterator(tomador))
                ponteiros.push_back(entry.path().filename().string());
        for (const std::string& ponteiro : ponteiros) {
            const std::string texto = ReadAll(tomador + ponteiro);
            EXPECT_TRUE(texto.starts_with("env-lot=") && texto.ends_with("-1-env-lot.xml\r\n")) << ponteiro << ": " << texto;
            EXPECT_TRUE(fs::exists(Folder(runs) + "Log/" + texto.substr(8, texto.size() - 10))) << texto;
        }
        const bool posted = service.Requests().size() > requests;
        if (!run.raised) {
            EXPECT_EQ(ponteiros.size(), 4u) << "a sending reported as done lacks pointers";
            ++recovered;
        } else if (posted) {
            const std::string nRec = service.Receipts().back();
            EXPECT_THAT(run.mensagem, HasSubstr(nRec)) << "the receipt of a batch the state received is lost";
            EXPECT_GE(ponteiros.size(), 3u) << "a batch went out before its pointers were written";
        }
    }
    // The link and its rename, for each of the three key pointers: a pointer
    // whose step failed was written on its own.
    EXPECT_EQ(recovered, 6);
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
    RunEverywhere(AboutAnEvent(
        Exchange([&](int run) { cte->EnviarCCe(Key(1), kDataHora, detalhe, std::to_string(run)); }, "-cce.xml")));
}

TEST_F(ExchangeFaultsTest, EnviarCCeOfAWholeEvent)
{
    const std::string evento = cte->GerarXMLCCeporTX2(test::SourceDir() + "tests/dataentry/data/cce300.tx2");
    const std::string chave = GetValueTag("chCTe", evento);
    RunEverywhere(AboutAnEvent(Exchange([&, evento, chave](int run) {
        const std::string seq = std::to_string(run);
        std::string deste = StringReplaceAll(evento, "ID110110" + chave + "01\"",
                                             "ID110110" + chave + (run < 10 ? "0" : "") + seq + "\"");
        deste = StringReplaceAll(deste, "<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>" + seq + "</nSeqEvento>");
        cte->EnviarCCe(deste);
    }, "-cce.xml")));
}

TEST_F(ExchangeFaultsTest, EnviarDesacordo)
{
    RunEverywhere(AboutAnEvent(Exchange([&](int run) {
        cte->EnviarDesacordo(Key(2), kDataHora, "Servico prestado em desacordo com o contratado", std::to_string(run));
    }, "-desa.xml")));
}

TEST_F(ExchangeFaultsTest, EnviarEventoMultimodal)
{
    std::string evento;
    RunEverywhere(AboutAnEvent({[&](int run) {
                                    evento = cte->GerarXMLEventoMultimodal(Key(3), "Registro multimodal de teste", "",
                                                                           kDataHora, std::to_string(run));
                                },
                                [&](int) { cte->EnviarEventoMultimodal(evento); },
                                "-mult.xml"}));
}

TEST_F(ExchangeFaultsTest, EnviarEPEC)
{
    // The contingency lists send events to the contingency route, where EPEC is registered.
    WriteAll(temp.File("cteServidoresHom.ini"), service.ContingencyServerList("PR"));
    std::string assinado;
    RunEverywhere(AboutAnEvent({[&](int run) {
                                    // An EPEC is always sequence 1: each run takes a CT-e of its own.
                                    std::string epec = test::UnsignedCte(100 + run);
                                    epec.replace(epec.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>4</tpEmis>");
                                    assinado = cte->AssinarEPEC(
                                        cte->MontarEPEC(epec, kDataHora, "Sistemas da SEFAZ fora do ar"));
                                },
                                [&](int) { cte->EnviarEPEC(assinado); },
                                "-epec.xml"}));
}

TEST_F(ExchangeFaultsTest, EnviarComprovanteEntrega)
{
    cte->SetVersaoManual(vm300a);
    RunEverywhere(AboutAnEvent(Exchange([&](int run) {
        cte->EnviarComprovanteEntrega(Key(4), kDataHora, kProtocolo, kDataHora, "12345678900", "Maria Silva",
                                      "-25.428400", "-49.273300", "", std::string(44, '1'), std::to_string(run));
    }, "-cent.xml")));
}

TEST_F(ExchangeFaultsTest, CancelarComprovanteEntrega)
{
    cte->SetVersaoManual(vm300a);
    RunEverywhere(AboutAnEvent(Exchange([&](int run) {
        cte->CancelarComprovanteEntrega(Key(5), kDataHora, kProtocolo, "141240000000001", std::to_string(run));
    }, "-canccent.xml")));
}

// --- cancellation and voiding --------------------------------------------------------------------------

TEST_F(ExchangeFaultsTest, CancelarCTEvento)
{
    // A CT-e is cancelled once, by the event of sequence 1: each run cancels a CT-e of its own.
    RunEverywhere(AboutAnEvent(Exchange(
        [&](int run) { cte->CancelarCTEvento(Key(300 + run), kProtocolo, kJustificativa, kDataHora, "1"); }, "-can.xml")));
}

TEST_F(ExchangeFaultsTest, CancelarCTByTheOlderMessage)
{
    cte->SetVersaoManual(vm104);
    std::string protocolo;
    // The state cancels a CT-e once: each run cancels one it has just authorised.
    RunEverywhere({[&](int run) { protocolo = Authorise(200 + run); },
                   [&](int run) { cte->CancelarCT(Key(200 + run), protocolo, kJustificativa); },
                   "-can.xml",
                   false,
                   {{SpoiledAnswer::OtherDocument, "chCTe"}}});
}

TEST_F(ExchangeFaultsTest, InutilizarCT)
{
    Operation inutilizacao = Exchange([&](int run) {
        const std::string inicio = std::to_string(5000 + 10 * run);
        cte->InutilizarCT("19", "99999999999999", "57", "1", inicio, std::to_string(5005 + 10 * run),
                          "Falha no sistema pulou a numeracao");
    }, "-inut.xml");
    inutilizacao.bestEffortFile = true;
    // Each field of the answer that names the range voided.
    for (const char* campo : {"ano", "CNPJ", "mod", "serie", "nCTIni", "nCTFin"})
        inutilizacao.otherDocument.push_back({SpoiledAnswer::OtherDocument, campo});
    RunEverywhere(inutilizacao);
}

} // namespace
} // namespace qvt
