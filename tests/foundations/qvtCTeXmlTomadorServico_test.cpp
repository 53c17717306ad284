/*
 * Tests that TqvtCTeXmlTomadorServico builds the taker's processed CT-e from a pointer file, the
 * batch-sending log the pointer names, and a receipt or situation answer log. Each test writes
 * pointer files into tomadorDir, sets the builder's log sources and calls GerarXmlTomadorServico.
 * It then checks the written document or error file, the list of files the callback reported, and
 * which pointers were consumed. A written document must hold the signed CT-e byte for byte, pass
 * the procCTe schema and keep a signature that xmlsec1 verifies. The remaining tests feed numbers,
 * keys and pointer contents that cannot name a file inside the folders, and expect an exception
 * before any file is touched.
 */
#include "foundations/qvtCTeXmlTomadorServico.h"

#include "ExchangeLogFixture.h"
#include "foundations/qvtCTeException.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlSchemaCollection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

// Declared by hand so posix_spawn can hand the test's own environment to the child process.
extern char** environ;

namespace qvt {

namespace {

using test::kChave;
using test::kChaveCancelada;
using test::kChaveDecoy;
using test::kRecibo;

// Runs the xmlsec1 tool on the file and tells whether the CT-e's enveloped
// signature verifies. The certificate is a real, expired one whose chain is
// not installed, so only the signature is checked, not the chain.
bool SignatureVerifies(const std::string& file)
{
    // --id-attr:Id infCte lets the signature's reference resolve to the infCte element through its
    // Id attribute; --insecure skips the certificate checks, as the comment above requires.
    std::vector<std::string> args = {"/usr/bin/xmlsec1", "--verify", "--insecure", "--id-attr:Id", "infCte", file};
    // argv holds pointers into args, so args must outlive the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's output is thrown away; only its exit status is read.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so any nonzero value means the
    // tool never ran, and that counts as not verified.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // Only a normal exit with code 0 counts; a signal or any other code means the signature
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Validates a written file against the procCTe 3.00 schema and returns every error found.
std::vector<XmlValidationError> ValidateProcCTe(const std::string& file)
{
    XmlSchemaCollection schemas;
    schemas.Add(test::kCteNs, test::SharedDir() + "schemas/3.00/procCTe_v3.00.xsd");
    XmlDocument document;
    // White space is preserved so the file is checked exactly as written, including the text
    // inside the signed CT-e.
    document.SetPreserveWhiteSpace(true);
    // A failed load is reported, but validation still runs and its errors are returned too.
    EXPECT_TRUE(document.Load(file)) << document.ParseError().reason;
    return schemas.Validate(document);
}

// Joins the errors one per line, so a failing EXPECT_EQ against "" prints them all.
std::string Errors(const std::vector<XmlValidationError>& errors)
{
    std::string text;
    for (const XmlValidationError& error : errors)
        text += error.path + ": " + error.reason + "\n";
    return text;
}

class TomadorServicoTest : public test::ExchangeLogTest {
protected:
    void SetUp() override
    {
        test::ExchangeLogTest::SetUp();
        // The batch log holds a decoy CT-e followed by the signed one, so the builder has to pick
        // the right CT-e by its key. batchLog keeps only the bare file name that the pointers
        // refer to.
        batchLog = WriteLog("1", "env-lot", test::Batch({test::DecoyCTe(), test::SignedCTe()}));
        builder.SetTemplate(test::kTemplate);
        builder.SetDiretorioXmlTomadorServico(tomadorDir);
        builder.SetDiretorioLog(logDir);
        // Records each file the builder reports, in order, with its content, so tests can match
        // the reports against the disk.
        builder.SetOnGenerateXMLTomadorServico(
            [this](const std::string& aFileName, const std::string& aXML) { generated.emplace_back(aFileName, aXML); });
    }

    // The pointer file that the batch sending leaves for a key or a receipt.
    void WritePointer(const std::string& name, const std::string& content)
    {
        test::WriteAll(tomadorDir + name, content);
    }
    // The default pointer is one CRLF-ended line naming the batch log.
    void WritePointer(const std::string& name) { WritePointer(name, "env-lot=" + batchLog + "\r\n"); }

    // Returns the log's full path under logDir, the form that SetLogConsRec and SetLogConsChave
    // are given here.
    std::string WriteReceiptLog(const std::vector<std::string>& protocolos)
    {
        return logDir + WriteLog(kRecibo, "pro-rec", test::ReceiptAnswer(protocolos));
    }

    // The signed CT-e, as it stands inside the written document.
    static void ExpectSignedCTeJoinedByteForByte(const std::string& document)
    {
        // The CT-e must be followed directly by "<protCTe". Any re-serialisation of the signed
        // part would change its bytes and break the signature check.
        EXPECT_NE(document.find(test::SignedCTe() + "<protCTe"), std::string::npos);
    }

    void ExpectValidSignedProcCTe(const std::string& file)
    {
        ExpectSignedCTeJoinedByteForByte(test::ReadAll(file));
        EXPECT_EQ(Errors(ValidateProcCTe(file)), "");
        EXPECT_TRUE(SignatureVerifies(file)) << file;
    }

    std::string batchLog;
    TqvtCTeXmlTomadorServico builder;
    std::vector<std::pair<std::string, std::string>> generated;
};

// ---- Receipt road --------------------------------------------------------------------------------

TEST_F(TomadorServicoTest, ReceiptRoadWritesADocumentPerAuthorisedKeyAndConsumesThePointers)
{
    // Pointers exist for the receipt and for three keys, so the test can see which ones the
    // receipt road consumes.
    WritePointer(kRecibo);
    WritePointer(kChave);
    WritePointer(kChaveDecoy);
    WritePointer(kChaveCancelada);
    // The receipt answer authorises kChave (status 100) with the real digest, gives
    // kChaveCancelada status 101, and authorises the decoy with digest "AAAA", which matches no
    // sent CT-e.
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100"),
                                           test::Protocolo(kChaveCancelada, "mFZCwxGa91HLKfAFwhroLeUy430=", "101"),
                                           test::Protocolo(kChaveDecoy, "AAAA", "100")}));

