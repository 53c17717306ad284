// Reading the serialised report data back: master-detail links, and data
// whose masters lead back to themselves refused when it is read.
#include "platform/report/ReportData.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::report {
namespace {

using test::DataSetText;
using test::ReportDataText;

TEST(ReportData, DetailRowsAreFoundThroughTheirMaster)
{
    const TReportData data = TReportData::Parse(ReportDataText({
        {"doc", {"HANDLE"}, {{"1"}, {"2"}}},
        {"item", {"HANDLE", "doc"}, {{"1", "2"}, {"2", "1"}, {"3", "2"}}, 0, "HANDLE", "doc"},
    }));
    const TReportDataSet& item = data.DataSet(data.IndexOf("ITEM"));
    EXPECT_EQ(item.Master(), 0);
    EXPECT_EQ(item.RowsOf(data.DataSet(0), 1), (std::vector<int>{0, 2}));
    EXPECT_EQ(item.RowsOf(data.DataSet(0), 0), (std::vector<int>{1}));
    EXPECT_TRUE(item.RowsOf(data.DataSet(0), 7).empty());
}

TEST(ReportData, MastersThatLeadBackToTheirDetailAreRefused)
{
    // A is B's master and B is A's: finding a row's related rows once
    // recursed until the stack overflowed.
    auto link = [](const char* name, int master) {
        return DataSetText(name, {"HANDLE", "mestre"}, {{"1", "1"}}, master, "HANDLE", "mestre");
    };
    const std::pair<std::vector<DataSetText>, std::string> cases[] = {
        {{link("A", 1), link("B", 0)}, "ciclo de mestres A -> B -> A"},
        {{link("doc", -1), link("A", 3), link("B", 1), link("C", 2)}, "ciclo de mestres A -> C -> B -> A"},
        {{link("A", 1), link("B", 2), link("C", 3), link("D", 4), link("E", 5), link("F", 0)},
         "ciclo de mestres A -> B -> C -> D -> E -> ..."},
    };
    for (const auto& [dataSets, expected] : cases) {
        try {
            TReportData::Parse(ReportDataText(dataSets));
            ADD_FAILURE() << expected;
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("Dados do relatório inválidos: " + expected), std::string::npos)
                << e.Message();
        }
    }
}

TEST(ReportData, ALongChainOfMastersIsNoCycle)
{
    std::vector<DataSetText> chain{DataSetText("d0", {"HANDLE", "mestre"}, {{"1", "1"}})};
    for (int i = 1; i < 3000; ++i)
        chain.emplace_back("d" + std::to_string(i), std::vector<std::string>{"HANDLE", "mestre"},
                           std::vector<std::vector<std::string>>{{"1", "1"}}, i - 1, "HANDLE", "mestre");
    const TReportData data = TReportData::Parse(ReportDataText(chain));
    EXPECT_EQ(data.DataSet(2999).Master(), 2998);
}

} // namespace
} // namespace qvt::report
