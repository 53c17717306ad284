/*
 * Checks the CT-e helpers and the TqvtCTEUtils statics against fixed answers. The areas covered
 * are versions, operation modes, event codes, the state-code table, the access key and its check
 * digit, XSD date-times, tag reading and XML escaping, paths and special folders, locked-file
 * loading, and the two string classes. Most fixtures derive from StartupFolderTest: its temp
 * folder is the startup folder, so relative names and log files land there. Expected failures are
 * compared as text through Outcome, in the form "!ExceptionClass:message".
 */
#include "foundations/qvtCTeUtils.h"

#include "StartupFixture.h"
#include "foundations/qvtCTeException.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/RtlException.h"
#include "support/DataTable.h"
#include "support/Environment.h"
#include "support/FileModes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qvt {
namespace {

namespace fs = std::filesystem;
using test::Outcome;
using test::ReadAll;
using test::WriteAll;

std::string DataFile(const std::string& name)
{
    // The relative part is appended directly, so test::SourceDir() has to end with a path
    // separator.
    return test::SourceDir() + "tests/foundations/data/" + name;
}

class Conversions : public test::StartupFolderTest {};

// ---- Versions and modes ---------------------------------------------------------

TEST_F(Conversions, VersionTextsRoundTripAndVm100HasNone)
{
    const std::pair<TVersaoManualCTe, const char*> cases[] = {
        {vm103, "1.03"}, {vm104, "1.04"}, {vm200, "2.00"}, {vm200a, "2.00a"}, {vm300, "3.00"}, {vm300a, "3.00a"}};
    for (const auto& [versao, text] : cases) {
        EXPECT_EQ(TqvtCTEUtils::VersaoManualToStr(versao), text);
        EXPECT_EQ(TqvtCTEUtils::StrToVersaoManual(text), versao) << text;
    }
    EXPECT_EQ(TqvtCTEUtils::VersaoManualToStr(vm100), "");
}

TEST_F(Conversions, UnknownVersionTextRaisesWithTheSupportedList)
{
    // Matching is exact: a different case, a space on either side, an empty text, an unlisted
    // version or a bare "3" all raise. The message embeds the rejected text, a CR, and the
    // supported versions joined by " ou ".
    for (const std::string text : {"3.00A", " 3.00", "3.00 ", "", "1.00", "3"}) {
        EXPECT_EQ(Outcome([&] { return std::to_string(TqvtCTEUtils::StrToVersaoManual(text)); }),
                  "!EqvtCTeVersaoManualException:Versão do Manual informada: " + text +
                      " não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a");
    }
}

TEST_F(Conversions, StrictModeMapsByNameLenientModeNeverFails)
{
    // An empty strict means the class method TqvtCTEUtils::StrToModoOperacao raises. The free
    // StrToModoOperacao never raises: the table shows it ignores case ("svc" gives moSVC), does
    // not trim (" SVC") and does not match prefixes ("SVC-AN"), and it falls back to moNormal for
    // every unknown text.
    struct Case {
        const char* text;
        std::optional<TModoOperacao> strict; // nothing: raises
        TModoOperacao lenient;
    };
    const Case cases[] = {
        {"NORMAL", moNormal, moNormal}, {"SVC", moSVC, moSVC},   {"FSDA", moFSDA, moFSDA},
        {"EPEC", moEPEC, moEPEC},       {"svc", {}, moSVC},      {"Fsda", {}, moFSDA},
        {"epec", {}, moEPEC},           {"", {}, moNormal},      {"SVC-AN", {}, moNormal},
        {" SVC", {}, moNormal},         {"CONTINGENCIA", {}, moNormal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToModoOperacao(c.text), c.lenient) << c.text;
        if (c.strict) {
            EXPECT_EQ(TqvtCTEUtils::StrToModoOperacao(c.text), *c.strict) << c.text;
        } else {
            EXPECT_EQ(Outcome([&] { return std::to_string(TqvtCTEUtils::StrToModoOperacao(c.text)); }),
                      std::string("!EqvtCTeModoOperacaoException:Modo de Operação informado: ") + c.text +
                          " não é suportado. \rUtilize: NORMAL, SVC, FSDA ou EPEC");
        }
    }
    // This pins the numeric value behind moSVC to 2, so reordering the enumeration fails here even
    // while every name still converts.
    EXPECT_EQ(static_cast<int>(TqvtCTEUtils::StrToModoOperacao("SVC")), 2);
}

TEST_F(Conversions, ModeTextsFollowTheNamesNotTheTableOrder)
{
    const std::pair<TModoOperacao, const char*> cases[] = {
        {moNormal, "NORMAL"}, {moFSDA, "FSDA"}, {moSVC, "SVC"}, {moEPEC, "EPEC"}};
    // The class method and the free ModoOperacaoToString are held to the same name for every mode.
    for (const auto& [modo, text] : cases) {
        EXPECT_EQ(TqvtCTEUtils::ModoOperacaoToStr(modo), text);
        EXPECT_EQ(ModoOperacaoToString(modo), text);
    }
}

TEST_F(Conversions, EventNamesCancelamentoIsCanccentAsSuffixButCancentAsShortName)
{
    struct Case {
        int code;
        TEventoKind kind;
        const char* suffix;
        const char* shortName;
        const char* longName;
    };
    // Each event code must give one kind, a file suffix, a short name and a long name. 110181 is
    // the only row where the suffix ("canccent") and the short name ("cancent") differ.
    const Case cases[] = {
        {110110, ekCCe, "cce", "cce", "CCe"},
        {110160, ekMultiModal, "mult", "mult", "Multimodal"},
        {110180, ekComprovanteEntrega, "cent", "cent", "ComprovanteEntrega"},
        {110181, ekCancelamentoComprovanteEntrega, "canccent", "cancent", "CancelamentoComprovanteEntrega"},
        {610110, ekDesacordo, "desa", "desa", "Desacordo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TqvtCTEUtils::TpEventoToKind(c.code), c.kind) << c.code;
        EXPECT_EQ(TqvtCTEUtils::TipoEventoToStr(c.kind), c.suffix) << c.code;
        EXPECT_EQ(TqvtCTEUtils::TpEventoToStr(c.code, true), c.shortName) << c.code;
        EXPECT_EQ(TqvtCTEUtils::TpEventoToStr(c.code, false), c.longName) << c.code;
    }
    // ekEPEC has the suffix "epec" although no code listed here maps to it by name. Unknown codes
    // fall to this kind, as the next test shows.
    EXPECT_EQ(TqvtCTEUtils::TipoEventoToStr(ekEPEC), "epec");
}

TEST_F(Conversions, UnknownEventCodesGiveNoNameAndTheEpecKind)
{
    // 110111 and 110113 sit next to known codes but are unknown, as are 0 and -1. Both name forms
    // come back empty and the kind defaults to ekEPEC rather than raising.
    for (int code : {110111, 110113, 0, -1}) {
        EXPECT_EQ(TqvtCTEUtils::TpEventoToStr(code, false), "") << code;
        EXPECT_EQ(TqvtCTEUtils::TpEventoToStr(code, true), "") << code;
        EXPECT_EQ(TqvtCTEUtils::TpEventoToKind(code), ekEPEC) << code;
    }
}

TEST(Tables, StateCodesAreTwoDigitsAndUnique)
{
    std::set<std::string> abbreviations, codes;
    // Each entry has the form "AB=NN": a two-letter abbreviation, '=' at index 2, then the code
    // from index 3.
    for (const auto& entry : UFS_CODIGOS) {
        // ASSERT rather than EXPECT, so a short entry stops the test before entry[2] and substr(3)
        // read past its end.
        ASSERT_EQ(entry.size(), 5u) << entry;
        EXPECT_EQ(entry[2], '=') << entry;
        abbreviations.insert(entry.substr(0, 2));
        codes.insert(entry.substr(3));
    }
    EXPECT_EQ(abbreviations.size(), 27u);
    EXPECT_EQ(codes.size(), 27u);
    EXPECT_EQ(UFS_CODIGOS[24], "SP=35");
}

// ---- Access key, check digit and barcode (known answers) -----------------------------

std::string Answer(const std::string& kind, const std::vector<std::string>& a)
{
    // Dispatches one table row by its kind to the function under test, parsing numeric arguments
    // with stoi. Booleans are rendered as "true"/"false" so every answer compares as text. An
    // unknown kind throws, so a mistyped kind fails its row instead of being skipped.
    if (kind == "czro")
        return TqvtCTEUtils::Czro(a[0], std::stoi(a[1]));
    if (kind == "somentenros")
        return TqvtCTEUtils::PossuiSomenteNros(a[0]) ? "true" : "false";
    if (kind == "digito")
        return TqvtCTEUtils::DigVerificador(a[0], std::stoi(a[1]), a[2] == "true");
    if (kind == "chave")
        return TqvtCTEUtils::CalculaChave(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    // chave_antiga calls the seven-argument overload of CalculaChave, whose row carries no eighth
    // field.
    if (kind == "chave_antiga")
        return TqvtCTEUtils::CalculaChave(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    if (kind == "chave_valida")
        return TqvtCTEUtils::EhChaveAcessoValida(a[0]) ? "true" : "false";
    if (kind == "barras")
        return TqvtCTEUtils::CalcularCodigoBarrasAdic(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    throw std::runtime_error("unknown kind " + kind);
}

size_t ArgumentCount(const std::string& kind)
{
    // Gives the number of argument fields for each kind. Any kind not listed, including a mistyped
    // one, counts as chave's eight and then reaches Answer's throw.
    if (kind == "somentenros" || kind == "chave_valida")
        return 1;
    if (kind == "czro")
        return 2;
    if (kind == "digito")
        return 3;
    if (kind == "chave_antiga" || kind == "barras")
        return 7;
    return 8; // chave
}

class AccessKey : public test::StartupFolderTest {};

TEST_F(AccessKey, KnownAnswers)
{
    const auto lines = test::ReadDataTable(DataFile("access_keys.txt"));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // A row reads kind|arg1|…|argN|expected. SplitFields is asked for N+2 fields; the first
        // (the kind) and the last (the expected answer) are removed to leave the arguments. A czro
        // row thus splits into four fields: kind, two arguments, expected.
        const std::string kind = line.text.substr(0, line.text.find('|'));
        auto fields = test::SplitFields(line.text, ArgumentCount(kind) + 2);
        const std::string expected = fields.back();
        fields.pop_back();
        fields.erase(fields.begin());
        // Through Outcome a row may expect an exception text instead of a value, so failing input
        // can be listed in the same table.
        EXPECT_EQ(Outcome([&] { return Answer(kind, fields); }), expected) << "line " << line.number;
    }
}

TEST_F(AccessKey, KeyFieldsSitAtTheirPositions)
{
    // The fields land at fixed offsets. cUF "35" fills 0–1. The date "2024-03-05" becomes YYMM
    // "2403" at 2–5. The 14-digit CNPJ fills 6–19, the model 20–21, and the series is zero-padded
    // to 3 digits. The number is padded to 9 digits, the emission type takes 1, and the code is
    // padded to 8. That makes 2+4+14+2+3+9+1+8 = 43 characters, and the check digit over them is
    // the 44th.
    const std::string key =
        TqvtCTEUtils::CalculaChave("35", "2024-03-05", "12345678000195", "57", "1", "1", "1", "1");
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.substr(0, 2), "35");
    EXPECT_EQ(key.substr(2, 4), "2403");
    EXPECT_EQ(key.substr(6, 14), "12345678000195");
    EXPECT_EQ(key.substr(20, 2), "57");
    EXPECT_EQ(key.substr(22, 3), "001");
    EXPECT_EQ(key.substr(25, 9), "000000001");
    EXPECT_EQ(key.substr(34, 1), "1");
    EXPECT_EQ(key.substr(35, 8), "00000001");
    EXPECT_EQ(TqvtCTEUtils::DigVerificador(key.substr(0, 43), 9, false), key.substr(43));
}

TEST_F(AccessKey, ParameterErrorsAreLoggedWithoutALogFolder)
{
    // aCUF "3" has one character, so CalcularCodigoBarrasAdic raises EqvtCTeCheckParams. The error
    // is also written to cte_exception.log straight in the startup folder, as " - ClassName :
    // message" ended by CRLF.
    EXPECT_THROW(TqvtCTEUtils::CalcularCodigoBarrasAdic("3", "5", "1", "1", "1", "1", "1"), EqvtCTeCheckParams);
    EXPECT_NE(ReadAll(temp.File("cte_exception.log"))
                  .find(" - EqvtCTeCheckParams : O parâmetro aCUF deve ter 2 caracteres.\r\n"),
              std::string::npos);
}

// Real documents: every access key they carry has a valid check digit, and a
// CT-e's own key is rebuilt from the fields of its <ide> and <emit>.
std::vector<std::string> FixtureFiles()
{
    // Lists the .xml files of the shared fixtures folder. They are sorted because
    // directory_iterator gives no fixed order, which keeps failure reports stable between runs.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(test::SharedDir() + "fixtures"))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> KeysIn(const std::string& xml)
{
    // Collects the 44 characters after each "<chCTe>" and after each Id="CTe". A run cut short by
    // the end of the text, or holding a non-digit, is skipped. Each marker is scanned on its own,
    // so a key that appears under both markers is collected twice.
    std::vector<std::string> keys;
    for (const std::string marker : {"<chCTe>", "Id=\"CTe"}) {
        for (size_t pos = xml.find(marker); pos != std::string::npos; pos = xml.find(marker, pos + 1)) {
            const std::string key = xml.substr(pos + marker.size(), 44);
            if (key.size() == 44 && TqvtCTEUtils::PossuiSomenteNros(key))
                keys.push_back(key);
        }
    }
    return keys;
}

TEST_F(AccessKey, RealDocumentsCarryValidCheckDigits)
{
    size_t checked = 0;
    for (const auto& file : FixtureFiles()) {
        // The sample requests carry hand-edited keys with wrong check digits.
        if (fs::path(file).filename().string().rfind("req", 0) == 0)
            continue;
        for (const auto& key : KeysIn(ReadAll(file))) {
            EXPECT_EQ(TqvtCTEUtils::DigVerificador(key.substr(0, 43), 9, false), key.substr(43)) << file;
            ++checked;
        }
    }
    // Guards against every fixture being skipped or holding no key, which would otherwise let the
    // test pass while checking nothing.
    EXPECT_GT(checked, 0u);
}

TEST_F(AccessKey, RealCTeKeysAreRebuiltFromTheirFields)
{
    size_t rebuilt = 0;
    for (const auto& file : FixtureFiles()) {
        const std::string xml = ReadAll(file);
        // Only documents that carry both an infCte element and an ide block can have their key
        // rebuilt.
        if (xml.find("<infCte") == std::string::npos || xml.find("<ide>") == std::string::npos)
            continue;
        auto ide = [&](const char* tag) { return GetValueTagFilho("ide", tag, xml); };
        // dhEmi is cut to its first 10 characters, the "YYYY-MM-DD" date part that CalculaChave
        // takes, as in the known example above. The CNPJ is read from emit rather than ide.
        const std::string key = TqvtCTEUtils::CalculaChave(
            ide("cUF"), ide("dhEmi").substr(0, 10), GetValueTagFilho("emit", "CNPJ", xml), ide("mod"), ide("serie"),
            ide("nCT"), ide("tpEmis"), ide("cCT"));
        EXPECT_EQ(key, ObterNotaID(xml)) << file;
        ++rebuilt;
    }
    EXPECT_GT(rebuilt, 0u);
}

// ---- Date-time reading (known answers) --------------------------------------------------

class XsdDateTime : public test::StartupFolderTest {};

TEST_F(XsdDateTime, KnownAnswers)
{
    const auto lines = test::ReadDataTable(DataFile("xsd_datetimes.txt"));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // A row reads input|expected.
        const auto fields = test::SplitFields(line.text, 2);
        EXPECT_EQ(Outcome([&] {
                      // The result is formatted down to milliseconds, so a row also pins the
                      // fractional seconds. Through Outcome a row may expect an error text
                      // instead.
                      return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", XsdDateTime_To_TDateTime(fields[0]));
                  }),
                  fields[1])
            << "line " << line.number << ": " << fields[0];
    }
}

// ---- Tags, ids and escaping ---------------------------------------------------------------

TEST(Tags, GetValueTagTakesTheTextAfterTheTagNameAndOneCharacter)
{
    // The free GetValueTag takes the first place the name occurs, even inside a closing tag or a
    // longer name, and skips the one character after it. It reads up to the next "</name>" and
    // gives "" when that is missing or comes first. Matching is case-sensitive, and the skipped
    // character is a whole UTF-8 character: in "<nomeé>" the é goes, leaving ">x".
    struct Case {
        const char* tag;
        const char* xml;
        const char* expected;
    };
    const Case cases[] = {
        {"cStat", "<ret><cStat>100</cStat></ret>", "100"},
        {"cStat", "<cStat a=\"1\">100</cStat>", "a=\"1\">100"},
        {"cStat", "<ret><xMotivo>ok</xMotivo></ret>", ""},
        {"cStat", "<cStat>100", ""},
        {"cStat", "100</cStat>", ""},
        {"cStat", "</cStat><cStat>100", ""},
        {"cStat", "<cStat></cStat>", ""},
        {"cStat", "<cStatus>7</cStatus><cStat>100</cStat>", "s>7</cStatus><cStat>100"},
        {"xMotivo", "<xMotivo>Autorização concedida</xMotivo>", "Autorização concedida"},
        {"nome", "<nomeé>x</nome>", ">x"},
        {"cStat", "<CSTAT>100</CSTAT>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetValueTag(c.tag, c.xml), c.expected) << c.xml;
}

TEST(Tags, ClassGetValueTagAcceptsTheTagWithItsClosingBracket)
{
    const std::string xml = "<cStatus>7</cStatus><cStat>100</cStat>";
    // Passing the name with its '>' makes the match exact, so "<cStatus>" no longer matches. The
    // same form finds nothing in a tag with attributes, giving "".
    EXPECT_EQ(TqvtCTEUtils::GetValueTag("cStat>", "<ret><cStat>100</cStat></ret>"), "100");
    EXPECT_EQ(TqvtCTEUtils::GetValueTag("cStat>", xml), "100");
    EXPECT_EQ(TqvtCTEUtils::GetValueTag("cStat", "<cStat>100</cStat>"), "100");
    EXPECT_EQ(TqvtCTEUtils::GetValueTag("cStat>", "<cStat a=\"1\">100</cStat>"), "");
}

TEST(Tags, GetValueTagFilhoLooksInsideTheParent)
{
    const std::string xml = "<infProt><cStat>100</cStat></infProt><retEnvi><cStat>103</cStat></retEnvi>";
    // The first cStat belongs to infProt; looking inside retEnvi gives its own 103. A missing
    // parent gives "" rather than raising.
    EXPECT_EQ(GetValueTagFilho("retEnvi", "cStat", xml), "103");
    EXPECT_EQ(GetValueTagFilho("falta", "cStat", xml), "");
}

TEST(Tags, PosStrCountsCharacters)
{
    // Positions are 1-based and counted in characters, with 0 for not found. In "ção x" the x is
    // the 5th character although ç and ã take two bytes each in UTF-8.
    EXPECT_EQ(PosStr("b", "abc"), 2u);
    EXPECT_EQ(PosStr("x", "ção x"), 5u);
    EXPECT_EQ(PosStr("z", "abc"), 0u);
}

class NotaId : public test::StartupFolderTest {};

TEST_F(NotaId, ObterNotaIDGivesTheKeyOfTheFirstCTe)
{
    const std::string key = "35240312345678000195570010000000011000000013";
    // ObterNotaID takes the id text after Id="CTe of the first infCte. A later infCte is ignored.
    EXPECT_EQ(ObterNotaID("<CTe><infCte versao=\"3.00\" Id=\"CTe" + key + "\"><ide/></infCte>"), key);
    EXPECT_EQ(ObterNotaID("<infCte Id=\"CTe" + key + "\"/><infCte Id=\"CTe9\"/>"), key);
    // No length check is made: a cut-off id is returned as it stands, running to the end of the
    // text.
    EXPECT_EQ(ObterNotaID("<infCte Id=\"CTe3524"), "3524");
    // An Id that does not start with "CTe" raises instead of giving an empty key.
    EXPECT_EQ(Outcome([] { return ObterNotaID("<infCte Id=\"NFe35240312\"/>"); }),
              "!EqvtCteObterNotaIDException:Não foi possível encontrar o ID da Nota, formato do ID no arquivo não "
              "está correto");
}

TEST(Tags, CompareDigValLogsCTeMatchesTheSignatureWithTheProtocol)
{
    const std::string cte = "<Signature><DigestValue>abc=</DigestValue></Signature>";
    EXPECT_TRUE(TqvtCTEUtils::CompareDigValLogsCTe(cte, "<infProt><digVal>abc=</digVal></infProt>"));
    EXPECT_FALSE(TqvtCTEUtils::CompareDigValLogsCTe(cte, "<infProt><digVal>xyz=</digVal></infProt>"));
    EXPECT_TRUE(TqvtCTEUtils::CompareDigValLogsCTe("<a/>", "<b/>"));
}

TEST(Tags, CompareDigValLogsCTeOnRealProcessedDocuments)
{
    for (const char* name :
         {"cteProc300_hom_PR.xml", "cteProc104_MG_31140100438756000117570010000045021310105402.xml"}) {
        const std::string xml = ReadAll(test::SharedDir() + "fixtures/" + name);
        // A processed document splits at "<protCTe": the part before is the signed CT-e, the rest
        // is its protocol.
        const size_t protocol = xml.find("<protCTe");
        ASSERT_NE(protocol, std::string::npos) << name;
        EXPECT_TRUE(TqvtCTEUtils::CompareDigValLogsCTe(xml.substr(0, protocol), xml.substr(protocol))) << name;
        EXPECT_FALSE(TqvtCTEUtils::CompareDigValLogsCTe(xml.substr(0, protocol), "<digVal>outro=</digVal>")) << name;
    }
}

TEST(Escaping, EscapeAndUnescapeInTheirOrder)
{
    struct Case {
        const char* plain;
        const char* escaped;
    };
    // All five XML specials become named entities. Existing entities are escaped again ("&lt;"
    // becomes "&amp;lt;"), and non-ASCII text passes unchanged.
    const Case cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"it's > 1", "it&apos;s &gt; 1"},
        {"&lt;", "&amp;lt;"},
        {"", ""},
        {"ação", "ação"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cte_EscapeXml(c.plain), c.escaped) << c.plain;
    // The opposite direction turns all five named entities back into their characters.
    EXPECT_EQ(Cte_UnEscapeXml("a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"), "a<b & \"c\" 'd' >");
    // "&amp;" goes first, so a doubly escaped entity comes out whole.
    EXPECT_EQ(Cte_UnEscapeXml("&amp;lt;"), "<");
}

TEST(Escaping, FixEscapeUndoesOneLevel)
{
    // Each "&amp;" followed by one of the five entity names loses one level per call:
    // "&amp;amp;lt;" becomes "&amp;lt;". Text that is escaped only once is left as it is.
    EXPECT_EQ(Cte_FixEscape("&amp;lt;a&amp;gt;&amp;quot;&amp;apos;&amp;amp;"), "&lt;a&gt;&quot;&apos;&amp;");
    EXPECT_EQ(Cte_FixEscape("&amp;amp;lt;"), "&amp;lt;");
    EXPECT_EQ(Cte_FixEscape("&lt;ok&gt;"), "&lt;ok&gt;");
}

TEST(Escaping, ExtractEscapedContentCutsInPlace)
{
    std::string reply = "<soap><result>&lt;retCons&gt;&lt;cStat&gt;100&lt;/cStat&gt;&lt;/retCons&gt;</result></soap>";
    // The result runs from the first "&lt;" to where raw markup resumes (here "</result>"),
    // unescaped. The argument is cut in place to that still-escaped run.
    EXPECT_EQ(Cte_ExtractEscapedContent(reply), "<retCons><cStat>100</cStat></retCons>");
    EXPECT_EQ(reply, "&lt;retCons&gt;&lt;cStat&gt;100&lt;/cStat&gt;&lt;/retCons&gt;");

    std::string toTheEnd = "x &lt;a&gt;b";
    // With no raw markup after it, the run goes to the end of the text, trailing "b" included.
    EXPECT_EQ(Cte_ExtractEscapedContent(toTheEnd), "<a>b");
    EXPECT_EQ(toTheEnd, "&lt;a&gt;b");

    std::string plain = "<a>sem conteúdo escapado</a>";
    // Without any "&lt;" the result is empty and the argument is left untouched.
    EXPECT_EQ(Cte_ExtractEscapedContent(plain), "");
    EXPECT_EQ(plain, "<a>sem conteúdo escapado</a>");
}

TEST(Accents, RemoveAcentosKeepsEverythingElse)
{
    // Accented Latin letters and º ª map to plain ASCII. Other non-ASCII letters and symbols (Æ,
    // ø, ŷ, €) are kept.
    EXPECT_EQ(RemoveAcentos("São Paulo, Conceição, nº 5"), "Sao Paulo, Conceicao, no 5");
    EXPECT_EQ(RemoveAcentos("áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª"),
              "aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONCoa");
    EXPECT_EQ(RemoveAcentos("Ærøskøbing ŷ €"), "Ærøskøbing ŷ €");
    EXPECT_EQ(RemoveAcentos(""), "");
    // Malformed UTF-8, a lone lead byte or a 0xFF byte, passes through unchanged instead of
    // raising.
    EXPECT_EQ(RemoveAcentos(std::string("a\xC3") + "b\xFF"), std::string("a\xC3") + "b\xFF");
}

// ---- Paths and folders ---------------------------------------------------------------------------

class Paths : public test::StartupFolderTest {};

TEST_F(Paths, ExpandPathMapsConfiguredPaths)
{
    // Relative names resolve against the startup folder, and backslashes become '/'. A leading
    // backslash still counts as relative. Existing folders gain one trailing '/', while missing
    // names and files come back without one. Absolute paths are kept, gaining the '/' only when
    // they name a folder.
    fs::create_directory(temp.File("Log"));
    fs::create_directory(temp.File("Esquemas"));
    fs::create_directory(temp.File("dados"));
    WriteAll(temp.File("dados/nota.xml"), "x");
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Log\\", temp.File("Log/")},
        {"Log", temp.File("Log/")},
        {"\\Esquemas", temp.File("Esquemas/")},
        {"\\Falta", temp.File("Falta")},
        {"dados\\nota.xml", temp.File("dados/nota.xml")},
        {temp.File("dados"), temp.File("dados/")},
        {temp.File("dados/"), temp.File("dados/")},
        {temp.File("ausente"), temp.File("ausente")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TqvtCTEUtils::ExpandPath(c.path), c.expected) << c.path;
}

TEST_F(Paths, ExpandPathRefusesDriveLettersAndShares)
{
    // Drive-letter paths and UNC shares raise EArgumentError rather than being mapped.
    EXPECT_THROW(TqvtCTEUtils::ExpandPath("C:\\data"), EArgumentError);
    EXPECT_THROW(TqvtCTEUtils::ExpandPath("\\\\server\\share"), EArgumentError);
}

TEST_F(Paths, ExpandPathFullKeepsWhatDoesNotExist)
{
    fs::create_directory(temp.File("Log"));
    // An existing folder is expanded as ExpandPath does, but a missing relative name is returned
    // exactly as given, backslash included. An empty text stays empty.
    EXPECT_EQ(TqvtCTEUtils::ExpandPathFull("Log"), temp.File("Log/"));
    EXPECT_EQ(TqvtCTEUtils::ExpandPathFull("Falta\\"), "Falta\\");
    EXPECT_EQ(TqvtCTEUtils::ExpandPathFull(temp.Path() + "Log"), temp.File("Log/"));
    EXPECT_EQ(TqvtCTEUtils::ExpandPathFull(""), "");
}

TEST(FixSlashTest, AppendsOneDelimiter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"/tmp/a", "/tmp/a/"}, {"/tmp/a/", "/tmp/a/"}, {"Log\\", "Log\\"}, {"Log", "Log/"}};
    // Each pair is copied because the array is const and FixSlash changes its argument in place. A
    // '/' is appended unless the text already ends in '/' or '\\', and an empty text stays empty.
    for (auto [input, expected] : cases) {
        FixSlash(input);
        EXPECT_EQ(input, expected);
    }
}

TEST_F(Paths, GetActualDirGivesTheStartupFolder)
{
    // The free and the class GetActualDir both give the startup folder with its trailing
    // separator.
    EXPECT_EQ(GetActualDir(), temp.Path());
    EXPECT_EQ(TqvtCTEUtils::GetActualDir(), temp.Path());
}

TEST_F(Paths, GetActualDirOfAMissingFolderRaises)
{
    const std::string missing = temp.File("sumiu/");
    // Once the startup folder points at a missing folder, both forms raise, naming that path.
    SetStartupFolder(missing);
    const std::string expected =
        "!EqvtCTeDirNotFoundException:Não foi possível encontrar o Diretório Atual: " + missing;
    EXPECT_EQ(Outcome([] { return GetActualDir(); }), expected);
    EXPECT_EQ(Outcome([] { return TqvtCTEUtils::GetActualDir(); }), expected);
}

TEST_F(Paths, DirectoryExistsFollowsLinksAndTellsMissingFromUnreadable)
{
    fs::create_directory(temp.File("pasta"));
    WriteAll(temp.File("arquivo"), "x");
    fs::create_directory_symlink(temp.File("pasta"), temp.File("link-pasta"));
    fs::create_symlink(temp.File("nada"), temp.File("link-quebrado"));
    struct Case {
        std::string path;
        bool expected;
    };
    // Links to folders are followed, but a broken link, a file and a path below a file are not
    // folders. A 5000-character name and an empty text give false rather than raising.
    const Case cases[] = {
        {temp.File("pasta"), true},
        {temp.File("pasta/"), true},
        {"pasta", true}, // relative to the start-up folder, not the current folder
        {temp.File("arquivo"), false},
        {temp.File("ausente"), false},
        {temp.File("arquivo/dentro"), false},
        {temp.File("link-pasta"), true},
        {temp.File("link-quebrado"), false},
        {temp.File(std::string(5000, 'n')), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TqvtCTEUtils::qvtDirectoryExists(c.path), c.expected) << c.path.substr(0, 120);
}

TEST_F(Paths, DirectoryExistsCountsAnUnreadablePathAsExisting)
{
    // Root passes permission bits, so the closed folder would be readable and the case would prove
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    fs::create_directory(temp.File("fechada"));
    fs::permissions(temp.File("fechada"), fs::perms::none);
    // A path inside a folder that cannot be searched cannot be checked, and it is counted as
    // existing rather than missing.
    EXPECT_TRUE(TqvtCTEUtils::qvtDirectoryExists(temp.File("fechada/qualquer")));
    // Restores the folder's permissions so the temp folder can be removed after the test.
    fs::permissions(temp.File("fechada"), fs::perms::owner_all);
}

using test::EnvironmentOverride;

class SpecialFolders : public test::StartupFolderTest {
protected:
    void SetUp() override
    {
        // Points HOME at a fresh empty folder and clears the three XDG variables, so each test
        // starts from GetDiretoriosEspeciais's fallbacks under that home.
        StartupFolderTest::SetUp();
        home = temp.File("home");
        fs::create_directory(home);
        env.Set("HOME", home);
        env.Unset("XDG_CACHE_HOME");
        env.Unset("XDG_DATA_HOME");
        env.Unset("XDG_CONFIG_HOME");
    }

    std::string home;
    EnvironmentOverride env;
};

TEST_F(SpecialFolders, DefaultsUnderTheHomeFolder)
{
    // 0 is documents, 1 the private qvtcte cache, 2 the data folder and 4 the public folder, all
    // under HOME. 3 is only required to be absolute and without a trailing '/'.
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(0), home + "/Documents");
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(1), home + "/.cache/qvtcte");
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(2), home + "/.local/share");
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(3).front(), '/');
    EXPECT_NE(TqvtCTEUtils::GetDiretoriosEspeciais(3).back(), '/');
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(4), home + "/Public");
}

