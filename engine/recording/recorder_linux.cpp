// The recorder on Linux: fanotify with a file-system mark where it may, inotify on every
// folder otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/platform/platform.h"
#include "engine/recording/recorder.h"

namespace moheng::recording {
namespace {

std::int64_t nowNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).push_back('/');
    path.append(name);
    return path;
}

bool isBelow(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A mechanism that could not be had, in the program's words: the errno's, but for those
// that mean something else here than for a read.
Failure mechanismFailure(std::string_view who, const std::string& folder, int error) {
    Failure failure{who, folder, FailedAccess::Read, error};
    const bool watches = who == text::kWhoFolderWatches;
    switch (error) {
        case EPERM:
            if (!watches) failure.why = text::kWhyMarkNeedsPrivilege;
            break;
        case ENOSYS:
        case EOPNOTSUPP:
        case ENODEV:
        case EXDEV:
            failure.why = text::kWhyNotSupportedHere;
            break;
        case ENOSPC:  // inotify_add_watch at the user's limit
            if (watches) failure.why = text::kWhyWatchLimit;
            break;
        case EMFILE:
            if (watches) failure.why = text::kWhyWatchInstanceLimit;
            break;
        case 0:  // a step that failed without an errno: never a line without a reason
            failure.why = text::kWhyUnusable;
            break;
    }
    return failure;
}

// The folder at relative below the recorded folder, opened without following a link.
int openBelow(int rootFd, const std::string& relative) {
    if (relative.empty()) return ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    return platform::openFolderBeneath(rootFd, relative);
}

// The names of the subfolders (and, when wanted, of the other entries) of an open
// folder, counting in gone the names that went before they could be looked at; the
// descriptor is taken over.
void readFolder(int fd, std::vector<std::string>& folders, std::vector<std::string>* others,
                std::uint64_t* gone = nullptr) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT && gone != nullptr) ++*gone;
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) {
            folders.emplace_back(name);
        } else if (others != nullptr) {
            others->emplace_back(name);
        }
    }
    ::closedir(dir);
}

// ---- The reading thread and the process names, common to both mechanisms ----

// Far below what fills the kernel's queue (16384 events) at any rate seen.
constexpr int kReadPauseMilliseconds = 2;

class ThreadedRecorder : public Recorder {
public:
    ~ThreadedRecorder() override {
        if (m_thread.joinable()) {
            askStop();
            m_thread.join();
        }
        if (m_wake >= 0) ::close(m_wake);
        if (m_fd >= 0) ::close(m_fd);
        if (m_rootFd >= 0) ::close(m_rootFd);
    }

    void catchUp() override {
        std::unique_lock lock(m_mutex);
        const std::uint64_t asked = ++m_catchUpsAsked;
        wake();
        m_caughtUp.wait(lock, [&] { return m_catchUpsDone >= asked || m_ended; });
    }

    Recording stop() override {
        askStop();
        if (m_thread.joinable()) m_thread.join();
        Recording recording;
        recording.mechanism = mechanism();
        recording.fallback = m_fallback;
        recording.programs = std::move(m_programs);
        recording.events = std::move(m_events);
        recording.started = m_started;
        recording.stopped = nowNanoseconds();
        for (auto& [path, past] : m_touchesPastBound)
            recording.touchesPastBound.emplace(path, std::move(past.touch));
        recording.boundedFrom = m_boundedFrom;
        recording.eventsPastBound = m_eventsPastBound;
        describe(recording);
        return recording;
    }

    void setFallback(Failure why) { m_fallback = std::move(why); }

protected:
    ThreadedRecorder(const RecorderOptions& options, int rootFd)
        : m_recursive(options.recursive),
          m_beforeRead(options.beforeRead),
          m_rootFd(rootFd),
          m_eventBound(options.eventBound != 0 ? options.eventBound : kEventBound),
          m_pathBound(options.pathBound != 0 ? options.pathBound : kPathBound) {}

