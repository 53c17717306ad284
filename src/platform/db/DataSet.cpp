/*
 * Keeps a dataset's rows in entry order, each carrying a spaced order number, and shows them
 * through a view that is worked out lazily from the range, the filter and the sort fields, with
 * hash indexes built on demand to find candidates. Reads go through ValueOf, which returns the
 * edit buffer while editing or inserting and the current row otherwise; Post, Cancel and Delete
 * move the buffer into the rows or drop it. Navigation, Locate, filter changes and row deletion
 * first call CheckBrowseMode, which posts a modified buffer or cancels an unmodified one. Every
 * change is reported to the linked data sources through DataEvent. Row operations need the dataset
 * opened by OpenEmpty.
 */
#include "platform/db/DataSet.h"

#include "platform/db/DataSource.h"
#include "platform/db/TextUtils.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <unordered_set>

namespace qvt {

namespace {

// Text comparison for Locate: exact, or ASCII case-insensitive, whole or prefix.
bool TextMatches(const std::string& stored, const std::string& wanted, TLocateOptions options)
{
    // With loPartialKey only the first wanted.size() characters of the stored text are compared:
    // stored "Smith" matches wanted "sm" when case is also ignored.
    const bool partial = (options & loPartialKey) != 0;
    const std::string_view s = partial ? std::string_view(stored).substr(0, wanted.size()) : stored;
    // A stored text shorter than the wanted one cannot have it as a prefix.
    if (partial && stored.size() < wanted.size())
        return false;
    return (options & loCaseInsensitive) ? SameText(s, wanted) : s == wanted;
}

// Entry orders are handed out this far apart, so a row inserted between two
// others mostly finds a number free between theirs.
constexpr uint64_t kOrderGap = uint64_t(1) << 20;

} // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

uint64_t TDataSet::NewFieldsStamp()
{
    // One count for every dataset of the process: a dataset made where a
    // freed one stood never shows a stamp the freed one had.
    static std::atomic<uint64_t> next{1};
    // Only uniqueness matters here, which the atomic increment gives under any memory order.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Data sources learn first that their dataset is going, while it is still
// whole, so the details they feed drop their range without reading from it.
TDataSet::~TDataSet()
{
    // The loop runs over a copy, so the list may change during DataSetGone without disturbing the
    // iteration.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* source : sources)
        source->DataSetGone(this);
    dataSources_.clear();
    // Inactive state and no rows before the fields go: any value read from here on is null.
    state_ = dsInactive;
    rows_.clear();
    const std::vector<TField*> fields = fields_;
    fields_.clear();
    FieldNamesChanged();
    defaultFields_.clear();
    for (TField* field : fields) {
        // Each field is detached before it is deleted, so it no longer refers to this dataset
        // while it is destroyed.
        field->dataSet_ = nullptr;
        delete field;
    }
}

// --- structure ---------------------------------------------------------------

TField* TDataSet::Fields(int index) const
{
    // Valid indexes run from 0 to FieldCount() - 1; anything else raises EDatabaseError.
    if (index < 0 || index >= FieldCount())
        DatabaseError("Field index out of range (" + std::to_string(index) + ")");
    return fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(const std::string& fieldName) const
{
    // Below 8 fields a linear case-insensitive scan is used; from 8 up, a map keyed by the
    // lower-cased name is built on first use.
    constexpr size_t kIndexedFrom = 8; // fewer are searched as fast
    if (fields_.size() < kIndexedFrom) {
        for (TField* field : fields_)
            if (SameText(field->FieldName(), fieldName))
                return field;
        return nullptr;
    }
    if (fieldsByName_.empty())
        for (TField* field : fields_)
            fieldsByName_.emplace(LowerCase(field->FieldName()), field);
    const auto found = fieldsByName_.find(LowerCase(fieldName));
    return found == fieldsByName_.end() ? nullptr : found->second;
}

TField* TDataSet::FieldByName(const std::string& fieldName) const
{
    // Unlike FindField, a missing name raises instead of returning null.
    TField* field = FindField(fieldName);
    if (!field)
        DatabaseError("Field '" + fieldName + "' not found");
    return field;
}

void TDataSet::AddField(TField* field)
{
    fields_.push_back(field);
    field->dataSet_ = this;
    // Every change to the field list takes a fresh, process-wide stamp.
    fieldsStamp_ = NewFieldsStamp();
    // Keeps each field's index_ equal to its position in fields_, which rows and the edit buffer
    // are indexed by.
    Reindex();
    // A dataset gets its fields one by one, each looked up first: the
    // look-up grows with them instead of being made again.
    if (!fieldsByName_.empty())
        fieldsByName_.emplace(LowerCase(field->FieldName()), field);
}

void TDataSet::Reindex()
{
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->index_ = static_cast<int>(i);
}

// The model closes a dataset whose field goes away: its rows no longer fit.
void TDataSet::RemoveField(TField* field)
{
    // Removes every occurrence from both lists; a field added through AddField and not from defs
    // is only in fields_.
    fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
    defaultFields_.erase(std::remove(defaultFields_.begin(), defaultFields_.end(), field), defaultFields_.end());
    field->dataSet_ = nullptr;
    Reindex();
    FieldNamesChanged();
    if (Active())
        Close();
}

// Maps a field type's storage to a factory; types without storage give null, which
// CreateFieldsFromDefs reports as unsupported.
TFieldClass TDataSet::GetFieldClass(TFieldType fieldType)
{
    switch (StorageOf(fieldType)) {
    case TFieldStorage::Text: return &NewField<TStringField>;
    case TFieldStorage::Integer: return &NewField<TIntegerField>;
    case TFieldStorage::Float: return &NewField<TFloatField>;
    case TFieldStorage::Money: return &NewField<TCurrencyField>;
    case TFieldStorage::DateTime: return &NewField<TDateTimeField>;
    case TFieldStorage::None: break;
    }
    return nullptr;
}

void TDataSet::CreateFieldsFromDefs()
{
    // Fields made here are also listed in defaultFields_, so Close and a failed open free them,
    // while fields added from outside survive.
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef& def = fieldDefs_.Items(i);
        const TFieldClass fieldClass = GetFieldClass(def.DataType);
        if (!fieldClass)
            DatabaseError("Field '" + def.Name + "' is of an unsupported type (" + FieldTypeName(def.DataType) + ")");
        TField* field = fieldClass(this);
        field->SetFieldType(def.DataType);
        field->SetFieldName(def.Name);
        field->SetSize(def.Size);
        field->SetRequired(def.Required);
        AddField(field);
        defaultFields_.push_back(field);
    }
}

void TDataSet::CreateDefsFromFields()
{
    // The defs are replaced by a copy of the current fields, so defs and fields agree after
    // opening.
    fieldDefs_.Clear();
    for (const TField* field : fields_)
        fieldDefs_.Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
}

void TDataSet::FreeDefaultFields()
{
    // The list is copied and cleared first so it is already empty while the fields are deleted.
    const std::vector<TField*> fields = defaultFields_;
    defaultFields_.clear();
    for (TField* field : fields) {
        fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
        field->dataSet_ = nullptr;
        delete field;
    }
    Reindex();
    FieldNamesChanged();
}

const TFieldValue& TDataSet::ValueOf(const TField& field) const
{
    // The static null lives for the whole program, so returning it by reference is always valid.
    static const TFieldValue null;
    const int index = field.Index();
    // A field not attached to any dataset (index -1) or a closed dataset reads as null.
    if (index < 0 || !Active())
        return null;
    // While editing or inserting, reads come from the buffer, so a field shows what was set before
    // Post.
    if (state_ == dsEdit || state_ == dsInsert)
        return buffer_[static_cast<size_t>(index)];
    // In browse state with no current row (empty view) the value is null.
    const TDataRow* row = CurrentRow();
    return row ? row->values[static_cast<size_t>(index)] : null;
}

void TDataSet::SetValueOf(TField& field, TFieldValue value)
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode");
    buffer_[static_cast<size_t>(field.Index())] = std::move(value);
    // Marks the buffer so CheckBrowseMode posts it instead of cancelling it.
    modified_ = true;
    DataEvent(&field);
}

// --- opening and closing -----------------------------------------------------

void TDataSet::OpenEmpty()
{
    CheckInactive();
    try {
        // Existing fields define the structure; only when there are none are fields made from the
        // defs.
        if (fields_.empty())
            CreateFieldsFromDefs();
        else
            CreateDefsFromFields();
        if (fields_.empty())
            DatabaseError("Cannot create a dataset without fields");
        // The filter is compiled after the fields exist, because its conditions look fields up by
        // name.
        filterConditions_ = filtered_ ? CompileFilter(filter_) : std::vector<FilterCondition>();
    } catch (...) {
        // On any failure the fields made from defs are freed and the dataset stays closed.
        FreeDefaultFields();
        throw;
    }
    rows_.clear();
    indexes_.clear();
    state_ = dsBrowse;
    modified_ = false;
    InvalidateView();
    current_ = nullptr;
    cursor_ = -1;
    bof_ = eof_ = true;
    // The dataset opens with no rows, the cursor before any row and both Bof and Eof true.
    DataEvent(nullptr);
}

void TDataSet::Close()
{
    // Closing a closed dataset does nothing.
    if (!Active())
        return;
    state_ = dsInactive;
    buffer_.clear();
    rows_.clear();
    indexes_.clear();
    view_.clear();
    viewAll_ = false;
    current_ = nullptr;
    cursor_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    // Fields made from defs are freed after the state is inactive; fields added from outside stay.
    FreeDefaultFields();
    DataEvent(nullptr);
}

void TDataSet::ClearRows()
{
    CheckActive();
    // A pending edit is cancelled even when modified: its changes are dropped, not posted.
    if (state_ == dsEdit || state_ == dsInsert)
        Cancel();
    rows_.clear();
    indexes_.clear();
    current_ = nullptr;
    cursor_ = -1;
    InvalidateView();
    bof_ = eof_ = true;
    DataEvent(nullptr);
}

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const
{
    if (Active())
        DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::DatabaseError(const std::string& message) const
{
    // The component's name, when set, prefixes the message: "Orders: Field 'X' not found".
    throw EDatabaseError(Name().empty() ? message : Name() + ": " + message);
}

// --- the rows shown ----------------------------------------------------------

bool TDataSet::RowPassesFilter(const TDataRow& row) const
{
    // Conditions are joined by AND: a row passes only when every one holds.
    for (const FilterCondition& condition : filterConditions_) {
        const bool equal = row.values[static_cast<size_t>(condition.fieldIndex)] == condition.value;
        // For "=" (notEqual false) an unequal value fails; for "<>" an equal value fails.
        // Comparison is exact equality of the stored variant, type included.
        if (equal == condition.notEqual)
            return false;
    }
    return true;
}

const std::vector<int>& TDataSet::SortFieldIndexes() const
{
    // The list returned here is empty; with it CollectView sorts nothing and RowInRange compares
    // no keys.
    static const std::vector<int> none;
    return none;
}

bool TDataSet::RowInRange(const TDataRow& row) const
{
    const std::vector<TFieldValue>* keys = RangeKeys();
    // Without range keys every row is in range.
    if (!keys)
        return true;
    const std::vector<int>& sortFields = SortFieldIndexes();
    // Key i is compared with sort field i, over the shorter of the two lists: keys {5} with sort
    // fields {2,3} keep rows whose field 2 equals 5.
    for (size_t i = 0; i < keys->size() && i < sortFields.size(); ++i)
        if (row.values[static_cast<size_t>(sortFields[i])] != (*keys)[i])
            return false;
    return true;
}

void TDataSet::EnsureView() const
{
    if (!viewDirty_)
        return;
    // The flag is cleared before the view is collected; the view stays valid until InvalidateView
    // marks it again.
    viewDirty_ = false;
    CollectView();
    // Stay on the same row where it is still shown, else at the same place.
    const int shownAt = current_ ? ViewPosition(current_) : -1;
    // When the current row is no longer shown, the old cursor index is clamped: cursor 3 in a view
    // now of 2 rows lands on row index 1.
    PlaceCursor(shownAt >= 0 ? shownAt : cursor_);
}

// The candidates come from an index where the range or the filter names
// values (the range's link values, else the filter's first "=" value), and
// each is still tested against the range and the filter.
void TDataSet::CollectView() const
{
    view_.clear();
    // Nothing stored, nothing shown: the details of a master row that have
    // no rows at all are most of a large schema's datasets.
    if (rows_.empty()) {
        viewAll_ = false;
        return;
    }
    const std::vector<int>& sortFields = SortFieldIndexes();
    const std::vector<TFieldValue>* range = RangeKeys();
    const FilterCondition* equality = EqualityCondition();
    // With no range, sort or filter, view_ stays empty and rows_ itself, in entry order, serves as
    // the view.
    viewAll_ = !range && sortFields.empty() && filterConditions_.empty();
    if (viewAll_)
        return;
    // Candidates from an index may be null when no row has the key; take then adds nothing.
    auto take = [this](const std::vector<TDataRow*>* rows) {
        if (rows)
            for (TDataRow* row : *rows)
                if (RowInRange(*row) && RowPassesFilter(*row))
                    view_.push_back(row);
    };
    // An index is used for the range only when the range is non-empty and names no more keys than
    // there are sort fields; it is built on the leading sort fields, e.g. sort fields {2,3} and
    // range {5} give an index on field 2 looked up with 5.
    const bool useRange = range && !range->empty() && range->size() <= sortFields.size();
    if (useRange) {
        take(IndexOn(std::span<const int>(sortFields).first(range->size())).Candidates(*range));
    } else if (equality) {
        // Without a usable range, the first "=" condition picks the index, and the other
        // conditions are still checked by take.
        take(IndexOn(std::span<const int>(&equality->fieldIndex, 1)).Candidates(std::span(&equality->value, 1)));
    } else {
        // No index applies: every stored row is tested in entry order.
        for (const auto& row : rows_)
            if (RowInRange(*row) && RowPassesFilter(*row))
                view_.push_back(row.get());
    }
    // Rows of one range hold equal values in every index field when the range
    // covers them all: entry order is then their order.
    if (!sortFields.empty() && !(useRange && range->size() == sortFields.size()))
        std::stable_sort(view_.begin(), view_.end(),
                         [&](const TDataRow* a, const TDataRow* b) { return SortLess(*a, *b, sortFields); });
}

int TDataSet::ViewPosition(const TDataRow* row) const
{
    // In the whole-rows view a row's place is found by binary search on its order number.
    if (viewAll_) {
        const size_t position = RowPosition(row, row->order);
        return position < rows_.size() ? static_cast<int>(position) : -1;
    }
    // Otherwise a linear search; -1 means the row is not shown.
    const auto found = std::find(view_.begin(), view_.end(), row);
    return found == view_.end() ? -1 : static_cast<int>(found - view_.begin());
}

void TDataSet::PlaceCursor(int index) const
{
    const size_t size = ViewSize();
    if (size == 0) {
        cursor_ = -1;
        current_ = nullptr;
        return;
    }
    // An index out of range is clamped: in 5 shown rows, 7 gives 4 and -2 gives 0.
    cursor_ = std::clamp(index, 0, static_cast<int>(size) - 1);
    current_ = ViewAt(static_cast<size_t>(cursor_));
}

TDataRow* TDataSet::CurrentRow() const
{
    EnsureView();
    return current_;
}

bool TDataSet::Bof() const
{
    EnsureView();
    // An empty view is at both Bof and Eof whatever the flags say.
    return bof_ || ViewSize() == 0;
}

bool TDataSet::Eof() const
{
    EnsureView();
    return eof_ || ViewSize() == 0;
}

int TDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    EnsureView();
    return static_cast<int>(ViewSize());
}

int TDataSet::RecNo() const
{
    // A row being inserted has no number yet; numbers are 1-based positions in the view.
    if (!Active() || state_ == dsInsert)
        return -1;
    EnsureView();
    return ViewSize() == 0 ? -1 : cursor_ + 1;
}

// --- entry order and indexes -------------------------------------------------

size_t TDataSet::RowPosition(const TDataRow* row, uint64_t order) const
{
    if (!row)
        return rows_.size();
    // rows_ is always sorted by order, which makes the binary search valid.
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), order,
                                     [](const auto& stored, uint64_t wanted) { return stored->order < wanted; });
    if (at != rows_.end() && at->get() == row)
        return static_cast<size_t>(at - rows_.begin());
    // Gone, or renumbered since: only the address is compared.
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const auto& stored) { return stored.get() == row; });
    // When the row is not stored at all this gives rows_.size(), which callers take as absent.
    return static_cast<size_t>(found - rows_.begin());
}

