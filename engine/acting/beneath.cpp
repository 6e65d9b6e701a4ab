#include "engine/acting/beneath.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"

namespace moheng {

platform::FileDescriptor openParentBeneath(int topFd, std::string_view relative,
                                           std::string& name) {
    const std::size_t slash = relative.rfind('/');
    name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (slash == std::string_view::npos)
        return platform::FileDescriptor(::fcntl(topFd, F_DUPFD_CLOEXEC, 0));
    return platform::FileDescriptor(
        platform::openFolderBeneath(topFd, std::string(relative.substr(0, slash))));
}

SeenStat seenStatOf(const struct stat& st) {
    SeenStat seen;
    seen.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    seen.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    seen.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    seen.inode = st.st_ino;
    seen.mode = st.st_mode;
    return seen;
}

std::optional<SeenStat> statBeneath(int topFd, std::string_view relative) {
    std::string name;
    const platform::FileDescriptor parent = openParentBeneath(topFd, relative, name);
    if (!parent.valid()) {
        if (errno == ENOENT) return SeenStat{};
        return std::nullopt;
    }
    struct stat st;
    if (sys::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::optional(SeenStat{}) : std::nullopt;
    return seenStatOf(st);
}

bool sameEntry(const SeenStat& seen, const SeenStat& now) {
    if (seen.present() != now.present()) return false;
    if (!seen.present()) return true;
    return (seen.mode & S_IFMT) == (now.mode & S_IFMT) && seen.size == now.size &&
           seen.modifiedNs == now.modifiedNs && seen.changedNs == now.changedNs &&
           seen.inode == now.inode;
}

std::string digestText(const XXH128_hash_t& digest) {
    char hex[40];
    std::snprintf(hex, sizeof hex, "xxh128:%016llx%016llx",
                  static_cast<unsigned long long>(digest.high64),
                  static_cast<unsigned long long>(digest.low64));
    return hex;
}

std::optional<std::string> hashOfOpenFile(int fd) {
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                                XXH3_freeState);
    if (!state) {
        errno = ENOMEM;
        return std::nullopt;
    }
    XXH3_128bits_reset(state.get());
    std::vector<char> block(std::size_t{1} << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = sys::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        XXH3_128bits_update(state.get(), block.data(), static_cast<std::size_t>(n));
        at += n;
    }
    return digestText(XXH3_128bits_digest(state.get()));
}

std::optional<std::string> hashOfEntry(int folderFd, const std::string& name, bool link) {
    if (link) {
        std::vector<char> target(4096);
        for (;;) {
            const ssize_t n = sys::readlinkat(folderFd, name.c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            if (static_cast<std::size_t>(n) < target.size())
                return digestText(XXH3_128bits(target.data(), static_cast<std::size_t>(n)));
            target.resize(target.size() * 2);
        }
    }
    const platform::FileDescriptor file(sys::openat(
        folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) return std::nullopt;
    struct stat st;
    if (sys::fstat(file.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return hashOfOpenFile(file.get());
}

}  // namespace moheng
