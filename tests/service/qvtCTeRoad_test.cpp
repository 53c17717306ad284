// The road of one CT-e through TqvtCTe against the local state web service:
// signing a batch, sending it, the pointer files, the receipt query and the
// service taker's file, plus the status and situation queries and the rules
// that stop a batch or a hostile value on the way.

#include "foundations/qvtCTeException.h"
#include "platform/mirel/qvtMirelX.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTe.h"
#include "support/CteSamples.h"
#include "support/FileModes.h"
#include "support/SchemaCheck.h"
#include "support/StateWebService.h"
#include "support/TempFolder.h"
#include "support/TestHttpsServer.h"
#include "support/TestPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// RoadCTe makes TqvtCTe's protected GetMirel public and adds nothing else, so the tests drive the
// component exactly as a host would.
class RoadCTe : public TqvtCTe {
public:
    using TqvtCTe::GetMirel;
};

// Outcome holds the class name and message of a caught EqvtCTeException. Both stay empty when the
// action returned normally, so an expected message of "" means "no exception".
struct Outcome {
    std::string classe;
    std::string mensagem;
};

// Caught runs the action and turns an EqvtCTeException into an Outcome, so table-driven cases
// compare plain strings. Any other exception type passes through and fails the test. The tests
// expect ClassName to report the thrown subclass, such as EqvtCTeSchemaValidationException or
// EqvtCTeCheckParams, even though the catch is by base reference.
Outcome Caught(const std::function<void()>& aAcao)
{
    try {
        aAcao();
    } catch (const EqvtCTeException& e) {
        return {e.ClassName(), e.Message()};
    }
    // Reached only when the action did not throw. TheEmissionTypeRulesOfLayout200 relies on this
    // empty message to mean that signing succeeded.
    return {};
}

/// Names of the files of a folder, sorted; none when it does not exist.
std::vector<std::string> Files(const std::string& aPasta)
{
    // A folder that does not exist yields an empty list rather than an exception, so tests can
    // assert "nothing was logged" before Log/ is ever created.
    std::vector<std::string> nomes;
    if (fs::exists(aPasta))
        for (const auto& entrada : fs::directory_iterator(aPasta))
            nomes.push_back(entrada.path().filename().string());
    // directory_iterator gives no order, so sorting lets the result be compared with an expected
    // vector literal written in sorted order.
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

/// The one file of the folder whose name ends in aSufixo; "" when none or several.
std::string OneFileEndingIn(const std::string& aPasta, const std::string& aSufixo)
{
    // achado stays empty until the first name with the suffix is found.
    std::string achado;
    for (const std::string& nome : Files(aPasta))
        if (nome.size() >= aSufixo.size() && nome.compare(nome.size() - aSufixo.size(), aSufixo.size(), aSufixo) == 0) {
            // A second match returns "", so an ASSERT_FALSE(...empty()) on this result also proves
            // the log name is unique, not merely present.
            if (!achado.empty())
                return "";
            achado = nome;
        }
    return achado;
}

// CteId begins with the three-letter "CTe" prefix that TheBatchRules rewrites, so substr(3) leaves
// the bare access key. Pointer files, cteProc files and log names are keyed by that bare key.
std::string Key(int index) { return test::CteId(index).substr(3); }

class RoadTest : public ::testing::Test {
protected:
    // Runs before each test: it gives the component a fresh temporary startup folder holding the
    // schemas and a server list, then builds a component configured for PR.
    void SetUp() override
    {
        // The startup folder is set first because Log/, LogErro/, Esquemas/ and
        // cteServidoresHom.ini are all found relative to it.
        SetStartupFolder(temp.Path());
        LayOutSchemas();
        // Points PR's homologation addresses at the local service. Several tests later overwrite
        // this same file to send the component to their own server instead.
        WriteAll(temp.File("cteServidoresHom.ini"), service.ServerList("PR"));
        cte = std::make_unique<RoadCTe>();
        cte->SetUF("PR");
        // The component is configured with the test PKI's client certificate and CA. Schema
        // validation before sending is switched on, which is why an unsigned batch fails EnviarCT
        // with a schema-validation exception.
        cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
        cte->SetCaminhoCertificado(pki.ClientP12());
        cte->SetSenhaCertificado(test::TestPki::ClientPassword());
        cte->SetCaminhoCACertificados(pki.CaPem());
        cte->SetValidarEsquemaAntesEnvio(true);
        cte->SetDiretorioXmlTomadorServico(tomador);
        // Only the first argument, the path of the file written, is recorded. The order of gerados
        // follows the order in which the component wrote the files.
        cte->SetOnGenerateXMLTomadorServico(
            [this](const std::string& aArquivo, const std::string&) { gerados.push_back(aArquivo); });
    }
    void TearDown() override
    {
        // The component is destroyed first, while the startup folder still names the temporary
        // folder. The folder is then cleared so the next test starts from nothing.
        cte.reset();
        SetStartupFolder("");
    }

    /// The national 3.00 schemas beside the shipped mapping file, as a host installs them.
    void LayOutSchemas()
    {
        // Mirrors a host installation: the shared 3.00 schemas plus the source tree's
        // MappingCTe.txt, all under Esquemas/3.00/ in the startup folder.
        const std::string esquemas = temp.Path() + "Esquemas/3.00/";
        fs::create_directories(esquemas);
        for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/3.00/"))
            fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
        fs::copy_file(test::SourceDir() + "data/Esquemas/3.00/MappingCTe.txt", esquemas + "MappingCTe.txt");
    }

    // Builds a batch of count unsigned CT-e with idLote 1 and returns the text AssinarCT gives
    // back. The local copy lote absorbs any change AssinarCT makes to its argument.
    std::string Signed(int count)
    {
        std::string lote = test::UnsignedBatch(count);
        return cte->AssinarCT(lote);
    }

    // Logs land in Log/ under the startup folder. Their names end in "-<id>-<kind>.xml", where id
    // is a batch number, receipt or key.
    std::string LogFolder() const { return temp.Path() + "Log/"; }

    // Member order matters: temp is built first because pki and tomador take its path, and service
    // is built from pki.
    test::TempFolder temp;
    test::TestPki pki {temp.Path() + "pki/"};
    test::StateWebService service {pki};
    std::string tomador = temp.Path() + "tomador/";
    std::unique_ptr<RoadCTe> cte;
    std::vector<std::string> gerados;
};

// --- the whole road ------------------------------------------------------------------------------

TEST_F(RoadTest, ABatchOfTwoIsSignedSentAndItsServiceTakerFilesWritten)
{
    // A batch of two gives two signatures, one per CT-e.
    const std::string assinado = Signed(2);
    ASSERT_EQ(TqvtMirelX::VerifyXmlSignature(assinado).size(), 2u);
    for (const TSignatureCheck& check : TqvtMirelX::VerifyXmlSignature(assinado))
        EXPECT_TRUE(check.valid) << check.message;

    // The batch number "7" reappears in the log names, for example "...-7-env-lot.xml" and
    // "...-7-rec.xml".
    const std::string resposta = cte->EnviarCT("7", assinado);
    EXPECT_THAT(resposta, StartsWith("<retEnviCte"));
    const std::string recibo = cte->ExtrairRecibo(resposta);
    // A receipt is 15 characters. Later queries refuse any other length.
    ASSERT_EQ(recibo.size(), 15u);

    // The batch's log and answer, and one pointer per key and per receipt.
    const std::string logEnvio = OneFileEndingIn(LogFolder(), "-7-env-lot.xml");
    ASSERT_FALSE(logEnvio.empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-7-rec.xml").empty());
    // After sending, the service-taker folder holds one pointer named by the receipt and one per
    // key. Each pointer is a single "env-lot=<log name>\r\n" line leading back to the batch log.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {recibo, Key(0), Key(1)}));
    for (const std::string& ponteiro : {recibo, Key(0), Key(1)})
        EXPECT_EQ(ReadAll(tomador + ponteiro), "env-lot=" + logEnvio + "\r\n");

    // The envelope's body holds the batch element, without a declaration.
    const std::string envelope = service.Requests().back().body;
    // The search starts at position 1 so that a declaration at the very front of the envelope
    // would be allowed, while any declaration inside it is caught.
    EXPECT_EQ(envelope.find("<?xml", 1), std::string::npos);
    // A non-zero idLote is sent unchanged; only 0 is replaced (see
    // ABatchNumberZeroIsReplacedByTheCallersNumber).
    EXPECT_THAT(envelope, HasSubstr("<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1<"));

    const std::string retorno = cte->ConsultarRecibo(recibo);
    // cStat 104 means the batch was processed, and the answer carries one protocol per CT-e.
    EXPECT_THAT(retorno, HasSubstr("<cStat>104</cStat>"));
    EXPECT_EQ(cte->ExtrairProtocolo(retorno).size(), 15u);
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + recibo + "-ped-rec.xml").empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + recibo + "-pro-rec.xml").empty());

    // The pointers are gone; each key has its cteProc, valid and still verifying.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cte.xml", Key(1) + "-cte.xml"}));
    EXPECT_EQ(gerados, (std::vector<std::string> {tomador + Key(0) + "-cte.xml", tomador + Key(1) + "-cte.xml"}));
    for (int i = 0; i < 2; ++i) {
        const std::string proc = ReadAll(tomador + Key(i) + "-cte.xml");
        EXPECT_THAT(proc, HasSubstr("<cteProc"));
        EXPECT_EQ(test::SchemaErrors(proc, "3.00", "procCTe"), "");
        const auto checks = TqvtMirelX::VerifyXmlSignature(proc);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_TRUE(checks[0].valid) << checks[0].message;
        EXPECT_EQ(checks[0].referenceId, test::CteId(i));
        // Each cteProc must pass the schema, keep the original signature over the CT-e's own Id,
        // and pass the component's own recipient check.
        EXPECT_TRUE(cte->ValidarArquivoXmlDestinatario(proc, nullptr));
    }
}

