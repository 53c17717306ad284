#pragma once
// TDataSet: the state machine of an in-memory dataset: fields, rows, a
// cursor, editing (append, insert, edit, post, cancel, delete), navigation,
// filters, Locate, and the events of the component model, in its order.
// TClientDataSet adds the structure set-up and the master-detail ranges.
//
// Rules chosen where the component model leaves the behaviour to its class
// library (each follows that library):
// - Navigation, Locate, a new filter and a new insert first settle a pending
//   row (CheckBrowseMode): a row that had a field written since it was
//   opened is posted, an untouched one is cancelled. Values given by the
//   new-record step do not count as written, so an appended row that nobody
//   wrote to disappears when the cursor moves away; Post always keeps it.
// - Edit on a dataset without rows (within its range and filter) inserts.
// - Post and Cancel outside editing do nothing. Delete while inserting
//   cancels; Delete on an empty dataset raises.
// - Writing a field counts as a change even when the value is the same.
// - Closing discards the rows: an in-memory dataset keeps nothing closed.
// - Insert puts the new row before the current one, Append after the last;
//   where an index is set the posted row takes its place in index order.
// - RecNo counts from 1 within the rows shown; it is -1 while inserting and
//   on an empty dataset. RecordCount does not count a row being inserted.
// - Next on the last row sets Eof and stays there; Prior on the first sets
//   Bof. An empty dataset is Bof and Eof at once.
// - Event order: Insert and Append fire BeforeInsert, BeforeScroll, the
//   new-record step (OnNewRecord), AfterInsert, AfterScroll; Edit fires
//   BeforeEdit, AfterEdit; Post fires BeforePost, AfterPost; Cancel fires
//   BeforeCancel, AfterCancel; Delete fires BeforeDelete, BeforeScroll,
//   AfterDelete, AfterScroll; First and Last fire BeforeScroll, AfterScroll;
//   Next and Prior fire both unless already at that end (then BeforeScroll
//   only); a successful Locate fires both, a failed one BeforeScroll only.
// - Required fields are checked when a row is posted, after BeforePost.
// - Filters: conditions "FIELD = value" or "FIELD <> value" joined with AND
//   (any capitals); a value is a number, a text in single quotes (a quote
//   inside is doubled) or NULL. Texts compare exactly. Setting Filtered or a
//   new filter text while filtering settles the pending row and moves to the
//   first row shown.
// - Locate: case-insensitive matching (loCaseInsensitive) is ASCII-only;
//   loPartialKey matches text fields by prefix.
// - A dataset that is freed tells its data sources first, so a detail never
//   reads a freed master; a field that is freed closes its dataset.

#include "platform/db/DBException.h"
#include "platform/db/Field.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/RowIndex.h"
#include "platform/rtl/Component.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvt {

class TDataSource;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption : unsigned { loCaseInsensitive = 1u, loPartialKey = 2u };
/// A combination of TLocateOption flags.
using TLocateOptions = unsigned;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;

class TDataSet : public TComponent {
public:
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // --- structure -------------------------------------------------------
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const { return fieldDefs_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    /// The field at `index`; raises EDatabaseError out of range.
    TField* Fields(int index) const;
    /// The field of that name (ASCII case ignored), or null.
    TField* FindField(const std::string& fieldName) const;
    /// The field of that name; raises EDatabaseError "Field 'x' not found".
    TField* FieldByName(const std::string& fieldName) const;
    /// Changes whenever a field is added, removed or renamed, and is never
    /// the same for two datasets: who keeps fields found by name may keep
    /// them while it stays the same.
    uint64_t FieldsStamp() const { return fieldsStamp_; }

    // --- state -----------------------------------------------------------
    bool Active() const { return state_ != dsInactive; }
    TDataSetState State() const { return state_; }
    /// A field was written since the row was opened for editing or inserting.
    bool Modified() const { return modified_; }
    /// Closes the dataset; its rows are discarded and the fields made from
    /// field definitions are freed (fields added by the caller stay).
    void Close();

    // --- editing ---------------------------------------------------------
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    /// Posts a written pending row, cancels an untouched one.
    void CheckBrowseMode();

    // --- navigation ------------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    /// Moves by `distance` rows (negative: backwards); the number moved.
    int MoveBy(int distance);
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    /// Rows shown (within the master's range and the filter).
    int RecordCount() const;
    int RecNo() const;
    /// Moves to the row at that position (from 1); other values do nothing.
    void SetRecNo(int recNo);
    /// Finds the first row shown whose fields (names separated by ";") hold
    /// the values, and moves there. False, and no move, when there is none.
    bool Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                TLocateOptions options = 0);
    bool Locate(const std::string& keyFields, const TVariant& keyValue, TLocateOptions options = 0);

