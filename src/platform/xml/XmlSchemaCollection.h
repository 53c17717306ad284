#pragma once
// A collection of XSD schemas by namespace that validates documents and
// reports every error with the validator's own reason text.
//
// Schemas load by absolute path (relative names from the start-up folder). Their includes and imports resolve
// relative to the schema that names them, only inside that schema's folder,
// with a case-insensitive file-name fallback there; nothing is fetched from
// the network. Compiling a national schema costs milliseconds, so compiled
// schemas are kept for the whole process and reused while none of the files
// they were built from changed (path, modification time and size).

#include "platform/xml/XmlDocument.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvt {

namespace xmlinternal {
struct CompiledSchema;
}

/// One schema-validity error.
struct XmlValidationError {
    std::string reason;  ///< the validator's message, without trailing line feed
    int line = 0;        ///< line of the offending node in the loaded text; 0 when unknown
    std::string path;    ///< the node's path in the document ("/enviCTe/CTe/infCte/ide/cUF")
};

class XmlSchemaCollection {
public:
    XmlSchemaCollection();
    ~XmlSchemaCollection();
    XmlSchemaCollection(XmlSchemaCollection&&) noexcept;
    XmlSchemaCollection& operator=(XmlSchemaCollection&&) noexcept;
    XmlSchemaCollection(const XmlSchemaCollection&) = delete;
    XmlSchemaCollection& operator=(const XmlSchemaCollection&) = delete;

    /// Adds (or replaces) the schema of `namespaceURI` ("" for a schema
    /// without target namespace) from `schemaFile` (a relative name is taken
    /// from the start-up folder), and compiles it now. EXmlSchemaError when
    /// the file is missing, the schema does not compile (every reason in the message)
    /// or its target namespace is not `namespaceURI`.
    void Add(const std::string& namespaceURI, const std::string& schemaFile);
    /// Adds the schemas that the root element of `document` names in
    /// xsi:schemaLocation and xsi:noNamespaceSchemaLocation. Each must be a
    /// bare file name or a relative name that stays inside `schemaFolder`
    /// (case-insensitive fallback for the file name); a URL, an absolute
    /// path, a name that climbs out or a missing file raises EXmlSchemaError.
    /// Returns how many were added.
    int AddSchemaLocations(const XmlDocument& document, const std::string& schemaFolder);
    /// Removes the schema of `namespaceURI` when present.
    void Remove(const std::string& namespaceURI);

    int Length() const { return static_cast<int>(entries_.size()); }
    /// The namespace of the schema at `index`, in order of addition.
    std::string NamespaceURI(int index) const;

    /// Validates `document` against the schemas; every error, in document
    /// order; empty when valid. EXmlSchemaError when the collection or the
    /// document is empty.
    std::vector<XmlValidationError> Validate(const XmlDocument& document) const;

private:
    struct Entry {
        std::string namespaceURI;
        std::string file;
        std::shared_ptr<const xmlinternal::CompiledSchema> compiled;
    };
    std::shared_ptr<const xmlinternal::CompiledSchema> Combined() const;

    std::vector<Entry> entries_;
};

} // namespace qvt
