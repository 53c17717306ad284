#pragma once
// TqvtMirelUtils: the automation server's utility object. File, path, text,
// XML, hashing, compression and stored-secret helpers that the CT-e units
// call. Everything here is platform: it knows nothing of CT-e documents and
// raises only EOleException, with the reason of the failure as its message.
//
// Stored secrets (Encrypt/Decrypt) use one process-wide key that the host
// sets once with SetEncryptionKey, before any component reads or writes its
// configuration: the components make their utility objects privately and on
// demand, so a per-object setting could not reach them all. Without a key,
// values are stored and read plain.

#include "platform/rtl/Component.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

class TqvtMirelUtils;

/// Handler of OnLogContent: (sender, kind, id, file name without folder, content).
using TOnLogContentEvent = std::function<void(TqvtMirelUtils& sender, const std::string& aName,
                                              const std::string& aId, const std::string& aFilename,
                                              const std::string& aContent)>;

class TqvtMirelUtils : public TComponent {
public:
    /// Largest text DecompressBase64Gz unpacks unless told otherwise (64 MiB).
    static constexpr size_t kDefaultMaxDecompressedSize = 64u * 1024u * 1024u;
    /// Prefix of an encrypted value.
    static constexpr std::string_view kEncryptedPrefix = "enc:v1:";

    explicit TqvtMirelUtils(TComponent* owner = nullptr);
    ~TqvtMirelUtils() override;

    std::string ClassName() const override { return "TqvtMirelUtils"; }

    // --- Paths and files --------------------------------------------------

    /// A configured path made absolute (see MapPath): relative names lie under
    /// the start-up folder, an existing folder ends in "/".
    std::string ExpandPath(const std::string& aPath) const;
    /// The start-up folder, with a trailing "/".
    std::string GetActualDir() const;
    /// The whole file as text (UTF-8, Windows-1252 fallback, BOM dropped).
    std::string LoadFromFile(const std::string& aFilename) const;
    /// Writes the text to the file as UTF-8 without BOM, replacing it whole
    /// or not at all (a temporary beside it, then a rename; mode 0666 less
    /// the umask).
    void SaveToFile(const std::string& aContent, const std::string& aFilename) const;
    /// The same as SaveToFile: this library writes every text as UTF-8.
    void SaveToFileUtf8(const std::string& aContent, const std::string& aFilename) const;
    /// SaveToFileUtf8 of one text to several files, flushed to disk once for
    /// all of them (see WriteSameFileAtomic); raises at the first file that
    /// cannot be written, those before it being in place.
    void SaveToFilesUtf8(const std::string& aContent, const std::vector<std::string>& aFilenames) const;
    /// Appends the text as one line: CR LF is added unless it already ends
    /// in a line break. The file is created when missing.
    void AppendToFile(const std::string& aContent, const std::string& aFilename) const;

    // --- XML ----------------------------------------------------------------

    /// The text content of the aIndex-th (from 0) element named aTag (local
    /// name, any namespace) inside an element named aParentTag, or anywhere
    /// when aParentTag is empty; empty when absent. Raises on text that is not XML.
    std::string GetValueTag(const std::string& aTag, const std::string& aXml, const std::string& aParentTag,
                            int aIndex) const;
    /// Selects the first node of aXpath in aXml. aNamespace binds prefixes
    /// with declarations such as xmlns:p="uri" (blank-separated; empty for
    /// none). aValue gets the node's XML, carrying the namespace declarations
    /// it inherits, or its text when aTextContent is true; it is cleared when
    /// nothing matches. True on a match. Raises on text that is not XML and on
    /// an expression that does not compile (an undeclared prefix, say).
    bool XPathSelectSingleNode(const std::string& aXml, const std::string& aXpath, std::string& aValue,
                               const std::string& aNamespace, bool aTextContent) const;
    /// As XPathSelectSingleNode for every matching node, in document order.
    bool XPathSelectNodes(const std::string& aXml, const std::string& aXpath, std::vector<std::string>& aValues,
                          const std::string& aNamespace, bool aTextContent) const;
    /// The namespace URI of the root element; empty when it has none.
    std::string GetXMLNamespace(const std::string& aXml) const;
    /// The value of the root element's attribute number aIndex (from 0),
    /// namespace declarations counted first, in the order written; empty when
    /// there is no such attribute.
    std::string GetXMLAttributeByIndex(const std::string& aXml, int aIndex) const;
    /// True when the text is a well-formed XML document that this library
    /// accepts (no DOCTYPE).
    bool IsValidXml(const std::string& aXml) const;

    // --- Text ---------------------------------------------------------------

