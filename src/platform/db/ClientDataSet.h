#pragma once
// TClientDataSet: the ready in-memory dataset of the class library. It adds
// to TDataSet the structure set-up (CreateDataSet from field definitions or
// from fields added beforehand), EmptyDataSet, an order by index fields, and
// master-detail ranges: with a master source, master fields and index field
// names, the detail shows only the rows whose first index fields hold the
// values of the master fields in the row the master shows.
//
// Rules chosen where the component model leaves the behaviour to its class
// library (each follows that library):
// - The range is read from the row the master shows at that moment, so
//   while the master inserts a row the detail shows the rows of that new
//   row (none at first), and a new detail row takes its link values.
// - A new detail row gets the master's values in its index fields before
//   the new-record event runs.
// - Every change of the master's shown row (scroll, insert, edit, post,
//   cancel, delete, a written master field) settles the detail's pending
//   row (posted when written, cancelled otherwise), re-reads the range and
//   moves the detail to its first row with its scroll events.
// - Without a master source, with an inactive master or with no master
//   fields, a detail shows all its rows.
// - EmptyDataSet discards every row, whatever the range and filter; a
//   pending row is cancelled first.
// - Rows are ordered by the index fields (null first, then by value; texts
//   by their bytes), rows with equal keys keep their entry order.
// - A master source whose chain of masters leads back to the dataset is
//   refused.

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"

#include <string>
#include <vector>

namespace qvt {

class TClientDataSet : public TDataSet {
public:
    explicit TClientDataSet(TComponent* owner);
    ~TClientDataSet() override;
    std::string ClassName() const override { return "TClientDataSet"; }

    /// Creates the structure (from the fields added beforehand, else from
    /// the field definitions) and opens the dataset empty. Raises
    /// EDatabaseError while open or when there is no field.
    void CreateDataSet();
    /// Discards every row.
    void EmptyDataSet();

    TDataSource* MasterSource() const { return masterSource_; }
    void SetMasterSource(TDataSource* source);
    /// Master field names separated by ";".
    const std::string& MasterFields() const { return masterFields_; }
    void SetMasterFields(const std::string& fields);
    /// Index field names separated by ";": the order of the rows, and (as
    /// many as there are master fields) the fields the range is set on.
    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const std::string& fields);

protected:
    void DoOnNewRecord() override;
    const std::vector<TFieldValue>* RangeKeys() const override { return hasRange_ ? &rangeValues_ : nullptr; }
    const std::vector<int>& SortFieldIndexes() const override { return indexFields_; }
    void Notification(TComponent* component, TOperation operation) override;

private:
    class MasterLink : public TDataLink {
    public:
        explicit MasterLink(TClientDataSet& detail) : detail_(detail) {}
        void RecordChanged(TField* field) override { detail_.MasterChanged(field); }
        bool FollowedFields(std::vector<const TField*>& fields) const override
        {
            return detail_.FollowedMasterFields(fields);
        }

    private:
        TClientDataSet& detail_;
    };

    // The master's fields that the master fields name, found once for a
    // master and its stamp of fields: every change of the master's row
    // reads them, and every field the master writes is checked against them.
    struct MasterFieldsFound {
        const TDataSet* master = nullptr;
        uint64_t stamp = 0;
        std::vector<const TField*> named;    // per master field name, the field found by name (or null)
        std::vector<const TField*> matching; // every field of the master that bears one of the names
    };
    const MasterFieldsFound& MasterFieldsOf(const TDataSet& master) const;

    void MasterChanged(TField* field);
    /// The master's fields whose writes reach MasterChanged (see TDataLink::FollowedFields).
    bool FollowedMasterFields(std::vector<const TField*>& fields) const;
    bool IsMasterField(const TField* field) const;
    std::vector<int> ResolveIndex(const std::string& names) const;
    void ReadRange();
    void RefreshRange();
    void Unlink();

    MasterLink masterLink_{*this};
    TDataSource* masterSource_ = nullptr;
    std::string masterFields_;
    std::vector<std::string> masterNames_; // masterFields_ split, read at every change of the master's row
    mutable MasterFieldsFound masterFound_;
    std::string indexFieldNames_;
    std::vector<int> indexFields_;
    bool hasRange_ = false;
    std::vector<TFieldValue> rangeValues_; // for the first index fields
};

} // namespace qvt