    // What the mechanism adds to the recording.
    virtual void describe(Recording& /*recording*/) const {}

    // Starts the reading thread on the kernel's descriptor, which it takes over.
    bool begin(int fd) {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) return false;
        m_fd = fd;
        m_started = nowNanoseconds();
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    // Reads every event queued, until the kernel has no more.
    virtual void readAvailable() = 0;

    // Past the bound, an event only adds to its path's touch; a file that comes and goes
    // there leaves nothing, as the transient files are not told past the bound.
    void keep(FileEvent event) {
        if (m_events.size() < m_eventBound) {
            m_events.push_back(std::move(event));
            return;
        }
        if (m_boundedFrom == 0) m_boundedFrom = event.time;
        ++m_eventsPastBound;
        bool comes = event.kind == EventKind::Created || event.kind == EventKind::MovedTo;
        const bool goes = !event.folder &&
                          (event.kind == EventKind::Deleted || event.kind == EventKind::MovedFrom ||
                           event.kind == EventKind::Renamed);
        const std::string& gone = event.kind == EventKind::Renamed ? event.fromPath : event.path;
        if (goes) {
            if (const auto it = m_touchesPastBound.find(gone);
                it != m_touchesPastBound.end() && it->second.cameHere) {
                m_touchesPastBound.erase(it);
                if (event.kind != EventKind::Renamed) return;
                comes = true;  // it came past the bound, under the other name
            }
        }
        touchPastBound(event.path, event, comes);
        if (event.kind == EventKind::Renamed && m_touchesPastBound.contains(event.fromPath))
            touchPastBound(event.fromPath, event, false);
    }
    void keepLoss(std::int64_t time) {
        FileEvent lost;
        lost.kind = EventKind::Lost;
        lost.time = time;
        m_events.push_back(std::move(lost));
    }

