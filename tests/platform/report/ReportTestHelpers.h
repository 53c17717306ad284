#pragma once
// What the report-engine tests share: serialised report data written by
// hand, a private folder as the start-up folder, and the outside tools that
// read a PDF or a page image back (pdftotext, pdfimages, zbarimg).

#include "platform/report/ExternalCommand.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::test {

/// One dataset of the serializer's text: name, fields, rows, and optionally
/// the master's position with the master and detail fields.
struct DataSetText {
    DataSetText(std::string aName, std::vector<std::string> aFields, std::vector<std::vector<std::string>> aRows,
                int aMaster = -1, std::string aMasterFields = "HANDLE", std::string aDetailFields = "")
        : name(std::move(aName)), fields(std::move(aFields)), rows(std::move(aRows)), master(aMaster),
          masterFields(std::move(aMasterFields)), detailFields(std::move(aDetailFields))
    {
    }

    std::string name;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;
    int master;
    std::string masterFields;
    std::string detailFields;
};

inline std::string ReportDataText(const std::vector<DataSetText>& dataSets)
{
    auto join = [](const std::vector<std::string>& parts) {
        std::string line;
        for (const std::string& part : parts)
            line += "\t" + part;
        return line;
    };
    std::string text = "QVTRD\t1\n";
    for (const DataSetText& d : dataSets) {
        text += "D\t" + d.name + "\n";
        if (d.master >= 0)
            text += "M\t" + std::to_string(d.master) + "\t" + d.masterFields + "\t" + d.detailFields + "\n";
        text += "F" + join(d.fields) + "\n";
        for (const auto& row : d.rows)
            text += "R" + join(row) + "\n";
    }
    return text;
}

/// The text of a PDF, laid out (pdftotext -layout).
inline std::string PdfText(const std::string& pdf)
{
    const report::TCommandResult result = report::RunCommand({"pdftotext", "-layout", pdf, "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

/// What zbarimg reads in an image: a "CODE-128:digits" or "QR-Code:text"
/// line per symbol (among whatever else the tool says).
inline std::string Barcodes(const std::string& image)
{
    return report::RunCommand({"zbarimg", "-q", image}).output;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupFolder(temp.Path()); }
    void TearDown() override { SetStartupFolder(""); }

    /// Writes a template into the folder and returns its path.
    std::string Template(const std::string& name, const std::string& body)
    {
        WriteAll(temp.File(name), body);
        return temp.File(name);
    }

    TempFolder temp;
};

} // namespace qvt::test
