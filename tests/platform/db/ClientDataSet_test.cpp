/*
 * Tests how a detail dataset follows a master through a data source: it shows only the rows whose
 * link field matches the current master row, fills that link on insert, and reacts to master
 * moves, edits, cancels and frees. LinkedDataSet builds each dataset with an integer HANDLE
 * numbered on insert and, for a detail, a link field, master source, index fields and master
 * fields. MasterDetailTest chains three of them under one owner. The lifetime tests free masters,
 * sources, details and owners in several orders. The last part drives a detail through random
 * steps and compares what it shows with ShownModel, which works out the same rows from every row.
 */
#include "platform/db/DBException.h"
#include "platform/db/DataSource.h"
#include "platform/db/qvtDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qvt {
namespace {

// Rows linked the way the schema-built datasets link them: every dataset has
// an integer "HANDLE" numbered on insert (never reset), every detail a field
// "HANDLE_" + master name that the range fills, and inserting into a detail
// whose master has no row first gives the master an empty, posted row.
class LinkedDataSet : public TqvtDataSet {
public:
    // Only field definitions are added here; each caller runs CreateDataSet later. The link field
    // takes the master's name, so a detail of "CTe" gets "HANDLE_CTe", and the detail is indexed
    // on it so that the master's HANDLE selects its range.
    LinkedDataSet(TComponent* owner, const std::string& name, LinkedDataSet* master = nullptr)
        : TqvtDataSet(owner), source_(new TDataSource(this))
    {
        // The name also prefixes the dataset's error messages, as in "infQ: Field 'Peso' not
        // found".
        SetName(name);
        // Every detail built on this dataset uses this source as its master source, which is what
        // Source() hands out.
        source_->SetDataSet(this);
        FieldDefs().Add("HANDLE", ftInteger);
        if (master) {
            FieldDefs().Add("HANDLE_" + master->Name(), ftInteger);
            // The detail links to the master's own source rather than to a new one.
            SetMasterSource(master->Source());
            SetIndexFieldNames("HANDLE_" + master->Name());
            // HANDLE on the master is matched against the detail's index field HANDLE_<master>.
            SetMasterFields("HANDLE");
        }
        FieldDefs().Add("Texto", ftString, 10);
    }

    TDataSource* Source() const { return source_; }
    // Reads the current row's HANDLE, so the value depends on where the cursor is.
    int Handle() { return FieldByName("HANDLE")->AsInteger(); }
    std::string Texto() { return FieldByName("Texto")->AsString(); }

    // In a detail, Append fills the link field from the current master row, and DoBeforeInsert may
    // first give an empty master a row.
    void Add(const std::string& texto)
    {
        Append();
        FieldByName("Texto")->SetAsString(texto);
        Post();
    }

    // The texts of the rows shown, from the first.
    std::vector<std::string> Texts()
    {
        // The walk leaves the cursor at Eof. Texts on a master moves every detail's range along
        // the way.
        std::vector<std::string> texts;
        for (First(); !Eof(); Next())
            texts.push_back(Texto());
        return texts;
    }

protected:
    // The counter goes up here and DoOnNewRecord writes it afterwards, so the first row gets 1.
    // EmptyDataSet does not touch this member, which is why
    // HandlesKeepGrowingAfterTheRowsAreEmptied sees 3 after two rows are emptied.
    void InternalInsert() override
    {
        TqvtDataSet::InternalInsert();
        ++lastHandle_;
    }
    void DoOnNewRecord() override
    {
        TqvtDataSet::DoOnNewRecord();
        FieldByName("HANDLE")->SetAsInteger(lastHandle_);
    }
    // The master's own Insert runs its own DoBeforeInsert, so an insert into infQ on an empty
    // chain posts rows up to enviCTe. The dsBrowse check leaves a master that is already inserting
    // or editing alone.
    void DoBeforeInsert() override
    {
        TqvtDataSet::DoBeforeInsert();
        TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
        if (master && master->RecordCount() == 0 && master->State() == dsBrowse) {
            master->Insert();
            master->Post();
        }
    }

private:
    // Created with this dataset as its owner component.
    TDataSource* source_;
    // Last HANDLE given out; counts inserts, including cancelled ones, and is kept across
    // EmptyDataSet.
    int lastHandle_ = 0;
};

using Texts = std::vector<std::string>;

// enviCTe -> CTe -> infQ, owned by one component.
class MasterDetailTest : public ::testing::Test {
protected:
    // The members are initialised in declaration order, so each master exists before its detail.
    // The datasets are created only after all three hold their field definitions and links. The
    // raw pointers are not deleted here; they are left to the owner component.
    MasterDetailTest()
    {
        for (LinkedDataSet* ds : {envi, cte, infQ})
            ds->CreateDataSet();
    }

