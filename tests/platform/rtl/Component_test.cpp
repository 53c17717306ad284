/*
 * Tests the owner and notification rules of TComponent through Probe, which writes each
 * notification it hears and its own destruction into a shared log. Owners free what they own, last
 * inserted first, and are told of insertions and removals; FreeNotification links two components
 * so that whichever dies first tells the other with opRemove. Several cases free or unlink
 * components in the middle of a notification and rely on ASan to flag any touch of freed memory.
 * Names must be identifiers, unique within an owner regardless of case.
 */
#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

using Log = std::vector<std::string>;

// A component that records its own end and every removal it hears of, and
// holds at most one reference to another component, dropped on opRemove.
class Probe : public TComponent {
public:
    // callsBase false lets a test skip TComponent::Notification, to show teardown still ends when
    // an override never calls the base.
    Probe(TComponent* owner, const std::string& name, Log& log, bool callsBase = true)
        : TComponent(owner), log_(log), callsBase_(callsBase)
    {
        SetName(name);
    }
    // Logged from the derived destructor, before the base destructor frees the probe's owned
    // components; that is why "free Owner" comes first in the expected orders.
    ~Probe() override { log_.push_back("free " + Name()); }

    std::string ClassName() const override { return "TProbe"; }

    // FreeNotification makes the target tell this probe with opRemove when it is destroyed, which
    // is how ref gets cleared.
    void Hold(TComponent* component)
    {
        ref = component;
        component->FreeNotification(this);
    }

    TComponent* ref = nullptr;
    // Freed by this probe when `ref` goes away (owned by nobody).
    TComponent* freeOnRemoval = nullptr;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        if (callsBase_)
            TComponent::Notification(component, operation);
        const char* op = operation == TOperation::opInsert ? " insert " : " remove ";
        log_.push_back(Name() + op + component->Name());
        // Only the removal of the held component clears ref; deleting freeOnRemoval here, while
        // the held component is itself being destroyed, is what
        // HandlerFreeingAnotherLinkedComponentIsSafe exercises.
        if (operation == TOperation::opRemove && component == ref) {
            ref = nullptr;
            delete std::exchange(freeOnRemoval, nullptr);
        }
    }

private:
    Log& log_;
    bool callsBase_;
};

// Keeps, in order, the log lines that begin with prefix; rfind from position 0 can only match at
// the start, so "free " keeps "free A" but not "A remove B".
std::vector<std::string> Only(const Log& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : log)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

TEST(Component, OwnerFreesOwnedLastInsertedFirst)
{
    Log log;
    {
        Probe owner(nullptr, "Owner", log);
        new Probe(&owner, "A", log);
        new Probe(&owner, "B", log);
        new Probe(&owner, "C", log);
        EXPECT_EQ(owner.ComponentCount(), 3);
        EXPECT_EQ(owner.Components(0)->Name(), "A");
        EXPECT_EQ(owner.Components(2)->Owner(), &owner);
    }
    // A, B and C were inserted in that order and come out C, B, A after the owner's own line.
    EXPECT_EQ(Only(log, "free "), (std::vector<std::string>{"free Owner", "free C", "free B", "free A"}));
}

TEST(Component, FreedComponentLeavesItsOwnerAndOwnerIsTold)
{
    Log log;
    Probe owner(nullptr, "Owner", log);
    new Probe(&owner, "A", log);
    auto* b = new Probe(&owner, "B", log);
    new Probe(&owner, "C", log);
    log.clear();

    // Deleting a child takes it out of its owner's list, so the count drops from 3 to 2 and A
    // stays before C.
    delete b;

    ASSERT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.Components(0)->Name(), "A");
    EXPECT_EQ(owner.Components(1)->Name(), "C");
    EXPECT_EQ(Only(log, "Owner "), (std::vector<std::string>{"Owner remove B"}));
    // The owner passes the removal on to the siblings.
    EXPECT_EQ(Only(log, "A "), (std::vector<std::string>{"A remove B"}));
}

TEST(Component, OwnerIsToldOfInsertion)
{
    Log log;
    Probe owner(nullptr, "Owner", log);
    Probe* a = new Probe(&owner, "", log); // named after insertion
    a->SetName("A");
    Probe loose(nullptr, "Loose", log);
    log.clear();
    owner.InsertComponent(&loose);
    EXPECT_EQ(Only(log, "Owner "), (std::vector<std::string>{"Owner insert Loose"}));
    owner.RemoveComponent(&loose); // a stack object must not be freed by the owner
    EXPECT_EQ(loose.Owner(), nullptr);
}

TEST(Component, HolderDropsReferenceWhenReferencedIsFreed)
{
    Log log;
    Probe holder(nullptr, "Holder", log);
    auto* target = new Probe(nullptr, "Target", log);
    holder.Hold(target);
    delete target;
    EXPECT_EQ(holder.ref, nullptr);
    EXPECT_EQ(Only(log, "Holder "), (std::vector<std::string>{"Holder remove Target"}));
}

TEST(Component, LinkGoesBothWaysSoEitherMayDieFirst)
{
    // Both orders of death run against fresh probes; either way each probe must be freed exactly
    // once.
    for (bool holderDiesFirst : {true, false}) {
        Log log;
        auto* holder = new Probe(nullptr, "Holder", log);
        auto* target = new Probe(nullptr, "Target", log);
        holder->Hold(target);
        if (holderDiesFirst) {
            delete holder; // the target must forget the holder ...
            delete target; // ... or this would touch freed memory
        } else {
            delete target;
            EXPECT_EQ(holder->ref, nullptr);
            delete holder;
        }
        EXPECT_EQ(Only(log, "free ").size(), 2u);
    }
}

