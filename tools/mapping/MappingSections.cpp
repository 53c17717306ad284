/*
 * Shared helpers for the mapping-file generators: case conversion, path splitting and joining,
 * schema lookup by file-name prefix, and building one config section's tree. BuildSection writes a
 * one-section mapping file into a temporary folder owned by a ScratchFolder, lets
 * TqvtXSDDatasetCTe build the tree from it, then collects the ordered paths, dataset names and
 * field paths into the Section. WriteConfig emits the section's lines with the bare schema file
 * name rather than the scratch-relative path.
 */
#include "MappingSections.h"

#include "SchemaPaths.h"

#include "dataentry/qvtXsdDatasetCTe.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace qvt::tools {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because passing a negative char to std::tolower or
    // std::toupper is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream in(path);
    // A leading "/" yields an empty first part and "a//b" an empty middle part, but a trailing "/"
    // adds none.
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; ++i)
        text += (text.empty() ? "" : "/") + parts[i];
    return text;
}

std::string FindSchema(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a starts-with test, and lowering both sides makes it ignore case.
        if (Lower(name).rfind(Lower(prefix), 0) == 0)
            found.push_back(name);
    }
    // directory_iterator order is unspecified, so sorting makes the pick stable when several files
    // match: the first in byte order wins.
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : found.front();
}

namespace {

/// A private folder holding a mapping file of config sections only, so that
/// the engine builds the trees with its own unnamed fields.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qvt-mapping-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer, so pattern then holds the created folder's
        // name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Copying is disabled so only one object ever removes the folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

void BuildSection(const std::string& schemaFolder, Section& section)
{
    ScratchFolder scratch;
    const std::string mapping = scratch.Path() + "/Config.txt";
    {
        // The stream closes at the end of this block, so the file is complete before the engine
        // opens it; XsdFile is written relative to the scratch folder where this file lies.
        std::ofstream out(mapping);
        out << "[S]\nXsdFile=" << fs::relative(fs::path(schemaFolder) / section.xsdFile, scratch.Path()).string()
            << "\nXSDElementName=" << section.element << "\nIgnoredXPaths=" << section.ignored << "\n";
    }
    // "S" is the section name written above.
    TqvtXSDDatasetCTe tree(nullptr, mapping, "S", true);
    section.paths = OrderedPaths(tree);
    for (const TQvtXSDClientDataSetCTe* dataSet : tree.DataSetList()) {
        // A signature is made by signing, never typed in TX2.
        if (dataSet->XPath().find("/Signature/") == std::string::npos)
            section.datasetNames.push_back(dataSet->Name());
        for (const TQvtXSDClientDataSetCTe::XsdFieldInfo& info : dataSet->XsdFields())
            if (!info.isHandle && !info.isLink && info.xsd)
                section.fieldPaths.push_back(info.xsd->GetXPathText());
    }
    // Fields in schema order, as the paths list has them, each once.
    std::set<std::string> isField(section.fieldPaths.begin(), section.fieldPaths.end());
    // Rebuilt by walking paths: erase returns 1 only on the first hit, so duplicates appear once
    // and fields missing from paths are dropped; paths {a, b, c} with fields {c, a} give {a, c}.
    section.fieldPaths.clear();
    for (const std::string& path : section.paths)
        if (isField.erase(path))
            section.fieldPaths.push_back(path);
}

void WriteConfig(std::ostream& out, const Section& section)
{
    // The remaining keys are written empty or 0 for every section.
    out << "[" << section.config << "]\n"
        << "XsdFile=" << section.xsdFile << "\n"
        << "XSDElementName=" << section.element << "\n"
        << "XSDStartNode=\n"
        << "IgnoredXPaths=" << section.ignored << "\n"
        << "UseNamespacePrefixes=0\n"
        << "XMLHeader=\n"
        << "RootAttributes=\n\n";
}

} // namespace qvt::tools
