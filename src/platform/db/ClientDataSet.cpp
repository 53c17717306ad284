/*
 * Implements the detail side of master-detail on an in-memory dataset. SetMasterSource hooks
 * masterLink_ into the source and asks for free notification. The link's RecordChanged calls
 * MasterChanged, which calls RefreshRange. RefreshRange settles browse mode, copies the master's
 * current values into rangeValues_ (ReadRange), then invalidates the view and resets the cursor.
 * RangeKeys and SortFieldIndexes pass those values and the resolved index positions to TDataSet.
 * DoOnNewRecord writes the same values into each new row.
 */
#include "platform/db/ClientDataSet.h"

#include "platform/db/TextUtils.h"
#include "platform/rtl/Utf8.h"

namespace qvt {

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner) {}

TClientDataSet::~TClientDataSet()
{
    // Takes masterLink_, a member, out of the source's links so the source keeps no pointer into
    // this freed object.
    Unlink();
}

void TClientDataSet::Unlink()
{
    if (!masterSource_)
        return;
    masterSource_->RemoveLink(&masterLink_);
    RemoveFreeNotification(masterSource_);
    masterSource_ = nullptr;
}

void TClientDataSet::CreateDataSet()
{
    OpenEmpty();
    // If resolving the index or reading the range raises, the dataset is closed again rather than
    // left open without index positions.
    try {
        indexFields_ = ResolveIndex(indexFieldNames_);
        ReadRange();
    } catch (...) {
        Close();
        throw;
    }
    InvalidateView();
    DoAfterScroll();
}

void TClientDataSet::EmptyDataSet()
{
    ClearRows();
}

// --- master-detail -----------------------------------------------------------

void TClientDataSet::SetMasterSource(TDataSource* source)
{
    if (source == masterSource_)
        return;
    // Follows the chain of masters through each TClientDataSet's own master source; a master of
    // another class ends the walk. Example: if B's source shows A, giving A a source that shows B
    // reaches A on the second step and raises, leaving the old link untouched.
    for (TDataSource* s = source; s && s->DataSet();) {
        if (s->DataSet() == this)
            DatabaseError("Circular datalinks are not allowed");
        const auto* master = dynamic_cast<const TClientDataSet*>(s->DataSet());
        s = master ? master->MasterSource() : nullptr;
    }
    Unlink();
    masterSource_ = source;
    if (masterSource_) {
        masterSource_->AddLink(&masterLink_);
        masterSource_->FreeNotification(this);
    }
    RefreshRange();
}

void TClientDataSet::SetMasterFields(const std::string& fields)
{
    if (fields == masterFields_)
        return;
    masterFields_ = fields;
    masterNames_ = db::SplitFieldNames(fields);
    RefreshRange();
}

void TClientDataSet::SetIndexFieldNames(const std::string& fields)
{
    if (fields == indexFieldNames_)
        return;
    // While closed only the names are kept; CreateDataSet resolves them to positions when it
    // opens.
    if (!Active()) {
        indexFieldNames_ = fields;
        return;
    }
    // Resolved before anything is assigned, so a name that fails to resolve leaves the old names
    // and positions in place.
    std::vector<int> resolved = ResolveIndex(fields);
    CheckBrowseMode();
    indexFieldNames_ = fields;
    indexFields_ = std::move(resolved);
    RefreshRange();
}

std::vector<int> TClientDataSet::ResolveIndex(const std::string& names) const
{
    std::vector<int> positions;
    for (const std::string& name : db::SplitFieldNames(names))
        positions.push_back(FieldByName(name)->Index());
    return positions;
}

bool TClientDataSet::IsMasterField(const TField* field) const
{
    for (const std::string& name : masterNames_)
        if (SameText(name, field->FieldName()))
            return true;
    return false;
}

// Takes the master's values once, from the row it shows now (the row being
// inserted or edited included); the detail never reads the master later.
void TClientDataSet::ReadRange()
{
    hasRange_ = false;
    rangeValues_.clear();
    TDataSet* master = masterSource_ ? masterSource_->DataSet() : nullptr;
    const std::vector<std::string>& masterNames = masterNames_;
    if (!Active() || !master || !master->Active() || masterNames.empty())
        return;
    // Each master field needs an index field to match against: master fields "A;B" with index "X"
    // raise here.
    if (masterNames.size() > indexFields_.size())
        DatabaseError("The index fields (" + indexFieldNames_ + ") do not cover the master fields (" +
                      masterFields_ + ")");
    // Filled in place (a master tells its details of every change); the
    // values count only once hasRange_ says so.
    for (size_t i = 0; i < masterNames.size(); ++i) {
        const TField* detailField = Fields(indexFields_[i]);
        const TField* masterField = master->FieldByName(masterNames[i]);
        // A value of the same type is taken as it is stored.
        if (masterField->DataType() == detailField->DataType())
            rangeValues_.push_back(masterField->Value());
        else
            rangeValues_.push_back(
                ConvertToFieldValue(detailField->DataType(), masterField->AsVariant(), detailField->FieldName()));
    }
    hasRange_ = true;
}

void TClientDataSet::RefreshRange()
{
    if (!Active())
        return;
    // Settles the pending row before the range changes, since the rows it belongs to may drop out
    // of the view.
    CheckBrowseMode();
    ReadRange();
    InvalidateView();
    ResetCursor();
}

void TClientDataSet::MasterChanged(TField* field)
{
    // A null field means the whole row changed; a written field that is not a master field leaves
    // the range as it is.
    if (!Active() || IsDestroying() || (field && !IsMasterField(field)))
        return;
    RefreshRange();
}

void TClientDataSet::DoOnNewRecord()
{
    // Without a range no value is written; the values are set before the base event so its handler
    // already sees them.
    for (size_t i = 0; hasRange_ && i < rangeValues_.size(); ++i)
        Fields(indexFields_[i])->SetAsVariant(ToVariant(rangeValues_[i]));
    TDataSet::DoOnNewRecord();
}

void TClientDataSet::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component && component == masterSource_) {
        // A source being freed is not called into; one that only left its
        // owner is still whole and is asked to forget this detail.
        if (!component->IsDestroying())
            masterSource_->RemoveLink(&masterLink_);
        masterSource_ = nullptr;
        // With the master gone the detail has no range and shows all its rows again.
        if (Active() && !IsDestroying())
            RefreshRange();
    }
}

} // namespace qvt
