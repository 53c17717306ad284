/*
 * Serialises a report into one JSON object by hand and posts it with libcurl to the sink's https
 * endpoint. Each name and value is escaped, and bytes that are not well-formed UTF-8 become
 * U+FFFD. The https check runs both when the sink is made and at each send. TLS verification,
 * proxy and time-out are read from the settings at every send, so a change to them applies to the
 * next report. The answer body is discarded, and only the status decides success.
 */
#include "platform/mirel/TelemetrySink.h"

#include "platform/mirel/CurlEasy.h"
#include "platform/mirel/MirelException.h"

namespace qvt {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one.
size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte fixes the length and the smallest code point that length may encode: C0 80
    // decodes to 0, below 0x80, so this overlong form gives 0. A stray continuation byte or a lead
    // of F8–FF falls to the else.
    if ((lead & 0xE0) == 0xC0) {
        length = 2; minimum = 0x80; value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3; minimum = 0x800; value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4; minimum = 0x10000; value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and no byte past the end is read.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Values above U+10FFFF are refused, e.g. F4 90 80 80 decodes to 0x110000, and so are UTF-16
    // surrogates, e.g. ED A0 80 decodes to 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD so the document
// stays valid whatever a message carried.
std::string JsonString(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            const size_t length = Utf8SequenceLength(text, i);
            // One replacement per bad byte, then the next byte is tried afresh: "\xC3(" gives
            // U+FFFD followed by "(".
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Returning the full size tells libcurl that everything was taken, since any other count aborts
// the transfer. Without this callback libcurl would write the answer to stdout.
size_t DiscardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

} // namespace

std::string TelemetryReportToJson(const TelemetryReport& report)
{
    // A report with no fields still gives a complete object, e.g. {"kind":"Ping","fields":{}}.
    std::string json = "{\"kind\":" + JsonString(report.kind) + ",\"fields\":{";
    bool first = true;
    for (const auto& [name, value] : report.fields) {
        json += (first ? "" : ",") + JsonString(name) + ":" + JsonString(value);
        first = false;
    }
    return json + "}}";
}

HttpsTelemetrySink::HttpsTelemetrySink(std::string endpoint, const IHttpSettings& settings)
    : endpoint_(std::move(endpoint)), settings_(settings)
{
    // Checked now so that a wrong endpoint shows when the host sets it.
    CurlEasy probe;
    RequireHttps(probe, endpoint_);
}

void HttpsTelemetrySink::Send(const TelemetryReport& report)
{
    const std::string body = TelemetryReportToJson(report);
    // Error text, including the message below, names the endpoint only in its redacted form.
    const std::string target = RedactUrl(endpoint_);
    CurlEasy curl;
    RequireHttps(curl, endpoint_);
    ApplyTlsPolicy(curl, {settings_.CaBundle(), settings_.IgnoreInvalidCertificates()});
    ApplyProxy(curl, settings_);
    curl.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.EffectiveTimeoutMs()));
    CurlList headers;
    headers.Append("Content-Type: application/json; charset=utf-8");
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and then waiting
    // for an interim answer before the body.
    headers.Append("Expect:");
    curl.Set(CURLOPT_HTTPHEADER, headers.Get());
    curl.Set(CURLOPT_POST, 1L);
    // libcurl reads this buffer without copying it, so body must outlive Perform. It does, since
    // it lives until Send returns; the explicit size spares libcurl a strlen.
    curl.Set(CURLOPT_POSTFIELDS, body.data());
    curl.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.Set(CURLOPT_WRITEFUNCTION, &DiscardAnswer);
    curl.Perform(target);
    // Transfer failures are raised by Perform; only the HTTP status is judged here.
    const long status = curl.ResponseCode();
    if (status < 200 || status > 299)
        throw EOleException("Telemetria recusada por " + target + ": HTTP " +
                            std::to_string(status) + ".");
}

} // namespace qvt