    // Declared first so it exists before the datasets that take it as owner.
    TComponent owner{nullptr};
    LinkedDataSet* envi = new LinkedDataSet(&owner, "enviCTe");
    LinkedDataSet* cte = new LinkedDataSet(&owner, "CTe", envi);
    LinkedDataSet* infQ = new LinkedDataSet(&owner, "infQ", cte);
};

// One Append on the deepest detail posts an empty enviCTe row (HANDLE 1) and an empty CTe row
// linked to it, then leaves infQ inserting a row with HANDLE 1 linked to CTe 1.
TEST_F(MasterDetailTest, InsertingIntoADeepDetailFirstGivesEveryEmptyMasterARow)
{
    infQ->Append();
    EXPECT_EQ(envi->RecordCount(), 1);
    EXPECT_EQ(envi->Handle(), 1);
    EXPECT_EQ(cte->RecordCount(), 1);
    EXPECT_EQ(cte->FieldByName("HANDLE_enviCTe")->AsInteger(), 1);
    EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), 1);
    EXPECT_EQ(infQ->Handle(), 1);
    EXPECT_EQ(infQ->State(), dsInsert);
}

// A CTe row number (1-based) and the texts the detail must show under it.
struct RangeCase {
    int cteRow;
    Texts texts;
};

// DeleteRows takes rows from several ranges in one call. Four rows under each of A and B, minus
// the last two of each, leave 4 stored rows. Only one scroll pair is fired and no delete events,
// as the events check shows.
TEST_F(MasterDetailTest, RowsDeletedAllAtOnceLeaveEveryMasterTheRest)
{
    envi->Add("lote");
    for (const std::string ct : {"A", "B"}) {
        cte->Add(ct);
        for (int i = 0; i < 4; ++i)
            infQ->Add(ct + std::to_string(i));
    }
    // Under each CT-e, its rows past the first two, as they are shown.
    std::vector<const TDataRow*> past;
    // The walk ends on B, so the detail shows B's rows afterwards.
    for (cte->First(); !cte->Eof(); cte->Next()) {
        const std::vector<const TDataRow*> shown = infQ->ShownRows();
        ASSERT_EQ(shown.size(), 4u);
        past.insert(past.end(), shown.begin() + 2, shown.end());
    }
    // A row built on its own; passing it checks that DeleteRows skips rows it does not hold.
    const TDataRow stranger;
    past.push_back(&stranger); // not a row of the dataset: ignored
    Texts events;
    // Returns a handler that records the given name each time the event fires.
    auto log = [&](const char* name) { return [&events, name](TDataSet&) { events.push_back(name); }; };
    infQ->SetBeforeDelete(log("BeforeDelete"));
    infQ->SetAfterDelete(log("AfterDelete"));
    infQ->SetBeforeScroll(log("BeforeScroll"));
    infQ->SetAfterScroll(log("AfterScroll"));
    infQ->DeleteRows(past);
    EXPECT_EQ(events, (Texts{"BeforeScroll", "AfterScroll"}));
    // The many moves that follow would keep appending to events otherwise.
    infQ->SetBeforeScroll(nullptr);
    infQ->SetAfterScroll(nullptr);
    // Counts rows under every master: 8 stored minus the 4 deleted.
    EXPECT_EQ(infQ->StoredRowCount(), 4);
    EXPECT_EQ(infQ->Texts(), (Texts{"B0", "B1"}));
    // The rows left are still found under their master when more come.
    infQ->Add("B4");
    EXPECT_EQ(infQ->Texts(), (Texts{"B0", "B1", "B4"}));
    cte->First();
    EXPECT_EQ(infQ->Texts(), (Texts{"A0", "A1"}));
    // Last then Delete removes A1, the last of A's remaining rows.
    infQ->Last();
    infQ->Delete();
    EXPECT_EQ(infQ->Texts(), (Texts{"A0"}));
}

// envi gets its row from the first CTe Add. A, B and C get handles 1, 2 and 3; the infQ rows are
// linked to the CTe row current when each is added.
TEST_F(MasterDetailTest, RecordCountAndRecNoOfADetailFollowTheMasterRow)
{
    cte->Add("A");
    infQ->Add("a1");
    infQ->Add("a2");
    cte->Add("B");
    cte->Add("C");
    infQ->Add("c1");
    infQ->Add("c2");
    infQ->Add("c3");
    // Row 2 has no detail rows; the last case returns to row 1 to check that the range comes back.
    const RangeCase cases[] = {{1, {"a1", "a2"}}, {2, {}}, {3, {"c1", "c2", "c3"}}, {1, {"a1", "a2"}}};
    for (const RangeCase& c : cases) {
        // Each master move puts the detail on the first row of the new range, hence Bof true and
        // RecNo 1 (or -1 on an empty range).
        cte->SetRecNo(c.cteRow);
        EXPECT_EQ(infQ->RecordCount(), static_cast<int>(c.texts.size())) << c.cteRow;
        EXPECT_EQ(infQ->RecNo(), c.texts.empty() ? -1 : 1) << c.cteRow;
        EXPECT_TRUE(infQ->Bof()) << c.cteRow;
        EXPECT_EQ(infQ->Texts(), c.texts) << c.cteRow;
        infQ->Last();
        EXPECT_EQ(infQ->RecNo(), c.texts.empty() ? -1 : static_cast<int>(c.texts.size()));
        // Every row shown carries the current master's HANDLE in its link field.
        for (infQ->First(); !infQ->Eof(); infQ->Next())
            EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), cte->Handle());
    }
    // Locate and filters stay inside the range.
    cte->SetRecNo(1);
    // c1 belongs to C's range, so Locate cannot find it while CTe is on A.
    EXPECT_FALSE(infQ->Locate("Texto", "c1"));
    EXPECT_TRUE(infQ->Locate("Texto", "a2"));
    // The filter and the range apply together: c2 is under C, so row 1 shows none and row 3 shows
    // exactly it.
    infQ->SetFilter("Texto = 'c2'");
    infQ->SetFiltered(true);
    EXPECT_EQ(infQ->RecordCount(), 0);
    cte->SetRecNo(3);
    EXPECT_EQ(infQ->RecordCount(), 1);
    EXPECT_EQ(infQ->Texto(), "c2");
}

