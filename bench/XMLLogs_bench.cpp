// Finding the signed CT-e of a key in a batch log of 50 CT-e, beside the
// floor of the same work: parsing the batch and selecting the infCte by its
// Id on the XML layer, with nothing cut out or handed back.
//
// The service taker's files after a receipt query, for batches of 1, 10 and
// 50 CT-e (the growth exponent comes from these three sizes), beside the
// floor of the same work: reading and parsing the batch log and the receipt
// log once each, and writing the same files.

#include "foundations/qvtCTeXMLLogs.h"
#include "foundations/qvtCTeXmlTomadorServico.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kShared = std::string(QVT_SHARED_DIR) + "/";
const std::string kChave = "41171099999999999999570020000024631000000108";

using qvt::test::ReadAll;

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
    const std::string& batch = Batch50();
    if (qvt::TqvtCTeXMLLogs().AchaCTeAssinadaLogEnvio(kChave, batch).empty())
        throw std::runtime_error("the CT-e should be found");
    // A fresh reader each time: one look-up in a log not read before.
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::TqvtCTeXMLLogs().AchaCTeAssinadaLogEnvio(kChave, batch));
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

// ---- The service taker's files after a receipt ----------------------------------------------------

const std::string kRecibo = "241000000000001";
const std::string kTemplate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc xmlns=\"" + kCteNs +
                              "\" versao=\"3.00\">%s%s</cteProc>";

std::string SignedCte()
{
    std::string cte = ReadAll(kShared + "fixtures/cte300_signed_fakeCNPJ_" + kChave + ".xml");
    cte = cte.substr(cte.find("<CTe"));
    while (!cte.empty() && (cte.back() == '\n' || cte.back() == '\r'))
        cte.pop_back();
    return cte;
}

// The key of copy `index`: the fixture's with its last two digits replaced.
std::string Chave(int index)
{
    return kChave.substr(0, 42) + (index < 10 ? "0" : "") + std::to_string(index);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open) + open.size();
    return text.substr(start, text.find(close, start) - start);
}

// An authorised protocol of the receipt answer fixture, for `chave`.
std::string Protocolo(const std::string& chave, const std::string& digVal)
{
    std::string answer = ReadAll(kShared + "fixtures/synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    std::string protocolo = answer.substr(answer.find("<protCTe"));
    protocolo = protocolo.substr(0, protocolo.find("</protCTe>") + 10);
    protocolo = qvt::StringReplaceAll(protocolo, "24210231626841000132570010000007811746401259", chave);
    protocolo = qvt::StringReplaceAll(protocolo, "mFZCwxGa91HLKfAFwhroLeUy430=", digVal);
    return qvt::StringReplaceAll(protocolo, "<cStat>101</cStat>", "<cStat>100</cStat>");
}

// Each line ended by CR LF, as the component's log writer leaves it.
std::string AsLogText(const std::string& text)
{
    return qvt::StringReplaceAll(qvt::StringReplaceAll(text, "\r\n", "\n"), "\n", "\r\n") + "\r\n";
}

// A log folder with the batch log and the receipt log of `count` authorised
// CT-e, and the service-taker folder with the receipt's pointer file.
struct ReceiptLogs {
    qvt::test::TempFolder temp;
    std::string logDir = temp.Path() + "Log/";
    std::string tomadorDir = temp.Path() + "Tomador/";
    std::string batchLog = "2024-03-05-08-09-07-45-1-env-lot.xml";
    std::string receiptLog = logDir + "2024-03-05-08-09-08-45-" + kRecibo + "-pro-rec.xml";
    int count;
    size_t documentBytes = 0;

    explicit ReceiptLogs(int aCount) : count(aCount)
    {
        qvt::SetStartupFolder(temp.Path());
        qvt::ForceDirectories(logDir);
        qvt::ForceDirectories(tomadorDir);
        const std::string cte = SignedCte();
        const std::string digVal = Between(cte, "<DigestValue>", "</DigestValue>");
        std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
        std::string answer = ReadAll(kShared + "fixtures/synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
        answer = answer.substr(0, answer.find("<protCTe"));
        for (int i = 0; i < count; ++i) {
            batch += qvt::StringReplaceAll(cte, kChave, Chave(i));
            answer += Protocolo(Chave(i), digVal);
        }
        qvt::test::WriteAll(logDir + batchLog, AsLogText(batch + "</enviCTe>"));
        qvt::test::WriteAll(receiptLog, AsLogText(answer + "</retConsReciCTe>"));
        documentBytes = cte.size() + Protocolo(Chave(0), digVal).size() + kTemplate.size();
    }

    void WritePointer() const { qvt::test::WriteAll(tomadorDir + kRecibo, "env-lot=" + batchLog + "\r\n"); }
};

void BM_TomadorAfterReceipt(benchmark::State& state)
{
    const ReceiptLogs logs(static_cast<int>(state.range(0)));
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        logs.WritePointer();
        written = 0;
        state.ResumeTiming();
        qvt::TqvtCTeXmlTomadorServico tomador;
        tomador.SetTemplate(kTemplate);
        tomador.SetDiretorioXmlTomadorServico(logs.tomadorDir);
        tomador.SetDiretorioLog(logs.logDir);
        tomador.SetLogConsRec(logs.receiptLog);
        tomador.SetOnGenerateXMLTomadorServico([&](const std::string&, const std::string&) { ++written; });
        tomador.GerarXmlTomadorServico(kRecibo);
    }
    if (written != logs.count)
        throw std::runtime_error("every CT-e should have its file");
    state.SetItemsProcessed(state.iterations() * logs.count);
}
BENCHMARK(BM_TomadorAfterReceipt)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// The floor: each log read and parsed once, and the same number of files of
// the same size written.
void BM_Floor_TomadorAfterReceipt(benchmark::State& state)
{
    const ReceiptLogs logs(static_cast<int>(state.range(0)));
    const std::string document(logs.documentBytes, 'x');
    for (auto _ : state) {
        for (const std::string& log : {logs.logDir + logs.batchLog, logs.receiptLog}) {
            qvt::XmlDocument parsed;
            parsed.SetPreserveWhiteSpace(true);
            benchmark::DoNotOptimize(parsed.LoadXML(ReadAll(log)));
        }
        for (int i = 0; i < logs.count; ++i)
            qvt::test::WriteAll(logs.tomadorDir + Chave(i) + "-cte.xml", document);
    }
    state.SetItemsProcessed(state.iterations() * logs.count);
}
BENCHMARK(BM_Floor_TomadorAfterReceipt)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK(BM_AchaCTeAssinadaLogEnvio_Batch50);
BENCHMARK(BM_Floor_ParseAndSelectInfCte_Batch50);
BENCHMARK_MAIN();