void TDataSet::RenumberRows()
{
    uint64_t order = 0;
    // Orders become gap, 2*gap, 3*gap..., keeping each row's place and leaving room again between
    // neighbours.
    for (const auto& row : rows_)
        row->order = order += kOrderGap;
}

// Renumbering keeps every row's place relative to the others, so the
// indexes, which order equal keys by entry order, stay as they are.
void TDataSet::AddRow(std::unique_ptr<TDataRow> row, size_t position)
{
    // A lambda rather than a value, so the neighbour's order is read again after a renumbering.
    auto orderBefore = [&] { return position == 0 ? uint64_t(0) : rows_[position - 1]->order; };
    if (position == rows_.size()) {
        // An append renumbers only when the last order would overflow on adding the gap.
        if (orderBefore() > UINT64_MAX - kOrderGap)
            RenumberRows();
        row->order = orderBefore() + kOrderGap;
    } else {
        // A difference below 2 leaves no whole number between the neighbours; renumbering restores
        // a full gap.
        if (rows_[position]->order - orderBefore() < 2)
            RenumberRows();
        // The new row takes the midpoint: neighbours 1048576 and 2097152 give 1572864. Repeated
        // inserts at one place halve the gap each time, about twenty of them before a renumbering.
        row->order = orderBefore() + (rows_[position]->order - orderBefore()) / 2;
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(position), std::move(row));
}