    /// The text without a leading UTF-8 byte-order mark.
    std::string RemoveBOM(const std::string& aText) const;
    /// Escapes every bare "&" as "&amp;"; entities already written (the five
    /// of XML and character references) and markup stay as they are, so
    /// escaping twice changes nothing.
    std::string Escape(const std::string& aText) const;
    /// Latin letters with accents (and the ordinal signs) replaced by their base letter.
    std::string RemoveAccents(const std::string& aText) const;
    /// aText with "0" put in front until it is aLength characters long; never cut.
    std::string Czro(const std::string& aText, int aLength) const;
    /// The value of the "name=value" line of aParams whose name equals
    /// aParamName, ignoring ASCII case; empty when there is none.
    std::string GetValueParam(const std::string& aParams, const std::string& aParamName) const;
    /// The parts of aText between aDelimiter, each trimmed of blanks; empty
    /// parts are dropped, so an empty text or a trailing delimiter adds none.
    std::vector<std::string> ParseString(const std::string& aText, const std::string& aDelimiter) const;

    // --- Logs ---------------------------------------------------------------

    /// A log file name: the local time "YYYY-MM-DD-HH-NN-SS-Z", "-" and aId
    /// when given, "-", aSufix and ".xml". Both parts must be made of
    /// [A-Za-z0-9._-], else EOleException before any file is touched.
    std::string GetLogFileName(const std::string& aSufix, const std::string& aId) const;
    /// The log file name one millisecond after the time stamp aFileName
    /// begins with, the rest kept ("...-07-45-sit.xml" gives "...-07-46-sit.xml");
    /// empty when aFileName does not begin with such a time stamp.
    std::string GetNextLogFileName(const std::string& aFileName) const;
    /// Writes aText to aFolder + aFileName whole, and never over an existing
    /// file: when the name is taken (another component of the process, or
    /// another process, wrote a log of the same kind and id in the same
    /// millisecond), the next free millisecond of the same name is taken.
    /// The name is claimed in one step, with no test-then-write race.
    /// Returns the name written; raises when the name is taken and is not a
    /// log name.
    std::string SaveLogFile(const std::string& aFolder, const std::string& aFileName, const std::string& aText) const;
    /// Whether SaveLog writes files (true from construction).
    bool SaveLogToFile() const { return saveLogToFile_; }
    void SetSaveLogToFile(bool value) { saveLogToFile_ = value; }
    /// Writes one exchange log: while SaveLogToFile is on, aContent goes to
    /// aFolder + GetLogFileName(aName, aId) (through SaveLogFile), each line
    /// ended by CR LF; then OnLogContent fires with the bare file name,
    /// whether or not a file was written. Returns the file name without folder.
    std::string SaveLog(const std::string& aFolder, const std::string& aName, const std::string& aId,
                        const std::string& aContent);
    const TOnLogContentEvent& OnLogContent() const { return onLogContent_; }
    void SetOnLogContent(TOnLogContentEvent handler) { onLogContent_ = std::move(handler); }

    // --- Compression, hashing, secrets --------------------------------------

    /// The gzip (or zlib) stream in aSource, Base64-decoded first when
    /// aUseBase64, unpacked as text; empty for input that is not such a
    /// stream. Unpacking more than MaxDecompressedSize bytes raises. When
    /// aFilename is not empty the text is also written there.
    std::string DecompressBase64Gz(const std::string& aSource, bool aUseBase64, const std::string& aFilename) const;
    size_t MaxDecompressedSize() const { return maxDecompressedSize_; }
    void SetMaxDecompressedSize(size_t value) { maxDecompressedSize_ = value; }
    /// Base64 of the SHA-1 digest of the text's bytes.
    std::string HashSha1Base64(const std::string& aText) const;
    /// "enc:v1:" + Base64(nonce, AES-256-GCM cipher text, tag) under the
    /// process-wide key. Without a key, an empty text or a value that is
    /// already encrypted, the value is returned unchanged.
    std::string Encrypt(const std::string& aValue) const;
    /// Undoes Encrypt. Values without the prefix are plain and come back
    /// unchanged. An encrypted value with no key set, or one that was altered
    /// or made under another key, raises.
    std::string Decrypt(const std::string& aValue) const;

    /// Sets the process-wide key of Encrypt/Decrypt: exactly 32 bytes.
    static void SetEncryptionKey(std::string_view key);
    /// Forgets the key (the memory is wiped); values then stay plain.
    static void ClearEncryptionKey();
    static bool HasEncryptionKey();

private:
    bool saveLogToFile_ = true;
    size_t maxDecompressedSize_ = kDefaultMaxDecompressedSize;
    TOnLogContentEvent onLogContent_;
};

} // namespace qvt