    // The process of an event, named as it is now: its name and program file from /proc,
    // or its id alone once it has gone.
    ProgramIndex programOf(int pid) {
        if (pid <= 0) return kNoProgram;
        const auto [it, added] = m_programOfPid.try_emplace(pid, 0);
        if (!added) return it->second;
        Program program;
        program.pid = pid;
        const std::string proc = "/proc/" + std::to_string(pid);
        if (const int fd = ::open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            fd >= 0) {
            char name[64];
            const ssize_t got = ::read(fd, name, sizeof name);
            ::close(fd);
            if (got > 0) program.command.assign(name, static_cast<std::size_t>(got));
            while (!program.command.empty() && program.command.back() == '\n')
                program.command.pop_back();
        }
        char target[4096];
        const ssize_t length = ::readlink((proc + "/exe").c_str(), target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
            program.executable.assign(target, static_cast<std::size_t>(length));
        it->second = static_cast<ProgramIndex>(m_programs.size());
        m_programs.push_back(std::move(program));
        return it->second;
    }

    const bool m_recursive;
    std::function<void()> m_beforeRead;
    int m_rootFd = -1;
    int m_fd = -1;

private:
    // The events of a path past the bound; cameHere when the first of them made it.
    struct PastBound {
        PathTouch touch;
        bool cameHere = false;
    };

    void touchPastBound(const std::string& path, const FileEvent& event, bool comes) {
        auto it = m_touchesPastBound.find(path);
        if (it == m_touchesPastBound.end()) {
            if (m_touchesPastBound.size() >= m_pathBound) {
                if (!std::exchange(m_pathBoundReached, true)) keepLoss(event.time);
                return;
            }
            it = m_touchesPastBound.try_emplace(path).first;
            it->second.touch.first = event.time;
            it->second.cameHere = comes;
        }
        PathTouch& touch = it->second.touch;
        touch.last = event.time;
        ++touch.events;
        if (event.program != kNoProgram && std::find(touch.programs.begin(), touch.programs.end(),
                                                     event.program) == touch.programs.end())
            touch.programs.push_back(event.program);
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    void askStop() {
        std::lock_guard lock(m_mutex);
        m_stopAsked = true;
        wake();
    }

    void loop() {
        for (;;) {
            if (m_beforeRead) m_beforeRead();
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
            }
            // Whatever woke it, the queue is read to its end, so that a catch-up or a
            // stop sees every event queued before it was asked for.
            std::unique_lock lock(m_mutex);
            const std::uint64_t asked = m_catchUpsAsked;
            const bool stopAsked = m_stopAsked;
            lock.unlock();
            readAvailable();
            lock.lock();
            m_catchUpsDone = asked;
            m_caughtUp.notify_all();
            if (stopAsked) break;
            lock.unlock();
            // A short pause lets the events of a busy moment gather, and the kernel merge
            // those of one file, so that one read takes many: woken for every event, the
            // reader would cost the recorded work more than the events do. A catch-up or a
            // stop cuts it short.
            pollfd wake = {m_wake, POLLIN, 0};
            ::poll(&wake, 1, kReadPauseMilliseconds);
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_caughtUp.notify_all();
    }

    std::optional<Failure> m_fallback;
    std::vector<Program> m_programs;
    std::unordered_map<int, ProgramIndex> m_programOfPid;
    std::vector<FileEvent> m_events;
    const std::size_t m_eventBound;
    const std::size_t m_pathBound;
    std::map<std::string, PastBound, std::less<>> m_touchesPastBound;
    std::int64_t m_boundedFrom = 0;
    std::uint64_t m_eventsPastBound = 0;
    bool m_pathBoundReached = false;
    std::int64_t m_started = 0;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_caughtUp;
    std::uint64_t m_catchUpsAsked = 0;
    std::uint64_t m_catchUpsDone = 0;
    bool m_stopAsked = false;
    bool m_ended = false;
};

// ---- fanotify: a file-system mark, events named by their folder's handle ----

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};

class MarkRecorder final : public ThreadedRecorder {
public:
    static std::unique_ptr<MarkRecorder> start(const RecorderOptions& options, int rootFd,
                                               Failure& why) {
        // Where the kernel has it (5.17), each event also carries the handle of the file
        // or folder it is about, so that a new folder is known by it at once, even when
        // it has been renamed or removed by the time its event is read. Before that, a new
        // folder is opened by its name below the folder to learn its handle.
        if (options.markRefusal != 0) {
            why = mechanismFailure(text::kWhoFileSystemMark, options.folder, options.markRefusal);
            return nullptr;
        }
        constexpr unsigned kBase = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK;
        int fd = ::fanotify_init(kBase | FAN_REPORT_DFID_NAME_TARGET,
                                 O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fd < 0 && errno == EINVAL)
            fd = ::fanotify_init(kBase | FAN_REPORT_DFID_NAME, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fd < 0) {
            why = mechanismFailure(text::kWhoFileSystemMark, options.folder, errno);
            return nullptr;
        }
        constexpr std::uint64_t kCommon =
            FAN_CREATE | FAN_DELETE | FAN_CLOSE_WRITE | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR;
        bool renameEvents = true;
        int marked = ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kCommon | FAN_RENAME,
                                     rootFd, nullptr);
        if (marked != 0 && errno == EINVAL) {  // a kernel before FAN_RENAME
            renameEvents = false;
            marked = ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                     kCommon | FAN_MOVED_FROM | FAN_MOVED_TO, rootFd, nullptr);
        }
        if (marked != 0) {
            why = mechanismFailure(text::kWhoFileSystemMark, options.folder, errno);
            ::close(fd);
            return nullptr;
        }
        auto recorder = std::unique_ptr<MarkRecorder>(new MarkRecorder(options, rootFd));
        recorder->m_renameEvents = renameEvents;
        struct stat root;
        if (::fstat(rootFd, &root) != 0 || !recorder->learnTree({}, root.st_dev) ||
            !recorder->begin(fd)) {
            why = mechanismFailure(text::kWhoFileSystemMark, options.folder, errno);
            recorder->m_rootFd = -1;  // the caller keeps it for the fallback
            ::close(fd);
            return nullptr;
        }
        return recorder;
    }

    Mechanism mechanism() const override { return Mechanism::FileSystemMark; }

