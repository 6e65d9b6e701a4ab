#include "tests/support/faulty_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <string>

namespace moheng::testing {

std::string_view callName(Call call) {
    switch (call) {
        case Call::Open:
            return "open";
        case Call::OpenBeneath:
            return "open beneath";
        case Call::Read:
            return "read";
        case Call::Write:
            return "write";
        case Call::ReadFolder:
            return "read folder";
        case Call::Stat:
            return "stat";
        case Call::ReadLink:
            return "read link";
        case Call::Rename:
            return "rename";
        case Call::Remove:
            return "remove";
        case Call::MakeFolder:
            return "make folder";
        case Call::Link:
            return "link";
        case Call::Sync:
            return "sync";
        case Call::Truncate:
            return "truncate";
        case Call::Attributes:
            return "attributes";
    }
    return "?";
}

std::string faultName(const Fault& fault) {
    return std::string(callName(fault.call)) + " " + fault.path + " errno " +
           std::to_string(fault.error);
}

void FaultyFileSystem::add(Fault fault) {
    const std::lock_guard lock(m_mutex);
    m_rules.push_back({std::move(fault)});
}

std::size_t FaultyFileSystem::injected() const {
    const std::lock_guard lock(m_mutex);
    return m_injected;
}

std::size_t FaultyFileSystem::seen(Call call, std::string_view part) const {
    const std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_seen.begin(), m_seen.end(), [&](const std::pair<Call, std::string>& s) {
            return s.first == call && s.second.find(part) != std::string::npos;
        }));
}

FaultyFileSystem::Verdict FaultyFileSystem::judge(Call call, const std::string& path,
                                                  const std::string& other) {
    if (before) before(call, path);
    const std::lock_guard lock(m_mutex);
    m_seen.emplace_back(call, path);
    for (Rule& rule : m_rules) {
        const Fault& fault = rule.fault;
        if (fault.call != call && !(fault.call == Call::Open && call == Call::OpenBeneath))
            continue;
        const auto holds = [&fault](const std::string& p) {
            return fault.atEnd ? p.ends_with(fault.path) : p.find(fault.path) != std::string::npos;
        };
        if (!holds(path) && (other.empty() || !holds(other))) continue;
        const std::size_t index = rule.matched++;
        if (index < fault.skip || (fault.times != 0 && index >= fault.skip + fault.times)) continue;
        ++m_injected;
        if (fault.throws) throw std::bad_alloc();
        if (fault.error != 0) return {true, fault.error, 0};
        return {false, 0, std::max<std::size_t>(fault.shortTo, 1)};
    }
    return {};
}

std::string FaultyFileSystem::pathOf(int fd) const {
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_paths.find(fd);
        if (found != m_paths.end()) return found->second;
    }
    // Opened before this was installed, or a copy of one (dup): the kernel knows its path.
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string FaultyFileSystem::pathAt(int dirFd, const char* path) const {
    if (path[0] == '/' || dirFd == AT_FDCWD) return path;
    std::string folder = pathOf(dirFd);
    if (path[0] == '\0') return folder;
    return folder.empty() ? std::string(path) : folder + "/" + path;
}

int FaultyFileSystem::opened(int fd, std::string path) {
    if (fd >= 0) {
        const std::lock_guard lock(m_mutex);
        m_paths[fd] = std::move(path);
    }
    return fd;
}

std::size_t FaultyFileSystem::limited(const Verdict& verdict, std::size_t size) const {
    return verdict.shortTo == 0 ? size : std::min(size, verdict.shortTo);
}

namespace {
// The failed call's result, its errno set.
int refused(int error) {
    errno = error;
    return -1;
}
}  // namespace

int FaultyFileSystem::openat(int dirFd, const char* path, int flags, mode_t mode) {
    std::string where = pathAt(dirFd, path);
    if (const Verdict v = judge(Call::Open, where); v.fails) return refused(v.error);
    return opened(SystemFileSystem::openat(dirFd, path, flags, mode), std::move(where));
}

long FaultyFileSystem::openat2(int dirFd, const char* path, const open_how& how) {
    std::string where = pathAt(dirFd, path);
    if (const Verdict v = judge(Call::OpenBeneath, where); v.fails) return refused(v.error);
    return opened(static_cast<int>(SystemFileSystem::openat2(dirFd, path, how)), std::move(where));
}

int FaultyFileSystem::close(int fd) {
    {
        const std::lock_guard lock(m_mutex);
        m_paths.erase(fd);
    }
    return SystemFileSystem::close(fd);
}

template <typename Result, typename Read>
Result FaultyFileSystem::judgedRead(Call call, int fd, void* buffer, std::size_t size,
                                    const Read& read) {
    const std::string path = pathOf(fd);
    const Verdict v = judge(call, path);
    const Result got = v.fails ? Result(refused(v.error)) : read(limited(v, size));
    const int error = errno;
    if (afterRead) afterRead(call, path, buffer, got);
    errno = error;
    return got;
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, std::size_t size) {
    return judgedRead<ssize_t>(Call::Read, fd, buffer, size, [&](std::size_t allowed) {
        return SystemFileSystem::read(fd, buffer, allowed);
    });
}

