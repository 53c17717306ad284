/*
 * Backs the TqvtMirelUtils component with helpers for mapped paths and whole-file writes, XML
 * queries, text clean-up, time-stamped log files, gzip or zlib inflation, SHA-1 and AES-256-GCM
 * encryption of values. Most public methods run their work through AsOleError, so a std::exception
 * from below reaches the caller as an EOleException carrying its message. The encryption key sits
 * in one mutex-guarded store shared by every instance: SetEncryptionKey must come first for
 * Encrypt to change anything, and each Encrypt or Decrypt works on its own copy, which is wiped
 * afterwards. SaveLog chains GetLogFileName, SaveLogFile and GetNextLogFileName to find a free
 * name, then hands the content to the onLogContent_ callback.
 */
#include "platform/mirel/qvtMirelUtils.h"

#include "platform/mirel/MirelException.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlEscape.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace qvt {

namespace {

// The time stamp that begins every log file name.
const char* const kLogTimeStamp = "yyyy-mm-dd-hh-nn-ss-z";

// Every failure of the server reaches the caller as its COM error, with the
// reason of the underlying failure as message.
template <typename Work>
auto AsOleError(Work&& work) -> decltype(work())
{
    // An EOleException is rethrown as it is, so its message is not wrapped a second time.
    // Exceptions not derived from std::exception pass through untouched.
    try {
        return work();
    } catch (const EOleException&) {
        throw;
    } catch (const std::exception& e) {
        throw EOleException(e.what());
    }
}

// Base64 that tolerates the line breaks answers put in it; nothing when the
// text is not Base64 at all.
std::optional<std::string> Base64Decode(std::string_view text)
{
    // Only EConvertError becomes "nothing"; any other exception still propagates.
    try {
        return DecodeBase64(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// --- Text -------------------------------------------------------------------

char32_t BaseLetter(char32_t c)
{
    struct Row {
        std::u32string_view accented;
        char32_t base;
    };
    // Rows are scanned in order, and the first row holding c gives the base letter. For example,
    // 'é' lies in the "èéêë" row and becomes 'e'. The ordinal signs º and ª become 'o' and 'a'.
    // Code points in no row come back unchanged.
    static constexpr Row kRows[] = {
        {U"ÀÁÂÃÄÅ", U'A'}, {U"àáâãäå", U'a'}, {U"ÈÉÊË", U'E'}, {U"èéêë", U'e'}, {U"ÌÍÎÏ", U'I'},
        {U"ìíîï", U'i'},   {U"ÒÓÔÕÖ", U'O'},  {U"òóôõö", U'o'}, {U"ÙÚÛÜ", U'U'}, {U"ùúûü", U'u'},
        {U"Ç", U'C'},      {U"ç", U'c'},      {U"Ñ", U'N'},     {U"ñ", U'n'},   {U"Ý", U'Y'},
        {U"ýÿ", U'y'},     {U"º", U'o'},      {U"ª", U'a'},
    };
    for (const Row& row : kRows)
        if (row.accented.find(c) != std::u32string_view::npos)
            return row.base;
    return c;
}

// CR, LF and CRLF each end one line, and CRLF counts once. Empty lines between breaks are kept,
// but a final break adds no empty last line: "a\r\n\r\nb\n" gives {"a", "", "b"}. Empty text gives
// no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Parts of a file name that come from outside keep to this alphabet, so no
// folder separator or other surprise can reach the file system.
void CheckFileNamePart(const std::string& part)
{
    // An empty part passes. The cast to unsigned char keeps isalnum's argument in its defined
    // range for bytes at 0x80 and above.
    for (const char c : part)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            throw EOleException(
                Format("Parte de nome de arquivo inválida: \"%s\" (use apenas letras, dígitos, \".\", \"_\" e \"-\")",
                       {part}));
}

// --- XML --------------------------------------------------------------------

// Texts handed to the server are kept whole: white space between elements is
// part of what a caller may take out again (a signed document, say).
XmlDocument LoadDocument(const std::string& xml)
{
    XmlDocument document;
    document.SetPreserveWhiteSpace(true);
    // Malformed XML throws here; inside AsOleError that reaches the caller as an EOleException.
    document.LoadXMLOrThrow(xml);
    return document;
}

XmlDocument LoadDocument(const std::string& xml, const std::string& namespaces)
{
    XmlDocument document = LoadDocument(xml);
    // An empty string leaves the document's selection namespaces as they were.
    if (!namespaces.empty())
        document.SetSelectionNamespaces(namespaces);
    return document;
}

// Element names become part of an XPath expression: only name characters may.
const std::string& CheckElementName(const std::string& name)
{
    // Any byte at 0x80 or above is allowed, so UTF-8 names pass. A quote is rejected, so a name
    // cannot end the local-name()='...' literal early. The name is returned so callers can check
    // it inline while concatenating.
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'
              || static_cast<unsigned char>(c) >= 0x80))
            throw EOleException(Format("Nome de elemento inválido: \"%s\"", {name}));
    return name;
}

// Text gives only the node's text content; Xml gives its markup.
std::string NodeValue(const XmlNode& node, bool textContent)
{
    return textContent ? node.Text() : node.Xml();
}

// --- Compression ------------------------------------------------------------

// Inflates a gzip or zlib stream; nothing when the bytes are not one.
std::optional<std::string> Inflate(const std::string& packed, size_t maxSize)
{
    z_stream stream{};
    // Adding 32 to the window bits lets zlib detect either a gzip or a zlib header by itself.
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        throw EOleException("Não foi possível iniciar a descompactação");
    // inflateEnd runs on every exit, including the throw below and the early returns.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    std::array<char, 16384> chunk{};
    int status = Z_OK;
    // Each pass refills the same 16 KiB chunk. The loop stops at the end of the first stream, so
    // any bytes after it are ignored.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Corrupt data and any other inflate error give "nothing", not an exception.
        if (status != Z_OK && status != Z_STREAM_END)
            return std::nullopt;
        const size_t produced = chunk.size() - stream.avail_out;
        // The limit is checked before appending, so out never grows past maxSize; only the size
        // limit raises an error.
        if (out.size() + produced > maxSize)
            throw EOleException(Format("Conteúdo descompactado excede o limite de %d bytes", {maxSize}));
        out.append(chunk.data(), produced);
        // No progress with no input left means the data ran out before the stream's end marker.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0)
            return std::nullopt; // truncated stream
    }
    return out;
}

// --- Secrets ----------------------------------------------------------------

constexpr size_t kKeySize = 32;
// A 12-byte nonce and a 16-byte tag frame every sealed value as nonce, then cipher text, then tag.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// The one process-wide key. set says whether key holds a value, and every read or write goes
// through lock.
struct KeyStore {
    std::mutex lock;
    Key key{};
    bool set = false;
};

KeyStore& Keys()
{
    // A function-local static is created once, on first use, even when first calls come from
    // several threads at once.
    static KeyStore store;
    return store;
}

// A copy of the key for one operation, wiped when the operation ends.
class KeyCopy {
public:
    // The copy is taken under the lock, so a concurrent SetEncryptionKey or ClearEncryptionKey
    // cannot change the key halfway through an operation.
    KeyCopy()
    {
        KeyStore& store = Keys();
        std::lock_guard<std::mutex> guard(store.lock);
        set_ = store.set;
        key_ = store.key;
    }
    // Copying is deleted so that only this one copy exists, and the destructor wipes it exactly
    // once.
    ~KeyCopy() { OPENSSL_cleanse(key_.data(), key_.size()); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;

    explicit operator bool() const { return set_; }
    const Key& operator*() const { return key_; }

private:
    Key key_{};
    bool set_ = false;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewCipherContext()
{
    // The context is freed on every path, including the throws in Seal and Open.
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context)
        throw EOleException("Não foi possível iniciar a cifra");
    return context;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The prefix is bound to the cipher text as associated data, so a value cannot
// be moved to another format version unnoticed.
void AddAssociatedData(EVP_CIPHER_CTX* context)
{
    // With a null output buffer, a GCM update takes associated data. It must follow the init and
    // come before any data update, and Seal and Open must both do it, or no tag will ever match.
    int ignored = 0;
    const std::string_view aad = TqvtMirelUtils::kEncryptedPrefix;
    if (EVP_CipherUpdate(context, nullptr, &ignored, Bytes(aad), static_cast<int>(aad.size())) != 1)
        throw EOleException("Falha na cifra");
}

std::string Seal(const Key& key, const std::string& plain)
{
    // A fresh random nonce on each call means sealing the same value twice gives different output.
    // The result is 28 bytes longer than the input: a 5-byte value seals to 33 bytes.
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(Bytes(nonce), static_cast<int>(nonce.size())) != 1)
        throw EOleException("Não foi possível gerar números aleatórios");
    const CipherContext context = NewCipherContext();
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), Bytes(nonce)) != 1)
        throw EOleException("Falha na cifra");
    AddAssociatedData(context.get());
    // GCM adds no padding, so the cipher text is exactly as long as the plain text and Final
    // writes nothing more.
    std::string cipher(plain.size(), '\0');
    int length = 0;
    if (EVP_EncryptUpdate(context.get(), Bytes(cipher), &length, Bytes(plain), static_cast<int>(plain.size())) != 1)
        throw EOleException("Falha na cifra");
    int tail = 0;
    if (EVP_EncryptFinal_ex(context.get(), Bytes(cipher) + length, &tail) != 1)
        throw EOleException("Falha na cifra");
    // The tag is only available after Final has run.
    std::string tag(kTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), Bytes(tag)) != 1)
        throw EOleException("Falha na cifra");
    return nonce + cipher + tag;
}

