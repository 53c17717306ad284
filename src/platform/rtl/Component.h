#pragma once
// TComponent: the owner/owned base of the library's components.
//
// An owner frees what it owns, last inserted first. A component that holds a
// pointer to another one asks it for a free notification; when either of the
// two is destroyed, the other receives Notification(dying, opRemove) and can
// drop its pointer. The owner of a dying component is told as well, and by
// default passes every notification on to the components it owns, so
// siblings learn of each other's removal.
//
// Rules of use:
// - A component given an owner at construction must be made with `new` unless
//   it is a member of that very owner (a member removes itself from its owner
//   before the owner's own teardown runs).
// - Notification runs while the component named in it may already be in its
//   base-class destructor: handlers compare the pointer, and must not call
//   into the dying component beyond Name()/Owner().
// - A notification may arrive more than once for the same removal (through the
//   owner and through the free-notification list): handlers must be idempotent.
// - A derived class that wants its owned components freed while its own
//   members are still alive calls DestroyComponents() in its destructor.

#include "platform/rtl/RtlException.h"

#include <string>
#include <vector>

namespace qvt {

/// An invalid or duplicate component name, or an index out of range.
QVT_DECLARE_EXCEPTION(EComponentError, Exception)

enum class TOperation { opInsert, opRemove };

class TComponent {
public:
    /// Joins `owner`'s components when `owner` is not null.
    explicit TComponent(TComponent* owner);
    /// Notifies those that asked for it, frees the owned components (last
    /// first), then leaves the owner.
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent(TComponent&&) = delete;
    TComponent& operator=(TComponent&&) = delete;

    /// The runtime class name with the component model's spelling.
    virtual std::string ClassName() const { return "TComponent"; }

    const std::string& Name() const { return name_; }
    /// Empty, or an identifier (letter or "_", then letters, digits, "_") not
    /// used by another component of the same owner (ASCII case ignored).
    /// Raises EComponentError otherwise.
    void SetName(const std::string& name);

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    /// The owned component at `index`; raises EComponentError out of range.
    TComponent* Components(int index) const;
    /// The owned component with that name (ASCII case ignored), or null.
    TComponent* FindComponent(const std::string& name) const;

    /// Takes ownership of `component` (leaving its previous owner) and tells
    /// this component with Notification(component, opInsert).
    void InsertComponent(TComponent* component);
    /// Tells this component with Notification(component, opRemove), then gives
    /// up ownership without freeing it. Ignored when not owned here.
    void RemoveComponent(TComponent* component);
    /// Frees every owned component, last inserted first.
    void DestroyComponents();

    /// `component` will receive Notification(this, opRemove) when this
    /// component is destroyed, and the reverse (the link goes both ways).
    void FreeNotification(TComponent* component);
    /// Undoes FreeNotification in both directions.
    void RemoveFreeNotification(TComponent* component);

    /// True from the start of the destructor on.
    bool IsDestroying() const { return destroying_; }

protected:
    /// Called when `component` is inserted into or removed from this owner,
    /// or when a component linked by FreeNotification is destroyed. The base
    /// drops the free-notification link on opRemove and passes the
    /// notification on to every owned component; overrides call it.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void NotifyFreeNotifies();
    void ValidateRename(const TComponent* component, const std::string& newName) const;
    static void Unlink(std::vector<TComponent*>& list, const TComponent* component);

    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool destroying_ = false;
};

} // namespace qvt