db::RowHashIndex& TDataSet::IndexOn(std::span<const int> fields) const
{
    // An index is reused only for exactly the same field sequence; {1,2} and {2,1} are different
    // indexes.
    for (const auto& index : indexes_)
        if (std::equal(index->Fields().begin(), index->Fields().end(), fields.begin(), fields.end()))
            return *index;
    // A new index is filled from all stored rows and kept until the indexes are cleared (open,
    // close, ClearRows, DeleteRows).
    auto index = std::make_unique<db::RowHashIndex>(std::vector<int>(fields.begin(), fields.end()));
    for (const auto& row : rows_)
        index->Insert(row.get());
    // Indexes are held by unique_ptr, so the returned reference stays valid when indexes_ grows.
    indexes_.push_back(std::move(index));
    return *indexes_.back();
}

void TDataSet::IndexRow(TDataRow* row)
{
    // Only indexes already built are kept up to date; others are built later from the rows.
    for (const auto& index : indexes_)
        index->Insert(row);
}

void TDataSet::UnindexRow(TDataRow* row)
{
    for (const auto& index : indexes_)
        index->Erase(row);
}

// An index finds a row by the values it holds: the row leaves the indexes
// whose values change before they change, and comes back after.
void TDataSet::ReplaceValues(TDataRow* row, std::vector<TFieldValue> values)
{
    std::vector<db::RowHashIndex*> moving;
    // SameKey is asked before the values change, while the row is still filed under its old key.
    for (const auto& index : indexes_)
        if (!index->SameKey(*row, values))
            moving.push_back(index.get());
    for (db::RowHashIndex* index : moving)
        index->Erase(row);
    row->values = std::move(values);
    for (db::RowHashIndex* index : moving)
        index->Insert(row);
}

