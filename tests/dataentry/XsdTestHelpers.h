#pragma once
// Helpers shared by the schema-engine tests: a temporary start-up folder
// holding the small batch layout and its mapping file, canonical XML for
// comparisons, and the shared national schemas.

#include "dataentry/qvtCTeXsdCustomDataset.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvt::test {

/// The folder of the tests' own small schemas and mapping file.
inline std::string XsdDataDir()
{
    return SourceDir() + "tests/dataentry/data/";
}

/// The folder of a national schema package ("3.00", "1.04" ...).
inline std::string SchemaDir(const std::string& version)
{
    return SharedDir() + "schemas/" + version + "/";
}

/// A test whose start-up folder is a fresh temporary folder holding a copy
/// of the small batch layout ("lote_v1.00.xsd", its types and "MappingLote.txt").
class XsdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStartupFolder(temp.Path());
        for (const char* name : {"lote_v1.00.xsd", "loteTipos_v1.00.xsd", "MappingLote.txt"})
            std::filesystem::copy_file(XsdDataDir() + name, temp.File(name));
    }
    void TearDown() override { SetStartupFolder(""); }

public:
    /// Writes a file into the temporary folder and returns its path.
    std::string Write(const std::string& name, const std::string& text)
    {
        WriteAll(temp.File(name), text);
        return temp.File(name);
    }

    TempFolder temp;
};

/// Inclusive C14N 1.0 of an XML text, for comparing documents whatever the
/// attribute order and namespace-declaration placement.
inline std::string Canonical(const std::string& xml)
{
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        throw std::runtime_error("not well-formed: " + xml.substr(0, 200));
    xmlChar* out = nullptr;
    const int size = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    std::string text = size >= 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size)) : "";
    xmlFree(out);
    xmlFreeDoc(doc);
    return text;
}

/// Names of the datasets of a built tree, in list order.
inline std::vector<std::string> DataSetNames(const TqvtCTeCustomXsdDataset& tree)
{
    std::vector<std::string> names;
    for (const TQvtXSDClientDataSetCTe* dataSet : tree.DataSetList())
        names.push_back(dataSet->Name());
    return names;
}

/// "name=xpath" of every field of a dataset, in field order.
inline std::vector<std::string> FieldLines(const TQvtXSDClientDataSetCTe& dataSet)
{
    std::vector<std::string> lines;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        TField* field = dataSet.Fields(i);
        lines.push_back(field->FieldName() + "=" + XsdFieldOf(field).GetXPathText());
    }
    return lines;
}

} // namespace qvt::test
