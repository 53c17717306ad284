/*
 * Gives each test a private folder that is removed when the object is destroyed. It also provides
 * the build-configured folders and helpers to read and write whole files in binary.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qvt::test {

TempFolder::TempFolder()
{
    // mkdtemp replaces the XXXXXX in place and creates the folder for the owner only. A unique
    // name is therefore safe to use across parallel tests.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtcte-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Owner permissions are added back first, so a test that made the folder read-only does not
    // stop its removal. Errors are ignored so that the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// These folders come from paths the build defines, each given a trailing "/".
std::string SharedDir() { return std::string(QVT_SHARED_DIR) + "/"; }
std::string SourceDir() { return std::string(QVT_SOURCE_DIR) + "/"; }
std::string DataDir() { return std::string(QVT_DATA_DIR) + "/"; }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ReadFixture(const std::string& name) { return ReadAll(SharedDir() + "fixtures/" + name); }

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << bytes;
}

} // namespace qvt::test
