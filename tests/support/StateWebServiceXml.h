#pragma once
// The little DOM over libxml2 and the text helpers that the local state web
// service and the answer code of its services (each in a source file of its
// own) share. Only for tests/support.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qvt::test::detail {

/// The layout's version of the verifying application, in every answer.
inline constexpr const char* kVerAplicTeste = "QVT-TESTE-1.00";

bool SameAscii(const std::string& a, const std::string& b);
/// True for exactly `length` characters "0" to "9".
bool AllDigits(const std::string& text, std::size_t length);
/// The five XML special characters as entities.
std::string Escape(const std::string& text);
/// <name>text escaped</name>.
std::string Element(const std::string& name, const std::string& text);

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

/// Parses text from the network: no network access, no entities, no
/// DOCTYPE; null with the reason in `error` when it is not usable.
Doc ParseUntrusted(const std::string& text, std::string& error);
/// An element of that local name in that namespace.
bool Is(xmlNodePtr node, const std::string& localName, const std::string& ns);
std::vector<xmlNodePtr> ChildElements(xmlNodePtr parent);
/// The first child element of that name and namespace; null when none.
xmlNodePtr Child(xmlNodePtr parent, const std::string& localName, const std::string& ns);
/// The text content; empty for null.
std::string Text(xmlNodePtr node);
/// The text of the first child of that name in the CT-e namespace.
std::string ChildText(xmlNodePtr parent, const std::string& localName);
std::string Attribute(xmlNodePtr node, const char* name);
/// The element as a document of its own, with the namespaces it inherits declared on it.
std::string Standalone(xmlNodePtr node);
/// "action" parameter of a SOAP 1.2 content type; empty when absent.
std::string ActionOf(const std::string& contentType);
/// Now in the layout's form: with the zone from layout 3.00 on.
std::string ReceivedAt(const std::string& versao);
std::string TwoDigitYear();
std::string ZeroFilled(long long value, std::size_t width);

} // namespace qvt::test::detail
