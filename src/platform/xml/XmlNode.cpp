/*
 * Gives libxml2's tree a DOM-style face: XmlNode reads names, text and attributes, changes the
 * tree, serialises nodes and runs XPath, all through a raw libxml2 pointer it holds; for a
 * namespace declaration it also keeps the element that owns it in owner_. The tree belongs to the
 * document whose DocState is found through doc->_private. Nodes taken out of the tree by
 * RemoveChild, ReplaceChild or CloneNode enter that state's detached set and leave it when linked
 * again, so DocState::Reset can free them with the document. Namespace declarations pass as
 * attribute nodes, and linking or unlinking reconciles declarations so a subtree keeps its names.
 * XPath uses one context per document, whose prefix bindings SetNamespaces keeps current.
 */
#include "platform/xml/XmlNode.h"

#include "platform/xml/XmlDocumentState.h"
#include "platform/xml/XmlEscape.h"
#include "platform/xml/XmlLibrary.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace qvt {

namespace {

// The namespace URI that NamespaceURI reports for every namespace declaration, prefixed or
// default.
const char* const kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// libxml2's option of xmlDOMWrapReconcileNamespaces that drops declarations
// already in scope; its enum is not in the public headers.
constexpr int kReconcileRemoveRedundant = 1;

// A null pointer becomes an empty string, so libxml2's optional names (a missing prefix, say) can
// be compared and joined without checks.
std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }
// Borrows the string's buffer: valid only while `text` lives unchanged, so a temporary serves only
// within the one call it is built for.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// Takes a string libxml2 allocated and frees it.
std::string Take(xmlChar* text)
{
    std::string s = Str(text);
    xmlFree(text);
    return s;
}

// These casts work because libxml2 puts the `type` field of xmlNs where xmlNode keeps its own, so
// a declaration read as a node shows XML_NAMESPACE_DECL; other fields must not be read through the
// wrong view.
xmlNsPtr AsNs(xmlNodePtr node) { return reinterpret_cast<xmlNsPtr>(node); }
xmlNodePtr AsNode(xmlNsPtr ns) { return reinterpret_cast<xmlNodePtr>(ns); }
xmlNodePtr AsNode(xmlAttrPtr attr) { return reinterpret_cast<xmlNodePtr>(attr); }
xmlAttrPtr AsAttr(xmlNodePtr node) { return reinterpret_cast<xmlAttrPtr>(node); }

// Gives "p:n" when the namespace has a prefix, else the local name alone: local name "a" in a
// namespace with prefix "x" gives "x:a"; a default namespace gives "a".
std::string QualifiedName(const xmlChar* name, const xmlNs* ns)
{
    if (ns && ns->prefix)
        return Str(ns->prefix) + ":" + Str(name);
    return Str(name);
}

