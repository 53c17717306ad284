/*
 * Tests XmlDocument and XmlNode, a DOM-style layer over libxml2 trees. They cover loading from
 * text, bytes and files, XPath selection with prefixes bound through SelectionNamespaces,
 * serialisation, building and editing trees, and refusing DTDs and over-deep nesting. Most tests
 * load one of two canned answers through Loaded, select nodes, and compare Text or Xml output with
 * literal strings. Parse failures are checked through ParseError (reason, line, linepos, srcText)
 * or as the EXmlLoadError thrown by LoadXMLOrThrow. Bad XPath or namespace settings raise
 * EXmlXPathError, and refused edits raise EXmlError. One test changes the process-wide startup
 * folder and sets it back to empty when it finishes.
 */
#include "platform/xml/XmlDocument.h"

#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvt {
namespace {

// Namespace URIs used both to build the sample documents and to bind XPath prefixes; the tests
// compare NamespaceURI results with them by string equality.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kSoapNs = "http://www.w3.org/2003/05/soap-envelope";

// Answer whose payload uses the cte prefix, declared on the Envelope and not on the payload
// itself. Tests rely on it to check that a node taken out of it keeps its inherited declaration.
// Its cStat is 107.
const std::string kSoapAnswer =
    "<soap:Envelope xmlns:soap=\"" + kSoapNs + "\" xmlns:cte=\"" + kCteNs + "\">"
    "<soap:Body><cte:retConsStatServCte versao=\"3.00\"><cte:cStat>107</cte:cStat>"
    "<cte:xMotivo>Servico em Operacao</cte:xMotivo></cte:retConsStatServCte></soap:Body></soap:Envelope>";

// Answer in a default namespace, with cStat 103 and two infRec/nRec pairs (…162 first, …163
// second). Because every element is namespaced, a prefix-free name test such as //nRec matches
// none of them.
const std::string kDefaultNsAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<retEnviCte xmlns=\"" + kCteNs + "\" versao=\"3.00\"><cStat>103</cStat>"
    "<infRec><nRec>411000007934162</nRec></infRec><infRec><nRec>411000007934163</nRec></infRec></retEnviCte>";

// Parses text into a fresh document and returns it by value. EXPECT is used instead of ASSERT
// because gtest ASSERT macros only compile in functions returning void. On failure the parser's
// reason is printed and the empty document is still returned.
XmlDocument Loaded(const std::string& text)
{
    XmlDocument doc;
    EXPECT_TRUE(doc.LoadXML(text)) << doc.ParseError().reason;
    return doc;
}

// ---- XPath ------------------------------------------------------------------

TEST(XmlDocumentXPath, SelectsWithoutPrefixesThroughLocalName)
{
    XmlDocument doc = Loaded(kDefaultNsAnswer);
    // local-name() ignores the namespace, so this works with no prefixes bound. SelectSingleNode
    // returns the first match in document order, which is the …162 record.
    XmlNode nRec = doc.SelectSingleNode("//*[local-name()=\"nRec\"]");
    ASSERT_TRUE(nRec);
    EXPECT_EQ(nRec.Text(), "411000007934162");
    // Both quote styles are accepted for the string literal, and both nRec elements are counted.
    EXPECT_EQ(doc.SelectNodes("//*[local-name()='nRec']").Length(), 2);
    // Without a prefix a name test matches only elements without namespace.
    EXPECT_FALSE(doc.SelectSingleNode("//nRec"));
}

TEST(XmlDocumentXPath, SelectsWithDeclaredPrefixes)
{
    XmlDocument doc = Loaded(kDefaultNsAnswer);
    // The XPath prefix only has to map to the same URI; the document itself uses no prefix at all.
    doc.SetProperty("SelectionNamespaces", "xmlns:cte='" + kCteNs + "'");
    XmlNodeList all = doc.SelectNodes("/cte:retEnviCte/cte:infRec/cte:nRec");
    ASSERT_EQ(all.Length(), 2);
    EXPECT_EQ(all.Item(0).Text(), "411000007934162");
    EXPECT_EQ(all.Item(1).Text(), "411000007934163");
    // An index past the end gives a null node, which converts to false, instead of throwing.
    EXPECT_FALSE(all.Item(2));
    // An attribute can be selected directly, and its Text is the attribute value.
    EXPECT_EQ(doc.SelectSingleNode("/cte:retEnviCte/@versao").Text(), "3.00");

    // Relative to a node.
    XmlNode second = doc.SelectNodes("//cte:infRec").Item(1);
    // A relative path is evaluated with the node as context, so cte:nRec finds the child of the
    // second infRec (…163).
    EXPECT_EQ(second.SelectSingleNode("cte:nRec").Text(), "411000007934163");
    // The parent axis works from a node context; it climbs to the root, then takes its cStat.
    EXPECT_EQ(second.SelectSingleNode("../cte:cStat").Text(), "103");
}

TEST(XmlDocumentXPath, AcceptsEveryFormOfSelectionNamespaces)
{
    XmlDocument doc = Loaded(kSoapAnswer);
    // Accepted syntax: single quotes, double quotes with several spaces between declarations, a
    // leading newline and tab, CRLF, spaces around '=', a trailing space, and an unprefixed xmlns
    // entry alongside the prefixed ones.
    const std::vector<std::string> forms = {
        "xmlns:soap='" + kSoapNs + "' xmlns:c='" + kCteNs + "'",
        "xmlns:soap=\"" + kSoapNs + "\"   xmlns:c=\"" + kCteNs + "\"",
        "\n\txmlns:soap = '" + kSoapNs + "'\r\n xmlns:c='" + kCteNs + "' ",
        "xmlns='urn:ignored' xmlns:soap='" + kSoapNs + "' xmlns:c='" + kCteNs + "'",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        doc.SetSelectionNamespaces(form);
        // GetProperty hands back exactly the text that was set, not a normalised form.
        EXPECT_EQ(doc.GetProperty("SelectionNamespaces"), form);
        // The prefix c differs from the document's cte, so this only matches because binding is
        // done by URI.
        EXPECT_EQ(doc.SelectSingleNode("/soap:Envelope/soap:Body/c:retConsStatServCte/c:cStat").Text(), "107");
    }
}

TEST(XmlDocumentXPath, RefusesMalformedSelectionNamespacesAndKeepsThePrevious)
{
    XmlDocument doc = Loaded(kSoapAnswer);
    const std::string good = "xmlns:soap='" + kSoapNs + "'";
    doc.SetSelectionNamespaces(good);
    // Each string breaks one rule of the declaration list; the last one omits the xmlns: part
    // entirely.
    const std::vector<std::string> malformed = {
        "xmlns:soap",                          // no value
        "xmlns:soap='" + kSoapNs,              // unclosed quote
        "xmlns:='x'",                          // empty prefix
        "xmlns:1a='x'",                        // not a name
        "xmlnsx:a='x'",                        // not a declaration
        "xmlns:a='x'xmlns:b='y'",              // not separated
        "soap='" + kSoapNs + "'",
    };
    for (const std::string& text : malformed) {
        SCOPED_TRACE(text);
        // A refused setting throws and leaves the previous bindings in force: the stored text is
        // unchanged and soap: still resolves.
        EXPECT_THROW(doc.SetSelectionNamespaces(text), EXmlXPathError);
        EXPECT_EQ(doc.SelectionNamespaces(), good);
        EXPECT_TRUE(doc.SelectSingleNode("/soap:Envelope"));
    }
}

TEST(XmlDocumentXPath, UndeclaredPrefixesAndBadExpressionsRaise)
{
    XmlDocument doc = Loaded(kSoapAnswer);
    // The try/catch form is used instead of EXPECT_THROW so that the message can be inspected; it
    // has to quote the failing expression.
    try {
        doc.SelectSingleNode("/soap:Envelope");
        FAIL() << "an undeclared prefix must raise";
    } catch (const EXmlXPathError& e) {
        EXPECT_NE(std::string(e.what()).find("/soap:Envelope"), std::string::npos) << e.what();
    }
    // An unclosed predicate is a syntax error.
    EXPECT_THROW(doc.SelectNodes("//*["), EXmlXPathError);
    EXPECT_THROW(doc.SelectNodes("count(//*)"), EXmlXPathError);
}

TEST(XmlDocumentXPath, NothingSelectedGivesNullAndEmptyList)
{
    XmlDocument doc = Loaded(kSoapAnswer);
    // No match gives a null node and an empty list, not an exception.
    EXPECT_FALSE(doc.SelectSingleNode("//*[local-name()='nProt']"));
    XmlNodeList none = doc.SelectNodes("//*[local-name()='nProt']");
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Length(), 0);

