#include "engine/platform/file_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {
constexpr std::size_t kFlushAt = 1 << 20;
}

std::optional<std::string> followLinks(const std::string& path) {
    std::string at = path;
    // As many links as the kernel follows in one path.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (sys::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = sys::readlink(at.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(length));
        if (link.front() != '/') {
            const std::size_t slash = at.rfind('/');
            if (slash != std::string::npos) link.insert(0, at.substr(0, slash + 1));
        }
        at = std::move(link);
    }
    return std::nullopt;
}

BufferedFile::~BufferedFile() { close(); }

FileWrite BufferedFile::openBlocking(const std::string& path, int flags) {
    close();
    m_failed = false;
    m_error = 0;
    // Opened non-blocking, so that a pipe with no reader fails at once instead of hanging
    // the job; then blocking, or a pipe would fail as soon as its reader fell behind.
    m_fd = sys::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (m_fd < 0) {
        fail();
        return FileWrite::failed(m_error);
    }
    const int status = ::fcntl(m_fd, F_GETFL);
    if (status < 0 || ::fcntl(m_fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        fail();
        m_fd = platform::closeKeepingErrno(m_fd);
        return FileWrite::failed(m_error);
    }
    return FileWrite::written();
}

FileWrite BufferedFile::openTruncating(const std::string& path) {
    return openBlocking(path, O_CREAT | O_TRUNC);
}

FileWrite BufferedFile::openReplacing(const std::string& path) {
    const FileWrite opened = openBlocking(path, 0);
    if (opened) m_emptyPending = true;
    return opened;
}

void BufferedFile::discard() {
    m_buffer.clear();
    m_emptyPending = false;
    close();
}

void BufferedFile::adopt(int fd) {
    close();
    m_failed = false;
    m_error = 0;
    m_fd = fd;
}

void BufferedFile::flushIfLarge() {
    if (m_buffer.size() >= kFlushAt) flush();
}

void BufferedFile::flush() {
    if (m_emptyPending) {
        m_emptyPending = false;
        if (sys::ftruncate(m_fd, 0) != 0) fail();
    }
    std::size_t done = 0;
    while (done < m_buffer.size() && !m_failed) {
        const ssize_t wrote = sys::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) fail();
        if (wrote == 0) {
            errno = EIO;  // a device that takes nothing more
            fail();
        } else
            done += static_cast<std::size_t>(wrote);
    }
    m_buffer.clear();
}

FileWrite BufferedFile::outcome() const {
    return m_failed ? FileWrite::failed(m_error) : FileWrite::written();
}

FileWrite BufferedFile::close() {
    if (m_fd < 0) return outcome();
    flush();
    if (sys::close(m_fd) != 0) fail();
    m_fd = -1;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    return outcome();
}

FileWrite BufferedFile::writeToDisk(const std::function<int(int fd)>& sync) {
    if (m_fd < 0) return outcome();
    flush();
    // EINVAL: a file system that has nothing to put on a disk.
    if (!m_failed && sync && sync(m_fd) != 0 && errno != EINVAL) fail();
    return close();
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
    if (m_done || m_temporary.empty()) return;
    m_done = true;
    m_file.close();
    sys::unlink(m_temporary.c_str());
}

namespace {

constexpr std::size_t kRandomLetters = 6;

std::string folderOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// Removes the temporary files of the target that a killed write left in its folder.
void removeUnfinished(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = folderOf(target);
    const std::string_view base = slash == std::string::npos
                                      ? std::string_view(target)
                                      : std::string_view(target).substr(slash + 1);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (isUnfinishedNameOf(entry->d_name, base))
            sys::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

bool isUnfinishedNameOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kUnfinishedMark.size() + kRandomLetters ||
        !name.starts_with(base) ||
        name.substr(base.size(), kUnfinishedMark.size()) != kUnfinishedMark)
        return false;
    for (const char c : name.substr(name.size() - kRandomLetters)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

FileWrite AtomicFile::open() {
    removeUnfinished(m_target);
    // As mkstemp names them, but created with the caller's mode under the umask.
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = m_target + std::string(kUnfinishedMark) + "XXXXXX";
        for (std::size_t i = m_temporary.size() - 6; i < m_temporary.size(); ++i)
            m_temporary[i] = kLetters[random() % (sizeof kLetters - 1)];
        const int fd =
            sys::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m_mode);
        if (fd >= 0) {
            m_file.adopt(fd);
            return FileWrite::written();
        }
        if (errno != EEXIST) break;
    }
    m_error = errno;
    m_temporary.clear();
    return FileWrite::failed(m_error);
}

FileWrite AtomicFile::commit() {
    if (m_temporary.empty()) return FileWrite::failed(m_error);
    m_done = true;
    const FileWrite written = m_file.writeToDisk(m_sync);
    m_error = written.error;
    if (!written || sys::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        if (written) m_error = errno;
        const int error = m_error;
        sys::unlink(m_temporary.c_str());
        return FileWrite::failed(error);
    }
    if (!m_sync) return FileWrite::written();
    // The rename itself lasts only once the folder is on the disk. A folder that cannot be
    // opened for reading cannot be synced, and the rename stands as the kernel keeps it.
    const platform::FileDescriptor folder(
        sys::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && m_sync(folder.get()) != 0 && errno != EINVAL) {
        m_error = errno;
        return FileWrite::failed(m_error);
    }
    return FileWrite::written();
}

}  // namespace moheng
