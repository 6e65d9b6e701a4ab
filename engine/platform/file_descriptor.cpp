#include "engine/platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/platform/file_system.h"

namespace moheng::platform {

FileRead openRegularFile(const std::string& path, FileDescriptor& file, struct stat* statOut) {
    file.reset(sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return {errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed, errno};
    }
    struct stat st;
    if (sys::fstat(file.get(), &st) != 0) {
        const int error = errno;
        file.reset();
        return {FileReadStatus::Failed, error};
    }
    if (!S_ISREG(st.st_mode)) {
        file.reset();
        return {FileReadStatus::NotRegular, 0};
    }
    if (statOut != nullptr) *statOut = st;
    return {FileReadStatus::Read, 0};
}

FileRead readRegularFile(const std::string& path,
                         const std::function<bool(std::string_view block)>& each) {
    FileDescriptor file;
    const FileRead opened = openRegularFile(path, file);
    if (opened.status != FileReadStatus::Read) return opened;
    return readOpenFile(file.get(), each);
}

FileRead readOpenFile(int fd, const std::function<bool(std::string_view block)>& each) {
    char block[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = sys::pread(fd, block, sizeof block, at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {FileReadStatus::Failed, errno};
        }
        if (got == 0 || !each(std::string_view(block, static_cast<std::size_t>(got)))) break;
        at += got;
    }
    return {FileReadStatus::Read, 0};
}

}  // namespace moheng::platform
