/*
 * Tests the behaviour of the client dataset TqvtDataSet, mostly through a fixture holding a
 * three-field dataset named "Pessoas". Record hooks every dataset event to a handler that appends
 * the event's name to `events`, and Add appends and posts one row. The tests cover field lookup by
 * name and the order in which events fire. They also cover how pending rows are posted or
 * cancelled when the cursor moves, where inserted and appended rows land with and without an
 * index, and cursor navigation. Further tests cover deletion, filter expressions, Locate, required
 * fields, closing and reopening, and handlers that change datasets while an event is running.
 */
#include "platform/db/DBException.h"
#include "platform/db/qvtDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qvt {
namespace {

// A TqvtDataSet of people, with every event recorded by name.
class DataSetTest : public ::testing::Test {
protected:
    // The dataset name is used as the prefix of its error messages, as in "Pessoas: ...".
    // CreateDataSet opens the dataset empty, in browse state.
    void SetUp() override
    {
        ds.SetName("Pessoas");
        ds.FieldDefs().Add("Nome", ftString, 20);
        ds.FieldDefs().Add("Idade", ftInteger);
        ds.FieldDefs().Add("Cidade", ftString, 20);
        ds.CreateDataSet();
    }

    void Record()
    {
        // The outer lambda turns an event name into a handler that logs that name. The names are
        // string literals, so the stored pointers stay valid for the whole test.
        auto log = [this](const char* name) { return [this, name](TDataSet&) { events.push_back(name); }; };
        ds.SetBeforeInsert(log("BeforeInsert"));
        ds.SetOnNewRecord(log("OnNewRecord"));
        ds.SetAfterInsert(log("AfterInsert"));
        ds.SetBeforeEdit(log("BeforeEdit"));
        ds.SetAfterEdit(log("AfterEdit"));
        ds.SetBeforePost(log("BeforePost"));
        ds.SetAfterPost(log("AfterPost"));
        ds.SetBeforeCancel(log("BeforeCancel"));
        ds.SetAfterCancel(log("AfterCancel"));
        ds.SetBeforeDelete(log("BeforeDelete"));
        ds.SetAfterDelete(log("AfterDelete"));
        ds.SetBeforeScroll(log("BeforeScroll"));
        ds.SetAfterScroll(log("AfterScroll"));
    }

    // Append followed by Post, so each call leaves the new row posted and the cursor on it. When
    // an index is set, that row is in its sorted place.
    void Add(const std::string& nome, int idade, const std::string& cidade = "Recife")
    {
        ds.Append();
        ds.FieldByName("Nome")->SetAsString(nome);
        ds.FieldByName("Idade")->SetAsInteger(idade);
        ds.FieldByName("Cidade")->SetAsString(cidade);
        ds.Post();
    }

    std::string Nome() { return ds.FieldByName("Nome")->AsString(); }

    // The names of the rows shown, from the first; the cursor ends after the last.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        // Walks the visible rows from First until Eof, so the list respects the current filter and
        // index order.
        for (ds.First(); !ds.Eof(); ds.Next())
            names.push_back(Nome());
        return names;
    }

    // The dataset is created with no owner and is destroyed together with the fixture.
    TqvtDataSet ds{nullptr};
    std::vector<std::string> events;
};

using NameList = std::vector<std::string>;

