#include "dataentry/qvtCTeXsdFileCache.h"

#include "platform/rtl/FileStamp.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFile.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace qvt::xsdcache {

namespace {

// A file last changed long enough ago that a change now would show in its stamp.
bool Settled(const FileStamp& stamp)
{
    constexpr long long kSettleSeconds = 2;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return stamp.modifiedSeconds + kSettleSeconds <= std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// Values read from files, by key, each with the stamp of its file.
template <class Value>
class StampedCache {
public:
    template <class Read>
    std::shared_ptr<const Value> Get(const std::string& key, const std::string& path, Read read)
    {
        const FileStamp before = FileStamp::Of(path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = entries_.find(key);
            if (found != entries_.end() && found->second.stamp == before)
                return found->second.value;
        }
        std::shared_ptr<const Value> fresh = read();
        // A file that changed while it was read may not be what `before`
        // describes, and one written a moment ago may be written again
        // within the same tick of the file system's clock, leaving its stamp
        // as it was: either is used this once and read again next time.
        if (FileStamp::Of(path) == before && Settled(before)) {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_[key] = Entry{before, fresh};
        }
        return fresh;
    }

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const Value> value;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace

MappingFileText::MappingFileText(const std::string& fileName)
    : ini(fileName), table(TqvtMappingFile::FromIni(ini))
{
}

std::shared_ptr<const MappingFileText> MappingFile(const std::string& fileName)
{
    static StampedCache<MappingFileText> cache;
    const std::string path = AbsoluteFromStartup(fileName);
    return cache.Get(path, path, [&] { return std::make_shared<const MappingFileText>(path); });
}

std::shared_ptr<const TqvtXmlSchema> SchemaDocument(const std::string& path, const std::string& name)
{
    static StampedCache<TqvtXmlSchema> cache;
    return cache.Get(path + '\n' + name, path, [&] {
        auto schema = std::make_shared<TqvtXmlSchema>();
        schema->SetXMl(ReadTextFile(path));
        schema->XmlSchemaName = name;
        schema->XmlSchemaFile = path;
        return std::shared_ptr<const TqvtXmlSchema>(std::move(schema));
    });
}

} // namespace qvt::xsdcache
