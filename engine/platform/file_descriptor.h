#pragma once
// The one owner of an open descriptor, and the one reader of small regular files: opened
// without blocking, so that a pipe with no writer cannot hang a job, and refused unless
// regular, since a device or a pipe may never end.
//
// Threads: a FileDescriptor belongs to one thread at a time; the free functions may be
// called from any thread.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/platform/file_system.h"

namespace moheng::platform {

// Closes its descriptor when it goes; keeps errno as it was, so that the error of the
// call that failed is still there to be told.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            const int saved = errno;
            sys::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Closes fd keeping errno; gives -1, for a failed call's return.
inline int closeKeepingErrno(int fd) {
    FileDescriptor closing(fd);
    return -1;
}

enum class FileReadStatus {
    Read,        // to its end, or as far as the reader wanted
    Missing,     // no such file
    NotRegular,  // a folder, a device, a pipe or a socket
    Failed,      // cannot be opened or read; error says why
};

struct FileRead {
    FileReadStatus status = FileReadStatus::Failed;
    int error = 0;  // errno of the call that failed
};

// Opens a regular file for reading, without blocking, and gives its stat data in st when
// asked; the descriptor is invalid and the outcome tells why when it is not one.
FileRead openRegularFile(const std::string& path, FileDescriptor& file, struct stat* st = nullptr);

// Hands the bytes of a regular file to each, block by block, until it ends or each gives
// false (enough, or too much: the caller decides and keeps what it needs).
FileRead readRegularFile(const std::string& path,
                         const std::function<bool(std::string_view block)>& each);

// The same for a file already open: from its start, whatever the descriptor's offset,
// which stays as it was.
FileRead readOpenFile(int fd, const std::function<bool(std::string_view block)>& each);

}  // namespace moheng::platform