TEST_F(RoadTest, AWrongDigestLeavesTheErrorFileInsteadOfTheDocument)
{
    // The receipt is taken from the service rather than from the answer; only the files matter
    // here.
    cte->EnviarCT("8", Signed(1));
    const std::string recibo = service.Receipts().back();
    // The batch log no longer matches the protocol the state gives.
    const std::string log = LogFolder() + OneFileEndingIn(LogFolder(), "-8-env-lot.xml");
    std::string texto = ReadAll(log);
    // 13 is the length of "<DigestValue>", so pos is the first character of the first digest
    // value.
    const size_t pos = texto.find("<DigestValue>") + 13;
    // Toggling between 'A' and 'B' guarantees the character changes whatever it was.
    texto[pos] = texto[pos] == 'A' ? 'B' : 'A';
    WriteAll(log, texto);

    cte->ConsultarRecibo(recibo);
    // With the log no longer matching the protocol, the component files "Erro-<key>" instead of
    // "<key>-cte.xml" and reports that file through the callback.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {"Erro-" + Key(0)}));
    EXPECT_EQ(gerados, (std::vector<std::string> {tomador + "Erro-" + Key(0)}));
}

TEST_F(RoadTest, ARejectedBatchLeavesOnlyTheKeyPointers)
{
    // The service answers the reception with cStat 999 and gives no receipt.
    service.RejectReception("999", "Rejeicao: Erro nao catalogado");
    const std::string resposta = cte->EnviarCT("9", Signed(2));
    EXPECT_THAT(resposta, HasSubstr("<cStat>999</cStat>"));
    // No infRec in the answer, so ExtrairRecibo returns "". The key pointers written before the
    // post remain, and the answer is still logged.
    EXPECT_EQ(cte->ExtrairRecibo(resposta), "");
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0), Key(1)}));
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-9-rec.xml").empty());
}

TEST_F(RoadTest, ABatchNumberZeroIsReplacedByTheCallersNumber)
{
    // An idLote of 0 in the batch is the case under test.
    std::string lote = StringReplaceAll(test::UnsignedBatch(1), "<idLote>1</idLote>", "<idLote>0</idLote>");
    cte->EnviarCT("456", cte->AssinarCT(lote));
    // The caller's "456" takes its place both in the posted body and in the log name.
    EXPECT_THAT(service.Requests().back().body, HasSubstr("<idLote>456</idLote>"));
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-456-env-lot.xml").empty());
}

