/*
 * Compiles XSD files with libxml2, keeps each compiled schema in a process-wide cache and
 * validates documents against a set of namespace/file pairs. Add resolves a file to its real path,
 * compiles it or reuses the cached schema, and checks the target namespace before storing the
 * entry. AddSchemaLocations feeds Add from a document's xsi attributes. Validate uses one schema
 * for all entries: the entry's own when there is only one, otherwise a generated wrapper that
 * imports each. It turns the messages gathered during validation into records with a line and a
 * path. A cached schema is compiled again when any file it was loaded from has changed on disk.
 */
#include "platform/xml/XmlSchemaCollection.h"

#include "platform/xml/XmlEscape.h"
#include "platform/xml/XmlLibrary.h"
#include "platform/rtl/FileStamp.h"
#include "platform/rtl/Paths.h"
#include "platform/xml/XmlSchemaFiles.h"

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/schemasInternals.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace qvt {

namespace xmlinternal {

/// A file a schema was compiled from, as it was then.
struct SchemaFile {
    std::string path;
    FileStamp stamp;

    // Compares the file's present stamp with the one taken just after compiling.
    bool Unchanged() const { return FileStamp::Of(path) == stamp; }
};

/// A compiled schema and the files it was built from. Read-only once made,
/// so several threads may validate with it at once.
struct CompiledSchema {
    // Owned by this object and freed with it; copying is deleted so the schema is freed exactly
    // once.
    xmlSchemaPtr schema = nullptr;
    // Each file the loader read while compiling, listed once and sorted by path.
    std::vector<SchemaFile> files;

    CompiledSchema() = default;
    ~CompiledSchema()
    {
        if (schema)
            xmlSchemaFree(schema);
    }
    CompiledSchema(const CompiledSchema&) = delete;
    CompiledSchema& operator=(const CompiledSchema&) = delete;

    // True when every recorded file still has its stamp; a schema with no recorded files counts as
    // current.
    bool Current() const
    {
        return std::all_of(files.begin(), files.end(), [](const SchemaFile& f) { return f.Unchanged(); });
    }
};

} // namespace xmlinternal

namespace {

using xmlinternal::CompiledSchema;
using CompiledPtr = std::shared_ptr<const CompiledSchema>;

const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }
std::string Str(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// Compiled schemas of the process, by what they were compiled from. The
// lock guards the table only: whether a schema's files changed is asked
// outside it (a look at each file on disk), and a schema is compiled
// outside it, so validations on other threads never wait for either.
class SchemaCache {
public:
    template <typename Compile>
    CompiledPtr Get(const std::string& key, Compile compile)
    {
        CompiledPtr cached;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = entries_.find(key);
            if (found != entries_.end())
                cached = found->second;
        }
        // A stale entry stays in the table until a fresh compile replaces it. A compile that
        // throws leaves the stale entry there.
        if (cached && cached->Current())
            return cached;
        // Two threads that miss at the same time both compile. The later store replaces the
        // earlier one, and each caller keeps the schema it compiled.
        CompiledPtr fresh = compile();
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[key] = fresh;
        return fresh;
    }

private:
    std::mutex mutex_;
    std::map<std::string, CompiledPtr> entries_;
};

SchemaCache& Cache()
{
    static SchemaCache cache;
    return cache;
}

std::string Folder(const std::string& file) { return std::filesystem::path(file).parent_path().string(); }

// realpath resolves relative parts and symbolic links. A path that does not end at a regular file,
// such as a folder, yields an empty string.
std::string RealFile(const std::string& file)
{
    char buffer[PATH_MAX];
    if (!::realpath(file.c_str(), buffer))
        return {};
    std::error_code ec;
    return std::filesystem::is_regular_file(buffer, ec) ? std::string(buffer) : std::string();
}

std::string Reasons(const xmlinternal::ErrorCollector& errors, const xmlinternal::LoaderScope& scope)
{
    std::string text;
    // Refusals come first, then library messages. A reason already contained in the text is
    // skipped, so "x" after "x y" adds nothing. Parts are joined with "; ".
    auto add = [&](const std::string& reason) {
        if (reason.empty() || text.find(reason) != std::string::npos)
            return;
        if (!text.empty())
            text += "; ";
        text += reason;
    };
    for (const std::string& refusal : scope.Refusals())
        add(refusal);
    for (const auto& e : errors.Failures())
        add(e.message);
    return text.empty() ? "unknown error" : text;
}

// Compiles with the loader confined to `folders`; `describe` names the
// schema in messages.
template <typename MakeParser>
CompiledPtr Compile(const std::vector<std::string>& folders, const std::string& describe, MakeParser makeParser)
{
    // The scope and the collector live through parsing, so the refusals, the loaded files and the
    // messages can be read once parsing ends.
    xmlinternal::LoaderScope scope(folders);
    xmlinternal::ErrorCollector errors;
    xmlSchemaParserCtxtPtr parser = makeParser();
    if (!parser)
        throw EXmlSchemaError("Schema " + describe + " could not be read");
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    // The parser context is freed before the result is checked, so neither failure path has
    // anything left to release.
    xmlSchemaFreeParserCtxt(parser);
    if (!schema)
        throw EXmlSchemaError("Schema " + describe + " could not be compiled: " + Reasons(errors, scope));
    auto compiled = std::make_shared<CompiledSchema>();
    compiled->schema = schema;
    std::vector<std::string> files = scope.LoadedFiles();
    // Several includes can load the same file; sorting and unique keep one stamp per path.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const std::string& f : files)
        compiled->files.push_back({f, FileStamp::Of(f)});
    return compiled;
}

CompiledPtr CompileFile(const std::string& realFile)
{
    // The "file" prefix keeps single-file keys apart from combined keys. The loader is confined to
    // the folder that holds the file.
    return Cache().Get("file\n" + realFile, [&] {
        return Compile({Folder(realFile)}, "\"" + realFile + "\"",
                       [&] { return xmlSchemaNewParserCtxt(realFile.c_str()); });
    });
}

// Several namespaces validate together through a small schema of our own
// that imports each of them (or includes the one without namespace).
CompiledPtr CompileCombined(const std::vector<std::pair<std::string, std::string>>& schemas)
{
    std::string key = "combined";
    std::vector<std::string> folders;
    std::string text = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    for (const auto& [ns, file] : schemas) {
        // For ("urn:a", "/s/a.xsd") the key gains "\nurn:a\t/s/a.xsd", so the same sorted set
        // always finds the same cache entry.
        key += "\n" + ns + "\t" + file;
        folders.push_back(Folder(file));
        // The empty namespace becomes an xs:include and every other one an xs:import. Both
        // attribute values are escaped, since namespaces and paths may hold quotes or ampersands.
        if (ns.empty())
            text += "<xs:include schemaLocation=\"" + EscapeValue(file, XmlPlace::Attribute) + "\"/>";
        else
            text += "<xs:import namespace=\"" + EscapeValue(ns, XmlPlace::Attribute) + "\" schemaLocation=\"" +
                    EscapeValue(file, XmlPlace::Attribute) + "\"/>";
    }
    text += "</xs:schema>";
    return Cache().Get(key, [&] {
        return Compile(folders, "collection", [&] {
            return xmlSchemaNewMemParserCtxt(text.c_str(), static_cast<int>(text.size()));
        });
    });
}

std::string QualifiedName(const xmlChar* name, const xmlNs* ns)
{
    return ns && ns->prefix ? Str(ns->prefix) + ":" + Str(name) : Str(name);
}

// "/enviCTe/CTe[2]/infCte/ide/cCT": qualified names as written, a position
// only where siblings share the name.
std::string NodePath(xmlNodePtr node)
{
    // An attribute's path is its element's path followed by "/@" and its qualified name.
    if (node->type == XML_ATTRIBUTE_NODE) {
        auto* attribute = reinterpret_cast<xmlAttrPtr>(node);
        std::string owner = attribute->parent ? NodePath(attribute->parent) : std::string();
        return owner + "/@" + QualifiedName(attribute->name, attribute->ns);
    }
    std::string path;
    // Climbs only while nodes are elements, so the document node ends the path.
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
        // A sibling counts as the same name when the local names match and the namespaces are the
        // same pointer or share an href.
        auto same = [&](xmlNodePtr other) {
            return other->type == XML_ELEMENT_NODE && xmlStrEqual(other->name, n->name) &&
                   (other->ns == n->ns || (other->ns && n->ns && xmlStrEqual(other->ns->href, n->ns->href)));
        };
        int before = 0, after = 0;
        for (xmlNodePtr p = n->prev; p; p = p->prev)
            before += same(p);
        for (xmlNodePtr p = n->next; p; p = p->next)
            after += same(p);
        std::string step = QualifiedName(n->name, n->ns);
        // Example: the second of three CTe siblings has before 1 and after 1, so its step is
        // "CTe[2]"; an element with no same-named sibling gets no index.
        if (before + after > 0)
            step += "[" + std::to_string(before + 1) + "]";
        path = "/" + step + path;
    }
    return path;
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

XmlSchemaCollection::XmlSchemaCollection() { xmlinternal::EnsureLibXml(); }
XmlSchemaCollection::~XmlSchemaCollection() = default;
XmlSchemaCollection::XmlSchemaCollection(XmlSchemaCollection&&) noexcept = default;
XmlSchemaCollection& XmlSchemaCollection::operator=(XmlSchemaCollection&&) noexcept = default;

void XmlSchemaCollection::Add(const std::string& namespaceURI, const std::string& schemaFile)
{
    if (schemaFile.empty())
        throw EXmlSchemaError("Schema file name is empty");
    // Compiled by absolute path, so its includes resolve next to it; a
    // relative name is taken from the start-up folder.
    const std::string absolute = AbsoluteFromStartup(schemaFile);
    // A relative name is made absolute from the start-up folder before realpath runs.
    std::string real = RealFile(absolute);
    if (real.empty())
        throw EXmlSchemaError("Schema file not found: \"" + absolute + "\"");
    // The schema is compiled before anything is removed, so a failing Add leaves the earlier entry
    // for the namespace in place.
    CompiledPtr compiled = CompileFile(real);
    // A schema without targetNamespace gives an empty target, which matches only an empty
    // namespaceURI.
    std::string target = Str(compiled->schema->targetNamespace);
    if (target != namespaceURI)
        throw EXmlSchemaError("The namespace \"" + namespaceURI + "\" does not match the target namespace \"" +
                              target + "\" of schema \"" + schemaFile + "\"");
    // Keeps one entry per namespace: a second Add for the same namespace replaces the first.
    Remove(namespaceURI);
    entries_.push_back({namespaceURI, real, std::move(compiled)});
}

int XmlSchemaCollection::AddSchemaLocations(const XmlDocument& document, const std::string& schemaFolder)
{
    const char* xsi = "http://www.w3.org/2001/XMLSchema-instance";
    XmlNode root = document.DocumentElement();
    if (!root)
        throw EXmlSchemaError("the document is empty");
    std::string folder = xmlinternal::RealFolder(schemaFolder);
    if (folder.empty())
        throw EXmlSchemaError("Schema folder not found: \"" + schemaFolder + "\"");
    std::vector<std::pair<std::string, std::string>> wanted;
    xmlChar* locations = xmlGetNsProp(root.Raw(), BAD_CAST "schemaLocation", X(xsi));
    std::vector<std::string> pairs = Words(Str(locations));
    xmlFree(locations);
    // Words pair up as namespace and location, and a trailing odd word is ignored: "urn:a a.xsd
    // urn:b" yields one pair.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        wanted.emplace_back(pairs[i], pairs[i + 1]);
    xmlChar* noNamespace = xmlGetNsProp(root.Raw(), BAD_CAST "noNamespaceSchemaLocation", X(xsi));
    // Each word is added under the empty namespace, so through Add a later word replaces an
    // earlier one.
    for (const std::string& location : Words(Str(noNamespace)))
        wanted.emplace_back("", location);
    xmlFree(noNamespace);
    // Entries added before a location that fails stay in the collection.
    for (const auto& [ns, location] : wanted) {
        // The document comes from outside: its locations are followed only
        // as bare names or relative names that stay inside the schema folder.
        std::string file = ResolveSchemaLocation(folder + "/", location);
        if (file.empty())
            throw EXmlSchemaError("Schema location \"" + location + "\" names no file inside the schema folder \"" +
                                  folder + "\"");
        Add(ns, file);
    }
    // Counts the pairs read, not the distinct namespaces stored.
    return static_cast<int>(wanted.size());
}

void XmlSchemaCollection::Remove(const std::string& namespaceURI)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.namespaceURI == namespaceURI; }),
                   entries_.end());
}