// Fields are found by name without regard to ASCII case, also in a dataset
// with many of them (looked up through an index), before and after a field
// is added, renamed or freed.
TEST(DataSetFields, FoundByNameWhateverTheirNumberAndAfterChanges)
{
    // Forty fields takes the lookup through its indexed path, and three fields stays on the plain
    // path; both must give the same answers.
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        TqvtDataSet wide(nullptr);
        auto add = [&](const std::string& name) {
            auto* field = new TStringField(&wide); // the dataset owns it
            field->SetFieldName(name);
            field->SetDataSet(&wide);
            return field;
        };
        for (int i = 0; i < count; ++i)
            add("Campo_" + std::to_string(i));
        // Lookup ignores ASCII case, so "campo_2" and "CAMPO_..." find the fields named
        // "Campo_...". A mere prefix or an empty name finds nothing.
        EXPECT_EQ(wide.FindField("campo_2"), wide.Fields(2));
        EXPECT_EQ(wide.FindField("CAMPO_" + std::to_string(count - 1)), wide.Fields(count - 1));
        EXPECT_EQ(wide.FindField("Campo_"), nullptr);
        EXPECT_EQ(wide.FindField(""), nullptr);

        TField* added = add("Novo");
        EXPECT_EQ(wide.FindField("NOVO"), added);
        // A name that differs from an existing one only in case counts as a duplicate and raises
        // EDatabaseError.
        EXPECT_THROW(add("novo"), EDatabaseError);

        // Renaming updates the lookup: the new name is found and the old one is not. Renaming onto
        // another field's name, in any case, raises.
        wide.Fields(1)->SetFieldName("Outro");
        EXPECT_EQ(wide.FindField("outro"), wide.Fields(1));
        EXPECT_EQ(wide.FindField("Campo_1"), nullptr);
        EXPECT_THROW(wide.Fields(0)->SetFieldName("OUTRO"), EDatabaseError);

        // Deleting a field removes it from its dataset, so its name is no longer found. The fields
        // before it keep their positions and remain findable.
        delete wide.Fields(2);
        EXPECT_EQ(wide.FindField("Campo_2"), nullptr);
        EXPECT_EQ(wide.FindField("outro"), wide.Fields(1));
        EXPECT_EQ(wide.FindField("novo"), added);
    }
}

// AsString().empty() without the text made, for every kind of value.
TEST(DataSetFields, EmptyTextIsTheEmptyStringOrNoValue)
{
    TqvtDataSet kinds(nullptr);
    kinds.FieldDefs().Add("Texto", ftString, 10);
    kinds.FieldDefs().Add("Numero", ftInteger);
    kinds.FieldDefs().Add("Valor", ftCurrency);
    kinds.CreateDataSet();
    kinds.Append();
    // A freshly appended row has every field null, and a null field reports empty text.
    for (int i = 0; i < kinds.FieldCount(); ++i)
        EXPECT_TRUE(kinds.Fields(i)->IsEmptyText()) << kinds.Fields(i)->FieldName();
    kinds.FieldByName("Texto")->SetAsString("");
    EXPECT_TRUE(kinds.FieldByName("Texto")->IsEmptyText());
    // After these writes, " " is non-empty text, integer 0 reads as "0", and currency "0" reads as
    // "0". IsEmptyText must agree with AsString().empty() without building the text.
    kinds.FieldByName("Texto")->SetAsString(" ");
    kinds.FieldByName("Numero")->SetAsInteger(0);
    kinds.FieldByName("Valor")->SetAsString("0");
    for (int i = 0; i < kinds.FieldCount(); ++i)
        EXPECT_EQ(kinds.Fields(i)->IsEmptyText(), kinds.Fields(i)->AsString().empty()) << kinds.Fields(i)->FieldName();
    EXPECT_FALSE(kinds.FieldByName("Numero")->IsEmptyText());
}

TEST_F(DataSetTest, TheRunTimeClassIsTheReadyClientDataSet)
{
    // The class name is TqvtDataSet, it is a TClientDataSet, and it opens in browse state.
    EXPECT_EQ(ds.ClassName(), "TqvtDataSet");
    EXPECT_NE(dynamic_cast<TClientDataSet*>(&ds), nullptr);
    EXPECT_EQ(ds.State(), dsBrowse);
}

// One step of the event test: a label, the action to run, and the exact list of events it must
// fire.
struct EventCase {
    const char* what;
    std::function<void(TDataSet&)> run;
    std::vector<std::string> events;
};

