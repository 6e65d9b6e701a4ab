#include "engine/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "engine/platform.h"

namespace moheng {
namespace {

constexpr char kSep = platform::kSeparator;

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the top folder as named, one chunk at a time, so that a path longer than
// PATH_MAX still opens; names are at most 255 bytes, so every chunk has a separator to
// cut at. Links in the path are followed: the user named this folder.
int openTopFolder(std::string_view path) {
    constexpr std::size_t kChunk = 3072;
    std::string chunk;
    int current = AT_FDCWD;
    while (path.size() > kChunk) {
        const std::size_t cut = path.rfind(kSep, kChunk);
        if (cut == std::string_view::npos || cut == 0) break;
        chunk.assign(path.substr(0, cut));
        const int next = ::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int saved = errno;
        if (current != AT_FDCWD) ::close(current);
        errno = saved;
        if (next < 0) return -1;
        current = next;
        path.remove_prefix(cut + 1);
    }
    chunk.assign(path);
    const int fd = ::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int saved = errno;
    if (current != AT_FDCWD) ::close(current);
    errno = saved;
    return fd;
}

// Errors that leave a folder unseen although it is there: the listing cannot be whole.
// Everything else (no right, vanished, turned into a link or a non-folder) passes the
// folder over.
bool endsTheWalk(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

struct NameRef {
    std::size_t offset;
    std::size_t length;
    std::int64_t seconds;
};

// The contents of one folder, names in byte order, or why there are none.
struct FolderContents {
    std::string names;
    std::vector<NameRef> folders;
    std::vector<NameRef> files;
    int error = 0;        // errno of the failed open or read; 0 when read
    bool failed = false;  // that error ends the walk

    std::string_view name(const NameRef& ref) const {
        return std::string_view(names).substr(ref.offset, ref.length);
    }
    void clear() {
        names.clear();
        folders.clear();
        files.clear();
        error = 0;
        failed = false;
    }
    void setError(int e, bool fails) {
        clear();
        error = e;
        failed = fails;
    }
};

// How folders are opened and read: the platform's calls, or the ones a test put in.
class FolderCalls {
public:
    explicit FolderCalls(const ListingOptions& options)
        : m_open(options.openFolder ? &options.openFolder : nullptr),
          m_read(options.readFolder ? &options.readFolder : nullptr) {}

    int open(int topFd, const std::string& relative) const {
        return m_open ? (*m_open)(topFd, relative) : platform::openFolderBeneath(topFd, relative);
    }
    long read(int fd, void* buffer, std::size_t size) const {
        return m_read ? (*m_read)(fd, buffer, size) : platform::readFolderEntries(fd, buffer, size);
    }

private:
    const std::function<int(int, const std::string&)>* m_open;
    const std::function<long(int, void*, std::size_t)>* m_read;
};

class FolderReader {
public:
    FolderReader(const FolderCalls& calls, bool withTimes)
        : m_calls(calls), m_withTimes(withTimes) {}

    // Reads the open folder. A folder removed while it is read holds nothing; any other
    // read error fails.
    void read(int fd, FolderContents& out) {
        out.clear();
        for (;;) {
            const long got = m_calls.read(fd, m_buffer.data(), m_buffer.size());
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
        const FdCloser dir(m_calls.open(topFd, relative));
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
        std::int64_t seconds = kNoTime;
        bool haveStat = false;
        if (type == DT_UNKNOWN || (m_withTimes && (type == DT_REG || type == DT_LNK))) {
            struct stat st;
            if (::fstatat(fd, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                haveStat = true;
                seconds = st.st_mtim.tv_sec;
                if (type == DT_UNKNOWN) {
                    type = S_ISDIR(st.st_mode)   ? DT_DIR
                           : S_ISREG(st.st_mode) ? DT_REG
                           : S_ISLNK(st.st_mode) ? DT_LNK
                                                 : DT_UNKNOWN;
                }
            } else if (errno == ENOENT) {
                return true;  // vanished since the folder was read
            } else if (endsTheWalk(errno)) {
                out.setError(errno, true);
                return false;
            }
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) return true;
        const NameRef ref{out.names.size(), name.size(), haveStat ? seconds : kNoTime};
        out.names.append(name);
        (type == DT_DIR ? out.folders : out.files).push_back(ref);
        return true;
    }

    static void sortByName(const FolderContents& contents, std::vector<NameRef>& refs) {
        std::sort(refs.begin(), refs.end(), [&](const NameRef& a, const NameRef& b) {
            return contents.name(a) < contents.name(b);
        });
    }

    const FolderCalls& m_calls;
    bool m_withTimes;
    // Records are 8-byte aligned from the buffer start; so must the buffer be.
    alignas(platform::FolderRecord) std::array<char, 64 * 1024> m_buffer{};
};

void appendFiles(const FolderContents& contents, std::string_view prefix, bool withTimes,
                 Listing& listing) {
    for (const NameRef& file : contents.files) {
        listing.entries.append(prefix, contents.name(file));
        if (withTimes) listing.modifiedSeconds.push_back(file.seconds);
    }
}

// Reads the folders of a growing queue on worker threads and hands their contents back
// in queue order, so that a parallel walk lists exactly as a sequential one. A folder is
// opened only once it is queued.
class OrderedFolderReads {
public:
    OrderedFolderReads(int topFd, const FolderCalls& calls, bool withTimes, unsigned workers)
        : m_topFd(topFd), m_calls(calls), m_withTimes(withTimes), m_inlineReader(calls, withTimes) {
        if (workers == kWorkersByCores)
            workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkersByCores);
        workers = std::min(workers, kMaxWorkers);
        if (workers == 0) return;
        m_slots.resize(kLookahead);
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
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.append(head, tail);
        }
        m_workReady.notify_one();
    }

    // The next folder of the queue, in order; false once every queued folder is handed out.
    bool next(std::string& relative, FolderContents& contents) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_consumed == m_queue.count()) return false;
        relative.assign(m_queue.item(m_consumed));
        if (m_workers.empty()) {
            lock.unlock();
            try {
                m_inlineReader.readBelow(m_topFd, relative, contents);
            } catch (...) {
                contents.setError(ENOMEM, true);  // as a worker would hand it back
            }
            lock.lock();
        } else {
            Slot& slot = m_slots[m_consumed % kLookahead];
            m_resultReady.wait(lock, [&slot] { return slot.ready; });
            if (slot.contents) {
                contents = std::move(*slot.contents);
            } else {
                contents.setError(ENOMEM, true);  // the worker ran out of memory
            }
            slot.contents.reset();
            slot.ready = false;
        }
        ++m_consumed;
        lock.unlock();
        m_workReady.notify_one();
        return true;
    }

private:
    static constexpr unsigned kMaxWorkersByCores = 4;
    static constexpr unsigned kMaxWorkers = 64;
    // How far the workers may run ahead of the consumer, which bounds the memory held.
    static constexpr std::size_t kLookahead = 1024;

