/*
 * Tests fields one type at a time on a client dataset that has one field per storage kind and an
 * appended row, so the fields can be written. The tests check which field class each definition
 * type creates, that text converts to each type and back, that day-based date-times read and write
 * correctly, and that numbers convert across types with ties to even. They also check the error
 * messages for bad text and for conversions a type does not offer, that writes outside edit mode
 * raise, and how field definitions and fields made by the caller relate to opening, closing and
 * freeing the dataset.
 */
#include "platform/db/ClientDataSet.h"
#include "platform/db/DBException.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvt {
namespace {

// One dataset with a field of every storage kind, open and with one row being appended.
class FieldTest : public ::testing::Test {
protected:
    // Append at the end leaves every test starting in insert mode with all fields null.
    void SetUp() override
    {
        ds.FieldDefs().Add("Nome", ftString, 5);
        ds.FieldDefs().Add("Qtd", ftInteger);
        ds.FieldDefs().Add("Peq", ftSmallint);
        ds.FieldDefs().Add("Valor", ftCurrency);
        ds.FieldDefs().Add("Peso", ftFloat);
        ds.FieldDefs().Add("Emissao", ftDateTime);
        ds.FieldDefs().Add("Dia", ftDate);
        ds.CreateDataSet();
        ds.Append();
    }
    TField* F(const char* name) { return ds.FieldByName(name); }