TEST_F(SpecialFolders, FollowTheXdgSettings)
{
    env.Set("XDG_CACHE_HOME", temp.File("cache"));
    env.Set("XDG_DATA_HOME", temp.File("data/"));
    env.Set("XDG_CONFIG_HOME", temp.File("config"));
    fs::create_directory(temp.File("config"));
    WriteAll(temp.File("config/user-dirs.dirs"),
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n"
             "XDG_PUBLICSHARE_DIR=\"/srv/publico\"\n");

    // The documents and public folders come from user-dirs.dirs in XDG_CONFIG_HOME. $HOME is
    // expanded, an absolute value is taken as written, and the comment line does not disturb
    // reading. The trailing '/' of XDG_DATA_HOME is dropped.
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(0), home + "/Documentos");
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(1), temp.File("cache/qvtcte"));
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(2), temp.File("data"));
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(4), "/srv/publico");
}

TEST_F(SpecialFolders, PrivateDataFolderIsCreatedForTheUserAlone)
{
    // Value 1 creates its folder with mode 0700. A later call narrows widened permissions back to
    // the owner alone and gives the same path.
    const std::string folder = TqvtCTEUtils::GetDiretoriosEspeciais(1);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(1), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SpecialFolders, PrivateDataFolderIsEmptyWhenItCannotBeMade)
{
    WriteAll(temp.File("cache"), "a file where the folder should be");
    env.Set("XDG_CACHE_HOME", temp.File("cache"));
    // A file standing where the cache folder would be gives "" rather than an exception.
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(1), "");
}