// Splits "p:n" into ("p", "n"); ("", "n") without prefix.
std::pair<std::string, std::string> SplitQName(const std::string& name)
{
    // Splits at the first colon, so "a:b:c" gives ("a", "b:c"); SetAttribute validates the name as
    // a QName before it gets here.
    auto colon = name.find(':');
    if (colon == std::string::npos)
        return {"", name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// "xmlns" declares the default namespace and "xmlns:p" declares p; XmlnsPrefix skips the six
// characters of "xmlns:", so "xmlns:soap" gives "soap" and "xmlns" gives "".
bool IsXmlnsName(const std::string& name) { return name == "xmlns" || name.rfind("xmlns:", 0) == 0; }
std::string XmlnsPrefix(const std::string& name) { return name == "xmlns" ? std::string() : name.substr(6); }

// Looks only at declarations made on this element, not inherited ones; the empty prefix finds the
// default declaration because Str turns its null prefix into "".
xmlNsPtr FindDeclaration(xmlNodePtr element, const std::string& prefix)
{
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next)
        if (Str(ns->prefix) == prefix)
            return ns;
    return nullptr;
}

// Matches the qualified name as written, prefix included, so "x:a" and "a" are different
// attributes, and two prefixes bound to one URI do not match each other.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& qualifiedName)
{
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (QualifiedName(a->name, a->ns) == qualifiedName)
            return a;
    return nullptr;
}

// What the serialiser writes, gathered in pieces of a few megabytes once it
// grows large: a node may be a whole answer of tens of megabytes, and one
// string doubling its way there would copy it over and over and take fresh
// memory at each step.
class SerialisedText {
public:
    // The write callback of libxml2's save context; returning `length` reports every byte as
    // taken, so the save never sees a short write.
    static int Append(void* self, const char* bytes, int length)
    {
        static_cast<SerialisedText*>(self)->Add(std::string_view(bytes, static_cast<size_t>(length)));
        return length;
    }

    // A single piece is moved out without a copy; several are joined into one string reserved at
    // the exact total, so the join allocates once.
    std::string Take()
    {
        if (pieces_.size() == 1)
            return std::move(pieces_.front());
        std::string text;
        text.reserve(size_);
        for (const std::string& piece : pieces_)
            text += piece;
        return text;
    }

private:
    // 4 MiB: the capacity each piece after the first reserves.
    static constexpr size_t kPiece = 4u << 20;

    void Add(std::string_view bytes)
    {
        // A new piece starts only when the current one holds at least kPiece / 4 (1 MiB) and the
        // bytes would not fit its capacity. Example: 2 MiB used of 4 MiB capacity, 100 more bytes
        // fit and are appended; once full, a new 4 MiB piece follows. The first piece grows as a
        // plain string, so small output stays small.
        if (pieces_.empty() || (pieces_.back().size() >= kPiece / 4 && pieces_.back().size() + bytes.size() > pieces_.back().capacity())) {
            pieces_.emplace_back();
            // Only pieces after the first reserve; a chunk larger than kPiece gets a piece sized
            // to it.
            if (pieces_.size() > 1)
                pieces_.back().reserve(std::max(kPiece, bytes.size()));
        }
        pieces_.back().append(bytes);
        size_ += bytes.size();
    }

    std::vector<std::string> pieces_;
    size_t size_ = 0;
};

// Written without a buffer of libxml2's in between to copy from.
std::string Serialize(xmlNodePtr node)
{
    SerialisedText text;
    // XML_SAVE_NO_DECL leaves out the "<?xml ...?>" line and XML_SAVE_AS_XML forces XML syntax;
    // the text is UTF-8.
    xmlSaveCtxtPtr save =
        xmlSaveToIO(SerialisedText::Append, nullptr, &text, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!save)
        throw EXmlError("cannot serialise XML");
    xmlSaveTree(save, node);
    // Closing flushes the rest through Append and reports a failed write or allocation, so the
    // text is returned only after it succeeds.
    if (xmlSaveClose(save) < 0)
        throw EXmlError("out of memory while serialising XML");
    return text.Take();
}

// True when `ns` is declared on `node` or on one of its ancestors up to `top`.
bool DeclaredWithin(const xmlNs* ns, xmlNodePtr node, xmlNodePtr top)
{
    // Climbs from `node` up to `top` inclusive and compares pointers: only the very xmlNs the name
    // points to counts, not another declaration of the same prefix and URI.
    for (xmlNodePtr n = node; n; n = n == top ? nullptr : n->parent)
        for (const xmlNs* d = n->nsDef; d; d = d->next)
            if (d == ns)
                return true;
    return false;
}

// True when every namespace that the subtree of `element` uses is declared
// inside the subtree: serialised where it stands, it then reads alone as it
// would copied out.
bool UsesOnlyOwnNamespaces(xmlNodePtr element)
{
    // A walk in document order without recursion, so a deep tree cannot exhaust the stack; only
    // elements are checked, since text and comments carry no namespace.
    for (xmlNodePtr node = element; node;) {
        if (node->type == XML_ELEMENT_NODE) {
            if (node->ns && !DeclaredWithin(node->ns, node, element))
                return false;
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                if (a->ns && !DeclaredWithin(a->ns, node, element))
                    return false;
        }
        // Next in document order within the subtree.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // Climbs to the first ancestor with a next sibling, stopping at `element` so the subtree
        // root's own siblings are never visited.
        while (node != element && !node->next)
            node = node->parent;
        node = node == element ? nullptr : node->next;
    }
    return true;
}

// An element on its own: a copy in a scratch document, which declares on the
// copy every namespace the subtree uses but inherited from above. A subtree
// that declares all it uses needs no copy (a whole answer's body, say).
std::string SerializeElement(xmlNodePtr element)
{
    // An element directly under the document has no ancestors to inherit from, so it serialises in
    // place, as does one that declares all it uses; only the rest pay for the copy.
    if ((element->parent && element->parent->type == XML_DOCUMENT_NODE) || UsesOnlyOwnNamespaces(element))
        return Serialize(element);
    // The scratch document is freed on every path, including when Serialize throws.
    xmlDocPtr scratch = xmlNewDoc(BAD_CAST "1.0");
    if (!scratch)
        throw EXmlError("out of memory while serialising XML");
    xmlNodePtr copy = xmlDocCopyNode(element, scratch, 1);
    if (!copy) {
        xmlFreeDoc(scratch);
        throw EXmlError("out of memory while serialising XML");
    }
    xmlDocSetRootElement(scratch, copy);
    std::string text;
    try {
        text = Serialize(copy);
    } catch (...) {
        xmlFreeDoc(scratch);
        throw;
    }
    xmlFreeDoc(scratch);
    return text;
}

// True when `candidate` is `node` or above it; linking such a candidate under `node` would make a
// cycle.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node)
{
    for (xmlNodePtr n = node; n; n = n->parent)
        if (n == candidate)
            return true;
    return false;
}

xmlDocPtr RequireDocument(xmlNodePtr node)
{
    if (!node->doc)
        throw EXmlError("node belongs to no document");
    return node->doc;
}

// Makes `child` ready to be linked under `parent`: a node of another
// document is copied, a node elsewhere in this one is unlinked.
xmlNodePtr PrepareForLink(xmlNodePtr parent, xmlNodePtr child)
{
    // Attributes, declarations and documents never become children here; attributes go through
    // SetAttribute.
    if (child->type == XML_ATTRIBUTE_NODE || child->type == XML_NAMESPACE_DECL ||
        child->type == XML_DOCUMENT_NODE)
        throw EXmlError("this kind of node cannot be a child");
    xmlDocPtr doc = RequireDocument(parent);
    // A node of another document is deep-copied into this one and the original stays where it is;
    // the caller gets the copy, not `child`.
    if (child->doc != doc) {
        xmlNodePtr copy = xmlDocCopyNode(child, doc, 1);
        if (!copy)
            throw EXmlError("cannot copy the node into the document");
        return copy;
    }
    // Example: appending an element to its own grandchild is refused here.
    if (IsAncestorOrSelf(child, parent))
        throw EXmlError("a node cannot become a child of itself or of its descendants");
    // Unlinking first keeps the node from sitting in two child lists after the add.
    if (child->parent)
        xmlUnlinkNode(child);
    return child;
}

// After a link: the node is no longer a detached root, and declarations that
// repeat what is already in scope are dropped.
xmlNodePtr FinishLink(xmlNodePtr requested, xmlNodePtr linked)
{
    // `linked` can differ from `requested`: xmlAddChild may merge a text node into a neighbouring
    // one and free it, so `requested` is erased from the detached set rather than left as a
    // pointer to freed memory.
    if (auto* state = xmlinternal::DocState::Of(linked))
        state->detached.erase(requested);
    // Reconciling with the redundant-removal option drops declarations on the linked subtree that
    // its new ancestors already make.
    if (linked->type == XML_ELEMENT_NODE)
        xmlDOMWrapReconcileNamespaces(nullptr, linked, kReconcileRemoveRedundant);
    return linked;
}

} // namespace

