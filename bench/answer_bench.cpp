// A state answer near the 64 MiB the SOAP client accepts, and pickers on a
// 200 MB text, beside the floor of the same bytes: one libxml2 parse. Also
// the reading every exchange makes of an answer as it arrives. The
// answer is a receipt answer holding protocol after protocol inside its
// SOAP envelope, as a server that lists far too much would send it.
//
// Then documents made to cost the parser (an element with 10^4 to 10^6
// attributes or namespace declarations, 10^6 empty elements, a 60 MiB
// answer of empty elements), read by the parser every door uses and, as an
// answer, as every exchange reads one on arrival: each is refused before
// libxml2 sees it. Beside them the physical floor of the same bytes (one
// plain pass over them, and a copy), the bounds check alone on the near-cap
// answer, and what libxml2 alone costs for the same kinds at sizes it can
// still finish (what the parse cost before the check: the attributes grow
// with their square).
//
// Each benchmark also reports the memory it added at its peak ("peak_MiB",
// from the process's resident-set high-water mark, in a run of its own
// before the timed ones) and the size of its input ("input_MiB").

#include "foundations/qvtCTeRespostaSefaz.h"
#include "foundations/qvtCTeUtils.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/xml/XmlBounds.h"
#include "platform/xml/XmlDocument.h"
#include "service/qvtCTe.h"

#include "support/TempFolder.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using namespace qvt;
using bench::Measure;

constexpr size_t kMiB = 1024 * 1024;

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

// ---- documents made to cost the parser ----------------------------------------------------------------

enum Hostile : long { kAttributes, kNamespaces, kEmptyElements };

// An element with `count` attributes or namespace declarations, or an
// element holding `count` empty elements; made once per kind and count.
const std::string& HostileDocument(Hostile kind, long count)
{
    static std::map<std::pair<long, long>, std::string> made;
    std::string& text = made[{kind, count}];
    if (!text.empty())
        return text;
    text = kind == kEmptyElements ? "<r>" : "<r";
    for (long i = 0; i < count; ++i)
        text += kind == kAttributes   ? " a" + std::to_string(i) + "=\"\""
                : kind == kNamespaces ? " xmlns:p" + std::to_string(i) + "=\"urn:p\""
                                      : std::string("<a/>");
    text += kind == kEmptyElements ? "</r>" : "/>";
    return text;
}

// A receipt answer of 60 MiB that holds nothing but empty elements.
const std::string& EmptyElementsAnswer()
{
    static const std::string answer = [] {
        std::string body = "<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">";
        body.reserve(60 * kMiB);
        while (body.size() < 60 * kMiB - 300)
            body += "<a/>";
        return Envelope(body + "</retConsReciCTe>");
    }();
    return answer;
}

void LoadRefused(const std::string& text)
{
    XmlDocument document;
    if (document.LoadXML(text))
        throw std::runtime_error("the document should be refused");
}

// Each kind at three sizes; the empty elements at 4 and 16 MB.
void HostileSizes(benchmark::internal::Benchmark* registered)
{
    registered->ArgNames({"kind", "count"})
        ->ArgsProduct({{kAttributes, kNamespaces}, {10000, 100000, 1000000}})
        ->Args({kEmptyElements, 1000000})
        ->Args({kEmptyElements, 4000000})
        ->Unit(benchmark::kMillisecond);
}

void BM_Hostile_Load(benchmark::State& state)
{
    const std::string& text = HostileDocument(static_cast<Hostile>(state.range(0)), state.range(1));
    Measure(state, text.size(), [&] { LoadRefused(text); });
}
BENCHMARK(BM_Hostile_Load)->Apply(HostileSizes);

// libxml2 alone on the same kinds, as the parse ran before the check.
void BM_Hostile_RawParse(benchmark::State& state)
{
    const std::string& text = HostileDocument(static_cast<Hostile>(state.range(0)), state.range(1));
    Measure(state, text.size(), [&] { ParseOnce(text); });
}
BENCHMARK(BM_Hostile_RawParse)
    ->ArgNames({"kind", "count"})
    ->Args({kAttributes, 2500})
    ->Args({kAttributes, 5000})
    ->Args({kAttributes, 10000})
    ->Args({kNamespaces, 10000})
    ->Args({kNamespaces, 30000})
    ->Args({kEmptyElements, 1000000})
    ->Args({kEmptyElements, 2000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The floor of any reading of the bytes: one plain pass over them, and a copy.
void BM_Floor_PassAndCopy(benchmark::State& state)
{
    const std::string& text = HostileDocument(static_cast<Hostile>(state.range(0)), state.range(1));
    Measure(state, text.size(), [&] {
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '<'));
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_Floor_PassAndCopy)->Apply(HostileSizes);

// A 60 MiB answer of empty elements, read as every exchange reads an answer.
void BM_EmptyElementsAnswer_ReadAsArrived(benchmark::State& state)
{
    const std::string& answer = EmptyElementsAnswer();
    Measure(state, answer.size(), [&] {
        const TqvtCTeRespostaSefaz resposta(answer);
        if (resposta.BemFormada())
            throw std::runtime_error("the answer should be refused");
    });
}
BENCHMARK(BM_EmptyElementsAnswer_ReadAsArrived)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor_PassAndCopy_EmptyElementsAnswer(benchmark::State& state)
{
    const std::string& answer = EmptyElementsAnswer();
    Measure(state, answer.size(), [&] {
        benchmark::DoNotOptimize(std::count(answer.begin(), answer.end(), '<'));
        std::string copy = answer;
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_Floor_PassAndCopy_EmptyElementsAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The check every parse now makes first, alone, on the near-cap answer (which
// it lets through), beside one plain pass over the same bytes.
void BM_NearCapAnswer_BoundsCheck(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] {
        if (CheckXmlBounds(answer, XmlByteReading::AsDeclared, true))
            throw std::runtime_error("the answer should pass");
    });
}
BENCHMARK(BM_NearCapAnswer_BoundsCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor_Pass_NearCapAnswer(benchmark::State& state)
{
    const std::string& answer = NearCapAnswer();
    Measure(state, answer.size(), [&] { benchmark::DoNotOptimize(std::count(answer.begin(), answer.end(), '<')); });
}
BENCHMARK(BM_Floor_Pass_NearCapAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return qvt::bench::RunKeepingFreedMemory(argc, argv); }
