#pragma once
// Internal plumbing between the XML layer and libxml2: the process-wide
// start-up, a per-thread collector of libxml2's errors, and the per-thread
// policy of the external-entity loader. Nothing here is meant for callers
// outside src/platform/xml.

#include <string>
#include <vector>

struct _xmlNode;
struct _xmlError;

namespace qvt::xmlinternal {

/// Initialises libxml2 and installs the layer's external-entity loader, once
/// per process. Never undone.
void EnsureLibXml();

/// One error or warning as libxml2 reported it.
struct CapturedError {
    int level = 0;   ///< libxml2's xmlErrorLevel (1 warning, 2 error, 3 fatal)
    int domain = 0;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;  ///< without the trailing line feed
    std::string file;
    _xmlNode* node = nullptr;
};

/// Collects libxml2's errors. Contexts that take a structured handler of
/// their own (parser, schema parser, validator, XPath) are given Collect
/// with the collector; while the collector is alive it is also this
/// thread's handler, which catches what libxml2 raises without a context
/// (the documents a schema includes) and keeps it all off stderr. Nests:
/// the previous handler comes back when it dies.
class ErrorCollector {
public:
    ErrorCollector();
    ~ErrorCollector();
    ErrorCollector(const ErrorCollector&) = delete;
    ErrorCollector& operator=(const ErrorCollector&) = delete;

    /// A libxml2 structured handler; `collector` is an ErrorCollector*.
    static void Collect(void* collector, _xmlError* error);

    const std::vector<CapturedError>& Errors() const { return errors_; }
    /// Errors and fatal errors only, warnings left out.
    std::vector<CapturedError> Failures() const;
    void Add(CapturedError error) { errors_.push_back(std::move(error)); }
    void Clear() { errors_.clear(); }

private:
    std::vector<CapturedError> errors_;
    void (*previousHandler_)(void*, _xmlError*);
    void* previousContext_;
};

/// While alive, the external-entity loader on this thread follows this
/// policy: with no folders it refuses every load (untrusted documents); with
/// folders it loads only files inside them, matching the file name without
/// regard to case when the exact name is missing (schemas and their
/// includes). Outside any scope the loader that was installed before ours
/// is used.
class LoaderScope {
public:
    /// A scope that refuses every external load.
    LoaderScope();
    /// A scope that loads files inside `folders` (absolute, existing).
    explicit LoaderScope(const std::vector<std::string>& folders);
    ~LoaderScope();
    LoaderScope(const LoaderScope&) = delete;
    LoaderScope& operator=(const LoaderScope&) = delete;

    /// The files loaded in this scope, absolute and real.
    const std::vector<std::string>& LoadedFiles() const { return loaded_; }
    /// Why loads were refused, one text per refusal.
    const std::vector<std::string>& Refusals() const { return refusals_; }

    // Used by the loader itself.
    std::string Resolve(const std::string& url);

private:
    std::vector<std::string> folders_;
    std::vector<std::string> loaded_;
    std::vector<std::string> refusals_;
    LoaderScope* previous_;
};

/// The real path of an existing folder, without trailing "/"; empty when it
/// does not exist.
std::string RealFolder(const std::string& folder);

} // namespace qvt::xmlinternal