std::optional<std::string> Open(const Key& key, const std::string& sealed)
{
    // Anything shorter than 28 bytes cannot hold a nonce and a tag. Exactly 28 bytes opens to an
    // empty value.
    if (sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const std::string nonce = sealed.substr(0, kNonceSize);
    const std::string cipher = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    std::string tag = sealed.substr(sealed.size() - kTagSize);
    const CipherContext context = NewCipherContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), Bytes(nonce)) != 1)
        throw EOleException("Falha na cifra");
    AddAssociatedData(context.get());
    std::string plain(cipher.size(), '\0');
    int length = 0;
    if (EVP_DecryptUpdate(context.get(), Bytes(plain), &length, Bytes(cipher), static_cast<int>(cipher.size())) != 1)
        return std::nullopt;
    // The expected tag must be set before DecryptFinal, because that is where it is checked.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), Bytes(tag)) != 1)
        throw EOleException("Falha na cifra");
    int tail = 0;
    if (EVP_DecryptFinal_ex(context.get(), Bytes(plain) + length, &tail) != 1)
        return std::nullopt; // the tag does not match: altered, or another key
    // The decrypted bytes are returned only after the tag check has passed.
    return plain;
}

} // namespace

TqvtMirelUtils::TqvtMirelUtils(TComponent* owner) : TComponent(owner) {}