std::string XmlSchemaCollection::NamespaceURI(int index) const
{
    if (index < 0 || index >= Length())
        return {};
    return entries_[static_cast<size_t>(index)].namespaceURI;
}

std::shared_ptr<const xmlinternal::CompiledSchema> XmlSchemaCollection::Combined() const
{
    // A single entry validates with its own compiled schema, with no wrapper.
    if (entries_.size() == 1)
        return entries_.front().compiled;
    std::vector<std::pair<std::string, std::string>> schemas;
    for (const Entry& e : entries_)
        schemas.emplace_back(e.namespaceURI, e.file);
    // Sorted so the same entries give the same cache key whatever order they were added in.
    std::sort(schemas.begin(), schemas.end());
    return CompileCombined(schemas);
}

std::vector<XmlValidationError> XmlSchemaCollection::Validate(const XmlDocument& document) const
{
    if (entries_.empty())
        throw EXmlSchemaError("No schema to validate against");
    if (document.IsEmpty() || !document.DocumentElement())
        throw EXmlSchemaError("the document to validate is empty");
    CompiledPtr compiled = Combined();
    // Held for the whole validation, like the collector whose messages are read afterwards.
    xmlinternal::LoaderScope refuseExternalResources;
    xmlinternal::ErrorCollector errors;
    xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(compiled->schema);
    if (!validator)
        throw EXmlSchemaError("cannot create a schema validator");
    int result = xmlSchemaValidateDoc(validator, document.Raw());
    xmlSchemaFreeValidCtxt(validator);

    std::vector<XmlValidationError> found;
    for (const auto& e : errors.Failures()) {
        XmlValidationError error;
        error.reason = e.message;
        error.line = e.line;
        if (e.node) {
            // When a message carries no line, the node's line is used instead. xmlGetLineNo gives
            // a negative number when it has none, and that is clamped to 0.
            if (error.line <= 0)
                error.line = static_cast<int>(std::max(0L, xmlGetLineNo(e.node)));
            error.path = NodePath(e.node);
        }
        found.push_back(std::move(error));
    }
    // A failure that left no message still yields one record, so an empty result means libxml2
    // reported success.
    if (result != 0 && found.empty())
        found.push_back({"the document could not be validated", 0, ""});
    return found;
}

} // namespace qvt
