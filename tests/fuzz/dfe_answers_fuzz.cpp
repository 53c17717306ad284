// Distribution (DF-e) answers with many documents, unpacked into their files
// by TratarXMLRetornoDFe.
//
// The input is read two ways: as the whole answer (its docZip elements as
// they stand), and as up to 32 documents separated by NUL bytes, which the
// harness packs (gzip, then Base64) into the docZip elements of an answer
// with status 138.
//
// Promises checked: only files named <Id>-DFe.xml are written, the Id made
// of 1 to 64 letters and digits, inside the folder given; the bytes written
// by one answer stay within the bound on their sum; for the packed
// documents, each file holds one of them exactly as it was and is named
// after that document's own Id, and documents whose sum is beyond the bound
// write no file at all.
//
// The component and its folder are made once per process.

#include "FuzzSupport.h"

#include "foundations/qvtCTeException.h"
#include "platform/rtl/Base64.h"
#include "service/qvtCTe.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

constexpr size_t kMaxDocumentos = 32;
// Bounds far below the defaults, so that inputs of a few KB reach them and
// each run stays quick; the bounds are what is tried.
constexpr size_t kMaxDocumento = 8u * 1024u;
constexpr size_t kMaxTotal = 16u * 1024u;

struct Setup {
    std::string pasta = qvt::fuzz::Folder() + "DFe/";
    std::unique_ptr<qvt::TqvtCTe> cte = std::make_unique<qvt::TqvtCTe>();

    Setup()
    {
        std::filesystem::create_directories(pasta);
        cte->SetMaxSizeXMLDescompactado(kMaxDocumento);
        cte->SetMaxSizeTotalXMLDescompactado(kMaxTotal);
        qvt::fuzz::KeepFolderAsItIs();
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

std::vector<std::string> Documents(const std::string& text)
{
    std::vector<std::string> documentos;
    size_t inicio = 0;
    while (documentos.size() < kMaxDocumentos) {
        const size_t fim = text.find('\0', inicio);
        documentos.push_back(text.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos)
            break;
        inicio = fim + 1;
    }
    return documentos;
}

std::string Answer(const std::vector<std::string>& documentos)
{
    std::string answer = "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\"><tpAmb>2</tpAmb>"
                         "<verAplic>1</verAplic><cStat>138</cStat><xMotivo>Documento localizado</xMotivo>"
                         "<dhResp>2020-08-21T14:24:37-03:00</dhResp><ultNSU>000000000000001</ultNSU>"
                         "<maxNSU>000000000000001</maxNSU><loteDistDFeInt>";
    for (size_t i = 0; i < documentos.size(); ++i)
        answer += "<docZip NSU=\"" + std::to_string(100000000000000 + i) + "\" schema=\"procCTe_v3.00.xsd\">" +
                  qvt::EncodeBase64(qvt::fuzz::Gzip(documentos[i])) + "</docZip>";
    return answer + "</loteDistDFeInt></retDistDFeInt>";
}

// Looks at what the answer wrote and empties the folder. `documentos` are
// the documents packed into it (none when the input was the answer itself).
void RequireFilesOf(const std::vector<std::string>& documentos)
{
    static const std::regex kFileName("([A-Za-z0-9]{1,64})-DFe\\.xml");
    const std::string& pasta = Shared().pasta;
    size_t escritos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pasta)) {
        const std::string name = entry.path().filename().string();
        std::smatch nome;
        Require(std::regex_match(name, nome, kFileName), "a distribution answer wrote a file under another name");
        const std::string conteudo = qvt::test::ReadAll(entry.path().string());
        escritos += conteudo.size();
        if (!documentos.empty()) {
            Require(std::find(documentos.begin(), documentos.end(), conteudo) != documentos.end(),
                    "a distributed document was written other than it was packed");
            std::string id;
            Expect([&] { id = Shared().cte->GetReferenceInfo(conteudo); });
            Require(id == nome[1].str(), "a distributed document was written under another document's Id");
        }
        std::filesystem::remove(entry.path());
    }
    Require(escritos <= kMaxTotal, "one answer wrote more than the bound on its documents");
    // The documents up to the first that cannot be unpacked (an empty one,
    // or one above the bound on a single document) are all unpacked before
    // any is written: beyond the bound together, none may be.
    size_t soma = 0;
    for (const std::string& documento : documentos) {
        if (documento.empty() || documento.size() > kMaxDocumento)
            break;
        soma += documento.size();
    }
    if (soma > kMaxTotal)
        Require(escritos == 0, "documents beyond the bound on their sum were written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& setup = Shared();
    const std::string text = qvt::fuzz::Text(data, size);

    Expect([&] { setup.cte->TratarXMLRetornoDFe(text, setup.pasta); });
    RequireFilesOf({});

    const std::vector<std::string> documentos = Documents(text);
    Expect([&] { setup.cte->TratarXMLRetornoDFe(Answer(documentos), setup.pasta); });
    RequireFilesOf(documentos);

    qvt::fuzz::CleanFolder();
    return 0;
}