// ---- XmlNodeList ----------------------------------------------------------

XmlNode XmlNodeList::Item(int index) const
{
    // An index outside 0..Length()-1 gives a null node instead of an error; SelectSingleNode
    // relies on Item(0) of an empty list being null.
    if (index < 0 || index >= Length())
        return {};
    return nodes_[static_cast<size_t>(index)];
}

// ---- XmlNode: reading -----------------------------------------------------

void XmlNode::RequireElement(const char* operation) const
{
    if (!node_)
        throw EXmlError(std::string(operation) + " on a null node");
    if (node_->type != XML_ELEMENT_NODE)
        throw EXmlError(std::string(operation) + " needs an element");
}

// Namespace declarations report as Attribute, both DOCTYPE kinds as DocumentType, and any kind not
// listed as Null.
XmlNodeType XmlNode::NodeType() const
{
    if (!node_)
        return XmlNodeType::Null;
    switch (node_->type) {
    case XML_ELEMENT_NODE: return XmlNodeType::Element;
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL: return XmlNodeType::Attribute;
    case XML_TEXT_NODE: return XmlNodeType::Text;
    case XML_CDATA_SECTION_NODE: return XmlNodeType::CData;
    case XML_ENTITY_REF_NODE: return XmlNodeType::EntityReference;
    case XML_ENTITY_NODE: return XmlNodeType::Entity;
    case XML_PI_NODE: return XmlNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return XmlNodeType::Comment;
    case XML_DOCUMENT_NODE: return XmlNodeType::Document;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return XmlNodeType::DocumentType;
    case XML_DOCUMENT_FRAG_NODE: return XmlNodeType::DocumentFragment;
    case XML_NOTATION_NODE: return XmlNodeType::Notation;
    default: return XmlNodeType::Null;
    }
}

