#include "platform/mirel/qvtMirelUtils.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <vector>

namespace qvt {

class MirelUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupFolder(temp.Path()); }
    void TearDown() override
    {
        SetStartupFolder("");
        SetClock({});
        TqvtMirelUtils::ClearEncryptionKey();
    }
    test::TempFolder temp;
    TqvtMirelUtils utils;
};

// --- Paths and files ----------------------------------------------------------

TEST_F(MirelUtilsTest, ResolvesPathsAgainstTheStartupFolder)
{
    test::WriteAll(temp.File("a.txt"), "x");
    EXPECT_EQ(utils.GetActualDir(), temp.Path());
    EXPECT_EQ(utils.ExpandPath("a.txt"), temp.File("a.txt"));
    EXPECT_EQ(utils.ExpandPath("\\Log\\"), temp.File("Log/"));
    EXPECT_EQ(utils.ExpandPath(""), "");
    EXPECT_THROW(utils.ExpandPath("C:\\dados"), EOleException);
}

TEST_F(MirelUtilsTest, ReadsAndWritesTextFiles)
{
    utils.SaveToFileUtf8("<a>São</a>", "out.xml");
    EXPECT_EQ(test::ReadAll(temp.File("out.xml")), "<a>São</a>");
    utils.SaveToFile("replaced", temp.File("out.xml"));
    EXPECT_EQ(utils.LoadFromFile("out.xml"), "replaced");

    test::WriteAll(temp.File("bom.txt"), "\xEF\xBB\xBF" "abc");
    EXPECT_EQ(utils.LoadFromFile(temp.File("bom.txt")), "abc");
    test::WriteAll(temp.File("ansi.txt"), "S\xE3o");
    EXPECT_EQ(utils.LoadFromFile(temp.File("ansi.txt")), "São");

    EXPECT_THROW(utils.LoadFromFile("missing.txt"), EOleException);
    EXPECT_THROW(utils.SaveToFile("x", temp.File("no/such/folder/f.txt")), EOleException);
}

// Pointer files and the service taker's documents are saved this way: a
// full disk or a killed process leaves the earlier file, never a cut one.
TEST_F(MirelUtilsTest, SavesWholeOrNotAtAll)
{
    test::WriteAll(temp.File("411000000000001"), "env-lot=antigo.xml\r\n");
    const std::string novo = "env-lot=" + std::string(200, 'x') + ".xml\r\n";
    const auto save = [&] {
        try {
            utils.SaveToFileUtf8(novo, "411000000000001");
        } catch (const EOleException&) {
            return 0;
        }
        return 1;
    };
    EXPECT_EQ(test::InChildWithFileLimit(64, test::AtTheLimit::Fails, save), 0);
    EXPECT_EQ(test::ReadAll(temp.File("411000000000001")), "env-lot=antigo.xml\r\n");
    EXPECT_EQ(test::InChildWithFileLimit(64, test::AtTheLimit::Killed, save), 128 + SIGXFSZ);
    EXPECT_EQ(test::ReadAll(temp.File("411000000000001")), "env-lot=antigo.xml\r\n");

    // What the killed process left goes with the next file this process
    // saves there (the first, or one a minute after the last look).
    utils.SaveToFileUtf8(novo, "41171099999999999999570020000024631000000108");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"411000000000001", "41171099999999999999570020000024631000000108"}));
}

TEST_F(MirelUtilsTest, AppendsLinesEndedByCrLf)
{
    utils.AppendToFile("first", "log.txt");
    utils.AppendToFile("second\r\n", "log.txt");
    EXPECT_EQ(test::ReadAll(temp.File("log.txt")), "first\r\nsecond\r\n");
}

// --- Text ---------------------------------------------------------------------

TEST_F(MirelUtilsTest, EscapesBareAmpersandsOnlyAndIsIdempotent)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"A & B", "A &amp; B"},
        {"<xNome>Silva & Filhos</xNome>", "<xNome>Silva &amp; Filhos</xNome>"},
        {"&amp; &lt; &gt; &quot; &apos;", "&amp; &lt; &gt; &quot; &apos;"},
        {"&#233; &#xE9; &#XE9;", "&#233; &#xE9; &amp;#XE9;"},
        {"&#; &#x; &#12 &nbsp; &", "&amp;#; &amp;#x; &amp;#12 &amp;nbsp; &amp;"},
        {"<a b=\"1&2\">x</a>", "<a b=\"1&amp;2\">x</a>"},
        {"&amp;quot;", "&amp;quot;"},
    };
    for (const Case& c : cases) {
        const std::string once = utils.Escape(c.in);
        EXPECT_EQ(once, c.out) << c.in;
        EXPECT_EQ(utils.Escape(once), once) << c.in;
    }
}

