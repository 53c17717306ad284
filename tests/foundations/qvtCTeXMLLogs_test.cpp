/*
 * Exercises TqvtCTeXMLLogs, which pulls pieces out of exchange logs: the signed CT-e of a batch
 * log, the protCTe of a receipt or situation answer, and lists of keys. Each look-up takes either
 * a path to a log file or the log text itself. The fixture's WriteLog stores a log in logDir and
 * returns its name, which the tests prefix with logDir to get a full path. One logs object serves
 * all look-ups of a test, so one test also checks that a rewritten file is read again. Failures
 * are checked by exception type and by the exact message text.
 */
#include "foundations/qvtCTeXMLLogs.h"

#include "ExchangeLogFixture.h"
#include "foundations/qvtCTeException.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

namespace qvt {

namespace {

using test::kChave;
using test::kChaveCancelada;
using test::kChaveDecoy;
using test::kCteNs;

// Fixture that writes the two standard logs and holds the object under test.
class XMLLogsTest : public test::ExchangeLogTest {
protected:
    // The decoy CT-e comes before the signed one and mentions kChave first, so a search for kChave
    // must skip it.
    std::string WriteBatchLog() { return WriteLog("1", "env-lot", test::Batch({test::DecoyCTe(), test::SignedCTe()})); }

    std::string WriteReceiptLog()
    {
        // Three protocols: kChave with the signed CT-e's digest and cStat 100, kChaveCancelada
        // with cStat 101, kChaveDecoy with cStat 100. The status lists rely on this order,
        // expecting kChave before kChaveDecoy for status 100.
        return WriteLog(test::kRecibo, "pro-rec",
                        test::ReceiptAnswer({test::Protocolo(kChave, test::DigestValueOfSignedCTe(), "100"),
                                             test::Protocolo(kChaveCancelada, "mFZCwxGa91HLKfAFwhroLeUy430=", "101"),
                                             test::Protocolo(kChaveDecoy, "AAAA", "100")}));
    }

    // Shared by every look-up in a test, which is what the rewrite test needs to check its
    // per-file reading.
    TqvtCTeXMLLogs logs;
};

// ---- The signed CT-e of a batch log -------------------------------------------------------

TEST_F(XMLLogsTest, SignedCTeIsFoundByItsInfCteIdAndComesBackByteForByte)
{
    // A full path, so the first call reads the file and the second gets the same log as text.
    const std::string log = logDir + WriteBatchLog();
    // From the file and from the text alike; the decoy mentions the key first.
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, log), test::SignedCTe());
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, test::ReadAll(log)), test::SignedCTe());
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChaveDecoy, log), test::DecoyCTe());
}

TEST_F(XMLLogsTest, SignedCTeThatInheritsItsNamespaceCarriesItAlone)
{
    const std::string signedCte = test::SignedCTe();
    const std::string ownDeclaration = " xmlns=\"" + kCteNs + "\"";
    std::string inheriting = signedCte;
    // Removing the CT-e's own default declaration makes it inherit the namespace from enviCTe.
    inheriting.erase(inheriting.find(ownDeclaration), ownDeclaration.size());
    const std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                              " versao=\"3.00\"><idLote>1</idLote>" + inheriting + "</enviCTe>";

    const std::string found = logs.AchaCTeAssinadaLogEnvio(kChave, batch);
    // The cut CT-e gains both declarations of enviCTe, default and xsi, where its own declaration
    // stood; the rest of its text is unchanged.
    const std::string expected = "<CTe xmlns=\"" + kCteNs +
                                 "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
                                 signedCte.substr(signedCte.find(ownDeclaration) + ownDeclaration.size());
    EXPECT_EQ(found, expected);
}

TEST_F(XMLLogsTest, SignedCTeIsCutPastMarkupThatLooksLikeIt)
{
    // Comments, instructions, CDATA and attribute values may hold text that
    // looks like tags; the cut must not be fooled by any of them.
    const std::string decoy = "<CTe xmlns=\"" + kCteNs + "\"><infCte Id=\"CTe" + kChaveDecoy +
                              "\" versao=\"3.00\"><obs campo=\"a>b/>\"><![CDATA[</CTe><CTe>]]></obs>"
                              "<vazio/></infCte></CTe>";
    // The log opens with a comment holding a fake CT-e of kChave, then has a processing
    // instruction with a CTe tag and a comment with a closing tag; only real elements may count.
    const std::string batch = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- <CTe><infCte Id=\"CTe" + kChave +
                              "\"> -->\r\n<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><?pi <CTe> ?>"
                              "<idLote>1</idLote>\r\n" + decoy + "\r\n<!-- </CTe> -->" + test::SignedCTe() +
                              "\r\n</enviCTe>\r\n";
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, batch), test::SignedCTe());
    // The decoy comes back whole: the '>' in its attribute value and the closing tag in its CDATA
    // stay as text.
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChaveDecoy, batch), decoy);
}

