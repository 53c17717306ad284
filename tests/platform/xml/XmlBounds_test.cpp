// What a document may hold before libxml2 reads it: documents made to cost
// the parser minutes or gigabytes are refused as malformed ones are, at
// once, whichever way they are loaded and in whatever encoding they come;
// real documents, however laid out, read as before.

#include "platform/xml/XmlBounds.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlException.h"

#include "support/HostileXml.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace qvt {
namespace {

namespace fs = std::filesystem;

using test::EmptyAttributes;

std::string Repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string Declarations(size_t count, const std::string& prefix = "p")
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " xmlns:" + prefix + std::to_string(i) + "=\"urn:" + prefix + "\"";
    return text;
}

// ASCII text as UTF-16 or UCS-4 code units of `width` bytes.
std::string Widened(const std::string& text, size_t width, bool bigEndian)
{
    std::string out;
    for (char c : text) {
        std::string unit(width, '\0');
        unit[bigEndian ? width - 1 : 0] = c;
        out += unit;
    }
    return out;
}

// `loaded` is what a load of `doc` gave; `refusal`, empty when it should
// have loaded, is how its parse error should start.
void ExpectLoadedOrRefused(const XmlDocument& doc, bool loaded, const std::string& refusal)
{
    if (refusal.empty()) {
        EXPECT_TRUE(loaded) << doc.ParseError().reason;
        return;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(doc.ParseError().reason.rfind(refusal, 0), 0u) << doc.ParseError().reason;
}

struct Loader {
    const char* name;
    std::function<bool(XmlDocument&, const std::string&)> load;
};

std::vector<Loader> Loaders(const test::TempFolder& temp)
{
    return {
        {"LoadXML", [](XmlDocument& doc, const std::string& text) { return doc.LoadXML(text); }},
        {"LoadBytes", [](XmlDocument& doc, const std::string& text) { return doc.LoadBytes(text); }},
        {"Load", [&temp](XmlDocument& doc, const std::string& text) {
             test::WriteAll(temp.File("doc.xml"), text);
             return doc.Load(temp.File("doc.xml"));
         }},
    };
}

TEST(XmlBounds, HostileDocumentsAreRefusedAsMalformedOnesWhicheverWayTheyAreLoaded)
{
    test::TempFolder temp;
    for (const test::HostileXml& hostile : test::HostileXmlCases()) {
        for (const Loader& loader : Loaders(temp)) {
            for (bool preserve : {false, true}) {
                SCOPED_TRACE(hostile.label + " by " + loader.name + (preserve ? ", white space kept" : ""));
                XmlDocument doc;
                doc.SetPreserveWhiteSpace(preserve);
                ASSERT_FALSE(loader.load(doc, hostile.text));
                EXPECT_TRUE(doc.IsEmpty());
                EXPECT_EQ(doc.ParseError().reason.rfind(hostile.reason, 0), 0u) << doc.ParseError().reason;
                EXPECT_NE(doc.ParseError().errorCode, 0);
                EXPECT_EQ(doc.ParseError().line, 1);
                EXPECT_GT(doc.ParseError().linepos, 0);
            }
        }
        try {
            XmlDocument().LoadXMLOrThrow(hostile.text);
            ADD_FAILURE() << hostile.label << " loaded";
        } catch (const EXmlLoadError& e) {
            EXPECT_NE(e.Message().find(hostile.reason), std::string::npos) << e.Message();
        }
    }
}

TEST(XmlBounds, EachBoundHoldsToTheLetter)
{
    struct Case {
        const char* label;
        std::string text;
        bool preserve;
        const char* refusal; // empty: loads
    };
    const std::string tooMany = "Excessive number of attributes in one element: more than 256";
    const std::string tooManyInScope = "Excessive number of namespace declarations in scope: more than 64";
    const std::string tooManyNodes = "Excessive number of nodes in document";
    // Elements of 10 and of 6 bytes: one node per 10 bytes is within the
    // bound of one per 8, one per 6 is not (past the first 65536).
    const size_t many = 300000;
    const std::vector<Case> cases = {
        {"256 attributes", "<r" + EmptyAttributes(256) + "/>", false, ""},
        {"257 attributes", "<r" + EmptyAttributes(257) + "/>", false, tooMany.c_str()},
        {"a default namespace and 255 attributes", "<r xmlns=\"urn:r\"" + EmptyAttributes(255) + "/>", false, ""},
        {"a default namespace and 256 attributes", "<r xmlns=\"urn:r\"" + EmptyAttributes(256) + "/>", false,
         tooMany.c_str()},
        {"64 declarations", "<r" + Declarations(64) + "/>", false, ""},
        {"65 declarations", "<r" + Declarations(65) + "/>", false, tooManyInScope.c_str()},
        {"40 and 24 nested", "<r" + Declarations(40) + "><s" + Declarations(24, "q") + "/></r>", false, ""},
        {"40 and 25 nested", "<r" + Declarations(40) + "><s" + Declarations(25, "q") + "/></r>", false,
         tooManyInScope.c_str()},
        {"40, then 24 twice side by side",
         "<r" + Declarations(40) + "><s" + Declarations(24, "q") + "/><t" + Declarations(24, "q") + "></t></r>", false,
         ""},
        {"65 nested one by one", Repeated("<e xmlns:p=\"urn:p\">", 65) + Repeated("</e>", 65), false,
         tooManyInScope.c_str()},
        {"one node per 10 bytes", "<r>" + Repeated("<abcdefg/>", many) + "</r>", false, ""},
        {"one node per 6 bytes", "<r>" + Repeated("<abc/>", many) + "</r>", false, tooManyNodes.c_str()},
        // Blank text between elements is a node only where the parse keeps it.
        {"blanks dropped", "<r>" + Repeated("<abcd/>\n", many) + "</r>", false, ""},
        {"blanks kept", "<r>" + Repeated("<abcd/>\n", many) + "</r>", true, tooManyNodes.c_str()},
        {"blanks kept in mixed content", "<r>x" + Repeated("<abcd/>\n", many) + "</r>", false, tooManyNodes.c_str()},
        {"blanks kept under xml:space", "<r xml:space=\"preserve\">" + Repeated("<abcd/>\n", many) + "</r>", false,
         tooManyNodes.c_str()},
        // 17 bytes: two nodes are within the bound, three are not.
        {"a value is a node of its own", "<r>" + Repeated("<efghijkl a=\"1\"/>", many) + "</r>", false,
         tooManyNodes.c_str()},
        {"an empty value is none", "<r>" + Repeated("<efghijklm a=\"\"/>", many) + "</r>", false, ""},
        // 14 bytes: one node is within the bound, two are not.
        {"comments are nodes", "<r>" + Repeated("<abcd/><!---->", many) + "</r>", false, tooManyNodes.c_str()},
        {"blanks in their place are none", "<r>" + Repeated("<abcd/>       ", many) + "</r>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XmlDocument doc;
        doc.SetPreserveWhiteSpace(c.preserve);
        const bool loaded = doc.LoadXML(c.text);
        ExpectLoadedOrRefused(doc, loaded, c.refusal);
    }
}

TEST(XmlBounds, TheBytesAreReadInTheEncodingTheParserReadsThem)
{
    const std::string attributes = "<r" + EmptyAttributes(300) + "/>";
    const std::string small = "<r a=\"1\"><s/>x</r>";
    const std::string tooMany = "Excessive number of attributes in one element";
    const std::string unsupported = "Unsupported encoding: ";
    struct Case {
        const char* label;
        std::string bytes;
        const char* refusal; // empty: loads
    };
    const std::vector<Case> cases = {
        {"UTF-16LE with its mark", "\xFF\xFE" + Widened(attributes, 2, false), tooMany.c_str()},
        {"UTF-16BE by its declaration",
         Widened("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + attributes, 2, true), tooMany.c_str()},
        {"UTF-16LE, a small document", "\xFF\xFE" + Widened(small, 2, false), ""},
        {"UTF-16BE that says so", Widened("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>" + small, 2, true), ""},
        {"UTF-16 that declares another encoding",
         "\xFF\xFE" + Widened("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + small, 2, false),
         unsupported.c_str()},
        {"UCS-4", Widened(attributes, 4, true), tooMany.c_str()},
        {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40\xA5\x85", unsupported.c_str()},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + attributes, tooMany.c_str()},
        {"ISO-8859-1, a small document", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>Jos\xE9</r>", ""},
        // Read as bytes, "\x81]" would close the CDATA section and hide the
        // element in a comment; in Shift_JIS it is one character, and the
        // element is real.
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><![CDATA[\x81]]><!--]]>" + attributes + "--></r>",
         tooMany.c_str()},
        {"Shift_JIS, a small document", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x81]</r>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XmlDocument doc;
        const bool loaded = doc.LoadBytes(c.bytes);
        ExpectLoadedOrRefused(doc, loaded, c.refusal);
    }
}

// Every real document in reach loads with white space dropped and kept,
// and so does a batch of them pretty-printed with the least indentation.
TEST(XmlBounds, RealDocumentsReadAsBefore)
{
    std::vector<std::string> files;
    for (const std::string& folder : {test::SharedDir() + "fixtures", test::SourceDir() + "data/templates-src",
                                      test::SharedDir() + "schemas/3.00"})
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".xml" || entry.path().extension() == ".xsd" ||
                entry.path().extension() == ".rtm")
                files.push_back(entry.path().string());
    ASSERT_GT(files.size(), 50u);
    for (const std::string& file : files) {
        const std::string bytes = test::ReadAll(file);
        XmlDocument plain;
        if (!plain.LoadBytes(bytes))
            continue; // a template with placeholders, not yet XML
        XmlDocument kept;
        kept.SetPreserveWhiteSpace(true);
        EXPECT_TRUE(kept.LoadBytes(bytes)) << file << ": " << kept.ParseError().reason;
    }
    std::string proc = test::ReadFixture("cteProc300_hom_PR.xml");
    proc.erase(0, proc.find("?>") + 2);
    proc = std::regex_replace(proc, std::regex(">\\s+<"), ">\r\n <");
    const std::string batch = "<lote>" + Repeated(proc, 300) + "</lote>";
    ASSERT_GT(batch.size(), kXmlBaseNodes * kXmlBytesPerNode);
    for (bool preserve : {false, true}) {
        XmlDocument doc;
        doc.SetPreserveWhiteSpace(preserve);
        EXPECT_TRUE(doc.LoadXML(batch)) << doc.ParseError().reason;
    }
}

// After its first fatal error libxml2 reads on to the end, reporting one
// error for each bad reference: the parse stops there instead.
TEST(XmlBounds, AParseStopsAtItsFirstFatalError)
{
    const std::string text = "<r>" + Repeated("&a;", 10000) + "</r>";
    struct Count {
        static void Error(void* parser, xmlErrorPtr error)
        {
            ++*static_cast<int*>(static_cast<xmlParserCtxtPtr>(parser)->_private);
            StopParserAtFatalError(parser, error);
        }
    };
    int errors = 0;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    ASSERT_NE(parser, nullptr);
    parser->_private = &errors;
    parser->sax->serror = Count::Error;
    xmlDocPtr doc = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    EXPECT_EQ(doc, nullptr);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(parser);
    EXPECT_EQ(errors, 1);

    XmlDocument document;
    EXPECT_FALSE(document.LoadXML(text));
    EXPECT_EQ(document.ParseError().reason, "Entity 'a' not defined");
    EXPECT_EQ(document.ParseError().linepos, 7);
}

} // namespace
} // namespace qvt
