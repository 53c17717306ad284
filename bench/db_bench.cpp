// Costs of the client datasets beside the physical floor of the same work:
// appending and posting rows (as the mapping table and the readers do)
// against pushing the same values into a vector of rows, and walking a
// detail under every master row (as the XML writer does) against scanning
// the rows for the master's key.

#include "platform/db/DataSource.h"
#include "platform/db/qvtDataSet.h"

#include <benchmark/benchmark.h>

#include <string>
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

// 50 masters with 20 detail rows each, walked master by master.
void BM_WalkDetails(benchmark::State& state)
{
    qvt::TqvtDataSet master(nullptr), detail(nullptr);
    qvt::TDataSource source(nullptr);
    source.SetDataSet(&master);
    master.FieldDefs().Add("HANDLE", ftInteger);
    master.CreateDataSet();
    detail.FieldDefs().Add("HANDLE_CTe", ftInteger);
    detail.FieldDefs().Add("Texto", ftString);
    detail.SetMasterSource(&source);
    detail.SetIndexFieldNames("HANDLE_CTe");
    detail.SetMasterFields("HANDLE");
    detail.CreateDataSet();
    for (int m = 1; m <= 50; ++m) {
        master.Append();
        master.Fields(0)->SetAsInteger(m);
        master.Post();
        for (int d = 0; d < 20; ++d) {
            detail.Append();
            detail.Fields(1)->SetAsString("x");
            detail.Post();
        }
    }
    for (auto _ : state) {
        size_t seen = 0;
        for (master.First(); !master.Eof(); master.Next())
            for (detail.First(); !detail.Eof(); detail.Next())
                seen += detail.Fields(1)->AsString().size();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WalkDetails);

void BM_WalkDetailsFloor(benchmark::State& state)
{
    std::vector<std::pair<int, std::string>> rows;
    for (int m = 1; m <= 50; ++m)
        for (int d = 0; d < 20; ++d)
            rows.emplace_back(m, "x");
    for (auto _ : state) {
        size_t seen = 0;
        for (int m = 1; m <= 50; ++m)
            for (const auto& [key, text] : rows)
                if (key == m)
                    seen += text.size();
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WalkDetailsFloor);

} // namespace

BENCHMARK_MAIN();