TEST_F(XMLLogsTest, SignedCTeOfAKeyNotInTheBatchIsEmpty)
{
    // A well-formed key missing from the batch yields an empty string, not an exception.
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio("41171099999999999999570020000024651000000103", logDir + WriteBatchLog()),
              "");
    // A log that is the CT-e itself gives the CT-e.
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, test::SignedCTe()), test::SignedCTe());
}

TEST_F(XMLLogsTest, SignedCTeSearchRefusesBadKeysAndUnreadableLogs)
{
    struct Case {
        std::string key;
        std::string log;
        std::string message;
    };
    // Every bad key, the empty one included, fails the digit check with one message. Logs that are
    // empty, not well-formed, or declare an external entity in a DOCTYPE all fail as an empty log.
    const Case cases[] = {
        {"4117109999999999999957002000002463100000010A", test::SignedCTe(),
         "A Chave deve ser composta apenas por Números"},
        {"", test::SignedCTe(), "A Chave deve ser composta apenas por Números"},
        {"41' or '1'='1", test::SignedCTe(), "A Chave deve ser composta apenas por Números"},
        {kChave, "", "Arquivo de Log Vazio"},
        {kChave, "<enviCTe><CTe></enviCTe>", "Arquivo de Log Vazio"},
        {kChave, "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", "Arquivo de Log Vazio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.log);
        // No exception fails the case; an exception of another type escapes and fails the whole
        // test.
        try {
            logs.AchaCTeAssinadaLogEnvio(c.key, c.log);
            ADD_FAILURE() << "no exception";
        } catch (const EqvtCTeCheckParams& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST_F(XMLLogsTest, QrCodeUrlWithBareAmpersandIsWrappedInCData)
{
    // A batch whose only CT-e has an empty infCte and a qrCodCTe holding the given text verbatim.
    auto batchWithQr = [](const std::string& qr) {
        return test::Batch({"<CTe xmlns=\"" + kCteNs + "\"><infCte Id=\"CTe" + kChave +
                            "\" versao=\"3.00\"/><infCTeSupl><qrCodCTe>" + qr + "</qrCodCTe></infCTeSupl></CTe>"});
    };
    // The bare '&' makes the batch text not well-formed, yet the look-up still returns the CT-e,
    // with the URL wrapped in CDATA.
    const std::string url = "https://dfe-portal.svrs.rs.gov.br/cte/qrCode?chCTe=" + kChave + "&tpAmb=2";
    const std::string escaped = StringReplaceAll(url, "&", "&amp;");
    const std::string cdata = "<![CDATA[" + url + "]]>";

    EXPECT_NE(logs.AchaCTeAssinadaLogEnvio(kChave, batchWithQr(url)).find("<qrCodCTe>" + cdata + "</qrCodCTe>"),
              std::string::npos);
    // Well-formed texts are not touched: wrapping "&amp;" would change the URL.
    for (const std::string& kept : {escaped, cdata}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(logs.AchaCTeAssinadaLogEnvio(kChave, batchWithQr(kept)).find("<qrCodCTe>" + kept + "</qrCodCTe>"),
                  std::string::npos);
    }
}

// ---- Protocols ------------------------------------------------------------------------------

TEST_F(XMLLogsTest, ReceiptProtocolIsTheOneOfTheKeyWithoutTheDefaultDeclaration)
{
    const std::string log = logDir + WriteReceiptLog();
    const std::string protocolo = logs.AchaInfProtLogConsRec(kChave, log);
    // The protocol loses the default namespace it inherited from the answer, and no xmlns of any
    // kind remains in it.
    EXPECT_TRUE(protocolo.starts_with("<protCTe versao=\"3.00\">")) << protocolo;
    EXPECT_NE(protocolo.find("<chCTe>" + kChave + "</chCTe>"), std::string::npos);
    EXPECT_EQ(protocolo.find("xmlns"), std::string::npos);

    // Log text works too, and kChaveCancelada's protocol keeps its own cStat 101.
    EXPECT_NE(logs.AchaInfProtLogConsRec(kChaveCancelada, test::ReadAll(log)).find("<cStat>101</cStat>"),
              std::string::npos);
    EXPECT_EQ(logs.AchaInfProtLogConsRec("41171099999999999999570020000024651000000103", log), "");
    // A key whose digits only start the protocol's key is another key.
    EXPECT_EQ(logs.AchaInfProtLogConsRec(kChave.substr(0, 43), log), "");
}

TEST_F(XMLLogsTest, ReceiptProtocolOfAKeyListedTwiceIsTheFirst)
{
    // Two protocols of the same key that differ only in digVal.
    const std::string log = logDir + WriteLog(test::kRecibo, "pro-rec",
                                              test::ReceiptAnswer({test::Protocolo(kChave, "PRIMEIRO", "100"),
                                                                   test::Protocolo(kChave, "SEGUNDO", "100")}));
    EXPECT_NE(logs.AchaInfProtLogConsRec(kChave, log).find("<digVal>PRIMEIRO</digVal>"), std::string::npos);
}

// One object reads a log once for all its look-ups, but a log file written
// again in between is read again, whichever look-up comes next.
TEST_F(XMLLogsTest, ALogFileWrittenAgainBetweenLookUpsIsReadAgain)
{
    const std::string batchLog = logDir + WriteBatchLog();
    const std::string receiptLog = logDir + WriteReceiptLog();
    ASSERT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, batchLog), test::SignedCTe());
    ASSERT_NE(logs.AchaInfProtLogConsRec(kChave, receiptLog), "");

    // The batch now holds only the decoy and the receipt only a decoy protocol, so content kept
    // from the first reads would still find kChave.
    test::WriteAll(batchLog, test::AsLogText(test::Batch({test::DecoyCTe()})));
    test::WriteAll(receiptLog, test::AsLogText(test::ReceiptAnswer({test::Protocolo(kChaveDecoy, "AAAA", "100")})));
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChave, batchLog), "");
    EXPECT_EQ(logs.AchaCTeAssinadaLogEnvio(kChaveDecoy, batchLog), test::DecoyCTe());
    EXPECT_EQ(logs.AchaInfProtLogConsRec(kChave, receiptLog), "");
    TStringList chaves;
    // The list call sees the new receipt as well; Text() ends the single key with CR LF.
    logs.ListaChavesLogRecibo(receiptLog, 100, chaves);
    EXPECT_EQ(chaves.Text(), kChaveDecoy + "\r\n");
}

