// The report-data serializer writes every dataset whole (whatever its range,
// filter or cursor) with its master-detail link, and the report engine's
// reader gets back exactly what was written.
#include "platform/db/DataSource.h"
#include "platform/db/Qvtserializer5.h"
#include "platform/db/Qvtserializer6.h"
#include "platform/db/qvtDataSet.h"
#include "platform/report/ReportData.h"
#include "platform/report/ReportException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvt {
namespace {

// A master "doc" and its detail "item" linked by HANDLE / HANDLE_doc.
struct Pair {
    // Each dataset gets a source that points at it from the constructor on, and the serializer is
    // handed the sources rather than the datasets.
    TqvtDataSet doc{nullptr};
    TqvtDataSet item{nullptr};
    TDataSource docSource{nullptr};
    TDataSource itemSource{nullptr};

    // Builds two documents with HANDLE 1 and 2, and four items with HANDLE 1 to 4 whose HANDLE_doc
    // runs 1, 2, 1, 2, so items 0 and 2 belong to the first document and items 1 and 3 to the
    // second. The texts hold a tab, a CR LF, a backslash with an LF, and an empty value, and the
    // written text must carry each of them back unchanged.
    Pair()
    {
        doc.SetName("doc");
        doc.FieldDefs().Add("HANDLE", ftInteger);
        doc.FieldDefs().Add("Nome", ftString, 20);
        doc.CreateDataSet();
        docSource.SetDataSet(&doc);
        item.SetName("item");
        item.FieldDefs().Add("HANDLE", ftInteger);
        item.FieldDefs().Add("HANDLE_doc", ftInteger);
        item.FieldDefs().Add("Texto", ftString, 20);
        item.CreateDataSet();
        itemSource.SetDataSet(&item);
        for (int d = 1; d <= 2; ++d) {
            doc.Append();
            doc.FieldByName("HANDLE")->SetAsInteger(d);
            doc.FieldByName("Nome")->SetAsString("doc " + std::to_string(d));
            doc.Post();
        }
        // Pre-incremented in the loop, so the items get HANDLE 1, 2, 3 and 4 in the order listed.
        int handle = 0;
        for (const auto& [master, text] : std::vector<std::pair<int, std::string>>{
                 {1, "a\tb"}, {2, "linha 1\r\nlinha 2"}, {1, "barra \\ e\nLF"}, {2, ""}}) {
            item.Append();
            item.FieldByName("HANDLE")->SetAsInteger(++handle);
            item.FieldByName("HANDLE_doc")->SetAsInteger(master);
            item.FieldByName("Texto")->SetAsString(text);
            item.Post();
        }
        // The master link is set only after every row is posted. From here on, the detail shows
        // only rows whose HANDLE_doc matches the current document's HANDLE.
        item.SetMasterSource(&docSource);
        item.SetIndexFieldNames("HANDLE_doc");
        item.SetMasterFields("HANDLE");
    }
};

// The detail is narrowed twice, by its master's current record and by a filter that matches no
// row, and all four rows must still be written.
TEST(Qvtserializer, EveryRowTravelsWithItsLinkWhateverTheRangeAndFilter)
{
    Pair pair;
    pair.doc.First(); // the detail shows only the first document's rows
    pair.item.SetFilter("Texto = 'nada'");
    pair.item.SetFiltered(true);
    ASSERT_EQ(pair.item.RecordCount(), 0);

    // The order of the list gives each dataset its index in the result: doc is 0 and item is 1,
    // which is why item.Master() is expected to be 0.
    const std::string text = SerializeTDataSourceList({&pair.docSource, &pair.itemSource});
    const report::TReportData data = report::TReportData::Parse(text);
    ASSERT_EQ(data.Count(), 2);
    const report::TReportDataSet& doc = data.DataSet(0);
    const report::TReportDataSet& item = data.DataSet(1);
    EXPECT_EQ(doc.Name(), "doc");
    EXPECT_EQ(doc.Fields(), (std::vector<std::string>{"HANDLE", "Nome"}));
    EXPECT_EQ(doc.Master(), -1);
    EXPECT_EQ(item.Master(), 0);
    ASSERT_EQ(item.RowCount(), 4);
    // The field is defined as "Texto" but looked up in lower case, so the test expects the lookup
    // to ignore case.
    const int texto = item.FieldIndex("texto");
    EXPECT_EQ(item.Value(0, texto), "a\tb");
    EXPECT_EQ(item.Value(1, texto), "linha 1\r\nlinha 2");
    EXPECT_EQ(item.Value(2, texto), "barra \\ e\nLF");
    EXPECT_EQ(item.Value(3, texto), "");
    // RowsOf matches detail rows to a master row through the link. Document row 0 has HANDLE 1,
    // which items at rows 0 and 2 carry in HANDLE_doc.
    EXPECT_EQ(item.RowsOf(doc, 0), (std::vector<int>{0, 2}));
    EXPECT_EQ(item.RowsOf(doc, 1), (std::vector<int>{1, 3}));
    // Nothing was moved: the detail still shows what it showed.
    EXPECT_EQ(pair.item.RecordCount(), 0);
    EXPECT_EQ(pair.doc.RecNo(), 1);
}

// A detail whose master is not in the list is written without a link. Version 6 then writes
// exactly the text version 5 writes for that source alone.
TEST(Qvtserializer, ALinkToAMasterOutsideTheListIsLeftOut)
{
    Pair pair;
    // A source with no dataset attached.
    TDataSource empty(nullptr);
    const std::string text = Qvtserializer6::SerializeTDataSourceList({&pair.itemSource, &empty});
    const report::TReportData data = report::TReportData::Parse(text);
    ASSERT_EQ(data.Count(), 1); // the source without a dataset is skipped
    EXPECT_EQ(data.DataSet(0).Master(), -1);
    EXPECT_EQ(text, Qvtserializer5::SerializeTDataSourceList({&pair.itemSource}));
}

TEST(Qvtserializer, TheReaderRefusesTextThatIsNotTheFormat)
{
    // Each text breaks the format in one way: empty input, another version number, a row before
    // the header, fields before any dataset, a row with fewer values than fields, an unknown
    // escape, a link to a dataset index that does not exist, a link naming a field the detail does
    // not define, and an unknown record tag.
    const char* faults[] = {
        "",
        "QVTRD\t2\n",
        "R\tx\n",
        "QVTRD\t1\nF\ta\n",
        "QVTRD\t1\nD\tx\nF\ta\tb\nR\t1\n",
        "QVTRD\t1\nD\tx\nF\ta\nR\tbad\\q\n",
        "QVTRD\t1\nD\tx\nM\t5\tHANDLE\tHANDLE_x\nF\tHANDLE_x\n",
        "QVTRD\t1\nD\tm\nF\tHANDLE\nD\td\nM\t0\tHANDLE\tnada\nF\tHANDLE_m\n",
        "QVTRD\t1\nD\tx\nZ\n",
    };
    // Streaming the input into the failure message shows which text was accepted.
    for (const char* fault : faults)
        EXPECT_THROW(report::TReportData::Parse(fault), EReportError) << fault;
}

} // namespace
} // namespace qvt
