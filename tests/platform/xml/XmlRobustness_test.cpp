// Damaged and hostile variants of real documents: whatever loads must
// serialise into text that loads again to the same text, and nothing may
// crash (the sanitizer build runs this too).

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaCollection.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qvt {
namespace {

// Applies one of four random damages to a copy of text: flip one bit of a byte, erase up to 39
// bytes, copy up to 59 bytes to another place, or insert one of the markup pieces.
std::string Mutated(const std::string& text, std::mt19937& random)
{
    // The pieces include forbidden character references, stray CDATA ends, DOCTYPE and external
    // entity declarations, namespace redeclarations, an unbound prefix, and lone bytes that are
    // not valid UTF-8 on their own.
    static const std::vector<std::string> pieces = {
        "<", ">", "&", "&amp;", "&#0;", "&#x110000;", "]]>", "<![CDATA[", "<!DOCTYPE a>", "<!ENTITY x SYSTEM 'f'>",
        "\"", "'", "xmlns=\"\"", "xmlns:p=\"urn:p\"", "p:", "<?pi x?>", "<!--", "-->", "\xC3", "\xFF", " ", "\n",
    };
    std::string out = text;
    // Positions range over 0..size inclusive, so an insert can land at the end. An erase starting
    // at size removes nothing.
    auto at = [&] { return std::uniform_int_distribution<size_t>(0, out.size())(random); };
    switch (random() % 4) {
    case 0:  // flip a byte
        // An empty text has no byte to flip, and at() % 0 would divide by zero.
        if (!out.empty())
            out[at() % out.size()] ^= static_cast<char>(1 << (random() % 8));
        break;
    case 1: {  // drop a range
        size_t from = at();
        out.erase(from, random() % 40);
        break;
    }
    case 2: {  // repeat a range
        size_t from = at();
        out.insert(at(), out.substr(from, random() % 60));
        break;
    }
    default:  // insert a piece of markup
        out.insert(at(), pieces[random() % pieces.size()]);
    }
    return out;
}

TEST(XmlRobustness, DamagedAnswersLoadCleanlyOrNotAtAll)
{
    const std::vector<std::string> seeds = {
        test::ReadAll(test::SharedDir() + "fixtures/synthetic_retConsReciCTe300_with_real_protCTe_RN.xml"),
        test::ReadAll(test::SharedDir() + "fixtures/retEventoCTe300_cce_SP_hom_extracted.xml"),
        test::ReadAll(test::SharedDir() + "fixtures/req300_eventoCTe_cce_ped-eve.xml"),
    };
    XmlSchemaCollection schemas;
    schemas.Add("http://www.portalfiscal.inf.br/cte", test::SharedDir() + "schemas/3.00/retConsReciCTe_v3.00.xsd");
    // A fixed seed makes all 600 rounds repeat the same damages on every run.
    std::mt19937 random(20260101);
    int loaded = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text = seeds[static_cast<size_t>(round) % seeds.size()];
        // Each round applies 1 to 3 damages in turn; for example, round 5 applies 1 + 5 % 3 = 3.
        for (int m = 0, count = 1 + round % 3; m < count; ++m)
            text = Mutated(text, random);
        XmlDocument doc;
        // Even rounds keep blank text and odd rounds drop it, so both load modes meet damaged
        // input.
        doc.SetPreserveWhiteSpace(round % 2 == 0);
        if (!doc.LoadXML(text)) {
            // A refused load must still give a reason.
            EXPECT_FALSE(doc.ParseError().reason.empty());
            continue;
        }
        ++loaded;
        std::string xml = doc.Xml();
        XmlDocument again;
        // The second load keeps white space, so its output can be compared byte for byte with what
        // the first document wrote.
        again.SetPreserveWhiteSpace(true);
        ASSERT_TRUE(again.LoadXML(xml)) << again.ParseError().reason << "\n" << xml;
        EXPECT_EQ(again.Xml(), xml);
        // Every element, attribute and namespace node must have a name, and each element's own
        // serialisation must load as a document by itself.
        for (const XmlNode& node : doc.SelectNodes("//*|//@*|//namespace::*")) {
            ASSERT_FALSE(node.NodeName().empty());
            if (node.NodeType() == XmlNodeType::Element) {
                XmlDocument alone;
                EXPECT_TRUE(alone.LoadXML(node.Xml())) << node.Xml();
            }
        }
        // The result is ignored: validation only has to finish on whatever loaded.
        schemas.Validate(doc);
    }
    // Guards against damage so heavy that almost nothing loads, which would leave the round trip
    // untested.
    EXPECT_GT(loaded, 50);
}

} // namespace
} // namespace qvt
