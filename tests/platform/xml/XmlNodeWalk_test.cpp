/*
 * Checks the helpers that walk an XmlDocument tree one element at a time. They list and find
 * element children and siblings, optionally filtered by local name. They tell XSD declarations
 * apart from elements of the same name in other namespaces. They also split qualified names and
 * resolve prefixes through the declarations in scope. Most tests load kSchema, whose comment,
 * annotation, nested sequence and foreign-namespace lookalike give each helper something to skip
 * or to match. The last test walks a real schema file from the shared test folder.
 */
#include "platform/xml/XmlNodeWalk.h"

#include "platform/xml/XmlDocument.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

// Collects each node's NodeName with its prefix, so expectations read as "xs:element" rather than
// as a bare local name.
std::vector<std::string> Names(const XmlNodeList& nodes)
{
    std::vector<std::string> names;
    for (const XmlNode& n : nodes)
        names.push_back(n.NodeName());
    return names;
}

// urn:t is the default namespace at the root. The <other> element redeclares the default as urn:o,
// so its child <element> matches by local name but is not an XSD declaration.
const std::string kSchema =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:t\" targetNamespace=\"urn:t\">\n"
    "  <!-- a comment -->\n"
    "  <xs:annotation><xs:documentation>doc</xs:documentation></xs:annotation>\n"
    "  <xs:element name=\"a\" type=\"TA\"/>\n"
    "  <xs:complexType name=\"TA\"><xs:sequence>\n"
    "    <xs:element name=\"b\" type=\"xs:string\" maxOccurs=\"unbounded\"/>\n"
    "    <xs:element name=\"c\" type=\"xs:string\"/>\n"
    "  </xs:sequence></xs:complexType>\n"
    "  <other xmlns=\"urn:o\"><element/></other>\n"
    "</xs:schema>";

TEST(XmlNodeWalk, WalksElementChildrenOnly)
{
    XmlDocument doc;
    doc.SetPreserveWhiteSpace(true);  // blanks and comments stay between the declarations
    ASSERT_TRUE(doc.LoadXML(kSchema));
    XmlNode schema = doc.DocumentElement();
    // With white space preserved, the blank text and the comment count among ChildNodes, so a
    // strictly larger count shows that ElementChildren drops them.
    EXPECT_GT(schema.ChildNodes().Length(), ElementChildren(schema).Length());
    EXPECT_EQ(Names(ElementChildren(schema)),
              (std::vector<std::string>{"xs:annotation", "xs:element", "xs:complexType", "other"}));
    // The filter compares local names, so "element" finds xs:element. The <element> nested under
    // <other> is not a direct child, so it is not listed.
    EXPECT_EQ(Names(ElementChildren(schema, "element")), (std::vector<std::string>{"xs:element"}));
    EXPECT_EQ(FirstElementChild(schema).NodeName(), "xs:annotation");
    EXPECT_EQ(FirstElementChild(schema, "complexType").NodeName(), "xs:complexType");
    EXPECT_FALSE(FirstElementChild(schema, "simpleType"));
    // <other> is the last element child, and the blank text after it is not returned as a sibling,
    // so the result is a null node.
    EXPECT_FALSE(NextElementSibling(FirstElementChild(schema, "other")));

    // The first element child of the complexType is xs:sequence, whose two declarations are read
    // next.
    XmlNode sequence = FirstElementChild(FirstElementChild(schema, "complexType"));
    std::vector<std::string> declared;
    for (const XmlNode& e : ElementChildren(sequence))
        declared.push_back(e.GetAttribute("name") + ":" + e.GetAttribute("maxOccurs"));
    EXPECT_EQ(declared, (std::vector<std::string>{"b:unbounded", "c:"}));
    // A default-constructed, null node yields an empty list rather than failing.
    EXPECT_TRUE(ElementChildren(XmlNode()).Empty());
}

TEST(XmlNodeWalk, TellsXsdDeclarationsFromLookAlikes)
{
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXML(kSchema));
    XmlNode schema = doc.DocumentElement();
    XmlNode element = FirstElementChild(schema, "element");
    XmlNode lookAlike = FirstElementChild(FirstElementChild(schema, "other"));
    EXPECT_TRUE(IsXsdElement(element, "element"));
    // Without a namespace argument, IsElementNamed compares the local name only. IsXsdElement also
    // requires the XSD namespace, which the lookalike in urn:o lacks.
    EXPECT_TRUE(IsElementNamed(lookAlike, "element"));
    EXPECT_FALSE(IsXsdElement(lookAlike, "element"));
    EXPECT_TRUE(IsElementNamed(lookAlike, "element", "urn:o"));
    EXPECT_FALSE(IsXsdElement(element, "complexType"));
    // An attribute node is never an element.
    EXPECT_FALSE(IsElement(element.GetAttributeNode("name")));
}

TEST(XmlNodeWalk, SplitsAndResolvesQualifiedNames)
{
    struct Case {
        std::string name, prefix, local;
    };
    // A name with two colons splits at the first one, and a name with none has an empty prefix.
    for (const Case& c : std::vector<Case>{{"xs:string", "xs", "string"}, {"TUf", "", "TUf"},
                                           {"a:b:c", "a", "b:c"}, {"", "", ""}}) {
        EXPECT_EQ(PrefixOf(c.name), c.prefix) << c.name;
        EXPECT_EQ(LocalNameOf(c.name), c.local) << c.name;
    }
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXML(kSchema));
    XmlNode element = FirstElementChild(doc.DocumentElement(), "element");
    EXPECT_EQ(LookupNamespaceURI(element, "xs"), kXsdNamespace);
    // The empty prefix resolves to the default namespace in scope, which is urn:t, declared on the
    // root.
    EXPECT_EQ(LookupNamespaceURI(element, ""), "urn:t");
    // An attribute node resolves prefixes through the scope of its owner element.
    EXPECT_EQ(LookupNamespaceURI(element.GetAttributeNode("type"), "xs"), kXsdNamespace);
    EXPECT_EQ(LookupNamespaceURI(element, "nope"), "");
    EXPECT_TRUE(IsPrefixDeclared(element, "xs"));
    EXPECT_FALSE(IsPrefixDeclared(element, "nope"));
    XmlNode inner = FirstElementChild(FirstElementChild(doc.DocumentElement(), "other"));
    // The default declaration on <other> overrides the root's for that element's descendants.
    EXPECT_EQ(LookupNamespaceURI(inner, ""), "urn:o");
}

TEST(XmlNodeWalk, WalksANationalSchema)
{
    XmlDocument xsd;
    // The national 3.00 schema has exactly one include. Its root element's type is prefixed, so
    // the prefix is resolved to the namespace it names.
    ASSERT_TRUE(xsd.Load(test::SharedDir() + "schemas/3.00/enviCTe_v3.00.xsd"));
    XmlNode schema = xsd.DocumentElement();
    XmlNodeList includes = ElementChildren(schema, "include");
    ASSERT_EQ(includes.Length(), 1);
    EXPECT_EQ(includes.Item(0).GetAttribute("schemaLocation"), "cteTiposBasico_v3.00.xsd");
    XmlNode root = FirstElementChild(schema, "element");
    EXPECT_EQ(root.GetAttribute("name"), "enviCTe");
    EXPECT_EQ(LookupNamespaceURI(root, PrefixOf(root.GetAttribute("type"))), "http://www.portalfiscal.inf.br/cte");
}

} // namespace
} // namespace qvt
