#pragma once
// Helpers of the data-entry component tests and benchmark: a temporary
// start-up folder holding the shipped mapping file of one layout, its schema
// names pointed at the shared national schemas, and the TX2 samples.

#include "dataentry/qvtCTeDataSet.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace qvt::test {

inline std::string CTeDataDir() { return SourceDir() + "tests/dataentry/data/"; }
inline std::string NationalSchemaDir(const std::string& version) { return SharedDir() + "schemas/" + version + "/"; }

/// Copies the shipped "MappingCTe.txt" of `version` into `folder`, with every
/// XsdFile made relative to the shared schema folder of that version, and
/// returns the copy's path. `extra` is appended to the file (more sections).
inline std::string InstallMapping(const std::string& folder, const std::string& version,
                                  const std::string& extra = "")
{
    std::istringstream in(ReadAll(SourceDir() + "data/Esquemas/" + version + "/MappingCTe.txt"));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("XsdFile=", 0) == 0)
            line = "XsdFile=" +
                   std::filesystem::relative(NationalSchemaDir(version) + line.substr(8), folder).string();
        text += line + "\n";
    }
    WriteAll(folder + "MappingCTe.txt", text + extra);
    return folder + "MappingCTe.txt";
}

/// A data-entry component of one layout built from the shipped mapping.
inline std::unique_ptr<TqvtCTeDataSet> MakeDataSet(const std::string& mappingFile, const std::string& version)
{
    auto dataSet = std::make_unique<TqvtCTeDataSet>(nullptr);
    dataSet->SetVersao(version);
    dataSet->SetMappingFileName(mappingFile);
    dataSet->CreateDataSets();
    return dataSet;
}

} // namespace qvt::test
