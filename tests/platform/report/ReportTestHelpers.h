#pragma once
// What the report-engine tests share: serialised report data written by
// hand, a private folder as the start-up folder, and the outside tools that
// read a PDF or a page image back (pdftotext, pdfimages, zbarimg).

#include "platform/report/ExternalCommand.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// The CRC of a PNG chunk (ISO 3309, as zlib's crc32).
inline uint32_t ChunkCrc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline std::string BigEndian(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A PNG whose header declares `width` x `height` RGB pixels: a decoder
// reserves the pixels from the header before it reads a single one.
inline std::string PngDeclaring(uint32_t width, uint32_t height)
{
    auto chunk = [](const std::string& type, const std::string& data) {
        return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(ChunkCrc(type + data));
    };
    const std::string header = BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IEND", "");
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