    // A document that never loaded anything still answers selections, with null and empty results.
    XmlDocument empty;
    EXPECT_FALSE(empty.SelectSingleNode("/*"));
    EXPECT_TRUE(empty.SelectNodes("//*").Empty());
}

TEST(XmlDocumentXPath, NamespaceAxisGivesTheDeclarationsAsAttributes)
{
    // The root uses the xs prefix and also declares a default namespace, which makes four
    // attributes in source order counting the two declarations.
    XmlDocument doc = Loaded("<xs:schema xmlns=\"" + kCteNs + "\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                             "targetNamespace=\"" + kCteNs + "\" elementFormDefault=\"qualified\"/>");
    // xsd is bound to the same URI as the document's xs, so /xsd:schema matches.
    doc.SetSelectionNamespaces("xmlns:xsd='http://www.w3.org/2001/XMLSchema'");
    std::vector<std::pair<std::string, std::string>> seen;
    // Range-for works on XmlNodeList. On the namespace axis each node's NodeName is "xmlns" or
    // "xmlns:prefix" and its Text is the URI.
    for (const XmlNode& ns : doc.SelectNodes("/xsd:schema/namespace::*"))
        seen.emplace_back(ns.NodeName(), ns.Text());
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(std::string("xmlns"), kCteNs)), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        std::make_pair(std::string("xmlns:xs"), std::string("http://www.w3.org/2001/XMLSchema"))),
              seen.end());
    // Only the default declaration has an empty local name, so exactly one namespace node matches.
    EXPECT_EQ(doc.SelectNodes("/xsd:schema/namespace::*[local-name()=\"\"]").Length(), 1);
    EXPECT_EQ(doc.SelectSingleNode("//@elementFormDefault").Text(), "qualified");

    // Attributes() lists namespace declarations as ordinary attributes, in source order: xmlns,
    // xmlns:xs, targetNamespace, elementFormDefault.
    XmlNodeList attributes = doc.DocumentElement().Attributes();
    ASSERT_EQ(attributes.Length(), 4);
    EXPECT_EQ(attributes.Item(0).NodeName(), "xmlns");
    EXPECT_EQ(attributes.Item(1).NodeName(), "xmlns:xs");
    // For a declaration attribute, BaseName is the declared prefix, here "xs".
    EXPECT_EQ(attributes.Item(1).BaseName(), "xs");
    EXPECT_EQ(attributes.Item(2).NodeName(), "targetNamespace");
    // A declaration can be read back by its qualified name through GetAttribute.
    EXPECT_EQ(doc.DocumentElement().GetAttribute("xmlns:xs"), "http://www.w3.org/2001/XMLSchema");
}

// ---- Node XML and serialisation ----------------------------------------------

TEST(XmlDocumentXml, NodeTakenOutOfAnAnswerKeepsItsNamespace)
{
    XmlDocument doc = Loaded(kSoapAnswer);
    doc.SetSelectionNamespaces("xmlns:soap='" + kSoapNs + "'");
    XmlNode payload = doc.SelectSingleNode("./soap:Envelope/soap:Body/*");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload.NodeName(), "cte:retConsStatServCte");
    EXPECT_EQ(payload.BaseName(), "retConsStatServCte");
    EXPECT_EQ(payload.NamespaceURI(), kCteNs);
    // Xml() on a node adds the declaration of the prefix it inherited (xmlns:cte), ahead of its
    // own attributes. The unused soap declaration is left out.
    EXPECT_EQ(payload.Xml(), "<cte:retConsStatServCte xmlns:cte=\"" + kCteNs + "\" versao=\"3.00\">"
                             "<cte:cStat>107</cte:cStat><cte:xMotivo>Servico em Operacao</cte:xMotivo>"
                             "</cte:retConsStatServCte>");

    // A default namespace inherited from the root comes along as well.
    XmlDocument answer = Loaded(kDefaultNsAnswer);
    XmlNode infRec = answer.SelectSingleNode("//*[local-name()='infRec']");
    // An inherited default namespace is written on the extracted element in the same way.
    EXPECT_EQ(infRec.Xml(), "<infRec xmlns=\"" + kCteNs + "\"><nRec>411000007934162</nRec></infRec>");

    // And the text stands on its own.
    XmlDocument alone = Loaded(infRec.Xml());
    EXPECT_EQ(alone.DocumentElement().NamespaceURI(), kCteNs);
    // The original is untouched.
    EXPECT_EQ(answer.DocumentElement().FirstChild().NextSibling().Xml(), infRec.Xml());
}

