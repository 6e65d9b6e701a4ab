#pragma once
// The one way the engine reaches the file system. Every open, read, write, stat, rename,
// removal, sync and change of mode or times goes through the calls of namespace sys below; they are
// the system's own calls, unless a FileSystem has been installed in their place, which tests do to
// give an error such as ENOSPC or EIO, a short read or a file that vanished at a chosen
// call, without root and without a real mount. Uninstalled, each call costs one atomic
// load beside the system call itself.
//
// Threads: the calls may be made from any thread. Install a FileSystem only while no
// job runs (before it starts, after it ended); the installed one is called from every
// thread a job uses, content workers included, and must be thread-safe.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>  // renameat2

namespace moheng {

// The calls the engine makes, each as the system defines it: a result and errno.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int openat(int dirFd, const char* path, int flags, mode_t mode) = 0;
    virtual long openat2(int dirFd, const char* path, const open_how& how) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t at) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    virtual long getdents(int folderFd, void* buffer, std::size_t size) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int fstatat(int dirFd, const char* path, struct stat* st, int flags) = 0;
    virtual ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) = 0;
    virtual int renameat2(int fromDir, const char* from, int toDir, const char* to,
                          unsigned flags) = 0;
    virtual int unlinkat(int dirFd, const char* path, int flags) = 0;
    virtual int mkdirat(int dirFd, const char* path, mode_t mode) = 0;
    virtual int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) = 0;
    virtual int symlinkat(const char* target, int dirFd, const char* path) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fdatasync(int fd) = 0;
    virtual int syncfs(int fd) = 0;
    virtual int ftruncate(int fd, off_t size) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int utimensat(int dirFd, const char* path, const struct timespec times[2],
                          int flags) = 0;
    virtual int statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* st) = 0;
};

// The system's own calls, for a FileSystem that changes only some of them.
class SystemFileSystem : public FileSystem {
public:
    int openat(int dirFd, const char* path, int flags, mode_t mode) override;
    long openat2(int dirFd, const char* path, const open_how& how) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t at) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    long getdents(int folderFd, void* buffer, std::size_t size) override;
    int fstat(int fd, struct stat* st) override;
    int fstatat(int dirFd, const char* path, struct stat* st, int flags) override;
    ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) override;
    int renameat2(int fromDir, const char* from, int toDir, const char* to,
                  unsigned flags) override;
    int unlinkat(int dirFd, const char* path, int flags) override;
    int mkdirat(int dirFd, const char* path, mode_t mode) override;
    int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) override;
    int symlinkat(const char* target, int dirFd, const char* path) override;
    int fsync(int fd) override;
    int fdatasync(int fd) override;
    int syncfs(int fd) override;
    int ftruncate(int fd, off_t size) override;
    int fchmod(int fd, mode_t mode) override;
    int utimensat(int dirFd, const char* path, const struct timespec times[2], int flags) override;
    int statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* st) override;
};

namespace detail {
inline std::atomic<FileSystem*> g_installedFileSystem{nullptr};
}

// Puts a FileSystem in place of the system's calls for its lifetime, and the one before
// it back after.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fileSystem)
        : m_before(detail::g_installedFileSystem.exchange(&fileSystem)) {}
    ~ScopedFileSystem() { detail::g_installedFileSystem.store(m_before); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* m_before;
};

