#include "engine/archive/archive_reader.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace moheng {
namespace {

// The inner archive of a .deb reads its bytes from the outer one's current entry.
la_ssize_t readInner(struct archive*, void* outer, const void** buffer) {
    static thread_local char block[kArchiveBlock];
    *buffer = block;
    return archive_read_data(static_cast<struct archive*>(outer), block, sizeof block);
}

// Whether the file is a tar or cpio under a compression: worth decompressing apart.
bool compressedStream(const std::string& path) {
    const ArchivePtr probe = newArchiveReader();
    struct archive_entry* entry = nullptr;
    if (!probe ||
        archive_read_open_filename(probe.get(), path.c_str(), kArchiveBlock) != ARCHIVE_OK ||
        archive_read_next_header(probe.get(), &entry) < ARCHIVE_WARN)
        return false;
    const int format = archive_format(probe.get()) & ARCHIVE_FORMAT_BASE_MASK;
    return archive_filter_count(probe.get()) > 1 &&
           (format == ARCHIVE_FORMAT_TAR || format == ARCHIVE_FORMAT_CPIO);
}

}  // namespace

// The decompressed bytes of a file, made on a thread of its own into a few blocks that the
// reader takes in turn: memory stays at kBlocks blocks, whatever the archive's size.
class DecompressingFeed {
public:
    explicit DecompressingFeed(const std::string& path) {
        for (std::unique_ptr<char[]>& block : m_blocks) {
            block.reset(new char[kFeedBlock]);
            m_free.push_back(block.get());
        }
        m_thread = std::thread([this, path] { run(path); });
    }
    ~DecompressingFeed() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    DecompressingFeed(const DecompressingFeed&) = delete;
    DecompressingFeed& operator=(const DecompressingFeed&) = delete;

    // libarchive's read callback: the next block, 0 at the end, -1 on failure.
    static la_ssize_t read(struct archive* reader, void* self, const void** buffer) {
        return static_cast<DecompressingFeed*>(self)->take(reader, buffer);
    }

private:
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kFeedBlock = std::size_t{1} << 20;

    la_ssize_t take(struct archive* reader, const void** buffer) {
        std::unique_lock lock(m_mutex);
        // The block handed out before is the reader's no more.
        if (m_inUse != nullptr) m_free.push_back(std::exchange(m_inUse, nullptr));
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_filled.empty() || m_ended; });
        if (m_filled.empty()) {
            if (m_error.empty()) return 0;
            archive_set_error(reader, EIO, "%s", m_error.c_str());
            return -1;
        }
        const auto [block, size] = m_filled.front();
        m_filled.pop_front();
        m_inUse = block;
        *buffer = block;
        return static_cast<la_ssize_t>(size);
    }

    void run(const std::string& path) {
        const ArchivePtr raw(archive_read_new());
        struct archive_entry* entry = nullptr;
        std::string error;
        if (!raw || archive_read_support_filter_all(raw.get()) < ARCHIVE_WARN ||
            archive_read_support_format_raw(raw.get()) != ARCHIVE_OK ||
            archive_read_open_filename(raw.get(), path.c_str(), kArchiveBlock) != ARCHIVE_OK ||
            archive_read_next_header(raw.get(), &entry) < ARCHIVE_WARN)
            error = raw ? archiveErrorOf(raw.get()) : "out of memory";
        while (error.empty()) {
            char* block = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_free.empty() || m_stopping; });
                if (m_stopping) return;
                block = m_free.back();
                m_free.pop_back();
            }
            const la_ssize_t got = archive_read_data(raw.get(), block, kFeedBlock);
            if (got < 0) error = archiveErrorOf(raw.get());
            if (got <= 0) {
                const std::lock_guard lock(m_mutex);
                m_free.push_back(block);
                break;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_filled.emplace_back(block, static_cast<std::size_t>(got));
            }
            m_changed.notify_all();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            m_error = std::move(error);
        }
        m_changed.notify_all();
    }

    std::unique_ptr<char[]> m_blocks[kBlocks];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char*> m_free;
    std::deque<std::pair<char*, std::size_t>> m_filled;
    char* m_inUse = nullptr;
    bool m_stopping = false;
    bool m_ended = false;
    std::string m_error;
    std::thread m_thread;
};

ArchivePtr newArchiveReader() {
    ArchivePtr reader(archive_read_new());
    if (reader) {
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_all(reader.get());
    }
    return reader;
}

std::string archiveErrorOf(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
}

ArchiveReader::ArchiveReader(const std::string& path) {
    m_outer = newArchiveReader();
    if (!m_outer) {
        m_error = "out of memory";
        return;
    }
    if (compressedStream(path)) m_feed = std::make_unique<DecompressingFeed>(path);
    const int opened = m_feed
                           ? archive_read_open(m_outer.get(), m_feed.get(), nullptr,
                                               DecompressingFeed::read, nullptr)
                           : archive_read_open_filename(m_outer.get(), path.c_str(), kArchiveBlock);
    if (opened != ARCHIVE_OK) {
        m_error = archiveErrorOf(m_outer.get());
        return;
    }
    m_current = m_outer.get();
    if (!next()) return;
    if (m_entry != nullptr &&
        (archive_format(m_outer.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR &&
        std::strcmp(archive_entry_pathname(m_entry), "debian-binary") == 0)
        openPackageData();
}

// A package: its files are those of data.tar.*.
void ArchiveReader::openPackageData() {
    while (next() && m_entry != nullptr) {
        const char* name = archive_entry_pathname(m_entry);
        if (name != nullptr && std::strncmp(name, "data.tar", 8) == 0) break;
    }
    if (!m_error.empty()) return;
    if (m_entry == nullptr) {
        m_error = "a Debian package without data.tar";
        return;
    }
    m_inner = newArchiveReader();
    if (!m_inner || archive_read_open(m_inner.get(), m_outer.get(), nullptr, readInner, nullptr) !=
                        ARCHIVE_OK) {
        m_error = m_inner ? archiveErrorOf(m_inner.get()) : "out of memory";
        return;
    }
    m_current = m_inner.get();
    next();
}

bool ArchiveReader::next() {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(m_current, &entry);
    if (status == ARCHIVE_EOF) {
        m_entry = nullptr;
        return false;
    }
    if (status < ARCHIVE_WARN) {
        m_error = archiveErrorOf(m_current);
        m_entry = nullptr;
        return false;
    }
    m_entry = entry;
    return true;
}

ArchiveReader::~ArchiveReader() = default;

std::string listedArchiveName(const char* raw) {
    std::string_view name = raw != nullptr ? raw : "";
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (name == ".") name = {};
    return std::string(name);
}

}  // namespace moheng