    // On the receipt road the result goes to files and the callback, and the call returns an empty
    // string.
    EXPECT_EQ(builder.GerarXmlTomadorServico(kRecibo), "");

    const std::string document = tomadorDir + kChave + "-cte.xml";
    const std::string errorFile = tomadorDir + "Erro-" + kChaveDecoy;
    ExpectValidSignedProcCTe(document);
    // The checks can fail: one changed letter in the CT-e breaks its signature.
    const std::string tampered = temp.File("tampered.xml");
    // Changing one letter of the written document gives a tampered copy, which proves the
    // verification can fail.
    test::WriteAll(tampered, StringReplaceAll(test::ReadAll(document), "SUA RAZAO SOCIAL", "SUA RAZAO SOCIAS"));
    EXPECT_FALSE(SignatureVerifies(tampered));
    // The decoy is unsigned, so its digest differs from its protocol's.
    EXPECT_EQ(test::ReadAll(errorFile),
              "O digVal encontrado no Xml de Envio  difere do digVal de processamento AAAA ");
    // Two reports: the document for kChave and the decoy's error file. The cancelled key produces
    // nothing.
    ASSERT_EQ(generated.size(), 2u);
    EXPECT_EQ(generated[0], std::make_pair(document, test::ReadAll(document)));
    EXPECT_EQ(generated[1].first, errorFile);

    // The receipt pointer and the pointers of the handled keys are removed. The cancelled key
    // keeps its pointer and gets no document.
    EXPECT_FALSE(FileExists(tomadorDir + kRecibo));
    EXPECT_FALSE(FileExists(tomadorDir + kChave));
    EXPECT_FALSE(FileExists(tomadorDir + kChaveDecoy));
    EXPECT_TRUE(FileExists(tomadorDir + kChaveCancelada));
    EXPECT_FALSE(FileExists(tomadorDir + kChaveCancelada + "-cte.xml"));

    // A second query of the same receipt finds no pointer and writes nothing.
    generated.clear();
    // The document is deleted first, so its absence after the second call shows nothing was
    // written again.
    std::remove(document.c_str());
    builder.GerarXmlTomadorServico(kRecibo);
    EXPECT_TRUE(generated.empty());
    EXPECT_FALSE(FileExists(document));
}

