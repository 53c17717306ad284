/*
 * Writes the datasets behind a list of data sources as the line-based report-data text. The output
 * starts with a header line. Each dataset then gets a name line, an optional master-link line, a
 * field-name line and one line per stored row. The list of datasets is built before anything is
 * written, so a master line can name its master by its position in that list. Every name and value
 * passes through AppendEscaped, so a TAB or LF inside one never splits a line.
 */
#include "platform/db/Qvtserializer6.h"

#include "platform/db/ClientDataSet.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>

namespace qvt {

namespace {

// Only backslash, TAB, LF and CR are rewritten; every other byte, UTF-8 included, is copied as is.
void AppendEscaped(std::string& out, const std::string& text)
{
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// Splits a ";" list into trimmed, non-empty names: "A; ;B;" gives {"A","B"}. The loop runs while
// start <= size so the part after the last ";" (or the whole text when there is none) is read; an
// empty text gives no names.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        std::string name = Trim(text.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ";") + name;
    return text;
}

// The link of a detail to a master that is in the list: "M" line, or empty.
std::string MasterLine(const TDataSet& dataSet, const std::vector<const TDataSet*>& listed)
{
    const auto* client = dynamic_cast<const TClientDataSet*>(&dataSet);
    if (!client || !client->MasterSource() || !client->MasterSource()->DataSet())
        return {};
    // The master is looked up among the listed datasets because the M line names it by position; a
    // master outside the list makes the link be left out.
    const auto master = std::find(listed.begin(), listed.end(), client->MasterSource()->DataSet());
    const std::vector<std::string> masterFields = SplitNames(client->MasterFields());
    std::vector<std::string> detailFields = SplitNames(client->IndexFieldNames());
    if (master == listed.end() || masterFields.empty() || detailFields.size() < masterFields.size())
        return {};
    // Detail fields beyond the master field count are dropped so the two lists pair one to one:
    // masters "ID" with index fields "MasterID;Date" give detail "MasterID".
    detailFields.resize(masterFields.size());
    std::string line = "M\t" + std::to_string(master - listed.begin()) + "\t";
    AppendEscaped(line, JoinNames(masterFields));
    line += '\t';
    AppendEscaped(line, JoinNames(detailFields));
    return line + "\n";
}

void WriteDataSet(std::string& out, const TDataSet& dataSet, const std::vector<const TDataSet*>& listed)
{
    out += "D\t";
    AppendEscaped(out, dataSet.Name());
    out += '\n';
    out += MasterLine(dataSet, listed);
    // A dataset without fields still gets a bare "F" line, so every dataset has one.
    out += 'F';
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        out += '\t';
        AppendEscaped(out, dataSet.Fields(i)->FieldName());
    }
    out += '\n';
    for (int r = 0; r < dataSet.StoredRowCount(); ++r) {
        const TDataRow& row = dataSet.StoredRow(r);
        out += 'R';
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            out += '\t';
            AppendEscaped(out, dataSet.Fields(i)->TextOf(row.values[static_cast<size_t>(i)]));
        }
        out += '\n';
    }
}

} // namespace

std::string SerializeTDataSourceList(const std::vector<TDataSource*>& aDataSources)
{
    // Null sources and sources without a dataset are skipped here, so M-line positions count only
    // datasets that are actually written.
    std::vector<const TDataSet*> listed;
    for (const TDataSource* source : aDataSources)
        if (source && source->DataSet())
            listed.push_back(source->DataSet());
    // The header is written even when no dataset is listed.
    std::string out = "QVTRD\t1\n";
    for (const TDataSet* dataSet : listed)
        WriteDataSet(out, *dataSet, listed);
    return out;
}

} // namespace qvt