private:
    MarkRecorder(const RecorderOptions& options, int rootFd) : ThreadedRecorder(options, rootFd) {}

    // The handle's type and bytes, as both name_to_handle_at and the events give them.
    static std::string_view handleKey(const file_handle* handle) {
        return {reinterpret_cast<const char*>(&handle->handle_type),
                sizeof handle->handle_type + handle->handle_bytes};
    }

    // Learns the handle of the folder at relative and, when recursive, of every folder
    // below it on the same file system.
    bool learnTree(const std::string& relative, dev_t device) {
        std::deque<std::string> pending{relative};
        bool rootLearnt = false;
        while (!pending.empty()) {
            const std::string folder = std::move(pending.front());
            pending.pop_front();
            const int fd = openBelow(m_rootFd, folder);
            if (fd < 0) continue;
            struct stat st;
            if (::fstat(fd, &st) != 0 || st.st_dev != device || !learnFolder(fd, folder)) {
                ::close(fd);
                continue;
            }
            rootLearnt = true;
            if (!m_recursive) {
                ::close(fd);
                break;
            }
            std::vector<std::string> subfolders;
            readFolder(fd, subfolders, nullptr);
            for (const std::string& name : subfolders) pending.push_back(joinPath(folder, name));
        }
        return rootLearnt || !relative.empty();
    }

    bool learnFolder(int fd, const std::string& relative) {
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(storage);
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0) return false;
        learnHandle(std::string(handleKey(handle)), relative);
        return true;
    }

    void learnHandle(std::string key, const std::string& relative) {
        forgetFolder(relative);
        if (const auto old = m_folderOfHandle.find(key); old != m_folderOfHandle.end())
            m_handleOfFolder.erase(old->second);
        m_folderOfHandle[key] = relative;
        m_handleOfFolder[relative] = std::move(key);
    }

    // A new folder whose own handle came with its event is known by it, nothing opened;
    // without one it is opened by its name.
    void learnNewFolder(const std::string& path, const fanotify_event_info_fid* target) {
        if (!m_recursive) return;
        if (target == nullptr) {
            learnNewFolder(path);
            return;
        }
        learnHandle(std::string(handleKey(reinterpret_cast<const file_handle*>(target->handle))),
                    path);
    }

    void forgetFolder(const std::string& relative) {
        const auto it = m_handleOfFolder.find(relative);
        if (it == m_handleOfFolder.end()) return;
        m_folderOfHandle.erase(it->second);
        m_handleOfFolder.erase(it);
    }
    void forgetTree(const std::string& relative) {
        forgetFolder(relative);
        for (auto it = m_handleOfFolder.upper_bound(relative);
             it != m_handleOfFolder.end() && isBelow(it->first, relative);) {
            m_folderOfHandle.erase(it->second);
            it = m_handleOfFolder.erase(it);
        }
    }
    void renameTree(const std::string& from, const std::string& to) {
        std::vector<std::pair<std::string, std::string>> moved;  // new path, handle
        for (auto it = m_handleOfFolder.lower_bound(from);
             it != m_handleOfFolder.end() && (it->first == from || isBelow(it->first, from));) {
            moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
            it = m_handleOfFolder.erase(it);
        }
        for (auto& [path, key] : moved) {
            m_folderOfHandle[key] = path;
            m_handleOfFolder[path] = std::move(key);
        }
    }

    // A folder that appeared (created, or moved in): its handle, and those below it.
    void learnNewFolder(const std::string& path) {
        if (!m_recursive) return;
        struct stat root;
        if (::fstat(m_rootFd, &root) == 0) learnTree(path, root.st_dev);
    }

    // The path below the recorded folder of a directory-handle-and-name record; nullopt
    // for a folder not below it, dropped before its name is read.
    std::optional<std::string> pathOf(const fanotify_event_info_fid* record) const {
        const auto* handle = reinterpret_cast<const file_handle*>(record->handle);
        const auto found = m_folderOfHandle.find(handleKey(handle));
        if (found == m_folderOfHandle.end()) return std::nullopt;
        const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
        if (std::strcmp(name, ".") == 0) {
            if (found->second.empty()) return std::nullopt;  // the recorded folder itself
            return found->second;
        }
        return joinPath(found->second, name);
    }

    void readAvailable() override {
        alignas(fanotify_event_metadata) static thread_local char buffer[256 * 1024];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) return;  // EAGAIN: read to the end
            const std::int64_t now = nowNanoseconds();
            // Events follow each other at 4-byte steps, while their metadata asks for 8: each
            // is copied out before it is read, never read where it lies.
            const char* const end = buffer + length;
            for (const char* at = buffer;
                 end - at >= static_cast<ssize_t>(FAN_EVENT_METADATA_LEN);) {
                fanotify_event_metadata event;
                std::memcpy(&event, at, sizeof event);
                if (event.event_len < FAN_EVENT_METADATA_LEN || event.event_len > end - at) break;
                if (event.fd >= 0) ::close(event.fd);
                if (event.mask & FAN_Q_OVERFLOW) {
                    keepLoss(now);
                } else {
                    takeEvent(event, at, now);
                }
                at += event.event_len;
            }
        }
    }

    // event is a copy of the metadata at raw, where the event's records follow it.
    void takeEvent(const fanotify_event_metadata& event, const char* raw, std::int64_t now) {
        const fanotify_event_info_fid* named = nullptr;
        const fanotify_event_info_fid* oldNamed = nullptr;
        const fanotify_event_info_fid* newNamed = nullptr;
        const fanotify_event_info_fid* target = nullptr;
        const char* at = raw + event.metadata_len;
        const char* end = raw + event.event_len;
        while (at + sizeof(fanotify_event_info_header) <= end) {
            const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
            if (header->len == 0 || at + header->len > end) break;
            const auto* record = reinterpret_cast<const fanotify_event_info_fid*>(at);
            switch (header->info_type) {
                case FAN_EVENT_INFO_TYPE_DFID_NAME:
                    named = record;
                    break;
                case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
                    oldNamed = record;
                    break;
                case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
                    newNamed = record;
                    break;
                case FAN_EVENT_INFO_TYPE_FID:
                    target = record;
                    break;
                default:
                    break;
            }
            at += header->len;
        }
        const bool folder = (event.mask & FAN_ONDIR) != 0;
        if (event.mask & FAN_RENAME) {
            takeRename(oldNamed, newNamed, target, folder, event.pid, now);
            return;
        }
        if (named == nullptr) return;
        std::optional<std::string> path = pathOf(named);
        if (!path) return;
        const ProgramIndex program = programOf(event.pid);
        const auto emit = [&](EventKind kind) {
            FileEvent file;
            file.kind = kind;
            file.folder = folder;
            file.program = program;
            file.time = now;
            file.path = *path;
            keep(std::move(file));
        };
        // Merged bits come in the order they can have happened in.
        if (event.mask & FAN_CREATE) {
            emit(EventKind::Created);
            if (folder) learnNewFolder(*path, target);
        }
        if (event.mask & FAN_MOVED_TO) {
            emit(EventKind::MovedTo);
            if (folder) learnNewFolder(*path);
        }
        if (event.mask & FAN_ATTRIB) emit(EventKind::AttributesChanged);
        if ((event.mask & FAN_MODIFY) && !folder) emit(EventKind::Modified);
        if ((event.mask & FAN_CLOSE_WRITE) && !folder) emit(EventKind::Written);
        if (event.mask & FAN_MOVED_FROM) {
            emit(EventKind::MovedFrom);
            // Where it went is not told here; the folder is known again if it comes back.
            if (folder) forgetTree(*path);
        }
        if (event.mask & FAN_DELETE) {
            emit(EventKind::Deleted);
            if (folder) forgetTree(*path);
        }
    }

    void takeRename(const fanotify_event_info_fid* oldNamed,
                    const fanotify_event_info_fid* newNamed, const fanotify_event_info_fid* target,
                    bool folder, int pid, std::int64_t now) {
        std::optional<std::string> from = oldNamed ? pathOf(oldNamed) : std::nullopt;
        std::optional<std::string> to = newNamed ? pathOf(newNamed) : std::nullopt;
        if (!from && !to) return;
        FileEvent file;
        file.folder = folder;
        file.program = programOf(pid);
        file.time = now;
        if (from && to) {
            file.kind = EventKind::Renamed;
            file.fromPath = *from;
            file.path = *to;
            if (folder) {
                renameTree(*from, *to);
                // Created and renamed before its creation was read: known only now.
                if (!m_handleOfFolder.contains(*to)) learnNewFolder(*to, target);
            }
        } else if (from) {  // moved out of the recorded folder: gone from it
            file.kind = EventKind::Deleted;
            file.path = *from;
            if (folder) forgetTree(*from);
        } else {  // moved in from outside: new in it
            file.kind = EventKind::Created;
            file.path = *to;
            if (folder) {
                learnNewFolder(*to, target);
                learnNewFolder(*to);  // and the folders it brought along
            }
        }
        keep(std::move(file));
    }

    bool m_renameEvents = true;
    std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>> m_folderOfHandle;
    std::map<std::string, std::string, std::less<>> m_handleOfFolder;
};