// DoOnNewRecord gives the appended CTe row HANDLE 2 before it is posted, so the detail's range
// already follows that handle.
TEST_F(MasterDetailTest, ADetailShowsTheRowsOfTheMasterRowBeingInserted)
{
    cte->Add("A");
    infQ->Add("a1");
    cte->Append();
    const int newHandle = cte->Handle();
    EXPECT_EQ(newHandle, 2);
    EXPECT_EQ(infQ->RecordCount(), 0);
    infQ->Append();
    EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), newHandle);
    infQ->FieldByName("Texto")->SetAsString("b1");
    infQ->Post();
    EXPECT_EQ(infQ->RecordCount(), 1);
    EXPECT_EQ(cte->State(), dsInsert); // the detail's post leaves the master alone
    cte->FieldByName("Texto")->SetAsString("B");
    cte->Post();
    EXPECT_EQ(infQ->Texts(), (Texts{"b1"}));
    cte->First();
    EXPECT_EQ(infQ->Texts(), (Texts{"a1"}));
}

// The orphan is posted under handle 2, which the cancel takes away; after the cancel the detail
// follows A (handle 1) again and shows only a1.
TEST_F(MasterDetailTest, CancellingTheMasterInsertShowsThePreviousRowAgain)
{
    cte->Add("A");
    infQ->Add("a1");
    cte->Append();
    infQ->Add("orphan");
    cte->Cancel();
    EXPECT_EQ(cte->Texto(), "A");
    EXPECT_EQ(infQ->Texts(), (Texts{"a1"}));
}

// A and B take handles 1 and 2; after EmptyDataSet, C gets 3. The enviCTe row from the first Add
// survives, so the link stays 1.
TEST_F(MasterDetailTest, HandlesKeepGrowingAfterTheRowsAreEmptied)
{
    cte->Add("A");
    cte->Add("B");
    cte->EmptyDataSet();
    cte->Add("C");
    EXPECT_EQ(cte->Handle(), 3);
    EXPECT_EQ(cte->FieldByName("HANDLE_enviCTe")->AsInteger(), 1);
}

// A case label, whether the pending detail row gets a value, and how many rows stay under the
// first master afterwards.
struct PendingDetailCase {
    const char* what;
    bool write;
    int rowsUnderFirstMaster;
};

// Both datasets are emptied each pass, but the handles keep growing, so the second pass's A gets a
// higher HANDLE; the range follows it all the same.
TEST_F(MasterDetailTest, AMasterMoveSettlesThePendingDetailRow)
{
    const PendingDetailCase cases[] = {{"written: posted", true, 2}, {"untouched: cancelled", false, 1}};
    for (const PendingDetailCase& c : cases) {
        cte->EmptyDataSet();
        infQ->EmptyDataSet();
        cte->Add("A");
        infQ->Add("a1");
        cte->Add("B");
        cte->First();
        infQ->Append();
        if (c.write)
            infQ->FieldByName("Texto")->SetAsString("a2");
        // Moving the master settles the detail's pending row: one holding a written value is
        // posted (2 rows under A), an untouched one is cancelled (1 row).
        cte->Next();
        EXPECT_EQ(infQ->State(), dsBrowse) << c.what;
        cte->First();
        EXPECT_EQ(infQ->RecordCount(), c.rowsUnderFirstMaster) << c.what;
    }
}

// Only a write to a field named in the detail's master fields moves the detail's range and settles
// its pending row.
TEST_F(MasterDetailTest, WritingAMasterFieldMovesTheRangeOnlyForTheMasterFields)
{
    cte->Add("A");
    infQ->Add("a1");
    cte->Add("B");
    infQ->Add("b1");
    infQ->Add("b2");
    cte->First();
    cte->Edit();
    infQ->Append();
    infQ->FieldByName("Texto")->SetAsString("a2");
    cte->FieldByName("Texto")->SetAsString("A!"); // not a master field: the detail keeps its row
    EXPECT_EQ(infQ->State(), dsInsert);
    // A is edited to B's handle 2, so the written a2 is posted under handle 1 and the range shows
    // B's rows.
    cte->FieldByName("HANDLE")->SetAsInteger(2); // the range follows the written value
    EXPECT_EQ(infQ->State(), dsBrowse);
    EXPECT_EQ(infQ->Texts(), (Texts{"b1", "b2"}));
    cte->Cancel();
    // The cancel puts HANDLE back to 1, and a2, posted under 1, now shows beside a1.
    EXPECT_EQ(infQ->Texts(), (Texts{"a1", "a2"}));
}

