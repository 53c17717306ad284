/*
 * Orders stored field values and keeps the hash groups of RowHashIndex. A row's key is the
 * combined hash of its values at the indexed field positions, and each group is a vector of row
 * pointers sorted by entry order. Insert and Erase find a row's group by recomputing that hash, so
 * indexed values must not change in between. Candidates hashes the caller's values the same way,
 * and SameKey lets the caller drop rows of other values that share a group.
 */
#include "platform/db/RowIndex.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace qvt::db {

bool ValueLess(const TFieldValue& a, const TFieldValue& b)
{
    // Kinds order by variant index: null (index 0) before text, text before integers, and so on.
    if (a.index() != b.index())
        return a.index() < b.index();
    // A double that is not a number compares with nothing; put it last so
    // the order stays an order.
    if (const auto* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        // A NaN sorts after every other double, and two NaNs are neither less than the other.
        if (std::isnan(*x) || std::isnan(y))
            return !std::isnan(*x) && std::isnan(y);
    }
    // Same kind: the variant compares the held values, so strings compare byte by byte.
    return a < b;
}

namespace {

// Values that compare equal hash alike (0.0 and -0.0 among doubles).
size_t HashValue(const TFieldValue& value)
{
    size_t h = 0;
    if (const auto* text = std::get_if<std::string>(&value))
        h = std::hash<std::string_view>()(*text);
    else if (const auto* integer = std::get_if<int32_t>(&value))
        h = std::hash<int32_t>()(*integer);
    else if (const auto* money = std::get_if<Currency>(&value))
        h = std::hash<int64_t>()(money->Scaled());
    else if (const auto* real = std::get_if<double>(&value))
        h = *real == 0.0 ? 0u : std::hash<double>()(*real);
    // The kind is mixed into the hash, so a null value hashes to 0 while an integer 0 does not.
    return h * 31u + value.index();
}

// Folds hashes in field order, so swapping two fields' values usually changes the key.
size_t Combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2)); }

bool EarlierEntry(const TDataRow* a, const TDataRow* b) { return a->order < b->order; }

} // namespace

// Must hash the same fields in the same order as Candidates, or lookups miss the group a row was
// inserted into.
size_t RowHashIndex::HashOf(const TDataRow& row) const
{
    size_t h = 0;
    for (int f : fields_)
        h = Combine(h, HashValue(row.values[static_cast<size_t>(f)]));
    return h;
}

void RowHashIndex::Insert(TDataRow* row)
{
    // operator[] creates the group when the hash is new.
    std::vector<TDataRow*>& rows = groups_[HashOf(*row)];
    // Rows mostly come last in entry order.
    if (rows.empty() || EarlierEntry(rows.back(), row))
        rows.push_back(row);
    else
        rows.insert(std::upper_bound(rows.begin(), rows.end(), row, EarlierEntry), row);
}

void RowHashIndex::Erase(TDataRow* row)
{
    const auto group = groups_.find(HashOf(*row));
    if (group == groups_.end())
        return;
    std::vector<TDataRow*>& rows = group->second;
    auto it = std::lower_bound(rows.begin(), rows.end(), row, EarlierEntry);
    if (it == rows.end() || *it != row)
        it = std::find(rows.begin(), rows.end(), row);
    if (it != rows.end())
        rows.erase(it);
    // Empty groups are removed so that Candidates returns null rather than an empty vector.
    if (rows.empty())
        groups_.erase(group);
}

const std::vector<TDataRow*>* RowHashIndex::Candidates(std::span<const TFieldValue> values) const
{
    size_t h = 0;
    // Values are hashed up to the shorter of the two counts.
    for (size_t i = 0; i < fields_.size() && i < values.size(); ++i)
        h = Combine(h, HashValue(values[i]));
    const auto group = groups_.find(h);
    return group == groups_.end() ? nullptr : &group->second;
}

bool RowHashIndex::SameKey(const TDataRow& row, const std::vector<TFieldValue>& values) const
{
    // Unlike Candidates, `values` holds a whole row indexed by field position, not one value per
    // indexed field.
    for (int f : fields_)
        if (row.values[static_cast<size_t>(f)] != values[static_cast<size_t>(f)])
            return false;
    return true;
}

} // namespace qvt::db
