#include "engine/walk/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/base/messages.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"

namespace moheng {
namespace {

constexpr char kSep = platform::kSeparator;

// Errors that leave a folder unseen although it is there: the listing cannot be whole.
// Everything else (no right, vanished, turned into a link or a non-folder) passes the
// folder over.
bool endsTheWalk(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

// Kept small: a walk's read-ahead holds one per entry of every folder it has read and not
// yet listed, which at times is most of the tree.
struct NameRef {
    std::size_t offset;
    std::uint32_t length;    // a name is at most 255 bytes
    std::uint32_t identity;  // index into FolderContents::identities, or kNoIdentity
    std::int64_t seconds;
    std::int64_t size;
    // With attributes only; a link's target follows its name in the names.
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t targetLength = 0;
};

constexpr std::uint32_t kNoIdentity = UINT32_MAX;

// The contents of one folder, names in byte order, or why there are none.
struct FolderContents {
    std::string names;
    std::vector<NameRef> folders;
    std::vector<NameRef> files;
    std::vector<StatIdentity> identities;  // with identities only
    int error = 0;                         // errno of the failed open or read; 0 when read
    bool failed = false;                   // that error ends the walk

    std::string_view name(const NameRef& ref) const {
        return std::string_view(names).substr(ref.offset, ref.length);
    }
    std::string_view linkTarget(const NameRef& ref) const {
        return std::string_view(names).substr(ref.offset + ref.length, ref.targetLength);
    }
    void clear() {
        names.clear();
        folders.clear();
        files.clear();
        identities.clear();
        error = 0;
        failed = false;
    }
    void setError(int e, bool fails) {
        clear();
        error = e;
        failed = fails;
    }
};

// What the walk takes of each file besides its name.
struct FileFields {
    bool times = false;
    bool attributes = false;
    bool identity = false;
};

class FolderReader {
public:
    explicit FolderReader(FileFields fields)
        : m_withTimes(fields.times || fields.identity),
          m_withAttributes(fields.attributes),
          m_withIdentity(fields.identity) {}

    // Reads the open folder. A folder removed while it is read holds nothing; any other
    // read error fails.
    void read(int fd, FolderContents& out) {
        out.clear();
        for (;;) {
            const long got = platform::readFolderEntries(fd, m_buffer.data(), m_buffer.size());
            if (got == 0) break;
            if (got < 0) {
                const int error = errno;
                out.setError(error, error != ENOENT);
                return;
            }
            for (long pos = 0; pos < got;) {
                const auto* entry =
                    reinterpret_cast<const platform::FolderRecord*>(m_buffer.data() + pos);
                pos += entry->reclen;
                if (!take(fd, entry->name, entry->type, out)) return;
            }
        }
        sortByName(out, out.folders);
        sortByName(out, out.files);
    }

    // Opens the folder below the top and reads it.
    void readBelow(int topFd, const std::string& relative, FolderContents& out) {
        const platform::FileDescriptor dir(platform::openFolderBeneath(topFd, relative));
        if (dir.get() < 0) {
            const int error = errno;
            out.setError(error, endsTheWalk(error));
            return;
        }
        read(dir.get(), out);
    }

private:
    // False when the walk must end.
    bool take(int fd, const char* rawName, unsigned char type, FolderContents& out) {
        const std::string_view name(rawName);
        if (name == "." || name == "..") return true;
        // Without attributes only folders, regular files and links are listed.
        const bool listed = type == DT_DIR || type == DT_REG || type == DT_LNK ||
                            (m_withAttributes && type != DT_UNKNOWN);
        if (!listed && type != DT_UNKNOWN) return true;
        NameRef ref{out.names.size(), static_cast<std::uint32_t>(name.size()), kNoIdentity, kNoTime,
                    kNoSize};
        if (type == DT_UNKNOWN || ((m_withTimes || m_withAttributes) && type != DT_DIR)) {
            struct stat st;
            if (sys::fstatat(fd, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                ref.seconds = st.st_mtim.tv_sec;
                ref.size = st.st_size;
                if (m_withAttributes) {
                    ref.mode = st.st_mode;
                    ref.uid = st.st_uid;
                    ref.gid = st.st_gid;
                }
                if (m_withIdentity) {
                    ref.identity = static_cast<std::uint32_t>(out.identities.size());
                    out.identities.push_back(
                        {st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                         st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec, st.st_ino,
                         st.st_dev, st.st_mode});
                }
                if (type == DT_UNKNOWN) {
                    type = S_ISDIR(st.st_mode)   ? DT_DIR
                           : S_ISREG(st.st_mode) ? DT_REG
                           : S_ISLNK(st.st_mode) ? DT_LNK
                           : m_withAttributes    ? DT_FIFO  // any other kind: "other"
                                                 : DT_UNKNOWN;
                }
            } else if (errno == ENOENT) {
                return true;  // vanished since the folder was read
            } else if (endsTheWalk(errno)) {
                out.setError(errno, true);
                return false;
            }
        }
        if (type == DT_UNKNOWN) return true;
        out.names.append(name);
        if (m_withAttributes && type != DT_DIR && S_ISLNK(ref.mode)) {
            // A link's target, read in its own folder: the link itself is never followed.
            const ssize_t got = sys::readlinkat(fd, rawName, m_target.data(), m_target.size());
            if (got > 0) {
                ref.targetLength = static_cast<std::uint32_t>(got);
                out.names.append(m_target.data(), static_cast<std::size_t>(got));
            } else if (got < 0 && endsTheWalk(errno)) {
                out.setError(errno, true);
                return false;
            }
        }
        (type == DT_DIR ? out.folders : out.files).push_back(ref);
        return true;
    }

    static void sortByName(const FolderContents& contents, std::vector<NameRef>& refs) {
        std::sort(refs.begin(), refs.end(), [&](const NameRef& a, const NameRef& b) {
            return contents.name(a) < contents.name(b);
        });
    }

    bool m_withTimes;
    bool m_withAttributes;
    bool m_withIdentity;
    // A link's target is at most PATH_MAX - 1 bytes on Linux.
    std::array<char, 4096> m_target{};
    // Records are 8-byte aligned from the buffer start; so must the buffer be.
    alignas(platform::FolderRecord) std::array<char, 64 * 1024> m_buffer{};
};

void appendFiles(const FolderContents& contents, std::string_view prefix, FileFields fields,
                 Listing& listing) {
    for (const NameRef& file : contents.files) {
        listing.entries.append(prefix, contents.name(file));
        if (fields.times) {
            listing.modifiedSeconds.push_back(file.seconds);
            listing.sizes.push_back(file.size);
        }
        if (fields.attributes) {
            ListedAttributes attributes{file.mode, file.uid, file.gid, kNoLinkTarget};
            if (file.targetLength > 0) {
                attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
                listing.linkTargets.append(contents.linkTarget(file));
            }
            listing.attributes.push_back(attributes);
        }
        if (fields.identity) {
            listing.identities.push_back(
                file.identity == kNoIdentity ? StatIdentity{} : contents.identities[file.identity]);
        }
    }
}

// Relative paths queued by the caller and not yet handed to the workers; cleared without
// giving its memory back, as it fills and empties all through a walk.
class PathRun {
public:
    void append(std::string_view head, std::string_view tail) {
        m_bytes.append(head);
        m_bytes.append(tail);
        m_ends.push_back(m_bytes.size());
    }
    std::size_t count() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::string_view item(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
    }
    void clear() {
        m_bytes.clear();
        m_ends.clear();
    }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;
};

// Reads the folders of a growing queue on worker threads and hands their contents back
// in queue order, so that a parallel walk lists exactly as a sequential one. A folder is
// opened only once it is queued.
//
// The hand-off is batched so that it costs next to no system calls: the caller queues
// folders in runs, a worker takes a run of folders per lock, each result is handed over
// through its own slot flag, and a thread sleeps only when it has nothing to do; the
// caller then waits for a run of results, not for one. A folder that no worker has taken
// yet when the caller needs it is read on the caller's thread.
class OrderedFolderReads {
public:
    OrderedFolderReads(int topFd, FileFields fields, unsigned workers)
        : m_topFd(topFd), m_fields(fields), m_inlineReader(fields) {
        if (workers == kWorkersByCores)
            workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkersByCores);
        workers = std::min(workers, kMaxWorkers);
        if (workers == 0) return;
        m_workerCount = workers;
        m_slots = std::make_unique<Slot[]>(kLookahead);
        m_workers.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: next() then reads on the caller's thread.
        }
    }

    ~OrderedFolderReads() {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_closing = true;
        }
        m_workReady.notify_all();
        for (std::thread& worker : m_workers) worker.join();
    }