    // --- the whole store -------------------------------------------------
    /// Rows stored, whatever the range, filter and index, in entry order; a
    /// row still being inserted is not among them. For readers of the whole
    /// store, such as the report-data serializer.
    int StoredRowCount() const { return static_cast<int>(rows_.size()); }
    /// The stored row at `index` (from 0, entry order); raises std::out_of_range.
    const TDataRow& StoredRow(int index) const { return *rows_.at(static_cast<size_t>(index)); }
    /// The rows shown (within the master's range and the filter), in the
    /// order navigation meets them; valid until a row is added or deleted.
    std::vector<const TDataRow*> ShownRows() const;
    /// Deletes the stored rows among `rows` (others are ignored) all at once,
    /// whatever the range and filter: one pass over the store, where Delete,
    /// row by row, works the rows shown out again after each. A pending row
    /// is settled first; no delete event fires (as for EmptyDataSet), and the
    /// cursor goes to the first row shown with the scroll events.
    void DeleteRows(const std::vector<const TDataRow*>& rows);

    // --- filter ----------------------------------------------------------
    const std::string& Filter() const { return filter_; }
    /// Raises EDatabaseError for a text that cannot be read (while filtering).
    void SetFilter(const std::string& filter);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);

    // --- events (fired only when bound) ----------------------------------
    void SetBeforeInsert(TDataSetNotifyEvent e) { beforeInsert_ = std::move(e); }
    void SetAfterInsert(TDataSetNotifyEvent e) { afterInsert_ = std::move(e); }
    void SetOnNewRecord(TDataSetNotifyEvent e) { onNewRecord_ = std::move(e); }
    void SetBeforeEdit(TDataSetNotifyEvent e) { beforeEdit_ = std::move(e); }
    void SetAfterEdit(TDataSetNotifyEvent e) { afterEdit_ = std::move(e); }
    void SetBeforePost(TDataSetNotifyEvent e) { beforePost_ = std::move(e); }
    void SetAfterPost(TDataSetNotifyEvent e) { afterPost_ = std::move(e); }
    void SetBeforeCancel(TDataSetNotifyEvent e) { beforeCancel_ = std::move(e); }
    void SetAfterCancel(TDataSetNotifyEvent e) { afterCancel_ = std::move(e); }
    void SetBeforeDelete(TDataSetNotifyEvent e) { beforeDelete_ = std::move(e); }
    void SetAfterDelete(TDataSetNotifyEvent e) { afterDelete_ = std::move(e); }
    void SetBeforeScroll(TDataSetNotifyEvent e) { beforeScroll_ = std::move(e); }
    void SetAfterScroll(TDataSetNotifyEvent e) { afterScroll_ = std::move(e); }

protected:
    explicit TDataSet(TComponent* owner);

    /// Opens the dataset over an empty row store: fields from the field
    /// definitions (or definitions from the fields added by the caller).
    void OpenEmpty();
    /// Discards every row (whatever the range and filter); a pending row is cancelled.
    void ClearRows();

    /// The class of the field made for a definition of that type, or null
    /// when the type is not supported.
    virtual TFieldClass GetFieldClass(TFieldType fieldType);

    // Steps of Insert and Append between the before- and after-events.
    virtual void InternalInsert() {}
    virtual void DoBeforeInsert();
    virtual void DoOnNewRecord();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();

    /// The values that the first sort fields of a row must hold for the row
    /// to be shown besides the filter (a master's range); null for none.
    virtual const std::vector<TFieldValue>* RangeKeys() const { return nullptr; }
    /// Field positions that order the rows shown; empty keeps entry order.
    virtual const std::vector<int>& SortFieldIndexes() const;
    /// The rows shown must be worked out again (a range, an index or the
    /// rows changed); the cursor stays on its row where it can.
    void InvalidateView() { viewDirty_ = true; }
    /// Moves to the first row shown with the scroll events (range changes).
    void ResetCursor();

    /// Tells the data sources of this dataset (and through them the details)
    /// that the shown row changed; `field` names a single changed field.
    void DataEvent(TField* field);

    /// Raises EDatabaseError with the dataset's name in front of `message`.
    [[noreturn]] void DatabaseError(const std::string& message) const;
    void CheckActive() const;
    void CheckInactive() const;