TEST_F(XMLLogsTest, ReceiptProtocolRefusesAKeyWithALetter)
{
    // This look-up signals the bad key with EqvtChaveCTeException, carrying the same message as
    // the CT-e search.
    try {
        logs.AchaInfProtLogConsRec("x", logDir + WriteReceiptLog());
        ADD_FAILURE() << "no exception";
    } catch (const EqvtChaveCTeException& e) {
        EXPECT_EQ(e.Message(), "A Chave deve ser composta apenas por Números");
    }
}

TEST_F(XMLLogsTest, SituationProtocolIsTheFirstOfTheLog)
{
    const std::string log = WriteLog(kChave, "sit",
                                     test::SituationAnswer(test::Protocolo(kChave, "AAAA", "100"), "100"));
    const std::string protocolo = logs.AchaInfProtLogConsCT(kChave, logDir + log);
    EXPECT_NE(protocolo.find("<chCTe>" + kChave + "</chCTe>"), std::string::npos);
    EXPECT_TRUE(protocolo.starts_with("<protCTe")) << protocolo;
    // A situation answer with cStat 217 and no protocol, given as text, yields an empty string.
    EXPECT_EQ(logs.AchaInfProtLogConsCT(kChave, test::SituationAnswer("", "217")), "");
    // A key with letters is refused even though the log would match nothing.
    EXPECT_THROW(logs.AchaInfProtLogConsCT("chave", logDir + log), EqvtCTeCheckParams);
}

// ---- Lists ------------------------------------------------------------------------------------