// --- navigation --------------------------------------------------------------

void TDataSet::MoveToEdge(bool last)
{
    CheckActive();
    // A pending edit is posted or cancelled before the cursor moves.
    CheckBrowseMode();
    DoBeforeScroll();
    EnsureView();
    PlaceCursor(last ? static_cast<int>(ViewSize()) - 1 : 0);
    // First sets Bof and Last sets Eof; the other flag is set only when the view is empty.
    bof_ = !last || ViewSize() == 0;
    eof_ = last || ViewSize() == 0;
    DataEvent(nullptr);
    DoAfterScroll();
}

void TDataSet::First() { MoveToEdge(false); }
void TDataSet::Last() { MoveToEdge(true); }
void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    CheckBrowseMode();
    DoBeforeScroll();
    EnsureView();
    // Moving forward at Eof or backward at Bof, or in an empty view, moves nothing.
    const bool blocked = ViewSize() == 0 || (distance > 0 && eof_) || (distance < 0 && bof_);
    if (distance == 0 || blocked)
        return 0;
    const int last = static_cast<int>(ViewSize()) - 1;
    // The target may lie outside the view: cursor 3 of 5 rows moved by 5 gives target 8, Eof set,
    // the cursor clamped to 4 and 1 returned as the distance actually moved.
    const int target = cursor_ + distance;
    bof_ = target < 0;
    eof_ = target > last;
    const int from = cursor_;
    PlaceCursor(target);
    DataEvent(nullptr);
    DoAfterScroll();
    return cursor_ - from;
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    CheckBrowseMode();
    // A number outside 1..RecordCount() is ignored without raising; RecordCount also brings the
    // view up to date.
    if (recNo < 1 || recNo > RecordCount())
        return;
    DoBeforeScroll();
    PlaceCursor(recNo - 1);
    bof_ = eof_ = false;
    DataEvent(nullptr);
    DoAfterScroll();
}