// Which written master fields reach a detail is worked out once and kept:
// it must follow a change of the master fields named and a renamed field.
TEST_F(MasterDetailTest, WritesReachTheDetailAfterItsMasterFieldsOrTheirNamesChange)
{
    // CTe's Texto holds "5" so it can act as a master field value later.
    cte->Add("5");
    infQ->Add("a1");
    cte->Edit();
    infQ->Append();
    infQ->FieldByName("Texto")->SetAsString("a2");
    cte->FieldByName("Texto")->SetAsString("6"); // not a master field
    EXPECT_EQ(infQ->State(), dsInsert);
    cte->Cancel();

    // The detail follows the master's "Texto" instead of its "HANDLE".
    infQ->SetMasterFields("Texto");
    // With "Texto" as the master field, a write to HANDLE no longer settles the pending row, while
    // a write to Texto does.
    cte->Edit();
    infQ->Append();
    infQ->FieldByName("Texto")->SetAsString("x");
    cte->FieldByName("HANDLE")->SetAsInteger(3);
    EXPECT_EQ(infQ->State(), dsInsert);
    cte->FieldByName("Texto")->SetAsString("7");
    EXPECT_EQ(infQ->State(), dsBrowse);
    cte->Cancel();

    // A field renamed away from the master field's name is no longer
    // followed; the one renamed to it is.
    infQ->SetMasterFields("HANDLE");
    // Master fields are matched by field name, so after the swap "HANDLE" names the former Texto
    // field and "Numero" is no longer followed.
    cte->FieldByName("HANDLE")->SetFieldName("Numero");
    cte->FieldByName("Texto")->SetFieldName("HANDLE");
    cte->Edit();
    infQ->Append();
    infQ->FieldByName("Texto")->SetAsString("y");
    cte->FieldByName("Numero")->SetAsInteger(9);
    EXPECT_EQ(infQ->State(), dsInsert);
    cte->FieldByName("HANDLE")->SetAsString("8");
    EXPECT_EQ(infQ->State(), dsBrowse);
    cte->Cancel();
}

// After the last Add the detail is on B's empty range; First moves CTe to A and the detail to a1,
// with the scroll events fired around that move.
TEST_F(MasterDetailTest, AMasterScrollMovesTheDetailToItsFirstRowWithItsScrollEvents)
{
    cte->Add("A");
    infQ->Add("a1");
    infQ->Add("a2");
    cte->Add("B");
    std::vector<std::string> events;
    infQ->SetBeforeScroll([&](TDataSet&) { events.push_back("BeforeScroll"); });
    infQ->SetAfterScroll([&](TDataSet& d) { events.push_back("AfterScroll " + d.FieldByName("Texto")->AsString()); });
    cte->First();
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeScroll", "AfterScroll a1"}));
}

// With CTe on B (handle 2) and no infQ rows, Edit starts an insert linked to 2 instead of failing.
TEST_F(MasterDetailTest, EditOnAnEmptyDetailInsertsARowLinkedToTheMaster)
{
    cte->Add("A");
    cte->Add("B");
    infQ->Edit();
    EXPECT_EQ(infQ->State(), dsInsert);
    EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), 2);
}

// The third row's Texto is never set, so it is null and reads back as an empty string.
TEST_F(MasterDetailTest, RowsAreOrderedByTheIndexFields)
{
    cte->Add("A");
    infQ->Add("b");
    infQ->Add("a");
    infQ->Append();
    infQ->FieldByName("HANDLE")->Clear(); // written, so it stays
    infQ->Post();
    // With Texto as the second index field the null row sorts first; the link field alone keeps
    // entry order.
    infQ->SetIndexFieldNames("HANDLE_CTe;Texto");
    EXPECT_EQ(infQ->Texts(), (Texts{"", "a", "b"})); // null first
    infQ->SetIndexFieldNames("HANDLE_CTe");
    EXPECT_EQ(infQ->Texts(), (Texts{"b", "a", ""})); // entry order
    // The unknown field raises EDatabaseError and the previous index fields stay in force.
    try {
        infQ->SetIndexFieldNames("HANDLE_CTe;Peso");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "infQ: Field 'Peso' not found");
    }
    EXPECT_EQ(infQ->IndexFieldNames(), "HANDLE_CTe");
}