TEST_F(XMLLogsTest, BatchLogListsEveryInfCteInOrder)
{
    TStringList list;
    // A line already in the list stays; keys are appended after it.
    list.Add("kept");
    logs.ListaChavesLogEnv(logDir + WriteBatchLog(), list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), "kept");
    // Each added line gives its key through ObterNotaID, decoy first, in batch order.
    EXPECT_EQ(ObterNotaID(list.Strings(1)), kChaveDecoy);
    EXPECT_EQ(ObterNotaID(list.Strings(2)), kChave);
}

TEST_F(XMLLogsTest, ReceiptLogListsTheKeysOfAStatus)
{
    const std::string log = logDir + WriteReceiptLog();
    struct Case {
        int cStat;
        std::vector<std::string> keys;
    };
    // Status 100 lists both keys in answer order, 101 only the cancelled key, and 204, which no
    // protocol has, gives an empty list.
    for (const Case& c : {Case{100, {kChave, kChaveDecoy}}, Case{101, {kChaveCancelada}}, Case{204, {}}}) {
        TStringList list;
        logs.ListaChavesLogRecibo(log, c.cStat, list);
        std::vector<std::string> keys;
        for (int i = 0; i < list.Count(); ++i)
            keys.push_back(list.Strings(i));
        EXPECT_EQ(keys, c.keys) << c.cStat;
    }
}

TEST_F(XMLLogsTest, ReceiptLogWithAStatusThatIsNoNumberFails)
{
    // cStat "10O" ends in the letter O, so converting it raises EConvertError instead of skipping
    // that protocol.
    const std::string log = WriteLog(test::kRecibo, "pro-rec",
                                     test::ReceiptAnswer({test::Protocolo(kChave, "AAAA", "10O")}));
    TStringList list;
    EXPECT_THROW(logs.ListaChavesLogRecibo(logDir + log, 100, list), EConvertError);
}

TEST_F(XMLLogsTest, ListsNeedAnExistingLogFile)
{
    TStringList list;
    try {
        logs.ListaChavesLogEnv("missing-env-lot.xml", list);
        ADD_FAILURE() << "no exception";
    } catch (const EqvtCTeCheckParams& e) {
        // The message has two spaces after the colon and names the file as it was given.
        EXPECT_EQ(e.Message(), "Arquivo de Log:  missing-env-lot.xml não encontrado.");
    }
    // Log text where a file is needed also fails: unlike the look-ups, the lists take only files.
    EXPECT_THROW(logs.ListaChavesLogRecibo(test::ReceiptAnswer({}), 100, list), EqvtCTeCheckParams);
}

// ---- Loading --------------------------------------------------------------------------------------

TEST_F(XMLLogsTest, LoadLogTakesAPathANameInTheLogFolderOrTheText)
{
    const std::string name = WriteBatchLog();
    const std::string content = test::ReadAll(logDir + name);
    // A bare name is found in the folder given as the second argument.
    EXPECT_EQ(logs.LoadLog(name, logDir), content);
    // A name with other folders in front is still found in logDir by its file name alone.
    EXPECT_EQ(logs.LoadLog("Outra\\Pasta\\" + name, logDir), content);
    // A full path is read as it is, whatever the folder argument.
    EXPECT_EQ(logs.LoadLog(logDir + name, "Nada"), content);
    EXPECT_EQ(logs.LoadLog(name, "Log\\"), content);
    // A name that matches no file is not an error: it comes back as if it were the log text.
    EXPECT_EQ(logs.LoadLog("2024-absent-env-lot.xml", logDir), "2024-absent-env-lot.xml");
    EXPECT_EQ(logs.LoadLog(test::SignedCTe(), logDir), test::SignedCTe());
}

TEST_F(XMLLogsTest, LoadLogOfAMissingFullPathFails)
{
    // A missing file given by full path, under logDir or not, raises EqvtCTeLoadLogCancelamento
    // naming that path.
    for (const std::string& path : {logDir + "absent.xml", std::string("C:\\Logs\\absent.xml")}) {
        try {
            logs.LoadLog(path, logDir);
            ADD_FAILURE() << path;
        } catch (const EqvtCTeLoadLogCancelamento& e) {
            EXPECT_EQ(e.Message(), "Arquivo de Log " + path + " não existe.");
        }
    }
}

} // namespace

} // namespace qvt
