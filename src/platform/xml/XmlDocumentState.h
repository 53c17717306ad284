#pragma once
// Internal: what a document keeps beside the libxml2 tree. It hangs from the
// tree's _private pointer, so a node handle finds its document's XPath
// context and the list of detached nodes it must free.

#include "platform/xml/XmlNode.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qvt::xmlinternal {

struct DocState {
    DocState() = default;
    ~DocState() { Reset(nullptr); }
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    /// Frees the current tree, its detached nodes and XPath context, and
    /// takes `doc` (may be null) in their place.
    void Reset(xmlDocPtr doc);
    /// The state of the document a node belongs to; null for trees that no
    /// XmlDocument owns.
    static DocState* Of(const xmlNode* node);
    /// The XPath context with the declared prefixes, made on first use.
    xmlXPathContextPtr XPathContext();
    void SetNamespaces(std::string text, std::vector<std::pair<std::string, std::string>> bindings);

    // Tells our state apart from whatever another libxml2 user hangs from
    // _private of a document that a wrapped raw node belongs to.
    static constexpr unsigned kMagic = 0x51564458;
    unsigned magic = kMagic;
    xmlDocPtr doc = nullptr;
    std::string selectionNamespaces;
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix, URI
    xmlXPathContextPtr xpath = nullptr;
    // Detached subtrees (created, or removed from the tree) that the
    // document frees when it goes, unless they were appended again.
    std::unordered_set<xmlNodePtr> detached;
};

/// Runs `expression` from `context` (a node of state's document).
XmlNodeList Select(DocState& state, xmlNodePtr context, const std::string& expression, bool firstOnly);

} // namespace qvt::xmlinternal
