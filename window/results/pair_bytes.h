#pragma once
// The bytes of a pair of files, read through descriptors opened on the paths' own bytes
// (a name is never converted): whole when small enough to hold, else streamed a chunk at
// a time, to find where the two differ.

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

namespace moheng {

// Files up to this size are read whole (text, image, hex views); a larger one is only
// streamed, to the first differing region.
inline constexpr std::int64_t kWholeFileLimit = 64LL * 1024 * 1024;

// A file open for reading, or closed when it could not be opened.
class PairFile {
public:
    explicit PairFile(const std::string& path);
    ~PairFile();
    PairFile(const PairFile&) = delete;
    PairFile& operator=(const PairFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }
    std::int64_t size() const { return m_size; }
    // Up to length bytes from offset; fewer at the end; nothing when a read fails.
    std::optional<QByteArray> read(std::int64_t offset, std::int64_t length) const;
    std::optional<QByteArray> readAll() const { return read(0, m_size); }

private:
    int m_fd = -1;
    int m_error = 0;
    std::int64_t m_size = 0;
};

// The first offset at or after from where the two differ (one ending counts), streamed
// in chunks; nothing when they are equal from there on, or a read failed (failed set).
std::optional<std::int64_t> firstDifference(const PairFile& a, const PairFile& b, std::int64_t from,
                                            bool* failed = nullptr);
// The offset where the differing run that starts at from ends (the next equal byte, or
// the end of the longer file), looking at most limit bytes ahead.
std::int64_t endOfDifference(const PairFile& a, const PairFile& b, std::int64_t from,
                             std::int64_t limit);

}  // namespace moheng