// enviCTe is linked to itself, to its detail CTe and to CTe's detail infQ; each would close a
// cycle, so each is refused with the same message and the master source stays unset.
TEST_F(MasterDetailTest, ALinkThatLeadsBackToTheDataSetIsRefused)
{
    for (LinkedDataSet* ds : {envi, cte, infQ}) {
        try {
            envi->SetMasterSource(ds->Source());
            FAIL() << ds->Name();
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "enviCTe: Circular datalinks are not allowed");
        }
    }
    EXPECT_EQ(envi->MasterSource(), nullptr);
}

// Outro has no master of its own, so it holds only HANDLE and Texto; one index field cannot cover
// two master fields, and the message lists both.
TEST_F(MasterDetailTest, MasterFieldsMustBeCoveredByTheIndexFields)
{
    cte->Add("A");
    LinkedDataSet other(nullptr, "Outro");
    other.CreateDataSet();
    other.SetIndexFieldNames("HANDLE");
    other.SetMasterSource(cte->Source());
    try {
        other.SetMasterFields("HANDLE;Texto");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Outro: The index fields (HANDLE) do not cover the master fields (HANDLE;Texto)");
    }
}

// The source reports its dataset's state, and a source with no dataset reports dsInactive.
TEST_F(MasterDetailTest, DataSourcesReportTheStateAndEveryChange)
{
    int changes = 0;
    cte->Source()->SetOnDataChange([&](TDataSource&, TField*) { ++changes; });
    EXPECT_EQ(cte->Source()->State(), dsBrowse);
    cte->Append();
    EXPECT_EQ(cte->Source()->State(), dsInsert);
    EXPECT_GT(changes, 0);
    cte->Source()->SetOnDataChange(nullptr); // the counter goes before the datasets
    TDataSource loose(nullptr);
    EXPECT_EQ(loose.State(), dsInactive);
}

// --- lifetimes (run under AddressSanitizer) ----------------------------------

TEST(MasterDetailLifetime, AFreedMasterIsNeverTouchedByItsDetail)
{
    // The detail links to the master's own source, which goes with the master. The detail is
    // declared after delete, so it outlives its master.
    auto* master = new LinkedDataSet(nullptr, "CTe");
    LinkedDataSet detail(nullptr, "infQ", master);
    master->CreateDataSet();
    detail.CreateDataSet();
    master->Add("A");
    detail.Add("a1");
    master->Add("B");
    detail.Add("b1");
    detail.Append();
    detail.FieldByName("Texto")->SetAsString("b2");
    // The freed master unlinks its detail: the written row b2 is posted first and, with no range,
    // all three rows show.
    delete master;
    EXPECT_EQ(detail.MasterSource(), nullptr);
    EXPECT_EQ(detail.State(), dsBrowse); // the pending row was posted first
    EXPECT_EQ(detail.Texts(), (Texts{"a1", "b1", "b2"}));
    detail.Append(); // no master to fill: the link field stays null
    EXPECT_TRUE(detail.FieldByName("HANDLE_CTe")->IsNull());
    detail.Cancel();
}

// A second source on the same master replaces the detail's link; deleting it unlinks the detail,
// which then shows a1 where the range under B showed none.
TEST(MasterDetailLifetime, AFreedDataSourceLeavesItsDetailsWithoutARange)
{
    LinkedDataSet master(nullptr, "CTe");
    LinkedDataSet detail(nullptr, "infQ", &master);
    auto* source = new TDataSource(nullptr);
    source->SetDataSet(&master);
    detail.SetMasterSource(source);
    master.CreateDataSet();
    detail.CreateDataSet();
    master.Add("A");
    detail.Add("a1");
    master.Add("B");
    EXPECT_EQ(detail.RecordCount(), 0);
    delete source;
    EXPECT_EQ(detail.MasterSource(), nullptr);
    EXPECT_EQ(detail.RecordCount(), 1);
    // The master still works once the freed source is gone; a touch of freed memory would show
    // under AddressSanitizer.
    master.First();
    master.Append();
    master.Cancel();
}

// The detail's Add gives the empty master a row; with B that makes 2, and deleting the second
// leaves 1.
TEST(MasterDetailLifetime, AFreedDetailLeavesItsMasterWorking)
{
    LinkedDataSet master(nullptr, "CTe");
    auto* detail = new LinkedDataSet(nullptr, "infQ", &master);
    master.CreateDataSet();
    detail->CreateDataSet();
    detail->Add("a1");
    delete detail;
    master.Add("B");
    master.First();
    master.Next();
    master.Delete();
    EXPECT_EQ(master.RecordCount(), 1);
}

// In the false pass a detail is created before its master, so the owner holds a detail ahead of
// the master it follows.
TEST(MasterDetailLifetime, AnOwnerFreesMastersAndDetailsInEitherOrder)
{
    for (bool masterFirst : {true, false}) {
        auto* owner = new TComponent(nullptr);
        auto* detailOfNothing = masterFirst ? nullptr : new LinkedDataSet(owner, "Sobra");
        auto* master = new LinkedDataSet(owner, "CTe");
        auto* detail = new LinkedDataSet(owner, "infQ", master);
        // Built by hand because the LinkedDataSet constructor only links to a master given at
        // construction.
        if (detailOfNothing) {
            detailOfNothing->FieldDefs().Add("HANDLE_CTe", ftInteger);
            detailOfNothing->SetMasterSource(master->Source());
            detailOfNothing->SetIndexFieldNames("HANDLE_CTe");
            detailOfNothing->SetMasterFields("HANDLE");
            detailOfNothing->CreateDataSet();
        }
        master->CreateDataSet();
        detail->CreateDataSet();
        detail->Add("a1");
        if (detailOfNothing)
            detailOfNothing->Add("x"); // the master has a row already
        delete owner;
    }
}

