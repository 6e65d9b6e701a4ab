#include "engine/content/tree_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"

namespace moheng {

TreeFiles::~TreeFiles() {
    if (m_folderFd >= 0 && m_folderFd != m_top) sys::close(m_folderFd);
}

int TreeFiles::folderOf(std::string_view relative, std::string& name) {
    const std::size_t slash = relative.rfind(platform::kSeparator);
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    name.assign(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (m_folderFd < 0 || folder != m_folder) {
        if (m_folderFd >= 0 && m_folderFd != m_top) sys::close(m_folderFd);
        m_folder.assign(folder);
        m_folderFd = folder.empty() ? m_top : platform::openFolderBeneath(m_top, m_folder);
    }
    return m_folderFd;
}

int TreeFiles::openRegular(std::string_view relative, struct stat& st) {
    std::string name;
    const int folderFd = folderOf(relative, name);
    if (folderFd < 0) return -1;
    // Never blocking: a fifo put in the file's place must not hold the reader.
    const int fd = platform::openFileBeneath(folderFd, name.c_str());
    if (fd < 0) return -1;
    if (sys::fstat(fd, &st) != 0) {
        const int error = errno;
        sys::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        sys::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

ssize_t readFull(int fd, char* buffer, std::size_t size, std::size_t endAt) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = sys::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == endAt) break;
    }
    return static_cast<ssize_t>(got);
}

bool hasHoles(const struct stat& st) {
    return st.st_size > 0 &&
           static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t dataFrom(int fd, std::uint64_t offset, std::uint64_t end) {
    if (offset >= end) return offset;
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? end : offset;
    return std::min(static_cast<std::uint64_t>(data), end);
}

}  // namespace moheng