TEST_F(RoadTest, NothingIsWrittenToTheServiceTakerFolderWithoutLogsOnDisk)
{
    // With disk logs off there is no batch log for a pointer to name, and the test shows that
    // neither pointers nor cteProc files are written.
    cte->SetSalvarLogsEmDisco(false);
    const std::string resposta = cte->EnviarCT("10", Signed(1));
    cte->ConsultarRecibo(cte->ExtrairRecibo(resposta));
    EXPECT_TRUE(Files(tomador).empty());
    EXPECT_TRUE(gerados.empty());
}

TEST_F(RoadTest, APendingReceiptWritesNoServiceTakerFile)
{
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("11", Signed(1)));
    // The service answers the next receipt query with cStat 105 (still in process) and answers
    // normally after that.
    service.SetPendingQueries(1);
    EXPECT_THAT(cte->ConsultarRecibo(recibo), HasSubstr("<cStat>105</cStat>"));
    // A pending answer files nothing: the receipt and key pointers stay for the next query, which
    // then replaces them with the cteProc.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {recibo, Key(0)}));
    cte->ConsultarRecibo(recibo);
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cte.xml"}));
}

// A receipt's answer with a protocol of a key the batch does not hold is
// about another batch: it is logged, then refused naming the batch's keys,
// the key received and every protocol the answer holds, before any file is
// written; every pointer stays for a later query.
TEST_F(RoadTest, AReceiptAnswerWithAKeyOutsideTheBatchIsRefusedBeforeAnythingIsFiled)
{
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("12", Signed(2)));
    ASSERT_EQ(recibo.size(), 15u);
    // The batch's log as if the batch had held its first CT-e alone.
    const std::string log = LogFolder() + OneFileEndingIn(LogFolder(), "-12-env-lot.xml");
    std::string texto = ReadAll(log);
    // Searching for "<CTe " from the first "</CTe>" finds the start of the second CT-e; the space
    // keeps "<CTeOS"-like names or the batch element from matching.
    const size_t segundo = texto.find("<CTe ", texto.find("</CTe>"));
    ASSERT_NE(segundo, std::string::npos);
    // The added 6 is the length of "</CTe>", so the second CT-e is cut out whole.
    texto.erase(segundo, texto.find("</CTe>", segundo) + 6 - segundo);
    WriteAll(log, texto);

    // The service still answers with protocols for both keys, while the log now names only Key(0).
    const Outcome recusa = Caught([&] { cte->ConsultarRecibo(recibo); });
    std::string protocolos;
    // Builds the expected list "nProt (chave <key>, cStat 100)" for each protocol, joined by ", ",
    // in the order the answer holds them.
    for (int i = 0; i < 2; ++i) {
        const std::string protCTe = service.Protocol(Key(i));
        // 7 is the length of "<nProt>".
        const size_t inicio = protCTe.find("<nProt>") + 7;
        protocolos += (i ? ", " : "") + protCTe.substr(inicio, protCTe.find("</nProt>") - inicio) + " (chave " +
                      Key(i) + ", cStat 100)";
    }
    EXPECT_EQ(recusa.classe, "EqvtCTeException");
    // The expected key is the batch's only remaining one, Key(0). The received key is the first
    // that does not belong, Key(1).
    EXPECT_EQ(recusa.mensagem, "A resposta da SEFAZ é de outro documento: esperado chCTe " + Key(0) +
                                   "; recebido chCTe " + Key(1) + ". O texto recebido contém os protocolos " +
                                   protocolos + ".");
    // The answer was logged before the refusal, yet every pointer is still in place and no file
    // was reported.
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + recibo + "-pro-rec.xml").empty());
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {recibo, Key(0), Key(1)}));
    EXPECT_TRUE(gerados.empty());
}

// --- what stops a batch before it is sent ------------------------------------------------------------

TEST_F(RoadTest, TheBatchRules)
{
    // duplicado is a batch holding the same CT-e twice.
    std::string duplicado = test::UnsignedBatch(1);
    duplicado.insert(duplicado.find("</enviCTe>"), test::UnsignedCte(0));
    std::string quaseIgual = test::UnsignedBatch(1);
    std::string outro = test::UnsignedCte(0);
    // Adding 4 to the position of `Id="CTe` lands on the "C", and the three characters "CTe"
    // become "cte". The refusal of this copy shows that duplicates are still found when only the
    // Id's prefix differs.
    outro.replace(outro.find("Id=\"CTe") + 4, 3, "cte");
    quaseIgual.insert(quaseIgual.find("</enviCTe>"), outro);

    // Each case is a batch together with the exception class and message AssinarCT must raise.
    const struct {
        std::string lote;
        std::string classe;
        std::string mensagem;
    } casos[] = {
        {test::UnsignedBatch(51), "EqvtCTeException", "O Lote não pode possuir mais de 50 conhecimentos."},
        {"<enviCTe><idLote>1</idLote></enviCTe>", "EqvtCTeException",
         "Não foi possível encontrar conhecimentos de transporte no arquivo"},
        {duplicado, "EqvtCTeException", "Não é Possível Assinar um Lote com CTe´s Iguais."},
        {quaseIgual, "EqvtCTeException", "Não é Possível Assinar um Lote com CTe´s Iguais."},
    };
    for (const auto& caso : casos) {
        // A fresh copy is made for each case because AssinarCT can rewrite the text it is given
        // (see the tab test below).
        std::string lote = caso.lote;
        const Outcome out = Caught([&] { cte->AssinarCT(lote); });
        EXPECT_EQ(out.classe, caso.classe);
        EXPECT_EQ(out.mensagem, caso.mensagem);
    }
}

TEST_F(RoadTest, FiftyCTeAreSignedEachInItsPlace)
{
    // 50 CT-e, the most a batch may hold.
    const std::string assinado = Signed(50);
    const auto checks = TqvtMirelX::VerifyXmlSignature(assinado);
    ASSERT_EQ(checks.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(checks[i].valid) << checks[i].message;
        // Signatures come back in document order, and each one references its own CT-e's Id.
        EXPECT_EQ(checks[i].referenceId, test::CteId(i));
    }
    // The caller's declaration stays in front; the signed pieces carry none.
    EXPECT_THAT(assinado, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviCTe"));
    // Searching from position 1 skips the caller's leading declaration, so any further declaration
    // found would come from a signed piece.
    EXPECT_EQ(assinado.find("<?xml", 1), std::string::npos);
}

TEST_F(RoadTest, AnIndentedBatchComesBackWithEveryCTeSigned)
{
    // Putting a newline and a tab between every pair of tags checks that indentation does not
    // break the signatures.
    std::string lote = StringReplaceAll(test::UnsignedBatch(2), "><", ">\n\t<");
    const std::string assinado = cte->AssinarCT(lote);
    const auto checks = TqvtMirelX::VerifyXmlSignature(assinado);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[0].valid && checks[1].valid);
}

