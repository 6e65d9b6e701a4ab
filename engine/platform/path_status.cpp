#include "engine/platform/path_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/platform/file_system.h"

namespace moheng::platform {

WriteTarget checkWriteTarget(const std::string& path) {
    struct stat st;
    if (sys::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {WriteCheck::IsAFolder};
        if (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0)
            return {WriteCheck::Refused, errno};
        return {WriteCheck::Writable};
    }
    if (errno != ENOENT) return {WriteCheck::Refused, errno};
    // A new file: its folder must exist and take new names.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (sys::stat(folder.c_str(), &st) != 0) return {WriteCheck::FolderMissing, errno};
    if (!S_ISDIR(st.st_mode)) return {WriteCheck::FolderMissing};
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return {WriteCheck::Refused, errno};
    return {WriteCheck::Writable};
}

std::optional<std::int64_t> modifiedSeconds(const std::string& path) {
    struct stat st;
    if (sys::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

void removeFileIfAny(const std::string& path) { sys::unlink(path.c_str()); }

}  // namespace moheng::platform
