#include "platform/db/DataSource.h"

#include <algorithm>
#include <iterator>

namespace qvt {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    if (dataSet_) {
        auto& sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        RemoveFreeNotification(dataSet_);
        dataSet_ = nullptr;
    }
    links_.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    if (dataSet_) {
        auto& sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
        RemoveFreeNotification(dataSet_);
    }
    dataSet_ = dataSet;
    if (dataSet_) {
        dataSet_->dataSources_.push_back(this);
        dataSet_->FreeNotification(this);
    }
    DataEvent(nullptr);
}

void TDataSource::AddLink(TDataLink* link)
{
    if (link && std::find(links_.begin(), links_.end(), link) == links_.end()) {
        links_.push_back(link);
        ++linksChanged_;
    }
}

void TDataSource::RemoveLink(TDataLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    ++linksChanged_;
}

bool TDataSource::FieldFollowed(const TField* field)
{
    const uint64_t stamp = dataSet_ ? dataSet_->FieldsStamp() : 0;
    if (!followed_.valid || followed_.links != linksChanged_ || followed_.fieldsStamp != stamp) {
        followed_.fields.clear();
        followed_.anyField = false;
        for (const TDataLink* link : links_)
            if (!link->FollowedFields(followed_.fields))
                followed_.anyField = true;
        followed_.links = linksChanged_;
        followed_.fieldsStamp = stamp;
        followed_.valid = true;
    }
    return followed_.anyField ||
           std::find(followed_.fields.begin(), followed_.fields.end(), field) != followed_.fields.end();
}

void TDataSource::DataEvent(TField* field)
{
    // A written field that no link follows changes nothing for them.
    if (field && !onDataChange_ && !FieldFollowed(field))
        return;
    // A link may unlink (or others) while it reacts: the links of the moment
    // are called, each only while it is still linked. The list is searched
    // only once it has changed, as a master with many details tells them
    // all of every change.
    TDataLink* few[64]; // on the stack for all but the largest masters
    std::vector<TDataLink*> many;
    TDataLink* const* links = few;
    const size_t count = links_.size();
    if (count <= std::size(few)) {
        std::copy(links_.begin(), links_.end(), few);
    } else {
        many = links_;
        links = many.data();
    }
    const unsigned long changedBefore = linksChanged_;
    for (size_t i = 0; i < count; ++i)
        if (linksChanged_ == changedBefore || std::find(links_.begin(), links_.end(), links[i]) != links_.end())
            links[i]->RecordChanged(field);
    if (onDataChange_)
        onDataChange_(*this, field);
}

void TDataSource::DataSetGone(TDataSet* dataSet)
{
    if (dataSet != dataSet_ || !dataSet_)
        return;
    RemoveFreeNotification(dataSet_);
    dataSet_ = nullptr;
    DataEvent(nullptr);
}

// The dataset named here is still whole: when it is being freed, its own
// destructor has already let this source go (DataSetGone), so an opRemove
// that still names it means it left its owner, and the source lets it go.
void TDataSource::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component && component == dataSet_)
        SetDataSet(nullptr);
}

} // namespace qvt