// Both datasets stay with the first owner while the source moves to the second.
TEST(MasterDetailLifetime, LinksToASourceThatLeavesTheDetailsOwnerAreDroppedCleanly)
{
    auto* first = new TComponent(nullptr);
    auto* second = new TComponent(nullptr);
    auto* master = new LinkedDataSet(first, "CTe");
    auto* detail = new LinkedDataSet(first, "infQ", master);
    auto* source = new TDataSource(first);
    source->SetDataSet(master);
    detail->SetMasterSource(source);
    master->CreateDataSet();
    detail->CreateDataSet();
    master->Add("A");
    // Once the source has another owner, the detail drops its link to it, while the source keeps
    // its dataset.
    second->InsertComponent(source); // leaves the owner of both datasets
    EXPECT_EQ(detail->MasterSource(), nullptr);
    EXPECT_EQ(source->DataSet(), master); // it still follows its dataset
    // Freeing the source with the second owner must leave the master and the unlinked detail
    // usable.
    delete second;
    master->Add("B");
    detail->Add("b1");
    delete first;
}

// The detail stays linked to first's source, whose dataset changes under it.
TEST(MasterDetailLifetime, AMasterSwitchedToAnotherDataSetMovesTheRange)
{
    LinkedDataSet first(nullptr, "CTe");
    LinkedDataSet second(nullptr, "CTe2");
    LinkedDataSet detail(nullptr, "infQ", &first);
    for (LinkedDataSet* ds : {&first, &second, &detail})
        ds->CreateDataSet();
    first.Add("A");
    detail.Add("under 1");
    second.Add("X");
    second.Add("Y");
    // The range now follows second's handles: X is 1 and Y is 2, so Last shows nothing and First
    // shows the row linked to 1.
    first.Source()->SetDataSet(&second);
    second.Last();
    EXPECT_EQ(detail.RecordCount(), 0);
    second.First();
    EXPECT_EQ(detail.Texts(), (Texts{"under 1"}));
    // With no dataset behind the source the detail has no range and shows its one row.
    first.Source()->SetDataSet(nullptr);
    EXPECT_EQ(detail.RecordCount(), 1);
}

// The filter is switched off before the text changes, then on again, so each case starts from the
// unfiltered rows.
TEST(ModalFilter, AFilterOnTheLinkFieldShowsTheRowsOfOneMasterRow)
{
    // The data-entry component ties modal rows to their document by a filter, not a range.
    TqvtDataSet rodo(nullptr);
    rodo.FieldDefs().Add("HANDLE", ftInteger);
    rodo.FieldDefs().Add("HANDLE_CTe", ftInteger);
    rodo.CreateDataSet();
    for (int cte : {1, 2, 2, 5}) {
        rodo.Append();
        rodo.FieldByName("HANDLE_CTe")->SetAsInteger(cte);
        rodo.Post();
    }
    // Link values 1, 2, 2 and 5 give 2 rows for 2, 1 for 5 and none for 3.
    const std::pair<const char*, int> cases[] = {{"HANDLE_CTe=2", 2}, {"HANDLE_CTe=5", 1}, {"HANDLE_CTe=3", 0}};
    for (const auto& [filter, rows] : cases) {
        rodo.SetFiltered(false);
        rodo.SetFilter(filter);
        rodo.SetFiltered(true);
        EXPECT_EQ(rodo.RecordCount(), rows) << filter;
    }
}

// --- the indexes behind ranges and filters -----------------------------------
//
// A detail finds the rows of a range, and a filter the rows of its "=" value,
// through an index kept up to date as rows come, change and go. These tests
// drive a detail through random inserts, appends, edits of the link and of
// the filtered field, deletes, filter and order changes, and compare what it
// shows with the same rows worked out the slow way, from every row.

struct ModelRow {
    // Written to the detail's Texto as a decimal string.
    int id;
    // The HANDLE_M value the row carries.
    int master;
    // Grupo, the field the filter compares; steps give it 0 to 2.
    int grupo;
};

// What a detail must show: the rows of its master (when linked) that pass the
// filter, in entry order, stably ordered by the index fields.
struct ShownModel {
    std::vector<ModelRow> rows; // entry order
    bool linked = true;
    enum class Filter { None, Equal, NotEqual } filter = Filter::None;
    int filterValue = 0;
    bool byGrupo = false; // index fields "HANDLE_M;Grupo" rather than "HANDLE_M"

