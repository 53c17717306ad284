#include "FuzzSupport.h"

#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "support/TempFolder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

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