TEST_F(SpecialFolders, UnknownWithoutAHomeFolder)
{
    env.Unset("HOME");
    // Without HOME, every value built on it gives "". Value 3, not tied to home, is left out.
    for (int value : {0, 1, 2, 4})
        EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(value), "") << value;
}

// The user's settings file is read like any file from a path: one that is a
// pipe (a reader would wait for a writer for ever) or a device leaves the
// usual folders.
TEST_F(SpecialFolders, ASettingsFileThatIsNoRegularFileLeavesTheUsualFolders)
{
    env.Set("XDG_CONFIG_HOME", temp.File("config"));
    fs::create_directory(temp.File("config"));
    test::MakeFifo(temp.File("config/user-dirs.dirs"));
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(0), home + "/Documents");
    fs::remove(temp.File("config/user-dirs.dirs"));
    fs::create_symlink("/dev/zero", temp.File("config/user-dirs.dirs"));
    EXPECT_EQ(TqvtCTEUtils::GetDiretoriosEspeciais(4), home + "/Public");
}

// The temporary folder follows the system's convention ($TMPDIR, else /tmp)
// and owes nothing to the home folder: a service account whose HOME does
// not exist gets one all the same.
TEST_F(SpecialFolders, TheTemporaryFolderIsTheUsersOwnInTheSystemsTemporaryFolder)
{
    // The private temporary folder is named "qvtcte-" plus the effective user id, so users on one
    // machine never share it.
    const std::string own = "qvtcte-" + std::to_string(::geteuid());
    env.Set("HOME", "/nonexistent");
    env.Unset("XDG_CACHE_HOME");
    env.Set("TMPDIR", temp.File("sistema/"));
    fs::create_directory(temp.File("sistema"));
    const std::string folder = temp.File("sistema/" + own);
    // TMPDIR "…/sistema/" yields "…/sistema/qvtcte-N" with no doubled '/', and the folder is
    // created with mode 0700.
    EXPECT_EQ(TqvtCTEUtils::PastaTemporariaPrivada(), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // Left open to others by an earlier run: tightened.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    EXPECT_EQ(TqvtCTEUtils::PastaTemporariaPrivada(), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    env.Unset("TMPDIR");
    EXPECT_EQ(TqvtCTEUtils::PastaTemporariaPrivada(), "/tmp/" + own);
    env.Set("TMPDIR", "relativo");
    // A relative TMPDIR is ignored just like an unset one, falling back to /tmp.
    EXPECT_EQ(TqvtCTEUtils::PastaTemporariaPrivada(), "/tmp/" + own);
}

// Anyone may put a name first in a shared folder: a link to a folder of
// theirs (or a file) is never taken, and a folder that cannot be made is
// named with the reason.
TEST_F(SpecialFolders, ATemporaryFolderThatIsNotTheUsersOwnIsRefused)
{
    const std::string own = "qvtcte-" + std::to_string(::geteuid());
    fs::create_directories(temp.File("sistema"));
    fs::create_directories(temp.File("alheia"));
    env.Set("TMPDIR", temp.File("sistema"));
    const std::string folder = temp.File("sistema/" + own);
    const std::string prefix = "!EqvtCTeDirNotFoundException:Não foi possível criar a pasta temporária em " + folder;
    fs::create_directory_symlink(temp.File("alheia"), folder);
    EXPECT_EQ(Outcome([] { return TqvtCTEUtils::PastaTemporariaPrivada(); }),
              prefix + ": o nome já existe e não é uma pasta");
    fs::remove(folder);
    WriteAll(folder, "");
    EXPECT_EQ(Outcome([] { return TqvtCTEUtils::PastaTemporariaPrivada(); }),
              prefix + ": o nome já existe e não é uma pasta");
    // When the parent folder itself is missing, the message ends with the system's error text.
    env.Set("TMPDIR", temp.File("falta"));
    EXPECT_EQ(Outcome([] { return TqvtCTEUtils::PastaTemporariaPrivada(); }),
              "!EqvtCTeDirNotFoundException:Não foi possível criar a pasta temporária em " + temp.File("falta/" + own) +
                  ": No such file or directory");
}

// A folder that others may write lets them swap the private folder in it
// for a link to a folder of theirs: such a parent is refused unless it has
// the sticky bit, as /tmp has (then only an entry's owner moves it).
TEST_F(SpecialFolders, ATemporaryFolderIsRefusedInAFolderOthersMayWriteWithoutTheStickyBit)
{
    const std::string own = "qvtcte-" + std::to_string(::geteuid());
    const std::string parent = temp.File("aberta");
    fs::create_directory(parent);
    env.Set("TMPDIR", parent);
    const std::string refused = "!EqvtCTeDirNotFoundException:Não foi possível criar a pasta temporária em " +
                                parent + "/" + own + ": a pasta " + parent +
                                " aceita gravação de outros usuários e não tem o sticky bit";
    // Each case gives the parent folder's mode and group and whether the private folder may be
    // made in it. A folder writable only by the user or the user's own group is accepted. One
    // writable by others or another group is accepted only with the sticky bit (01777, 01775).
    struct Case {
        const char* name;
        mode_t mode;
        gid_t group;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"world-writable", 0777, ::getegid(), false},
        {"world-writable with the sticky bit", 01777, ::getegid(), true},
        {"the user's alone", 0755, ::getegid(), true},
        {"writable by the user's own group", 0775, ::getegid(), true},
    };
    // Another group, where this process may give the folder one (root may).
    if (::chown(parent.c_str(), static_cast<uid_t>(-1), ::getegid() + 1) == 0) {
        cases.push_back({"writable by another group", 0775, ::getegid() + 1, false});
        cases.push_back({"writable by another group, with the sticky bit", 01775, ::getegid() + 1, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the folder made by the previous case, so each case decides afresh instead of
        // finding it already there.
        fs::remove(parent + "/" + own);
        ASSERT_EQ(::chown(parent.c_str(), static_cast<uid_t>(-1), c.group), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        EXPECT_EQ(Outcome([] { return TqvtCTEUtils::PastaTemporariaPrivada(); }),
                  c.accepted ? parent + "/" + own : refused);
        // A refused parent must be left without the private folder, not merely reported.
        EXPECT_EQ(fs::exists(parent + "/" + own), c.accepted);
    }
}

TEST_F(SpecialFolders, OtherValuesRaise)
{
    // Values outside 0–4 raise, naming the value and the accepted list, instead of giving an empty
    // path.
    for (int value : {5, -1, 26}) {
        EXPECT_EQ(Outcome([&] { return TqvtCTEUtils::GetDiretoriosEspeciais(value); }),
                  "!EqvtCTeException:Valor inesperado " + std::to_string(value) + ". Utilize: 0,1,2,3 ou 4");
    }
}

// ---- Files ----------------------------------------------------------------------------------------

// Holds an exclusive advisory lock on a file, as a writer that is still busy with it does.
class HeldFile {
public:
    // Opens the file read-write and takes an exclusive flock on it. It throws if either step
    // fails, so a test never runs against a lock it does not hold.
    explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    ~HeldFile() { Release(); }
    // Closing the descriptor drops the lock. Setting it to -1 makes a second call, or the
    // destructor after an early Release, a no-op.
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Files : public test::StartupFolderTest {
protected:
    void TearDown() override
    {
        // The load timeout is set through a static setter, so without this reset a value lowered
        // by one test would carry into the tests after it.
        TqvtCTEUtils::SetLoadFromFileTimeout(10000);
        StartupFolderTest::TearDown();
    }
};

TEST_F(Files, IsFileInUseOnlyWhileSomeoneHoldsTheFile)
{
    const std::string path = temp.File("lote.xml");
    // A missing file, a free file and an empty name are not in use. Only a held flock makes a file
    // in use, and the relative name is resolved against the startup folder too.
    EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(path));
    WriteAll(path, "<a/>");
    EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(path));
    {
        HeldFile held(path);
        EXPECT_TRUE(TqvtCTEUtils::IsFileInUse(path));
        EXPECT_TRUE(TqvtCTEUtils::IsFileInUse("lote.xml"));
    }
    EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(path));
    EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(""));
}

