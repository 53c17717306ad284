/*
 * Tests the XML helpers: TqvtCustomXML loading and serialising text, TqvtXPath selection with and
 * without namespace prefixes, the whitespace functions UnindentXml, CompressXML and ReformatXml,
 * the well-formedness check, and TqvtSchemaValidator on a document it is handed. Fixture files and
 * schemas are read through the startup-folder test helpers.
 */
#include "foundations/qvtCTeXMLUtils.h"

#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlException.h"
#include "StartupFixture.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace qvt {

namespace {

// The CT-e default namespace: bound to the cte prefix for XPath and used as the schema's
// namespace.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";


} // namespace

using CTeXMLUtilsTest = test::StartupFolderTest;

TEST_F(CTeXMLUtilsTest, LoadsAndSerialisesADocument)
{
    TqvtCustomXML xml;
    EXPECT_EQ(xml.FileName(), "");
    xml.SetXMl("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"1\"><b>São</b></a>");
    // Serialising drops the XML declaration and keeps non-ASCII text as loaded.
    EXPECT_EQ(xml.Xml(), "<a x=\"1\"><b>São</b></a>");
    EXPECT_FALSE(xml.XMLDocument().Async());
    EXPECT_FALSE(xml.XMLDocument().ValidateOnParse());
}

TEST_F(CTeXMLUtilsTest, ReportsTextThatDoesNotLoad)
{
    TqvtCustomXML xml;
    try {
        xml.SetXMl("<a><b></a>");
        FAIL() << "no exception";
    } catch (const EXmlLoadError& e) {
        const std::string& reason = xml.XMLDocument().ParseError().reason;
        ASSERT_FALSE(reason.empty());
        // The message holds the parser's reason and, in brackets, its source text, which contains
        // the rejected input.
        EXPECT_EQ(e.Message(), "could not load xml " + reason + " [" + xml.XMLDocument().ParseError().srcText + "]");
        EXPECT_NE(e.Message().find("<a><b></a>"), std::string::npos) << e.Message();
    }
}

TEST_F(CTeXMLUtilsTest, SelectsWithAndWithoutDeclaredPrefixes)
{
    TqvtXPath xpath;
    xpath.SetXMl(test::ReadFixture("synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"));

    // An undeclared prefix is an XPath error, not an empty result.
    EXPECT_THROW(xpath.SelectSingleNode("//cte:nProt"), EXmlXPathError);
    xpath.AddNameSpace("xmlns:cte='" + kCteNs + "'");
    ASSERT_TRUE(xpath.SelectSingleNode("//cte:protCTe/cte:infProt/cte:nProt"));
    EXPECT_EQ(xpath.SelectedNode().Text(), "324210000930048");
    EXPECT_TRUE(xpath.SelectSingleNode("//*[local-name()='nRec']"));
    EXPECT_EQ(xpath.SelectedNode().Text(), "241000000000001");
    // Without a prefix the name matches only nodes in no namespace, so the namespaced nRec is
    // missed and the selected node is cleared.
    EXPECT_FALSE(xpath.SelectSingleNode("//nRec"));
    EXPECT_TRUE(xpath.SelectedNode().IsNull());

    ASSERT_TRUE(xpath.SelectNodes("//cte:cStat"));
    EXPECT_EQ(xpath.SelectedNodes().Length(), 2);
    EXPECT_FALSE(xpath.SelectNodes("//cte:nada"));
    EXPECT_TRUE(xpath.SelectedNodes().Empty());

    EXPECT_EQ(xpath.GetNode().BaseName(), "retConsReciCTe");
    xpath.SetXMl("<a/><!-- depois -->");
    // With a trailing comment, GetNode returns that comment rather than the root; with nothing
    // loaded it returns a null node.
    EXPECT_EQ(xpath.GetNode().NodeType(), XmlNodeType::Comment);
    EXPECT_TRUE(TqvtXPath().GetNode().IsNull());
}

TEST_F(CTeXMLUtilsTest, UnindentsAndCompresses)
{
    // Per the cases, each line ends in CR LF, a bare CR also breaks a line, trailing blanks go and
    // leading spaces shrink to at most one; empty input gets no line ending.
    EXPECT_EQ(UnindentXml("<a>\n  texto"), "<a>\r\n texto\r\n");
    EXPECT_EQ(CompressXML("<a>\n  texto"), "<a> texto");
    struct Case {
        std::string in, unindented;
    } cases[] = {
        {"", ""},
        {"<a>\r\n\t<b>1</b>\r\n</a>\r\n", "<a>\r\n<b>1</b>\r\n</a>\r\n"},
        {"<a>\r\r\n  x  \n</a>", "<a>\r\n\r\n x\r\n</a>\r\n"},
        {"  <a>  ", "<a>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnindentXml(c.in), c.unindented) << c.in;
    EXPECT_EQ(CompressXML("<a>\r\n\t<b>1\tx</b>\r\n</a>"), "<a><b>1x</b></a>");
    // Compressing is unindenting and then dropping every LF, CR and tab.
    const char* const texts[] = {"", "\n", "\t\t", "<a>\r\r\n\t x\t\ty \x01\n</a>\n\n", "texto\rcom\rCR\r",
                                 "<a>\t</a>\t<b/>", " \x1f<a>\r\n"};
    // The texts mix bare CRs, tabs inside lines and control characters, so the identity is checked
    // beyond plain indentation.
    for (const std::string in : texts) {
        std::string expected = UnindentXml(in);
        std::erase_if(expected, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
        EXPECT_EQ(CompressXML(in), expected) << in;
    }
}

TEST_F(CTeXMLUtilsTest, ReformatsForReports)
{
    std::string s = "a<br>b<br>";
    // Each <br> becomes a line feed, in place.
    XmlFixBrTag(s);
    EXPECT_EQ(s, "a\nb\n");
    EXPECT_EQ(ReformatXml("<a>\n  <b>x<br>y</b>\n</a>"), "<a><b>x\ny</b></a>");
    // Input that is not well-formed is not refused; the tags are only split onto separate lines.
    EXPECT_EQ(ReformatXml("<a><b>"), "<a>\n<b>");
}

TEST_F(CTeXMLUtilsTest, TellsWellFormedXml)
{
    EXPECT_TRUE(IsValidXml("<a/>"));
    EXPECT_FALSE(IsValidXml("<a>"));
    EXPECT_FALSE(IsValidXml(""));
}

} // namespace qvt

namespace qvt {

TEST_F(CTeXMLUtilsTest, ValidatesADocumentItIsGiven)
{
    auto document = std::make_shared<XmlDocument>();
    document->LoadXMLOrThrow(test::ReadFixture("synthetic_retEnviCte300.xml"));
    // The validator works on a document it is given, so reloading that document later changes what
    // it validates.
    TqvtSchemaValidator validator(nullptr, document);
    EXPECT_FALSE(document->Async()) << "the loading settings are set on the given document";
    validator.SetSchemaFolder(test::SharedDir() + "schemas/3.00");
    validator.AddSchema(kCteNs, test::SharedDir() + "schemas/3.00/retEnviCTe_v3.00.xsd");
    EXPECT_EQ(validator.Validate(), "");

    // Removing cUF invalidates the document; the single error names verAplic, and Validate returns
    // that same error.
    document->LoadXMLOrThrow(StringReplaceAll(test::ReadFixture("synthetic_retEnviCte300.xml"), "<cUF>41</cUF>", ""));
    std::vector<std::string> errors;
    validator.BuildErrorList(&errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(validator.Validate(), errors[0]);
    EXPECT_NE(errors[0].find("verAplic"), std::string::npos) << errors[0];
}

} // namespace qvt