    // Example: rows 1 (master 2, grupo 0), 2 (master 1, grupo 1), 3 (master 1, grupo 0), unlinked:
    // by link alone they show 2, 3, 1; with byGrupo they show 3, 2, 1. The stable sort keeps entry
    // order among equal keys.
    Texts Shown(int master) const
    {
        std::vector<ModelRow> shown;
        for (const ModelRow& row : rows) {
            if (linked && row.master != master)
                continue;
            if (filter == Filter::Equal && row.grupo != filterValue)
                continue;
            if (filter == Filter::NotEqual && row.grupo == filterValue)
                continue;
            shown.push_back(row);
        }
        std::stable_sort(shown.begin(), shown.end(), [&](const ModelRow& a, const ModelRow& b) {
            if (a.master != b.master)
                return a.master < b.master;
            return byGrupo && a.grupo < b.grupo;
        });
        Texts texts;
        for (const ModelRow& row : shown)
            texts.push_back(std::to_string(row.id));
        return texts;
    }
    // Returns rows.end() for an unknown id; callers pass ids read from a row the detail shows.
    std::vector<ModelRow>::iterator Find(int id)
    {
        return std::find_if(rows.begin(), rows.end(), [&](const ModelRow& r) { return r.id == id; });
    }
};

// The parameter says whether the detail is linked to the master.
class IndexedRowsTest : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kMasters = 4;

    // The master holds HANDLE 1 to 4. Unlinked, the detail is still indexed on HANDLE_M, so it
    // shows every row ordered by link.
    IndexedRowsTest()
    {
        source.SetDataSet(&master);
        master.FieldDefs().Add("HANDLE", ftInteger);
        master.CreateDataSet();
        for (int m = 1; m <= kMasters; ++m) {
            master.Append();
            master.Fields(0)->SetAsInteger(m);
            master.Post();
        }
        detail.FieldDefs().Add("HANDLE_M", ftInteger);
        detail.FieldDefs().Add("Grupo", ftInteger);
        detail.FieldDefs().Add("Texto", ftString, 10);
        model.linked = GetParam();
        if (model.linked) {
            detail.SetMasterSource(&source);
            detail.SetMasterFields("HANDLE");
        }
        detail.SetIndexFieldNames("HANDLE_M");
        detail.CreateDataSet();
        master.First();
    }

    int CurrentMaster() { return master.Fields(0)->AsInteger(); }
    // std::stoi throws on text that is not a number; here every Texto holds an id.
    int CurrentId() { return std::stoi(detail.FieldByName("Texto")->AsString()); }

    // Fills a new row: its link (the master's, unless linked, where the range
    // gives it), its group and its id.
    void Fill(int grupo)
    {
        if (!model.linked)
            detail.FieldByName("HANDLE_M")->SetAsInteger(CurrentMaster());
        detail.FieldByName("Grupo")->SetAsInteger(grupo);
        detail.FieldByName("Texto")->SetAsString(std::to_string(nextId));
    }

    // Moves the detail to a random row it shows; false when it shows none.
    bool PickRow(std::mt19937& random)
    {
        // RecordCount counts only the rows shown, under the range and filter, so RecNo stays
        // within 1..count.
        const int count = detail.RecordCount();
        if (count == 0)
            return false;
        detail.SetRecNo(1 + static_cast<int>(random() % static_cast<unsigned>(count)));
        return true;
    }

    // One random step, done to the detail and to the model alike.
    void Step(std::mt19937& random, std::string& what)
    {
        // Nine outcomes: 1 and 2 both append, which doubles appends; 8 falls to the default.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        switch (pick(9)) {
        case 0: {
            what = "master move";
            master.SetRecNo(1 + pick(kMasters));
            break;
        }
        case 1:
        case 2: {
            what = "append";
            const int grupo = pick(3);
            detail.Append();
            Fill(grupo);
            detail.Post();
            // CurrentMaster gives the row's link in both modes: the range fills it when linked,
            // Fill writes it otherwise.
            model.rows.push_back({nextId++, CurrentMaster(), grupo});
            break;
        }
        case 3: {
            what = "insert";
            const int grupo = pick(3);
            // The new row goes before the picked one in entry order; with nothing shown the model
            // puts it last.
            const bool onRow = PickRow(random);
            const int before = onRow ? CurrentId() : -1;
            detail.Insert();
            Fill(grupo);
            detail.Post();
            const ModelRow row{nextId++, CurrentMaster(), grupo};
            if (onRow)
                model.rows.insert(model.Find(before), row);
            else
                model.rows.push_back(row);
            break;
        }
        case 4: {
            what = "edit of the link";
            if (!PickRow(random))
                break;
            const int id = CurrentId();
            const int to = 1 + pick(kMasters);
            // When linked and the new link differs, the row leaves the range; the model only
            // records the new master.
            detail.Edit();
            detail.FieldByName("HANDLE_M")->SetAsInteger(to);
            detail.Post();
            model.Find(id)->master = to;
            break;
        }
        case 5: {
            what = "edit of the filtered field";
            if (!PickRow(random))
                break;
            const int id = CurrentId();
            const int grupo = pick(3);
            detail.Edit();
            detail.FieldByName("Grupo")->SetAsInteger(grupo);
            detail.Post();
            model.Find(id)->grupo = grupo;
            break;
        }
        case 6: {
            what = "delete";
            if (!PickRow(random))
                break;
            // The model is updated first because CurrentId reads the row that Delete removes.
            model.rows.erase(model.Find(CurrentId()));
            detail.Delete();
            break;
        }
        case 7: {
            const int kind = pick(3);
            model.filterValue = pick(3);
            model.filter = kind == 0 ? ShownModel::Filter::None
                                     : kind == 1 ? ShownModel::Filter::Equal : ShownModel::Filter::NotEqual;
            // The filter is turned off before its text changes; kind 0 leaves the text set but the
            // filter off, as in the model.
            detail.SetFiltered(false);
            detail.SetFilter((kind == 2 ? "Grupo <> " : "Grupo = ") + std::to_string(model.filterValue));
            detail.SetFiltered(kind != 0);
            what = "filter " + detail.Filter() + (kind == 0 ? " (off)" : "");
            break;
        }
        default: {
            // Switching back to HANDLE_M alone restores entry order within each master.
            model.byGrupo = !model.byGrupo;
            detail.SetIndexFieldNames(model.byGrupo ? "HANDLE_M;Grupo" : "HANDLE_M");
            what = std::string("index fields ") + detail.IndexFieldNames();
            break;
        }
        }
    }

    // What the detail shows under `m` when unlinked: the rows of every master.
    Texts Shown()
    {
        // Walks the rows the detail shows, moving its cursor.
        Texts texts;
        for (detail.First(); !detail.Eof(); detail.Next())
            texts.push_back(detail.FieldByName("Texto")->AsString());
        return texts;
    }

    // Declared master, source, detail, so they are destroyed in the reverse order: the detail
    // before the source it links to.
    TqvtDataSet master{nullptr};
    TDataSource source{nullptr};
    TqvtDataSet detail{nullptr};
    ShownModel model;
    int nextId = 1;
};

