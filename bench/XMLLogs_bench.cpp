// Finding the signed CT-e of a key in a batch log of 50 CT-e, beside the
// floor of the same work: parsing the batch and selecting the infCte by its
// Id on the XML layer, with nothing cut out or handed back.

#include "foundations/qvtCTeXMLLogs.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kShared = std::string(QVT_SHARED_DIR) + "/";
const std::string kChave = "41171099999999999999570020000024631000000108";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// 50 copies of a real signed CT-e, each with an Id of its own; the real key
// is the last one, so every search walks the whole batch.
const std::string& Batch50()
{
    static const std::string batch = [] {
        std::string cte = ReadAll(kShared + "fixtures/cte300_signed_fakeCNPJ_" + kChave + ".xml");
        cte = cte.substr(cte.find("<CTe"));
        const std::string id = "CTe" + kChave;
        std::string text = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
        for (int i = 0; i < 49; ++i) {
            std::string ownId = id;
            ownId.replace(ownId.size() - 2, 2, (i < 10 ? "0" : "") + std::to_string(i));
            text += qvt::StringReplaceAll(cte, id, ownId);
        }
        return text + cte + "</enviCTe>";
    }();
    return batch;
}

void BM_AchaCTeAssinadaLogEnvio_Batch50(benchmark::State& state)
{
    qvt::SetStartupFolder("/tmp");
    qvt::TqvtCTeXMLLogs logs;
    const std::string& batch = Batch50();
    if (logs.AchaCTeAssinadaLogEnvio(kChave, batch).empty())
        throw std::runtime_error("the CT-e should be found");
    for (auto _ : state)
        benchmark::DoNotOptimize(logs.AchaCTeAssinadaLogEnvio(kChave, batch));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}

void BM_Floor_ParseAndSelectInfCte_Batch50(benchmark::State& state)
{
    const std::string& batch = Batch50();
    for (auto _ : state) {
        qvt::XmlDocument document;
        document.SetPreserveWhiteSpace(true);
        document.LoadXML(batch);
        document.SetSelectionNamespaces("xmlns:vux=\"" + kCteNs + "\"");
        benchmark::DoNotOptimize(document.SelectSingleNode("//vux:infCte[@Id='CTe" + kChave + "']"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}

} // namespace

BENCHMARK(BM_AchaCTeAssinadaLogEnvio_Batch50);
BENCHMARK(BM_Floor_ParseAndSelectInfCte_Batch50);
BENCHMARK_MAIN();
