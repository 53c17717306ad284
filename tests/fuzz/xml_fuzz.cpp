// XML text from outside (answers, logs, documents a host hands in) through
// the DOM, its XPath selection and serialisation, the utility object's XML
// picks and the XML text helpers.
//
// The input is the XML text, optionally after header lines that add picks of
// their own: "#ns <declarations>" (as SelectionNamespaces takes them) and
// "#xpath <expression>". Files without such lines (the sample documents) are
// plain XML inputs.
//
// Promises checked: a loaded document serialises to text that loads again,
// and so does any element serialised on its own (it carries the namespace
// declarations it inherits), also after a deep copy of it is appended; a
// value set as an element's text or an attribute (the input's start, when it
// is text XML can hold) reads back unchanged after a save and a load.

#include "FuzzSupport.h"

#include "foundations/qvtCTeXMLUtils.h"
#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <vector>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

constexpr const char* kNamespaces =
    "xmlns:cte='http://www.portalfiscal.inf.br/cte' xmlns:ds='http://www.w3.org/2000/09/xmldsig#' "
    "xmlns:soap='http://www.w3.org/2003/05/soap-envelope'";

// The picks the library makes of answers, logs and documents.
const char* const kPicks[] = {
    "//cte:infCte",
    "//cte:CTe/cte:infCte/@Id",
    "/soap:Envelope/soap:Body/*",
    "//*[local-name()='protCTe']//*[local-name()='infProt']//*[local-name()='nProt']",
    "//*[local-name()='nRec']",
    "//*[local-name()='eventoCTe']/*[local-name()='infEvento']",
    "//ds:Signature/ds:SignedInfo/ds:Reference/ds:DigestValue",
    "(//*[local-name()='chCTe'])[2]",
    "//*[ local-name()=\"CTe\"][1]//*[local-name()=\"infModal\"]/*",
    "//@*",
    "//comment() | //processing-instruction()",
};

struct Input {
    std::vector<std::string> namespaces;
    std::vector<std::string> xpaths;
    std::string xml;
};

Input Split(const std::string& text)
{
    Input input;
    size_t at = 0;
    while (at < text.size() && text[at] == '#') {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("#ns ", 0) == 0)
            input.namespaces.push_back(line.substr(4));
        else if (line.rfind("#xpath ", 0) == 0)
            input.xpaths.push_back(line.substr(7));
        else
            break;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    input.xml = text.substr(at);
    return input;
}

void Loads(const std::string& xml, const char* what)
{
    qvt::XmlDocument again;
    const bool loaded = again.LoadXML(xml);
    Require(loaded, (std::string(what) + ": " + again.ParseError().reason).c_str());
}

// Reads every node of the document, each element also serialised on its own.
void ReadEveryNode(const qvt::XmlDocument& document)
{
    std::vector<qvt::XmlNode> pending;
    for (const qvt::XmlNode& node : document.ChildNodes())
        pending.push_back(node);
    // Serialising every element is quadratic in the size; the first ones show enough.
    int elementsSerialised = 0;
    while (!pending.empty()) {
        const qvt::XmlNode node = pending.back();
        pending.pop_back();
        (void)node.NodeType();
        (void)node.NodeName();
        (void)node.BaseName();
        (void)node.Prefix();
        (void)node.NamespaceURI();
        (void)node.Text();
        (void)node.Line();
        (void)node.ParentNode();
        (void)node.PreviousSibling();
        for (const qvt::XmlNode& attribute : node.Attributes()) {
            (void)attribute.Text();
            (void)node.GetAttribute(attribute.NodeName());
            (void)node.HasAttribute(attribute.NodeName());
        }
        if (node.NodeType() == qvt::XmlNodeType::Element && ++elementsSerialised <= 200)
            Loads(node.Xml(), "an element serialised on its own does not load");
        for (const qvt::XmlNode& child : node.ChildNodes())
            pending.push_back(child);
    }
}

void Select(const qvt::XmlDocument& document, const std::string& xpath)
{
    Expect([&] {
        for (const qvt::XmlNode& node : document.SelectNodes(xpath)) {
            (void)node.Text();
            (void)node.Xml();
        }
        (void)document.SelectSingleNode(xpath);
    });
}