TEST_F(TomadorServicoTest, ReceiptRoadWithoutAuthorisedKeysKeepsTheReceiptPointer)
{
    WritePointer(kRecibo);
    // With the only protocol at status 101, no document is written and the receipt pointer stays
    // for a later query.
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo(kChaveCancelada, "mFZCwxGa91HLKfAFwhroLeUy430=", "101")}));
    builder.GerarXmlTomadorServico(kRecibo);
    EXPECT_TRUE(generated.empty());
    EXPECT_TRUE(FileExists(tomadorDir + kRecibo));
}

// ---- Key road ------------------------------------------------------------------------------------------

TEST_F(TomadorServicoTest, KeyRoadWithAnAuthorisedSituationRebuildsTheProtocol)
{
    WritePointer(kChave);
    const std::string protocolo = test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100");
    // The situation answer carries the protocol with status 100, and the builder takes that
    // protocol instead of a receipt log.
    builder.SetLogConsChave(logDir + WriteLog(kChave, "sit", test::SituationAnswer(protocolo, "100")));

    builder.GerarXmlTomadorServico(kChave);

    const std::string document = tomadorDir + kChave + "-cte.xml";
    ExpectValidSignedProcCTe(document);
    // The rebuilt protCTe must appear with versao 3.00, its fields in this order, and closing the
    // cteProc right after it.
    EXPECT_NE(test::ReadAll(document).find(
                  "<protCTe versao=\"3.00\"><infProt Id=\"CTe324210000930048\"><tpAmb>1</tpAmb>"
                  "<verAplic>RS20200915181434</verAplic><chCTe>" + kChave + "</chCTe>"
                  "<dhRecbto>2021-02-08T15:28:30-03:00</dhRecbto><nProt>324210000930048</nProt><digVal>" +
                  test::DigestValueOfSignedCTe() +
                  "</digVal><cStat>100</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo></infProt>"
                  "</protCTe></cteProc>"),
              std::string::npos);
    EXPECT_FALSE(FileExists(tomadorDir + kChave));
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0].first, document);
}

// A situation answer may spell a protocol value in any form XML allows: the
// document written for the taker holds the value itself and stays valid,
// whatever markup carried it in the answer.
TEST_F(TomadorServicoTest, KeyRoadRebuildsTheProtocolFromItsValuesHoweverTheAnswerSpellsThem)
{
    const std::string protocolo = test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100");
    const std::string document = tomadorDir + kChave + "-cte.xml";
    WritePointer(kChave);
    builder.SetLogConsChave(logDir + WriteLog(kChave, "sit", test::SituationAnswer(protocolo, "100")));
    builder.GerarXmlTomadorServico(kChave);
    // The document from the plainly spelled answer is the reference each spelling below must
    // match.
    const std::string plain = test::ReadAll(document);

    struct Case {
        const char* name;
        const char* from;
        const char* to;
    } cases[] = {
        {"CDATA", "<nProt>324210000930048</nProt>", "<nProt><![CDATA[324210000930048]]></nProt>"},
        {"comment", "<nProt>324210000930048</nProt>", "<nProt>3242100<!-- x -->00930048</nProt>"},
        {"character reference", "<nProt>324210000930048</nProt>", "<nProt>&#51;24210000930048</nProt>"},
        {"CDATA with markup", "<xMotivo>Cancelamento de CT-e homologado</xMotivo>",
         "<xMotivo><![CDATA[Cancelamento de CT-e homologado]]></xMotivo>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a fresh pointer because the previous run consumed it, and the old
        // document is removed so the comparison reads this run's output.
        std::remove(document.c_str());
        WritePointer(kChave);
        builder.SetLogConsChave(
            logDir + WriteLog(kChave, "sit", test::SituationAnswer(StringReplaceAll(protocolo, c.from, c.to), "100")));
        builder.GerarXmlTomadorServico(kChave);
        // Byte equality shows that CDATA, comments and character references are resolved to the
        // value itself before writing.
        EXPECT_EQ(test::ReadAll(document), plain);
        ExpectValidSignedProcCTe(document);
    }

    // A value that holds markup characters is written escaped.
    std::remove(document.c_str());
    WritePointer(kChave);
    // The xMotivo value arrives as CDATA holding <, > and & and double quotes.
    builder.SetLogConsChave(logDir + WriteLog(kChave, "sit", test::SituationAnswer(StringReplaceAll(protocolo,
        "<xMotivo>Cancelamento de CT-e homologado</xMotivo>", "<xMotivo><![CDATA[<a> & \"b\"]]></xMotivo>"), "100")));
    builder.GerarXmlTomadorServico(kChave);
    // In element content <, > and & are escaped, and the double quotes stay literal.
    EXPECT_NE(test::ReadAll(document).find("<xMotivo>&lt;a&gt; &amp; \"b\"</xMotivo>"), std::string::npos);
    XmlDocument written;
    // The escaped document still parses as XML.
    EXPECT_TRUE(written.Load(document)) << written.ParseError().reason;
}

TEST_F(TomadorServicoTest, KeyRoadWithACancelledSituationWritesTheErrorFile)
{
    WritePointer(kChave);
    const std::string protocolo = test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "101");
    // The situation answer gives status 101 for the key.
    builder.SetLogConsChave(logDir + WriteLog(kChave, "sit", test::SituationAnswer(protocolo, "101")));

    builder.GerarXmlTomadorServico(kChave);

    const std::string errorFile = tomadorDir + "Erro-" + kChave;
    // Here the message carries the sending digest and leaves the processing digest empty. In the
    // receipt road the decoy gave the reverse: an empty sending digest and "AAAA".
    const std::string message = "O digVal encontrado no Xml de Envio " + test::DigestValueOfSignedCTe() +
                                " difere do digVal de processamento  ";
    EXPECT_EQ(test::ReadAll(errorFile), message);
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0], std::make_pair(errorFile, message));
    EXPECT_FALSE(FileExists(tomadorDir + kChave + "-cte.xml"));
    // The pointer is consumed even though only an error file was written.
    EXPECT_FALSE(FileExists(tomadorDir + kChave));
}

