// Unpacking a distribution answer of 50 documents into their files, beside
// the floor of the same work: finding each docZip's text, Base64-decoding
// and gunzipping it and writing its bytes to a file, with no parsing, no Id
// check and no telemetry.

#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "service/qvtCTe.h"

#include "support/StateWebServiceDfe.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDocumentos = 50;
const std::string kId = "CTe41181028796029000140570260000000081486169211";

// 50 copies of a real processed CT-e, each with an Id of its own.
const std::string& Answer50()
{
    // Built once on first call and kept for the process, so both benchmarks unpack the very same
    // answer and its building is never timed.
    static const std::string answer = [] {
        const std::string cte = qvt::test::ReadFixture("cteProc300_hom_PR.xml");
        std::vector<qvt::test::DfeDocument> documents;
        for (int i = 0; i < kDocumentos; ++i) {
            std::string ownId = kId;
            // Each copy's Id has its last two characters replaced by the copy's index padded to
            // two digits: i = 7 gives "07" and i = 42 gives "42". The Id keeps its length only
            // while kDocumentos stays at or below 100.
            ownId.replace(ownId.size() - 2, 2, (i < 10 ? "0" : "") + std::to_string(i));
            documents.push_back({qvt::StringReplaceAll(cte, kId, ownId), "procCTe_v3.00.xsd", ""});
        }
        return qvt::test::DfeAnswer(documents, {"2", "000000000000000", "", false});
    }();
    return answer;
}

void BM_TratarXMLRetornoDFe_50(benchmark::State& state)
{
    // The startup folder points at this temporary folder, so whatever the component writes outside
    // the given path also lands there.
    qvt::test::TempFolder temp;
    qvt::SetStartupFolder(temp.Path());
    {
        // The inner block destroys the component before the startup folder is cleared below, so it
        // never outlives the folder it was set up with.
        qvt::TqvtCTe cte;
        const std::string& answer = Answer50();
        for (auto _ : state)
            cte.TratarXMLRetornoDFe(answer, temp.Path() + "dfe/");
        state.SetItemsProcessed(state.iterations() * kDocumentos);
    }
    qvt::SetStartupFolder("");
}

std::string Inflate(const std::string& packed)
{
    z_stream stream {};
    // Adding 32 to MAX_WBITS lets zlib detect a gzip or a zlib header by itself.
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        throw std::runtime_error("inflateInit2");
    // inflateEnd runs on every way out, including the throws inside the loop.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    std::array<char, 16384> chunk {};
    int status = Z_OK;
    // Truncated input never reaches Z_STREAM_END. inflate then reports Z_BUF_ERROR, which throws
    // instead of looping forever.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            throw std::runtime_error("inflate");
        // Only the bytes inflate wrote are kept. With 1,000 bytes of a 16,384-byte chunk still
        // free, 15,384 are appended.
        out.append(chunk.data(), chunk.size() - stream.avail_out);
    }
    return out;
}

void BM_Floor_DecodeInflateWrite_50(benchmark::State& state)
{
    qvt::test::TempFolder temp;
    const std::string& answer = Answer50();
    for (auto _ : state) {
        int n = 0;
        for (size_t pos = answer.find("<docZip"); pos != std::string::npos; pos = answer.find("<docZip", pos)) {
            // Starting after the first '>' skips any attributes of the docZip tag.
            const size_t start = answer.find('>', pos) + 1;
            const size_t end = answer.find("</docZip>", start);
            const std::string text = answer.substr(start, end - start);
            std::string packed(text.size(), '\0');
            const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(packed.data()),
                                               reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size()));
            // EVP_DecodeBlock counts the padding as decoded zero bytes, so the count is trimmed
            // here. Eight characters ending in "==" decode to 6, of which 4 are real.
            size_t padding = 0;
            while (padding < 2 && text[text.size() - 1 - padding] == '=')
                ++padding;
            packed.resize(static_cast<size_t>(length) - padding);
            const std::string document = Inflate(packed);
            // Names run from 0 in every iteration, so each pass rewrites the same files.
            std::ofstream(temp.File(std::to_string(n++) + "-DFe.xml"), std::ios::binary) << document;
            // The next search starts at this docZip's closing tag.
            pos = end;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDocumentos);
}

} // namespace

BENCHMARK(BM_TratarXMLRetornoDFe_50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_DecodeInflateWrite_50)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
