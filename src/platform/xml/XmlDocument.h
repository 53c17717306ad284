#pragma once
// An XML document on libxml2 with the DOM's loading options, XPath selection
// with declared prefixes and serialisation.
//
// Safety: every text and file is parsed as untrusted. The parser never
// touches the network, never loads or expands external entities, and a
// document with a DOCTYPE is refused outright (so neither internal entity
// tricks nor external subsets get a chance). These hold whatever the
// ResolveExternals and ValidateOnParse settings say; those settings are kept
// for callers that set them but change nothing. One text or comment may be
// as large as the bytes the caller hands over (libxml2's 10 MB bound on it is
// lifted); nesting deeper than 256 elements is refused, and so is, before it
// is parsed, a document with more attributes in one element, namespace
// declarations in force or nodes than XmlBounds.h allows. A parse stops at
// its first fatal error.

#include "platform/xml/XmlNode.h"

#include <memory>
#include <string>

struct _xmlDoc;

namespace qvt {

namespace xmlinternal {
struct DocState;
}

/// Why the last load failed, as the DOM reports it.
struct XmlParseError {
    int errorCode = 0;     ///< libxml2's error code; 0 when the load succeeded
    std::string reason;    ///< the parser's message
    std::string srcText;   ///< the text of the offending line (a window of it when long)
    std::string url;       ///< the file, for Load
    int line = 0;          ///< from 1; 0 when unknown
    int linepos = 0;       ///< column, from 1; 0 when unknown
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    /// Loads `text` (UTF-8; an encoding declaration in it is ignored). False
    /// on failure, with the reason in ParseError(); the document is then empty.
    bool LoadXML(const std::string& text);
    /// Loads bytes as a file or a network answer holds them: their encoding
    /// declaration (or byte-order mark) is honoured, as Load does. False on
    /// failure, with the reason in ParseError().
    bool LoadBytes(const std::string& bytes);
    /// Loads a file (its encoding declaration is honoured); a relative name
    /// is taken from the start-up folder. False on failure.
    bool Load(const std::string& fileName);
    /// LoadXML that raises EXmlLoadError "could not load xml <reason> [<srcText>]".
    void LoadXMLOrThrow(const std::string& text);
    const XmlParseError& ParseError() const { return parseError_; }
    /// The encoding the loaded text's declaration names ("ISO-8859-1"), as
    /// written; empty when it names none or nothing was loaded.
    std::string DeclaredEncoding() const;

    // Loading settings with the DOM's names and defaults.
    bool Async() const { return async_; }
    void SetAsync(bool value) { async_ = value; }
    bool ValidateOnParse() const { return validateOnParse_; }
    void SetValidateOnParse(bool value) { validateOnParse_ = value; }
    bool ResolveExternals() const { return resolveExternals_; }
    void SetResolveExternals(bool value) { resolveExternals_ = value; }
    /// Off (the default): blank-only text between elements is dropped when
    /// loading. On: every text is kept (needed for signed documents).
    bool PreserveWhiteSpace() const { return preserveWhiteSpace_; }
    void SetPreserveWhiteSpace(bool value) { preserveWhiteSpace_ = value; }

    /// Second-level properties by name: "SelectionNamespaces" (see
    /// SetSelectionNamespaces), "SelectionLanguage" (only "XPath"),
    /// "MultipleErrorMessages" ("true"/"false"; schema validation always
    /// reports every error), "ProhibitDTD" (only "true"). Others raise EXmlError.
    void SetProperty(const std::string& name, const std::string& value);
    std::string GetProperty(const std::string& name) const;
    /// Declares the prefixes that XPath selections may use, in the form
    /// "xmlns:cte='http://www.portalfiscal.inf.br/cte' xmlns:ds='...'"
    /// (single or double quotes, separated by blanks). A default declaration
    /// "xmlns='...'" is accepted and ignored: XPath names without prefix
    /// match only elements without namespace. Malformed text raises
    /// EXmlXPathError and leaves the previous declarations.
    void SetSelectionNamespaces(const std::string& declarations);
    const std::string& SelectionNamespaces() const;

    /// True when nothing is loaded or built.
    bool IsEmpty() const;
    /// The root element; null when empty.
    XmlNode DocumentElement() const;
    /// Top-level nodes (processing instructions, comments, the root).
    XmlNodeList ChildNodes() const;
    XmlNode FirstChild() const;
    /// The last top-level node: the root unless a comment or PI follows it.
    XmlNode LastChild() const;

    /// First node that `xpath` selects from the document; null when none.
    /// An invalid expression or an undeclared prefix raises EXmlXPathError.
    XmlNode SelectSingleNode(const std::string& xpath) const;
    /// Every node that `xpath` selects, in document order.
    XmlNodeList SelectNodes(const std::string& xpath) const;

    /// The document as XML text: top-level nodes one after the other, no
    /// line breaks added, and no XML declaration unless asked for (then
    /// <?xml version="1.0" encoding="UTF-8"?> comes first). Empty when empty.
    std::string Xml(bool withDeclaration = false) const;
    /// Writes Xml(true) to `fileName` (relative: in the start-up folder) as
    /// UTF-8; EFCreateError on failure.
    void Save(const std::string& fileName) const;

    /// A new, detached element "name" or "prefix:name" in `namespaceURI`
    /// (empty: no namespace); append it where it belongs.
    XmlNode CreateElement(const std::string& qualifiedName, const std::string& namespaceURI = "");
    /// A new, detached text node holding `text` literally.
    XmlNode CreateTextNode(const std::string& text);
    /// A new, detached comment.
    XmlNode CreateComment(const std::string& text);
    /// A new, detached processing instruction. The target "xml" is refused:
    /// ask Xml(true) or Save for a declaration.
    XmlNode CreateProcessingInstruction(const std::string& target, const std::string& data);
    /// Adds a top-level node: the root element when there is none yet, or a
    /// comment or PI after what is there. A second root raises EXmlError.
    XmlNode AppendChild(XmlNode child);

    /// The libxml2 document (for the signing layer); null when empty. The
    /// document stays owned by this object.
    _xmlDoc* Raw() const;
    /// Takes ownership of a libxml2 document made elsewhere (the signing
    /// layer's output, say). It must not carry a DTD.
    static XmlDocument Adopt(_xmlDoc* document);

private:
    bool Parse(const std::string& bytes, const std::string& url, bool textIsUtf8);
    void EnsureDocument();

    std::unique_ptr<xmlinternal::DocState> state_;
    XmlParseError parseError_;
    bool async_ = true;
    bool validateOnParse_ = true;
    bool resolveExternals_ = false;
    bool preserveWhiteSpace_ = false;
    bool multipleErrorMessages_ = false;
};

} // namespace qvt