    OrderedFolderReads(const OrderedFolderReads&) = delete;
    OrderedFolderReads& operator=(const OrderedFolderReads&) = delete;

    void push(std::string_view head, std::string_view tail) {
        if (m_workers.empty()) {
            m_queue.append(head, tail);
            return;
        }
        m_pending.append(head, tail);
        if (m_pending.count() >= kPublishRun) publish();
    }

    // The next folder of the queue, in order; false once every queued folder is handed out.
    bool next(std::string& relative, FolderContents& contents) {
        const std::size_t published = m_queue.count();
        if (m_consumed == published + m_pending.count()) return false;
        relative.assign(m_consumed < published ? m_queue.item(m_consumed)
                                               : m_pending.item(m_consumed - published));
        if (m_workers.empty()) {
            readInline(relative, contents);
            ++m_consumed;
            return true;
        }
        if (m_consumed >= published) publish();
        Slot& slot = m_slots[m_consumed % kLookahead];
        if (slot.ready.load(std::memory_order_acquire) || !waitOrTake(slot)) {
            handOver(slot, contents);
        } else {
            readInline(relative, contents);
        }
        m_sharedConsumed.store(++m_consumed);
        if (m_consumed % kWakeRun == 0 && m_idleWorkers.load() > 0) {
            const std::lock_guard<std::mutex> guard(m_mutex);
            wakeWorkers();
        }
        return true;
    }

private:
    static constexpr unsigned kMaxWorkersByCores = 4;
    static constexpr unsigned kMaxWorkers = 64;
    // How far the workers may run ahead of the caller, which bounds the memory held.
    static constexpr std::size_t kLookahead = 1024;
    // Folders a worker takes at once, queued at once, and results waited for at once.
    static constexpr std::size_t kTakeRun = 16;
    static constexpr std::size_t kPublishRun = 64;
    static constexpr std::size_t kWakeRun = 32;

