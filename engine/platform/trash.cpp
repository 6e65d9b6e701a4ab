#include "engine/platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/platform/file_system.h"

namespace moheng::platform {
namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The nearest folder at or above path that exists, for its device.
bool deviceOfNearest(std::string path, dev_t& dev) {
    struct stat st;
    while (sys::stat(path.c_str(), &st) != 0) {
        if (path == "/") return false;
        path = parentOf(path);
    }
    dev = st.st_dev;
    return true;
}

// The top of the file system that holds folder: the last folder upward on the same device.
std::string topOf(std::string folder, dev_t dev) {
    while (folder != "/") {
        const std::string parent = parentOf(folder);
        struct stat st;
        if (sys::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
        folder = parent;
    }
    return folder;
}

// mkdir -p with the mode for each folder made.
bool makeFolders(const std::string& path, mode_t mode) {
    struct stat st;
    if (sys::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (path != "/" && !makeFolders(parentOf(path), mode)) return false;
    return sys::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Opens a folder of the trash, made 0700 when missing, never through a link.
int openOwnFolder(int parent, const char* name) {
    if (sys::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    return sys::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<TrashFolder> openTrashAt(const std::string& path) {
    FileDescriptor top(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return std::nullopt;
    TrashFolder trash{path, FileDescriptor(openOwnFolder(top.get(), "files")),
                      FileDescriptor(openOwnFolder(top.get(), "info"))};
    if (!trash.files.valid() || !trash.info.valid()) return std::nullopt;
    return trash;
}

// "$topdir/.Trash" usable by all: a real folder with the sticky bit.
bool sharedTrashUsable(const std::string& topdir) {
    struct stat st;
    return sys::lstat((topdir + "/.Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISVTX) != 0;
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~' || c == '/';
}

// Whether the name is taken; nullopt with errno when that cannot be told.
std::optional<bool> existsIn(int folder, const std::string& name) {
    struct stat st;
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

// The name cut to at most bytes, not inside a UTF-8 sequence.
std::string cutName(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return std::string(name);
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

}  // namespace

TrashPlaces TrashPlaces::ofThisProcess() {
    TrashPlaces places;
    places.uid = ::getuid();
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data != nullptr && data[0] == '/') {
        places.homeTrash = std::string(data) + "/Trash";
    } else if (home != nullptr && home[0] == '/') {
        places.homeTrash = std::string(home) + "/.local/share/Trash";
    }
    return places;
}

std::optional<TrashFolder> openTrashFor(const std::string& folder, dev_t dev,
                                        const TrashPlaces& places) {
    dev_t homeDev = 0;
    if (!places.homeTrash.empty() && deviceOfNearest(places.homeTrash, homeDev) && homeDev == dev) {
        if (!makeFolders(places.homeTrash, 0700)) return std::nullopt;
        return openTrashAt(places.homeTrash);
    }
    const std::string topdir = topOf(folder, dev);
    const std::string base = topdir == "/" ? "" : topdir;
    const std::string uid = std::to_string(places.uid);
    if (sharedTrashUsable(base.empty() ? "/" : base)) {
        const std::string shared = base + "/.Trash";
        FileDescriptor sharedFd(
            sys::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.valid()) {
            FileDescriptor own(openOwnFolder(sharedFd.get(), uid.c_str()));
            if (own.valid()) {
                if (auto trash = openTrashAt(shared + "/" + uid)) return trash;
            }
        }
    }
    const std::string own = base + "/.Trash-" + uid;
    if (sys::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st;
    // One made by someone else, or a link, is not ours to put files in.
    if (sys::lstat(own.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != places.uid) {
        errno = EPERM;
        return std::nullopt;
    }
    return openTrashAt(own);
}

std::optional<TrashFolder> openTrashFolder(const std::string& path) {
    FileDescriptor top(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return std::nullopt;
    const auto open = [&](const char* name) {
        return FileDescriptor(
            sys::openat(top.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    TrashFolder trash{path, open("files"), open("info")};
    if (!trash.files.valid() || !trash.info.valid()) return std::nullopt;
    return trash;
}

std::optional<std::string> freeTrashName(const TrashFolder& trash, std::string_view name,
                                         const std::function<bool(const std::string&)>& taken) {
    for (unsigned n = 1;; ++n) {
        const std::string suffix = n == 1 ? "" : "." + std::to_string(n);
        const std::string candidate = cutName(name, kLongestTrashName - suffix.size()) + suffix;
        if (taken && taken(candidate)) continue;
        const std::optional<bool> file = existsIn(trash.files.get(), candidate);
        const std::optional<bool> info = existsIn(trash.info.get(), candidate + ".trashinfo");
        if (!file || !info) return std::nullopt;
        if (!*file && !*info) return candidate;
    }
}

FileWrite writeTrashInfo(const TrashFolder& trash, const std::string& trashName,
                         const std::string& originalPath, std::int64_t deletedAtSeconds) {
    const std::string name = trashName + ".trashinfo";
    FileDescriptor file(sys::openat(trash.info.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return FileWrite::failed(errno);
    const std::time_t when = static_cast<std::time_t>(deletedAtSeconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text =
        "[Trash Info]\nPath=" + trashInfoPath(originalPath) + "\nDeletionDate=" + date + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = sys::write(file.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            sys::unlinkat(trash.info.get(), name.c_str(), 0);
            return FileWrite::failed(error);
        }
        written += static_cast<std::size_t>(n);
    }
    return FileWrite::written();
}

bool removeTrashInfo(const TrashFolder& trash, const std::string& trashName) {
    const std::string name = trashName + ".trashinfo";
    return sys::unlinkat(trash.info.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

std::string trashInfoPath(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : absolutePath) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

}  // namespace moheng::platform
