#pragma once
// Reading an archive front to back, for the listing and the content comparison alike: an
// archive opened at its first entry, a Debian package at the first entry of the data.tar.*
// inside it.
//
// Threads: one reader per thread.

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moheng {

inline constexpr std::size_t kArchiveBlock = std::size_t{64} << 10;

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// A reader that knows every filter and format; null when out of memory.
ArchivePtr newArchiveReader();

// What the reader said of its last failure.
std::string archiveErrorOf(struct archive* a);

class DecompressingFeed;

class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Reads the next header; false at the end or on an error (then error() says it).
    bool next();

    // The entry just read; null at the end.
    struct archive_entry* entry() const {
        return m_entry;
    }
    // Where the entry's data is read from.
    struct archive* reader() const {
        return m_current;
    }
    const std::string& error() const { return m_error; }

private:
    void openPackageData();

    // A compressed tar is decompressed on a thread of its own, ahead of the reading, as
    // "zstd -d | tar" would: declared first, so that it outlives the readers fed by it.
    std::unique_ptr<DecompressingFeed> m_feed;
    ArchivePtr m_outer;
    ArchivePtr m_inner;
    struct archive* m_current = nullptr;
    struct archive_entry* m_entry = nullptr;
    std::string m_error;
};

// "./a/b/" → "a/b": the name as the walk would give it below the top. Nothing else is
// changed: ".." and a leading "/" stay, so that such a name never meets a folder's.
std::string listedArchiveName(const char* raw);

}  // namespace moheng