void TDataSet::ResetCursor()
{
    // CheckBrowseMode also checks that the dataset is open.
    CheckBrowseMode();
    DoBeforeScroll();
    EnsureView();
    PlaceCursor(0);
    // The cursor goes to the first shown row with Bof set; Eof only when nothing is shown.
    bof_ = true;
    eof_ = ViewSize() == 0;
    DataEvent(nullptr);
    DoAfterScroll();
}

bool TDataSet::RowMatches(const TDataRow& row, const std::vector<int>& fields,
                          const std::vector<TFieldValue>& values, TLocateOptions options) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TFieldValue& stored = row.values[static_cast<size_t>(fields[i])];
        const auto* storedText = std::get_if<std::string>(&stored);
        const auto* wantedText = std::get_if<std::string>(&values[i]);
        // Options apply only when both sides are text; every other type must be exactly equal.
        if (storedText && wantedText) {
            if (!TextMatches(*storedText, *wantedText, options))
                return false;
        } else if (stored != values[i]) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                      TLocateOptions options)
{
    CheckActive();
    const std::vector<std::string> names = db::SplitFieldNames(keyFields);
    // Each key field needs exactly one value: "A;B" with one value raises.
    if (names.size() != keyValues.size())
        DatabaseError("Locate needs one value per key field (" + keyFields + ")");
    std::vector<int> fields;
    std::vector<TFieldValue> values;
    for (size_t i = 0; i < names.size(); ++i) {
        const TField* field = FieldByName(names[i]);
        fields.push_back(field->Index());
        // Values are converted to the field types before any pending edit is settled, so a bad
        // value raises with the edit untouched.
        values.push_back(ConvertToFieldValue(field->DataType(), keyValues[i], field->FieldName()));
    }
    CheckBrowseMode();
    DoBeforeScroll();
    EnsureView();
    // Rows are searched in shown order; the first match wins.
    for (size_t i = 0; i < ViewSize(); ++i) {
        if (RowMatches(*ViewAt(i), fields, values, options)) {
            PlaceCursor(static_cast<int>(i));
            bof_ = eof_ = false;
            DataEvent(nullptr);
            DoAfterScroll();
            return true;
        }
    }
    // Without a match the cursor stays where it was.
    return false;
}

bool TDataSet::Locate(const std::string& keyFields, const TVariant& keyValue, TLocateOptions options)
{
    return Locate(keyFields, std::vector<TVariant>{keyValue}, options);
}

// --- editing -----------------------------------------------------------------