// One tab goes per CT-e, always the first of the whole text, whether it
// stands before the CT-e already signed or after.
TEST_F(RoadTest, ABatchOnOneLineLosesItsFirstTabPerCTeAndKeepsTheRest)
{
    // Three CT-e with one tab before each of the second and third, plus two tabs after idLote:
    // four tabs in all. Each CT-e removes the first tab of the whole text, so the two after idLote
    // and the one before the second CT-e go, leaving only the tab before the third.
    std::string lote = StringReplaceAll(test::UnsignedBatch(3), "</CTe><CTe", "</CTe>\t<CTe");
    lote = StringReplaceAll(lote, "</idLote>", "</idLote>\t\t");
    const std::string assinado = cte->AssinarCT(lote);
    EXPECT_EQ(std::count(assinado.begin(), assinado.end(), '\t'), 1);
    EXPECT_THAT(assinado, HasSubstr("</idLote><CTe"));
    const size_t tab = assinado.find('\t');
    ASSERT_NE(tab, std::string::npos);
    // tab - 6 is where the "</CTe>" ending the second CT-e starts, so the 11 characters compared
    // are "</CTe>\t<CTe".
    EXPECT_EQ(assinado.compare(tab - 6, 11, "</CTe>\t<CTe"), 0);
    // The nested finds locate the third "<CTe", and it sits right after the surviving tab.
    EXPECT_EQ(assinado.find("<CTe", assinado.find("<CTe", assinado.find("<CTe") + 1) + 1), tab + 1);
    // The removals happen in the caller's string too, since AssinarCT rewrites its argument.
    EXPECT_EQ(lote.find('\t'), std::string::npos); // the caller's text is compressed
    const auto checks = TqvtMirelX::VerifyXmlSignature(assinado);
    ASSERT_EQ(checks.size(), 3u);
    for (const auto& check : checks)
        EXPECT_TRUE(check.valid) << check.message;
}

TEST_F(RoadTest, AnAlreadySignedBatchComesBackAsItWas)
{
    // Signing an already signed batch again returns it character for character.
    std::string lote = Signed(1);
    const std::string antes = lote;
    EXPECT_EQ(cte->AssinarCT(lote), antes);
}

TEST_F(RoadTest, TheChecksBeforeSending)
{
    const std::string assinado = Signed(1);
    std::string semIdLote = assinado;
    // Removes the whole "<idLote>1</idLote>" element, because Signed always uses batch number 1.
    semIdLote.erase(semIdLote.find("<idLote>"), std::string("<idLote>1</idLote>").size());

    // The batch number counts only as a child of the batch element.
    const std::string idLoteForaDoLote =
        StringReplaceAll(assinado, "<idLote>1</idLote>", "<outro><idLote>1</idLote></outro>");
    // A batch with no idLote, and one whose idLote sits inside another element, are both refused
    // with the same message.
    for (const std::string& lote : {semIdLote, idLoteForaDoLote}) {
        Outcome out = Caught([&] { cte->EnviarCT("1", lote); });
        EXPECT_EQ(out.classe, "EqvtCTeException");
        EXPECT_EQ(out.mensagem, "XML informado está incompleto (não foi encontrado o nó \"idLote\").");
    }
    Outcome out;

    // An unsigned batch is refused as a schema-validation failure.
    out = Caught([&] { cte->EnviarCT("1", test::UnsignedBatch(1)); });
    EXPECT_EQ(out.classe, "EqvtCTeSchemaValidationException");
    EXPECT_EQ(out.mensagem, "O conhecimento de transporte não possui assinatura");

    // A batch number with an accented character is refused by the same exception class.
    out = Caught([&] { cte->EnviarCT("lóte", assinado); });
    EXPECT_EQ(out.classe, "EqvtCTeSchemaValidationException");
    EXPECT_EQ(out.mensagem, "Número do Lote não pode conter acento: lóte");

    // Exactly at the limit passes; one character more does not.
    cte->SetMaxSizeLoteEnvio(static_cast<int>(Utf8Length(assinado) / 1000) + 1);
    const std::string limite = assinado + std::string(cte->MaxSizeLoteEnvio() * 1000 - Utf8Length(assinado), ' ');
    // At the limit, ValidarLoteParaEnvio returns the batch unchanged.
    EXPECT_EQ(cte->ValidarLoteParaEnvio("1", limite), limite);
    out = Caught([&] { cte->ValidarLoteParaEnvio("1", limite + " "); });
    EXPECT_EQ(out.classe, "EqvtCTeSchemaValidationException");
    EXPECT_EQ(out.mensagem, "O Lote de CTes possui " + std::to_string(cte->MaxSizeLoteEnvio()) +
                                ".001 KB ultrapassando o limite de " + std::to_string(cte->MaxSizeLoteEnvio()) +
                                " KB.");
    // None of the refusals in this test wrote a log or posted anything.
    EXPECT_TRUE(Files(LogFolder()).empty());
    EXPECT_TRUE(service.Requests().empty());
}

// --- the QR-code supplement of layout 3.00a ---------------------------------------------------------