TEST_P(IndexedRowsTest, ShowsWhatEveryRowSaysThroughInsertsEditsDeletesAndFilters)
{
    // A fixed seed makes each run take the same steps, so a failing step number points to the same
    // state again.
    std::mt19937 random(20261213u);
    for (int step = 1; step <= 1500; ++step) {
        std::string what;
        Step(random, what);
        ASSERT_EQ(Shown(), model.Shown(CurrentMaster())) << "step " << step << ": " << what;
        // When linked, every hundredth step also checks each master's range; this leaves the
        // master on row 4 for the steps that follow.
        if (step % 100 == 0 && model.linked)
            for (int m = 1; m <= kMasters; ++m) {
                master.SetRecNo(m);
                ASSERT_EQ(Shown(), model.Shown(m)) << "step " << step << ", master " << m;
            }
    }
}

// Names the two instances after the parameter.
INSTANTIATE_TEST_SUITE_P(RangeOrNot, IndexedRowsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "UnderAMaster" : "WithoutAMaster"; });

TEST(IndexedRows, RowsInsertedBeforeTheSameRowKeepTheirPlaceWhenTheRowsAreRenumbered)
{
    // Inserting again and again before one row uses up the room between two
    // rows' places in entry order: the rows are numbered anew, in order.
    TqvtDataSet ds(nullptr);
    ds.FieldDefs().Add("Texto", ftString, 10);
    ds.FieldDefs().Add("Grupo", ftInteger);
    ds.CreateDataSet();
    ds.SetFilter("Grupo = 1");
    ds.SetFiltered(true); // its index is kept up to date from now on
    Texts expected;
    for (int i = 0; i < 70; ++i) {
        // The filter is off while inserting so that First lands on the real first row and every
        // row is seen.
        ds.SetFiltered(false);
        ds.First();
        // Insert puts the new row before the first one, so after 70 passes entry order runs from
        // 69 down to 0, which is why expected grows at its front.
        ds.Insert();
        ds.FieldByName("Texto")->SetAsString(std::to_string(i));
        ds.FieldByName("Grupo")->SetAsInteger(i % 2);
        ds.Post();
        ds.SetFiltered(true);
        expected.insert(expected.begin(), std::to_string(i));
    }
    Texts all;
    ds.SetFiltered(false);
    for (ds.First(); !ds.Eof(); ds.Next())
        all.push_back(ds.FieldByName("Texto")->AsString());
    EXPECT_EQ(all, expected);
    Texts odd;
    // Only odd i got Grupo 1, so the filtered walk must give the odd ones in the same reversed
    // order.
    ds.SetFiltered(true);
    for (ds.First(); !ds.Eof(); ds.Next())
        odd.push_back(ds.FieldByName("Texto")->AsString());
    Texts expectedOdd;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(expectedOdd),
                 [](const std::string& t) { return std::stoi(t) % 2 == 1; });
    EXPECT_EQ(odd, expectedOdd);
}

} // namespace
} // namespace qvt