TqvtMirelUtils::~TqvtMirelUtils() = default;

// --- Paths and files --------------------------------------------------------

std::string TqvtMirelUtils::ExpandPath(const std::string& aPath) const
{
    // The path is resolved through MapPath; its failures become EOleException.
    return AsOleError([&] { return MapPath(aPath); });
}

std::string TqvtMirelUtils::GetActualDir() const
{
    return AsOleError([] { return StartupFolder(); });
}

std::string TqvtMirelUtils::LoadFromFile(const std::string& aFilename) const
{
    return AsOleError([&] { return ReadTextFile(MapPath(aFilename)); });
}

void TqvtMirelUtils::SaveToFile(const std::string& aContent, const std::string& aFilename) const
{
    // Whole or absent: a full disk or a killed process leaves the earlier
    // file (or none), never a cut one that a reader would take as written.
    AsOleError([&] { WriteFileAtomic(MapPath(aFilename), aContent); });
}

// The content is written byte for byte as given; this call does no conversion of its own.
void TqvtMirelUtils::SaveToFileUtf8(const std::string& aContent, const std::string& aFilename) const
{
    SaveToFile(aContent, aFilename);
}

void TqvtMirelUtils::SaveToFilesUtf8(const std::string& aContent, const std::vector<std::string>& aFilenames) const
{
    AsOleError([&] {
        std::vector<std::string> paths;
        paths.reserve(aFilenames.size());
        for (const std::string& name : aFilenames)
            paths.push_back(MapPath(name));
        WriteSameFileAtomic(paths, aContent);
    });
}