TEST_F(MirelUtilsTest, RemovesByteOrderMarkAndAccents)
{
    EXPECT_EQ(utils.RemoveBOM("\xEF\xBB\xBF<a/>"), "<a/>");
    EXPECT_EQ(utils.RemoveBOM("<a/>\xEF\xBB\xBF"), "<a/>\xEF\xBB\xBF");
    EXPECT_EQ(utils.RemoveAccents("São Paulo, Conceição, nº 5, ÁGUA, ª, ü, Ñ"),
              "Sao Paulo, Conceicao, no 5, AGUA, a, u, N");
    EXPECT_EQ(utils.RemoveAccents("日本 €"), "日本 €");
}

TEST_F(MirelUtilsTest, PadsWithZerosWithoutCutting)
{
    EXPECT_EQ(utils.Czro("7", 3), "007");
    EXPECT_EQ(utils.Czro("12345", 3), "12345");
    EXPECT_EQ(utils.Czro("", 14), "00000000000000");
    EXPECT_EQ(utils.Czro("ção", 5), "00ção"); // characters, not bytes
    EXPECT_EQ(utils.Czro("1", 0), "1");
}

TEST_F(MirelUtilsTest, ReadsParametersIgnoringCase)
{
    const std::string params = "versaomanual=3.00\r\nDebugMode=true\nLogo=C:\\a=b.bmp\rEmpty=";
    EXPECT_EQ(utils.GetValueParam(params, "VersaoManual"), "3.00");
    EXPECT_EQ(utils.GetValueParam(params, "debugmode"), "true");
    EXPECT_EQ(utils.GetValueParam(params, "Logo"), "C:\\a=b.bmp");
    EXPECT_EQ(utils.GetValueParam(params, "Empty"), "");
    EXPECT_EQ(utils.GetValueParam(params, "Missing"), "");
    EXPECT_EQ(utils.GetValueParam("", "Missing"), "");
}

TEST_F(MirelUtilsTest, ParsesDelimitedLists)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(utils.ParseString("A;B;C", ";"), (List{"A", "B", "C"}));
    EXPECT_EQ(utils.ParseString(" A ; B ;", ";"), (List{"A", "B"}));
    EXPECT_EQ(utils.ParseString("", ";"), List{});
    EXPECT_EQ(utils.ParseString("A;;B", ";"), (List{"A", "B"}));
    EXPECT_EQ(utils.ParseString("A, B", ", "), (List{"A", "B"}));
    EXPECT_EQ(utils.ParseString("AB", ""), List{"AB"});
}

// --- Logs ---------------------------------------------------------------------

TEST_F(MirelUtilsTest, NamesLogsWithTheLocalTimeIdAndKind)
{
    SetClock([] { return EncodeDateTime(2024, 3, 5, 7, 8, 9, 45); });
    EXPECT_EQ(utils.GetLogFileName("sit", "35240312345678000195570010000000011000000010"),
              "2024-03-05-07-08-09-45-35240312345678000195570010000000011000000010-sit.xml");
    EXPECT_EQ(utils.GetLogFileName("ped-sta", ""), "2024-03-05-07-08-09-45-ped-sta.xml");
    SetClock([] { return EncodeDateTime(2024, 12, 31, 23, 59, 59, 7); });
    EXPECT_EQ(utils.GetLogFileName("rec", "123"), "2024-12-31-23-59-59-7-123-rec.xml");
}