TEST_F(DataSetTest, EventsFireInTheOrderOfTheClassLibrary)
{
    Add("Ana", 30);
    Add("Bia", 25);
    // The steps run one after another on the same dataset, so each starts in the state the
    // previous one left. For example, "cancel" undoes the row "insert" opened, and "edit while
    // editing" fires nothing because the dataset is already in edit mode. Moving with First while
    // the untouched edit is pending cancels it before scrolling. Next at Eof fires only
    // BeforeScroll, and so does a Locate that finds nothing.
    const EventCase cases[] = {
        {"append", [](TDataSet& d) { d.Append(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"post", [](TDataSet& d) { d.FieldByName("Nome")->SetAsString("Caio"); d.Post(); },
         {"BeforePost", "AfterPost"}},
        {"insert", [](TDataSet& d) { d.Insert(); },
         {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"cancel", [](TDataSet& d) { d.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
        {"edit", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "AfterEdit"}},
        {"edit while editing", [](TDataSet& d) { d.Edit(); }, {}},
        {"first posts nothing when untouched", [](TDataSet& d) { d.First(); },
         {"BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
        {"next", [](TDataSet& d) { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
        {"last", [](TDataSet& d) { d.Last(); }, {"BeforeScroll", "AfterScroll"}},
        {"next at eof", [](TDataSet& d) { d.Last(); d.Next(); }, {"BeforeScroll", "AfterScroll", "BeforeScroll"}},
        {"delete", [](TDataSet& d) { d.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
        {"locate found", [](TDataSet& d) { d.Locate("Nome", "Ana"); }, {"BeforeScroll", "AfterScroll"}},
        {"locate missing", [](TDataSet& d) { d.Locate("Nome", "Zé"); }, {"BeforeScroll"}},
        {"post outside editing", [](TDataSet& d) { d.Post(); d.Cancel(); }, {}},
    };
    // Handlers are attached only after the two Adds, so those rows leave nothing in the log.
    Record();
    for (const EventCase& c : cases) {
        events.clear();
        c.run(ds);
        EXPECT_EQ(events, c.events) << c.what;
    }
}

TEST_F(DataSetTest, NewRecordValuesAreReadyForAfterInsertAndDoNotCountAsWritten)
{
    // Values set in OnNewRecord are already visible when AfterInsert runs.
    ds.SetOnNewRecord([](TDataSet& d) { d.FieldByName("Cidade")->SetAsString("Olinda"); });
    std::string seen;
    ds.SetAfterInsert([&](TDataSet& d) { seen = d.FieldByName("Cidade")->AsString(); });
    ds.Append();
    EXPECT_EQ(seen, "Olinda");
    // They do not mark the row as modified. Without the explicit Post, moving away would cancel
    // the row.
    EXPECT_FALSE(ds.Modified());
    ds.Post(); // an explicit post keeps the row anyway
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("Cidade")->AsString(), "Olinda");
}

// One pending-row scenario: whether the row comes from Edit or Append, whether a field is written,
// how the cursor moves next, and the row count and first name expected afterwards.
struct PendingCase {
    const char* what;
    bool edit; // else append
    bool write;
    std::function<void(TDataSet&)> move;
    int rows;
    const char* firstName;
};

TEST_F(DataSetTest, MovingAwayPostsAWrittenRowAndCancelsAnUntouchedOne)
{
    // A written appended row is posted after "Ana" and "Bia", so the count becomes 3 and "Ana"
    // stays first. An untouched one is cancelled and the count stays 2. Editing "Ana" into "Novo"
    // and then moving posts the change, so "Novo" becomes the first row.
    const PendingCase cases[] = {
        {"append, write, next", false, true, [](TDataSet& d) { d.Next(); }, 3, "Ana"},
        {"append, untouched, first", false, false, [](TDataSet& d) { d.First(); }, 2, "Ana"},
        {"append, write, locate", false, true, [](TDataSet& d) { d.Locate("Nome", "Bia"); }, 3, "Ana"},
        {"append, untouched, append", false, false, [](TDataSet& d) { d.Append(); d.Cancel(); }, 2, "Ana"},
        {"append, write, filter", false, true,
         [](TDataSet& d) {
             // Setting a filter and switching filtering on and off also counts as a move, so the
             // written row is posted first.
             d.SetFilter("Nome <> NULL");
             d.SetFiltered(true);
             d.SetFiltered(false);
         },
         3, "Ana"},
        {"edit, write, prior", true, true, [](TDataSet& d) { d.Prior(); }, 2, "Novo"},
        {"edit, untouched, last", true, false, [](TDataSet& d) { d.Last(); }, 2, "Ana"},
        {"edit, write, check", true, true, [](TDataSet& d) { d.CheckBrowseMode(); }, 2, "Novo"},
    };
    for (const PendingCase& c : cases) {
        // Each scenario starts again from the same two rows, with the cursor on "Ana".
        ds.EmptyDataSet();
        Add("Ana", 30);
        Add("Bia", 25);
        ds.First();
        if (c.edit)
            ds.Edit();
        else
            ds.Append();
        if (c.write)
            ds.FieldByName("Nome")->SetAsString("Novo");
        c.move(ds);
        EXPECT_EQ(ds.State(), dsBrowse) << c.what;
        EXPECT_EQ(ds.RecordCount(), c.rows) << c.what;
        ds.First();
        EXPECT_EQ(Nome(), c.firstName) << c.what;
    }
}

TEST_F(DataSetTest, CancelRestoresTheRowAndTheCursor)
{
    Add("Ana", 30);
    Add("Bia", 25);
    ds.First();
    ds.Edit();
    ds.FieldByName("Nome")->SetAsString("Outra");
    // Cancel restores the edited field values and keeps the cursor on the row being edited.
    ds.Cancel();
    EXPECT_EQ(Nome(), "Ana");
    ds.Next();
    ds.Insert();
    ds.FieldByName("Nome")->SetAsString("Nova");
    // Cancelling an insert discards the row and puts the cursor back on "Bia", the row it was
    // opened from.
    ds.Cancel();
    EXPECT_EQ(Nome(), "Bia");
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.Append();
    ds.Delete(); // deleting a row being inserted cancels it
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(Nome(), "Bia");
}

TEST_F(DataSetTest, InsertPutsTheRowBeforeTheCurrentOneAndAppendAfterTheLast)
{
    Add("Ana", 30);
    Add("Caio", 20);
    ds.Locate("Nome", "Caio");
    // Insert opens the new row in front of "Caio". Until it is posted, its RecNo is -1 and it is
    // not counted in RecordCount.
    ds.Insert();
    ds.FieldByName("Nome")->SetAsString("Bia");
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_EQ(ds.RecordCount(), 2); // a row being inserted is not counted
    ds.Post();
    // After the post, "Bia" sits between "Ana" and "Caio", at position 2.
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(Nome(), "Bia");
    ds.First();
    // Append ignores the cursor on row 1 and adds "Davi" after the last row, at position 4.
    ds.Append();
    ds.FieldByName("Nome")->SetAsString("Davi");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(Names(), (NameList{"Ana", "Bia", "Caio", "Davi"}));
}

TEST_F(DataSetTest, PostedRowsTakeTheirPlaceInIndexOrderAndKeepTheCursor)
{
    ds.SetIndexFieldNames("Nome");
    // Each pair is a name and the RecNo expected once it is posted in Nome order. "Ana" posted
    // second takes 1, and "Bia" lands at 2. The second "Ana" goes to 2, after the first one, and
    // "Davi" lands at 5.
    const std::pair<const char*, int> appended[] = {{"Caio", 1}, {"Ana", 1}, {"Bia", 2}, {"Ana", 2}, {"Davi", 5}};
    for (const auto& [nome, recNo] : appended) {
        Add(nome, recNo);
        EXPECT_EQ(Nome(), nome);
        EXPECT_EQ(ds.RecNo(), recNo) << nome;
    }
    EXPECT_EQ(Names(), (NameList{"Ana", "Ana", "Bia", "Caio", "Davi"}));
    ds.First();
    EXPECT_EQ(ds.FieldByName("Idade")->AsInteger(), 1); // equal keys keep their entry order
    // Renaming the first "Ana" (Idade 1) to "Cida" moves it to position 4, between "Caio" and
    // "Davi", and the cursor follows it.
    ds.Edit();
    ds.FieldByName("Nome")->SetAsString("Cida");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 4);
    ds.Locate("Nome", "Bia");
    // An Insert made while on "Bia" still ends up in sorted place: "Zeca" posts at 6.
    ds.Insert();
    ds.FieldByName("Nome")->SetAsString("Zeca");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 6);
    EXPECT_EQ(Names(), (NameList{"Ana", "Bia", "Caio", "Cida", "Davi", "Zeca"}));
    ds.SetIndexFieldNames("");
    // Without an index, rows show in stored order. "Cida" is the first "Ana", edited in place, and
    // "Zeca" sits where the Insert put it, in front of "Bia".
    EXPECT_EQ(Names(), (NameList{"Caio", "Cida", "Zeca", "Bia", "Ana", "Davi"}));
}

TEST_F(DataSetTest, EditOnAnEmptyDataSetInserts)
{
    // With no rows to edit, Edit starts an insert instead of raising. Once a row exists, Edit
    // enters edit mode.
    ds.Edit();
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("Nome")->SetAsString("Ana");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
}

TEST_F(DataSetTest, NavigationKeepsBofEofAndRecNo)
{
    // An empty dataset is at both Bof and Eof and has RecNo -1. Next and Prior leave it like that.
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_TRUE(ds.IsEmpty());
    ds.Next();
    ds.Prior();
    EXPECT_TRUE(ds.Eof());
    Add("Ana", 30);
    Add("Bia", 25);
    Add("Caio", 20);
    ds.First();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    // Prior on the first row stays there and keeps Bof true.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Next();
    EXPECT_FALSE(ds.Bof());
    EXPECT_EQ(Nome(), "Bia");
    // Last sets Eof, and Next from the row before it clears Eof again.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 3);
    ds.Prior();
    EXPECT_EQ(Nome(), "Bia");
    ds.Next();
    EXPECT_FALSE(ds.Eof());
    // Next past the last row sets Eof but leaves the cursor on "Caio".
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(Nome(), "Caio"); // stays on the last row
    // From row 3, only two rows lie before the cursor, so MoveBy(-5) moves two rows, returns -2
    // and sets Bof.
    EXPECT_EQ(ds.MoveBy(-5), -2);
    EXPECT_TRUE(ds.Bof());
    ds.SetRecNo(2);
    EXPECT_EQ(Nome(), "Bia");
    // A RecNo beyond the row count leaves the cursor on "Bia".
    ds.SetRecNo(9);
    EXPECT_EQ(Nome(), "Bia");
}

TEST_F(DataSetTest, DeleteMovesToTheNextRowOrTheNewLast)
{
    Add("Ana", 30);
    Add("Bia", 25);
    Add("Caio", 20);
    ds.Locate("Nome", "Bia");
    // Deleting "Bia" moves the cursor to the next row, "Caio". Deleting "Caio", now the last row,
    // moves it to the new last row, "Ana".
    ds.Delete();
    EXPECT_EQ(Nome(), "Caio");
    ds.Delete();
    EXPECT_EQ(Nome(), "Ana");
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.Edit();
    ds.FieldByName("Nome")->SetAsString("Alterada");
    ds.Delete(); // the edit is dropped with the row
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    try {
        ds.Delete();
        FAIL();
    } catch (const EDatabaseError& e) {
        // Delete on an empty dataset raises, and the message carries the dataset name as its
        // prefix.
        EXPECT_STREQ(e.what(), "Pessoas: Cannot perform this operation on an empty dataset");
    }
}

TEST_F(DataSetTest, DeletingEveryRowInALoopEmptiesTheDataSet)
{
    for (int i = 0; i < 5; ++i)
        Add("P" + std::to_string(i), i);
    ds.First();
    // Delete already moves to the next row, so the loop calls Next only when it keeps a row. This
    // way rows are neither skipped nor visited twice. P0, P2 and P4 have even ages and are
    // removed.
    while (!ds.Eof()) {
        if (ds.FieldByName("Idade")->AsInteger() % 2 == 0)
            ds.Delete();
        else
            ds.Next();
    }
    EXPECT_EQ(Names(), (NameList{"P1", "P3"}));
    ds.First();
    // Deleting the last remaining row leaves the dataset empty and at Eof, which ends the loop.
    while (!ds.Eof())
        ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 0);
}

struct FilterCase {
    const char* filter;
    std::vector<std::string> names;
};

TEST_F(DataSetTest, FiltersShowTheRowsThatMatchEveryCondition)
{
    Add("Ana", 30, "Recife");
    Add("Bia", 25, "Olinda");
    Add("Caio", 30, "Olinda");
    ds.Append();
    // "D'Ávila" is posted with Idade and Cidade null, so it matches only the NULL comparisons.
    ds.FieldByName("Nome")->SetAsString("D'Ávila");
    ds.Post();
    // Field names in a filter ignore case, but string values compare case-sensitively, so 'olinda'
    // matches nothing. A doubled quote stands for one quote inside a string. "= NULL" and "<>
    // NULL" test for null, and an empty filter shows every row.
    const FilterCase cases[] = {
        {"Idade = 30", {"Ana", "Caio"}},
        {"Idade=30", {"Ana", "Caio"}},
        {"IDADE = 30 and Cidade = 'Olinda'", {"Caio"}},
        {"Idade = 30 AND Cidade <> 'Olinda'", {"Ana"}},
        {"Cidade = 'olinda'", {}},
        {"Nome = 'D''Ávila'", {"D'Ávila"}},
        {"Cidade = NULL", {"D'Ávila"}},
        {"Idade <> NULL", {"Ana", "Bia", "Caio"}},
        {"Nome = 'Bia' AND Idade = 25 AND Cidade = 'Olinda'", {"Bia"}},
        {"", {"Ana", "Bia", "Caio", "D'Ávila"}},
    };
    // Filtering is switched on once. Each SetFilter then takes effect at once, and RecordCount
    // counts only the visible rows.
    ds.SetFiltered(true);
    for (const FilterCase& c : cases) {
        ds.SetFilter(c.filter);
        EXPECT_EQ(ds.RecordCount(), static_cast<int>(c.names.size())) << c.filter;
        EXPECT_EQ(Names(), c.names) << c.filter;
    }
    ds.SetFilter("Idade = 25");
    // Turning filtering off shows all four rows again but keeps the filter text.
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.Filter(), "Idade = 25");
}

TEST_F(DataSetTest, AFilterAppliesToRowsPostedLaterAndMovesToTheFirstRow)
{
    Add("Ana", 30);
    Add("Bia", 25);
    ds.Last();
    ds.SetFilter("Idade = 30");
    // Setting the filter text alone neither hides rows nor moves the cursor.
    EXPECT_EQ(Nome(), "Bia"); // not filtering yet
    ds.SetFiltered(true);
    // Switching filtering on moves the cursor to the first visible row, since "Bia" no longer
    // matches.
    EXPECT_EQ(Nome(), "Ana");
    ds.Append();
    ds.FieldByName("Nome")->SetAsString("Caio");
    ds.FieldByName("Idade")->SetAsInteger(40);
    ds.Post(); // hidden by the filter once posted
    // The appended row is stored but hidden by the filter, and the cursor moves back to a visible
    // row.
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(Nome(), "Ana");
}

TEST_F(DataSetTest, FilterErrorsNameTheExpressionAndKeepTheOldFilter)
{
    Add("Ana", 30);
    ds.SetFilter("Idade = 30");
    ds.SetFiltered(true);
    // In these cases a filter is accepted only as field = value or field <> value conditions
    // joined by AND. A bare field name, ">", OR, a string compared with an integer field, or an
    // unclosed quote is rejected with the full expression in the message. An unknown field is
    // reported by name instead.
    const std::pair<const char*, const char*> cases[] = {
        {"Idade", "Pessoas: Invalid filter expression: Idade"},
        {"Idade > 3", "Pessoas: Invalid filter expression: Idade > 3"},
        {"Idade = 'x'", "Pessoas: Invalid filter expression: Idade = 'x'"},
        {"Nome = 'Ana' OR Idade = 1", "Pessoas: Invalid filter expression: Nome = 'Ana' OR Idade = 1"},
        {"Nome = 'Ana", "Pessoas: Invalid filter expression: Nome = 'Ana"},
        {"Peso = 1", "Pessoas: Field 'Peso' not found"},
    };
    for (const auto& [filter, message] : cases) {
        try {
            ds.SetFilter(filter);
            ADD_FAILURE() << filter;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // A rejected filter leaves the old filter text and the rows it shows unchanged.
        EXPECT_EQ(ds.Filter(), "Idade = 30");
        EXPECT_EQ(ds.RecordCount(), 1);
    }
}

// One Locate case: the key field names separated by ';', one value per key, the options, and the
// name expected at the cursor.
struct LocateCase {
    const char* keys;
    std::vector<TVariant> values;
    TLocateOptions options;
    const char* found; // null: not found
};

TEST_F(DataSetTest, LocateFindsTheFirstMatchingRow)
{
    Add("Ana", 30, "Recife");
    Add("ANA", 30, "Olinda");
    Add("Anabela", 25, "Olinda");
    const LocateCase cases[] = {
        {"Nome", {"ANA"}, 0, "ANA"},
        {"Nome", {"ana"}, 0, nullptr},
        {"Nome", {"ana"}, loCaseInsensitive, "Ana"},
        {"Nome", {"Anab"}, 0, nullptr},
        {"Nome", {"Anab"}, loPartialKey, "Anabela"},
        {"Nome", {"anab"}, loPartialKey | loCaseInsensitive, "Anabela"},
        {"Idade;Cidade", {int64_t{30}, "Olinda"}, 0, "ANA"},
        {"Idade", {"25"}, 0, "Anabela"},
        {"Idade", {25.0}, 0, "Anabela"},
        {"Cidade", {std::monostate()}, 0, nullptr},
    };
    // Starting each case from the last row, "Anabela", makes a failed search visible: the cursor
    // must stay where it was.
    for (const LocateCase& c : cases) {
        ds.Last();
        // By default matching is exact and case-sensitive. loPartialKey matches a prefix, and
        // loCaseInsensitive ignores case. Text "25" and double 25.0 are converted to match the
        // integer field, and a null value matches no row here because every Cidade is set.
        const bool found = ds.Locate(c.keys, c.values, c.options);
        EXPECT_EQ(found, c.found != nullptr) << c.keys;
        EXPECT_EQ(Nome(), c.found ? c.found : "Anabela") << c.keys; // no move when not found
    }
    // An unknown field raises EDatabaseError. Two key names with one value also raise
    // EDatabaseError, and text that cannot become an integer raises EConvertError.
    EXPECT_THROW(ds.Locate("Peso", int64_t{1}), EDatabaseError);
    EXPECT_THROW(ds.Locate("Nome;Idade", "Ana"), EDatabaseError);
    EXPECT_THROW(ds.Locate("Idade", "trinta"), EConvertError);
}

TEST_F(DataSetTest, RequiredFieldsAreCheckedWhenPosting)
{
    TqvtDataSet table(nullptr);
    // The fourth argument marks "Comando" as required.
    table.FieldDefs().Add("Comando", ftString, 50, true);
    table.FieldDefs().Add("Operacao", ftSmallint);
    table.CreateDataSet();
    table.Append();
    table.FieldByName("Operacao")->SetAsInteger(10);
    try {
        table.Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Comando' must have a value");
    }
    // A failed required-field check leaves the row in insert state with its values kept, so the
    // caller can fill the field and post again.
    EXPECT_EQ(table.State(), dsInsert);
    table.FieldByName("Comando")->SetAsString("INCLUIR");
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(DataSetTest, EmptyCloseAndReopen)
{
    Add("Ana", 30);
    ds.Append();
    // EmptyDataSet discards the pending append along with the stored rows and returns to browse
    // state.
    ds.EmptyDataSet();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 0);
    Add("Bia", 25);
    // Close drops the rows. A closed dataset reports no rows and raises on navigation or Append.
    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.First(), EDatabaseError);
    EXPECT_THROW(ds.Append(), EDatabaseError);
    // Reopening starts empty, and calling CreateDataSet on an open dataset raises.
    ds.CreateDataSet();
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.CreateDataSet(), EDatabaseError);
    // FieldByName raises for an unknown name, while FindField returns null.
    EXPECT_THROW(ds.FieldByName("Peso"), EDatabaseError);
    EXPECT_EQ(ds.FindField("peso"), nullptr);
}

TEST_F(DataSetTest, HandlersMayChangeOtherDataSetsAndTheirOwn)
{
    TqvtDataSet other(nullptr);
    other.FieldDefs().Add("Ref", ftString);
    other.CreateDataSet();
    // As the data-entry component does: every new row appends a linked row elsewhere.
    ds.SetAfterInsert([&](TDataSet&) {
        other.CheckBrowseMode();
        other.Append();
        other.FieldByName("Ref")->SetAsString("x");
    });
    // AfterScroll fires after AfterInsert on Append. Changing the filter here posts the written
    // row in `other`, and Edit reopens it when it had been mid-insert.
    ds.SetAfterScroll([&](TDataSet&) {
        const TDataSetState noted = other.State();
        other.SetFiltered(false);
        other.SetFilter("Ref = 'x'");
        other.SetFiltered(true);
        if (noted == dsInsert)
            other.Edit();
    });
    Add("Ana", 1);
    Add("Bia", 2);
    // Both linked rows end up posted, and the last AfterScroll leaves `other` in edit mode.
    EXPECT_EQ(other.RecordCount(), 2);
    EXPECT_EQ(other.State(), dsEdit);
}

} // namespace
} // namespace qvt