// ---- inotify: a watch on every folder, no process names ----

class WatchRecorder final : public ThreadedRecorder {
public:
    static std::unique_ptr<WatchRecorder> start(const RecorderOptions& options, int rootFd,
                                                Failure& why) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            why = mechanismFailure(text::kWhoFolderWatches, options.folder, errno);
            return nullptr;
        }
        auto recorder = std::unique_ptr<WatchRecorder>(new WatchRecorder(options, rootFd));
        recorder->m_fd = fd;
        recorder->m_watchLimit = options.watchLimit;
        recorder->m_watchRefusal = options.watchRefusal;
        if (!recorder->watchTree({}, false, 0)) {
            why = mechanismFailure(text::kWhoFolderWatches, options.folder, recorder->m_topError);
            recorder->m_rootFd = -1;
            return nullptr;
        }
        recorder->m_fd = -1;
        if (!recorder->begin(fd)) {
            why = mechanismFailure(text::kWhoFolderWatches, options.folder, errno);
            recorder->m_rootFd = -1;
            ::close(fd);
            return nullptr;
        }
        return recorder;
    }

    Mechanism mechanism() const override { return Mechanism::FolderWatches; }

private:
    WatchRecorder(const RecorderOptions& options, int rootFd)
        : ThreadedRecorder(options, rootFd), m_newFolderWatched(options.newFolderWatched) {}

    void describe(Recording& recording) const override {
        recording.newFoldersMissable = m_recursive;
        recording.lateWatches = m_lateWatches;
        recording.goneBeforeRead = m_goneBeforeRead;
    }

    static constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR |
                                           IN_EXCL_UNLINK;

    // Watches the folder at relative and, when recursive, every folder below it. A folder
    // that is new is read at once: what was made in it before its watch came is kept as
    // created. False when the top folder cannot be watched.
    bool watchTree(const std::string& relative, bool isNew, std::int64_t now) {
        std::deque<std::string> pending{relative};
        bool topWatched = false;
        bool top = true;
        while (!pending.empty()) {
            const std::string folder = std::move(pending.front());
            pending.pop_front();
            const bool wasTop = std::exchange(top, false);
            const int fd = openBelow(m_rootFd, folder);
            if (fd < 0) {
                if (wasTop) m_topError = errno;
                // Whatever it held came and went unseen.
                if (isNew && errno == ENOENT) ++m_goneBeforeRead;
                continue;
            }
            // Reached both by its parent's reading and by its own creation: counted once.
            const bool watchedBefore = m_watchOfFolder.contains(folder);
            if (!watch(fd, folder, now)) {
                if (wasTop) m_topError = errno;
                ::close(fd);
                continue;
            }
            if (wasTop) topWatched = true;
            if (!m_recursive) {
                ::close(fd);
                break;
            }
            if (isNew && !watchedBefore) {
                ++m_lateWatches;
                if (m_newFolderWatched) m_newFolderWatched(folder);
            }
            std::vector<std::string> subfolders;
            std::vector<std::string> files;
            readFolder(fd, subfolders, isNew ? &files : nullptr,
                       isNew ? &m_goneBeforeRead : nullptr);
            for (const std::string& name : subfolders) {
                const std::string path = joinPath(folder, name);
                if (isNew) keepFound(path, true, now);
                pending.push_back(path);
            }
            for (const std::string& name : files) keepFound(joinPath(folder, name), false, now);
        }
        return topWatched;
    }

    bool watch(int fd, const std::string& relative, std::int64_t now) {
        int wd = -1;
        if (m_watchRefusal != 0) {
            errno = m_watchRefusal;
        } else if (m_watchLimit != 0 && m_folderOfWatch.size() >= m_watchLimit) {
            errno = ENOSPC;
        } else {
            // The watch goes on the folder opened below the recorded one, never on a path
            // that a link could redirect.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            wd = ::inotify_add_watch(m_fd, self.c_str(), kMask);
        }
        if (wd < 0) {
            if (errno == ENOSPC && !m_limitReached) {
                m_limitReached = true;
                keepLoss(now != 0 ? now : nowNanoseconds());
            }
            return false;
        }
        m_folderOfWatch[wd] = relative;
        m_watchOfFolder[relative] = wd;
        return true;
    }

    void keepFound(const std::string& path, bool folder, std::int64_t now) {
        FileEvent event;
        event.kind = EventKind::Created;
        event.folder = folder;
        event.time = now;
        event.path = path;
        keep(std::move(event));
    }

    void unwatchTree(const std::string& relative) {
        for (auto it = m_watchOfFolder.lower_bound(relative);
             it != m_watchOfFolder.end() &&
             (it->first == relative || isBelow(it->first, relative));) {
            ::inotify_rm_watch(m_fd, it->second);
            m_folderOfWatch.erase(it->second);
            it = m_watchOfFolder.erase(it);
        }
    }
    void renameTree(const std::string& from, const std::string& to) {
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = m_watchOfFolder.lower_bound(from);
             it != m_watchOfFolder.end() && (it->first == from || isBelow(it->first, from));) {
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = m_watchOfFolder.erase(it);
        }
        for (const auto& [path, wd] : moved) {
            m_folderOfWatch[wd] = path;
            m_watchOfFolder[path] = wd;
        }
    }

    // A folder moved away whose other half did not follow at once has left the folder.
    void settleFolderMove() {
        if (!m_folderMove) return;
        unwatchTree(m_folderMove->second);
        m_folderMove.reset();
    }

    void readAvailable() override {
        alignas(inotify_event) static thread_local char buffer[256 * 1024];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) break;
            const std::int64_t now = nowNanoseconds();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                takeEvent(*event, now);
            }
        }
        settleFolderMove();
    }

    void takeEvent(const inotify_event& event, std::int64_t now) {
        if (event.mask & IN_Q_OVERFLOW) {
            keepLoss(now);
            return;
        }
        const auto found = m_folderOfWatch.find(event.wd);
        if (found == m_folderOfWatch.end()) return;
        if (event.mask & IN_IGNORED) {
            m_watchOfFolder.erase(found->second);
            m_folderOfWatch.erase(found);
            return;
        }
        const std::string_view name =
            event.len > 0 ? std::string_view(event.name) : std::string_view();
        if (name.empty() && found->second.empty()) return;  // the recorded folder itself
        const std::string path = name.empty() ? found->second : joinPath(found->second, name);
        const bool folder = (event.mask & IN_ISDIR) != 0;
        const bool pairsFolderMove = folder && (event.mask & IN_MOVED_TO) && m_folderMove &&
                                     m_folderMove->first == event.cookie;
        if (!pairsFolderMove) settleFolderMove();

        const auto emit = [&](EventKind kind) {
            FileEvent file;
            file.kind = kind;
            file.folder = folder;
            file.cookie = event.cookie;
            file.time = now;
            file.path = path;
            keep(std::move(file));
        };
        if (event.mask & IN_CREATE) {
            emit(EventKind::Created);
            if (folder && m_recursive) watchTree(path, true, now);
        }
        if (event.mask & IN_MOVED_TO) {
            emit(EventKind::MovedTo);
            if (pairsFolderMove) {
                renameTree(m_folderMove->second, path);
                m_folderMove.reset();
                // Made and renamed before it could be watched: watched, and read, now.
                if (m_recursive && !m_watchOfFolder.contains(path)) watchTree(path, true, now);
            } else if (folder && m_recursive) {
                watchTree(path, true, now);
            }
        }
        if (event.mask & IN_ATTRIB) emit(EventKind::AttributesChanged);
        if (event.mask & IN_MODIFY) emit(EventKind::Modified);
        if (event.mask & IN_CLOSE_WRITE) emit(EventKind::Written);
        if (event.mask & IN_MOVED_FROM) {
            emit(EventKind::MovedFrom);
            if (folder) m_folderMove.emplace(event.cookie, path);
        }
        if (event.mask & IN_DELETE) emit(EventKind::Deleted);
    }

    std::function<void(const std::string&)> m_newFolderWatched;
    std::uint64_t m_lateWatches = 0;
    std::uint64_t m_goneBeforeRead = 0;
    std::size_t m_watchLimit = 0;
    int m_watchRefusal = 0;
    int m_topError = 0;  // why the top folder could not be watched
    bool m_limitReached = false;
    std::unordered_map<int, std::string> m_folderOfWatch;
    std::map<std::string, int, std::less<>> m_watchOfFolder;
    std::optional<std::pair<std::uint32_t, std::string>> m_folderMove;  // cookie, path
};

}  // namespace

