#include "engine/platform/file_system.h"

namespace moheng {

int SystemFileSystem::openat(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
}
long SystemFileSystem::openat2(int dirFd, const char* path, const open_how& how) {
    return ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
}
int SystemFileSystem::close(int fd) { return ::close(fd); }
ssize_t SystemFileSystem::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
ssize_t SystemFileSystem::pread(int fd, void* buffer, std::size_t size, off_t at) {
    return ::pread(fd, buffer, size, at);
}
ssize_t SystemFileSystem::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
long SystemFileSystem::getdents(int folderFd, void* buffer, std::size_t size) {
    return ::syscall(SYS_getdents64, folderFd, buffer, size);
}
int SystemFileSystem::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SystemFileSystem::fstatat(int dirFd, const char* path, struct stat* st, int flags) {
    return ::fstatat(dirFd, path, st, flags);
}
ssize_t SystemFileSystem::readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) {
    return ::readlinkat(dirFd, path, buffer, size);
}
int SystemFileSystem::renameat2(int fromDir, const char* from, int toDir, const char* to,
                                unsigned flags) {
    return ::renameat2(fromDir, from, toDir, to, flags);
}
int SystemFileSystem::unlinkat(int dirFd, const char* path, int flags) {
    return ::unlinkat(dirFd, path, flags);
}
int SystemFileSystem::mkdirat(int dirFd, const char* path, mode_t mode) {
    return ::mkdirat(dirFd, path, mode);
}
int SystemFileSystem::linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    return ::linkat(fromDir, from, toDir, to, flags);
}
int SystemFileSystem::symlinkat(const char* target, int dirFd, const char* path) {
    return ::symlinkat(target, dirFd, path);
}
int SystemFileSystem::fsync(int fd) { return ::fsync(fd); }
int SystemFileSystem::fdatasync(int fd) { return ::fdatasync(fd); }
int SystemFileSystem::syncfs(int fd) { return ::syncfs(fd); }
int SystemFileSystem::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int SystemFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemFileSystem::utimensat(int dirFd, const char* path, const struct timespec times[2],
                                int flags) {
    return ::utimensat(dirFd, path, times, flags);
}
int SystemFileSystem::statx(int dirFd, const char* path, int flags, unsigned mask,
                            struct statx* st) {
    return ::statx(dirFd, path, flags, mask, st);
}

}  // namespace moheng