TEST_F(RoadTest, TheQrSupplementCarriesTheKeyAndForContingencyItsSignature)
{
    // The QR address in the list is swapped for a fixed one, so the expected supplement can be
    // spelled out in full.
    WriteAll(temp.File("cteServidoresHom.ini"),
             StringReplaceAll(service.ServerList("PR"), service.QrCodeUrl(), "https://qr.example.test/cte"));
    fs::create_directories(temp.Path() + "Esquemas/3.00a");
    // Version 3.00a is the one that adds the QR supplement.
    cte->SetVersaoManual(vm300a);

    // A separate signer with the same client certificate computes the sign parameter the component
    // is expected to append.
    TqvtMirelX assinante;
    assinante.SignerSettings().SetCertificatePath(pki.ClientP12());
    assinante.SignerSettings().SetCertificatePassword(test::TestPki::ClientPassword());

    // tpEmis 1 (normal) carries only the key and the environment. tpEmis 4 and 5 also carry
    // "&sign=", an RSA-SHA1 signature of the key in Base64.
    for (const std::string tpEmis : {"1", "4", "5"}) {
        std::string lote =
            StringReplaceAll(test::UnsignedBatch(1), "<tpEmis>1</tpEmis>", "<tpEmis>" + tpEmis + "</tpEmis>");
        const std::string assinado = cte->AssinarCT(lote);
        std::string esperado = "<infCTeSupl><qrCodCTe><![CDATA[https://qr.example.test/cte?chCTe=" + Key(0) +
                               "&tpAmb=2";
        if (tpEmis != "1")
            esperado += "&sign=" + assinante.SignMessageRsaSha1Base64(Key(0));
        // The supplement sits between </infCte> and the Signature element, and the signature still
        // verifies.
        EXPECT_THAT(assinado, HasSubstr("</infCte>" + esperado + "]]></qrCodCTe></infCTeSupl><Signature"))
            << "tpEmis " << tpEmis;
        const auto checks = TqvtMirelX::VerifyXmlSignature(assinado);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_TRUE(checks[0].valid);
    }
}

TEST_F(RoadTest, A300aBatchSentToTheLocalServiceCarriesTheQrSupplementOfItsLists)
{
    // The local service's lists name a QR-code address as the states' do,
    // so a 3.00a CT-e made against it goes out as a real one must.
    const std::string esquemas = temp.Path() + "Esquemas/3.00a/";
    fs::create_directories(esquemas);
    for (const auto& entrada : fs::directory_iterator(test::SharedDir() + "schemas/3.00a/"))
        fs::copy_file(entrada.path(), esquemas + entrada.path().filename().string());
    fs::copy_file(test::SourceDir() + "data/Esquemas/3.00a/MappingCTe.txt", esquemas + "MappingCTe.txt");
    cte->SetVersaoManual(vm300a);
    // The receipt is taken from the batch sent under 3.00a.
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("12", Signed(1)));
    const std::string suplemento =
        "</infCte><infCTeSupl><qrCodCTe><![CDATA[" + service.QrCodeUrl() + "?chCTe=" + Key(0) + "&tpAmb=2]]>";
    // service.Batch returns the batch as the service received it; the supplement uses the address
    // from the local service's own list.
    EXPECT_THAT(service.Batch(recibo), HasSubstr(suplemento));
    // The local service accepts the supplemented CT-e and authorises it with cStat 100.
    EXPECT_THAT(cte->ConsultarRecibo(recibo), HasSubstr("<cStat>100</cStat>"));
}

TEST_F(RoadTest, NoQrSupplementWithoutItsAddressOrBefore300a)
{
    // Under the default version no supplement is added.
    EXPECT_THAT(Signed(1), Not(HasSubstr("infCTeSupl")));
    // Removing the CTeConsultaQrCode line from the list leaves 3.00a with no address, and then no
    // supplement is added either.
    WriteAll(temp.File("cteServidoresHom.ini"), StringReplaceAll(service.ServerList("PR"),
                                                                 "CTeConsultaQrCode=" + service.QrCodeUrl() + "\r\n", ""));
    cte->SetVersaoManual(vm300a);
    EXPECT_THAT(Signed(1), Not(HasSubstr("infCTeSupl")));
}

// --- the emission-type rules of the older layouts ---------------------------------------------------------

TEST_F(RoadTest, TheEmissionTypeRulesOfLayout200)
{
    // Every case inserts its extra elements right after tpEmis in a layout 2.00 batch, then signs
    // it. An empty message means signing succeeded.
    cte->SetVersaoManual(vm200);
    const std::string g004a =
        "Rejeição G004a: Se a forma de emissão do CT-e = 1 (Normal): dhCont e xJust não devem ser informados";
    const std::string g004b = "Rejeição G004b: Se a forma de emissão do CT-e for diferente de 1 (Normal): dhCont e "
                              "xJust devem ser informados";
    const std::string epec = "Rejeição: Se a forma de emissão do CT-e for 4 (EPEC): a justificativa (xJust) deve "
                             "existir e ter mais de 15 dígitos.";
    // Worked cases: tpEmis 4 with a 14-digit xJust is refused and with 15 passes. tpEmis 5 with
    // xJust but no dhCont gets G004b, and with dhCont needs at least 15 digits. tpEmis 3 is
    // refused, while 7 passes. An xObs that merely mentions dhCont under tpEmis 1 is refused with
    // G004a.
    const struct {
        std::string tpEmis;
        std::string extra;
        std::string mensagem;
    } casos[] = {
        {"1", "", ""},
        {"1", "<xObs>ver dhCont</xObs>", g004a},
        {"4", "", ""},
        {"4", "<xJust>12345678901234</xJust>", epec},
        {"4", "<xJust>123456789012345</xJust>", ""},
        {"5", "<xJust>123456789012345</xJust>", g004b},
        {"5", "<dhCont>x</dhCont><xJust>12345678901234</xJust>",
         "A justificativa para entrada em contingência deve ter no mínimo 15 dígitos."},
        {"3", "", "Tipo de Emissão (tag tpEmis) é inválida. Utilize (1 -Normal ou 5 -FSDA)"},
        {"7", "", ""},
    };
    for (const auto& caso : casos) {
        std::string lote = StringReplaceAll(test::UnsignedBatch(1), "<tpEmis>1</tpEmis>",
                                            "<tpEmis>" + caso.tpEmis + "</tpEmis>" + caso.extra);
        const Outcome out = Caught([&] { cte->AssinarCT(lote); });
        EXPECT_EQ(out.mensagem, caso.mensagem) << caso.tpEmis << caso.extra;
    }
}

// --- queries ------------------------------------------------------------------------------------------

