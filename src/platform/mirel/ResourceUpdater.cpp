/*
 * Fetches a zip over HTTPS into memory, takes its one entry out in memory, and writes that entry
 * over a target file. UpdateResource runs Download, then UnpackSingleEntry, then
 * ReplaceAtomically. Each raises EOleException on failure, so the target is reached only after the
 * download and every archive check have passed. Two caps bound memory: one on the zip's bytes
 * while downloading, one on the entry's bytes while unpacking. The HTTP settings are held by
 * reference and read again by each download.
 */
#include "platform/mirel/ResourceUpdater.h"

#include "platform/mirel/CurlEasy.h"
#include "platform/rtl/TextFile.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace qvt {

namespace {

// Shared between Download and the curl write callback: the bytes kept so far, the cap they must
// stay within, and whether the callback refused data.
struct DownloadBuffer {
    std::string bytes;
    std::size_t limit = 0;
    bool overflow = false;
};

// Returning 0 instead of the count handed in makes libcurl abort the transfer with a write error.
// For example, with a limit of 100 and 90 bytes kept, a 20-byte chunk is refused whole and none of
// it is kept.
size_t CollectDownload(char* data, size_t size, size_t count, void* user)
{
    auto* buffer = static_cast<DownloadBuffer*>(user);
    const size_t bytes = size * count;
    if (buffer->bytes.size() + bytes > buffer->limit) {
        buffer->overflow = true;
        return 0;
    }
    buffer->bytes.append(data, bytes);
    return bytes;
}

std::string Download(const IHttpSettings& settings, const std::string& url,
                     std::size_t maxBytes, int timeLimitMs)
{
    const std::string target = RedactUrl(url);
    CurlEasy curl;
    RequireHttps(curl, url);
    ApplyTlsPolicy(curl, {settings.CaBundle(), settings.IgnoreInvalidCertificates()});
    ApplyProxy(curl, settings);
    curl.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimitMs));
    // libcurl refuses a transfer whose announced size exceeds this; a body sent without an
    // announced size is bounded by CollectDownload instead.
    curl.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    DownloadBuffer buffer;
    buffer.limit = maxBytes;
    curl.Set(CURLOPT_WRITEFUNCTION, &CollectDownload);
    curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(&buffer));
    try {
        curl.Perform(target);
    } catch (const EOleException&) {
        // The overflow flag or curl's file-size code marks a size refusal, which gets its own
        // message; any other failure passes on unchanged.
        if (buffer.overflow || curl.LastCode() == CURLE_FILESIZE_EXCEEDED)
            throw EOleException("Arquivo em " + target + " excede o limite de " +
                                std::to_string(maxBytes) + " bytes.");
        throw;
    }
    const long status = curl.ResponseCode();
    // Only 200 is accepted; any other status, including 204 or 206, is refused.
    if (status != 200)
        throw EOleException("Falha ao baixar " + target + ": HTTP " + std::to_string(status) + ".");
    return std::move(buffer.bytes);
}

// An entry name that could lead out of a folder if anyone ever used it as a
// path is refused outright, even though only its content is kept.
bool IsSafeEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
        return false;
    // Splits on '/' and checks each part: "a/b" yields "a" then "b" and passes, while "a//b"
    // yields an empty part and "a/./b" a "." part, and both are refused. Leading and trailing
    // slashes are refused above, so an empty part here comes only from a doubled slash.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == ".." || part == "." || part.empty())
            return false;
        start = end + 1;
    }
    return true;
}

