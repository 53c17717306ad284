/*
 * Builds the national DF-e distribution answers that the local state web service returns in tests.
 * DfeAnswer picks the documents for a query by NSU, packs each one with GzipBase64 into a docZip,
 * and wraps them in a retDistDFeInt through Answer. DfeEnvelope then places that answer in a SOAP
 * 1.1 response. None of these functions keep state between calls.
 */
#include "support/StateWebServiceDfe.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace qvt::test {

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kVerAplic = "QVT-TESTE-1.00";
constexpr std::size_t kNsuDigits = 15;
// The layout's limit of documents in one answer.
constexpr std::size_t kMaxDocuments = 50;

// Replaces &, <, > and " with entities. This covers element text and attribute values written
// between double quotes, which is how Answer and DocZip write them.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + Escape(text) + "</" + name + ">";
}

// Left-pads the number with zeros to 15 digits, so 42 becomes "000000000000042". A number that
// already has more digits comes back whole, with nothing cut.
std::string Nsu(std::size_t value)
{
    std::string text = std::to_string(value);
    return std::string(kNsuDigits > text.size() ? kNsuDigits - text.size() : 0, '0') + text;
}

// This is the only check a query's NSU gets. Exactly 15 ASCII digits pass, so the later
// std::stoull call always sees a value that fits.
bool IsNsu(const std::string& text)
{
    if (text.size() != kNsuDigits)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The answer's time in the distribution layout: no zone.
std::string RespondedAt()
{
    // Moves the clock back three hours before formatting it as UTC. The printed time is therefore
    // that offset from UTC, with no zone suffix.
    const std::time_t now = std::time(nullptr) - 3 * 3600;
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

std::string Answer(const std::string& tpAmb, const std::string& cStat, const std::string& xMotivo,
                   std::size_t ultNSU, std::size_t maxNSU, const std::string& lote)
{
    // When tpAmb is empty, "2" is written in its place. The lote is appended raw, so it must
    // already be well-formed XML.
    return "<retDistDFeInt xmlns=\"" + kCteNs + "\" versao=\"1.00\">" + Element("tpAmb", tpAmb.empty() ? "2" : tpAmb) +
           Element("verAplic", kVerAplic) + Element("cStat", cStat) + Element("xMotivo", xMotivo) +
           Element("dhResp", RespondedAt()) + Element("ultNSU", Nsu(ultNSU)) + Element("maxNSU", Nsu(maxNSU)) +
           lote + "</retDistDFeInt>";
}

std::string DocZip(const DfeDocument& document, std::size_t nsu)
{
    // When a document has a docZip text of its own, that text is sent as is instead of packing
    // xml. Tests use this to serve payloads that do not unpack.
    const std::string packed = document.docZip.empty() ? GzipBase64(document.xml) : document.docZip;
    return "<docZip NSU=\"" + Nsu(nsu) + "\" schema=\"" + Escape(document.schema) + "\">" + Escape(packed) +
           "</docZip>";
}

} // namespace

std::string GzipBase64(const std::string& bytes)
{
    z_stream stream {};
    // 16 + the window bits: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("GzipBase64: deflateInit2 failed");
    // Calls deflateEnd on every exit after a successful init, including the throw at the failed
    // deflate.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&stream, deflateEnd);
    // deflateBound gives the most output the input can need. A single deflate call with Z_FINISH
    // can therefore finish the stream, and anything other than Z_STREAM_END is treated as failure.
    std::string packed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("GzipBase64: deflate failed");
    packed.resize(stream.total_out);

    // Base64 needs 4 characters for every started group of 3 bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For 10 packed bytes this reserves 17 and keeps the 16 returned.
    // EVP_EncodeBlock adds no line breaks.
    std::string encoded(4 * ((packed.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(packed.data()),
                                       static_cast<int>(packed.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::string DfeAnswer(const std::vector<DfeDocument>& documents, const DfeQuery& query)
{
    // A consNSU query is answered from nsu and a distNSU query from ultNSU. Whichever one is used
    // must be 15 digits, or the answer is 215.
    const std::string& asked = query.specific ? query.nsu : query.ultNSU;
    if (!IsNsu(asked))
        return DfeSchemaRejection(query.tpAmb);
    const std::size_t number = std::stoull(asked);
    // Documents are numbered 1..size in vector order, so the highest NSU is the document count.
    const std::size_t maxNSU = documents.size();

    // A distNSU query asks for the window after the NSU, capped at 50. With ultNSU 0 and 3
    // documents, the window is 1..50, the loop stops at 3, and the answer is 138 with ultNSU 3.
    std::size_t first = number + 1;
    std::size_t last = first + kMaxDocuments - 1;
    if (query.specific)
        first = last = number;
    std::string lote;
    // This is the ultNSU reported when nothing is found. If a distNSU query is past the end, the
    // larger of the two NSUs is reported: asking after 5 with 3 documents gives 137 with ultNSU 5.
    // A specific query echoes its own NSU.
    std::size_t ultNSU = query.specific ? number : std::max(number, maxNSU);
    // The loop starts at 1 at the lowest, so a specific NSU of 0 finds nothing and yields 137.
    for (std::size_t nsu = std::max<std::size_t>(first, 1); nsu <= last && nsu <= maxNSU; ++nsu) {
        lote += DocZip(documents[nsu - 1], nsu);
        ultNSU = nsu;
    }
    if (lote.empty())
        return Answer(query.tpAmb, "137", "Nenhum documento localizado", ultNSU, maxNSU, "");
    return Answer(query.tpAmb, "138", "Documento localizado", ultNSU, maxNSU,
                  "<loteDistDFeInt>" + lote + "</loteDistDFeInt>");
}

std::string DfeSchemaRejection(const std::string& tpAmb)
{
    return Answer(tpAmb, "215", "Rejeição: Falha no schema XML", 0, 0, "");
}

// The answer is put in the body unescaped, as XML. The response element takes the caller's WSDL
// namespace as its default namespace.
std::string DfeEnvelope(const std::string& wsdlNamespace, const std::string& answer)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoap11Ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body><cteDistDFeInteresseResponse xmlns=\"" + wsdlNamespace + "\"><cteDistDFeInteresseResult>" +
           answer + "</cteDistDFeInteresseResult></cteDistDFeInteresseResponse></soap:Body></soap:Envelope>";
}

} // namespace qvt::test