TEST(XmlDocumentXml, SerialisesWithoutDeclarationUnlessAsked)
{
    XmlDocument doc = Loaded(kDefaultNsAnswer);
    std::string xml = doc.Xml();
    // rfind with position 0 is a starts-with test: the output starts at the root element with no
    // XML declaration.
    EXPECT_EQ(xml.rfind("<retEnviCte xmlns=", 0), 0u) << xml;
    EXPECT_EQ(xml.find("<?xml"), std::string::npos);
    // No trailing newline follows the closing tag.
    EXPECT_EQ(xml.back(), '>');
    // Xml(true) prefixes a fixed UTF-8 declaration to exactly the same body.
    EXPECT_EQ(doc.Xml(true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml);
    // An empty document serialises to an empty string.
    EXPECT_EQ(XmlDocument().Xml(), "");
}

TEST(XmlDocumentXml, KeepsTextAsUtf8AndEscapesOnlyWhatMust)
{
    // Entities are decoded in Text. On output, '<', '>' and '&' are escaped in text and '"' in
    // attribute values, while the non-ASCII bytes are written as they are, not as character
    // references.
    XmlDocument doc = Loaded("<a b=\"x &amp; &quot;y&quot;\">S\xC3\xA3o Paulo &lt;&gt; &amp;</a>");
    EXPECT_EQ(doc.DocumentElement().Text(), "S\xC3\xA3o Paulo <> &");
    EXPECT_EQ(doc.Xml(), "<a b=\"x &amp; &quot;y&quot;\">S\xC3\xA3o Paulo &lt;&gt; &amp;</a>");
    // An attribute node serialises as name="value" with the same escaping.
    EXPECT_EQ(doc.DocumentElement().GetAttributeNode("b").Xml(), "b=\"x &amp; &quot;y&quot;\"");
}

TEST(XmlDocumentXml, LastChildIsTheRootUnlessSomethingFollowsIt)
{
    // The XML declaration is not a node, so the document has three children: comment, root,
    // comment.
    XmlDocument doc = Loaded("<?xml version=\"1.0\"?><!-- before --><root/><!-- after -->");
    EXPECT_EQ(doc.ChildNodes().Length(), 3);
    EXPECT_EQ(doc.DocumentElement().NodeName(), "root");
    EXPECT_EQ(doc.LastChild().NodeType(), XmlNodeType::Comment);
    // Comments around the root are kept in the output, but the declaration is dropped.
    EXPECT_EQ(doc.Xml(), "<!-- before --><root/><!-- after -->");
    // With nothing after the root element, LastChild is the root itself.
    EXPECT_EQ(Loaded("<root/>").LastChild().NodeName(), "root");
}

// ---- Loading -----------------------------------------------------------------

TEST(XmlDocumentLoad, ReportsWhereAndWhyTextDoesNotLoad)
{
    XmlDocument doc;
    ASSERT_FALSE(doc.LoadXML("<a>\n  <b>\n  </c>\n</a>"));
    const XmlParseError& error = doc.ParseError();
    EXPECT_NE(error.errorCode, 0);
    EXPECT_NE(error.reason.find("mismatch"), std::string::npos) << error.reason;
    // line is 1-based, and srcText holds the offending line without its newline.
    EXPECT_EQ(error.line, 3);
    EXPECT_GT(error.linepos, 0);
    EXPECT_EQ(error.srcText, "  </c>");
    // A failed load leaves no tree behind.
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_FALSE(doc.DocumentElement());

    try {
        doc.LoadXMLOrThrow("<a>\n  <b>\n  </c>\n</a>");
        FAIL() << "must raise";
    } catch (const EXmlLoadError& e) {
        // The thrown message has the form "could not load xml <reason> [<srcText>]", built from
        // the same error that ParseError reports.
        EXPECT_EQ(std::string(e.what()), "could not load xml " + error.reason + " [  </c>]");
    }
}

TEST(XmlDocumentLoad, RefusesTextThatIsNotAWellFormedNamespacedDocument)
{
    // Refused inputs: empty, blank, not markup, unclosed, mismatched, two roots, an undeclared
    // element prefix, an undeclared attribute prefix, an entity not among the predefined ones, a
    // duplicate attribute, a long run of '<', and 10000 levels of nesting.
    const std::vector<std::string> bad = {
        "", "   ", "not xml", "<a>", "<a></b>", "<a/><b/>", "<x:a/>", "<a x:b='1'/>", "<a>&nbsp;</a>",
        "<a b='1' b='2'/>",
        std::string(20000, '<'),
        [] {  // nesting far deeper than any answer: refused, not a stack overflow
            std::string deep;
            for (int i = 0; i < 10000; ++i)
                deep += "<a>";
            for (int i = 0; i < 10000; ++i)
                deep += "</a>";
            return deep;
        }(),
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        XmlDocument doc;
        // Every refusal comes with a non-empty reason and an empty document.
        EXPECT_FALSE(doc.LoadXML(text));
        EXPECT_FALSE(doc.ParseError().reason.empty());
        EXPECT_TRUE(doc.IsEmpty());
    }
}

TEST(XmlDocumentLoad, AFailedLoadEmptiesAPreviouslyLoadedDocument)
{
    XmlDocument doc = Loaded("<a/>");
    // A failed load discards the tree from the earlier successful load instead of keeping it.
    EXPECT_FALSE(doc.LoadXML("<a>"));
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_TRUE(doc.LoadXML("<b/>"));
    // A successful load resets the error, so errorCode goes back to 0.
    EXPECT_EQ(doc.ParseError().errorCode, 0);
    EXPECT_EQ(doc.DocumentElement().NodeName(), "b");
}

TEST(XmlDocumentLoad, EachThreadGetsItsOwnErrors)
{
    // Counts failures across threads; it is atomic because all four threads increment it at the
    // same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            // Each thread uses its own tag name, so a reason naming another thread's tag would
            // show that errors leak between threads.
            const std::string tag = "tag" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                XmlDocument doc;
                // The mismatched end tag must fail, and its reason must mention this thread's own
                // tag.
                if (doc.LoadXML("<" + tag + "></other>") ||
                    doc.ParseError().reason.find(tag) == std::string::npos)
                    ++wrong;
                // A good load right after a failed one must succeed and be selectable in the same
                // thread.
                if (!doc.LoadXML("<" + tag + "/>") || doc.SelectSingleNode("/" + tag).IsNull())
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A document holding raw control bytes (ESC starts a terminal command) is
// quoted in the reader's message with those bytes shown, never passed on.
TEST(XmlDocumentLoad, TheMessageShowsTheDocumentsControlBytesEscaped)
{
    // Control bytes placed in text content, an attribute value, a start-tag name and an end tag.
    // In srcText each one is shown as a backslash, an x and two uppercase hex digits.
    const std::pair<std::string, std::string> cases[] = {
        {"<a>\x01\x07\x1B[31m</a>", "<a>\\x01\\x07\\x1B[31m</a>"},
        {"<a b=\"\x07\">x</a>", "<a b=\"\\x07\">x</a>"},
        {"<\x1B[2J/>", "<\\x1B[2J/>"},
        {"<a>x</a\x1B>", "<a>x</a\\x1B>"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(shown);
        XmlDocument doc;
        ASSERT_FALSE(doc.LoadXML(text));
        EXPECT_EQ(doc.ParseError().srcText, shown);
        try {
            doc.LoadXMLOrThrow(text);
            ADD_FAILURE() << "must raise";
        } catch (const EXmlLoadError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message, "could not load xml " + doc.ParseError().reason + " [" + shown + "]");
            // Every byte of the message must be printable; DEL (0x7F) is checked along with the
            // bytes below 0x20.
            for (const char c : message)
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << static_cast<int>(c);
        }
    }
}

TEST(XmlDocumentLoad, ShowsTheOffendingPartOfAVeryLongLine)
{
    // A single line of about 10014 bytes, with the mismatch near offset 5006.
    std::string text = "<a>" + std::string(5000, 'x') + "<b></c>" + std::string(5000, 'y') + "</a>";
    XmlDocument doc;
    ASSERT_FALSE(doc.LoadXML(text));
    EXPECT_EQ(doc.ParseError().line, 1);
    // srcText is a window of under 300 bytes that still contains the offending </c>, not the whole
    // line.
    EXPECT_LT(doc.ParseError().srcText.size(), 300u);
    EXPECT_NE(doc.ParseError().srcText.find("</c>"), std::string::npos) << doc.ParseError().srcText;
}

TEST(XmlDocumentLoad, DropsBlankTextUnlessWhiteSpaceIsPreserved)
{
    // The newline-and-indent text between elements is blank; the single space that is c's only
    // content is also blank.
    const std::string text = "<a>\n  <b> keep </b>\n  <c> </c>\n</a>";
    XmlDocument dropping = Loaded(text);
    EXPECT_FALSE(dropping.PreserveWhiteSpace());
    // By default the indentation between elements is dropped, but " keep " and the space that is
    // the whole content of c stay.
    EXPECT_EQ(dropping.Xml(), "<a><b> keep </b><c> </c></a>");

    XmlDocument keeping;
    // The setting must be made before LoadXML, since blank text is dropped while parsing; the
    // output then equals the input exactly.
    keeping.SetPreserveWhiteSpace(true);
    ASSERT_TRUE(keeping.LoadXML(text));
    EXPECT_EQ(keeping.Xml(), text);
}

TEST(XmlDocumentLoad, TextIsUtf8WhateverItsDeclarationSays)
{
    // LoadXML reads the string as UTF-8 and ignores the encoding named in its declaration.
    XmlDocument doc = Loaded("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>S\xC3\xA3o</a>");
    EXPECT_EQ(doc.DocumentElement().Text(), "S\xC3\xA3o");
}

TEST(XmlDocumentLoad, FilesHonourTheirEncodingDeclaration)
{
    test::TempFolder temp;
    // Written as raw bytes in the declared single-byte encoding.
    test::WriteAll(temp.File("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>S\xE3o</a>");
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(temp.File("latin1.xml"))) << doc.ParseError().reason;
    // Load converts the file's bytes by its declaration, so Text returns the UTF-8 form.
    EXPECT_EQ(doc.DocumentElement().Text(), "S\xC3\xA3o");

    EXPECT_FALSE(doc.Load(temp.File("missing.xml")));
    // The reason for a missing file quotes the path as given.
    EXPECT_EQ(doc.ParseError().reason, "Cannot open file \"" + temp.File("missing.xml") + "\"");
    EXPECT_TRUE(doc.IsEmpty());
}

TEST(XmlDocumentLoad, BytesHonourTheirEncodingAsAFileDoes)
{
    const struct {
        const char* nome;
        std::string bytes;
        std::string encoding; // as the declaration names it
    } casos[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>S\xE3o Jos\xE9</a>", "ISO-8859-1"},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a>S\xE3o Jos\xE9</a>", "windows-1252"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>S\xC3\xA3o Jos\xC3\xA9</a>", "utf-8"},
        {"no declaration", "<a>S\xC3\xA3o Jos\xC3\xA9</a>", ""},
        {"UTF-16 with its mark", [] {
             // UTF-16LE with a byte-order mark: each byte of the single-byte string is followed by
             // a zero byte. This is only right because every character in that string is below
             // 0x100.
             std::string bytes = "\xFF\xFE";
             for (const char c : std::string("<a>S\xE3o Jos\xE9</a>"))
                 bytes += std::string {c, '\0'};
             return bytes;
         }(), ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        XmlDocument doc;
        ASSERT_TRUE(doc.LoadBytes(caso.bytes)) << doc.ParseError().reason;
        EXPECT_EQ(doc.DocumentElement().Text(), "S\xC3\xA3o Jos\xC3\xA9");
        // Cases with no declaration skip the encoding check, since nothing was declared.
        if (!caso.encoding.empty()) {
            // DeclaredEncoding gives the name as spelled in the declaration, so "utf-8" stays
            // lowercase.
            EXPECT_EQ(doc.DeclaredEncoding(), caso.encoding);
        }
        // Whatever the input encoding, output is UTF-8 and declares UTF-8.
        EXPECT_EQ(doc.Xml(true), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>S\xC3\xA3o Jos\xC3\xA9</a>");
    }
    // Text is UTF-8 whatever it declares: the same Latin-1 bytes are no text.
    XmlDocument texto;
    // Given to LoadXML, the single-byte bytes are not valid UTF-8 text, so the load fails and no
    // declared encoding is recorded.
    EXPECT_FALSE(texto.LoadXML(casos[0].bytes));
    EXPECT_EQ(texto.DeclaredEncoding(), "");
    // An encoding libxml2 does not know is refused as such.
    EXPECT_FALSE(texto.LoadBytes("<?xml version=\"1.0\" encoding=\"X-NENHUMA\"?><a>S\xE3o</a>"));
    EXPECT_FALSE(texto.ParseError().reason.empty());
}

// The callers bound the bytes; one comment, text or attribute as large as
// they allow is read, while the nesting stays bounded.
TEST(XmlDocumentLoad, OneLargeNodeIsReadAndDeepNestingStillRefused)
{
    // One byte more than ten million, which is over libxml2's default limit for a single node, so
    // these loads pass only with that limit lifted.
    const std::string grande(10'000'001, 'x');
    const struct {
        const char* nome;
        std::string texto;
    } casos[] = {
        {"comment", "<a><!--" + grande + "--><b>1</b></a>"},
        {"text", "<a><b>" + grande + "</b></a>"},
        {"attribute", "<a><b c=\"" + grande + "\"/></a>"},
        {"CDATA", "<a><b><![CDATA[" + grande + "]]></b></a>"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        XmlDocument doc;
        // With whitespace kept and no declaration in the input, the output has the same size as
        // the input, which shows that none of the large node was cut.
        doc.SetPreserveWhiteSpace(true);
        EXPECT_TRUE(doc.LoadXML(caso.texto)) << doc.ParseError().reason;
        EXPECT_TRUE(doc.LoadBytes(caso.texto)) << doc.ParseError().reason;
        EXPECT_EQ(doc.Xml().size(), caso.texto.size());
    }
    const auto aninhado = [](int niveis) {
        std::string texto;
        for (int i = 0; i < niveis; ++i)
            texto += "<a>";
        for (int i = 0; i < niveis; ++i)
            texto += "</a>";
        return texto;
    };
    XmlDocument doc;
    // 256 levels load.
    EXPECT_TRUE(doc.LoadXML(aninhado(256))) << doc.ParseError().reason;
    // Both 300 and 100000 levels fail with the same reason naming 256; the second shows that very
    // deep input is refused, not parsed until the stack runs out.
    for (const int niveis : {300, 100000}) {
        EXPECT_FALSE(doc.LoadXML(aninhado(niveis)));
        EXPECT_EQ(doc.ParseError().reason, "Excessive depth in document: 256");
        EXPECT_EQ(doc.ParseError().line, 1);
        EXPECT_TRUE(doc.IsEmpty());
        // LoadBytes enforces the same depth limit.
        EXPECT_FALSE(doc.LoadBytes(aninhado(niveis)));
    }
}

// A file that is a pipe or a device is not read (a pipe would wait for a
// writer, a device never end): the load fails at once, saying why.
TEST(XmlDocumentLoad, OnlyRegularFilesAreLoaded)
{
    test::TempFolder temp;
    // mkfifo makes a named pipe, readable and writable only by the owner; opening it for reading
    // would block until a writer appears.
    ASSERT_EQ(::mkfifo(temp.File("fila.xml").c_str(), 0600), 0);
    // /dev/zero is a character device that never reaches end of file.
    for (const std::string& path : {temp.File("fila.xml"), std::string("/dev/zero")}) {
        XmlDocument doc;
        EXPECT_FALSE(doc.Load(path));
        // Both are refused with the same reason format before anything is read.
        EXPECT_EQ(doc.ParseError().reason, "Cannot read file \"" + path + "\". Not a regular file");
        EXPECT_TRUE(doc.IsEmpty());
    }
}

TEST(XmlDocumentLoad, RelativeFileNamesAreTakenFromTheStartupFolder)
{
    test::TempFolder temp;
    // Relative paths given to Save and Load resolve against this folder, which is process-wide
    // state.
    SetStartupFolder(temp.Path());
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXML("<a>relative</a>"));
    // Save writes the declaration followed by the body, with no trailing newline.
    doc.Save("saved.xml");
    EXPECT_EQ(test::ReadAll(temp.File("saved.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>relative</a>");
    XmlDocument again;
    EXPECT_TRUE(again.Load("saved.xml"));
    EXPECT_EQ(again.DocumentElement().Text(), "relative");
    // Saving into a folder that does not exist throws EFCreateError.
    EXPECT_THROW(doc.Save("no-such-folder/saved.xml"), EFCreateError);
    // Sets the folder back to empty so that later tests resolve paths as before.
    SetStartupFolder("");
}

TEST(XmlDocumentLoad, LoadsTheSharedFixtures)
{
    XmlDocument doc;
    const std::string file =
        test::SharedDir() + "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml";
    ASSERT_TRUE(doc.Load(file)) << doc.ParseError().reason;
    // Two prefixes bound in one setting, each for its own URI.
    doc.SetSelectionNamespaces("xmlns:cte='" + kCteNs + "' xmlns:ds='http://www.w3.org/2000/09/xmldsig#'");
    // The Id attribute is read with an absolute path through the prefixed elements.
    EXPECT_EQ(doc.SelectSingleNode("/cte:CTe/cte:infCte/@Id").Text(),
              "CTe41171099999999999999570020000024631000000108");
    EXPECT_EQ(doc.SelectNodes("/cte:CTe/ds:Signature").Length(), 1);
}

// ---- Untrusted input ---------------------------------------------------------

struct HostileCase {
    // Label printed by SCOPED_TRACE.
    const char* name;
    // Document text to be refused.
    std::string text;
};

TEST(XmlDocumentSafety, RefusesEveryDoctypeWithoutExpandingAnything)
{
    test::TempFolder temp;
    test::WriteAll(temp.File("secret.txt"), "TOPSECRET");
    const std::string secret = temp.File("secret.txt");
    const std::vector<HostileCase> cases = {
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>"},
        {"external entity by path", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secret + "\">]><a>&x;</a>"},
        {"parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><a/>"},
        {"network DTD", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/evil.dtd\"><a/>"},
        {"entity expansion", "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;&l;&l;&l;&l;\">]><a>&l2;</a>"},
        {"plain doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE retEnviCte>\n<retEnviCte/>"},
    };
    // Every case, even a DOCTYPE with no entities, fails with the same fixed reason, so no entity
    // is defined or expanded.
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        // (existing comment covers this line)
        doc.SetResolveExternals(true);  // a setting only: nothing is resolved anyway
        EXPECT_FALSE(doc.LoadXML(c.text));
        EXPECT_EQ(doc.ParseError().reason, "DTD is prohibited.");
        EXPECT_TRUE(doc.IsEmpty());

        // Loading from a file applies the same refusal as loading from text.
        test::WriteAll(temp.File("hostile.xml"), c.text);
        EXPECT_FALSE(doc.Load(temp.File("hostile.xml")));
        EXPECT_EQ(doc.ParseError().reason, "DTD is prohibited.");
    }
    XmlDocument doc;
    ASSERT_FALSE(doc.LoadXML("<?xml version=\"1.0\"?>\n<!DOCTYPE retEnviCte>\n<retEnviCte/>"));
    EXPECT_EQ(doc.ParseError().line, 2);
}

TEST(XmlDocumentSafety, NeverFollowsIncludesOrUndeclaredEntities)
{
    test::TempFolder temp;
    test::WriteAll(temp.File("secret.txt"), "TOPSECRET");
    // The include element stays an ordinary element and its target is never read, so the secret
    // text does not appear in the output.
    XmlDocument doc = Loaded("<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" +
                             temp.File("secret.txt") + "\" parse=\"text\"/></a>");
    EXPECT_EQ(doc.Xml().find("TOPSECRET"), std::string::npos);
    // With no DTD, an entity reference other than the predefined ones is an error.
    EXPECT_FALSE(doc.LoadXML("<a>&ent;</a>"));
}

// ---- Building and changing ---------------------------------------------------

TEST(XmlDocumentBuild, BuildsANamespacedDocumentWithoutRedundantDeclarations)
{
    XmlDocument doc;
    // An unprefixed element with a namespace gets a default declaration. AppendChild returns the
    // appended node, which lets calls be chained.
    XmlNode root = doc.AppendChild(doc.CreateElement("enviCTe", kCteNs));
    root.SetAttribute("versao", "3.00");
    XmlNode idLote = root.AppendChild(doc.CreateElement("idLote", kCteNs));
    // In text, '<' and '&' are escaped on output; '"' is not.
    idLote.SetText("1 < 2 & \"3\"");
    root.AppendChild(doc.CreateElement("CTe", kCteNs)).AppendChild(doc.CreateComment(" x "));
    // Children in the root's namespace carry no repeated xmlns, because the one on the root
    // already covers them.
    EXPECT_EQ(doc.Xml(), "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1 &lt; 2 &amp; \"3\"</idLote>"
                         "<CTe><!-- x --></CTe></enviCTe>");
    // A document holds only one element child; CreateElement with one argument makes an element in
    // no namespace.
    EXPECT_THROW(doc.AppendChild(doc.CreateElement("second")), EXmlError);

    test::TempFolder temp;
    doc.Save(temp.File("out.xml"));
    // The saved file equals Xml(true) byte for byte.
    EXPECT_EQ(test::ReadAll(temp.File("out.xml")), doc.Xml(true));
    XmlDocument again;
    ASSERT_TRUE(again.Load(temp.File("out.xml")));
    // The escaped characters come back unchanged after reloading.
    EXPECT_EQ(again.DocumentElement().FirstChild().Text(), "1 < 2 & \"3\"");
}

TEST(XmlDocumentBuild, PrefixedElementsAndNamespaceAttributes)
{
    XmlDocument doc;
    // A prefixed name declares its prefix, as xmlns:cte on this element.
    XmlNode root = doc.AppendChild(doc.CreateElement("cte:enviCTe", kCteNs));
    // A declaration can be added as an attribute, after which ds is in scope for everything below.
    root.SetAttribute("xmlns:ds", "http://www.w3.org/2000/09/xmldsig#");
    root.AppendChild(doc.CreateElement("cte:idLote", kCteNs)).SetText("7");
    // ds:Signature reuses the root's ds declaration instead of declaring it again.
    root.AppendChild(doc.CreateElement("ds:Signature", "http://www.w3.org/2000/09/xmldsig#"));
    // A prefixed attribute needs its prefix in scope; it is written after the declarations.
    root.SetAttribute("ds:Id", "x");
    EXPECT_EQ(doc.Xml(), "<cte:enviCTe xmlns:cte=\"" + kCteNs +
                             "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" ds:Id=\"x\">"
                             "<cte:idLote>7</cte:idLote><ds:Signature/></cte:enviCTe>");
    EXPECT_EQ(root.GetAttribute("ds:Id"), "x");
    // A prefix not declared in scope is refused.
    EXPECT_THROW(root.SetAttribute("zz:Id", "x"), EXmlError);
    // A prefix with no namespace URI is refused, as is a name that is not valid XML.
    EXPECT_THROW(doc.CreateElement("p:x"), EXmlError);
    EXPECT_THROW(doc.CreateElement("1x"), EXmlError);
    // The target "xml" is reserved for a processing instruction.
    EXPECT_THROW(doc.CreateProcessingInstruction("xml", "version=\"1.0\""), EXmlError);

    doc.SetSelectionNamespaces("xmlns:c='" + kCteNs + "'");
    EXPECT_EQ(doc.SelectSingleNode("/c:enviCTe/c:idLote").Text(), "7");
}

TEST(XmlDocumentBuild, ADeclarationAddedAboveMakesTheSameOneBelowRedundant)
{
    XmlDocument doc;
    XmlNode root = doc.AppendChild(doc.CreateElement("lote"));
    XmlNode child = root.AppendChild(doc.CreateElement("cte:CTe", kCteNs));
    child.AppendChild(doc.CreateElement("cte:infCte", kCteNs));
    // With nothing above it declaring cte, the child declares cte itself.
    EXPECT_EQ(doc.Xml(), "<lote><cte:CTe xmlns:cte=\"" + kCteNs + "\"><cte:infCte/></cte:CTe></lote>");
    root.SetAttribute("xmlns:cte", kCteNs);
    // Once the root declares the same prefix for the same URI, the child's declaration is
    // redundant and is dropped.
    EXPECT_EQ(doc.Xml(), "<lote xmlns:cte=\"" + kCteNs + "\"><cte:CTe><cte:infCte/></cte:CTe></lote>");
    doc.SetSelectionNamespaces("xmlns:c='" + kCteNs + "'");
    EXPECT_TRUE(doc.SelectSingleNode("/lote/c:CTe/c:infCte"));
    // A declaration of another URI under the same prefix below stays.
    XmlNode other = root.AppendChild(doc.CreateElement("cte:x", "urn:other"));
    // Setting the identical declaration again is accepted and changes nothing.
    root.SetAttribute("xmlns:cte", kCteNs);
    EXPECT_EQ(other.NamespaceURI(), "urn:other");
    // The child still declares its own URI for the prefix.
    EXPECT_EQ(other.Xml(), "<cte:x xmlns:cte=\"urn:other\"/>");
    // Rebinding the prefix to another URI on the root is refused, and the existing child keeps its
    // namespace.
    EXPECT_THROW(root.SetAttribute("xmlns:cte", "urn:other"), EXmlError);
    EXPECT_EQ(child.NamespaceURI(), kCteNs);
}

// AppendElement makes in place what CreateElement, SetText and AppendChild
// make together: the same document, declaration for declaration.
TEST(XmlDocumentBuild, AppendElementGivesWhatCreateSetTextAndAppendGive)
{
    struct Case {
        const char* name;
        const char* parent;    // the document the new element goes into (below its root)
        // Qualified name of the new element, with or without a prefix.
        const char* qualified; // of the new element
        std::string ns;
        const char* text;
    };
    // Cases covering the new element in or out of the namespace in scope, with or without a
    // prefix, and in a document with no namespaces. The texts include characters that need
    // escaping and a carriage return.
    const std::vector<Case> cases = {
        {"in the namespace in scope", "<a xmlns=\"urn:a\"/>", "b", "urn:a", "1 < 2 & 3\r"},
        {"in no namespace below a default one", "<a xmlns=\"urn:a\"/>", "b", "", ""},
        {"in another namespace", "<a xmlns=\"urn:a\"/>", "b", "urn:b", "x"},
        {"prefixed, the prefix in scope", "<p:a xmlns:p=\"urn:a\"/>", "p:b", "urn:a", "é"},
        {"prefixed, the prefix bound elsewhere", "<p:a xmlns:p=\"urn:a\"/>", "p:b", "urn:b", ""},
        {"prefixed below a default namespace", "<a xmlns=\"urn:a\"/>", "p:b", "urn:a", ""},
        {"without namespaces", "<a/>", "b", "", "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument made;
        made.LoadXMLOrThrow(c.parent);
        // AppendElement takes a qualified name, a URI and text, and returns the new child.
        const XmlNode appended = made.DocumentElement().AppendElement(c.qualified, c.ns, c.text);
        XmlDocument expected;
        expected.LoadXMLOrThrow(c.parent);
        XmlNode element = expected.CreateElement(c.qualified, c.ns);
        element.SetText(c.text);
        expected.DocumentElement().AppendChild(element);
        // The serialised trees must match, declarations included.
        EXPECT_EQ(made.Xml(), expected.Xml());
        EXPECT_EQ(appended.NamespaceURI(), c.ns);
        EXPECT_EQ(appended.ParentNode(), made.DocumentElement());
    }
    XmlDocument doc;
    doc.LoadXMLOrThrow("<a/>");
    // The same name rules as CreateElement apply, and text may be left out.
    EXPECT_THROW(doc.DocumentElement().AppendElement("p:x", ""), EXmlError);
    EXPECT_THROW(doc.DocumentElement().AppendElement("1x", ""), EXmlError);
    // A null parent is refused.
    EXPECT_THROW(XmlNode().AppendElement("x", ""), EXmlError);
}

TEST(XmlDocumentBuild, RemovedNodesCanBeAppendedElsewhere)
{
    XmlDocument doc = Loaded(kDefaultNsAnswer);
    XmlNode root = doc.DocumentElement();
    // A relative path from the root selects the first infRec.
    XmlNode infRec = root.SelectSingleNode("*[local-name()='infRec']");
    // RemoveChild returns the detached node, which then has no parent.
    XmlNode removed = root.RemoveChild(infRec);
    EXPECT_FALSE(removed.ParentNode());
    // Detached, the node carries its own default declaration, since it no longer inherits one.
    EXPECT_EQ(removed.Xml(), "<infRec xmlns=\"" + kCteNs + "\"><nRec>411000007934162</nRec></infRec>");
    EXPECT_EQ(doc.SelectNodes("//*[local-name()='infRec']").Length(), 1);

    // InsertBefore puts it back ahead of cStat.
    root.InsertBefore(removed, root.FirstChild());
    EXPECT_EQ(root.FirstChild().BaseName(), "infRec");
    // Back under the root, its redundant declaration is gone from the output.
    EXPECT_EQ(doc.Xml().find("<infRec xmlns"), std::string::npos) << doc.Xml();

    // Removed and never put back: freed with the document.
    root.RemoveChild(root.LastChild());
    // A created element that is never appended.
    doc.CreateElement("never-appended");
    // Removing a null node is refused.
    EXPECT_THROW(root.RemoveChild(XmlNode()), EXmlError);
    // Appending a node to itself is refused, and so is appending a node under its own descendant.
    EXPECT_THROW(root.AppendChild(root), EXmlError);
    EXPECT_THROW(root.FirstChild().AppendChild(root), EXmlError);
}

TEST(XmlDocumentBuild, ReplacesAChildWithASignedCopyFromAnotherDocument)
{
    // As the batch signing does: each CT-e is signed in a document of its
    // own and put back in place of the unsigned one.
    XmlDocument batch = Loaded("<enviCTe xmlns=\"" + kCteNs + "\"><idLote>1</idLote><CTe><a/></CTe><CTe><b/></CTe></enviCTe>");
    // Child 0 is idLote, so index 1 is the first CTe.
    XmlNode first = batch.DocumentElement().ChildNodes().Item(1);
    // The copy is made through its text into a document of its own.
    XmlDocument alone = Loaded(first.Xml());
    alone.DocumentElement().AppendChild(alone.CreateElement("Signature", "http://www.w3.org/2000/09/xmldsig#"));
    // ReplaceChild takes the new node first and the old one second; the new node comes from
    // another document. It returns the old child, detached.
    XmlNode old = batch.DocumentElement().ReplaceChild(alone.DocumentElement(), first);
    EXPECT_EQ(old, first);
    EXPECT_FALSE(old.ParentNode());
    // The replacement drops its now-redundant default declaration; the Signature keeps its own,
    // since it is in another namespace.
    EXPECT_EQ(batch.Xml(), "<enviCTe xmlns=\"" + kCteNs + "\"><idLote>1</idLote>"
                           "<CTe><a/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></CTe>"
                           "<CTe><b/></CTe></enviCTe>");
    // first was detached by the replace, so it cannot be replaced again.
    EXPECT_THROW(batch.DocumentElement().ReplaceChild(first, first), EXmlError);  // no longer a child
}

TEST(XmlDocumentBuild, ClonesWithOrWithoutTheSubtree)
{
    XmlDocument doc = Loaded(kDefaultNsAnswer);
    XmlNode infRec = doc.SelectSingleNode("//*[local-name()='infRec']");
    // A deep clone copies the subtree; a shallow one keeps only the element and its namespace.
    XmlNode deep = infRec.CloneNode(true);
    XmlNode shallow = infRec.CloneNode(false);
    // A clone starts with no parent.
    EXPECT_FALSE(deep.ParentNode());
    EXPECT_EQ(deep.Xml(), infRec.Xml());
    EXPECT_EQ(shallow.Xml(), "<infRec xmlns=\"" + kCteNs + "\"/>");
    doc.DocumentElement().AppendChild(deep);
    // Appending the deep clone makes three infRec elements.
    EXPECT_EQ(doc.SelectNodes("//*[local-name()='infRec']").Length(), 3);
    // Cloning a null node is refused.
    EXPECT_THROW(XmlNode().CloneNode(true), EXmlError);
}

TEST(XmlDocumentBuild, NodesOfAnotherDocumentAreCopiedIn)
{
    XmlDocument source = Loaded(kDefaultNsAnswer);
    XmlDocument target = Loaded("<lote xmlns=\"urn:x\"/>");
    // A node from another document is copied in, not moved; AppendChild returns the copy.
    XmlNode copy = target.DocumentElement().AppendChild(source.DocumentElement());
    // The copy wraps a different libxml2 node.
    EXPECT_NE(copy.Raw(), source.DocumentElement().Raw());
    EXPECT_EQ(copy.NamespaceURI(), kCteNs);
    // The source keeps its cStat and both infRec children.
    EXPECT_EQ(source.DocumentElement().ChildNodes().Length(), 3);
    // Reloading the output shows it is well formed, with both namespaces in place.
    XmlDocument reloaded = Loaded(target.Xml());
    EXPECT_EQ(reloaded.SelectNodes("//*[local-name()='nRec']").Length(), 2);
}

TEST(XmlDocumentBuild, SetTextTakesTextLiterally)
{
    XmlDocument doc = Loaded("<a x=\"1\"><b/><c/></a>");
    XmlNode a = doc.DocumentElement();
    // SetText stores the text as given, entity-looking characters included.
    a.GetAttributeNode("x").SetText("&amp; <");
    EXPECT_EQ(a.GetAttribute("x"), "&amp; <");
    a.SetText("&lt;");
    EXPECT_EQ(a.Text(), "&lt;");
    // SetText on an element replaces all its children with one text node.
    EXPECT_EQ(a.ChildNodes().Length(), 1);
    // On output the attribute's '&' and '<' are escaped, and so is the '&' in the element text.
    EXPECT_EQ(doc.Xml(), "<a x=\"&amp;amp; &lt;\">&amp;lt;</a>");
    a.RemoveAttribute("x");
    EXPECT_FALSE(a.HasAttribute("x"));
}

TEST(XmlDocumentBuild, NullHandlesReadEmptyAndRefuseChanges)
{
    // A default-constructed node is null.
    XmlNode none;
    EXPECT_EQ(none.NodeType(), XmlNodeType::Null);
    // Reads give empty strings and navigation gives null nodes.
    EXPECT_EQ(none.NodeName(), "");
    EXPECT_EQ(none.Text(), "");
    EXPECT_EQ(none.Xml(), "");
    EXPECT_FALSE(none.FirstChild());
    EXPECT_FALSE(none.SelectSingleNode("*"));
    // Changes to a null node throw.
    EXPECT_THROW(none.SetText("x"), EXmlError);
    EXPECT_THROW(none.SetAttribute("a", "b"), EXmlError);
}

TEST(XmlDocumentBuild, AdoptsADocumentMadeByLibxml2)
{
    const std::string text = "<a><b>1</b></a>";
    // Adopt takes ownership of a tree parsed by libxml2 directly; XML_PARSE_NONET stops network
    // access during that parse.
    XmlDocument adopted = XmlDocument::Adopt(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                                           nullptr, XML_PARSE_NONET));
    EXPECT_EQ(adopted.SelectSingleNode("/a/b").Text(), "1");
    // The root's parent is the document node, and its Xml is the text without a declaration.
    EXPECT_EQ(adopted.DocumentElement().ParentNode().NodeType(), XmlNodeType::Document);
    EXPECT_EQ(adopted.DocumentElement().ParentNode().Xml(), text);
    // Adopting a tree already owned by an XmlDocument is refused.
    EXPECT_THROW(XmlDocument::Adopt(adopted.Raw()), EXmlError);

    const std::string withDtd = "<!DOCTYPE a><a/>";
    // The DTD rule also applies to adopted trees, raising EXmlLoadError.
    EXPECT_THROW(XmlDocument::Adopt(xmlReadMemory(withDtd.data(), static_cast<int>(withDtd.size()), nullptr,
                                                  nullptr, XML_PARSE_NONET)),
                 EXmlLoadError);
    // Adopting a null pointer gives an empty document.
    EXPECT_TRUE(XmlDocument::Adopt(nullptr).IsEmpty());

    // A node of a tree that no XmlDocument owns reads, but cannot select.
    xmlDocPtr raw = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    // An XmlNode can wrap a raw libxml2 node of a tree no XmlDocument owns.
    XmlNode foreign(xmlDocGetRootElement(raw));
    EXPECT_EQ(foreign.Xml(), text);
    // Reading works, but selection throws.
    EXPECT_THROW(foreign.SelectSingleNode("b"), EXmlXPathError);
    // Nothing owns this tree, so the test frees it itself.
    xmlFreeDoc(raw);
}

TEST(XmlDocumentProperties, KnowsTheDomPropertiesAndRefusesOthers)
{
    XmlDocument doc;
    // Only the values that match the behaviour are accepted: XPath as the language and a DTD
    // always prohibited.
    doc.SetProperty("SelectionLanguage", "XPath");
    doc.SetProperty("MultipleErrorMessages", "true");
    doc.SetProperty("ProhibitDTD", "true");
    // A value stored by SetProperty is returned by GetProperty.
    EXPECT_EQ(doc.GetProperty("MultipleErrorMessages"), "true");
    EXPECT_THROW(doc.SetProperty("SelectionLanguage", "XSLPattern"), EXmlError);
    EXPECT_THROW(doc.SetProperty("ProhibitDTD", "false"), EXmlError);
    // Unknown property names throw on set and on get.
    EXPECT_THROW(doc.SetProperty("NoSuchProperty", "1"), EXmlError);
    EXPECT_THROW(doc.GetProperty("NoSuchProperty"), EXmlError);
}

} // namespace
} // namespace qvt