struct ZipArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The single entry's content, checked for count, name, size and CRC.
std::string UnpackSingleEntry(const std::string& zipBytes, std::size_t maxEntryBytes,
                              const std::string& source)
{
    const std::string bad = "Arquivo compactado inválido em " + source;
    zip_error_t error;
    zip_error_init(&error);
    // The source reads zipBytes in place without owning it (the 0 argument), so zipBytes must
    // outlive the archive; it does, since both end with this function.
    zip_source_t* zipSource = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error);
    if (!zipSource) {
        zip_error_fini(&error);
        throw EOleException(bad + ".");
    }
    std::unique_ptr<zip_t, ZipArchiveCloser> archive(
        zip_open_from_source(zipSource, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    // After a failed open the source still belongs to this code, hence the explicit free; once the
    // open succeeds the archive owns it, and zip_discard releases both.
    if (!archive) {
        zip_source_free(zipSource);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw EOleException(bad + " (" + why + ").");
    }
    zip_error_fini(&error);

    // An empty archive and one with two or more entries are both refused, with the count put into
    // the message.
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries != 1)
        throw EOleException("O arquivo compactado em " + source +
                            " deve conter exatamente um arquivo; contém " +
                            std::to_string(entries) + ".");
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), 0, 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME) ||
        !(info.valid & ZIP_STAT_SIZE))
        throw EOleException(bad + ".");
    const std::string name = info.name;
    if (!IsSafeEntryName(name))
        throw EOleException("Nome de arquivo não permitido no arquivo compactado: " + name);
    // An early refusal based on the declared size; the read loop below enforces the cap again on
    // the bytes that actually arrive.
    if (info.size > maxEntryBytes)
        throw EOleException("O arquivo " + name + " excede o limite de " +
                            std::to_string(maxEntryBytes) + " bytes.");

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), 0, 0));
    if (!file)
        throw EOleException(bad + " (" + zip_strerror(archive.get()) + ").");
    // The declared size is not trusted: reading stops at the cap whatever the header says.
    std::string content;
    char chunk[16384];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
        if (got < 0)
            throw EOleException(bad + " (" + zip_file_strerror(file.get()) + ").");
        if (got == 0)
            break;
        // Checked before appending, so content never grows past the cap. With a cap of 20000, a
        // first 16384-byte chunk is kept and any second chunk larger than 3616 bytes is refused.
        if (content.size() + static_cast<size_t>(got) > maxEntryBytes)
            throw EOleException("O arquivo " + name + " excede o limite de " +
                                std::to_string(maxEntryBytes) + " bytes.");
        content.append(chunk, static_cast<size_t>(got));
    }
    // The bytes read must equal the size the entry declares; a header that claims more or less
    // than the data holds is refused.
    if (content.size() != info.size)
        throw EOleException(bad + " (tamanho divergente).");
    return content;
}

// The list keeps the mode it had, a new one the usual mode, each within the
// process's umask as every file the library writes. The umask is never set:
// it belongs to every thread of the host, and files other threads create
// meanwhile would take the changed one.
mode_t NewFileMode(const std::string& target)
{
    struct stat info {};
    // The mask keeps the permission bits, including set-id and sticky, and drops the file-type
    // bits.
    if (::stat(target.c_str(), &info) == 0)
        return info.st_mode & 07777;
    return kNewFileMode;
}

// Writes beside the target and renames over it, so readers see the old file
// or the new one, never a part of either.
void ReplaceAtomically(const std::string& target, const std::string& content)
{
    const std::filesystem::path targetPath(target);
    // A bare file name has an empty parent, so the current folder is the one that is checked and
    // synced.
    const std::string folder = targetPath.parent_path().empty() ? std::string(".")
                                                                : targetPath.parent_path().string();
    std::error_code ec;
    // With an error_code, a folder that cannot be inspected counts as missing instead of raising a
    // filesystem exception.
    if (!std::filesystem::is_directory(folder, ec))
        throw EOleException("Pasta de destino não existe: " + folder);
    if (std::filesystem::is_directory(targetPath, ec))
        throw EOleException("O destino é uma pasta: " + target);
    try {
        WriteFileAtomic(target, content, NewFileMode(target));
    } catch (const Exception& e) {
        throw EOleException("Não foi possível substituir " + target + ": " + e.Message());
    }
    // Syncing the folder after the rename makes the new directory entry durable; if the folder
    // cannot be opened, this step is skipped and the update still succeeds.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

// Only a reference is kept, so the settings object must outlive the updater.
ResourceUpdater::ResourceUpdater(const IHttpSettings& settings) : settings_(settings) {}

void ResourceUpdater::UpdateResource(const std::string& aUrlResource,
                                     const std::string& aResourceFilename)
{
    // Checked before any network traffic takes place.
    if (aResourceFilename.empty())
        throw EOleException("Arquivo de destino não informado.");
    const std::string target = MapConfiguredPath(aResourceFilename);
    const std::string zipBytes = Download(settings_, aUrlResource, maxDownloadBytes_, timeLimitMs_);
    // Messages name RedactUrl's form of the address, not aUrlResource as given.
    const std::string content = UnpackSingleEntry(zipBytes, maxEntryBytes_, RedactUrl(aUrlResource));
    ReplaceAtomically(target, content);
}

} // namespace qvt
