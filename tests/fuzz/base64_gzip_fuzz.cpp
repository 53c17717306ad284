// Base64 and gzip as answers carry them (the distribution service's
// documents are gzip in Base64; signatures and certificates are Base64).
//
// Promises checked: Base64 decodes what it encodes, and a text that decodes
// encodes back to as many characters once its skipped blanks are gone; a gzip
// stream of the input unpacks to the input, Base64-wrapped or not.

#include "FuzzSupport.h"

#include "platform/mirel/qvtMirelUtils.h"
#include "platform/rtl/Base64.h"

#include <zlib.h>

#include <optional>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

// The input packed as a gzip stream (zlib's own writer, not the library's).
std::string Gzip(const std::string& bytes)
{
    z_stream stream{};
    Require(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
            "deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    Require(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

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
    const std::string packed = Gzip(bytes);
    Require(utils.DecompressBase64Gz(packed, false, "") == bytes, "gzip of the input does not unpack to it");
    Require(utils.DecompressBase64Gz(qvt::EncodeBase64(packed), true, "") == bytes,
            "Base64 gzip of the input does not unpack to it");
    Expect([&] { utils.DecompressBase64Gz(packed, false, qvt::fuzz::Folder() + "descompactado.xml"); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = qvt::fuzz::Text(data, size);
    Base64RoundTrips(bytes);
    GzipUnpacks(bytes);
    qvt::fuzz::CleanFolder();
    return 0;
}