TEST_F(TomadorServicoTest, WithoutAPointerNothingHappens)
{
    // A receipt log alone does nothing: with no pointer for the receipt or the key, nothing is
    // generated.
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100")}));
    builder.GerarXmlTomadorServico(kRecibo);
    builder.GerarXmlTomadorServico(kChave);
    EXPECT_TRUE(generated.empty());
    EXPECT_FALSE(FileExists(tomadorDir + kChave + "-cte.xml"));
}

// ---- The document of ChaveCTe ------------------------------------------------------------------------------

TEST_F(TomadorServicoTest, DocumentOfTheKeyTakesTheBatchLogAsGivenAndCanBeKeptUnsaved)
{
    WritePointer(kChave);
    // SetLogEnvio is given the batch log's contents here; the test below gives it the log's path.
    builder.SetLogEnvio(test::ReadAll(logDir + batchLog));
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100")}));
    builder.SetChaveCTe(kChave);

    // With the key set beforehand, the parameterless call returns the document instead of saving
    // it.
    const std::string xml = builder.GerarXmlTomadorServico();

    ExpectSignedCTeJoinedByteForByte(xml);
    // The declaration is followed directly by cteProc, with no line break.
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc"));
    // Nothing is reported through the callback, yet the key's pointer is still removed.
    EXPECT_TRUE(generated.empty());
    EXPECT_FALSE(FileExists(tomadorDir + kChave));
}