TEST_F(RoadTest, TheStatusQueryAndItsLogs)
{
    // A status query answers with retConsStatServCte and writes two logs: the request
    // (-ped-sta.xml) and the answer (-sta.xml).
    EXPECT_THAT(cte->StatusDoServico(), StartsWith("<retConsStatServCte"));
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-ped-sta.xml").empty());
    // The milliseconds of a log name are not padded: the names do not sort by time.
    std::vector<std::string> logs = Files(LogFolder());
    ASSERT_EQ(logs.size(), 2u);
    // The swap puts the request log first whichever way the names sorted.
    if (logs[1].find("-ped-") != std::string::npos)
        std::swap(logs[0], logs[1]);
    EXPECT_THAT(logs[0], ::testing::EndsWith("-ped-sta.xml"));
    EXPECT_THAT(logs[1], Not(HasSubstr("-ped-")));
    EXPECT_THAT(logs[1], ::testing::EndsWith("-sta.xml"));
}

TEST_F(RoadTest, TheSituationQueryWritesTheServiceTakerFileOfACTeSentHere)
{
    const std::string assinado = Signed(1);
    cte->EnviarCT("12", assinado);
    // Removing the receipt's pointer leaves only the key's pointer, so only the situation query
    // can file this CT-e.
    fs::remove(tomador + service.Receipts().back());
    const size_t de = assinado.find("<CTe");
    // The CT-e is cut out of the batch with its closing tag (+6 for "</CTe>") and handed to the
    // service as authorised, so a query by key finds it.
    service.Authorise(assinado.substr(de, assinado.find("</CTe>") + 6 - de));

    // The query by key logs the request and the answer, and turns the key's pointer into a cteProc
    // that passes the 3.00 schema.
    const std::string resposta = cte->ConsultarCT(Key(0));
    EXPECT_THAT(resposta, HasSubstr("<cStat>100</cStat>"));
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + Key(0) + "-ped-sit.xml").empty());
    EXPECT_FALSE(OneFileEndingIn(LogFolder(), "-" + Key(0) + "-sit.xml").empty());
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cte.xml"}));
    EXPECT_EQ(test::SchemaErrors(ReadAll(tomador + Key(0) + "-cte.xml"), "3.00", "procCTe"), "");
}

// An answer that is no XML (an error page behind a proxy, a text) is logged as
// it arrived, and only then refused: the log shows what came back.
TEST_F(RoadTest, TheQueriesLogAnAnswerThatIsNoXmlBeforeRaisingOnIt)
{
    // Each query is paired with the suffix of its answer log, so one loop checks both queries.
    const struct {
        const char* nome;
        std::function<void()> consulta;
        std::string log;
    } consultas[] = {
        {"status", [&] { cte->StatusDoServico(); }, "-sta.xml"},
        {"situation", [&] { cte->ConsultarCT(Key(0)); }, "-" + Key(0) + "-sit.xml"},
    };
    // From here on the service answers with plain text instead of XML.
    service.SpoilAnswers(test::SpoiledAnswer::PlainText);
    for (const auto& consulta : consultas) {
        SCOPED_TRACE(consulta.nome);
        const Outcome out = Caught(consulta.consulta);
        EXPECT_EQ(out.classe, "EqvtCTeException");
        EXPECT_THAT(out.mensagem, StartsWith("A resposta da SEFAZ não é um XML bem formado: "));
        std::vector<std::string> respostas;
        for (const std::string& nome : Files(LogFolder()))
            if (nome.ends_with(consulta.log) && nome.find("-ped-") == std::string::npos)
                respostas.push_back(nome);
        ASSERT_EQ(respostas.size(), 1u);
        EXPECT_EQ(ReadAll(LogFolder() + respostas[0]), service.Answers().back() + "\r\n");
    }
}

// An answer a state sends escaped, as text inside its result element, is
// still its answer: handed back as it came, not refused.
TEST_F(RoadTest, AnAnswerSentEscapedIsStillTheAnswer)
{
    // With this setting the service sends its answer as escaped text inside the result element.
    service.SetEscapedAnswers(true);
    // The escaped answer is returned as it came, still escaped, rather than refused.
    EXPECT_THAT(cte->StatusDoServico(), HasSubstr("&lt;retConsStatServCte"));
}

TEST_F(RoadTest, AQueryRefusesAHostileOrMalformedValueBeforeTouchingAnyFile)
{
    // Each case names an action, the exception class it must raise and the exact message.
    const struct {
        std::function<void()> acao;
        std::string classe;
        std::string mensagem;
    } casos[] = {
        {[&] { cte->ConsultarRecibo("../../etc/pass1"); }, "EqvtCTeCheckParams",
         "Número do Recibo deve ter exatamente 15 dígitos: ../../etc/pass1"},
        {[&] { cte->ConsultarRecibo("12345678901234"); }, "EqvtCTeCheckParams",
         "Número do Recibo deve ter exatamente 15 dígitos: 12345678901234"},
        {[&] { cte->ConsultarRecibo("12345678901234é"); }, "EqvtCTeCheckParams",
         "Número do Recibo não pode conter acentos: 12345678901234é"},
        {[&] { cte->ConsultarCT("4117ã"); }, "EqvtCTeException", "ID da Chave não pode conter acentos: 4117ã"},
    };
    for (const auto& caso : casos) {
        const Outcome out = Caught(caso.acao);
        EXPECT_EQ(out.classe, caso.classe);
        EXPECT_EQ(out.mensagem, caso.mensagem);
    }
    // Every refusal came before any log was written or any request was posted.
    EXPECT_TRUE(Files(LogFolder()).empty());
    EXPECT_TRUE(service.Requests().empty());
}

