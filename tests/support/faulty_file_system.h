#pragma once
// A file system that fails where a test says: the system's own calls, except that chosen
// calls give an errno (ENOSPC, EIO, EACCES, EINTR, ...), a short read or write, or ENOENT
// for an entry that vanished. Put in place with ScopedFileSystem; no root, no mount.
//
// Calls are matched by kind and by the path they work on: the path given, joined to the
// path its folder descriptor was opened by, or for a call on a descriptor the path that
// opened it.
//
// Threads: thread-safe; a job's content workers may call it at once.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/platform/file_system.h"

namespace moheng::testing {

enum class Call {
    Open,         // openat, openat2
    OpenBeneath,  // openat2 alone, as a kernel without it refuses it
    Read,         // read, pread
    Write,        // write
    ReadFolder,   // getdents
    Stat,         // fstat, fstatat, statx
    ReadLink,     // readlinkat
    Rename,       // renameat2 (either name)
    Remove,       // unlinkat
    MakeFolder,   // mkdirat
    Link,         // linkat, symlinkat (the new name)
    Sync,         // fsync, fdatasync, syncfs
    Truncate,     // ftruncate
    Attributes,   // fchmod, utimensat: a mode or times set
};

std::string_view callName(Call call);

struct Fault {
    Call call;
    std::string path;         // a part of the call's path; empty: any path
    int error = EIO;          // errno given; 0 for a short transfer, which is no error
    std::size_t skip = 0;     // matching calls let through before the first that fails
    std::size_t times = 1;    // how many fail then; 0: every one after
    std::size_t shortTo = 1;  // error 0: a read, write or folder read of at most these bytes
    bool atEnd = false;       // path must end the call's path, not only be part of it
    bool throws = false;      // the call throws std::bad_alloc instead, as memory ran out

    // Every matching call fails: a file that cannot be read or written at all.
    static Fault always(Call call, std::string path, int error) {
        return {call, std::move(path), error, 0, 0};
    }
    // The entry is gone by the time the call reaches it, and stays gone.
    static Fault vanished(Call call, std::string path) {
        return always(call, std::move(path), ENOENT);
    }
    // Every read of the file gives at most bytes, as a pipe or a network may.
    static Fault shortRead(std::string path, std::size_t bytes) {
        return {Call::Read, std::move(path), 0, 0, 0, bytes};
    }
};

// "write b/.unfinished errno 28": the fault a row of a table injects, for its trace.
std::string faultName(const Fault& fault);

class FaultyFileSystem : public SystemFileSystem {
public:
    FaultyFileSystem() = default;
    explicit FaultyFileSystem(Fault fault) { add(std::move(fault)); }
    void add(Fault fault);

    // How many calls were given a fault, and how many of a kind were seen whose path holds
    // part (whether failed or not).
    std::size_t injected() const;
    std::size_t seen(Call call, std::string_view part = {}) const;

    // Called on the caller's thread, outside any lock: before each call (a test changes
    // the tree at a chosen one, or notes what is opened), and after each read or folder
    // read with the bytes it gave, which it may change (a test counts them, asks for a
    // stop, or takes the types out of folder records). Set before it is installed.
    std::function<void(Call, const std::string& path)> before;
    std::function<void(Call, const std::string& path, void* data, long got)> afterRead;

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

private:
    struct Rule {
        Fault fault;
        std::size_t matched = 0;
    };
    // What the call is to do: go on (nullopt), or fail with the fault's errno or shorten.
    struct Verdict {
        bool fails = false;
        int error = 0;
        std::size_t shortTo = 0;
    };
    Verdict judge(Call call, const std::string& path, const std::string& other = {});
    std::string pathAt(int dirFd, const char* path) const;
    std::string pathOf(int fd) const;
    int opened(int fd, std::string path);
    std::size_t limited(const Verdict& verdict, std::size_t size) const;
    // A read of any kind on fd: judged, refused or made with at most the bytes the verdict
    // allows, then shown to afterRead, the call's errno kept for the caller.
    template <typename Result, typename Read>
    Result judgedRead(Call call, int fd, void* buffer, std::size_t size, const Read& read);

    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<std::pair<Call, std::string>> m_seen;
    std::unordered_map<int, std::string> m_paths;
    std::size_t m_injected = 0;
};

}  // namespace moheng::testing