TEST_F(TomadorServicoTest, MissingCTeOrProtocolIsReported)
{
    struct Case {
        std::string chave;
        std::string protocolo;
        std::string message;
    };
    const std::string receiptLog =
        WriteReceiptLog({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100"),
                         test::Protocolo(kChaveCancelada, "mFZCwxGa91HLKfAFwhroLeUy430=", "100")});
    // kChaveCancelada is not in the batch log, so the message names the batch log. The decoy is in
    // the batch but has no protocol in the receipt log, so the message names the receipt log.
    const Case cases[] = {
        {kChaveCancelada, receiptLog, "CTe Id: " + kChaveCancelada + " não encontrada no Log : " + logDir + batchLog + " "},
        {kChaveDecoy, receiptLog, "CTe Id: " + kChaveDecoy + " não encontrada no Log : " + receiptLog + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chave);
        builder.SetLogEnvio(logDir + batchLog);
        builder.SetLogConsRec(c.protocolo);
        builder.SetChaveCTe(c.chave);
        WritePointer(c.chave);
        try {
            builder.GerarXmlTomadorServico();
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeXmlTomadorServico& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // A failure leaves the pointer for a later try.
        EXPECT_TRUE(FileExists(tomadorDir + c.chave));
    }
}

// ---- Values that become file names -------------------------------------------------------------------------------

TEST_F(TomadorServicoTest, NumbersThatAreNeitherReceiptNorKeyAreRefusedBeforeAnyFileIsTouched)
{
    WritePointer(kRecibo);
    WritePointer(kChave);
    // A file that a relative value such as "../etc/passwd00" could reach is filled like a pointer.
    // It must survive, which shows no such value is used as a path.
    const std::string sentinel = temp.File("etc/passwd");
    ASSERT_TRUE(ForceDirectories(temp.File("etc")));
    test::WriteAll(sentinel, "env-lot=" + batchLog + "\r\n");
    // The values are a digit string of the wrong form, relative paths, an empty string, digits
    // with a non-ASCII tail, and a valid receipt followed by CRLF.
    for (const std::string& numero : {std::string("12345678901234567890"), std::string("../etc/passwd00"),
                                      std::string("../etc/passwd/") + std::string(30, '0'), std::string(""),
                                      std::string("24100000000000\xd9\xa3"), kRecibo + "\r\n"}) {
        SCOPED_TRACE(numero);
        try {
            builder.GerarXmlTomadorServico(numero);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeXmlTomadorServico& e) {
            // The value is quoted with its line break shown, not carried.
            EXPECT_EQ(e.Message(), "O Número informado: " + EscapeControlCharacters(numero) +
                                       " não se refere nem a um Recibo e nem a uma Chave de CTe");
        }
        // The SetChaveCTe road with a save path must refuse the same values, and out.xml must
        // never be created.
        builder.SetChaveCTe(numero);
        builder.SetSalvarComo(temp.File("out.xml"));
        EXPECT_THROW(builder.GerarXmlTomadorServico(), EqvtCTeXmlTomadorServico);
    }
    EXPECT_TRUE(FileExists(sentinel));
    EXPECT_TRUE(FileExists(tomadorDir + kRecibo));
    EXPECT_TRUE(FileExists(tomadorDir + kChave));
    EXPECT_FALSE(FileExists(temp.File("out.xml")));
    EXPECT_TRUE(generated.empty());
}

TEST_F(TomadorServicoTest, AKeyOfTheReceiptLogThatIsNoKeyIsRefusedBeforeWriting)
{
    WritePointer(kRecibo);
    // A protocol whose key is a relative path is refused before any file is written, and the
    // receipt pointer stays.
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo("../../escape", "AAAA", "100")}));
    EXPECT_THROW(builder.GerarXmlTomadorServico(kRecibo), EqvtCTeXmlTomadorServico);
    EXPECT_TRUE(generated.empty());
    EXPECT_TRUE(FileExists(tomadorDir + kRecibo));
}

TEST_F(TomadorServicoTest, PointerMustNameABareFileOfTheLogFolder)
{
    builder.SetLogConsRec(WriteReceiptLog({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100")}));
    // Refused targets are a parent-relative name, an absolute path, "..", an empty name and a
    // backslash-separated path. Only a bare file name in the log folder is accepted.
    for (const std::string& target : {"../" + batchLog, logDir + batchLog, std::string(".."), std::string(""),
                                      "Log\\" + batchLog}) {
        SCOPED_TRACE(target);
        WritePointer(kChave, "env-lot=" + target + "\r\n");
        try {
            builder.GerarXmlTomadorServico(kChave);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeXmlTomadorServico& e) {
            // The message names the pointer file and quotes the target exactly as it was read.
            EXPECT_EQ(e.Message(), "O arquivo " + tomadorDir + kChave + " não indica um log de envio válido: \"" +
                                       target + "\"");
        }
        EXPECT_TRUE(FileExists(tomadorDir + kChave));
    }
    EXPECT_TRUE(generated.empty());
}

} // namespace

} // namespace qvt