TEST(Component, RemoveFreeNotificationUnlinksBothWays)
{
    Log log;
    Probe holder(nullptr, "Holder", log);
    auto* target = new Probe(nullptr, "Target", log);
    holder.Hold(target);
    // After unlinking, the target never tells the holder, so ref still holds the freed target's
    // address; it is only compared below, never dereferenced.
    target->RemoveFreeNotification(&holder);
    delete target;
    EXPECT_EQ(holder.ref, target); // never told
    EXPECT_TRUE(Only(log, "Holder ").empty());
}

TEST(Component, SiblingsReferringToEachOtherSurviveOwnerTeardown)
{
    Log log;
    Probe outsider(nullptr, "Outsider", log);
    {
        Probe owner(nullptr, "Owner", log);
        auto* a = new Probe(&owner, "A", log);
        auto* b = new Probe(&owner, "B", log);
        a->Hold(b);
        b->Hold(a);
        // The outsider's link to A must be cleared when the owner's teardown frees A.
        outsider.Hold(a);
        log.clear();
    }
    // B goes first and A hears of it before its own end; nobody is told
    // about B after it is gone (ASan would catch a touch).
    const auto removalOfB = std::find(log.begin(), log.end(), "A remove B");
    const auto endOfA = std::find(log.begin(), log.end(), "free A");
    // Iterators into the same log compare by position, so this checks that B's removal was logged
    // before A's end.
    EXPECT_LT(removalOfB, endOfA);
    EXPECT_EQ(Only(log, "free "), (std::vector<std::string>{"free Owner", "free B", "free A"}));
    EXPECT_EQ(outsider.ref, nullptr);
}

TEST(Component, HandlerFreeingAnotherLinkedComponentIsSafe)
{
    // Target has two linked components; while Target dies, the first one told
    // frees the other, which is still on Target's list at that moment.
    Log log;
    auto* target = new Probe(nullptr, "Target", log);
    auto* other = new Probe(nullptr, "Other", log);
    Probe freer(nullptr, "Freer", log);
    other->Hold(target);
    freer.Hold(target);
    freer.freeOnRemoval = other;
    delete target;
    EXPECT_EQ(Only(log, "free "), (std::vector<std::string>{"free Target", "free Other"}));
    // The expected log needs freer to be told before other, and other, deleted during that
    // notification, never to be told afterwards although target still listed it.
    EXPECT_EQ(Only(log, "Other "), std::vector<std::string>{});
}

TEST(Component, HandlerThatSkipsTheBaseDoesNotHang)
{
    Log log;
    // With the base call skipped, deleting the target must still return and clear ref through the
    // override alone.
    Probe holder(nullptr, "Holder", log, /*callsBase=*/false);
    auto* target = new Probe(nullptr, "Target", log);
    holder.Hold(target);
    delete target;
    EXPECT_EQ(holder.ref, nullptr);
}

TEST(Component, InsertComponentMovesBetweenOwners)
{
    Log log;
    Probe first(nullptr, "First", log);
    Probe second(nullptr, "Second", log);
    auto* child = new Probe(&first, "Child", log);
    // Inserting into a second owner first takes the child out of its previous owner, so First ends
    // empty.
    second.InsertComponent(child);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), &second);
}

TEST(Component, MemberComponentOwnedByItsHolder)
{
    struct Holder : TComponent {
        // inner registers with its holder while the holder is being built, so the count is 1
        // without any heap component.
        Holder() : TComponent(nullptr), inner(this) {}
        TComponent inner;
    };
    Holder holder;
    EXPECT_EQ(holder.ComponentCount(), 1);
    EXPECT_EQ(holder.inner.Owner(), &holder);
    // Destroying the holder must not free the member a second time (ASan).
}

TEST(Component, NamesAreIdentifiersUniqueWithinTheOwner)
{
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("Lista_1");
    EXPECT_EQ(owner.FindComponent("LISTA_1"), a);
    EXPECT_EQ(owner.FindComponent("Other"), nullptr);

    auto* b = new TComponent(&owner);
    struct Case {
        std::string name;
        std::string message;
    };
    // lista_1 clashes with Lista_1 regardless of case; a name starting with a digit or holding a
    // space is refused. Each failed SetName keeps the previous name, here the empty one.
    const Case cases[] = {
        {"lista_1", "A component named lista_1 already exists"},
        {"1abc", "''1abc'' is not a valid component name"},
        {"com espaço", "''com espaço'' is not a valid component name"},
    };
    for (const auto& c : cases) {
        try {
            b->SetName(c.name);
            ADD_FAILURE() << c.name;
        } catch (const EComponentError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(b->Name(), "");
    b->SetName("Lista_2");
    EXPECT_EQ(b->Name(), "Lista_2");

    TComponent other(nullptr);
    other.SetName("Lista_2");
    // A component whose name already exists in the owner is refused on insertion and stays without
    // an owner.
    EXPECT_THROW(owner.InsertComponent(&other), EComponentError);
    EXPECT_EQ(other.Owner(), nullptr);
}

TEST(Component, ComponentsIndexOutOfRange)
{
    TComponent owner(nullptr);
    EXPECT_EQ(owner.ClassName(), "TComponent");
    try {
        owner.Components(0);
        FAIL();
    } catch (const EComponentError& e) {
        // The message carries the index asked for; an owner with no components refuses even index
        // 0.
        EXPECT_EQ(e.Message(), "List index out of bounds (0)");
    }
}

} // namespace
} // namespace qvt