// The calls themselves, named as the system names them.
namespace sys {

inline FileSystem* installed() {
    return detail::g_installedFileSystem.load(std::memory_order_acquire);
}

inline int openat(int dirFd, const char* path, int flags, mode_t mode = 0) {
    if (FileSystem* fs = installed()) return fs->openat(dirFd, path, flags, mode);
    return ::openat(dirFd, path, flags, mode);
}
inline int open(const char* path, int flags, mode_t mode = 0) {
    return sys::openat(AT_FDCWD, path, flags, mode);
}
inline long openat2(int dirFd, const char* path, const open_how& how) {
    if (FileSystem* fs = installed()) return fs->openat2(dirFd, path, how);
    return ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
}
inline int close(int fd) {
    if (FileSystem* fs = installed()) return fs->close(fd);
    return ::close(fd);
}
inline ssize_t read(int fd, void* buffer, std::size_t size) {
    if (FileSystem* fs = installed()) return fs->read(fd, buffer, size);
    return ::read(fd, buffer, size);
}
inline ssize_t pread(int fd, void* buffer, std::size_t size, off_t at) {
    if (FileSystem* fs = installed()) return fs->pread(fd, buffer, size, at);
    return ::pread(fd, buffer, size, at);
}
inline ssize_t write(int fd, const void* data, std::size_t size) {
    if (FileSystem* fs = installed()) return fs->write(fd, data, size);
    return ::write(fd, data, size);
}
// The next records of an open folder (getdents64).
inline long getdents(int folderFd, void* buffer, std::size_t size) {
    if (FileSystem* fs = installed()) return fs->getdents(folderFd, buffer, size);
    return ::syscall(SYS_getdents64, folderFd, buffer, size);
}
inline int fstat(int fd, struct stat* st) {
    if (FileSystem* fs = installed()) return fs->fstat(fd, st);
    return ::fstat(fd, st);
}
inline int fstatat(int dirFd, const char* path, struct stat* st, int flags) {
    if (FileSystem* fs = installed()) return fs->fstatat(dirFd, path, st, flags);
    return ::fstatat(dirFd, path, st, flags);
}
inline int stat(const char* path, struct stat* st) { return sys::fstatat(AT_FDCWD, path, st, 0); }
inline int lstat(const char* path, struct stat* st) {
    return sys::fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
inline ssize_t readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) {
    if (FileSystem* fs = installed()) return fs->readlinkat(dirFd, path, buffer, size);
    return ::readlinkat(dirFd, path, buffer, size);
}
inline ssize_t readlink(const char* path, char* buffer, std::size_t size) {
    return sys::readlinkat(AT_FDCWD, path, buffer, size);
}
inline int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (FileSystem* fs = installed()) return fs->renameat2(fromDir, from, toDir, to, flags);
    return ::renameat2(fromDir, from, toDir, to, flags);
}
inline int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return sys::renameat2(fromDir, from, toDir, to, 0);
}
inline int rename(const char* from, const char* to) {
    return sys::renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}
inline int unlinkat(int dirFd, const char* path, int flags) {
    if (FileSystem* fs = installed()) return fs->unlinkat(dirFd, path, flags);
    return ::unlinkat(dirFd, path, flags);
}
inline int unlink(const char* path) { return sys::unlinkat(AT_FDCWD, path, 0); }
inline int rmdir(const char* path) { return sys::unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }
inline int mkdirat(int dirFd, const char* path, mode_t mode) {
    if (FileSystem* fs = installed()) return fs->mkdirat(dirFd, path, mode);
    return ::mkdirat(dirFd, path, mode);
}
inline int mkdir(const char* path, mode_t mode) { return sys::mkdirat(AT_FDCWD, path, mode); }
inline int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (FileSystem* fs = installed()) return fs->linkat(fromDir, from, toDir, to, flags);
    return ::linkat(fromDir, from, toDir, to, flags);
}
inline int symlinkat(const char* target, int dirFd, const char* path) {
    if (FileSystem* fs = installed()) return fs->symlinkat(target, dirFd, path);
    return ::symlinkat(target, dirFd, path);
}
inline int fsync(int fd) {
    if (FileSystem* fs = installed()) return fs->fsync(fd);
    return ::fsync(fd);
}
inline int fdatasync(int fd) {
    if (FileSystem* fs = installed()) return fs->fdatasync(fd);
    return ::fdatasync(fd);
}
inline int syncfs(int fd) {
    if (FileSystem* fs = installed()) return fs->syncfs(fd);
    return ::syncfs(fd);
}
inline int ftruncate(int fd, off_t size) {
    if (FileSystem* fs = installed()) return fs->ftruncate(fd, size);
    return ::ftruncate(fd, size);
}
inline int fchmod(int fd, mode_t mode) {
    if (FileSystem* fs = installed()) return fs->fchmod(fd, mode);
    return ::fchmod(fd, mode);
}
inline int utimensat(int dirFd, const char* path, const struct timespec times[2], int flags) {
    if (FileSystem* fs = installed()) return fs->utimensat(dirFd, path, times, flags);
    return ::utimensat(dirFd, path, times, flags);
}
inline int statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* st) {
    if (FileSystem* fs = installed()) return fs->statx(dirFd, path, flags, mask, st);
    return ::statx(dirFd, path, flags, mask, st);
}

}  // namespace sys
}  // namespace moheng
