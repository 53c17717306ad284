#pragma once
// TDataSource: the link between a dataset and those that follow it. A
// detail client dataset names a data source as its master source; every
// change of the row that the master shows (a scroll, an insert, a post, a
// cancel, a written field) reaches the detail through it.
//
// Lifetimes go through free notification: when the dataset of a data
// source is freed the source forgets it (and its details lose their range),
// and when a data source is freed its details forget it. Nothing ever
// touches a freed object.

#include "platform/db/DataSet.h"
#include "platform/rtl/Component.h"

#include <functional>
#include <vector>

namespace qvt {

/// Receives the events of a data source.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    /// The row shown changed; `field` names a single written field, null
    /// stands for the whole row (scroll, insert, post, cancel, open, close).
    virtual void RecordChanged(TField* field) = 0;
    /// Adds to `fields` the fields of the source's dataset whose writes this
    /// link reacts to, and returns true; false (the default) stands for a
    /// link that reacts to a write of any field. Writes of other fields are
    /// not passed to a link that names its fields.
    virtual bool FollowedFields(std::vector<const TField*>& fields) const
    {
        (void)fields;
        return false;
    }
};

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    /// The dataset's state, dsInactive without one.
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

    /// Fired on every change of the shown row (see TDataLink::RecordChanged).
    void SetOnDataChange(std::function<void(TDataSource& source, TField* field)> e) { onDataChange_ = std::move(e); }

    /// Links follow this source until they unlink; the holder of a link
    /// must unlink before it goes (free notification tells it when the
    /// source goes first).
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    /// A link's followed fields changed (see TDataLink::FollowedFields).
    void FollowedFieldsChanged() { ++linksChanged_; }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    void DataEvent(TField* field);
    void DataSetGone(TDataSet* dataSet);
    /// True when a link reacts to a write of `field`.
    bool FieldFollowed(const TField* field);

    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    unsigned long linksChanged_ = 0; // counts every change of links_ (and of what they follow)
    // The fields the links follow, gathered again when the links, what they
    // follow or the dataset's fields change: a master with many details
    // writes many fields that none of them reads.
    struct Followed {
        bool valid = false;
        bool anyField = false; // a link reacts to every field
        unsigned long links = 0;
        uint64_t fieldsStamp = 0;
        std::vector<const TField*> fields;
    };
    Followed followed_;
    std::function<void(TDataSource&, TField*)> onDataChange_;
};

} // namespace qvt
