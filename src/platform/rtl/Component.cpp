/*
 * Implements the owner/owned tree and the two-way free-notification links of TComponent. Each
 * component keeps the components it owns in insertion order and a list of linked components.
 * InsertComponent and RemoveComponent keep owner_ and the owner's list in step and notify the
 * owner, while FreeNotification writes the link into both lists. Destruction follows a fixed
 * order: mark as destroying, tell linked components, free owned ones last first, then leave the
 * owner. Names are compared ignoring ASCII case only.
 */
#include "platform/rtl/Component.h"

#include "platform/rtl/Format.h"

#include <algorithm>

namespace qvt {

namespace {

// A name must start with a letter or "_": "_a1" passes and "1a" fails on its first character.
// Empty is rejected here, so SetName tests for empty before calling.
bool IsIdentifier(const std::string& name)
{
    auto isStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto isPart = [&](char c) { return isStart(c) || (c >= '0' && c <= '9'); };
    return !name.empty() && isStart(name.front()) && std::all_of(name.begin() + 1, name.end(), isPart);
}

// ASCII-only, as every name comparison of the component model.
bool SameName(const std::string& a, const std::string& b)
{
    // Only A-Z are folded, so other bytes must match exactly. Names of different byte length never
    // match.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

TComponent::TComponent(TComponent* owner)
{
    // InsertComponent validates the name, which is still empty here, so joining an owner at
    // construction never clashes.
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Set first so that FreeNotification calls made by handlers during teardown are refused and
    // cannot grow the list being drained.
    destroying_ = true;
    NotifyFreeNotifies();
    // Runs inside the base destructor, where virtual calls on this reach only
    // TComponent::Notification. A derived class that needs its override therefore calls
    // DestroyComponents in its own destructor.
    DestroyComponents();
    if (owner_)
        owner_->RemoveComponent(this);
}

// Takes each linked component off the live list before telling it, so a
// handler that frees other components (which unlink themselves from here)
// never leaves a stale pointer behind, and a handler that does not call the
// base Notification cannot make this loop spin.
void TComponent::NotifyFreeNotifies()
{
    while (!freeNotifies_.empty()) {
        TComponent* linked = freeNotifies_.back();
        freeNotifies_.pop_back();
        // Drops the reverse link before the handler runs, so the linked component's own
        // destruction will not call back into this one.
        Unlink(linked->freeNotifies_, this);
        linked->Notification(this, TOperation::opRemove);
    }
}

void TComponent::DestroyComponents()
{
    while (!components_.empty()) {
        TComponent* last = components_.back();
        // Unowned before delete, so the child's destructor finds owner_ null and does not call
        // RemoveComponent on this a second time.
        RemoveComponent(last);
        delete last;
    }
}

void TComponent::SetName(const std::string& name)
{
    // Only an exact match is a no-op. A case-only change such as "Btn" to "btn" still goes on, and
    // ValidateRename skips the component itself.
    if (name == name_)
        return;
    if (!name.empty() && !IsIdentifier(name))
        throw EComponentError(Format("''%s'' is not a valid component name", {name}));
    if (owner_)
        owner_->ValidateRename(this, name);
    name_ = name;
}

void TComponent::ValidateRename(const TComponent* component, const std::string& newName) const
{
    // Empty names never clash, so any number of unnamed siblings may coexist.
    if (newName.empty())
        return;
    for (const TComponent* other : components_)
        if (other != component && SameName(other->name_, newName))
            throw EComponentError(Format("A component named %s already exists", {newName}));
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw EComponentError(Format("List index out of bounds (%d)", {index}));
    return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (TComponent* component : components_)
        if (SameName(component->name_, name))
            return component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component)
{
    if (!component || component->owner_ == this)
        return;
    // Checked before leaving the old owner, so a clash throws while the component is still owned
    // there.
    ValidateRename(component, component->name_);
    if (component->owner_)
        component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    if (!component || component->owner_ != this)
        return;
    // The owner is notified while the component is still in components_.
    Notification(component, TOperation::opRemove);
    // A handler may have re-parented the component meanwhile.
    if (component->owner_ != this)
        return;
    Unlink(components_, component);
    component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* component)
{
    // Self-links and links to or from a dying component are refused.
    if (!component || component == this || destroying_ || component->destroying_)
        return;
    // Each side is checked for an existing entry, so repeated calls leave one entry per side.
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
        freeNotifies_.push_back(component);
    if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
        component->freeNotifies_.end())
        component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component)
        return;
    Unlink(freeNotifies_, component);
    Unlink(component->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == TOperation::opRemove && component)
        RemoveFreeNotification(component);
    // Last to first, re-clamping the index: a handler may free owned components.
    size_t i = components_.size();
    while (i > 0) {
        --i;
        components_[i]->Notification(component, operation);
        // A handler may free owned components. For example, with i at 3 and the list shrinking
        // from 5 to 2, i becomes 2 and the next call uses index 1.
        i = std::min(i, components_.size());
    }
}

void TComponent::Unlink(std::vector<TComponent*>& list, const TComponent* component)
{
    // Erase-remove drops every occurrence, not just the first.
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

} // namespace qvt
