/*
 * Reads regular files by offset and compares two of them without loading either whole. The
 * constructor fixes descriptor, size and error once, and read() works from those, so it keeps no
 * position and calls may come in any order. firstDifference() walks both files chunk by chunk to
 * where a differing run begins, and endOfDifference() takes that offset and looks for where the
 * run stops.
 */
#include "window/results/pair_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace moheng {
namespace {

constexpr std::int64_t kChunk = 1024 * 1024;

}  // namespace

PairFile::PairFile(const std::string& path) {
    // O_NONBLOCK lets the open of a pipe return at once instead of waiting for a writer, so the
    // fstat below gets the chance to turn it down.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    struct stat st;
    const bool stated = ::fstat(m_fd, &st) == 0;
    // The error is stored before close(), which may change errno, and m_fd goes back to -1 so that
    // isOpen() is false and the destructor does not close it twice.
    if (!stated || !S_ISREG(st.st_mode)) {
        // Only regular files are compared: a device or a pipe could block or never end.
        m_error = stated ? EINVAL : errno;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_size = st.st_size;
}

PairFile::~PairFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<QByteArray> PairFile::read(std::int64_t offset, std::int64_t length) const {
    if (m_fd < 0) return std::nullopt;
    // An offset at or past the end gives length 0, so the result is an empty array, not nullopt,
    // which is kept for failures.
    length = std::max<std::int64_t>(0, std::min(length, m_size - offset));
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, bytes.data() + done, static_cast<size_t>(length - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;  // shrank while read
        done += got;
    }
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

std::optional<std::int64_t> firstDifference(const PairFile& a, const PairFile& b, std::int64_t from,
                                            bool* failed) {
    if (failed != nullptr) *failed = false;
    const std::int64_t common = std::min(a.size(), b.size());
    // Only offsets both files have are compared here; a difference in length is settled after the
    // loop.
    for (std::int64_t at = from; at < common; at += kChunk) {
        const std::optional<QByteArray> left = a.read(at, kChunk);
        const std::optional<QByteArray> right = b.read(at, kChunk);
        if (!left || !right) {
            if (failed != nullptr) *failed = true;
            return std::nullopt;
        }
        const qsizetype n = std::min(left->size(), right->size());
        const auto [l, r] = std::mismatch(left->cbegin(), left->cbegin() + n, right->cbegin());
        if (l != left->cbegin() + n) return at + (l - left->cbegin());
        if (n < kChunk && at + n < common) return at + n;  // a side shrank while read
    }
    // With sizes 10 and 15 and equal first 10 bytes, the answer is 10, where the shorter file
    // ends.
    if (a.size() != b.size() && from <= common) return std::max(from, common);
    return std::nullopt;
}

std::int64_t endOfDifference(const PairFile& a, const PairFile& b, std::int64_t from,
                             std::int64_t limit) {
    const std::int64_t common = std::min(a.size(), b.size());
    const std::int64_t longest = std::max(a.size(), b.size());
    if (from >= common) return longest;
    // The limit caps the bytes held, so a result of from + limit can mean that the run goes on.
    const std::int64_t span = std::min(limit, common - from);
    const std::optional<QByteArray> left = a.read(from, span);
    const std::optional<QByteArray> right = b.read(from, span);
    if (!left || !right) return from + span;
    const qsizetype n = std::min(left->size(), right->size());
    for (qsizetype i = 0; i < n; ++i)
        if ((*left)[i] == (*right)[i]) return from + i;
    // With sizes 100 and 120 and from 90, ten unequal bytes reach 100, so the run takes in the
    // longer tail and ends at 120.
    return from + n == common ? longest : from + n;
}

}  // namespace moheng