ssize_t FaultyFileSystem::pread(int fd, void* buffer, std::size_t size, off_t at) {
    return judgedRead<ssize_t>(Call::Read, fd, buffer, size, [&](std::size_t allowed) {
        return SystemFileSystem::pread(fd, buffer, allowed, at);
    });
}

ssize_t FaultyFileSystem::write(int fd, const void* data, std::size_t size) {
    const Verdict v = judge(Call::Write, pathOf(fd));
    if (v.fails) return refused(v.error);
    return SystemFileSystem::write(fd, data, limited(v, size));
}

long FaultyFileSystem::getdents(int folderFd, void* buffer, std::size_t size) {
    return judgedRead<long>(Call::ReadFolder, folderFd, buffer, size, [&](std::size_t allowed) {
        return SystemFileSystem::getdents(folderFd, buffer, allowed);
    });
}

int FaultyFileSystem::fstat(int fd, struct stat* st) {
    if (const Verdict v = judge(Call::Stat, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::fstat(fd, st);
}

int FaultyFileSystem::fstatat(int dirFd, const char* path, struct stat* st, int flags) {
    if (const Verdict v = judge(Call::Stat, pathAt(dirFd, path)); v.fails) return refused(v.error);
    return SystemFileSystem::fstatat(dirFd, path, st, flags);
}

ssize_t FaultyFileSystem::readlinkat(int dirFd, const char* path, char* buffer, std::size_t size) {
    if (const Verdict v = judge(Call::ReadLink, pathAt(dirFd, path)); v.fails)
        return refused(v.error);
    return SystemFileSystem::readlinkat(dirFd, path, buffer, size);
}

int FaultyFileSystem::renameat2(int fromDir, const char* from, int toDir, const char* to,
                                unsigned flags) {
    if (const Verdict v = judge(Call::Rename, pathAt(fromDir, from), pathAt(toDir, to)); v.fails)
        return refused(v.error);
    return SystemFileSystem::renameat2(fromDir, from, toDir, to, flags);
}

int FaultyFileSystem::unlinkat(int dirFd, const char* path, int flags) {
    if (const Verdict v = judge(Call::Remove, pathAt(dirFd, path)); v.fails)
        return refused(v.error);
    return SystemFileSystem::unlinkat(dirFd, path, flags);
}

int FaultyFileSystem::mkdirat(int dirFd, const char* path, mode_t mode) {
    if (const Verdict v = judge(Call::MakeFolder, pathAt(dirFd, path)); v.fails)
        return refused(v.error);
    return SystemFileSystem::mkdirat(dirFd, path, mode);
}

int FaultyFileSystem::linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (const Verdict v = judge(Call::Link, pathAt(toDir, to), pathAt(fromDir, from)); v.fails)
        return refused(v.error);
    return SystemFileSystem::linkat(fromDir, from, toDir, to, flags);
}

int FaultyFileSystem::symlinkat(const char* target, int dirFd, const char* path) {
    if (const Verdict v = judge(Call::Link, pathAt(dirFd, path)); v.fails) return refused(v.error);
    return SystemFileSystem::symlinkat(target, dirFd, path);
}

int FaultyFileSystem::fsync(int fd) {
    if (const Verdict v = judge(Call::Sync, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::fsync(fd);
}

int FaultyFileSystem::fdatasync(int fd) {
    if (const Verdict v = judge(Call::Sync, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::fdatasync(fd);
}

int FaultyFileSystem::syncfs(int fd) {
    if (const Verdict v = judge(Call::Sync, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::syncfs(fd);
}

int FaultyFileSystem::ftruncate(int fd, off_t size) {
    if (const Verdict v = judge(Call::Truncate, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::ftruncate(fd, size);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode) {
    if (const Verdict v = judge(Call::Attributes, pathOf(fd)); v.fails) return refused(v.error);
    return SystemFileSystem::fchmod(fd, mode);
}

int FaultyFileSystem::utimensat(int dirFd, const char* path, const struct timespec times[2],
                                int flags) {
    if (const Verdict v = judge(Call::Attributes, pathAt(dirFd, path)); v.fails)
        return refused(v.error);
    return SystemFileSystem::utimensat(dirFd, path, times, flags);
}

int FaultyFileSystem::statx(int dirFd, const char* path, int flags, unsigned mask,
                            struct statx* st) {
    if (const Verdict v = judge(Call::Stat, pathAt(dirFd, path)); v.fails) return refused(v.error);
    return SystemFileSystem::statx(dirFd, path, flags, mask, st);
}

}  // namespace moheng::testing