void TDataSet::BeginInsertAppend()
{
    CheckActive();
    // A pending edit is settled before the new row starts.
    CheckBrowseMode();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    // The insert state is set before OnNewRecord so its handler can set field values through
    // SetValueOf.
    state_ = dsInsert;
    try {
        DoOnNewRecord();
    } catch (...) {
        // If the handler raises, the dataset goes back to browsing and the new row is dropped.
        state_ = dsBrowse;
        buffer_.clear();
        InvalidateView();
        throw;
    }
    // Values set by OnNewRecord alone do not mark the row modified, so CheckBrowseMode would
    // cancel rather than post it.
    modified_ = false;
    bof_ = eof_ = false;
    DataEvent(nullptr);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::InsertRow(bool append)
{
    BeginInsertAppend();
    shownBeforeInsert_ = CurrentRow();
    // The row shown and its order are kept so Cancel can return to it and StoreNewRow can find
    // where to put the row.
    shownBeforeInsertOrder_ = shownBeforeInsert_ ? shownBeforeInsert_->order : 0;
    // Append leaves insertBefore_ null, which stores the row last.
    insertBefore_ = append ? nullptr : shownBeforeInsert_;
    // The buffer starts with one null per field.
    buffer_.assign(fields_.size(), TFieldValue());
    modified_ = false;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() { InsertRow(true); }
void TDataSet::Insert() { InsertRow(false); }

void TDataSet::Edit()
{
    CheckActive();
    // Calling Edit while editing or inserting does nothing.
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    // With no current row, editing becomes an insert.
    if (!CurrentRow()) {
        Insert();
        return;
    }
    DoBeforeEdit();
    TDataRow* row = CurrentRow();
    if (!row) { // a handler emptied the dataset
        Insert();
        return;
    }
    // The buffer is a copy; the row itself changes only at Post.
    buffer_ = row->values;
    state_ = dsEdit;
    modified_ = false;
    DataEvent(nullptr);
    DoAfterEdit();
}

void TDataSet::CheckRequiredFields() const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i]->Required() && std::holds_alternative<std::monostate>(buffer_[i]))
            DatabaseError("Field '" + fields_[i]->FieldName() + "' must have a value");
}

bool TDataSet::SortLess(const TDataRow& a, const TDataRow& b, const std::vector<int>& sortFields)
{
    // Fields are compared in order; the first field that differs decides.
    for (int f : sortFields) {
        const TFieldValue& x = a.values[static_cast<size_t>(f)];
        const TFieldValue& y = b.values[static_cast<size_t>(f)];
        if (db::ValueLess(x, y))
            return true;
        if (db::ValueLess(y, x))
            return false;
    }
    // Equal keys are not less, which keeps the order strict for stable_sort and upper_bound.
    return false;
}

bool TDataSet::SameSortKeys(const std::vector<TFieldValue>& a, const std::vector<TFieldValue>& b) const
{
    // Only the sort fields are compared; with none, any two rows count as equal.
    for (int f : SortFieldIndexes())
        if (a[static_cast<size_t>(f)] != b[static_cast<size_t>(f)])
            return false;
    return true;
}

// A posted row joins the rows shown without working them all out again
// where its place is plain: appended (last among equal keys) or inserted
// before a row that is shown, with no order to keep.
void TDataSet::StoreNewRow()
{
    auto row = std::make_unique<TDataRow>();
    row->values = std::move(buffer_);
    TDataRow* raw = row.get();
    // An insert goes before the row it was made on, or last when that row is gone.
    const size_t position = insertBefore_ ? RowPosition(insertBefore_, shownBeforeInsertOrder_) : rows_.size();
    AddRow(std::move(row), position);
    IndexRow(raw);
    current_ = raw;
    // A row outside the range or filter is still stored; the view is rebuilt and leaves it out.
    if (viewDirty_ || !RowInRange(*raw) || !RowPassesFilter(*raw)) {
        InvalidateView();
        return;
    }
    if (viewAll_) {
        // In the whole-rows view a row's view position is its position in rows_.
        cursor_ = static_cast<int>(position);
        return;
    }
    const std::vector<int>& sortFields = SortFieldIndexes();
    std::vector<TDataRow*>::iterator place;
    if (!insertBefore_)
        place = std::upper_bound(view_.begin(), view_.end(), raw,
                                 [&](const TDataRow* a, const TDataRow* b) { return SortLess(*a, *b, sortFields); });
    else if (sortFields.empty())
        place = std::find(view_.begin(), view_.end(), insertBefore_);
    else
        place = view_.end();
    // An insert with sort fields, or before a row not shown, cannot be placed here and rebuilds
    // the view.
    if (insertBefore_ && (!sortFields.empty() || place == view_.end())) {
        InvalidateView();
        return;
    }
    const auto inserted = view_.insert(place, raw); // may move the rows shown
    cursor_ = static_cast<int>(inserted - view_.begin());
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DoBeforePost();
    // A BeforePost handler may itself post or cancel; there is then nothing left to do.
    if (state_ != dsEdit && state_ != dsInsert) // a handler settled the row itself
        return;
    CheckRequiredFields();
    if (state_ == dsInsert) {
        StoreNewRow();
    } else if (TDataRow* row = CurrentRow()) {
        // The keys are compared before the buffer is moved into the row.
        const bool keysKept = SameSortKeys(row->values, buffer_);
        ReplaceValues(row, std::move(buffer_));
        // The view is rebuilt only when the row may have moved or left it; otherwise it stays in
        // place.
        if (!keysKept || !RowInRange(*row) || !RowPassesFilter(*row))
            InvalidateView();
    }
    buffer_.clear();
    state_ = dsBrowse;
    modified_ = false;
    EnsureView();
    // After a post the cursor is on a row, so neither Bof nor Eof holds unless nothing is shown.
    bof_ = eof_ = ViewSize() == 0;
    DataEvent(nullptr);
    DoAfterPost();
}

