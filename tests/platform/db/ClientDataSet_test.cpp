#include "platform/db/DBException.h"
#include "platform/db/DataSource.h"
#include "platform/db/qvtDataSet.h"

#include <gtest/gtest.h>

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
    LinkedDataSet(TComponent* owner, const std::string& name, LinkedDataSet* master = nullptr)
        : TqvtDataSet(owner), source_(new TDataSource(this))
    {
        SetName(name);
        source_->SetDataSet(this);
        FieldDefs().Add("HANDLE", ftInteger);
        if (master) {
            FieldDefs().Add("HANDLE_" + master->Name(), ftInteger);
            SetMasterSource(master->Source());
            SetIndexFieldNames("HANDLE_" + master->Name());
            SetMasterFields("HANDLE");
        }
        FieldDefs().Add("Texto", ftString, 10);
    }

    TDataSource* Source() const { return source_; }
    int Handle() { return FieldByName("HANDLE")->AsInteger(); }
    std::string Texto() { return FieldByName("Texto")->AsString(); }

    void Add(const std::string& texto)
    {
        Append();
        FieldByName("Texto")->SetAsString(texto);
        Post();
    }

    // The texts of the rows shown, from the first.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (First(); !Eof(); Next())
            texts.push_back(Texto());
        return texts;
    }

protected:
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
    TDataSource* source_;
    int lastHandle_ = 0;
};

using Texts = std::vector<std::string>;

// enviCTe -> CTe -> infQ, owned by one component.
class MasterDetailTest : public ::testing::Test {
protected:
    MasterDetailTest()
    {
        for (LinkedDataSet* ds : {envi, cte, infQ})
            ds->CreateDataSet();
    }

    TComponent owner{nullptr};
    LinkedDataSet* envi = new LinkedDataSet(&owner, "enviCTe");
    LinkedDataSet* cte = new LinkedDataSet(&owner, "CTe", envi);
    LinkedDataSet* infQ = new LinkedDataSet(&owner, "infQ", cte);
};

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

struct RangeCase {
    int cteRow;
    Texts texts;
};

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
    const RangeCase cases[] = {{1, {"a1", "a2"}}, {2, {}}, {3, {"c1", "c2", "c3"}}, {1, {"a1", "a2"}}};
    for (const RangeCase& c : cases) {
        cte->SetRecNo(c.cteRow);
        EXPECT_EQ(infQ->RecordCount(), static_cast<int>(c.texts.size())) << c.cteRow;
        EXPECT_EQ(infQ->RecNo(), c.texts.empty() ? -1 : 1) << c.cteRow;
        EXPECT_TRUE(infQ->Bof()) << c.cteRow;
        EXPECT_EQ(infQ->Texts(), c.texts) << c.cteRow;
        infQ->Last();
        EXPECT_EQ(infQ->RecNo(), c.texts.empty() ? -1 : static_cast<int>(c.texts.size()));
        for (infQ->First(); !infQ->Eof(); infQ->Next())
            EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), cte->Handle());
    }
    // Locate and filters stay inside the range.
    cte->SetRecNo(1);
    EXPECT_FALSE(infQ->Locate("Texto", "c1"));
    EXPECT_TRUE(infQ->Locate("Texto", "a2"));
    infQ->SetFilter("Texto = 'c2'");
    infQ->SetFiltered(true);
    EXPECT_EQ(infQ->RecordCount(), 0);
    cte->SetRecNo(3);
    EXPECT_EQ(infQ->RecordCount(), 1);
    EXPECT_EQ(infQ->Texto(), "c2");
}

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

TEST_F(MasterDetailTest, HandlesKeepGrowingAfterTheRowsAreEmptied)
{
    cte->Add("A");
    cte->Add("B");
    cte->EmptyDataSet();
    cte->Add("C");
    EXPECT_EQ(cte->Handle(), 3);
    EXPECT_EQ(cte->FieldByName("HANDLE_enviCTe")->AsInteger(), 1);
}

