#pragma once
// Small helpers for code that walks a DOM by names, as the schema-driven
// dataset engine walks XSD documents (xs:element, xs:complexType,
// xs:sequence ...) and the readers walk CT-e documents: element children
// only, names without prefix, and prefixes of names written in attribute
// values ("xs:string", "tns:TUf").

#include "platform/xml/XmlNode.h"

#include <functional>
#include <string>

namespace qvt {

/// The W3C XML Schema namespace.
inline const std::string kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

/// True for an element node.
bool IsElement(const XmlNode& node);
/// True for an element whose local name is `localName`, in any namespace.
bool IsElementNamed(const XmlNode& node, const std::string& localName);
/// True for an element with that local name in `namespaceURI` ("" for
/// none).
bool IsElementNamed(const XmlNode& node, const std::string& localName, const std::string& namespaceURI);
/// True for an XSD declaration of that kind ("element", "complexType").
bool IsXsdElement(const XmlNode& node, const std::string& localName);

/// The element children of `node`, in order; texts, comments and PIs left
/// out.
XmlNodeList ElementChildren(const XmlNode& node);
/// The element children with local name `localName` (any namespace).
XmlNodeList ElementChildren(const XmlNode& node, const std::string& localName);
/// The first element child; null when none.
XmlNode FirstElementChild(const XmlNode& node);
/// The first element child with that local name; null when none.
XmlNode FirstElementChild(const XmlNode& node, const std::string& localName);
/// The next element sibling; null when none.
XmlNode NextElementSibling(const XmlNode& node);
/// The first element, in document order, of the subtree of `top` (`top`
/// included) for which `test` holds; null when none. The walk stops there.
XmlNode FirstElementWhere(const XmlNode& top, const std::function<bool(const XmlNode&)>& test);

/// The part of a qualified name before the first ":"; empty without one.
std::string PrefixOf(const std::string& qualifiedName);
/// The part after the first ":"; the whole name without one.
std::string LocalNameOf(const std::string& qualifiedName);
/// The namespace URI bound to `prefix` ("" for the default namespace) in
/// scope at `node` (an element, or an attribute's element); empty when the
/// prefix is not declared there.
std::string LookupNamespaceURI(const XmlNode& node, const std::string& prefix);
/// Whether `prefix` is declared in scope at `node` (tells an undeclared
/// prefix apart from one bound to an empty URI).
bool IsPrefixDeclared(const XmlNode& node, const std::string& prefix);

} // namespace qvt
