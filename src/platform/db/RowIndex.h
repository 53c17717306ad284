#pragma once
// The rows of an in-memory dataset and the index that finds the rows it
// shows without reading every row: per list of fields (a master-detail
// range's link fields, a field that a filter tests for equality), the rows
// of each combination of values. A detail shown under each of n masters,
// or a filter set anew for each of n rows, then costs what the rows shown
// cost, not n times every row.

#include "platform/db/Field.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace qvt {

/// One row: a value per field, in field order.
struct TDataRow {
    std::vector<TFieldValue> values;
    /// Where the row stands in entry order (kept by its dataset): larger is
    /// later. Not a position: numbers may have gaps.
    uint64_t order = 0;
};

namespace db {

/// Order of field values: null first, then by kind and value; texts by their
/// bytes; a double that is not a number after every other double.
bool ValueLess(const TFieldValue& a, const TFieldValue& b);

/// The rows of a dataset grouped by the values of some of their fields, each
/// group in entry order. Groups are told apart by a hash of the values, so a
/// group may hold rows of other values too: what it gives are candidates,
/// which the caller tests.
class RowHashIndex {
public:
    explicit RowHashIndex(std::vector<int> fields) : fields_(std::move(fields)) {}
    /// The field positions the rows are grouped by.
    const std::vector<int>& Fields() const { return fields_; }
    /// Adds a row at its place in entry order; its values of Fields() must
    /// not change while it is indexed.
    void Insert(TDataRow* row);
    /// Removes a row, holding the values it was indexed with.
    void Erase(TDataRow* row);
    void Clear() { groups_.clear(); }
    /// Every row whose fields hold `values` (one per field), with perhaps
    /// others, in entry order; null when there is none.
    const std::vector<TDataRow*>* Candidates(std::span<const TFieldValue> values) const;
    /// Whether the row's values of Fields() are those of `values` (a whole row).
    bool SameKey(const TDataRow& row, const std::vector<TFieldValue>& values) const;

private:
    size_t HashOf(const TDataRow& row) const;

    std::vector<int> fields_;
    std::unordered_map<size_t, std::vector<TDataRow*>> groups_;
};

} // namespace db
} // namespace qvt