void TqvtMirelUtils::AppendToFile(const std::string& aContent, const std::string& aFilename) const
{
    // CRLF is added unless the content already ends in CR or LF. "abc" is appended as "abc\r\n",
    // and empty content appends a bare "\r\n".
    const bool endsLine = !aContent.empty() && (aContent.back() == '\n' || aContent.back() == '\r');
    AsOleError([&] { AppendFileBytes(MapPath(aFilename), endsLine ? aContent : aContent + "\r\n"); });
}

// --- XML ----------------------------------------------------------------------

std::string TqvtMirelUtils::GetValueTag(const std::string& aTag, const std::string& aXml,
                                        const std::string& aParentTag, int aIndex) const
{
    return AsOleError([&] {
        // The document is parsed before the index is checked, so malformed XML throws even when
        // aIndex is negative.
        const XmlDocument document = LoadDocument(aXml);
        if (aIndex < 0)
            return std::string();
        // Names match by local name only, so any namespace prefix is ignored. With a parent name,
        // only matches that lie under some element of that name count.
        std::string path = "//*[local-name()='" + CheckElementName(aTag) + "']";
        if (!aParentTag.empty())
            path = "//*[local-name()='" + CheckElementName(aParentTag) + "']" + path;
        return document.SelectSingleNode("(" + path + ")[" + std::to_string(aIndex + 1) + "]").Text();
    });
}

bool TqvtMirelUtils::XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath, std::string& aValue,
                                           const std::string& aNamespace, bool aTextContent) const
{
    // The value is cleared up front, so it is empty whenever the call returns false or throws.
    aValue.clear();
    return AsOleError([&] {
        const XmlDocument document = LoadDocument(aXml, aNamespace);
        const XmlNode node = document.SelectSingleNode(aXpath);
        if (!node)
            return false;
        aValue = NodeValue(node, aTextContent);
        return true;
    });
}

bool TqvtMirelUtils::XPathSelectNodes(const std::string& aXml, const std::string& aXpath,
                                      std::vector<std::string>& aValues, const std::string& aNamespace,
                                      bool aTextContent) const
{
    // Returns true only when at least one node matched.
    aValues.clear();
    return AsOleError([&] {
        const XmlDocument document = LoadDocument(aXml, aNamespace);
        for (const XmlNode& node : document.SelectNodes(aXpath))
            aValues.push_back(NodeValue(node, aTextContent));
        return !aValues.empty();
    });
}

std::string TqvtMirelUtils::GetXMLNamespace(const std::string& aXml) const
{
    return AsOleError([&] { return LoadDocument(aXml).DocumentElement().NamespaceURI(); });
}

std::string TqvtMirelUtils::GetXMLAttributeByIndex(const std::string& aXml, int aIndex) const
{
    // aIndex is the position among the root element's attributes.
    return AsOleError([&] { return LoadDocument(aXml).DocumentElement().Attributes().Item(aIndex).Text(); });
}

bool TqvtMirelUtils::IsValidXml(const std::string& aXml) const
{
    // Unlike the other XML methods, this one neither keeps white space nor throws; it only reports
    // whether LoadXML succeeded.
    XmlDocument document;
    return document.LoadXML(aXml);
}

// --- Text -------------------------------------------------------------------

std::string TqvtMirelUtils::RemoveBOM(const std::string& aText) const
{
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // Only one UTF-8 byte order mark, and only at the very start, is removed.
    return aText.starts_with(kBom) ? aText.substr(kBom.size()) : aText;
}

std::string TqvtMirelUtils::Escape(const std::string& aText) const
{
    std::string out;
    out.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        // An existing entity reference is left alone, so "a &amp; b & c" becomes "a &amp; b &amp;
        // c". Other markup characters are not touched.
        if (aText[i] == '&' && !StartsWithEntityReference(aText, i))
            out += "&amp;";
        else
            out.push_back(aText[i]);
    }
    return out;
}

std::string TqvtMirelUtils::RemoveAccents(const std::string& aText) const
{
    std::vector<char32_t> codePoints = Utf8Decode(aText);
    for (char32_t& c : codePoints)
        c = BaseLetter(c);
    return Utf8Encode(codePoints);
}

