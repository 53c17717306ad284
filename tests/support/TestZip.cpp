/*
 * Builds a zip archive entirely in memory with libzip and returns its bytes. A growable buffer
 * source is kept alive past the archive's close, each entry is added from the caller's strings,
 * closing the archive writes the finished zip into that buffer, and the buffer is then stat-ed,
 * opened and read back whole. Any libzip failure throws std::runtime_error naming the step that
 * failed.
 */
#include "support/TestZip.h"

#include <zip.h>

#include <stdexcept>

namespace qvt::test {

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throw std::runtime_error("MakeZip: buffer");
    // The extra reference keeps zip_close and zip_discard from freeing the buffer, which is why
    // every path afterwards frees it explicitly.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error("MakeZip: open");
    }
    for (const auto& [name, content] : entries) {
        // With freep 0 the source points at content's bytes without copying, so they must stay
        // valid until zip_close reads them.
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!data || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(data);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("MakeZip: add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("MakeZip: close");
    }
    std::string bytes;
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_source_stat(buffer, &info) != 0 || zip_source_open(buffer) != 0) {
        zip_source_free(buffer);
        throw std::runtime_error("MakeZip: read back");
    }
    bytes.resize(info.size);
    const zip_int64_t got = zip_source_read(buffer, bytes.data(), info.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (got != static_cast<zip_int64_t>(info.size))
        throw std::runtime_error("MakeZip: short read");
    zip_error_fini(&error);
    return bytes;
}

} // namespace qvt::test