    struct Slot {
        FolderContents contents;  // kept between uses, so its buffers are reused
        std::atomic<bool> ready{false};
    };

    void readInline(const std::string& relative, FolderContents& contents) {
        try {
            m_inlineReader.readBelow(m_topFd, relative, contents);
        } catch (...) {
            contents.setError(ENOMEM, true);  // as a worker would hand it back
        }
    }

    // Takes the ready result and leaves the caller's old buffers in the slot for reuse.
    static void handOver(Slot& slot, FolderContents& contents) {
        std::swap(contents, slot.contents);
        slot.ready.store(false, std::memory_order_relaxed);
    }

    // Moves the folders queued since the last time to where the workers see them.
    void publish() {
        if (m_pending.empty()) return;
        const std::lock_guard<std::mutex> guard(m_mutex);
        for (std::size_t i = 0; i < m_pending.count(); ++i) m_queue.append(m_pending.item(i));
        m_pending.clear();
        wakeWorkers();
    }

    // Under the lock: wakes as many sleeping workers as there are runs of folders to take.
    void wakeWorkers() {
        const std::size_t idle = m_idleWorkers.load();
        if (idle == 0) return;
        const std::size_t waiting = m_queue.count() - m_taken;
        const std::size_t runs = (waiting + kTakeRun - 1) / kTakeRun;
        if (runs >= idle) {
            m_workReady.notify_all();
        } else {
            for (std::size_t i = 0; i < runs; ++i) m_workReady.notify_one();
        }
    }