TEST_F(Files, LoadFromFileReadsUtf8AndFallsBackToWindows1252)
{
    WriteAll(temp.File("utf8.txt"), "Conceição\r\n");
    WriteAll(temp.File("ansi.txt"), "Concei\xE7\xE3o");
    // UTF-8 content is returned byte for byte, CRLF kept. Bytes that are not valid UTF-8 are read
    // as Windows-1252, so E7 E3 come back as "çã".
    EXPECT_EQ(TqvtCTEUtils::LoadFromFile(temp.File("utf8.txt")), "Conceição\r\n");
    EXPECT_EQ(TqvtCTEUtils::LoadFromFile("ansi.txt"), "Conceição");
}

TEST_F(Files, LoadFromFileOfAMissingFileRaisesTheOpenError)
{
    EXPECT_THROW(TqvtCTEUtils::LoadFromFile(temp.File("falta.txt")), EFOpenError);
}

TEST_F(Files, LoadFromFileWaitsForTheWriterToLetGo)
{
    const std::string path = temp.File("retorno.xml");
    WriteAll(path, "<ret/>");
    HeldFile held(path);
    // The thread releases the lock after 250 ms. LoadFromFile blocks until then and returns the
    // content, and the join keeps held alive while the thread still uses it.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        held.Release();
    });
    EXPECT_EQ(TqvtCTEUtils::LoadFromFile(path), "<ret/>");
    writer.join();
}

