// Costs of the client datasets beside the physical floor of the same work:
// appending and posting rows (as the mapping table and the readers do)
// against pushing the same values into a vector of rows, and walking a
// detail under every master row (as the XML writer does), or one filtered
// row per master (as the CT-e component shows its modals), against finding
// each master's rows through a hash index, at three sizes so the growth
// shows.

#include "platform/db/DataSource.h"
#include "platform/db/qvtDataSet.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using qvt::ftInteger;
using qvt::ftString;

void MakeTable(qvt::TqvtDataSet& ds)
{
    ds.FieldDefs().Add("Section", ftString, 150);
    ds.FieldDefs().Add("Name", ftString, 500);
    ds.FieldDefs().Add("Value", ftString, 512);
    ds.CreateDataSet();
}

void BM_AppendPost(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        qvt::TqvtDataSet ds(nullptr);
        MakeTable(ds);
        for (int i = 0; i < rows; ++i) {
            ds.Append();
            ds.Fields(0)->SetAsString("XMLENVIO");
            ds.Fields(1)->SetAsString("Campo" + std::to_string(i));
            ds.Fields(2)->SetAsString("enviCTe/CTe/infCte/ide/x" + std::to_string(i));
            ds.Post();
        }
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AppendPost)->Arg(100)->Arg(3000);

void BM_AppendFloor(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::vector<std::string>> table;
        for (int i = 0; i < rows; ++i)
            table.push_back({"XMLENVIO", "Campo" + std::to_string(i), "enviCTe/CTe/infCte/ide/x" + std::to_string(i)});
        benchmark::DoNotOptimize(table.size());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AppendFloor)->Arg(100)->Arg(3000);

// Masters with 20 detail rows each, walked master by master (as the XML
// writer walks a tree), at 50, 500 and 5000 masters: every move of the
// master sets the detail's range anew.
constexpr int kDetailsPerMaster = 20;

struct MasterDetail {
    qvt::TqvtDataSet master{nullptr};
    qvt::TqvtDataSet detail{nullptr};
    qvt::TDataSource source{nullptr};

    explicit MasterDetail(int masters)
    {
        source.SetDataSet(&master);
        master.FieldDefs().Add("HANDLE", ftInteger);
        master.CreateDataSet();
        detail.FieldDefs().Add("HANDLE_CTe", ftInteger);
        detail.FieldDefs().Add("Texto", ftString);
        detail.SetMasterSource(&source);
        detail.SetIndexFieldNames("HANDLE_CTe");
        detail.SetMasterFields("HANDLE");
        detail.CreateDataSet();
        for (int m = 1; m <= masters; ++m) {
            master.Append();
            master.Fields(0)->SetAsInteger(m);
            master.Post();
            for (int d = 0; d < kDetailsPerMaster; ++d) {
                detail.Append();
                detail.Fields(1)->SetAsString("x");
                detail.Post();
            }
        }
    }
};

void BM_WalkDetails(benchmark::State& state)
{
    const int masters = static_cast<int>(state.range(0));
    MasterDetail data(masters);
    for (auto _ : state) {
        size_t seen = 0;
        for (data.master.First(); !data.master.Eof(); data.master.Next())
            for (data.detail.First(); !data.detail.Eof(); data.detail.Next())
                seen += data.detail.Fields(1)->AsString().size();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * masters * kDetailsPerMaster);
}
BENCHMARK(BM_WalkDetails)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The floor: the same rows grouped by master key once, each master's rows
// found through that index.
void BM_WalkDetailsFloor(benchmark::State& state)
{
    const int masters = static_cast<int>(state.range(0));
    std::vector<std::pair<int, std::string>> rows;
    for (int m = 1; m <= masters; ++m)
        for (int d = 0; d < kDetailsPerMaster; ++d)
            rows.emplace_back(m, "x");
    std::unordered_map<int, std::vector<size_t>> byMaster;
    for (size_t i = 0; i < rows.size(); ++i)
        byMaster[rows[i].first].push_back(i);
    for (auto _ : state) {
        size_t seen = 0;
        for (int m = 1; m <= masters; ++m)
            for (size_t i : byMaster[m])
                seen += rows[i].second.size();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * masters * kDetailsPerMaster);
}
BENCHMARK(BM_WalkDetailsFloor)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Rows of a dataset without a master, one per master row, shown one master
// at a time through a filter on the link field (as the CT-e component shows
// each CT-e's modal): the filter is dropped and set again on every move.
void BM_WalkFiltered(benchmark::State& state)
{
    const int masters = static_cast<int>(state.range(0));
    qvt::TqvtDataSet rows(nullptr);
    rows.FieldDefs().Add("HANDLE_CTe", ftInteger);
    rows.FieldDefs().Add("Texto", ftString);
    rows.CreateDataSet();
    for (int m = 1; m <= masters; ++m) {
        rows.Append();
        rows.Fields(0)->SetAsInteger(m);
        rows.Fields(1)->SetAsString("x");
        rows.Post();
    }
    for (auto _ : state) {
        size_t seen = 0;
        for (int m = 1; m <= masters; ++m) {
            rows.SetFilter("");
            rows.SetFiltered(false);
            rows.SetFilter("HANDLE_CTe=" + std::to_string(m));
            rows.SetFiltered(true);
            for (rows.First(); !rows.Eof(); rows.Next())
                seen += rows.Fields(1)->AsString().size();
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * masters);
}
BENCHMARK(BM_WalkFiltered)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The floor: each master's row found through a hash index on the link.
void BM_WalkFilteredFloor(benchmark::State& state)
{
    const int masters = static_cast<int>(state.range(0));
    std::vector<std::pair<int, std::string>> rows;
    for (int m = 1; m <= masters; ++m)
        rows.emplace_back(m, "x");
    std::unordered_map<int, std::vector<size_t>> byLink;
    for (size_t i = 0; i < rows.size(); ++i)
        byLink[rows[i].first].push_back(i);
    for (auto _ : state) {
        size_t seen = 0;
        for (int m = 1; m <= masters; ++m)
            for (size_t i : byLink[m])
                seen += rows[i].second.size();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * masters);
}
BENCHMARK(BM_WalkFilteredFloor)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
