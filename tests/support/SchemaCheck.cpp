/*
 * Validates documents with libxml2 against the shared national schemas. For each layout version,
 * one LinkedSchemas folder of letter-case alias links is made and kept for the process. The wanted
 * .xsd is found there ignoring case, and Compiled caches the parsed schema by path. Compile and
 * validation errors are gathered as text through Collect.
 */
#include "support/SchemaCheck.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <cctype>
#include <vector>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/TempFolder.h"

namespace qvt::test {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A folder of links to the version's schema files, under their own names
// and under every other casing of "cte" that an include may use.
class LinkedSchemas {
public:
    explicit LinkedSchemas(const std::string& version)
    {
        // Every file in the version's shared folder gets a link under each alias. A link that
        // already exists is left alone, since an alias can equal the name itself.
        const fs::path source = SharedDir() + "schemas/" + version;
        for (const auto& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            for (const std::string& alias : Aliases(name)) {
                const fs::path link = fs::path(folder_.Path()) / alias;
                if (!fs::exists(link))
                    fs::create_symlink(entry.path(), link);
            }
        }
    }
    std::string Path() const { return folder_.Path(); }

private:
    static std::vector<std::string> Aliases(const std::string& name)
    {
        // Besides the name itself, one alias swaps every "Cte" for "CTe" and another swaps every
        // "CTe" for "Cte". For example, "consStatServCte_v3.00.xsd" adds
        // "consStatServCTe_v3.00.xsd" and then itself again. Lowercase "cte" is left unchanged.
        std::vector<std::string> aliases {name};
        for (const char* from : {"Cte", "CTe"}) {
            const std::string to = std::string(from) == "Cte" ? "CTe" : "Cte";
            std::string alias = name;
            // Resuming three characters past each replacement skips the text just written, so each
            // occurrence is swapped once.
            for (std::size_t at = alias.find(from); at != std::string::npos; at = alias.find(from, at + 3))
                alias.replace(at, 3, to);
            aliases.push_back(alias);
        }
        return aliases;
    }
    TempFolder folder_;
};

std::string FindSchema(const std::string& folder, const std::string& stem)
{
    const std::string wanted = Lower(stem) + ".xsd";
    // Both names are compared lowercased, so a stem in any letter case finds its file or one of
    // that file's links.
    for (const auto& entry : fs::directory_iterator(folder))
        if (Lower(entry.path().filename().string()) == wanted)
            return entry.path().string();
    throw std::runtime_error("no schema " + stem + ".xsd in " + folder);
}

// Structured errors: the messages come as text, never as a format to expand.
void Collect(void* context, xmlErrorPtr error)
{
    // Messages are appended with no separator, so several errors run together in one string.
    if (error && error->message)
        *static_cast<std::string*>(context) += error->message;
}

struct SchemaFree {
    void operator()(xmlSchema* schema) const { xmlSchemaFree(schema); }
};

// Compiled schemas are kept for the process: compiling the CT-e schemas
// costs more than validating with them.
xmlSchema* Compiled(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<xmlSchema, SchemaFree>> cache;
    // The lock is held through compilation, so two threads asking for the same path compile it
    // only once.
    std::lock_guard lock(mutex);
    auto& slot = cache[path];
    if (!slot) {
        std::string errors;
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.c_str());
        xmlSchemaSetParserStructuredErrors(parser, Collect, &errors);
        slot.reset(xmlSchemaParse(parser));
        xmlSchemaFreeParserCtxt(parser);
        // A failed compile leaves the slot empty, so the next call for that path compiles again
        // instead of returning null.
        if (!slot)
            throw std::runtime_error("schema " + path + " does not compile: " + errors);
    }
    return slot.get();
}

} // namespace

std::string SchemaErrors(const std::string& xml, const std::string& version, const std::string& message,
                         const std::string& schemaVersion)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<LinkedSchemas>> folders;
    std::string folder;
    {
        std::lock_guard lock(mutex);
        // There is one link folder per version, created on first use and kept in the static map
        // for the life of the process.
        auto& linked = folders[version];
        if (!linked)
            linked = std::make_unique<LinkedSchemas>(version);
        folder = linked->Path();
    }
    // With version "3.00a", message "procCTe" and no schemaVersion, the stem is "procCTe_v3.00".
    const std::string stem = message + "_v" + (schemaVersion.empty() ? version.substr(0, 4) : schemaVersion);
    xmlSchema* schema = Compiled(FindSchema(folder, stem));

    std::string errors;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return "not well-formed";
    xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(validator, Collect, &errors);
    const int rc = xmlSchemaValidateDoc(validator, doc);
    xmlSchemaFreeValidCtxt(validator);
    xmlFreeDoc(doc);
    // A failed validation with no messages still returns non-empty text, so callers can rely on
    // emptiness alone.
    if (rc != 0 && errors.empty())
        errors = "invalid";
    return errors;
}

void LayOutSchemas(const std::string& esquemas, const std::string& version)
{
    namespace fs = std::filesystem;
    // esquemas is joined exactly as given, so it must end with a path separator.
    const std::string folder = esquemas + version + "/";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(SharedDir() + "schemas/" + version + "/"))
        fs::copy_file(entry.path(), folder + entry.path().filename().string(), fs::copy_options::overwrite_existing);
    for (const char* mapping : {"MappingCTe.txt", "MappingCCeCTe.txt"}) {
        const std::string shipped = SourceDir() + "data/Esquemas/" + version + "/" + mapping;
        if (fs::exists(shipped))
            fs::copy_file(shipped, folder + mapping, fs::copy_options::overwrite_existing);
    }
}

} // namespace qvt::test
