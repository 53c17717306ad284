#pragma once
// Small XML components over the platform DOM: TqvtCustomXML holds one
// document, TqvtXPath adds XPath selection (the base of the schema documents
// and the XPath reader of many units), TqvtSchemaValidator validates a
// document against XSD schemas. Also the free helpers that test, unindent,
// compress and reformat XML text.
//
// Schema validation never changes the process's current folder: a library
// must not move its host's current folder under its other threads. Schemas
// load by absolute path and resolve their includes against their own file,
// so nothing needs the folder switch. The validator still records its
// schema folder, and the schema locations named in a document resolve there.

#include "platform/rtl/Component.h"
#include "platform/xml/XmlDocument.h"

#include <memory>
#include <string>
#include <vector>

namespace qvt {

class XmlSchemaCollection;

/// One DOM document. Loading: synchronous, no validation while parsing.
class TqvtCustomXML : public TComponent {
public:
    explicit TqvtCustomXML(TComponent* aOwner = nullptr);
    ~TqvtCustomXML() override;
    std::string ClassName() const override { return "TqvtCustomXML"; }

    /// Always empty: nothing sets it.
    virtual std::string GetFileName() const { return fFileName_; }
    /// The document serialised by the DOM, without XML declaration.
    virtual std::string GetXml() const;
    /// Loads the text. A text that does not load raises EXmlLoadError
    /// "could not load xml <reason> [<source text>]" (no exception log).
    virtual void SetXMl(const std::string& text);
    /// Declares the prefixes XPath may use, e.g. "xmlns:cte='http://...'".
    virtual void AddNameSpace(const std::string& aNS);

    std::string FileName() const { return GetFileName(); }
    std::string Xml() const { return GetXml(); }

    /// The DOM document itself.
    XmlDocument& XMLDocument() { return *fXML_; }
    const XmlDocument& XMLDocument() const { return *fXML_; }

protected:
    /// For subclasses that work on a document given to them.
    TqvtCustomXML(TComponent* aOwner, std::shared_ptr<XmlDocument> aXMLDocument);

private:
    void ApplyLoadingSettings();

    std::shared_ptr<XmlDocument> fXML_;
    std::string fFileName_;
};

/// A document with XPath selection of one node or of a node list.
class TqvtXPath : public TqvtCustomXML {
public:
    explicit TqvtXPath(TComponent* aOwner = nullptr);
    std::string ClassName() const override { return "TqvtXPath"; }

    virtual XmlNode GetSelectedNode() const { return FSelectedNode_; }
    virtual XmlNodeList GetSelectedNodes() const { return FSelectedNodes_; }
    virtual void SetSelectedNode(const XmlNode& value) { FSelectedNode_ = value; }
    /// The last top-level node: the root element unless a comment or
    /// processing instruction follows it; null when the document is empty.
    virtual XmlNode GetNode() const;
    virtual void SetSelectedNodes(const XmlNodeList& value) { FSelectedNodes_ = value; }
    /// Keeps the first node of aXPath in SelectedNode; true when there is one.
    /// A prefix not declared with AddNameSpace raises EXmlXPathError.
    virtual bool SelectSingleNode(const std::string& aXPath);
    /// Keeps every node of aXPath in SelectedNodes; true when there is any.
    virtual bool SelectNodes(const std::string& aXPath);

    XmlNode SelectedNode() const { return GetSelectedNode(); }
    XmlNodeList SelectedNodes() const { return GetSelectedNodes(); }

private:
    XmlNode FSelectedNode_;
    XmlNodeList FSelectedNodes_;
};

/// A document validated against XSD schemas; every error is reported.
class TqvtSchemaValidator : public TqvtCustomXML {
public:
    explicit TqvtSchemaValidator(TComponent* aOwner = nullptr);
    /// Works on aXMLDocument (its loading settings are set on it).
    TqvtSchemaValidator(TComponent* aOwner, std::shared_ptr<XmlDocument> aXMLDocument);
    ~TqvtSchemaValidator() override;
    std::string ClassName() const override { return "TqvtSchemaValidator"; }

    /// The schema folder: absolute, without trailing "/".
    virtual std::string GetSchemaFolder() const { return FSchemaFolder_; }
    /// Uses the collection when it holds a schema; otherwise validation
    /// follows the schema locations that the document names.
    virtual void CheckSchema();
    /// The folder, resolved against the start-up folder, must exist; else
    /// "Invalid Schema Folder %s. Directory doesn´t exist." (see
    /// RaiseInvalidSchemaFolder).
    virtual void SetSchemaFolder(const std::string& folder);
    /// Validates the document and returns the reason of every error, in
    /// order, each followed by where the offending node stands in the
    /// document (" Caminho: /enviCTe/CTe[2]/infCte/dest/xNome") when known:
    /// a reason names only the element, which many parties share.
    virtual std::vector<std::string> GetAllErrors();
    /// Adds the XSD file under the namespace aURI to the collection.
    virtual void AddSchema(const std::string& aURI, const std::string& aFileName);
    /// CheckSchema, GetAllErrors: the reasons run together; empty when valid.
    virtual std::string Validate();
    /// CheckSchema, GetAllErrors; each reason becomes one entry of aSList
    /// (when given), in order.
    virtual void BuildErrorList(std::vector<std::string>* aSList);

    std::string SchemaFolder() const { return GetSchemaFolder(); }

protected:
    /// The missing-folder error; EqvtCTeException here (no log folder).
    [[noreturn]] virtual void RaiseInvalidSchemaFolder(const std::string& message) const;

private:
    std::unique_ptr<XmlSchemaCollection> fSchemaCache_;
    std::string FSchemaFolder_;
    bool useCache_ = false;
};

/// True when the text loads as a document (same loading settings).
bool IsValidXml(const std::string& s);
/// Every "<br>" becomes a line feed.
void XmlFixBrTag(std::string& s);
/// Lines (split at CR, LF or CR LF) trimmed of blanks and control
/// characters at both ends; a non-empty line that does not begin with "<"
/// gets one leading blank; every line, the last included, ends in CR LF.
std::string UnindentXml(const std::string& s);
/// UnindentXml, then every LF, CR and TAB removed.
std::string CompressXML(const std::string& s);
/// CompressXML, one tag per line ("><" becomes ">" LF "<"), XmlFixBrTag;
/// then, when well-formed, the DOM's serialisation of the text.
std::string ReformatXml(const std::string& s);

} // namespace qvt
