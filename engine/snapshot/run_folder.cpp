#include "engine/snapshot/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "engine/base/messages.h"
#include "engine/platform/file_output.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"
#include "engine/snapshot/snapshot_files.h"

#ifndef MOHENG_INSTALLED_BINDIR
#define MOHENG_INSTALLED_BINDIR "/usr/bin"
#endif

namespace moheng {
namespace {

constexpr char kFolderName[] = "moheng-dircmp";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool isFolder(const std::string& path) {
    struct stat st;
    return sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first, second;
    return !a.empty() && !b.empty() && sys::stat(a.c_str(), &first) == 0 &&
           sys::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    path.push_back(platform::kSeparator);
    path.append(name);
    return path;
}

}  // namespace

RunFolderPlaces RunFolderPlaces::ofThisProcess() {
    RunFolderPlaces places;
    places.programFolder = platform::programFolder();
    places.installedFolder = MOHENG_INSTALLED_BINDIR;
    places.stateHome = environment("XDG_STATE_HOME");
    places.home = environment("HOME");
    if (places.home.empty()) {
        if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir)
            places.home = user->pw_dir;
    }
    places.runtimeFolder = environment("XDG_RUNTIME_DIR");
    places.temporaryFolder = environment("TMPDIR");
    if (!isAbsolute(places.temporaryFolder)) places.temporaryFolder = "/tmp";
    return places;
}

std::string stateFolderPath(const RunFolderPlaces& places) {
    // A relative $XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
    if (isAbsolute(places.stateHome)) return joined(places.stateHome, kFolderName);
    if (places.home.empty()) return {};
    return joined(places.home, std::string(".local/state/") + kFolderName);
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (sys::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (end == std::string::npos) break;
    }
    return isFolder(path);
}

std::string_view whyNotTrusted(const std::string& folder) {
    struct stat st;
    if (sys::lstat(folder.c_str(), &st) != 0) return text::kWhyMissing;
    if (S_ISLNK(st.st_mode)) return text::kWhyLink;
    if (!S_ISDIR(st.st_mode)) return text::kWhyNotAFolder;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return text::kWhyOtherOwner;
    if ((st.st_mode & S_IWOTH) != 0) return text::kWhyWritableByOthers;
    return {};
}

std::string chooseRunFolder(const RunFolderPlaces& places) {
    const std::string& program = places.programFolder;
    if (isFolder(program) && ::access(program.c_str(), W_OK | X_OK) == 0 &&
        !sameFolder(program, places.installedFolder) && whyNotTrusted(program).empty())
        return program;
    std::string state = stateFolderPath(places);
    if (!makeFolders(state)) return {};
    return state;
}

bool isStaleTemporaryName(std::string_view name) {
    for (const std::string_view base : {"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini"}) {
        if (isUnfinishedNameOf(name, base)) return true;
    }
    const std::size_t mark = name.find(kUnfinishedMark);
    if (mark != std::string_view::npos && isScratchFileName(name.substr(0, mark)) &&
        isUnfinishedNameOf(name, name.substr(0, mark)))
        return true;
    // As earlier versions named them: a snapshot file's name, "." and the six characters
    // that mkstemp puts in place of XXXXXX.
    constexpr std::size_t kRandom = 6;
    if (name.size() < kRandom + 2 || name[name.size() - kRandom - 1] != '.') return false;
    const std::string_view base = name.substr(0, name.size() - kRandom - 1);
    const bool snapshotName = base == "dirsnap1.ini" || base == "dirsnap2.ini" ||
                              base == "dirsnap3.ini" || isScratchFileName(base);
    if (!snapshotName) return false;
    for (const char c : name.substr(name.size() - kRandom)) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

RunFolder RunFolder::own(std::string folder) {
    RunFolder run(std::move(folder), Status::Unavailable);
    run.m_why = whyNotTrusted(run.m_path);
    if (!run.m_why.empty()) return run;
    const std::string lock = run.lockPath();
    // The owner before us removes the lock file as it lets go; a lock taken on a file that
    // is no longer the one at the path is taken again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd =
            sys::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            run.m_why = errno == ELOOP || errno == EISDIR || errno == ENXIO
                            ? text::kWhyLockNotRegular
                        : errno == EACCES || errno == EPERM  ? text::kWhyNoPermission
                        : errno == EROFS                     ? text::kWhyReadOnly
                        : errno == EMFILE || errno == ENFILE ? text::kWhyLockNoHandles
                                                             : text::kWhyLockNotMade;
            return run;
        }
        struct stat held;
        if (sys::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            run.m_why = text::kWhyLockNotRegular;
            sys::close(fd);
            return run;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) run.m_status = Status::Taken;
            run.m_why = errno == EWOULDBLOCK ? text::kWhyTaken : text::kWhyLockNotMade;
            sys::close(fd);
            return run;
        }
        struct stat named;
        if (sys::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            run.m_lock = fd;
            run.m_status = Status::Owned;
            run.m_why = {};
            run.removeStaleTemporaries();
            return run;
        }
        sys::close(fd);
    }
    run.m_why = text::kWhyLockNotMade;
    return run;
}

RunFolder RunFolder::makePrivate(const RunFolderPlaces& places) {
    for (const std::string& parent : {places.runtimeFolder, places.temporaryFolder}) {
        if (!isAbsolute(parent)) continue;
        std::string folder = joined(parent, std::string(kFolderName) + "-XXXXXX");
        if (::mkdtemp(folder.data()) == nullptr) continue;
        RunFolder run(std::move(folder), Status::Owned);
        run.m_private = true;
        return run;
    }
    return RunFolder(std::string(), Status::Unavailable);
}

RunFolder RunFolder::forWindow(const RunFolderPlaces& places) {
    const std::string chosen = chooseRunFolder(places);
    if (chosen.empty()) {
        RunFolder run = makePrivate(places);
        if (run.owned()) return run;
        RunFolder state(stateFolderPath(places), Status::Unavailable);
        state.m_why = text::kWhyFolderNotMade;
        return state;
    }
    RunFolder shared = own(chosen);
    if (shared.owned()) return shared;
    RunFolder run = makePrivate(places);
    if (run.owned()) return run;
    // The shared folder is the one the user can mend; its path and reason tell how.
    return shared;
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_status(other.m_status),
      m_why(other.m_why),
      m_lock(std::exchange(other.m_lock, -1)),
      m_private(other.m_private) {
    other.m_status = Status::Unavailable;
    other.m_private = false;
}

RunFolder::~RunFolder() {
    if (m_private) {
        SnapshotFiles(m_path).deleteAll();
        removeStaleTemporaries();
        sys::rmdir(m_path.c_str());
    }
    if (m_lock >= 0) {
        // Removed while still held, so that no one takes the lock on a file about to go.
        sys::unlink(lockPath().c_str());
        sys::close(m_lock);
    }
}

std::string RunFolder::lockPath() const { return joined(m_path, kRunFolderLockName); }

void RunFolder::removeStaleTemporaries() const {
    if (!owned()) return;
    DIR* folder = ::opendir(m_path.c_str());
    if (folder == nullptr) return;
    const int fd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        // A killed two-folder job's scratch files go too: no job of ours runs meanwhile.
        if (isStaleTemporaryName(entry->d_name) || isScratchFileName(entry->d_name))
            sys::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(folder);
}

}  // namespace moheng
