#pragma once
// A node of an XmlDocument and the lists that selections and child walks
// return. Nodes are light, non-owning handles: they stay valid while their
// document lives and the node is not freed by a change of its ancestors
// (SetText on a parent, a new load of the document). A default-made handle
// is null: its readers give empty answers, its writers raise EXmlError.

#include "platform/xml/XmlException.h"

#include <cstddef>
#include <string>
#include <vector>

struct _xmlNode;

namespace qvt {

class XmlNodeList;

/// Kinds of node, numbered as the DOM numbers them. Namespace declarations
/// (xmlns and xmlns:p) appear as attributes, as the DOM shows them.
enum class XmlNodeType {
    Null = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

/// One node: element, attribute, namespace declaration, text and the rest.
class XmlNode {
public:
    XmlNode() = default;
    /// Wraps a libxml2 node (for the signing layer and other libxml2 users).
    explicit XmlNode(_xmlNode* node) : node_(node) {}
    /// A namespace declaration shown as an attribute: the libxml2 xmlNs and
    /// the element that declares it.
    XmlNode(_xmlNode* declaration, _xmlNode* owner) : node_(declaration), owner_(owner) {}

    /// True for a handle that refers to a node.
    explicit operator bool() const { return node_ != nullptr; }
    bool IsNull() const { return node_ == nullptr; }
    bool operator==(const XmlNode& other) const { return node_ == other.node_ && owner_ == other.owner_; }
    bool operator!=(const XmlNode& other) const { return !(*this == other); }

    XmlNodeType NodeType() const;
    /// Qualified name ("cte:infCte", "xmlns:ds", "#text", "#comment").
    std::string NodeName() const;
    /// Local name without prefix ("infCte"); the prefix for an xmlns:p
    /// declaration, "xmlns" for a default one; empty for texts.
    std::string BaseName() const;
    std::string LocalName() const { return BaseName(); }
    /// The prefix of the name, empty when it has none.
    std::string Prefix() const;
    /// The namespace URI of the name, empty when it has none.
    std::string NamespaceURI() const;

    /// All text below the node (an element), the value (an attribute or a
    /// namespace declaration), or the content (text, comment, PI).
    std::string Text() const;
    /// Replaces the node's content with `text` taken literally (no markup,
    /// no entities). Children of an element are freed.
    void SetText(const std::string& text);

    /// The node as XML, without declaration. An element carries the namespace
    /// declarations that it and its descendants use, also those inherited
    /// from its ancestors, so the text stands on its own.
    std::string Xml() const;

    /// Attributes of an element, namespace declarations first; empty for
    /// other nodes.
    XmlNodeList Attributes() const;
    /// True when the element has the attribute ("versao", "ds:Id",
    /// "xmlns:cte").
    bool HasAttribute(const std::string& name) const;
    /// The attribute's value; empty when absent.
    std::string GetAttribute(const std::string& name) const;
    /// The attribute node; null when absent.
    XmlNode GetAttributeNode(const std::string& name) const;
    /// Sets (adds or replaces) an attribute, the value taken literally. A
    /// name "xmlns" or "xmlns:p" declares a namespace (the same declaration
    /// below becomes redundant and is dropped; another URI for a prefix this
    /// element already declares raises EXmlError); a name "p:n" needs p
    /// declared in scope.
    void SetAttribute(const std::string& name, const std::string& value);
    /// Removes the attribute when present.
    void RemoveAttribute(const std::string& name);

    /// A snapshot of the children, in order.
    XmlNodeList ChildNodes() const;
    bool HasChildNodes() const;
    XmlNode FirstChild() const;
    XmlNode LastChild() const;
    XmlNode NextSibling() const;
    XmlNode PreviousSibling() const;
    /// The parent; null for attributes, the document node and detached nodes.
    XmlNode ParentNode() const;

    /// Appends `child` as the last child and returns it. A child that sits
    /// elsewhere in the same document moves; a node of another document is
    /// copied in (the copy is returned). Redundant namespace declarations are
    /// dropped.
    XmlNode AppendChild(XmlNode child);
    /// Makes a new element the last child and returns it: the same as
    /// XmlDocument::CreateElement, SetText(`text`) and AppendChild, made in
    /// place. It takes the declaration in scope for its prefix when that
    /// names `namespaceURI`, and declares the namespace itself otherwise. For
    /// writers that build large documents element by element.
    XmlNode AppendElement(const std::string& qualifiedName, const std::string& namespaceURI,
                          const std::string& text = "");
    /// Inserts `child` before `reference` (a child of this node; null
    /// appends) and returns it, with AppendChild's rules.
    XmlNode InsertBefore(XmlNode child, XmlNode reference);
    /// Detaches `child` (which must be a child of this node) and returns it;
    /// it lives on with the document and may be appended again.
    XmlNode RemoveChild(XmlNode child);
    /// Puts `child` where `old` (a child of this node) stands, with
    /// AppendChild's rules, and returns `old`, detached as by RemoveChild.
    XmlNode ReplaceChild(XmlNode child, XmlNode old);
    /// A detached copy of this node (with its subtree when `deep`) in the
    /// same document, carrying the namespace declarations it uses.
    XmlNode CloneNode(bool deep) const;

    /// First node that `xpath` selects from this node; null when none.
    /// Prefixes are those of the document's "SelectionNamespaces".
    XmlNode SelectSingleNode(const std::string& xpath) const;
    /// Every node that `xpath` selects from this node, in document order.
    XmlNodeList SelectNodes(const std::string& xpath) const;

    /// Line of the node in the text it was loaded from; 0 when unknown.
    long Line() const;

    /// The libxml2 node (for attributes an xmlAttr, for namespace
    /// declarations an xmlNs); null for a null handle.
    _xmlNode* Raw() const { return node_; }

private:
    void RequireElement(const char* operation) const;

    _xmlNode* node_ = nullptr;
    // For a namespace declaration: the element that declares it.
    _xmlNode* owner_ = nullptr;
};

/// An ordered, fixed list of nodes (a selection or a snapshot of children).
class XmlNodeList {
public:
    XmlNodeList() = default;
    explicit XmlNodeList(std::vector<XmlNode> nodes) : nodes_(std::move(nodes)) {}

    int Length() const { return static_cast<int>(nodes_.size()); }
    bool Empty() const { return nodes_.empty(); }
    /// The node at `index` (from 0); null outside the list.
    XmlNode Item(int index) const;

    std::vector<XmlNode>::const_iterator begin() const { return nodes_.begin(); }
    std::vector<XmlNode>::const_iterator end() const { return nodes_.end(); }

private:
    std::vector<XmlNode> nodes_;
};

} // namespace qvt
