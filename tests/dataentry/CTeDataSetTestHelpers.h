#pragma once
// Helpers of the data-entry component tests and benchmarks: a temporary
// start-up folder holding a shipped mapping file of one layout, its schema
// names pointed at the shared national schemas; the TX2 samples and the
// larger texts made from them; and outputs compared with the ones recorded
// in tests/dataentry/data/golden.

#include "dataentry/qvtCTeDataSet.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qvt::test {

inline std::string CTeDataDir() { return SourceDir() + "tests/dataentry/data/"; }
inline std::string NationalSchemaDir(const std::string& version) { return SharedDir() + "schemas/" + version + "/"; }

/// Copies the shipped mapping file `fileName` of `version` into `folder`, with
/// every XsdFile made relative to the shared schema folder of that version,
/// and returns the copy's path. `extra` is appended to the file (more sections).
inline std::string InstallMapping(const std::string& folder, const std::string& version,
                                  const std::string& extra = "", const std::string& fileName = "MappingCTe.txt")
{
    std::istringstream in(ReadAll(SourceDir() + "data/Esquemas/" + version + "/" + fileName));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("XsdFile=", 0) == 0)
            line = "XsdFile=" +
                   std::filesystem::relative(NationalSchemaDir(version) + line.substr(8), folder).string();
        text += line + "\n";
    }
    WriteAll(folder + fileName, text + extra);
    return folder + fileName;
}

/// A data-entry component of one layout built from the shipped mapping.
inline std::unique_ptr<TqvtCTeDataSet> MakeDataSet(const std::string& mappingFile, const std::string& version)
{
    auto dataSet = std::make_unique<TqvtCTeDataSet>(nullptr);
    dataSet->SetVersao(version);
    dataSet->SetMappingFileName(mappingFile);
    dataSet->CreateDataSets();
    return dataSet;
}

/// The road CT-e sample `count` times over under its header, each CT-e with
/// a number of its own (nCT 1000, 1001 ...).
inline std::string RoadBatchTx2(int count)
{
    const std::string sample = ReadAll(CTeDataDir() + "cte300_rodo.tx2");
    const size_t body = sample.find("INCLUIR\r\n");
    std::string result = sample.substr(0, body);
    for (int i = 0; i < count; ++i) {
        std::string cte = sample.substr(body);
        cte.replace(cte.find("nCT_12=2463"), 11, "nCT_12=" + std::to_string(1000 + i));
        result += cte;
    }
    return result;
}

/// The road CT-e sample carrying `count` NF-e (infNFe) instead of its one,
/// each with a key of its own.
inline std::string RoadTx2WithNFes(int count)
{
    const std::string sample = ReadAll(CTeDataDir() + "cte300_rodo.tx2");
    const std::string one = "INCLUIRPARTE=infNFe\r\nchave_156=43160472202112000136550000000010571048440722\r\n"
                            "dPrev_309=2016-10-30\r\nSALVARPARTE=infNFe\r\n";
    const size_t at = sample.find(one);
    if (at == std::string::npos)
        throw std::runtime_error("the road sample lacks its NF-e");
    std::string notes;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(100000000 + i).substr(1); // nine digits
        notes += "INCLUIRPARTE=infNFe\r\nchave_156=4316047220211200013655000" + number +
                 "1048440722\r\ndPrev_309=2016-10-30\r\nSALVARPARTE=infNFe\r\n";
    }
    return sample.substr(0, at) + notes + sample.substr(at + one.size());
}

/// The correction-letter sample with its corrections `times` times over.
inline std::string CCeTx2WithCorrections(int times)
{
    const std::string sample = ReadAll(CTeDataDir() + "cce300.tx2");
    const size_t first = sample.find("INCLUIRINFCORRECAO");
    const std::string close = "SALVARINFCORRECAO\r\n";
    const size_t end = sample.rfind(close) + close.size();
    std::string corrections;
    for (int i = 0; i < times; ++i)
        corrections += sample.substr(first, end - first);
    return sample.substr(0, first) + corrections + sample.substr(end);
}

/// The CTe element of a shared fixture without its signature, alone in an
/// enviCTe 3.00 batch (a batch read back is signed anew before it is sent).
inline std::string BatchOfFixture(const std::string& fixture)
{
    std::string cte = ReadAll(SharedDir() + "fixtures/" + fixture);
    cte = cte.substr(cte.find("<CTe"));
    const size_t signature = cte.find("<Signature ");
    if (signature != std::string::npos)
        cte.erase(signature, cte.find("</Signature>") + 12 - signature);
    return "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>9</idLote>" + cte +
           "</enviCTe>";
}

/// SHA-256 of bytes, in lower-case hexadecimal.
inline std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

/// The folder of the recorded outputs.
inline std::string GoldenDir() { return CTeDataDir() + "golden/"; }

/// Whether the tests record the outputs instead of comparing them
/// (QVT_GOLDEN_UPDATE=1, only to record the outputs of a known-good build).
inline bool RecordingGoldens()
{
    const char* value = std::getenv("QVT_GOLDEN_UPDATE");
    return value && std::string(value) == "1";
}

/// What a comparison with a recorded output says: empty when `actual` is the
/// recorded output `name` of the golden folder, byte for byte; a ".sha256"
/// file holds the digest and size of a large output instead of its text.
inline std::string CompareWithGolden(const std::string& actual, const std::string& name)
{
    const std::string path = GoldenDir() + name;
    const bool digest = name.size() > 7 && name.compare(name.size() - 7, 7, ".sha256") == 0;
    const std::string recorded = digest ? Sha256Hex(actual) + " " + std::to_string(actual.size()) + "\n" : actual;
    if (RecordingGoldens()) {
        WriteAll(path, recorded);
        return "";
    }
    const std::string expected = ReadAll(path);
    if (expected == recorded)
        return "";
    if (digest)
        return "output of " + std::to_string(actual.size()) + " bytes differs from " + name + " (" + expected + ")";
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const size_t from = at < 80 ? 0 : at - 80;
    return "differs from " + name + " at byte " + std::to_string(at) + ":\n  recorded: " + expected.substr(from, 200) +
           "\n  written:  " + actual.substr(from, 200);
}

} // namespace qvt::test
