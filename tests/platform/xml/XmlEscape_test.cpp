// The one escaper of text entering XML: plain text keeps the entity
// references already written, a document's value is escaped whole, and what
// the escaper writes reads back as PlainTextValue says.

#include "platform/xml/XmlEscape.h"

#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace qvt {
namespace {

struct PlainCase {
    const char* plain;
    const char* content;   // EscapePlainText between tags
    const char* attribute; // EscapePlainText in a double-quoted attribute
    const char* value;     // what the document holds
};

const PlainCase kPlainCases[] = {
    {"", "", "", ""},
    {"Silva & Filhos", "Silva &amp; Filhos", "Silva &amp; Filhos", "Silva & Filhos"},
    {"Silva &amp; Filhos", "Silva &amp; Filhos", "Silva &amp; Filhos", "Silva & Filhos"},
    {"a<b>c", "a&lt;b&gt;c", "a&lt;b&gt;c", "a<b>c"},
    {"&lt;b&gt; &quot;c&quot; &apos;d&apos;", "&lt;b&gt; &quot;c&quot; &apos;d&apos;",
     "&lt;b&gt; &quot;c&quot; &apos;d&apos;", "<b> \"c\" 'd'"},
    {"Jos&#233; Jos&#xE9;", "Jos&#233; Jos&#xE9;", "Jos&#233; Jos&#xE9;", "José José"},
    {"\"aspas\" 'apóstrofo'", "\"aspas\" 'apóstrofo'", "&quot;aspas&quot; 'apóstrofo'", "\"aspas\" 'apóstrofo'"},
    // Only what XML would read as a reference is kept.
    {"&#XE9; &#; &#x; &#12 &nbsp; &", "&amp;#XE9; &amp;#; &amp;#x; &amp;#12 &amp;nbsp; &amp;",
     "&amp;#XE9; &amp;#; &amp;#x; &amp;#12 &amp;nbsp; &amp;", "&#XE9; &#; &#x; &#12 &nbsp; &"},
    // A reference to a character XML forbids, or beyond Unicode, is text.
    {"&#0; &#x1F; &#xD800; &#1114112; &#99999999999999999999;",
     "&amp;#0; &amp;#x1F; &amp;#xD800; &amp;#1114112; &amp;#99999999999999999999;",
     "&amp;#0; &amp;#x1F; &amp;#xD800; &amp;#1114112; &amp;#99999999999999999999;",
     "&#0; &#x1F; &#xD800; &#1114112; &#99999999999999999999;"},
    // One level only: "&amp;amp;" is a literal "&amp;".
    {"&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;"},
    {"linha\r\nnova\tfim", "linha&#13;\nnova\tfim", "linha&#13;&#10;nova&#9;fim", "linha\r\nnova\tfim"},
};

std::string ReadBackContent(const std::string& escaped)
{
    XmlDocument document;
    document.LoadXMLOrThrow("<a>" + escaped + "</a>");
    return document.DocumentElement().Text();
}

std::string ReadBackAttribute(const std::string& escaped)
{
    XmlDocument document;
    document.LoadXMLOrThrow("<a b=\"" + escaped + "\"/>");
    return document.DocumentElement().GetAttribute("b");
}

TEST(XmlEscape, PlainTextKeepsItsReferencesAndReadsBackAsItsValue)
{
    for (const PlainCase& c : kPlainCases) {
        const std::string content = EscapePlainText(c.plain);
        const std::string attribute = EscapePlainText(c.plain, XmlPlace::Attribute);
        EXPECT_EQ(content, c.content) << c.plain;
        EXPECT_EQ(attribute, c.attribute) << c.plain;
        EXPECT_EQ(PlainTextValue(c.plain), c.value) << c.plain;
        EXPECT_EQ(ReadBackContent(content), c.value) << c.plain;
        EXPECT_EQ(ReadBackAttribute(attribute), c.value) << c.plain;
        EXPECT_EQ(EscapePlainText(content), content) << "escaping twice changes nothing: " << c.plain;
    }
}

TEST(XmlEscape, ADocumentsValueIsEscapedWholeAndReadsBackExactly)
{
    for (const std::string value : {"a & b", "&amp;", "&#233;", "<\"'>", "x\r\ny\tz", "já"}) {
        EXPECT_EQ(ReadBackContent(EscapeValue(value)), value);
        EXPECT_EQ(ReadBackAttribute(EscapeValue(value, XmlPlace::Attribute)), value);
    }
    EXPECT_EQ(EscapeValue("&amp; <\"x\">"), "&amp;amp; &lt;\"x\"&gt;");
    EXPECT_EQ(EscapeValue("&amp; <\"x\">", XmlPlace::Attribute), "&amp;amp; &lt;&quot;x&quot;&gt;");
}

TEST(XmlEscape, ReferencesAreRecognisedWhereTheyStart)
{
    EXPECT_TRUE(StartsWithEntityReference("x&amp;", 1));
    EXPECT_TRUE(StartsWithEntityReference("&#x10FFFF;", 0));
    EXPECT_FALSE(StartsWithEntityReference("x&amp;", 0)) << "not an ampersand";
    EXPECT_FALSE(StartsWithEntityReference("&amp", 0));
    EXPECT_FALSE(StartsWithEntityReference("&", 5)) << "past the end";
}

} // namespace
} // namespace qvt
