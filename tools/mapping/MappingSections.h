#pragma once
// What both mapping-file generators share: path and text helpers, the
// schema file of a layout by its name's start, and one config section of a
// mapping file built into a tree by the schema engine itself.

#include <ostream>
#include <string>
#include <vector>

namespace qvt::tools {

std::string Lower(std::string text);
std::string Upper(std::string text);
/// The parts of an element path between its "/".
std::vector<std::string> Split(const std::string& path);
/// parts[from, to) joined with "/".
std::string Join(const std::vector<std::string>& parts, size_t from, size_t to);

/// The file of `folder` whose lower-cased name starts with `prefix` (the
/// official names differ in capitals between layouts); empty when none.
std::string FindSchema(const std::string& folder, const std::string& prefix);

/// One config section of a mapping file and the tree it builds.
struct Section {
    std::string config;  // "XMLENVIO", "DACTE", "MODAL_RODO", "CCe"
    std::string xsdFile; // file name inside the version's folder
    std::string element; // build element, also the principal dataset's name
    std::string modal;   // the modal name for a modal section
    std::string ignored; // IgnoredXPaths
    std::vector<std::string> paths;             // fields and repeatable elements, in schema order
    std::vector<std::string> fieldPaths;        // fields only, in schema order
    std::vector<std::string> datasetNames;      // datasets in creation order, signatures left out
};

/// Builds the section's tree from its schema in `schemaFolder` with the
/// engine's own unnamed fields and records its paths and datasets.
void BuildSection(const std::string& schemaFolder, Section& section);

/// The config section's lines, then an empty line.
void WriteConfig(std::ostream& out, const Section& section);

} // namespace qvt::tools