// Examples: element "soap:Body", declaration "xmlns:soap" or "xmlns", text "#text"; processing
// instructions, entity references and other kinds give libxml2's own name.
std::string XmlNode::NodeName() const
{
    if (!node_)
        return {};
    switch (node_->type) {
    case XML_ELEMENT_NODE: return QualifiedName(node_->name, node_->ns);
    case XML_ATTRIBUTE_NODE: return QualifiedName(node_->name, AsAttr(node_)->ns);
    case XML_NAMESPACE_DECL: {
        xmlNsPtr ns = AsNs(node_);
        return ns->prefix ? "xmlns:" + Str(ns->prefix) : std::string("xmlns");
    }
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: return Str(node_->name);
    }
}

// The local part without prefix; a declaration "xmlns:p" gives "p" and the default declaration
// gives "xmlns"; other kinds give empty.
std::string XmlNode::BaseName() const
{
    if (!node_)
        return {};
    switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: return Str(node_->name);
    case XML_NAMESPACE_DECL: {
        xmlNsPtr ns = AsNs(node_);
        return ns->prefix ? Str(ns->prefix) : std::string("xmlns");
    }
    default: return {};
    }
}

// A prefixed declaration reports "xmlns" as its prefix; the default declaration "xmlns" reports
// none, matching NodeName split at its colon.
std::string XmlNode::Prefix() const
{
    if (!node_)
        return {};
    if (node_->type == XML_ELEMENT_NODE && node_->ns)
        return Str(node_->ns->prefix);
    if (node_->type == XML_ATTRIBUTE_NODE && AsAttr(node_)->ns)
        return Str(AsAttr(node_)->ns->prefix);
    if (node_->type == XML_NAMESPACE_DECL && AsNs(node_)->prefix)
        return "xmlns";
    return {};
}

std::string XmlNode::NamespaceURI() const
{
    if (!node_)
        return {};
    if (node_->type == XML_ELEMENT_NODE && node_->ns)
        return Str(node_->ns->href);
    if (node_->type == XML_ATTRIBUTE_NODE && AsAttr(node_)->ns)
        return Str(AsAttr(node_)->ns->href);
    if (node_->type == XML_NAMESPACE_DECL)
        return kXmlnsNamespace;
    return {};
}

// A declaration's value is its URI; anything else returns libxml2's text content (for an element,
// the text of all descendants), freed after copying.
std::string XmlNode::Text() const
{
    if (!node_)
        return {};
    if (node_->type == XML_NAMESPACE_DECL)
        return Str(AsNs(node_)->href);
    return Take(xmlNodeGetContent(node_));
}

// Elements serialise standalone; a document joins its top-level children without separator or XML
// declaration; an attribute or declaration gives name="value" with the value escaped to read back
// exactly.
std::string XmlNode::Xml() const
{
    if (!node_)
        return {};
    switch (node_->type) {
    case XML_ELEMENT_NODE: return SerializeElement(node_);
    case XML_DOCUMENT_NODE: {
        std::string text;
        for (xmlNodePtr c = node_->children; c; c = c->next)
            text += XmlNode(c).Xml();
        return text;
    }
    case XML_ATTRIBUTE_NODE:
    case XML_NAMESPACE_DECL: return NodeName() + "=\"" + EscapeValue(Text(), XmlPlace::Attribute) + "\"";
    default: return Serialize(node_);
    }
}

// Declarations come first, then ordinary attributes, each in libxml2's order; declarations carry
// their element as owner so XPath from them has an element context.
XmlNodeList XmlNode::Attributes() const
{
    std::vector<XmlNode> list;
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return XmlNodeList(std::move(list));
    for (xmlNsPtr ns = node_->nsDef; ns; ns = ns->next)
        list.push_back(XmlNode(AsNode(ns), node_));
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
        list.push_back(XmlNode(AsNode(a)));
    return XmlNodeList(std::move(list));
}