    struct Slot {
        std::unique_ptr<FolderContents> contents;  // null: the read ran out of memory
        bool ready = false;
    };

    void work() {
        FolderReader reader(m_calls, m_withTimes);
        std::string relative;
        for (;;) {
            constexpr std::size_t kNone = SIZE_MAX;
            std::size_t index = kNone;
            std::unique_ptr<FolderContents> contents;
            try {
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_workReady.wait(lock, [this] {
                        return m_closing ||
                               (m_taken < m_queue.count() && m_taken - m_consumed < kLookahead);
                    });
                    if (m_closing) return;
                    index = m_taken++;
                    relative.assign(m_queue.item(index));
                }
                contents = std::make_unique<FolderContents>();
                reader.readBelow(m_topFd, relative, *contents);
            } catch (...) {
                // Out of memory, or a failure in a test's call: this folder fails the
                // walk, which the consumer learns in order; nothing may escape a thread.
                contents.reset();
                if (index == kNone) return;
            }
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                Slot& slot = m_slots[index % kLookahead];
                slot.contents = std::move(contents);
                slot.ready = true;
            }
            m_resultReady.notify_one();
        }
    }

    const int m_topFd;
    const FolderCalls& m_calls;
    const bool m_withTimes;
    FolderReader m_inlineReader;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_resultReady;
    TextList m_queue;            // relative paths of the folders, in walk order
    std::size_t m_taken = 0;     // folders handed to a worker
    std::size_t m_consumed = 0;  // folders handed back to the caller
    std::vector<Slot> m_slots;   // folder i's result in slot i % kLookahead
    bool m_closing = false;
};

void failAt(Listing& listing, std::string_view folder) {
    listing.failed = true;
    listing.failedFolder.assign(folder);
}

void walk(std::string_view folder, const ListingOptions& options, std::stop_token stop,
          Listing& listing) {
    const std::string base = folderBase(folder);
    const FolderCalls calls(options);
    FolderReader reader(calls, options.withTimes);
    FolderContents contents;

    const FdCloser top(openTopFolder(folder));
    if (top.get() < 0)
        contents.setError(errno, endsTheWalk(errno));
    else
        reader.read(top.get(), contents);
    if (contents.error != 0) {
        listing.top = contents.error == ENOENT || contents.error == ENOTDIR
                          ? Listing::TopFolderState::Missing
                          : Listing::TopFolderState::Unreadable;
        if (contents.failed) failAt(listing, folder);
    }
    std::uint64_t filesListed = contents.files.size();
    std::uint64_t foldersListed = 1;
    const auto step = [&](std::string_view listed) {
        if (options.onFolderListed) options.onFolderListed({filesListed, foldersListed, listed});
    };

    if (!options.recursive) {
        appendFiles(contents, options.form == EntryForm::Full ? std::string_view(base) : "",
                    options.withTimes, listing);
        step(folder);
        return;
    }

    // The top folder's own files come last, so they wait here.
    FolderContents topContents;
    std::swap(topContents, contents);
    step(folder);

    OrderedFolderReads reads(top.get(), calls, options.withTimes, options.workers);
    for (const NameRef& sub : topContents.folders) reads.push(topContents.name(sub), {});

    std::string relative;
    std::string prefix;
    while (!listing.failed && reads.next(relative, contents)) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            break;
        }
        listing.folders.append(base, relative);
        const std::string_view listed = listing.folders.item(listing.folders.count() - 1);
        if (contents.failed) {
            failAt(listing, listed);
            break;
        }

        prefix.clear();
        if (options.form == EntryForm::Full) prefix = base;
        if (options.form != EntryForm::Name) {
            prefix.append(relative);
            prefix.push_back(kSep);
        }
        appendFiles(contents, prefix, options.withTimes, listing);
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
    if (!listing.stopped && !listing.failed) {
        appendFiles(topContents, options.form == EntryForm::Full ? std::string_view(base) : "",
                    options.withTimes, listing);
    }
}

}  // namespace

std::string folderBase(std::string_view folder) {
    std::string base(folder);
    if (!platform::isRootFolderText(folder)) base.push_back(kSep);
    return base;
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
        listing.failed = true;
        try {
            listing.failedFolder.assign(listing.folders.empty()
                                            ? folder
                                            : listing.folders.item(listing.folders.count() - 1));
        } catch (const std::bad_alloc&) {
            listing.failedFolder.clear();
        }
        listing.entries.clear();
        listing.folders.clear();
        listing.modifiedSeconds = {};
    }
    return listing;
}

}  // namespace moheng