TEST_F(RoadTest, AHostileReceiptInAnAnswerNamesNoFile)
{
    const std::string assinado = Signed(1);
    test::TestHttpsServer hostil(pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem());
    // The server accepts the batch (cStat 103) but returns a path-like value in place of a
    // 15-digit receipt.
    hostil.SetHandler([](const test::HttpRequest&) {
        return test::HttpResponse {
            200, "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
                 "<cteRecepcaoLoteResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\">"
                 "<retEnviCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><cStat>103</cStat>"
                 "<infRec><nRec>../../../evil1</nRec></infRec></retEnviCte></cteRecepcaoLoteResult>"
                 "</env:Body></env:Envelope>"};
    });
    // The list holds only PR's reception address, pointed at this server.
    WriteAll(temp.File("cteServidoresHom.ini"), "[PR]\r\nCTeRecepcao=" + hostil.Url("/ws") + "\r\n");

    const Outcome out = Caught([&] { cte->EnviarCT("13", assinado); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    // The returned receipt is checked like a caller's one, and refused with the same message.
    EXPECT_EQ(out.mensagem, "Número do Recibo deve ter exatamente 15 dígitos: ../../../evil1");
    // The key's pointer was written before the post; nothing else.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0)}));
    EXPECT_FALSE(fs::exists(temp.Path() + "evil1"));
}

// A server list named by the host that is a pipe or a device fails the
// query at once, naming the file and why, and nothing is posted (a pipe once
// hung the query for ever; "/dev/zero" grew to 4 GB and ended in
// std::bad_alloc, outside the operation frame).
TEST_F(RoadTest, AServerListThatIsNoRegularFileFailsTheQueryAtOnce)
{
    // A FIFO and /dev/zero both exist as paths but are not regular files.
    test::MakeFifo(temp.File("fila.ini"));
    for (const std::string& lista : {temp.File("fila.ini"), std::string("/dev/zero")}) {
        SCOPED_TRACE(lista);
        cte->SetArquivoServidoresHom(lista);
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = Caught([&] { cte->StatusDoServico(); });
        // The refusal must come within five seconds, which also shows the FIFO was not opened for
        // a blocking read.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(out.classe, "EqvtCTeException");
        EXPECT_EQ(out.mensagem, "Cannot read file \"" + lista + "\". Not a regular file");
    }
    EXPECT_TRUE(service.Requests().empty());
}

// --- faults on the way back -----------------------------------------------------------------------

TEST_F(RoadTest, AFaultFromTheServiceIsLoggedAndRaisedNeverReturnedAsAnAnswer)
{
    // Every SOAP fault produces this message, whatever the operation.
    const std::string falha = "A SEFAZ respondeu com uma falha SOAP: Servidor indisponível";
    // From here on the service answers with a SOAP fault carrying this reason.
    service.SetFault("Servidor indisponível");
    Outcome out = Caught([&] { cte->EnviarCT("20", Signed(1)); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, falha);
    const std::string rec = OneFileEndingIn(LogFolder(), "-20-rec.xml");
    ASSERT_FALSE(rec.empty());
    // The reception answer is logged with the fault before the exception is raised, and the key's
    // pointer stays.
    EXPECT_THAT(ReadAll(LogFolder() + rec), HasSubstr("Servidor indisponível</soap:Text>"));
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0)}));
    EXPECT_EQ(Caught([&] { cte->StatusDoServico(); }).mensagem, falha);

    // A receipt query meeting a fault keeps the pointers, so a later one
    // still writes the service taker's file.
    service.SetFault("");
    fs::remove(tomador + Key(0));
    const std::string recibo = cte->ExtrairRecibo(cte->EnviarCT("21", Signed(1)));
    service.SetFault("Servidor indisponível");
    out = Caught([&] { cte->ConsultarRecibo(recibo); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    EXPECT_EQ(out.mensagem, falha);
    const std::string proRec = OneFileEndingIn(LogFolder(), "-" + recibo + "-pro-rec.xml");
    ASSERT_FALSE(proRec.empty());
    EXPECT_THAT(ReadAll(LogFolder() + proRec), HasSubstr("<soap:Fault>"));
    // Despite the fault on the receipt query, the receipt and key pointers remain, and the query
    // after the fault is cleared files the cteProc.
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {recibo, Key(0)}));
    service.SetFault("");
    cte->ConsultarRecibo(recibo);
    EXPECT_EQ(Files(tomador), (std::vector<std::string> {Key(0) + "-cte.xml"}));
}

// The state accepted the batch, then its answer or the receipt's pointer
// could not be kept: the receipt is the one way to the batch's protocols,
// and the exception (and so the exception log) carries it.
TEST_F(RoadTest, AnAcceptedBatchWhoseAnswerCannotBeKeptNamesItsReceipt)
{
    // The receipt returned by every accepting server in this test.
    const std::string recibo = "411000000000123";
    const struct {
        const char* nome;
        std::function<void()> sabotagem;
        std::string motivo;
    } casos[] = {
        {"log", [&] {
             fs::rename(LogFolder(), temp.Path() + "Log-movido");
             WriteAll(temp.Path() + "Log", "não é pasta");
         },
         "Diretório de log não pode ser criado ou está vazio: " + temp.Path() + "Log/"},
        {"ponteiro", [&] {
             fs::remove_all(tomador);
             WriteAll(temp.Path() + "tomador", "não é pasta");
         },
         "Cannot create file"},
    };
    const std::string assinado = Signed(1);
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Each case starts from a clean state: no log folders and an empty service-taker folder.
        for (const std::string nome : {"Log", "Log-movido", "tomador"})
            fs::remove_all(temp.Path() + nome);
        fs::create_directories(tomador);
        test::TestHttpsServer aceita(pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem());
        aceita.SetHandler([&](const test::HttpRequest&) {
            caso.sabotagem();
            return test::HttpResponse {
                200, "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
                     "<cteRecepcaoLoteResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcao\">"
                     "<retEnviCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                     "<cStat>103</cStat><xMotivo>Lote recebido com sucesso</xMotivo><infRec><nRec>" +
                         recibo + "</nRec></infRec></retEnviCte></cteRecepcaoLoteResult></env:Body></env:Envelope>"};
        });
        WriteAll(temp.File("cteServidoresHom.ini"), "[PR]\r\nCTeRecepcao=" + aceita.Url("/ws") + "\r\n");

        const Outcome out = Caught([&] { cte->EnviarCT("22", assinado); });
        EXPECT_EQ(out.classe, "EqvtCTeException");
        // The message opens with the receipt, since it is the only way back to the batch's
        // protocols, followed by why the answer could not be kept.
        EXPECT_THAT(out.mensagem,
                    StartsWith("O lote foi recebido com o recibo " + recibo + ", mas não foi possível gravar o retorno: " +
                               caso.motivo));
        // The exception log in LogErro/ records the receipt as well.
        EXPECT_THAT(ReadAll(temp.Path() + "LogErro/cte_exception.log"), HasSubstr(recibo));
    }
}

// --- several components in one process --------------------------------------------------------------