    // For a folder whose result is not ready: true when no worker has it yet, so that the
    // caller takes it; otherwise waits until a run of results is ready and gives false.
    // Only folders a worker has taken are waited for, and a worker hands back every
    // folder it takes, so the wait ends.
    bool waitOrTake(Slot& slot) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_taken == m_consumed) {
            ++m_taken;
            wakeWorkers();  // for the folders behind this one
            return true;
        }
        if (slot.ready.load()) return false;
        m_waitFirst = m_consumed;
        m_waitLast = std::min(m_consumed + kWakeRun, m_taken) - 1;
        m_callerWaiting.store(true);
        m_resultReady.wait(lock, [this] { return callerMayGoOn(); });
        m_callerWaiting.store(false);
        return false;
    }

    // Under the lock.
    bool callerMayGoOn() const {
        return m_slots[m_waitFirst % kLookahead].ready.load() &&
               m_slots[m_waitLast % kLookahead].ready.load();
    }

    void work() {
        FolderReader reader(m_fields);
        std::vector<std::string> paths;
        for (;;) {
            std::size_t first = 0;
            std::size_t count = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                const auto canWork = [this] {
                    return m_closing || (m_taken < m_queue.count() &&
                                         m_taken - m_sharedConsumed.load() < kLookahead);
                };
                if (!canWork()) {
                    ++m_idleWorkers;
                    m_workReady.wait(lock, canWork);
                    --m_idleWorkers;
                }
                if (m_closing) return;
                const std::size_t room = kLookahead - (m_taken - m_sharedConsumed.load());
                const std::size_t waiting = m_queue.count() - m_taken;
                const std::size_t share = (waiting + m_workerCount - 1) / m_workerCount;
                count = std::min({kTakeRun, room, share});
                first = m_taken;
                try {
                    if (paths.size() < count) paths.resize(count);
                    for (std::size_t i = 0; i < count; ++i)
                        paths[i].assign(m_queue.item(first + i));
                } catch (...) {
                    // Out of memory before taking anything: this worker ends and the
                    // others, or the caller, read its share; nothing may escape a thread.
                    return;
                }
                m_taken += count;
            }
            for (std::size_t i = 0; i < count; ++i) {
                Slot& slot = m_slots[(first + i) % kLookahead];
                try {
                    reader.readBelow(m_topFd, paths[i], slot.contents);
                } catch (...) {
                    // Out of memory, or a failure in a test's call: this folder fails
                    // the walk, which the caller learns in order.
                    slot.contents.setError(ENOMEM, true);
                }
                slot.ready.store(true);
                if (m_callerWaiting.load()) {
                    const std::lock_guard<std::mutex> guard(m_mutex);
                    if (m_callerWaiting.load() && callerMayGoOn()) m_resultReady.notify_one();
                }
            }
        }
    }

    const int m_topFd;
    const FileFields m_fields;
    FolderReader m_inlineReader;
    unsigned m_workerCount = 0;  // as asked for; set before any worker starts
    std::vector<std::thread> m_workers;

    // The caller's own: folders queued but not yet published, and how many it took back.
    PathRun m_pending;
    std::size_t m_consumed = 0;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_resultReady;
    TextList m_queue;         // published folders, relative paths in walk order; grows
                              // under the lock, read by the caller without it
    std::size_t m_taken = 0;  // folders handed to a reader
    std::size_t m_waitFirst = 0;
    std::size_t m_waitLast = 0;
    bool m_closing = false;
    std::unique_ptr<Slot[]> m_slots;  // folder i's result in slot i % kLookahead
    // Read without the lock on the fast paths; sequentially consistent, so that a sleeper
    // and the thread that would wake it never both miss each other.
    std::atomic<std::size_t> m_sharedConsumed{0};
    std::atomic<unsigned> m_idleWorkers{0};
    std::atomic<bool> m_callerWaiting{false};
};

// Drops the files and subfolders of one folder that the options leave out.
void dropExcluded(const ListingOptions& options, std::string_view relativeFolder,
                  FolderContents& contents, std::string& path) {
    if (!options.exclude) return;
    const auto drop = [&](std::vector<NameRef>& refs, bool isFolder) {
        std::erase_if(refs, [&](const NameRef& ref) {
            path.assign(relativeFolder);
            if (!path.empty()) path.push_back(kSep);
            path.append(contents.name(ref));
            return options.exclude(path, isFolder);
        });
    };
    drop(contents.files, false);
    drop(contents.folders, true);
}