std::string TqvtMirelUtils::Czro(const std::string& aText, int aLength) const
{
    // Length is counted in UTF-8 characters, not bytes. "42" with 5 gives "00042". Text already
    // that long, or any aLength of 0 or less, comes back unchanged and is never cut.
    const size_t length = Utf8Length(aText);
    if (aLength <= 0 || length >= static_cast<size_t>(aLength))
        return aText;
    return std::string(static_cast<size_t>(aLength) - length, '0') + aText;
}

std::string TqvtMirelUtils::GetValueParam(const std::string& aParams, const std::string& aParamName) const
{
    // Each line is split at its first "=", and the first line whose name matches, compared with
    // SameText, wins. The value is the untrimmed rest of the line, so "a=b=c" gives "b=c" for the
    // name "a".
    for (const std::string& line : SplitLines(aParams)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && SameText(line.substr(0, equals), aParamName))
            return line.substr(equals + 1);
    }
    return {};
}

std::vector<std::string> TqvtMirelUtils::ParseString(const std::string& aText, const std::string& aDelimiter) const
{
    std::vector<std::string> parts;
    auto keep = [&parts](std::string_view part) {
        std::string trimmed = Trim(part);
        if (!trimmed.empty())
            parts.push_back(std::move(trimmed));
    };
    // With no delimiter, the whole trimmed text is the only part, or there is none when it is
    // blank.
    if (aDelimiter.empty()) {
        keep(aText);
        return parts;
    }
    size_t start = 0;
    // The whole delimiter string is the separator. Parts are trimmed and empty ones dropped: " a
    // ;; b ;" split on ";" gives {"a", "b"}.
    for (size_t found = aText.find(aDelimiter); found != std::string::npos;
         found = aText.find(aDelimiter, start)) {
        keep(std::string_view(aText).substr(start, found - start));
        start = found + aDelimiter.size();
    }
    keep(std::string_view(aText).substr(start));
    return parts;
}

// --- Logs -------------------------------------------------------------------

std::string TqvtMirelUtils::GetLogFileName(const std::string& aSufix, const std::string& aId) const
{
    // Both parts are checked before the name is built. The name is the time stamp, then "-" and
    // the id when one is given, then "-" and the suffix, then ".xml".
    CheckFileNamePart(aSufix);
    CheckFileNamePart(aId);
    const std::string time = FormatDateTime(kLogTimeStamp, Now());
    return AsOleError([&] { return Format("%s%s-%s.xml", {time, aId.empty() ? "" : "-" + aId, aSufix}); });
}

std::string TqvtMirelUtils::GetNextLogFileName(const std::string& aFileName) const
{
    // Year, month, day, hour, minute, second and milliseconds, each ended by "-".
    int parts[7] = {};
    size_t pos = 0;
    // Each of the seven fields takes one to four digits and must end in "-". Any other shape
    // returns an empty name.
    for (int& part : parts) {
        const size_t start = pos;
        while (pos < aFileName.size() && pos - start < 4 && std::isdigit(static_cast<unsigned char>(aFileName[pos])))
            part = part * 10 + (aFileName[pos++] - '0');
        if (pos == start || pos >= aFileName.size() || aFileName[pos] != '-')
            return {};
        ++pos;
    }
    TDateTime time = 0;
    if (!TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], time))
        return {};
    // TDateTime counts in days, so one millisecond is this fraction of a day; a milliseconds field
    // of 999 carries over into the seconds.
    constexpr double kOneMillisecond = 1.0 / (24.0 * 60 * 60 * 1000);
    // Only the time stamp is replaced. The rest of the name is kept from the "-" that ended the
    // milliseconds field onward.
    return FormatDateTime(kLogTimeStamp, time + kOneMillisecond) + aFileName.substr(pos - 1);
}

std::string TqvtMirelUtils::SaveLogFile(const std::string& aFolder, const std::string& aFileName,
                                        const std::string& aText) const
{
    return AsOleError([&] {
        // The callback returns, for a name that is taken, the one to try next, which is one
        // millisecond later. The name actually written is returned.
        return WriteNewFileAtomic(IncludeTrailingPathDelimiter(aFolder), aFileName, aText,
                                  [this](const std::string& taken) { return GetNextLogFileName(taken); });
    });
}

