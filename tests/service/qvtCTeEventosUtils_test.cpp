// The event helpers: the date-time of each layout, the state number of the
// SOAP header, the masks, the unwrapping of the event service's answer and
// the one escaper of free text.

#include "foundations/qvtCTeException.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/RtlException.h"
#include "platform/xml/XmlException.h"
#include "service/qvtCTeEventosUtils.h"

#include "ServiceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

using U = TqvtEventosXMLUtils;

// The exceptions write their log lines into a private start-up folder.
class EventosUtils : public test::ServiceTest {};

// Checks the static event helpers of TqvtEventosXMLUtils and SomenteNumero with input/expected
// tables. The helpers cover state numbers, character masks, the zoned and unzoned date-time
// formats of each layout, unwrapping a SOAP answer, taking a tag's text, dropping an XML header
// and escaping free text exactly once. Refusals are checked by exception class, and for the layout
// 3.00 date-time also by message and by the exception log they name. The fixture only gives each
// test its own start-up folder for those logs.
struct Case {
    std::string input;
    std::string expected;
};

TEST_F(EventosUtils, GetCodeUFKnowsTheStatesAndTheNationalEnvironment)
{
    // Case does not matter, but blanks do: "SP " gives "". AN gives 91, and an unknown or empty
    // abbreviation gives "".
    const std::vector<Case> cases = {{"SP", "35"}, {"sp", "35"}, {"Rs", "43"}, {"AC", "12"}, {"TO", "17"},
                                     {"DF", "53"}, {"AN", "91"}, {"an", "91"}, {"XX", ""},  {"", ""},
                                     {"SP ", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(U::GetCodeUF(c.input), c.expected) << "[" << c.input << "]";
}

TEST_F(EventosUtils, SeguePadraoTestsEachCharacterAgainstItsMask)
{
    struct MaskCase {
        std::string text, mask;
        bool follows;
    };
    // In a mask, # takes a digit and & takes a lowercase letter, since "aBC" fails on B; any other
    // mask character must match exactly, so "t" fails against "T" and "+" fails against "-". A
    // length mismatch fails, and two empty strings match.
    const std::vector<MaskCase> cases = {
        {"2024-01-31", "####-##-##", true},   {"2024/01/31", "####-##-##", false},
        {"2024-01-3", "####-##-##", false},    {"", "", true},
        {"abC", "&&@", true},                  {"aBC", "&&@", false},
        {"2024-01-31T10:00:00-03:00", "####-##-##T##:##:##-##:##", true},
        {"2024-01-31T10:00:00+03:00", "####-##-##T##:##:##-##:##", false},
        {"2024-01-31t10:00:00", "####-##-##T##:##:##", false},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(U::SeguePadrao(c.text, c.mask), c.follows) << c.text << " / " << c.mask;
}

TEST_F(EventosUtils, SomenteNumeroAcceptsOnlyAsciiDigits)
{
    // An empty string counts as numbers only.
    EXPECT_TRUE(SomenteNumero(""));
    EXPECT_TRUE(SomenteNumero("0123456789"));
    for (const std::string text : {"12a", " 12", "1.2", "١٢", "12\n"})
        EXPECT_FALSE(SomenteNumero(text)) << text;
}

TEST_F(EventosUtils, DateTimeBeforeLayout300)
{
    // A fixed clock makes an empty or blank input give a known time; its milliseconds are dropped
    // from the text.
    SetClock([] { return EncodeDateTime(2019, 11, 26, 10, 45, 9, 123); });
    // Outer blanks are trimmed, and dd/mm/yyyy with optional hh:nn and seconds becomes the
    // zone-less ISO form; missing time parts become zero.
    const std::vector<Case> cases = {
        {"", "2019-11-26T10:45:09"},
        {"   ", "2019-11-26T10:45:09"},
        {" 2020-02-29T23:59:58 ", "2020-02-29T23:59:58"},
        {"31/12/2019", "2019-12-31T00:00:00"},
        {"31/12/2019 08:07", "2019-12-31T08:07:00"},
        {"31/12/2019 08:07:06", "2019-12-31T08:07:06"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U::FormataDataHoraEvento(c.input), c.expected) << "[" << c.input << "]";
    // An impossible date, a bare ISO date, words and a zoned time all raise the conversion error.
    for (const std::string bad : {"31/02/2019", "2019-12-31", "ontem", "2019-12-31T08:07:06-03:00"})
        EXPECT_THROW(U::FormataDataHoraEvento(bad), EConvertError) << bad;
}

TEST_F(EventosUtils, DateTimeFromLayout300NeedsAWesternZone)
{
    EXPECT_EQ(U::FormataDataHoraEventoV300(" 2019-11-26T10:45:09-03:00 "), "2019-11-26T10:45:09-03:00");
    const std::string empty = "Data do evento deve ser informado no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o "
                              "\"ff:ff\" é o fuso horário";
    const std::string off = "Data do evento deve estar no formato \"yyyy-mm-dd\"T\"hh:nn:ss-ff:ff\" onde o \"ff:ff\" "
                            "é o fuso horário";
    // Empty or blank input gets the "ser informado" message, while any other shape, including a
    // plus zone, Z or no zone, gets "estar no formato"; both name the events' exception log.
    const std::vector<Case> refused = {{"", empty},
                                       {"  ", empty},
                                       {"2019-11-26T10:45:09", off},
                                       {"2019-11-26T10:45:09+03:00", off},
                                       {"2019-11-26T10:45:09Z", off},
                                       {"26/11/2019 10:45:09", off}};
    for (const Case& c : refused) {
        try {
            U::FormataDataHoraEventoV300(c.input);
            ADD_FAILURE() << "accepted [" << c.input << "]";
        } catch (const EqvtCTeCCeException& e) {
            EXPECT_EQ(e.Message(), c.expected) << "[" << c.input << "]";
            EXPECT_EQ(e.NomeLog(), "cteeventos_exception.log");
        }
    }
}

TEST_F(EventosUtils, UnwrapGivesTheAnswerElementOrTheTextAsItCame)
{
    const std::string answer = "<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infEvento>"
                               "<cStat>135</cStat></infEvento></retEventoCTe>";
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Body><cteRecepcaoEventoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRecepcaoEvento\">" +
        answer + "</cteRecepcaoEventoResult></soap:Body></soap:Envelope>";
    // The answer element inside cteRecepcaoEventoResult is returned without the envelope or its
    // declaration.
    EXPECT_EQ(U::Eventos_DesenveloparSOAP(envelope), answer);

    const std::string fault =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
        "<soap:Reason><soap:Text>falhou</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
    // Text with no result element to take, whether a fault, HTML, broken XML, empty text or a bare
    // answer, comes back unchanged.
    for (const std::string& whole : {fault, std::string("<html>502 Bad Gateway</html>"), std::string("not xml <"),
                                    std::string(""), answer})
        EXPECT_EQ(U::Eventos_DesenveloparSOAP(whole), whole);
}

TEST_F(EventosUtils, GetValueTagTakesTheTextBetweenPlainTags)
{
    // Only the first plain <cStat> counts. An opening tag with attributes, a missing closing tag,
    // or a closing tag before the opening one all give "".
    EXPECT_EQ(U::GetValueTag("cStat", "<a><cStat>135</cStat><cStat>2</cStat></a>"), "135");
    EXPECT_EQ(U::GetValueTag("cStat", "<cStat a=\"1\">135</cStat>"), "");
    EXPECT_EQ(U::GetValueTag("cStat", "<cStat>135"), "");
    EXPECT_EQ(U::GetValueTag("cStat", "</cStat><cStat>"), "");
}

TEST_F(EventosUtils, RemoveHeaderXmlKeepsTheRootElementOnly)
{
    // The declaration, the whitespace around the root and a trailing comment are dropped.
    EXPECT_EQ(U::RemoveHeaderXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>1</b></a>\n<!-- fim -->"),
              "<a><b>1</b></a>");
    // Malformed XML raises here, while IsValidXml only answers false.
    EXPECT_THROW(U::RemoveHeaderXml("<a>"), EXmlLoadError);
    EXPECT_TRUE(U::IsValidXml("<a/>"));
    EXPECT_FALSE(U::IsValidXml("<a>"));
}

TEST_F(EventosUtils, FreeTextIsEscapedOnceWhateverTheHostDidBefore)
{
    // Existing named, decimal and hex entities are kept; a bare &, <, or > is escaped, and quotes
    // are not. "& sozinho;" and "&x" are no entities, so their & is escaped, and a second pass
    // changes nothing.
    const std::vector<Case> cases = {
        {"Frete R&D <urgente>", "Frete R&amp;D &lt;urgente&gt;"},
        {"Frete R&amp;D &lt;urgente&gt;", "Frete R&amp;D &lt;urgente&gt;"},
        {"Acentua&#231;&#xE3;o", "Acentua&#231;&#xE3;o"},
        {"a && b", "a &amp;&amp; b"},
        {"&quot;aspas&quot; e \"aspas\"", "&quot;aspas&quot; e \"aspas\""},
        {"& sozinho; &x", "&amp; sozinho; &amp;x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U::EscaparTextoLivre(c.input), c.expected) << c.input;
        EXPECT_EQ(U::EscaparTextoLivre(U::EscaparTextoLivre(c.input)), c.expected) << "twice: " << c.input;
    }
}

} // namespace
} // namespace qvt