// Eight components, one per thread, share the log and service-taker folders
// (the default folders are shared) and number their batches alike; the clock
// stands still, so every log name is asked for by all of them at once.
TEST_F(RoadTest, EightComponentsOnEightThreadsEachGetEveryCTeFiled)
{
    // 8 threads × 2 batches × 5 CT-e = 80 distinct keys. Thread t, batch b takes indices (t*2+b)*5
    // to +4; for example, thread 3, batch 1 takes 35 to 39.
    constexpr int kThreads = 8;
    constexpr int kBatches = 2;
    constexpr int kPerBatch = 5;
    const TDateTime agora = Now();
    // The clock is frozen, so every log name's timestamp is the same, and only the component's own
    // handling can keep the names apart.
    SetClock([agora] { return agora; });
    // Restore's destructor puts the real clock back when the test ends, even if an assertion fails
    // first.
    struct Restore {
        ~Restore() { SetClock({}); }
    } restore;

    std::vector<std::string> erros(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                RoadCTe componente;
                componente.SetUF("PR");
                componente.SetDiretorioTemplates(test::DataDir() + "Templates/");
                componente.SetCaminhoCertificado(pki.ClientP12());
                componente.SetSenhaCertificado(test::TestPki::ClientPassword());
                componente.SetCaminhoCACertificados(pki.CaPem());
                componente.SetValidarEsquemaAntesEnvio(true);
                componente.SetDiretorioXmlTomadorServico(tomador);
                componente.StatusDoServico();
                std::vector<std::string> recibos;
                for (int b = 0; b < kBatches; ++b) {
                    // Every batch uses idLote 1, so every thread asks for the same batch log
                    // names.
                    std::string lote = "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
                                       "<idLote>1</idLote>";
                    for (int i = 0; i < kPerBatch; ++i)
                        lote += test::UnsignedCte((t * kBatches + b) * kPerBatch + i);
                    lote += "</enviCTe>";
                    recibos.push_back(componente.ExtrairRecibo(componente.EnviarCT("1", componente.AssinarCT(lote))));
                }
                for (const std::string& recibo : recibos)
                    componente.ConsultarRecibo(recibo);
            } catch (const std::exception& e) {
                // Each thread records what() in its own slot. An empty slot means every step of
                // that thread succeeded.
                erros[static_cast<size_t>(t)] = e.what();
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(erros[static_cast<size_t>(t)], "") << "thread " << t;
    std::vector<std::string> esperados;
    for (int i = 0; i < kThreads * kBatches * kPerBatch; ++i)
        esperados.push_back(Key(i) + "-cte.xml");
    std::sort(esperados.begin(), esperados.end());
    // All 80 CT-e were filed, none lost, doubled or left as a pointer.
    EXPECT_EQ(Files(tomador), esperados);
    // Every exchange kept its own log, none over another: the batches, their
    // answers and receipts, and the statuses, which carry no id.
    std::vector<std::string> logs = Files(LogFolder());
    // count tallies the log names that end in a suffix and are longer than it.
    const auto count = [&](const std::string& fim) {
        return std::count_if(logs.begin(), logs.end(), [&](const std::string& nome) {
            return nome.size() > fim.size() && nome.compare(nome.size() - fim.size(), fim.size(), fim) == 0;
        });
    };
    // 16 batches in all, each with its batch log, answer, receipt request and receipt answer.
    // There is one status request per thread.
    const long lotes = kThreads * kBatches;
    EXPECT_EQ(count("-1-env-lot.xml"), lotes);
    EXPECT_EQ(count("-1-rec.xml"), lotes);
    EXPECT_EQ(count("-ped-rec.xml"), lotes);
    EXPECT_EQ(count("-pro-rec.xml"), lotes);
    EXPECT_EQ(count("-ped-sta.xml"), kThreads);
}

TEST_F(RoadTest, UnwrappingKnowsTheAnswerElementsAndLeavesTheRest)
{
    // A status answer inside a SOAP 1.2 envelope, wrapped in the result element the component
    // knows.
    const std::string envelope = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                                 "<r:cteStatusServicoCTResult xmlns:r=\"urn:x\"><retConsStatServCte "
                                 "xmlns=\"http://www.portalfiscal.inf.br/cte\"><cStat>107</cStat>"
                                 "</retConsStatServCte></r:cteStatusServicoCTResult></s:Body></s:Envelope>";
    // Unwrapping returns just the answer element, keeping its namespace declaration.
    EXPECT_EQ(cte->Cte_DesenveloparSOAP(envelope),
              "<retConsStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\"><cStat>107</cStat>"
              "</retConsStatServCte>");
    const std::string falha = StringReplaceAll(envelope, "cteStatusServicoCTResult", "outro");
    // Under an unknown result element name, the envelope comes back whole and unchanged.
    EXPECT_EQ(cte->Cte_DesenveloparSOAP(falha), falha);
    // Text that does not parse raises an exception with the unwrapping message.
    const Outcome out = Caught([&] { cte->Cte_DesenveloparSOAP("<a>"); });
    EXPECT_THAT(out.mensagem, StartsWith("Não foi possível desenvelopar o XML. Erro: "));
}

// The text that could not be unwrapped is quoted by its beginning, escaped:
// it was once written whole into the message and the exception log.
TEST_F(RoadTest, AnUnwrappingFailureQuotesTheTextByItsBeginning)
{
    // This prefix mixes a terminal control sequence, CR and LF, and a line formatted like an
    // exception-log entry. It is followed by 1 MiB of 'x'.
    const std::string inicio = "<a>\x1B[2J\r\n[01/01/2024 00:00:00:000] 1 - EqvtCTeException : forjada";
    const Outcome out = Caught([&] { cte->Cte_DesenveloparSOAP(inicio + std::string(1u << 20, 'x')); });
    EXPECT_EQ(out.classe, "EqvtCTeException");
    // The quote escapes control characters as \x codes and keeps kMaxQuotedCodePoints code points,
    // followed by "...". inicio is ASCII, so its size in bytes equals its count of code points.
    EXPECT_THAT(out.mensagem, ::testing::EndsWith("  XML: <a>\\x1B[2J\\x0D\\x0A[01/01/2024 00:00:00:000] 1 - "
                                                  "EqvtCTeException : forjada" +
                                                  std::string(kMaxQuotedCodePoints - inicio.size(), 'x') + "..."));
    // No raw CR or LF reaches the message, so the quoted text cannot start a new line in the
    // exception log.
    EXPECT_EQ(out.mensagem.find_first_of("\r\n"), std::string::npos);
    EXPECT_LT(out.mensagem.size(), 1000u);
}

} // namespace
} // namespace qvt