void failAt(Listing& listing, std::string_view folder, int error) {
    listing.failure = Failure{text::kWhoFolder, std::string(folder), FailedAccess::Read, error};
}

// Why the top folder could not be opened or read: a path that ends at a file is told
// apart from one that leads nowhere.
Listing::TopFolderState topStateOfError(std::string_view folder, int error) {
    if (error == ENOTDIR) {
        struct stat st;
        const std::string path(folder);
        if (sys::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return Listing::TopFolderState::NotAFolder;
        return Listing::TopFolderState::Missing;
    }
    return error == ENOENT ? Listing::TopFolderState::Missing : Listing::TopFolderState::Unreadable;
}

void passOver(Listing& listing, const ListingOptions& options, FolderNotRead folder) {
    ++listing.foldersNotRead;
    if (options.onFolderNotRead) options.onFolderNotRead(folder);
    if (listing.firstFoldersNotRead.size() < kFoldersNotReadKept)
        listing.firstFoldersNotRead.push_back(std::move(folder));
}

void walk(std::string_view folder, const ListingOptions& options, std::stop_token stop,
          Listing& listing) {
    const std::string base = folderBase(folder);
    const FileFields fields{options.withTimes, options.withAttributes,
                            options.withTimes && options.withIdentity};
    FolderReader reader(fields);
    FolderContents contents;

    auto top = std::make_shared<platform::FileDescriptor>(openTopFolder(folder));
    if (!top->valid()) {
        const int error = errno;
        contents.setError(error, endsTheWalk(error));
    } else {
        reader.read(top->get(), contents);
        listing.topFolder = top;
    }
    if (contents.error != 0) {
        listing.top = topStateOfError(folder, contents.error);
        listing.topError = contents.error;
        if (contents.failed) failAt(listing, folder, contents.error);
    }
    std::string excludedPath;
    dropExcluded(options, {}, contents, excludedPath);
    std::uint64_t filesListed = contents.files.size();
    std::uint64_t foldersListed = 1;
    const auto step = [&](std::string_view listed) {
        if (options.onFolderListed) options.onFolderListed({filesListed, foldersListed, listed});
    };

    if (!options.recursive) {
        appendFiles(contents, options.form == EntryForm::Full ? std::string_view(base) : "", fields,
                    listing);
        step(folder);
        return;
    }

    // The top folder's own files come last, so they wait here.
    FolderContents topContents;
    std::swap(topContents, contents);
    step(folder);

    OrderedFolderReads reads(top->get(), fields, options.workers);
    for (const NameRef& sub : topContents.folders) reads.push(topContents.name(sub), {});

    std::string relative;
    std::string prefix;
    while (!listing.failure && reads.next(relative, contents)) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            break;
        }
        listing.folders.append(base, relative);
        const std::string_view listed = listing.folders.item(listing.folders.count() - 1);
        if (contents.failed) {
            failAt(listing, listed, contents.error);
            break;
        }
        if (contents.error != 0 && contents.error != ENOENT) {
            passOver(listing, options, {std::string(listed), contents.error});
        }
        dropExcluded(options, relative, contents, excludedPath);

        prefix.clear();
        if (options.form == EntryForm::Full) prefix = base;
        if (options.form != EntryForm::Name) {
            prefix.append(relative);
            prefix.push_back(kSep);
        }
        appendFiles(contents, prefix, fields, listing);
        filesListed += contents.files.size();
        ++foldersListed;
        step(listed);

        prefix.assign(relative);
        prefix.push_back(kSep);
        for (const NameRef& sub : contents.folders) reads.push(prefix, contents.name(sub));
    }

    // The root entry names the top folder: as typed, or the root without its separator.
    listing.folders.append(platform::isRootFolderText(folder) ? folder.substr(0, folder.size() - 1)
                                                              : folder);
    if (!listing.stopped && !listing.failure) {
        appendFiles(topContents, options.form == EntryForm::Full ? std::string_view(base) : "",
                    fields, listing);
    }
}

}  // namespace