    TClientDataSet ds{nullptr};
};

TEST_F(FieldTest, FieldsFromDefinitionsHaveTheClassOfTheirType)
{
    EXPECT_EQ(F("Nome")->ClassName(), "TStringField");
    EXPECT_EQ(F("Qtd")->ClassName(), "TIntegerField");
    // A smallint definition creates a TIntegerField but keeps ftSmallint as its DataType.
    EXPECT_EQ(F("Peq")->ClassName(), "TIntegerField");
    EXPECT_EQ(F("Peq")->DataType(), ftSmallint);
    EXPECT_EQ(F("Valor")->ClassName(), "TCurrencyField");
    EXPECT_EQ(F("Peso")->ClassName(), "TFloatField");
    EXPECT_EQ(F("Dia")->ClassName(), "TDateTimeField");
    EXPECT_EQ(F("Dia")->DataType(), ftDate);
    EXPECT_EQ(F("Nome")->Size(), 5);
    // Field indexes count from zero in definition order, so "Valor", the fourth field, is 3.
    EXPECT_EQ(F("Valor")->Index(), 3);
    EXPECT_EQ(F("nome"), F("NOME")); // names ignore ASCII case
}

TEST_F(FieldTest, StringFieldsKeepTheWholeValue)
{
    const std::string longText(5000, 'x');
    // The declared size of 5 does not truncate: all 5000 characters and the multibyte "ção"
    // survive a Post.
    F("Nome")->SetAsString(longText + "ção");
    ds.Post();
    EXPECT_EQ(F("Nome")->AsString(), longText + "ção");
}

TEST_F(FieldTest, EmptyTextMakesAnyFieldNull)
{
    // Each of these fields first takes a value and is then set to empty text, which must make it
    // null for every type.
    const std::pair<const char*, const char*> values[] = {
        {"Nome", "a"}, {"Qtd", "1"}, {"Valor", "1.5"}, {"Peso", "2"}, {"Emissao", "2024-01-01"}};
    for (const auto& [name, value] : values) {
        F(name)->SetAsString(value);
        EXPECT_FALSE(F(name)->IsNull()) << name;
        F(name)->SetAsString("");
        EXPECT_TRUE(F(name)->IsNull()) << name;
        EXPECT_EQ(F(name)->AsString(), "") << name;
    }
    F("Qtd")->SetAsInteger(3);
    F("Qtd")->Clear();
    EXPECT_TRUE(F("Qtd")->IsNull());
    // A null field reads as zero through AsInteger and as a zero Currency through AsCurrency.
    EXPECT_EQ(F("Qtd")->AsInteger(), 0);
    EXPECT_EQ(F("Valor")->AsCurrency(), Currency());
}

struct TextCase {
    const char* field;
    const char* written;
    const char* read;
};

TEST_F(FieldTest, TextIsConvertedToTheFieldTypeAndBack)
{
    // Currency text rounds to four decimals with ties to even: 0.00005 gives 0 and 0.00015 gives
    // 0.0002. Date-times accept a space or 'T' between date and time. Milliseconds are shown only
    // when present, and a date-only value shows no time. The date field "Dia" drops the time part.
    const TextCase cases[] = {
        {"Qtd", "42", "42"},
        {"Qtd", " -7 ", "-7"},
        {"Peq", "32767", "32767"},
        {"Valor", "1234.5", "1234.5"},
        {"Valor", "0.00005", "0"},
        {"Valor", "0.00015", "0.0002"},
        {"Peso", "0.1", "0.1"},
        {"Peso", "1e3", "1000"},
        {"Emissao", "2024-02-29 13:45:07", "2024-02-29 13:45:07"},
        {"Emissao", "2024-02-29T13:45:07.250", "2024-02-29 13:45:07.250"},
        {"Emissao", "2024-03-01", "2024-03-01"},
        {"Emissao", "1899-12-29 06:00", "1899-12-29 06:00:00"},
        {"Dia", "2024-03-01 10:00:00", "2024-03-01"},
    };
    for (const TextCase& c : cases) {
        F(c.field)->SetAsString(c.written);
        EXPECT_EQ(F(c.field)->AsString(), c.read) << c.field << " " << c.written;
    }
}

TEST_F(FieldTest, DateTimesAreDaysSinceDayZero)
{
    // Day zero is 1899-12-30. 2000-01-01 lies 36526 days later, and noon adds 0.5. 1899-12-29
    // 06:00 reads as -1.25: day -1 plus the quarter day of 06:00, with both parts negative.
    F("Emissao")->SetAsString("1899-12-30");
    EXPECT_DOUBLE_EQ(F("Emissao")->AsDateTime(), 0.0);
    F("Emissao")->SetAsString("2000-01-01 12:00:00");
    EXPECT_DOUBLE_EQ(F("Emissao")->AsDateTime(), 36526.5);
    F("Emissao")->SetAsString("1899-12-29 06:00:00");
    EXPECT_DOUBLE_EQ(F("Emissao")->AsDateTime(), -1.25);
    // 45000.75 is day 45000, which is 2023-03-15, plus three quarters of a day, which is 18:00.
    F("Emissao")->SetAsDateTime(45000.75);
    EXPECT_EQ(F("Emissao")->AsString(), "2023-03-15 18:00:00");
}

TEST_F(FieldTest, NumbersConvertBetweenTypes)
{
    // The double 0.30000000000000004 rounds to exactly 0.3 in the currency field.
    F("Valor")->SetAsFloat(0.1 + 0.2);
    EXPECT_EQ(F("Valor")->AsCurrency(), Currency::Parse("0.3"));
    F("Valor")->SetAsString("2.5");
    EXPECT_EQ(F("Valor")->AsInteger(), 2); // ties to even
    F("Valor")->SetAsString("3.5");
    // 3.5 goes up to the even 4, while 2.5 went down to 2.
    EXPECT_EQ(F("Valor")->AsInteger(), 4);
    // An integer field rounds a double 2.5 to 2 and a currency 7.5 to 8, both ties to even.
    F("Qtd")->SetAsFloat(2.5);
    EXPECT_EQ(F("Qtd")->AsInteger(), 2);
    F("Qtd")->SetAsCurrency(Currency::Parse("7.5"));
    EXPECT_EQ(F("Qtd")->AsInteger(), 8);
    // A string field stores numbers as their text and parses the text back when read as a number.
    // Currency 10.10 is stored as "10.1", so its variant is that string.
    F("Nome")->SetAsInteger(15);
    EXPECT_EQ(F("Nome")->AsString(), "15");
    EXPECT_EQ(F("Nome")->AsInteger(), 15);
    F("Nome")->SetAsCurrency(Currency::Parse("10.10"));
    EXPECT_EQ(F("Nome")->AsString(), "10.1");
    EXPECT_EQ(F("Nome")->AsCurrency(), Currency::Parse("10.1"));
    EXPECT_EQ(F("Nome")->AsVariant(), TVariant(std::string("10.1")));
    F("Qtd")->SetAsVariant(int64_t{12});
    EXPECT_EQ(F("Qtd")->AsVariant(), TVariant(int64_t{12}));
}

struct ErrorCase {
    const char* field;
    const char* written;
    const char* message;
};

TEST_F(FieldTest, TextThatDoesNotFitRaisesAndLeavesTheValue)
{
    // Integer text must be whole and fit the field's range: -2147483648 to 2147483647 for Qtd and
    // -32768 to 32767 for Peq. Currency text takes no comma. Date-times must be real dates in
    // year-month-day form, with hours below 24.
    const ErrorCase cases[] = {
        {"Qtd", "abc", "'abc' is not a valid integer value"},
        {"Qtd", "1.5", "'1.5' is not a valid integer value"},
        {"Qtd", "99999999999", "99999999999 is not a valid value for field 'Qtd'. The allowed range is -2147483648 to 2147483647"},
        {"Peq", "40000", "40000 is not a valid value for field 'Peq'. The allowed range is -32768 to 32767"},
        {"Valor", "1,5", "'1,5' is not a valid currency value"},
        {"Peso", "x1", "'x1' is not a valid floating point value"},
        {"Emissao", "2023-02-29", "'2023-02-29' is not a valid date and time"},
        {"Emissao", "2023-01-01 24:00", "'2023-01-01 24:00' is not a valid date and time"},
        {"Emissao", "01/02/2023", "'01/02/2023' is not a valid date and time"},
    };
    // Qtd starts at 1, so a failed write into it can be seen to keep that value.
    F("Qtd")->SetAsInteger(1);
    for (const ErrorCase& c : cases) {
        // The text before the write is recorded, and the failed write must leave it unchanged.
        const std::string before = F(c.field)->AsString();
        try {
            F(c.field)->SetAsString(c.written);
            ADD_FAILURE() << c.written;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(F(c.field)->AsString(), before) << c.written;
    }
}

TEST_F(FieldTest, ConversionsTheTypeDoesNotOfferRaise)
{
    F("Emissao")->SetAsString("2024-01-01");
    try {
        (void)F("Emissao")->AsInteger();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot access field 'Emissao' as type Integer");
    }
    EXPECT_THROW((void)F("Qtd")->AsDateTime(), EDatabaseError);
    EXPECT_THROW(F("Emissao")->SetAsCurrency(Currency()), EDatabaseError);
    EXPECT_THROW((void)F("Nome")->AsInteger(), EConvertError); // a null text is no number
}

TEST_F(FieldTest, WritingOutsideEditingRaises)
{
    // After Post the dataset is back in browse mode, so field writes raise.
    ds.Post();
    try {
        F("Nome")->SetAsString("a");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
    // Once the dataset has a name, the same error gets the name as its prefix.
    ds.SetName("Tabela");
    EXPECT_THROW(
        {
            try {
                F("Qtd")->SetAsInteger(1);
            } catch (const EDatabaseError& e) {
                EXPECT_STREQ(e.what(), "Tabela: Dataset not in edit or insert mode");
                throw;
            }
        },
        EDatabaseError);
    ds.Close();
    // A field with no dataset reads as null and empty, and any write to it raises.
    TStringField loose(nullptr);
    EXPECT_TRUE(loose.IsNull());
    EXPECT_EQ(loose.AsString(), "");
    EXPECT_THROW(loose.SetAsString("x"), EDatabaseError);
}

TEST(FieldDefs, RefuseEmptyAndRepeatedNames)
{
    TFieldDefs defs;
    defs.Add("Nome", ftString, 10);
    // Definition names ignore case, so "NOME" duplicates "Nome", and an empty name is refused.
    EXPECT_THROW(defs.Add("NOME", ftInteger), EDatabaseError);
    EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
    EXPECT_EQ(defs.IndexOf("nome"), 0);
    EXPECT_EQ(defs.IndexOf("Outro"), -1);
    // Items raises for an index past the last definition instead of returning a default.
    EXPECT_THROW(defs.Items(1), EDatabaseError);
}

TEST(Fields, AddedByTheCallerDefineTheStructureAndStayAfterClose)
{
    TClientDataSet ds(nullptr);
    // Fields made by the caller before CreateDataSet become the dataset's definitions, in the
    // order they were attached.
    auto* nome = new TStringField(&ds);
    nome->SetFieldName("Nome");
    nome->SetSize(3);
    nome->SetDataSet(&ds);
    auto* qtd = new TIntegerField(&ds);
    qtd->SetFieldName("Qtd");
    qtd->SetDataSet(&ds);
    ds.CreateDataSet();
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    EXPECT_EQ(ds.FieldDefs().Items(0).Name, "Nome");
    EXPECT_EQ(ds.FieldDefs().Items(1).DataType, ftInteger);
    // While the dataset is open, a field can neither be detached nor attached.
    EXPECT_THROW(nome->SetDataSet(nullptr), EDatabaseError); // open dataset
    auto* extra = new TStringField(&ds);
    EXPECT_THROW(extra->SetDataSet(&ds), EDatabaseError);
    // Closing keeps the fields the caller made, unlike fields made from definitions.
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2);
    extra->SetFieldName("QTD");
    // "QTD" duplicates "Qtd" regardless of case, so attaching it raises even while the dataset is
    // closed.
    EXPECT_THROW(extra->SetDataSet(&ds), EDatabaseError); // duplicate name
    delete extra;
    ds.CreateDataSet();
    ds.Append();
    // SetSize(3) does not cut the value: all six characters are kept.
    nome->SetAsString("abcdef");
    ds.Post();
    EXPECT_EQ(nome->AsString(), "abcdef");
}

TEST(Fields, AFreedFieldClosesItsDataSet)
{
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("A", ftString);
    ds.FieldDefs().Add("B", ftString);
    ds.CreateDataSet();
    // Freeing one field closes its open dataset.
    delete ds.FieldByName("B");
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.FieldCount(), 0); // the rest were made from definitions: freed on close
    ds.CreateDataSet();
    // The definitions remain, so reopening rebuilds both fields, "B" included.
    EXPECT_EQ(ds.FieldCount(), 2);
}

TEST(Fields, UnsupportedTypesAreRefusedWhenTheDataSetIsCreated)
{
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("A", ftString);
    // ftGraphic has no supported field class. CreateDataSet raises naming the field and its type,
    // and leaves the dataset closed with no fields.
    ds.FieldDefs().Add("Foto", ftGraphic);
    try {
        ds.CreateDataSet();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Foto' is of an unsupported type (Graphic)");
    }
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.FieldCount(), 0);
}

} // namespace
} // namespace qvt