void ThroughTheDom(const Input& input)
{
    qvt::XmlDocument document;
    if (!document.LoadXML(input.xml)) {
        Require(document.ParseError().errorCode != 0, "a failed load without an error code");
        return;
    }
    Loads(document.Xml(), "a loaded document does not serialise to XML that loads");
    Loads(document.Xml(true), "a loaded document with its declaration does not load again");
    ReadEveryNode(document);

    document.SetSelectionNamespaces(kNamespaces);
    for (const char* pick : kPicks)
        Select(document, pick);
    for (const std::string& namespaces : input.namespaces)
        Expect([&] { document.SetSelectionNamespaces(namespaces); });
    for (const std::string& xpath : input.xpaths)
        Select(document, xpath);

    // A copy of the root appended below itself, then the first child taken out.
    Expect([&] {
        qvt::XmlNode root = document.DocumentElement();
        if (!root)
            return;
        root.AppendChild(root.CloneNode(true));
        if (root.FirstChild())
            root.RemoveChild(root.FirstChild());
        Loads(document.Xml(), "an edited document does not serialise to XML that loads");
        Loads(root.Xml(), "an edited root does not serialise to XML that loads");
    });
}

// Text that an XML 1.0 document can hold: valid UTF-8 of allowed characters.
bool IsXmlText(const std::string& text)
{
    if (!qvt::IsValidUtf8(text))
        return false;
    for (const char32_t c : qvt::Utf8Decode(text)) {
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed)
            return false;
    }
    return true;
}

void ValuesReadBackUnchanged(const std::string& text)
{
    const std::string value = text.substr(0, 512);
    if (!IsXmlText(value))
        return;
    qvt::XmlDocument document;
    qvt::XmlNode root = document.AppendChild(document.CreateElement("cte:protCTe", "http://www.portalfiscal.inf.br/cte"));
    root.SetAttribute("versao", value);
    root.AppendChild(document.CreateElement("xMotivo")).SetText(value);

    qvt::XmlDocument again;
    again.SetPreserveWhiteSpace(true);
    Require(again.LoadXML(document.Xml(true)), "a document built with a value does not load");
    Require(again.DocumentElement().GetAttribute("versao") == value, "an attribute value changed on its way");
    Require(again.DocumentElement().FirstChild().Text() == value, "an element's text changed on its way");
}

void ThroughTheUtilities(const Input& input)
{
    const qvt::TqvtMirelUtils utils;
    const std::string& xml = input.xml;
    Expect([&] { utils.GetValueTag("chCTe", xml, "", 0); });
    Expect([&] { utils.GetValueTag("nProt", xml, "infProt", 1); });
    Expect([&] { utils.GetXMLNamespace(xml); });
    Expect([&] { utils.GetXMLAttributeByIndex(xml, 0); });
    Expect([&] { utils.GetXMLAttributeByIndex(xml, 2); });
    (void)utils.IsValidXml(xml);
    std::string value;
    Expect([&] { utils.XPathSelectSingleNode(xml, "//cte:infCte/@Id", value, kNamespaces, true); });
    std::vector<std::string> values;
    Expect([&] { utils.XPathSelectNodes(xml, "//*[local-name()='protCTe']", values, "", false); });
    for (const std::string& xpath : input.xpaths)
        for (const std::string& namespaces : input.namespaces)
            Expect([&] { utils.XPathSelectSingleNode(xml, xpath, value, namespaces, false); });

    (void)qvt::IsValidXml(xml);
    Expect([&] { qvt::UnindentXml(xml); });
    Expect([&] { qvt::CompressXML(xml); });
    Expect([&] { qvt::ReformatXml(xml); });
    Expect([&] {
        qvt::TqvtXPath picker;
        picker.SetXMl(xml);
        picker.AddNameSpace(kNamespaces);
        picker.SelectSingleNode("//cte:infCte");
        picker.SelectNodes("//cte:det | //cte:infNFe");
        (void)picker.GetNode();
        (void)picker.Xml();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Input input = Split(qvt::fuzz::Text(data, size));
    ThroughTheDom(input);
    ThroughTheUtilities(input);
    ValuesReadBackUnchanged(input.xml);
    qvt::fuzz::CleanFolder();
    return 0;
}