// Names are at most 255 bytes, so every chunk of a long path has a separator to cut at.
int openTopFolder(std::string_view path) {
    constexpr std::size_t kChunk = 3072;
    std::string chunk;
    int current = AT_FDCWD;
    while (path.size() > kChunk) {
        const std::size_t cut = path.rfind(kSep, kChunk);
        if (cut == std::string_view::npos || cut == 0) break;
        chunk.assign(path.substr(0, cut));
        const int next = sys::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (current != AT_FDCWD) platform::closeKeepingErrno(current);
        if (next < 0) return -1;
        current = next;
        path.remove_prefix(cut + 1);
    }
    chunk.assign(path);
    const int fd = sys::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current != AT_FDCWD) platform::closeKeepingErrno(current);
    return fd;
}

void ListedHashes::appendText(std::string& out, std::size_t entry) const {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string_view bytes = digest(entry);
    if (bytes.empty()) return;
    out.append(kind);
    out.push_back(':');
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
}

Attributes Listing::attributesOf(std::size_t entry) const {
    if (entry >= attributes.size()) return {};
    const ListedAttributes& listed = attributes[entry];
    Attributes out{listed.mode, listed.uid, listed.gid};
    if (listed.linkTarget != kNoLinkTarget) out.linkTarget = linkTargets[listed.linkTarget];
    return out;
}

std::string folderBase(std::string_view folder) {
    std::string base(folder);
    if (!platform::isRootFolderText(folder)) base.push_back(kSep);
    return base;
}

Listing::TopFolderState topFolderState(std::string_view folder) {
    if (folder.empty()) return Listing::TopFolderState::Missing;
    const int fd = openTopFolder(folder);
    if (fd < 0) return topStateOfError(folder, errno);
    sys::close(fd);
    return Listing::TopFolderState::Read;
}

Listing listFolder(std::string_view folder, const ListingOptions& options, std::stop_token stop) {
    Listing listing;
    // An empty folder text would turn into the root's base; it names nothing.
    if (folder.empty()) {
        listing.top = Listing::TopFolderState::Missing;
        return listing;
    }
    try {
        walk(folder, options, stop, listing);
    } catch (const std::bad_alloc&) {
        // What was listed is of no use and its memory is wanted back; name the folder
        // being listed when memory ran out, if that much still fits.
        listing.failure = Failure{text::kWhoFolder, {}, FailedAccess::Read, ENOMEM};
        try {
            listing.failure->path.assign(listing.folders.empty()
                                             ? folder
                                             : listing.folders.item(listing.folders.count() - 1));
        } catch (const std::bad_alloc&) {
            listing.failure->path.clear();
        }
        listing.entries.clear();
        listing.folders.clear();
        listing.modifiedSeconds = {};
        listing.sizes = {};
        listing.attributes = {};
        listing.linkTargets.clear();
        listing.identities = {};
        listing.hashes = {};
        listing.topFolder.reset();
    }
    return listing;
}

namespace {

// Names joined by the separator, none of them empty, "." or "..": as a walk lists them,
// and nothing that could climb out of the folder, whichever opener runs.
bool isPlainRelative(std::string_view relative) {
    while (true) {
        const std::size_t slash = relative.find(kSep);
        const std::string_view name = relative.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

FileFacts::FileFacts(const Listing& walked)
    : m_held(walked.topFolder), m_top(m_held ? m_held->get() : -1) {}

FileFacts::~FileFacts() {
    if (m_folderFd >= 0 && m_folderFd != m_top) sys::close(m_folderFd);
}

std::pair<std::int64_t, std::int64_t> FileFacts::of(std::string_view relative) {
    const std::pair<std::int64_t, std::int64_t> unknown{kNoTime, kNoSize};
    if (m_top < 0 || !isPlainRelative(relative)) return unknown;
    const std::size_t slash = relative.rfind(kSep);
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (m_folderFd < 0 || folder != m_openFolder) {
        if (m_folderFd >= 0 && m_folderFd != m_top) sys::close(m_folderFd);
        m_openFolder.assign(folder);
        m_folderFd = folder.empty() ? m_top : platform::openFolderBeneath(m_top, m_openFolder);
    }
    struct stat st;
    if (m_folderFd < 0 || sys::fstatat(m_folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
        return unknown;
    return {st.st_mtim.tv_sec, st.st_size};
}

}  // namespace moheng
