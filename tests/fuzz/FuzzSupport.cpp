#include "FuzzSupport.h"

#include "dataentry/CTeDataSetTestHelpers.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "support/TempFolder.h"

#include <sanitizer/asan_interface.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <variant>

namespace qvt::fuzz {

namespace {

struct FolderState {
    test::TempFolder folder;
    std::set<std::string> kept;
};

FolderState& State()
{
    // Made once per process, removed when it ends normally.
    static FolderState* state = [] {
        static FolderState made;
        SetStartupFolder(made.folder.Path());
        return &made;
    }();
    return *state;
}

// Set up when the program loads, before the first input: a library
// exception raised before any target asks for the folder must already log
// there, not beside the program.
[[maybe_unused]] const bool kFolderReady = (State(), true);

} // namespace

const std::string& Folder() { return State().folder.Path(); }

void KeepFolderAsItIs()
{
    FolderState& state = State();
    state.kept.clear();
    for (const auto& entry : std::filesystem::directory_iterator(state.folder.Path()))
        state.kept.insert(entry.path().filename().string());
}

void CleanFolder()
{
    FolderState& state = State();
    std::error_code ignored;
    std::filesystem::directory_iterator it(state.folder.Path(), ignored);
    for (const auto& entry : it) {
        if (state.kept.contains(entry.path().filename().string()))
            continue;
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "\n== broken promise: %s\n", what);
    std::abort();
}

void Broken(const qvt::Exception& raised, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", raised.ClassName().c_str(), raised.Message().c_str());
    Require(false, what);
    std::abort(); // Require(false) does not return
}

bool NamesAFile(std::string_view text)
{
    if (text.empty() || text.size() > 4096 || text.find('\0') != std::string_view::npos)
        return false;
    const std::string name(text);
    std::error_code error;
    if (std::filesystem::exists(name, error))
        return true;
    try {
        // As the library maps a configured path ("\" for "/", relative under the start-up folder).
        return std::filesystem::exists(MapPath(name), error) ||
               std::filesystem::exists(MapPath(StringReplaceAll(name, "\\", "/")), error);
    } catch (const qvt::Exception&) {
        return false;
    }
}

const std::string& MappingFile(const std::string& versao)
{
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> installed;
        for (const std::string& layout : VERSOES_SUPORTADAS) {
            const std::string folder = Folder() + "Esquemas/" + layout + "/";
            std::filesystem::create_directories(folder);
            installed[layout] = test::InstallMapping(folder, layout);
        }
        return installed;
    }();
    return files.at(versao);
}

std::string XmlLayout(std::string_view xml)
{
    constexpr std::string_view kMark = "versao=\"";
    const size_t at = xml.find(kMark);
    if (at != std::string_view::npos) {
        const std::string_view rest = xml.substr(at + kMark.size());
        const std::string_view named = rest.substr(0, rest.find('"') == std::string_view::npos ? 0 : rest.find('"'));
        for (const std::string& known : VERSOES_SUPORTADAS)
            if (known == named)
                return known;
    }
    return "3.00";
}

std::string FirstAccessKey(std::string_view text, const std::string& fallback)
{
    size_t run = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++run;
            continue;
        }
        if (run == 44)
            return std::string(text.substr(i - 44, 44));
        run = 0;
    }
    return fallback;
}

std::string SoapEnvelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

} // namespace qvt::fuzz

// ---- Standard-library errors caught inside the library ----------------------
//
// Several entry points turn whatever they catch into one of the library's own
// exceptions (an answer pick that fails gives an empty text, a utility error
// becomes EOleException), so an out-of-range substr or a bad variant access
// inside them never reaches the harness. Such an error is always a fault of
// the code, whoever catches it: every throw in the process passes through
// here, and one of those kinds stops the run as a finding.

namespace {

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

// The object as a Kind when a handler of Kind would catch it; null otherwise.
template <typename Kind>
Kind* As(std::type_info* thrown, void* object)
{
    void* adjusted = object;
    return typeid(Kind).__do_catch(thrown, &adjusted, 1) ? static_cast<Kind*>(adjusted) : nullptr;
}

bool IsCodingError(std::type_info* thrown, void* object)
{
    return As<std::logic_error>(thrown, object) || As<std::bad_variant_access>(thrown, object) ||
           As<std::bad_optional_access>(thrown, object) || As<std::bad_function_call>(thrown, object) ||
           As<std::bad_cast>(thrown, object);
}

} // namespace

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* thrown, void (*destroy)(void*))
{
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (IsCodingError(thrown, object)) {
        const std::exception* error = As<std::exception>(thrown, object);
        std::fprintf(stderr, "\n== standard-library error thrown: %s: %s\n", thrown->name(),
                     error ? error->what() : "");
        std::abort();
    }
    // What AddressSanitizer's own hook of this function does before a throw.
    __asan_handle_no_return();
    real(object, thrown, destroy);
    std::abort();
}