TEST_F(Files, LoadFromFileGivesUpOnAFileThatStaysInUse)
{
    const std::string path = temp.File("preso.xml");
    WriteAll(path, "<a/>");
    HeldFile held(path);
    // Lowered to 300 ms, so the wait ends quickly. The message names both the path and the
    // timeout.
    TqvtCTEUtils::SetLoadFromFileTimeout(300);
    EXPECT_EQ(Outcome([&] { return TqvtCTEUtils::LoadFromFile(path); }),
              "!EqvtCTeException:O arquivo \"" + path + "\" continua em uso por outro processo após 300 ms de espera.");
}

// Only a file that another process holds is waited for. A file this process
// may read but not write is read at once (it was once taken for a file in
// use and waited for until the time-out).
TEST_F(Files, LoadFromFileReadsAReadOnlyFileAtOnce)
{
    const std::string path = temp.File("somente-leitura.tx2");
    WriteAll(path, "formato=tx2\r\n");
    // The helper may fail to make a file read-only for this process, for example under root; the
    // test is then skipped.
    const test::ReadOnlyFile readOnly(path);
    if (!readOnly.Possible())
        GTEST_SKIP() << "no way to make a file read-only for this process";
    EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(path));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TqvtCTEUtils::LoadFromFile(path), "formato=tx2\r\n");
    // Finishing within 2 s shows the read-only file was not waited on as if in use.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// What cannot be read fails at once, naming why: no waiting for a file that
