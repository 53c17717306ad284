#include "platform/xml/XmlLibrary.h"

#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemastypes.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace qvt::xmlinternal {

namespace {

namespace fs = std::filesystem;

// The loader that was in place before ours; used outside our own scopes so
// that other users of libxml2 in the process keep their behaviour.
xmlExternalEntityLoader g_previousLoader = nullptr;

// The policy of the current thread; null outside the layer's operations.
thread_local LoaderScope* t_scope = nullptr;

std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

xmlParserInputPtr ScopedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context)
{
    LoaderScope* scope = t_scope;
    if (!scope)
        return g_previousLoader ? g_previousLoader(url, id, context) : nullptr;
    std::string path = scope->Resolve(url ? url : "");
    if (path.empty())
        return nullptr;
    return xmlNewInputFromFile(context, path.c_str());
}

std::string PathOfUrl(const std::string& url)
{
    std::string path = url;
    if (path.rfind("file://", 0) == 0) {
        path.erase(0, 7);
        if (path.rfind("localhost/", 0) == 0)
            path.erase(0, 9);
    }
    if (path.empty() || path.front() != '/')
        return {};
    if (path.find('%') != std::string::npos && !fs::exists(path)) {
        char* unescaped = xmlURIUnescapeString(path.c_str(), 0, nullptr);
        if (unescaped) {
            path = unescaped;
            xmlFree(unescaped);
        }
    }
    return path;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

void EnsureLibXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // libxml2 builds its table of built-in schema types on first use,
        // without a lock: two threads compiling their first schemas together
        // would both build it.
        xmlSchemaInitTypes();
        g_previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(ScopedEntityLoader);
    });
}

std::string RealFolder(const std::string& folder)
{
    char buffer[PATH_MAX];
    if (folder.empty() || !::realpath(folder.c_str(), buffer))
        return {};
    std::error_code ec;
    if (!fs::is_directory(buffer, ec))
        return {};
    return buffer;
}

ErrorCollector::ErrorCollector()
    : previousHandler_(xmlStructuredError), previousContext_(xmlStructuredErrorContext)
{
    xmlSetStructuredErrorFunc(this, Collect);
}

ErrorCollector::~ErrorCollector()
{
    xmlSetStructuredErrorFunc(previousContext_, previousHandler_);
}

void ErrorCollector::Collect(void* context, xmlErrorPtr error)
{
    if (!context || !error)
        return;
    CapturedError captured;
    captured.level = error->level;
    captured.domain = error->domain;
    captured.code = error->code;
    captured.line = error->line;
    captured.column = error->int2;
    // libxml2 quotes the document's own text (a value a schema refuses, a
    // name): its control characters are shown, never passed on.
    captured.message = EscapeControlCharacters(Trimmed(error->message));
    captured.file = error->file ? error->file : "";
    captured.node = static_cast<_xmlNode*>(error->node);
    static_cast<ErrorCollector*>(context)->Add(std::move(captured));
}

std::vector<CapturedError> ErrorCollector::Failures() const
{
    std::vector<CapturedError> failures;
    for (const CapturedError& e : errors_)
        if (e.level >= XML_ERR_ERROR)
            failures.push_back(e);
    return failures;
}

LoaderScope::LoaderScope() : previous_(t_scope)
{
    EnsureLibXml();
    t_scope = this;
}

LoaderScope::LoaderScope(const std::vector<std::string>& folders) : previous_(t_scope)
{
    EnsureLibXml();
    for (const std::string& f : folders) {
        std::string real = RealFolder(f);
        if (!real.empty())
            folders_.push_back(real);
    }
    t_scope = this;
}

LoaderScope::~LoaderScope() { t_scope = previous_; }

std::string LoaderScope::Resolve(const std::string& url)
{
    auto refuse = [&](const std::string& why) {
        refusals_.push_back(why);
        return std::string();
    };
    if (folders_.empty())
        return refuse("external resource refused: " + url);
    std::string path = PathOfUrl(url);
    if (path.empty())
        return refuse("not a local file, refused: " + url);
    fs::path wanted = fs::path(path).lexically_normal();
    std::string folder = RealFolder(wanted.parent_path().string());
    bool allowed = false;
    for (const std::string& f : folders_)
        allowed = allowed || (!folder.empty() && IsInside(folder, f));
    if (!allowed)
        return refuse("outside the schema folder, refused: " + url);
    std::string name = wanted.filename().string();
    if (name.empty() || name == "." || name == "..")
        return refuse("not a file: " + url);
    std::string found = FindFileIgnoringCase(folder, name);
    if (found.empty())
        return refuse("file not found: " + path);
    char buffer[PATH_MAX];
    if (!::realpath(found.c_str(), buffer))
        return refuse("file not found: " + path);
    std::string real = buffer;
    bool stillInside = false;
    for (const std::string& f : folders_)
        stillInside = stillInside || IsInside(real, f);
    if (!stillInside)
        return refuse("outside the schema folder, refused: " + url);
    // libxml2 reads what it is given to the end: a pipe would hang the
    // compile and a device never end, so only a regular file of the bound
    // every file read whole keeps to goes to it.
    try {
        CheckRegularFile(real, kMaxTextFileBytes);
    } catch (const Exception& e) {
        return refuse("not a regular file within the bound, refused: " + e.Message());
    }
    loaded_.push_back(real);
    return real;
}

} // namespace qvt::xmlinternal
