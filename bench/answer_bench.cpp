// A state answer near the 64 MiB the SOAP client accepts, and pickers on a
// 200 MB text, beside the floor of the same bytes: one libxml2 parse. Also
// the reading every exchange makes of an answer as it arrives. The
// answer is a receipt answer holding protocol after protocol inside its
// SOAP envelope, as a server that lists far too much would send it. Each
// benchmark also reports the memory it added at its peak ("peak_MiB", from
// the process's resident-set high-water mark, in a run of its own before the
// timed ones).

#include "foundations/qvtCTeRespostaSefaz.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "service/qvtCTe.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <malloc.h>

#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace qvt;

constexpr size_t kMiB = 1024 * 1024;

// ---- memory ------------------------------------------------------------------------------------------

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// The resident set's growth above where it stood when made, at its highest.
class PeakMemory {
public:
    PeakMemory()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = StatusKiB("VmRSS:");
    }
    double AddedMiB() const { return static_cast<double>(StatusKiB("VmHWM:") - start_) / 1024.0; }

private:
    long start_ = 0;
};

// Runs `work` once, untimed, for the memory it adds at its peak, then once
// per timed iteration. The allocator keeps what is freed between the timed
// runs (see main), so that each run, the floor's as much as the library's,
// finds its memory already mapped: on a virtual machine first touching
// hundreds of megabytes costs seconds, which would weigh on the floor alone.
template <typename Work>
void Measure(benchmark::State& state, size_t bytes, Work work)
{
    double peak = 0;
    {
        PeakMemory memory;
        work();
        peak = memory.AddedMiB();
    }
    for (auto _ : state)
        work();
    state.counters["peak_MiB"] = peak;
    state.counters["input_MiB"] = static_cast<double>(bytes) / kMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- the answers -------------------------------------------------------------------------------------

std::string Protocol(int index)
{
    std::string chave = "41171099999999999999570020000024631000000108";
    const std::string number = std::to_string(index);
    chave.replace(chave.size() - number.size(), number.size(), number);
    return "<protCTe versao=\"3.00\"><infProt Id=\"CTe141000000000001\"><tpAmb>2</tpAmb>"
           "<verAplic>PR-v3_1_21</verAplic><chCTe>" + chave + "</chCTe>"
           "<dhRecbto>2024-03-05T08:09:10-03:00</dhRecbto><nProt>141000000000001</nProt>"
           "<digVal>CBAs3hc9Tf26Qkp8twgjTzjLyBM=</digVal><cStat>100</cStat>"
           "<xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe>";
}

// A receipt answer of about `bytes`.
std::string ReceiptAnswer(size_t bytes)
{
    std::string answer = "<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                         "<verAplic>PR-v3_1_21</verAplic><nRec>411000000000001</nRec><cStat>104</cStat>"
                         "<xMotivo>Lote processado</xMotivo><cUF>41</cUF>";
    answer.reserve(bytes + 1024);
    for (int i = 0; answer.size() < bytes; ++i)
        answer += Protocol(i);
    return answer + "</retConsReciCTe>";
}

std::string Envelope(const std::string& body)
{
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteRetRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao\">" +
           body + "</cteRetRecepcaoResult></soap:Body></soap:Envelope>";
}

// 63 MiB in all: under the SOAP client's cap of 64 MiB.
const std::string& NearCapAnswer()
{
    static const std::string answer = Envelope(ReceiptAnswer(63 * kMiB - 300));
    return answer;
}

const std::string& BigReceiptAnswer()
{
    static const std::string answer = ReceiptAnswer(200 * 1000 * 1000);
    return answer;
}

TqvtCTe& Component()
{
    static TqvtCTe* cte = [] {
        static test::TempFolder folder;
        SetStartupFolder(folder.Path());
        return new TqvtCTe;
    }();
    return *cte;
}

// ---- the floor -----------------------------------------------------------------------------------------

void ParseOnce(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        throw std::runtime_error("the floor's parse failed");
    xmlFreeDoc(doc);
}

void BM_Floor_Parse_NearCapAnswer(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] { ParseOnce(answer); });
}
BENCHMARK(BM_Floor_Parse_NearCapAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- a 63 MiB answer: unwrapped, then what ConsultarRecibo picks from it -----------------------------------

void BM_NearCapAnswer_Unwrap(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] {
        if (Component().Cte_DesenveloparSOAP(answer).size() >= answer.size())
            throw std::runtime_error("the answer should be unwrapped");
    });
}
BENCHMARK(BM_NearCapAnswer_Unwrap)->Unit(benchmark::kMillisecond)->Iterations(3);

// What ConsultarRecibo does with the answer once posted: unwrap it, pick the
// key it hands on, read the batch's status.
void BM_NearCapAnswer_ReceiptRoad(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] {
        const std::string resposta = Component().Cte_DesenveloparSOAP(answer);
        benchmark::DoNotOptimize(Component().GetXmlUtil().GetChave(resposta));
        benchmark::DoNotOptimize(TqvtCTEUtils::GetValueTag("cStat", resposta));
    });
}
BENCHMARK(BM_NearCapAnswer_ReceiptRoad)->Unit(benchmark::kMillisecond)->Iterations(2);

// What every exchange does with an answer on arrival, before it logs it: read
// it once, ask whether it is an answer at all (no Fault, a good status, whole
// XML) and which protocol it holds (asked only when a write fails after it).
void BM_NearCapAnswer_ReadAsArrivedAndJudged(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] {
        const TqvtCTeRespostaSefaz resposta(answer);
        if (!resposta.Recusa().empty())
            throw std::runtime_error("the answer should be taken");
        benchmark::DoNotOptimize(resposta.Protocolo());
    });
}
BENCHMARK(BM_NearCapAnswer_ReadAsArrivedAndJudged)->Unit(benchmark::kMillisecond)->Iterations(3);

// The three picks of the toolbox, one after the other, on the unwrapped answer.
void BM_NearCapAnswer_UnwrapAndPick(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] {
        const std::string resposta = Component().Cte_DesenveloparSOAP(answer);
        TqvtCTeXmlUtils utils;
        benchmark::DoNotOptimize(utils.GetChave(resposta));
        benchmark::DoNotOptimize(utils.GetProtocolo(resposta));
        benchmark::DoNotOptimize(utils.GetRecibo(resposta));
    });
}
BENCHMARK(BM_NearCapAnswer_UnwrapAndPick)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- pickers on a 200 MB text --------------------------------------------------------------------------------

void BM_Floor_Parse_200MB(benchmark::State& state)
{
    const std::string& answer = BigReceiptAnswer();
    Measure(state, answer.size(), [&] { ParseOnce(answer); });
}
BENCHMARK(BM_Floor_Parse_200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Pickers_200MB(benchmark::State& state)
{
    const std::string& answer = BigReceiptAnswer();
    Measure(state, answer.size(), [&] {
        TqvtCTeXmlUtils utils;
        if (utils.GetRecibo(answer).empty())
            throw std::runtime_error("the receipt should be found");
        benchmark::DoNotOptimize(utils.GetProtocolo(answer));
        benchmark::DoNotOptimize(utils.GetChave(answer));
    });
}
BENCHMARK(BM_Pickers_200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process between runs (malloc_trim before
    // each memory measurement still gives it back).
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