void TDataSet::Cancel()
{
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    DoBeforeCancel();
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (state_ == dsInsert)
        current_ = RowPosition(shownBeforeInsert_, shownBeforeInsertOrder_) < rows_.size() ? shownBeforeInsert_ : nullptr;
    buffer_.clear();
    state_ = dsBrowse;
    modified_ = false;
    InvalidateView();
    EnsureView();
    bof_ = eof_ = ViewSize() == 0;
    DataEvent(nullptr);
    DoAfterCancel();
}

void TDataSet::EraseRow(TDataRow* row)
{
    // A row no longer stored is not erased again, yet the view is still rebuilt.
    const size_t position = RowPosition(row, row->order);
    if (position < rows_.size()) {
        UnindexRow(row);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    current_ = nullptr; // the cursor keeps its place: the next row moves up into it
    InvalidateView();
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting a row being inserted simply cancels it.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (!CurrentRow())
        DatabaseError("Cannot perform this operation on an empty dataset");
    DoBeforeDelete();
    DoBeforeScroll();
    // The current row is read again because the handlers above may have changed the rows.
    TDataRow* row = CurrentRow();
    if (!row)
        DatabaseError("Cannot perform this operation on an empty dataset");
    buffer_.clear();
    state_ = dsBrowse;
    modified_ = false;
    EraseRow(row);
    EnsureView();
    bof_ = eof_ = ViewSize() == 0;
    DataEvent(nullptr);
    DoAfterDelete();
    DoAfterScroll();
}

std::vector<const TDataRow*> TDataSet::ShownRows() const
{
    // A snapshot of the shown rows in view order; empty when the dataset is closed.
    std::vector<const TDataRow*> shown;
    if (!Active())
        return shown;
    EnsureView();
    shown.reserve(ViewSize());
    for (size_t i = 0; i < ViewSize(); ++i)
        shown.push_back(ViewAt(i));
    return shown;
}

void TDataSet::DeleteRows(const std::vector<const TDataRow*>& rows)
{
    CheckActive();
    CheckBrowseMode();
    if (rows.empty())
        return;
    // Rows not stored here are ignored, and a row listed twice is removed once.
    const std::unordered_set<const TDataRow*> gone(rows.begin(), rows.end());
    std::erase_if(rows_, [&](const std::unique_ptr<TDataRow>& row) { return gone.count(row.get()) != 0; });
    // The indexes are made again from the rows left when next asked for.
    indexes_.clear();
    current_ = nullptr;
    InvalidateView();
    // After a bulk delete the cursor goes to the first shown row.
    ResetCursor();
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) {
        // A modified buffer is posted and an unmodified one cancelled, so leaving edit state never
        // raises for an untouched row.
        if (modified_)
            Post();
        else
            Cancel();
    }
}

// --- filters -----------------------------------------------------------------

namespace {

// Reads a filter of the form Name op literal, joined by AND, op being "=" or "<>".
struct FilterReader {
    std::string_view text;
    size_t pos = 0;

    void SkipBlanks()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return pos >= text.size();
    }
    static bool IsNameChar(char c)
    {
        // Bytes from 0x80 up count as name characters, so names in UTF-8 pass whole.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    std::string Name()
    {
        SkipBlanks();
        const size_t start = pos;
        while (pos < text.size() && IsNameChar(text[pos]))
            ++pos;
        return std::string(text.substr(start, pos - start));
    }
    // "=" or "<>"; empty when neither.
    std::string Operator()
    {
        SkipBlanks();
        // "<>" is checked first so its '<' is not left unread.
        if (text.substr(pos, 2) == "<>") {
            pos += 2;
            return "<>";
        }
        if (pos < text.size() && text[pos] == '=') {
            ++pos;
            return "=";
        }
        return std::string();
    }
    // A quoted text, a number or NULL; false when there is none.
    bool Literal(TVariant& value)
    {
        SkipBlanks();
        if (pos < text.size() && text[pos] == '\'') {
            std::string s;
            for (++pos; pos < text.size(); ++pos) {
                if (text[pos] != '\'') {
                    s += text[pos];
                } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
                    s += '\'';
                    ++pos;
                } else {
                    ++pos;
                    value = s;
                    return true;
                }
            }
            // A quote never closed is not a literal.
            return false;
        }
        const size_t start = pos;
        while (pos < text.size() && (IsNameChar(text[pos]) || text[pos] == '.' || text[pos] == '-' || text[pos] == '+'))
            ++pos;
        const std::string word(text.substr(start, pos - start));
        if (word.empty())
            return false;
        // NULL in any case gives a null value, which only a null field value equals.
        if (SameText(word, "NULL")) {
            value = std::monostate();
            return true;
        }
        Currency number;
        // A word without '.', 'e' or 'E' that parses becomes a whole number: "12" parses to 120000
        // ten-thousandths and gives 12.
        if (word.find_first_of(".eE") == std::string::npos && Currency::TryParse(word, number)) {
            value = static_cast<int64_t>(number.Scaled() / Currency::Scale);
            return true;
        }
        // Other words that parse become Currency: "1.5" gives 1.5.
        if (Currency::TryParse(word, number)) {
            value = number;
            return true;
        }
        return false;
    }
};

} // namespace