private:
    friend class TField;
    friend class TDataSource;

    // Fields and their values.
    void AddField(TField* field);
    void RemoveField(TField* field);
    void Reindex();
    /// A field was added, removed or renamed: the name look-up is made again.
    void FieldNamesChanged()
    {
        fieldsByName_.clear();
        fieldsStamp_ = NewFieldsStamp();
    }
    static uint64_t NewFieldsStamp();
    void CreateFieldsFromDefs();
    void CreateDefsFromFields();
    void FreeDefaultFields();
    const TFieldValue& ValueOf(const TField& field) const;
    void SetValueOf(TField& field, TFieldValue value);

    // The rows shown and the cursor over them. Without a range, an order or
    // a filter every row is shown in entry order, read from rows_ itself;
    // otherwise the rows shown are collected through the indexes.
    void EnsureView() const;
    void CollectView() const;
    size_t ViewSize() const { return viewAll_ ? rows_.size() : view_.size(); }
    TDataRow* ViewAt(size_t index) const { return viewAll_ ? rows_[index].get() : view_[index]; }
    /// The position of a stored row among the rows shown, or -1.
    int ViewPosition(const TDataRow* row) const;
    bool RowInRange(const TDataRow& row) const;
    bool RowPassesFilter(const TDataRow& row) const;
    TDataRow* CurrentRow() const;
    void PlaceCursor(int index) const;
    void MoveToEdge(bool last);

    // Entry order and the indexes over the stored rows.
    /// The position in rows_ of `row`, known by the entry order it had
    /// (a row that is gone is never read); rows_.size() when it is not there.
    size_t RowPosition(const TDataRow* row, uint64_t order) const;
    void AddRow(std::unique_ptr<TDataRow> row, size_t position);
    void RenumberRows();
    void ReplaceValues(TDataRow* row, std::vector<TFieldValue> values);
    void IndexRow(TDataRow* row);
    void UnindexRow(TDataRow* row);
    /// The index grouping the rows by `fields`, made (from every stored row)
    /// on first use and kept up to date from then on.
    db::RowHashIndex& IndexOn(std::span<const int> fields) const;

    void BeginInsertAppend();
    void EndInsertAppend();
    void InsertRow(bool append);
    void StoreNewRow();
    static bool SortLess(const TDataRow& a, const TDataRow& b, const std::vector<int>& sortFields);
    bool SameSortKeys(const std::vector<TFieldValue>& a, const std::vector<TFieldValue>& b) const;
    void CheckRequiredFields() const;
    void EraseRow(TDataRow* row);

    // Filters.
    struct FilterCondition {
        int fieldIndex;
        bool notEqual;
        TFieldValue value;
    };
    std::vector<FilterCondition> CompileFilter(const std::string& text) const;
    /// The first "=" condition of the filter, or null.
    const FilterCondition* EqualityCondition() const;
    void ApplyFilter(const std::string& text, bool filtered);

    bool RowMatches(const TDataRow& row, const std::vector<int>& fields, const std::vector<TFieldValue>& values,
                    TLocateOptions options) const;

    static void Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet);

    TFieldDefs fieldDefs_;
    std::vector<TField*> fields_;
    // The first field of each name (ASCII lower case), made on first use:
    // a dataset of a schema has hundreds of fields, looked up by name at
    // every change of its master's row.
    mutable std::unordered_map<std::string, TField*> fieldsByName_;
    uint64_t fieldsStamp_ = NewFieldsStamp();
    std::vector<TField*> defaultFields_; // made from definitions, freed on Close
    std::vector<TDataSource*> dataSources_;

    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    std::vector<std::unique_ptr<TDataRow>> rows_; // entry order (rising TDataRow::order)
    std::vector<TFieldValue> buffer_;             // the row being edited or inserted
    TDataRow* insertBefore_ = nullptr;            // where an inserted row goes (null: last)
    TDataRow* shownBeforeInsert_ = nullptr;       // the row shown before an insert
    uint64_t shownBeforeInsertOrder_ = 0;         // its entry order then

    mutable std::vector<std::unique_ptr<db::RowHashIndex>> indexes_;

    mutable std::vector<TDataRow*> view_; // rows shown, in order (unless viewAll_)
    mutable bool viewAll_ = false;        // every row is shown, in entry order
    mutable bool viewDirty_ = true;
    mutable TDataRow* current_ = nullptr;
    mutable int cursor_ = -1;
    bool bof_ = true;
    bool eof_ = true;

    std::string filter_;
    bool filtered_ = false;
    std::vector<FilterCondition> filterConditions_;

    TDataSetNotifyEvent beforeInsert_, afterInsert_, onNewRecord_, beforeEdit_, afterEdit_, beforePost_,
        afterPost_, beforeCancel_, afterCancel_, beforeDelete_, afterDelete_, beforeScroll_, afterScroll_;
};

} // namespace qvt