std::string TqvtMirelUtils::SaveLog(const std::string& aFolder, const std::string& aName, const std::string& aId,
                                    const std::string& aContent)
{
    // The name is built even when nothing is saved, so the callback and the caller always receive
    // one.
    std::string fileName = GetLogFileName(aName, aId);
    if (saveLogToFile_) {
        std::string text;
        // Line breaks are rewritten as CRLF, and every line ends with one. The callback still gets
        // the content unchanged.
        for (const std::string& line : SplitLines(aContent))
            text += line + "\r\n";
        const std::string folder = AsOleError([&] {
            const std::string mapped = IncludeTrailingPathDelimiter(MapPath(aFolder));
            // The folder is created when it does not exist yet; an empty mapped path or a failure
            // to create it is an error.
            if (mapped.empty() || !ForceDirectories(mapped))
                throw EOleException(Format("Não foi possível criar a pasta de log: %s", {aFolder}));
            return mapped;
        });
        fileName = SaveLogFile(folder, fileName, text);
    }
    if (onLogContent_)
        onLogContent_(*this, aName, aId, fileName, aContent);
    return fileName;
}

// --- Compression, hashing, secrets ------------------------------------------

std::string TqvtMirelUtils::DecompressBase64Gz(const std::string& aSource, bool aUseBase64,
                                               const std::string& aFilename) const
{
    // Text that is not Base64, empty input and bytes that do not inflate all give an empty result.
    // Only going over the size limit throws, and the file is written only after inflation
    // succeeds.
    std::optional<std::string> packed = aUseBase64 ? Base64Decode(aSource) : std::optional<std::string>(aSource);
    if (!packed || packed->empty())
        return {};
    const std::optional<std::string> text = Inflate(*packed, maxDecompressedSize_);
    if (!text)
        return {};
    if (!aFilename.empty())
        SaveToFileUtf8(*text, aFilename);
    return *text;
}

std::string TqvtMirelUtils::HashSha1Base64(const std::string& aText) const
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    // SHA-1 gives 20 bytes, which encode to 28 Base64 characters.
    if (EVP_Digest(aText.data(), aText.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        throw EOleException("Falha no cálculo do SHA-1");
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string TqvtMirelUtils::Encrypt(const std::string& aValue) const
{
    const KeyCopy key;
    // No key, an empty value or a value that already carries the prefix all come back unchanged,
    // so encrypting twice does not wrap a value again.
    if (!key || aValue.empty() || aValue.starts_with(kEncryptedPrefix))
        return aValue;
    return std::string(kEncryptedPrefix) + EncodeBase64(Seal(*key, aValue));
}

std::string TqvtMirelUtils::Decrypt(const std::string& aValue) const
{
    // A value without the prefix is returned as it is, so plain and encrypted settings can sit
    // side by side.
    if (!aValue.starts_with(kEncryptedPrefix))
        return aValue;
    const KeyCopy key;
    if (!key)
        throw EOleException("Valor cifrado, mas nenhuma chave de cifra foi definida");
    const std::optional<std::string> sealed = Base64Decode(std::string_view(aValue).substr(kEncryptedPrefix.size()));
    // Bad Base64 and a failed tag check end in the same error.
    const std::optional<std::string> plain = sealed ? Open(*key, *sealed) : std::nullopt;
    if (!plain)
        throw EOleException("Valor cifrado inválido: alterado ou cifrado com outra chave");
    return *plain;
}

void TqvtMirelUtils::SetEncryptionKey(std::string_view key)
{
    // The key must be exactly 32 raw bytes. It replaces any earlier key for every instance in the
    // process.
    if (key.size() != kKeySize)
        throw EOleException(Format("A chave de cifra deve ter %d bytes", {kKeySize}));
    KeyStore& store = Keys();
    std::lock_guard<std::mutex> guard(store.lock);
    std::memcpy(store.key.data(), key.data(), kKeySize);
    store.set = true;
}

void TqvtMirelUtils::ClearEncryptionKey()
{
    KeyStore& store = Keys();
    std::lock_guard<std::mutex> guard(store.lock);
    // After this, Encrypt passes values through unchanged and Decrypt throws on any prefixed
    // value.
    OPENSSL_cleanse(store.key.data(), store.key.size());
    store.set = false;
}

bool TqvtMirelUtils::HasEncryptionKey()
{
    KeyStore& store = Keys();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.set;
}

} // namespace qvt