// Names starting with "xmlns" go to the element's own declarations, the rest to attributes by
// qualified name; nothing found gives a null node.
XmlNode XmlNode::GetAttributeNode(const std::string& name) const
{
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return {};
    if (IsXmlnsName(name)) {
        xmlNsPtr ns = FindDeclaration(node_, XmlnsPrefix(name));
        return ns ? XmlNode(AsNode(ns), node_) : XmlNode();
    }
    xmlAttrPtr a = FindAttribute(node_, name);
    return a ? XmlNode(AsNode(a)) : XmlNode();
}

bool XmlNode::HasAttribute(const std::string& name) const { return !GetAttributeNode(name).IsNull(); }

// A missing attribute reads a null node's Text, which is empty, so absent and empty values read
// alike.
std::string XmlNode::GetAttribute(const std::string& name) const { return GetAttributeNode(name).Text(); }

// The declaration check keeps `children` from being read through an xmlNs, which has no such
// field; an attribute's children are its text nodes.
XmlNodeList XmlNode::ChildNodes() const
{
    std::vector<XmlNode> list;
    if (node_ && node_->type != XML_NAMESPACE_DECL)
        for (xmlNodePtr c = node_->children; c; c = c->next)
            list.push_back(XmlNode(c));
    return XmlNodeList(std::move(list));
}

bool XmlNode::HasChildNodes() const { return node_ && node_->type != XML_NAMESPACE_DECL && node_->children; }

XmlNode XmlNode::FirstChild() const { return HasChildNodes() ? XmlNode(node_->children) : XmlNode(); }
XmlNode XmlNode::LastChild() const { return HasChildNodes() ? XmlNode(node_->last) : XmlNode(); }

// Attributes and declarations get no siblings here even though libxml2 chains attributes together;
// a declaration has no `next` of node layout to read.
XmlNode XmlNode::NextSibling() const
{
    if (!node_ || node_->type == XML_NAMESPACE_DECL || node_->type == XML_ATTRIBUTE_NODE)
        return {};
    return XmlNode(node_->next);
}

XmlNode XmlNode::PreviousSibling() const
{
    if (!node_ || node_->type == XML_NAMESPACE_DECL || node_->type == XML_ATTRIBUTE_NODE)
        return {};
    return XmlNode(node_->prev);
}

XmlNode XmlNode::ParentNode() const
{
    if (!node_ || node_->type == XML_NAMESPACE_DECL || node_->type == XML_ATTRIBUTE_NODE)
        return {};
    return XmlNode(node_->parent);
}

// An attribute reports its element's line; libxml2's negative "unknown" becomes 0.
long XmlNode::Line() const
{
    if (!node_ || node_->type == XML_NAMESPACE_DECL)
        return 0;
    if (node_->type == XML_ATTRIBUTE_NODE)
        return node_->parent ? xmlGetLineNo(node_->parent) : 0;
    long line = xmlGetLineNo(node_);
    return line < 0 ? 0 : line;
}

// ---- XmlNode: changing ----------------------------------------------------

