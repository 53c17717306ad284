#pragma once
// The report's data as the engine reads it back from the serializer's text
// (platform/db/Qvtserializer6.h): datasets with their names, fields, rows
// and master-detail links, and the look-ups the engine needs to walk them.
//
// Master-detail selection: a detail row belongs to a master row when its
// detail fields hold the values of the master's master fields. The rows of
// a detail that belong to one master row are found through an index built
// once when the text is read.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvt::report {

class TReportDataSet {
public:
    const std::string& Name() const { return name_; }
    const std::vector<std::string>& Fields() const { return fields_; }
    /// Position of the field of that name (ASCII case ignored), or -1.
    int FieldIndex(std::string_view name) const;
    int RowCount() const { return static_cast<int>(rows_.size()); }
    /// The value of field `field` in row `row`.
    const std::string& Value(int row, int field) const { return rows_[static_cast<size_t>(row)][static_cast<size_t>(field)]; }

    /// Position of the master dataset, or -1 when the dataset has none.
    int Master() const { return master_; }
    /// The rows of this detail that belong to row `masterRow` of its master,
    /// in entry order (empty when it has no master).
    const std::vector<int>& RowsOf(const TReportDataSet& master, int masterRow) const;

private:
    friend class TReportData;
    std::string KeyOf(const std::vector<std::string>& row, const std::vector<int>& fields) const;

    std::string name_;
    std::vector<std::string> fields_;
    std::unordered_map<std::string, int> fieldIndex_; // lower-cased name -> first position
    std::vector<std::vector<std::string>> rows_;
    int master_ = -1;
    std::vector<std::string> masterFieldNames_;
    std::vector<std::string> detailFieldNames_;
    std::vector<int> masterFields_; // positions in the master's fields
    std::vector<int> detailFields_; // positions in this dataset's fields
    std::unordered_map<std::string, std::vector<int>> byLink_; // link key -> rows
};

class TReportData {
public:
    TReportData() = default;
    /// Reads the serializer's text; raises EReportError for text that is
    /// not in that format (naming the line).
    static TReportData Parse(const std::string& text);

    int Count() const { return static_cast<int>(dataSets_.size()); }
    const TReportDataSet& DataSet(int index) const { return dataSets_[static_cast<size_t>(index)]; }
    /// Position of the first dataset of that name (ASCII case ignored), or -1.
    int IndexOf(std::string_view name) const;

private:
    void Link();
    /// Raises when a dataset is its own master through others (A is B's
    /// master, B is A's): reading such data would never end.
    void RefuseMasterCycles() const;

    std::vector<TReportDataSet> dataSets_;
    std::unordered_map<std::string, int> byName_; // lower-cased name -> first position
};

} // namespace qvt::report