struct PendingDetailCase {
    const char* what;
    bool write;
    int rowsUnderFirstMaster;
};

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
        cte->Next();
        EXPECT_EQ(infQ->State(), dsBrowse) << c.what;
        cte->First();
        EXPECT_EQ(infQ->RecordCount(), c.rowsUnderFirstMaster) << c.what;
    }
}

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
    cte->FieldByName("HANDLE")->SetAsInteger(2); // the range follows the written value
    EXPECT_EQ(infQ->State(), dsBrowse);
    EXPECT_EQ(infQ->Texts(), (Texts{"b1", "b2"}));
    cte->Cancel();
    EXPECT_EQ(infQ->Texts(), (Texts{"a1", "a2"}));
}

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

TEST_F(MasterDetailTest, EditOnAnEmptyDetailInsertsARowLinkedToTheMaster)
{
    cte->Add("A");
    cte->Add("B");
    infQ->Edit();
    EXPECT_EQ(infQ->State(), dsInsert);
    EXPECT_EQ(infQ->FieldByName("HANDLE_CTe")->AsInteger(), 2);
}

TEST_F(MasterDetailTest, RowsAreOrderedByTheIndexFields)
{
    cte->Add("A");
    infQ->Add("b");
    infQ->Add("a");
    infQ->Append();
    infQ->FieldByName("HANDLE")->Clear(); // written, so it stays
    infQ->Post();
    infQ->SetIndexFieldNames("HANDLE_CTe;Texto");
    EXPECT_EQ(infQ->Texts(), (Texts{"", "a", "b"})); // null first
    infQ->SetIndexFieldNames("HANDLE_CTe");
    EXPECT_EQ(infQ->Texts(), (Texts{"b", "a", ""})); // entry order
    try {
        infQ->SetIndexFieldNames("HANDLE_CTe;Peso");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "infQ: Field 'Peso' not found");
    }
    EXPECT_EQ(infQ->IndexFieldNames(), "HANDLE_CTe");
}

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
    delete master;
    EXPECT_EQ(detail.MasterSource(), nullptr);
    EXPECT_EQ(detail.State(), dsBrowse); // the pending row was posted first
    EXPECT_EQ(detail.Texts(), (Texts{"a1", "b1", "b2"}));
    detail.Append(); // no master to fill: the link field stays null
    EXPECT_TRUE(detail.FieldByName("HANDLE_CTe")->IsNull());
    detail.Cancel();
}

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
    master.First();
    master.Append();
    master.Cancel();
}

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

TEST(MasterDetailLifetime, AnOwnerFreesMastersAndDetailsInEitherOrder)
{
    for (bool masterFirst : {true, false}) {
        auto* owner = new TComponent(nullptr);
        auto* detailOfNothing = masterFirst ? nullptr : new LinkedDataSet(owner, "Sobra");
        auto* master = new LinkedDataSet(owner, "CTe");
        auto* detail = new LinkedDataSet(owner, "infQ", master);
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
    second->InsertComponent(source); // leaves the owner of both datasets
    EXPECT_EQ(detail->MasterSource(), nullptr);
    EXPECT_EQ(source->DataSet(), master); // it still follows its dataset
    delete second;
    master->Add("B");
    detail->Add("b1");
    delete first;
}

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
    first.Source()->SetDataSet(&second);
    second.Last();
    EXPECT_EQ(detail.RecordCount(), 0);
    second.First();
    EXPECT_EQ(detail.Texts(), (Texts{"under 1"}));
    first.Source()->SetDataSet(nullptr);
    EXPECT_EQ(detail.RecordCount(), 1);
}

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
    const std::pair<const char*, int> cases[] = {{"HANDLE_CTe=2", 2}, {"HANDLE_CTe=5", 1}, {"HANDLE_CTe=3", 0}};
    for (const auto& [filter, rows] : cases) {
        rodo.SetFiltered(false);
        rodo.SetFilter(filter);
        rodo.SetFiltered(true);
        EXPECT_EQ(rodo.RecordCount(), rows) << filter;
    }
}

} // namespace
} // namespace qvt