// no one holds, no waiting on a pipe for a writer, no reading a device
// without end.
TEST_F(Files, LoadFromFileOfWhatCannotBeReadFailsAtOnceNamingTheReason)
{
    WriteAll(temp.File("fechado.tx2"), "formato=tx2");
    ::chmod(temp.File("fechado.tx2").c_str(), 0);
    test::MakeFifo(temp.File("fila.tx2"));
    struct Case {
        std::string path;
        std::string outcome;
    };
    // A missing file and an unreadable one fail with EFOpenError carrying the system's reason. A
    // FIFO and a device fail with EInOutError as "Not a regular file", before any blocking read.
    std::vector<Case> cases = {
        {temp.File("falta.tx2"),
         "!EFOpenError:Cannot open file \"" + temp.File("falta.tx2") + "\". No such file or directory"},
        {temp.File("fila.tx2"), "!EInOutError:Cannot read file \"" + temp.File("fila.tx2") + "\". Not a regular file"},
        {"/dev/zero", "!EInOutError:Cannot read file \"/dev/zero\". Not a regular file"},
    };
    // The permission case is added only where test::PermissionsApply() reports that mode bits bind
    // this process.
    if (test::PermissionsApply())
        cases.push_back({temp.File("fechado.tx2"),
                         "!EFOpenError:Cannot open file \"" + temp.File("fechado.tx2") + "\". Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(TqvtCTEUtils::IsFileInUse(c.path));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Outcome([&] { return TqvtCTEUtils::LoadFromFile(c.path); }), c.outcome);
        // The 2 s bound shows that neither the in-use wait nor a read on the FIFO or device took
        // place.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    ::chmod(temp.File("fechado.tx2").c_str(), 0600);
}

TEST_F(Files, LoadFromFileRefusesAFileAboveItsBound)
{
    WriteAll(temp.File("grande.xml"), std::string(2048, 'x'));
    // The second argument is a byte limit: a file exactly at the limit is read, and one byte over
    // raises EInOutError.
    EXPECT_EQ(TqvtCTEUtils::LoadFromFile(temp.File("grande.xml"), 2048).size(), 2048u);
    EXPECT_EQ(Outcome([&] { return TqvtCTEUtils::LoadFromFile(temp.File("grande.xml"), 2047); }),
              "!EInOutError:Cannot read file \"" + temp.File("grande.xml") + "\". Larger than 2047 bytes");
}

TEST_F(Files, SaveToFileWritesUtf8AndIgnoresAnEmptyName)
{
    // Text is written as UTF-8 exactly as given, and a relative name lands in the startup folder.
    // An empty name writes nothing and raises nothing.
    TqvtCTEUtils::SaveToFile("<xMotivo>Autorização</xMotivo>", temp.File("saida.xml"));
    TqvtCTEUtils::SaveToFile("relativo", "rel.txt");
    TqvtCTEUtils::SaveToFile("nada", "");
    EXPECT_EQ(ReadAll(temp.File("saida.xml")), "<xMotivo>Autorização</xMotivo>");
    EXPECT_EQ(ReadAll(temp.File("rel.txt")), "relativo");
    // Empty content still truncates an existing file to zero bytes.
    TqvtCTEUtils::SaveToFile("", temp.File("saida.xml"));
    EXPECT_EQ(ReadAll(temp.File("saida.xml")), "");
}

TEST_F(Files, SaveToFileIntoAMissingFolderRaises)
{
    // A missing parent folder raises EFCreateError rather than being created.
    EXPECT_THROW(TqvtCTEUtils::SaveToFile("x", temp.File("falta/saida.xml")), EFCreateError);
}

// ---- String classes -----------------------------------------------------------------------------

TEST(StringParse, FieldsOfDelimitedText)
{
    struct Case {
        const char* delimiter;
        const char* text;
        int count;
        std::vector<std::string> items; // Item(1), Item(2), ...
    };
    // The delimiter is appended when the text does not already end with it, and the count leaves
    // out the empty field after the last delimiter: "A;B;C" and "A;B;C;" both give 3, while "" and
    // ";" give 1. Items are 1-based, and any index past the count gives "". A multi-byte delimiter
    // such as "ç" acts as one.
    const Case cases[] = {
        {";", "A;B;C", 3, {"A", "B", "C", ""}},
        {";", "A;B;C;", 3, {"A", "B", "C", ""}},
        {";", "", 1, {"", ""}},
        {";", "A;;C", 3, {"A", "", "C"}},
        {";", ";", 1, {"", ""}},
        {"|", "São|Paulo", 2, {"São", "Paulo", ""}},
        {"ç", "açbç", 2, {"a", "b", ""}},
        // A longer delimiter is always appended, and only its first character
        // is skipped after each field.
        {"::", "A::B", 2, {"A", ":B", ""}},
        {"::", "A::", 3, {"A", "", ""}},
        {"::", "A:::B", 3, {"A", "", ":B"}},
    };
    for (const auto& c : cases) {
        TqvtStringParse parse;
        parse.SetDemiliter(c.delimiter);
        parse.SetText(c.text);
        EXPECT_EQ(parse.GetCount(), c.count) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(parse.GetItem(static_cast<int>(i) + 1), c.items[i]) << c.text << " item " << i + 1;
        // Index 0 and negative indices give "" rather than raising.
        EXPECT_EQ(parse.GetItem(0), "") << c.text;
        EXPECT_EQ(parse.GetItem(-1), "") << c.text;
    }
}

TEST(StringParse, DefaultsAndParsingOnItsOwn)
{
    TqvtStringParse parse;
    // A new parser uses ';' and holds no text, so any item is "".
    EXPECT_EQ(parse.GetDelimiter(), ";");
    EXPECT_EQ(parse.GetText(), "");
    EXPECT_EQ(parse.GetItem(1), "");
    parse.SetText("A;B");
    // The stored text gains the trailing delimiter.
    EXPECT_EQ(parse.GetText(), "A;B;");
    // Parsing gives the nth field (1-based) of the text passed to it, without using the parser's
    // own text, and "" past the last field.
    EXPECT_EQ(parse.Parsing(",", "x,y,z", 3), "z");
    EXPECT_EQ(parse.Parsing(",", "x,y,z", 4), "");
}

class StringStream : public test::StartupFolderTest {};

TEST_F(StringStream, ItemsAreRunsEndedByCarriageReturn)
{
    TqvtStringStream stream;
    stream.Add("primeiro");
    stream.Add("");
    stream.Add("terceiro");
    // Each Add appends the item and a CR, so an empty item still adds "\r" and is counted.
    EXPECT_EQ(stream.DataString(), "primeiro\r\rterceiro\r");
    EXPECT_EQ(stream.Count(), 3);
    // Items are 0-based, and any index outside the added items gives "".
    EXPECT_EQ(stream.GetItems(0), "primeiro");
    EXPECT_EQ(stream.GetItems(1), "");
    EXPECT_EQ(stream.GetItems(2), "terceiro");
    EXPECT_EQ(stream.GetItems(3), "");
    EXPECT_EQ(stream.GetItems(-1), "");
}

TEST_F(StringStream, LoadedTextIsNotCountedAndGoesAtThePosition)
{
    WriteAll(temp.File("itens.txt"), "a\rb\rsem fim");
    TqvtStringStream stream;
    stream.Add("x");
    stream.LoadFromFile(temp.File("itens.txt"));
    // A loaded file is written in at the current position, after "x\r", but Count still reflects
    // only Add calls.
    EXPECT_EQ(stream.Count(), 1);
    EXPECT_EQ(stream.DataString(), "x\ra\rb\rsem fim");
    // Items are still read by splitting the whole data at CRs, so loaded lines ended by CR can be
    // reached by index.
    EXPECT_EQ(stream.GetItems(2), "b");
    EXPECT_EQ(stream.GetItems(3), ""); // not ended by a CR

    stream.SetPosition(0);
    stream.LoadFromFile("itens.txt"); // overwrites from the start, keeps the tail
    // The old data is 13 bytes and the file 11, so the first 11 bytes are replaced and the old
    // bytes 11–12, "im", remain: "a\rb\rsem fim" + "im".
    EXPECT_EQ(stream.DataString(), "a\rb\rsem fimim");
}

} // namespace
} // namespace qvt
