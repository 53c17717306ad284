// Base64 and gzip as answers carry them (the distribution service's
// documents are gzip in Base64; signatures and certificates are Base64), up
// to the unpacking of a distribution answer's documents into their files.
//
// Promises checked: Base64 decodes what it encodes, and a text that decodes
// encodes back to as many characters once its skipped blanks are gone; a gzip
// stream of the input unpacks to the input, Base64-wrapped or not; a
// distribution answer writes only files named <Id>-DFe.xml, the Id made of
// 1 to 64 letters and digits, inside the folder it was given, each holding
// its document unpacked.

#include "FuzzSupport.h"

#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Base64.h"
#include "service/qvtCTe.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

std::string WithoutBlanks(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ')
            out += c;
    return out;
}

void Base64RoundTrips(const std::string& bytes)
{
    Require(qvt::DecodeBase64(qvt::EncodeBase64(bytes)) == bytes, "Base64 does not decode what it encodes");
    std::optional<std::string> decoded;
    Expect([&] { decoded = qvt::DecodeBase64(bytes); });
    if (decoded)
        // The unused bits of a last group may be set, so only the length must agree.
        Require(qvt::EncodeBase64(*decoded).size() == WithoutBlanks(bytes).size(),
                "decoded Base64 does not encode back to its length");
}

void GzipUnpacks(const std::string& bytes)
{
    qvt::TqvtMirelUtils utils;
    // A smaller cap than the default keeps each run quick; the cap is what is tried.
    utils.SetMaxDecompressedSize(1u << 20);
    Expect([&] { utils.DecompressBase64Gz(bytes, false, ""); });
    Expect([&] { utils.DecompressBase64Gz(bytes, true, ""); });

    if (bytes.empty() || bytes.size() > utils.MaxDecompressedSize())
        return;
    const std::string packed = qvt::fuzz::Gzip(bytes);
    Require(utils.DecompressBase64Gz(packed, false, "") == bytes, "gzip of the input does not unpack to it");
    Require(utils.DecompressBase64Gz(qvt::EncodeBase64(packed), true, "") == bytes,
            "Base64 gzip of the input does not unpack to it");
    Expect([&] { utils.DecompressBase64Gz(packed, false, qvt::fuzz::Folder() + "descompactado.xml"); });
}

// The main component, made once: it holds no state that a distribution answer changes.
qvt::TqvtCTe& Component()
{
    static const std::unique_ptr<qvt::TqvtCTe> component = std::make_unique<qvt::TqvtCTe>();
    return *component;
}

// A distribution answer with status 138 whose one document is `documento`.
std::string DistributionAnswer(const std::string& docZip)
{
    return "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\"><tpAmb>2</tpAmb>"
           "<verAplic>1</verAplic><cStat>138</cStat><xMotivo>Documento localizado</xMotivo>"
           "<dhResp>2020-08-21T14:24:37-03:00</dhResp><ultNSU>000000000000001</ultNSU>"
           "<maxNSU>000000000000001</maxNSU><loteDistDFeInt><docZip NSU=\"000000000000001\" "
           "schema=\"procCTe_v3.00.xsd\">" +
           docZip + "</docZip></loteDistDFeInt></retDistDFeInt>";
}

void DistributionDocumentsUnpack(const std::string& bytes)
{
    const std::string pasta = qvt::fuzz::Folder() + "DFe/";
    std::vector<std::string> answers = {bytes};
    if (!bytes.empty() && bytes.size() <= (1u << 20))
        answers.push_back(DistributionAnswer(qvt::EncodeBase64(qvt::fuzz::Gzip(bytes))));
    for (const std::string& answer : answers) {
        Expect([&] { Component().DescompactarXMLZip(answer); });
        Expect([&] { Component().TratarXMLRetornoDFe(answer, pasta); });
        if (!std::filesystem::exists(pasta))
            continue;
        static const std::regex kFileName("[A-Za-z0-9]{1,64}-DFe\\.xml");
        for (const auto& entry : std::filesystem::directory_iterator(pasta)) {
            const std::string name = entry.path().filename().string();
            Require(std::regex_match(name, kFileName), "a distribution answer wrote a file under another name");
            if (answer != bytes)
                Require(qvt::test::ReadAll(entry.path().string()) == bytes,
                        "a distributed document was written other than unpacked");
        }
        std::filesystem::remove_all(pasta);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = qvt::fuzz::Text(data, size);
    Base64RoundTrips(bytes);
    GzipUnpacks(bytes);
    DistributionDocumentsUnpack(bytes);
    qvt::fuzz::CleanFolder();
    return 0;
}
