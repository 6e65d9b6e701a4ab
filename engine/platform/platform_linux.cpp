// The Linux calls behind platform.h.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"

namespace moheng::platform {
namespace {

static_assert(offsetof(FolderRecord, reclen) == 16 && offsetof(FolderRecord, type) == 18 &&
                  offsetof(FolderRecord, name) == 19,
              "FolderRecord must match the kernel's getdents64 record");

// Set once the kernel has answered that it has no openat2.
std::atomic<bool> g_noOpenat2{false};

// After openat2 failed: whether the same open without it may be tried, from errno.
bool openat2CanFallBack() {
    switch (errno) {
        case ENOSYS:
            g_noOpenat2.store(true, std::memory_order_relaxed);
            return true;
        case EPERM:   // a syscall filter that does not know openat2
        case EAGAIN:  // a rename elsewhere raced the lookup
            return true;
        default:
            return false;
    }
}

long openBeneath(int dirFd, const char* path, bool last) {
    open_how how{};
    how.flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return sys::openat2(dirFd, path, how);
}

// openat2 on the path, cut into pieces short enough for one call each; names are at most
// NAME_MAX bytes, so every long piece has a separator to cut at.
int openFolderWithOpenat2(int dirFd, const std::string& relative) {
    constexpr std::size_t kPiece = 3072;
    static_assert(kPiece + NAME_MAX + 1 < PATH_MAX);
    if (relative.size() < kPiece)
        return static_cast<int>(openBeneath(dirFd, relative.c_str(), true));

    std::string piece;
    std::string_view rest(relative);
    int current = dirFd;
    for (;;) {
        const bool last = rest.size() < kPiece;
        std::size_t cut = rest.size();
        if (!last) {
            cut = rest.rfind(kSeparator, kPiece);
            if (cut == std::string_view::npos || cut == 0) cut = rest.size();
        }
        piece.assign(rest.substr(0, cut));
        const bool final = cut == rest.size();
        const int next = static_cast<int>(openBeneath(current, piece.c_str(), final));
        if (current != dirFd) closeKeepingErrno(current);
        if (next < 0 || final) return next;
        current = next;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace

long readFolderEntries(int folderFd, void* buffer, std::size_t size) {
    // Tried again when interrupted, as every read is.
    long got = 0;
    do {
        got = sys::getdents(folderFd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

int openFolderByParts(int dirFd, const std::string& relative) {
    char name[NAME_MAX + 1];
    int current = dirFd;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = relative.find(kSeparator, pos);
        const bool last = end == std::string::npos;
        if (last) end = relative.size();
        const std::size_t length = end - pos;
        int next = -1;
        if (length == 0 || length > NAME_MAX) {
            errno = length == 0 ? ENOENT : ENAMETOOLONG;
        } else {
            std::memcpy(name, relative.data() + pos, length);
            name[length] = '\0';
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                errno = EINVAL;  // would step out of, or stay on, the folder it names
            } else {
                // Intermediate folders are only passed through, which needs no read right.
                const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
                next = sys::openat(current, name, flags);
            }
        }
        if (current != dirFd) closeKeepingErrno(current);
        if (next < 0 || last) return next;
        current = next;
        pos = end + 1;
    }
}

int openFolderBeneath(int dirFd, const std::string& relative) {
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        const int fd = openFolderWithOpenat2(dirFd, relative);
        if (fd >= 0) return fd;
        if (!openat2CanFallBack()) return -1;
    }
    return openFolderByParts(dirFd, relative);
}

int openFileBeneath(int dirFd, const char* name) {
    // One plain name, so that openat without openat2 stays in dirFd just as well.
    if (name[0] == '\0' || std::strchr(name, kSeparator) != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        errno = EINVAL;
        return -1;
    }
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = static_cast<int>(sys::openat2(dirFd, name, how));
        if (fd >= 0) return fd;
        if (!openat2CanFallBack()) return -1;
    }
    return sys::openat(dirFd, name, kFlags);
}

}  // namespace moheng::platform

// ---- Read-only file mappings ----
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace moheng::platform {

const char* mapReadOnly(int fd, std::size_t size) {
    // Not populated: the reader lets go of the pages behind it, so that a large file is
    // never mapped whole at once; read ahead into the page cache instead.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    ::madvise(mapped, size, MADV_WILLNEED);
    return static_cast<const char*>(mapped);
}

void unmapReadOnly(const char* data, std::size_t size) { ::munmap(const_cast<char*>(data), size); }

void releaseReadOnly(const char* data, std::size_t size) {
    // Whole pages within the range only. The mapping is never written, so its pages are
    // the file's and come back unchanged.
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

char* reserveLargeMemory(std::size_t size) {
    // Mapped with room to spare, then cut to an aligned run: a huge page needs one.
    const std::size_t spare = kLargePage;
    void* mapped =
        ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = start + size + spare - (aligned + size);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* data = reinterpret_cast<char*>(aligned);
    ::madvise(data, size, MADV_HUGEPAGE);  // a hint: without it, small pages as usual
    return data;
}

void releaseMemory(char* data, std::size_t size) { ::munmap(data, size); }

}  // namespace moheng::platform
// ---- end of read-only file mappings ----

// ---- The file system's own clock ----
namespace moheng::platform {

std::optional<FileSystemTime> fileSystemNow(const std::string& folder) {
    const FileDescriptor probe(sys::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    struct stat st;
    if (!probe.valid() || sys::fstat(probe.get(), &st) != 0) return std::nullopt;
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return FileSystemTime{std::min(ns(st.st_mtim), ns(st.st_ctim)),
                          static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace moheng::platform

// ---- The program's own folder ----
namespace moheng::platform {

std::string programFolder() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind(kSeparator);
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

}  // namespace moheng::platform