const TDataSet::FilterCondition* TDataSet::EqualityCondition() const
{
    // The first "=" condition is the one CollectView looks up through an index.
    for (const FilterCondition& condition : filterConditions_)
        if (!condition.notEqual)
            return &condition;
    return nullptr;
}

std::vector<TDataSet::FilterCondition> TDataSet::CompileFilter(const std::string& text) const
{
    std::vector<FilterCondition> conditions;
    FilterReader reader{text};
    // A blank filter compiles to no conditions, which lets every row through.
    if (reader.AtEnd())
        return conditions;
    // DatabaseError always throws, so fail never returns into the loop.
    auto fail = [&]() { DatabaseError("Invalid filter expression: " + text); };
    while (true) {
        const std::string name = reader.Name();
        const std::string op = reader.Operator();
        TVariant literal;
        if (name.empty() || op.empty() || !reader.Literal(literal))
            fail();
        // An unknown field name raises "not found" rather than an invalid filter.
        const TField* field = FieldByName(name);
        TFieldValue value;
        try {
            // The literal is converted to the field's type; a conversion that fails is reported as
            // an invalid filter.
            value = ConvertToFieldValue(field->DataType(), literal, field->FieldName());
        } catch (const Exception&) {
            fail();
        }
        // "Name = 'O''Brien' AND Qty <> 0" gives two conditions, the second with notEqual true.
        conditions.push_back(FilterCondition{field->Index(), op == "<>", std::move(value)});
        if (reader.AtEnd())
            return conditions;
        // AND is matched in any case; any other word between conditions is an error.
        if (!SameText(reader.Name(), "AND"))
            fail();
    }
}

void TDataSet::ApplyFilter(const std::string& text, bool filtered)
{
    // While closed the text is only stored; OpenEmpty compiles it.
    if (!Active()) {
        filter_ = text;
        filtered_ = filtered;
        return;
    }
    // Compiling comes first, so a bad filter raises before the pending edit, the text or the
    // conditions change.
    std::vector<FilterCondition> conditions = filtered ? CompileFilter(text) : std::vector<FilterCondition>();
    CheckBrowseMode();
    filter_ = text;
    filtered_ = filtered;
    filterConditions_ = std::move(conditions);
    InvalidateView();
    ResetCursor();
}

void TDataSet::SetFilter(const std::string& filter)
{
    if (filter == filter_)
        return;
    // With filtering off or the dataset closed, new text is only stored and compiled later.
    if (!filtered_ || !Active()) {
        filter_ = filter;
        return;
    }
    ApplyFilter(filter, filtered_);
}

void TDataSet::SetFiltered(bool filtered)
{
    if (filtered == filtered_)
        return;
    // Turning filtering off applies the same text with no conditions.
    ApplyFilter(filter_, filtered);
}

// --- events and data sources -------------------------------------------------

void TDataSet::Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet)
{
    // An unset event does nothing.
    if (event)
        event(dataSet);
}

void TDataSet::DoBeforeInsert() { Fire(beforeInsert_, *this); }
void TDataSet::DoOnNewRecord() { Fire(onNewRecord_, *this); }
void TDataSet::DoAfterInsert() { Fire(afterInsert_, *this); }
void TDataSet::DoBeforeEdit() { Fire(beforeEdit_, *this); }
void TDataSet::DoAfterEdit() { Fire(afterEdit_, *this); }
void TDataSet::DoBeforePost() { Fire(beforePost_, *this); }
void TDataSet::DoAfterPost() { Fire(afterPost_, *this); }
void TDataSet::DoBeforeCancel() { Fire(beforeCancel_, *this); }
void TDataSet::DoAfterCancel() { Fire(afterCancel_, *this); }
void TDataSet::DoBeforeDelete() { Fire(beforeDelete_, *this); }
void TDataSet::DoAfterDelete() { Fire(afterDelete_, *this); }
void TDataSet::DoBeforeScroll() { Fire(beforeScroll_, *this); }
void TDataSet::DoAfterScroll() { Fire(afterScroll_, *this); }

void TDataSet::DataEvent(TField* field)
{
    // Handlers may unlink sources: the sources of the moment are called, each
    // while it is still linked. The usual one or two are copied on the stack.
    TDataSource* few[4];
    std::vector<TDataSource*> many;
    TDataSource* const* sources = few;
    // The count is read once, so sources linked while the loop runs are not called this time.
    const size_t count = dataSources_.size();
    if (count <= std::size(few)) {
        std::copy(dataSources_.begin(), dataSources_.end(), few);
    } else {
        many = dataSources_;
        sources = many.data();
    }
    // A null field stands for a change not tied to one field; SetValueOf passes the field it
    // changed.
    for (size_t i = 0; i < count; ++i)
        if (std::find(dataSources_.begin(), dataSources_.end(), sources[i]) != dataSources_.end())
            sources[i]->DataEvent(field);
}

} // namespace qvt
