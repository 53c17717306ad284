/*
 * Implements the name-based walking helpers on top of libxml2 nodes. The element tests read
 * libxml2's name and namespace fields directly. The child and sibling walks use XmlNode's own
 * navigation and skip every node that is not an element. FirstElementWhere builds a pre-order
 * traversal out of those walks. Prefix lookups go through a scope element and xmlSearchNs, so they
 * see declarations made on the element and on its ancestors.
 */
#include "platform/xml/XmlNodeWalk.h"

#include <libxml/tree.h>

#include <vector>

namespace qvt {

namespace {

// Converts a libxml2 string to std::string, turning null into an empty string.
std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// The element at which prefixes of `node` are looked up.
xmlNodePtr ScopeElement(const XmlNode& node)
{
    // An element answers for itself and an attribute for its owning element. Any other kind, a
    // null handle included, has no scope, so every lookup through it comes back empty.
    xmlNodePtr raw = node.Raw();
    if (!raw)
        return nullptr;
    if (raw->type == XML_ELEMENT_NODE)
        return raw;
    if (raw->type == XML_ATTRIBUTE_NODE)
        return raw->parent;
    return nullptr;
}

xmlNsPtr FindInScope(const XmlNode& node, const std::string& prefix)
{
    xmlNodePtr element = ScopeElement(node);
    if (!element)
        return nullptr;
    // An empty prefix is passed as null, which asks xmlSearchNs for the default namespace.
    return xmlSearchNs(element->doc, element,
                       prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
}

} // namespace

bool IsElement(const XmlNode& node) { return node.Raw() && node.Raw()->type == XML_ELEMENT_NODE; }

// Names are compared where libxml2 keeps them: a writer that looks for one
// child among many calls these for every sibling.
bool IsElementNamed(const XmlNode& node, const std::string& localName)
{
    return IsElement(node) && node.Raw()->name &&
           localName == reinterpret_cast<const char*>(node.Raw()->name);
}

bool IsElementNamed(const XmlNode& node, const std::string& localName, const std::string& namespaceURI)
{
    if (!IsElementNamed(node, localName))
        return false;
    // An element without a namespace has a null ns and matches only an empty namespaceURI.
    const xmlNs* ns = node.Raw()->ns;
    return namespaceURI == (ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "");
}

bool IsXsdElement(const XmlNode& node, const std::string& localName)
{
    return IsElementNamed(node, localName, kXsdNamespace);
}

XmlNodeList ElementChildren(const XmlNode& node)
{
    std::vector<XmlNode> children;
    for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
        children.push_back(child);
    return XmlNodeList(std::move(children));
}

XmlNodeList ElementChildren(const XmlNode& node, const std::string& localName)
{
    std::vector<XmlNode> children;
    for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
        if (IsElementNamed(child, localName))
            children.push_back(child);
    return XmlNodeList(std::move(children));
}

XmlNode FirstElementChild(const XmlNode& node)
{
    XmlNode child = node.FirstChild();
    while (child && !IsElement(child))
        child = child.NextSibling();
    return child;
}

XmlNode FirstElementChild(const XmlNode& node, const std::string& localName)
{
    XmlNode child = FirstElementChild(node);
    while (child && !IsElementNamed(child, localName))
        child = NextElementSibling(child);
    return child;
}

XmlNode NextElementSibling(const XmlNode& node)
{
    XmlNode sibling = node.NextSibling();
    while (sibling && !IsElement(sibling))
        sibling = sibling.NextSibling();
    return sibling;
}

XmlNode FirstElementWhere(const XmlNode& top, const std::function<bool(const XmlNode&)>& test)
{
    if (!IsElement(top))
        return {};
    // Walks in pre-order. It goes down to the first element child, else to the next element
    // sibling, else climbs until an ancestor has a next sibling. Example: top A with children B
    // (holding C) and D is visited as A, B, C, D.
    for (XmlNode node = top;;) {
        if (test(node))
            return node;
        // Next element in document order, without leaving the subtree.
        XmlNode next = FirstElementChild(node);
        // The node != top check stops the climb at top, so the walk never moves on to top's own
        // siblings. Once top is reached with nothing left, the walk ends with null.
        while (!next && node != top) {
            next = NextElementSibling(node);
            if (!next)
                node = node.ParentNode();
        }
        if (!next)
            return {};
        node = next;
    }
}

std::string PrefixOf(const std::string& qualifiedName)
{
    // Only the first colon splits the name: "a:b:c" gives prefix "a" and local name "b:c".
    auto colon = qualifiedName.find(':');
    return colon == std::string::npos ? std::string() : qualifiedName.substr(0, colon);
}

std::string LocalNameOf(const std::string& qualifiedName)
{
    auto colon = qualifiedName.find(':');
    return colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

std::string LookupNamespaceURI(const XmlNode& node, const std::string& prefix)
{
    xmlNsPtr ns = FindInScope(node, prefix);
    return ns ? Str(ns->href) : std::string();
}

// Checks the declaration itself rather than its URI, because a prefix bound to an empty URI
// (xmlns="") makes LookupNamespaceURI return the same empty string as an undeclared one.
bool IsPrefixDeclared(const XmlNode& node, const std::string& prefix) { return FindInScope(node, prefix) != nullptr; }

} // namespace qvt