RecorderStart Recorder::start(const RecorderOptions& options) {
    // The folder itself is opened without following a link; everything below it is
    // reached from this descriptor.
    const int rootFd = openRecordedFolder(options.folder);
    if (rootFd < 0) {
        Failure failure{text::kWhoFolder, options.folder, FailedAccess::Read, errno};
        struct stat st;
        if (::lstat(options.folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            failure.why = text::kWhyLinkNotRecorded;  // not "missing", as ENOTDIR would say
        return {nullptr, {std::move(failure)}};
    }
    std::optional<Failure> markWhy;
    if (!options.foldersOnly) {
        Failure why;
        if (auto recorder = MarkRecorder::start(options, rootFd, why)) return {std::move(recorder)};
        markWhy = std::move(why);
    }
    Failure watchWhy;
    if (auto recorder = WatchRecorder::start(options, rootFd, watchWhy)) {
        if (markWhy) recorder->setFallback(std::move(*markWhy));
        return {std::move(recorder)};
    }
    ::close(rootFd);
    RecorderStart none;
    if (markWhy) none.failures.push_back(std::move(*markWhy));
    none.failures.push_back(std::move(watchWhy));
    return none;
}

int openRecordedFolder(const std::string& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string eventTimeText(std::int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>((nanoseconds / 1'000'000) % 1000));
    return text;
}

}  // namespace moheng::recording
