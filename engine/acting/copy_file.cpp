#include "engine/acting/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/acting/acting_state.h"
#include "engine/acting/beneath.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"

namespace moheng::acting {
namespace {

using platform::FileDescriptor;

Copied failed(std::string why, int error) {
    Copied copied;
    copied.why = std::move(why);
    copied.error = error;
    return copied;
}

Copied changed(std::string why) {
    Copied copied;
    copied.changed = true;
    copied.why = std::move(why);
    return copied;
}

constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

Copied copyLink(int from, const std::string& name, int to, const std::string& temporary,
                const Action& action) {
    struct stat st;
    if (sys::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? changed("the source vanished") : failed("cannot be read", errno);
    if (!sameEntry(action.source, seenStatOf(st)))
        return changed("the source changed since the plan was made");
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t n = sys::readlinkat(from, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
        return changed("the source changed since the plan was made");
    const std::string text(target.data(), static_cast<std::size_t>(n));
    if (!action.hash.empty() && digestText(XXH3_128bits(text.data(), text.size())) != action.hash)
        return changed("the link's target changed since the plan was made");
    if (sys::symlinkat(text.c_str(), to, temporary.c_str()) != 0)
        return failed("cannot be written", errno);
    std::vector<char> back(text.size() + 2);
    const ssize_t m = sys::readlinkat(to, temporary.c_str(), back.data(), back.size());
    if (m < 0 || std::string(back.data(), static_cast<std::size_t>(m)) != text) {
        removeTemporary(to, temporary);
        return failed("the copy read back differs from the source", EIO);
    }
    if (keepOwner()) ::fchownat(to, temporary.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    sys::utimensat(to, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    struct stat made;
    if (sys::fstatat(to, temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
        removeTemporary(to, temporary);
        return failed("cannot be written", errno);
    }
    Copied copied;
    copied.ok = true;
    copied.inode = made.st_ino;
    copied.bytes = text.size();
    return copied;
}

// Reads in to its end into out, hashing what is read; the hash, or nullopt with the failure
// told in why and errno.
std::optional<std::string> copyBytes(int in, int out, std::uint64_t& bytes,
                                     std::atomic<std::uint64_t>* bytesRead, std::string& why) {
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                                XXH3_freeState);
    if (!state) {
        why = "cannot be copied";
        errno = ENOMEM;
        return std::nullopt;
    }
    XXH3_128bits_reset(state.get());
    std::vector<char> block(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = sys::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot be read";
            return std::nullopt;
        }
        if (n == 0) break;
        XXH3_128bits_update(state.get(), block.data(), static_cast<std::size_t>(n));
        for (ssize_t written = 0; written < n;) {
            const ssize_t w =
                sys::write(out, block.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                why = "cannot be written";
                return std::nullopt;
            }
            written += w;
        }
        bytes += static_cast<std::uint64_t>(n);
        if (bytesRead != nullptr) bytesRead->fetch_add(static_cast<std::uint64_t>(n));
        // The disk starts writing now, while the rest is read, rather than all at the flush.
        if (bytes % kWritebackStep < block.size())
            ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return digestText(XXH3_128bits_digest(state.get()));
}

}  // namespace

WrittenCopy writeCopy(int from, const std::string& name, int to, const std::string& temporary,
                      const Action& action, std::atomic<std::uint64_t>* bytesRead) {
    WrittenCopy result;
    if (S_ISLNK(action.source.mode)) {
        result.copied = copyLink(from, name, to, temporary, action);
        if (bytesRead != nullptr) bytesRead->fetch_add(result.copied.bytes);
        return result;
    }
    const FileDescriptor in(
        sys::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) {
        result.copied = errno == ENOENT || errno == ELOOP ? changed("the source vanished")
                                                          : failed("cannot be read", errno);
        return result;
    }
    struct stat st;
    if (sys::fstat(in.get(), &st) != 0) {
        result.copied = failed("cannot be read", errno);
        return result;
    }
    if (!S_ISREG(st.st_mode) || !sameEntry(action.source, seenStatOf(st))) {
        result.copied = changed("the source changed since the plan was made");
        return result;
    }
    FileDescriptor out(sys::openat(to, temporary.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        result.copied = failed("cannot be written", errno);
        return result;
    }
    const auto fail = [&](Copied copied) {
        out.reset();
        removeTemporary(to, temporary);
        result.copied = std::move(copied);
        return std::move(result);
    };
    std::string why;
    std::uint64_t bytes = 0;
    const std::optional<std::string> readHash =
        copyBytes(in.get(), out.get(), bytes, bytesRead, why);
    if (!readHash) return fail(failed(why, errno));
    struct stat after;
    if (sys::fstat(in.get(), &after) != 0 || !sameEntry(action.source, seenStatOf(after)) ||
        (!action.hash.empty() && *readHash != action.hash))
        return fail(changed("the source changed since the plan was made"));
    if (keepOwner() && ::fchown(out.get(), st.st_uid, st.st_gid) != 0)
        return fail(failed("its owner cannot be kept", errno));
    // After the owner: a change of owner clears the set-id bits.
    if (sys::fchmod(out.get(), st.st_mode & 07777) != 0)
        return fail(failed("its mode cannot be kept", errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail(failed("its times cannot be kept", errno));
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    result.copied.ok = true;
    result.copied.bytes = bytes;
    result.file = std::move(out);
    result.hash = *readHash;
    return result;
}

Copied checkCopy(WrittenCopy& written, int to, const std::string& temporary) {
    if (!written.copied.ok || !written.file.valid()) return written.copied;
    const auto fail = [&](std::string why, int error) {
        written.file.reset();
        removeTemporary(to, temporary);
        return failed(std::move(why), error);
    };
    // Flushed pages are clean, so the cache lets them go and the reading comes from the disk.
    ::posix_fadvise(written.file.get(), 0, 0, POSIX_FADV_DONTNEED);
    const std::optional<std::string> backHash = hashOfOpenFile(written.file.get());
    if (!backHash) return fail("the copy cannot be read back", errno);
    if (*backHash != written.hash) return fail("the copy read back differs from the source", EIO);
    struct stat made;
    if (sys::fstat(written.file.get(), &made) != 0) return fail("cannot be written", errno);
    written.file.reset();
    Copied copied = written.copied;
    copied.inode = made.st_ino;
    return copied;
}

Copied copyEntry(int from, const std::string& name, int to, const std::string& temporary,
                 const Action& action, const ActingHooks& hooks) {
    WrittenCopy written = writeCopy(from, name, to, temporary, action);
    if (written.copied.ok && written.file.valid() && sys::fsync(written.file.get()) != 0) {
        const int error = errno;
        written.file.reset();
        removeTemporary(to, temporary);
        return failed("cannot be written", error);
    }
    const Copied copied = checkCopy(written, to, temporary);
    if (copied.ok && hooks.afterStep) hooks.afterStep();
    return copied;
}

}  // namespace moheng::acting