void XmlNode::SetText(const std::string& text)
{
    if (!node_)
        throw EXmlError("SetText on a null node");
    switch (node_->type) {
    case XML_ELEMENT_NODE:
        // Clearing with null drops every child; adding with the length then stores the text as one
        // literal text node, so an "&" stays a character rather than starting an entity reference.
        xmlNodeSetContent(node_, nullptr);
        xmlNodeAddContentLen(node_, X(text), static_cast<int>(text.size()));
        return;
    case XML_ATTRIBUTE_NODE: {
        xmlAttrPtr a = AsAttr(node_);
        if (!a->parent)
            throw EXmlError("SetText on a detached attribute");
        // Set through the element with the attribute's own namespace and local name, so the same
        // attribute is updated and keeps its namespace.
        xmlSetNsProp(a->parent, a->ns, a->name, X(text));
        return;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: xmlNodeSetContent(node_, X(text)); return;
    default: throw EXmlError("the text of this kind of node cannot be set");
    }
}

void XmlNode::SetAttribute(const std::string& name, const std::string& value)
{
    RequireElement("SetAttribute");
    if (IsXmlnsName(name)) {
        std::string prefix = XmlnsPrefix(name);
        // The same prefix declared again with the same URI changes nothing before the reconcile
        // below.
        if (xmlNsPtr existing = FindDeclaration(node_, prefix)) {
            // Names keep the namespace they were made in: another URI under
            // the same prefix on the same element would contradict them.
            if (Str(existing->href) != value)
                throw EXmlError("the prefix of \"" + name + "\" is already declared here for \"" +
                                Str(existing->href) + "\"");
        } else if (!xmlNewNs(node_, X(value), prefix.empty() ? nullptr : X(prefix))) {
            throw EXmlError("invalid namespace declaration: " + name);
        }
        // Descendants that declared the same namespace themselves no longer
        // need to: the text then shows each declaration once, at the top.
        xmlDOMWrapReconcileNamespaces(nullptr, node_, kReconcileRemoveRedundant);
        return;
    }
    // The name is checked as a QName first; an existing attribute of that qualified name is then
    // updated in place, keeping its namespace.
    if (xmlValidateQName(X(name), 0) != 0)
        throw EXmlError("invalid attribute name: \"" + name + "\"");
    if (xmlAttrPtr existing = FindAttribute(node_, name)) {
        xmlSetNsProp(node_, existing->ns, existing->name, X(value));
        return;
    }
    // An unprefixed attribute takes no namespace: a default namespace never applies to attributes.
    auto [prefix, local] = SplitQName(name);
    if (prefix.empty()) {
        xmlNewProp(node_, X(local), X(value));
        return;
    }
    // The prefix is resolved from this element upward: "x:a" under an ancestor declaring xmlns:x
    // binds to that namespace.
    xmlNsPtr ns = xmlSearchNs(node_->doc, node_, X(prefix));
    if (!ns)
        throw EXmlError("undeclared namespace prefix in attribute name: \"" + name + "\"");
    xmlNewNsProp(node_, ns, X(local), X(value));
}

// Matches ordinary attributes by qualified name; a name not found leaves the element unchanged.
void XmlNode::RemoveAttribute(const std::string& name)
{
    RequireElement("RemoveAttribute");
    if (xmlAttrPtr a = FindAttribute(node_, name))
        xmlRemoveProp(a);
}

// The node returned is what was linked, which may be a copy or a merged text node, so callers
// should use it rather than `child`.
XmlNode XmlNode::AppendChild(XmlNode child)
{
    if (!node_ || child.IsNull())
        throw EXmlError("AppendChild with a null node");
    if (node_->type == XML_DOCUMENT_NODE)
        throw EXmlError("use XmlDocument::AppendChild for top-level nodes");
    RequireElement("AppendChild");
    xmlNodePtr ready = PrepareForLink(node_, child.node_);
    return XmlNode(FinishLink(ready, xmlAddChild(node_, ready)));
}

// Example: "soap:Body" with a URI reuses an in-scope xmlns:soap bound to that URI; otherwise the
// new element declares it itself.
XmlNode XmlNode::AppendElement(const std::string& qualifiedName, const std::string& namespaceURI,
                               const std::string& text)
{
    RequireElement("AppendElement");
    if (xmlValidateQName(X(qualifiedName), 0) != 0)
        throw EXmlError("invalid element name: \"" + qualifiedName + "\"");
    const size_t colon = qualifiedName.find(':');
    if (colon != std::string::npos && namespaceURI.empty())
        throw EXmlError("a prefixed element name needs a namespace: \"" + qualifiedName + "\"");
    // Most names have no prefix: they are taken as they are.
    const std::string prefix = colon == std::string::npos ? std::string() : qualifiedName.substr(0, colon);
    // Created under its local name alone: "soap:Body" makes "Body", whose prefix comes from the
    // namespace set below.
    xmlNodePtr element =
        colon == std::string::npos
            ? xmlNewDocNode(node_->doc, nullptr, X(qualifiedName), nullptr)
            : xmlNewDocNode(node_->doc, nullptr, X(qualifiedName.substr(colon + 1)), nullptr);
    if (!element)
        throw EXmlError("out of memory");
    if (!namespaceURI.empty()) {
        // What AppendChild leaves of a declaration of its own: none where the
        // same one is in scope already.
        const xmlChar* wanted = prefix.empty() ? nullptr : X(prefix);
        xmlNsPtr ns = xmlSearchNs(node_->doc, node_, wanted);
        // An in-scope declaration of the same prefix but another URI is not reused; the new
        // element declares its own, shadowing it.
        if (!ns || Str(ns->href) != namespaceURI)
            ns = xmlNewNs(element, X(namespaceURI), wanted);
        if (!ns) {
            xmlFreeNode(element);
            throw EXmlError("invalid namespace for element \"" + qualifiedName + "\"");
        }
        xmlSetNs(element, ns);
    }
    if (!text.empty())
        xmlNodeAddContentLen(element, X(text), static_cast<int>(text.size()));
    xmlAddChild(node_, element);
    return XmlNode(element);
}

// A null reference appends, and a node inserted before itself is returned untouched.
XmlNode XmlNode::InsertBefore(XmlNode child, XmlNode reference)
{
    if (reference.IsNull())
        return AppendChild(child);
    if (!node_ || child.IsNull())
        throw EXmlError("InsertBefore with a null node");
    RequireElement("InsertBefore");
    if (reference.node_->parent != node_ || reference.node_->type == XML_ATTRIBUTE_NODE)
        throw EXmlError("the reference node is not a child of this node");
    if (child.node_ == reference.node_)
        return child;
    xmlNodePtr ready = PrepareForLink(node_, child.node_);
    return XmlNode(FinishLink(ready, xmlAddPrevSibling(reference.node_, ready)));
}

// The removed node goes into the detached set, so it is freed with the document if it is never
// linked again.
XmlNode XmlNode::RemoveChild(XmlNode child)
{
    if (!node_ || child.IsNull())
        throw EXmlError("RemoveChild with a null node");
    if (child.node_->type == XML_ATTRIBUTE_NODE || child.node_->type == XML_NAMESPACE_DECL ||
        child.node_->parent != node_)
        throw EXmlError("the node to remove is not a child of this node");
    // Reconciling with no options copies the declarations the subtree inherited onto its root, so
    // it stays correct wherever it goes next.
    xmlUnlinkNode(child.node_);
    // The subtree may use namespaces declared above it; declare them on it
    // so it stays correct wherever it goes next.
    if (child.node_->type == XML_ELEMENT_NODE)
        xmlDOMWrapReconcileNamespaces(nullptr, child.node_, 0);
    if (auto* state = xmlinternal::DocState::Of(child.node_))
        state->detached.insert(child.node_);
    return child;
}

// Returns the old node; the new one goes through the same preparing and finishing as AppendChild,
// while the old one gets its inherited declarations and joins the detached set.
XmlNode XmlNode::ReplaceChild(XmlNode child, XmlNode old)
{
    if (!node_ || child.IsNull() || old.IsNull())
        throw EXmlError("ReplaceChild with a null node");
    RequireElement("ReplaceChild");
    if (old.node_->type == XML_ATTRIBUTE_NODE || old.node_->type == XML_NAMESPACE_DECL || old.node_->parent != node_)
        throw EXmlError("the node to replace is not a child of this node");
    if (child.node_ == old.node_)
        return old;
    xmlNodePtr ready = PrepareForLink(node_, child.node_);
    xmlReplaceNode(old.node_, ready);
    FinishLink(ready, ready);
    if (old.node_->type == XML_ELEMENT_NODE)
        xmlDOMWrapReconcileNamespaces(nullptr, old.node_, 0);
    if (auto* state = xmlinternal::DocState::Of(old.node_))
        state->detached.insert(old.node_);
    return old;
}

// A copy within the same document: deep gives the whole subtree, otherwise libxml2 copies the node
// with its attributes and declarations but no children; the copy joins the detached set until
// linked.
XmlNode XmlNode::CloneNode(bool deep) const
{
    if (!node_)
        throw EXmlError("CloneNode on a null node");
    if (node_->type == XML_NAMESPACE_DECL || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE)
        throw EXmlError("this kind of node cannot be cloned on its own");
    auto* state = xmlinternal::DocState::Of(node_);
    if (!state)
        throw EXmlError("the node belongs to no XmlDocument");
    xmlNodePtr copy = xmlDocCopyNode(node_, node_->doc, deep ? 1 : 2);
    if (!copy)
        throw EXmlError("cannot copy the node");
    state->detached.insert(copy);
    return XmlNode(copy);
}

// ---- XmlNode: selecting ---------------------------------------------------

XmlNode XmlNode::SelectSingleNode(const std::string& xpath) const
{
    if (!node_)
        return {};
    // A declaration offers no node fields to evaluate from, so its owning element serves as the
    // context.
    xmlNodePtr context = node_->type == XML_NAMESPACE_DECL ? owner_ : node_;
    auto* state = xmlinternal::DocState::Of(context);
    if (!state)
        throw EXmlXPathError("the node belongs to no XmlDocument");
    return xmlinternal::Select(*state, context, xpath, true).Item(0);
}

XmlNodeList XmlNode::SelectNodes(const std::string& xpath) const
{
    if (!node_)
        return {};
    xmlNodePtr context = node_->type == XML_NAMESPACE_DECL ? owner_ : node_;
    auto* state = xmlinternal::DocState::Of(context);
    if (!state)
        throw EXmlXPathError("the node belongs to no XmlDocument");
    return xmlinternal::Select(*state, context, xpath, false);
}

// ---- Document state -------------------------------------------------------

namespace xmlinternal {

// Detached nodes and the XPath context are freed before the document they refer to; then
// `_private` points back here so Of can find this state.
void DocState::Reset(xmlDocPtr newDoc)
{
    for (xmlNodePtr node : detached)
        xmlFreeNode(node);
    detached.clear();
    if (xpath) {
        xmlXPathFreeContext(xpath);
        xpath = nullptr;
    }
    if (doc)
        xmlFreeDoc(doc);
    doc = newDoc;
    if (doc)
        doc->_private = this;
}

// Both the magic value and the back pointer must match, so a document whose _private holds
// something else, or a state since reset to another document, gives null.
DocState* DocState::Of(const xmlNode* node)
{
    if (!node || !node->doc || !node->doc->_private)
        return nullptr;
    auto* state = static_cast<DocState*>(node->doc->_private);
    return state->magic == kMagic && state->doc == node->doc ? state : nullptr;
}

// Made once per document on first use and kept; the current bindings are registered then, so a
// context made after SetNamespaces still sees them.
xmlXPathContextPtr DocState::XPathContext()
{
    if (!xpath) {
        xpath = xmlXPathNewContext(doc);
        if (!xpath)
            throw EXmlXPathError("cannot create an XPath context");
        for (const auto& [prefix, uri] : bindings)
            xmlXPathRegisterNs(xpath, X(prefix), X(uri));
    }
    return xpath;
}

// With a live context the old registrations are dropped before the new ones go in, so a prefix
// removed from the text no longer resolves.
void DocState::SetNamespaces(std::string text, std::vector<std::pair<std::string, std::string>> newBindings)
{
    selectionNamespaces = std::move(text);
    bindings = std::move(newBindings);
    if (xpath) {
        xmlXPathRegisteredNsCleanup(xpath);
        for (const auto& [prefix, uri] : bindings)
            xmlXPathRegisterNs(xpath, X(prefix), X(uri));
    }
}

XmlNodeList Select(DocState& state, xmlNodePtr context, const std::string& expression, bool firstOnly)
{
    if (!state.doc)
        return {};
    // The context is shared by every selection, so its node and error target are set anew for each
    // call.
    ErrorCollector errors;
    xmlXPathContextPtr xpath = state.XPathContext();
    xpath->node = context;
    xpath->error = ErrorCollector::Collect;
    xpath->userData = &errors;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression), xpath);
    // Cleared so the shared context holds no pointer to this dying collector; Collect returns
    // early on a null context, so later errors through it are dropped.
    xpath->userData = nullptr;
    if (!result) {
        std::string reason = errors.Errors().empty() ? "Invalid expression" : errors.Errors().front().message;
        throw EXmlXPathError(reason + ": \"" + expression + "\"");
    }
    // Expressions yielding a number, string or boolean, such as "count(*)", are refused.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        throw EXmlXPathError("Expression does not return a DOM node: \"" + expression + "\"");
    }
    std::vector<XmlNode> nodes;
    if (xmlNodeSetPtr set = result->nodesetval) {
        int count = firstOnly ? std::min(set->nodeNr, 1) : set->nodeNr;
        nodes.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // libxml2 keeps the element a namespace node was found on in the copy's `next` field;
            // looking the prefix up from there finds the in-scope declaration, which may sit on an
            // ancestor, and a copy with no match is left out.
            if (n->type == XML_NAMESPACE_DECL) {
                // XPath hands out copies of namespace nodes that die with the
                // result; point at the declaration in the tree instead.
                xmlNsPtr copy = AsNs(n);
                xmlNodePtr owner = reinterpret_cast<xmlNodePtr>(copy->next);
                xmlNsPtr original = owner ? xmlSearchNs(state.doc, owner, copy->prefix) : nullptr;
                if (original)
                    nodes.push_back(XmlNode(AsNode(original), owner));
                continue;
            }
            nodes.push_back(XmlNode(n));
        }
    }
    // Only the result object is freed; the nodes it listed stay in the tree, owned by the
    // document.
    xmlXPathFreeObject(result);
    return XmlNodeList(std::move(nodes));
}

} // namespace xmlinternal

} // namespace qvt