TEST_F(MirelUtilsTest, TheNextLogNameIsOneMillisecondLater)
{
    const struct {
        const char* name;
        const char* next;
    } cases[] = {
        {"2024-03-05-07-08-09-45-sit.xml", "2024-03-05-07-08-09-46-sit.xml"},
        {"2024-03-05-07-08-09-45-1-env-lot.xml", "2024-03-05-07-08-09-46-1-env-lot.xml"},
        {"2024-03-05-07-08-09-9-rec.xml", "2024-03-05-07-08-09-10-rec.xml"},
        {"2024-03-05-07-08-09-999-sta.xml", "2024-03-05-07-08-10-0-sta.xml"},
        {"2024-02-29-23-59-59-999-sta.xml", "2024-03-01-00-00-00-0-sta.xml"},
        {"2024-12-31-23-59-59-999-sta.xml", "2025-01-01-00-00-00-0-sta.xml"},
        // Not a log name: there is no next one.
        {"fixo.xml", ""},
        {"2024-03-05-07-08-09-sit.xml", ""},
        {"2024-13-05-07-08-09-45-sit.xml", ""},
        {"2024-03-05-07-08-09-45", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils.GetNextLogFileName(c.name), c.next) << c.name;
}

TEST_F(MirelUtilsTest, RefusesLogNamePartsOutsideTheirForm)
{
    for (const std::string id : {"../x", "a/b", "a b", "x\\y", "\n"})
        EXPECT_THROW(utils.GetLogFileName("sit", id), EOleException) << id;
    EXPECT_THROW(utils.GetLogFileName("s/t", ""), EOleException);
}

TEST_F(MirelUtilsTest, SavesLogsAndReportsTheirContent)
{
    SetClock([] { return EncodeDateTime(2024, 3, 5, 7, 8, 9, 450); });
    std::vector<std::string> seen;
    utils.SetOnLogContent([&](TqvtMirelUtils& sender, const std::string& name, const std::string& id,
                              const std::string& file, const std::string& content) {
        EXPECT_EQ(&sender, &utils);
        seen = {name, id, file, content};
    });

    EXPECT_TRUE(utils.SaveLogToFile());
    const std::string name = utils.SaveLog("Log\\", "sta", "", "<a>\n<b/></a>");
    EXPECT_EQ(name, "2024-03-05-07-08-09-450-sta.xml");
    EXPECT_EQ(test::ReadAll(temp.File("Log/" + name)), "<a>\r\n<b/></a>\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"sta", "", name, "<a>\n<b/></a>"}));

    // The same kind in the same millisecond goes beside it, not over it.
    EXPECT_EQ(utils.SaveLog("Log\\", "sta", "", "<c/>"), "2024-03-05-07-08-09-451-sta.xml");
    EXPECT_EQ(test::ReadAll(temp.File("Log/" + name)), "<a>\r\n<b/></a>\r\n");

    utils.SetSaveLogToFile(false);
    const std::string second = utils.SaveLog("Other", "sit", "1", "x");
    EXPECT_FALSE(FileExists(temp.File("Other")));
    EXPECT_EQ(seen, (std::vector<std::string>{"sit", "1", second, "x"}));
}

// --- Compression, hashing, secrets --------------------------------------------

TEST_F(MirelUtilsTest, UnpacksCompressedDocuments)
{
    const std::string answer = test::ReadAll(test::SharedDir() + "fixtures/synthetic_retDistDFeInt100.xml");
    std::smatch zip;
    ASSERT_TRUE(std::regex_search(answer, zip, std::regex("<docZip[^>]*>([^<]+)</docZip>")));
    const std::string document = utils.DecompressBase64Gz(zip[1], true, "");
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<retEventoCTe")) << document;

    struct Case {
        std::string source, text;
    } cases[] = {
        {"H4sIAAAAAAACA7NJtAs+vDjfRj/RDgBf7/wHCwAAAA==", "<a>São</a>"}, // gzip
        {"H4sIAAAAAAACA7NJtAs+\r\nvDjfRj/RDgBf7/wHCwAAAA==", "<a>São</a>"}, // wrapped lines
        {"eJyzqdK3AwAC/gEk", "<z/>"},                                       // zlib
        {"", ""},
        {"not base64!", ""},
        {"PGE+PC9hPg==", ""},                                   // Base64 of plain XML
        {"H4sIAAAAAAACA7NJtAs+vDjfRj", ""},                     // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(utils.DecompressBase64Gz(c.source, true, ""), c.text) << c.source;

    EXPECT_EQ(utils.DecompressBase64Gz("H4sIAAAAAAACA7NJtAs+vDjfRj/RDgBf7/wHCwAAAA==", true, "doc.xml"), "<a>São</a>");
    EXPECT_EQ(test::ReadAll(temp.File("doc.xml")), "<a>São</a>");
}

TEST_F(MirelUtilsTest, CapsTheUnpackedSize)
{
    // 100 000 bytes of "A" packed into 133 bytes.
    const std::string bomb =
        "H4sIAAAAAAACA+3BMQEAAADCoGzrX8oaHkABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAArwbXn4oFoIYBAA==";
    EXPECT_EQ(utils.DecompressBase64Gz(bomb, true, "").size(), 100000u);
    utils.SetMaxDecompressedSize(100000);
    EXPECT_EQ(utils.DecompressBase64Gz(bomb, true, "").size(), 100000u);
    utils.SetMaxDecompressedSize(99999);
    try {
        utils.DecompressBase64Gz(bomb, true, "");
        FAIL() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), "Conteúdo descompactado excede o limite de 99999 bytes");
    }
}

TEST_F(MirelUtilsTest, HashesWithSha1InBase64)
{
    EXPECT_EQ(utils.HashSha1Base64(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_EQ(utils.HashSha1Base64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST_F(MirelUtilsTest, LeavesValuesPlainWithoutAKey)
{
    ASSERT_FALSE(TqvtMirelUtils::HasEncryptionKey());
    EXPECT_EQ(utils.Encrypt("1234"), "1234");
    EXPECT_EQ(utils.Decrypt("1234"), "1234");
    EXPECT_EQ(utils.Decrypt(""), "");
    EXPECT_THROW(utils.Decrypt("enc:v1:AAAA"), EOleException);
}

TEST_F(MirelUtilsTest, EncryptsRoundTripAndDetectsTampering)
{
    TqvtMirelUtils::SetEncryptionKey(std::string(32, 'k'));
    for (const std::string& plain : {std::string("1234"), std::string("São Paulo"), std::string(1000, 'x')}) {
        const std::string sealed = utils.Encrypt(plain);
        EXPECT_TRUE(sealed.starts_with("enc:v1:")) << sealed;
        EXPECT_EQ(sealed.find(plain), std::string::npos);
        EXPECT_EQ(utils.Decrypt(sealed), plain);
        EXPECT_NE(utils.Encrypt(plain), sealed) << "a fresh nonce every time";
        EXPECT_EQ(utils.Encrypt(sealed), sealed) << "never encrypted twice";
    }
    EXPECT_EQ(utils.Encrypt(""), "");
    EXPECT_EQ(utils.Decrypt(""), "");
    EXPECT_EQ(utils.Decrypt("plain pin"), "plain pin");

    const std::string sealed = utils.Encrypt("1234");
    std::string altered = sealed;
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    const std::string forged[] = {altered, sealed.substr(0, sealed.size() - 4), "enc:v1:", "enc:v1:@@@@"};
    for (const std::string& value : forged) {
        try {
            utils.Decrypt(value);
            ADD_FAILURE() << value;
        } catch (const EOleException& e) {
            EXPECT_STREQ(e.what(), "Valor cifrado inválido: alterado ou cifrado com outra chave");
        }
    }

    TqvtMirelUtils::SetEncryptionKey(std::string(32, 'o'));
    EXPECT_THROW(utils.Decrypt(sealed), EOleException);
    EXPECT_THROW(TqvtMirelUtils::SetEncryptionKey("short"), EOleException);
}

} // namespace qvt

namespace qvt {

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";


} // namespace

// --- XML ----------------------------------------------------------------------

TEST_F(MirelUtilsTest, SelectsWithAndWithoutDeclaredPrefixes)
{
    const std::string answer = test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    std::string value;
    EXPECT_TRUE(utils.XPathSelectSingleNode(answer, ".//vux:nProt", value, "xmlns:vux=\"" + kCteNs + "\"", true));
    EXPECT_EQ(value, "324210000930048");
    EXPECT_TRUE(utils.XPathSelectSingleNode(answer, "//*[local-name()=\"nRec\"]", value, "", true));
    EXPECT_EQ(value, "241000000000001");
    // Without a prefix a name matches only elements outside any namespace.
    EXPECT_FALSE(utils.XPathSelectSingleNode(answer, "//nRec", value, "", true));
    EXPECT_EQ(value, "");
    // A prefix nobody declared is the DOM's error.
    EXPECT_THROW(utils.XPathSelectSingleNode(answer, "//vux:nRec", value, "", true), EOleException);
    EXPECT_THROW(utils.XPathSelectSingleNode("<a>", "//a", value, "", true), EOleException);

    const std::string cte = test::ReadFixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    EXPECT_TRUE(utils.XPathSelectSingleNode(cte, "//@Id", value, "", true));
    EXPECT_EQ(value, "CTe41171099999999999999570020000024631000000108");
}

TEST_F(MirelUtilsTest, NodeTakenOutKeepsItsNamespace)
{
    const std::string answer = test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    std::string protocol;
    ASSERT_TRUE(utils.XPathSelectSingleNode(answer, ".//vux:protCTe", protocol, "xmlns:vux=\"" + kCteNs + "\"", false));
    EXPECT_TRUE(protocol.starts_with("<protCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\">")) << protocol;
    EXPECT_TRUE(protocol.ends_with("</infProt>\n    </protCTe>")) << protocol;
    // The text taken out stands on its own, in the same namespace.
    EXPECT_EQ(utils.GetXMLNamespace(protocol), kCteNs);
    EXPECT_EQ(utils.GetValueTag("chCTe", protocol, "infProt", 0), "24210231626841000132570010000007811746401259");
}

TEST_F(MirelUtilsTest, SelectsNodeListsInDocumentOrder)
{
    const std::string answer = test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    std::vector<std::string> values{"stale"};
    EXPECT_TRUE(utils.XPathSelectNodes(answer, "//*[local-name()='cStat']", values, "", true));
    EXPECT_EQ(values, (std::vector<std::string>{"104", "101"}));
    EXPECT_FALSE(utils.XPathSelectNodes(answer, "//*[local-name()='nada']", values, "", true));
    EXPECT_TRUE(values.empty());
}

TEST_F(MirelUtilsTest, ReadsElementTextsByTagParentAndIndex)
{
    const std::string answer = test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    struct Case {
        std::string tag, parent;
        int index;
        std::string text;
    } cases[] = {
        {"cStat", "", 0, "104"},       {"cStat", "", 1, "101"},       {"cStat", "", 2, ""},
        {"cStat", "infProt", 0, "101"}, {"xMotivo", "retConsReciCTe", 0, "Lote processado"},
        {"nada", "", 0, ""},           {"cStat", "nada", 0, ""},      {"cStat", "", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utils.GetValueTag(c.tag, answer, c.parent, c.index), c.text) << c.tag << "/" << c.parent;

    const std::string cte = test::ReadFixture("cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
    EXPECT_FALSE(utils.GetValueTag("Signature", cte, "", 0).empty());
    EXPECT_THROW(utils.GetValueTag("Signature", "not xml", "", 0), EOleException);
    EXPECT_THROW(utils.GetValueTag("a']|//b['", answer, "", 0), EOleException);
}

TEST_F(MirelUtilsTest, ReadsNamespaceAndAttributesOfTheRoot)
{
    EXPECT_EQ(utils.GetXMLNamespace(test::ReadFixture("synthetic_retEnviCte300.xml")), kCteNs);
    EXPECT_EQ(utils.GetXMLNamespace("<a/>"), "");
    EXPECT_THROW(utils.GetXMLNamespace("no xml"), EOleException);

    // An event taken out of its request: the namespace declaration comes
    // first, so its Id is attribute 1.
    std::string event;
    ASSERT_TRUE(utils.XPathSelectSingleNode(test::ReadFixture("req300_eventoCTe_canc_ped-eve.xml"), ".//vux:infEvento", event,
                                            "xmlns:vux='" + kCteNs + "'", false));
    EXPECT_EQ(utils.GetXMLAttributeByIndex(event, 0), kCteNs);
    EXPECT_EQ(utils.GetXMLAttributeByIndex(event, 1), "ID1101113513107589206700018757004000000108121193132401");
    EXPECT_EQ(utils.GetXMLAttributeByIndex(event, 2), "");
    EXPECT_EQ(utils.GetXMLAttributeByIndex(event, -1), "");
}

TEST_F(MirelUtilsTest, TellsWellFormedXml)
{
    EXPECT_TRUE(utils.IsValidXml(test::ReadFixture("cteProc300_hom_PR.xml")));
    EXPECT_TRUE(utils.IsValidXml(test::ReadFixture("req300_eventoCTe_canc_ped-eve.xml"))); // with a BOM
    EXPECT_FALSE(utils.IsValidXml(""));
    EXPECT_FALSE(utils.IsValidXml("<a><b></a>"));
    EXPECT_FALSE(utils.IsValidXml("texto"));
    EXPECT_FALSE(utils.IsValidXml("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"));
}

} // namespace qvt
