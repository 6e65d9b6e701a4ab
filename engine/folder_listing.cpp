#include "engine/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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

// Opens a folder below dirFd one chunk at a time, so that a path longer than PATH_MAX
// still opens; names are at most 255 bytes, so every chunk has a separator to cut at.
int openFolderAt(int dirFd, std::string_view path, int lastFlags) {
    constexpr std::size_t kChunk = 3072;
    std::string chunk;
    int current = dirFd;
    while (path.size() > kChunk) {
        const std::size_t cut = path.rfind(kSep, kChunk);
        if (cut == std::string_view::npos || cut == 0) break;
        chunk.assign(path.substr(0, cut));
        const int next = ::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (current != dirFd) ::close(current);
        if (next < 0) return -1;
        current = next;
        path.remove_prefix(cut + 1);
    }
    chunk.assign(path);
    const int fd = ::openat(current, chunk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | lastFlags);
    if (current != dirFd) ::close(current);
    return fd;
}

struct NameRef {
    std::size_t offset;
    std::size_t length;
    std::int64_t seconds;
};

// The contents of one folder, names in byte order.
struct FolderContents {
    std::string names;
    std::vector<NameRef> folders;
    std::vector<NameRef> files;

    std::string_view name(const NameRef& ref) const {
        return std::string_view(names).substr(ref.offset, ref.length);
    }
    void clear() {
        names.clear();
        folders.clear();
        files.clear();
    }
};

class FolderReader {
public:
    explicit FolderReader(bool withTimes) : m_withTimes(withTimes) {}

    // Reads the open folder; whatever was read before an error is kept.
    void read(int fd, FolderContents& out) {
        out.clear();
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, m_buffer.data(), m_buffer.size());
            if (got <= 0) break;
            for (long pos = 0; pos < got;) {
                const auto* entry = reinterpret_cast<const Dirent64*>(m_buffer.data() + pos);
                pos += entry->d_reclen;
                take(fd, entry->d_name, entry->d_type, out);
            }
        }
        sortByName(out, out.folders);
        sortByName(out, out.files);
    }

private:
    struct Dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };

    void take(int fd, const char* rawName, unsigned char type, FolderContents& out) {
        const std::string_view name(rawName);
        if (name == "." || name == "..") return;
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
                return;  // vanished since the folder was read
            }
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) return;
        const NameRef ref{out.names.size(), name.size(), haveStat ? seconds : kNoTime};
        out.names.append(name);
        (type == DT_DIR ? out.folders : out.files).push_back(ref);
    }

    static void sortByName(const FolderContents& contents, std::vector<NameRef>& refs) {
        std::sort(refs.begin(), refs.end(), [&](const NameRef& a, const NameRef& b) {
            return contents.name(a) < contents.name(b);
        });
    }

    bool m_withTimes;
    // getdents64 records are 8-byte aligned from the buffer start; so must the buffer be.
    alignas(Dirent64) std::array<char, 64 * 1024> m_buffer{};
};

void appendFiles(const FolderContents& contents, std::string_view prefix, bool withTimes,
                 Listing& listing) {
    for (const NameRef& file : contents.files) {
        listing.entries.append(prefix, contents.name(file));
        if (withTimes) listing.modifiedSeconds.push_back(file.seconds);
    }
}

// Reads the folders of a growing queue on worker threads and hands their contents back
// in queue order, so that a parallel walk lists exactly as a sequential one.
class OrderedFolderReads {
public:
    OrderedFolderReads(int topFd, bool withTimes) : m_topFd(topFd), m_withTimes(withTimes) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned workers = std::clamp(cores, 1u, kMaxWorkers);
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
    // A folder that cannot be opened comes back empty.
    bool next(std::string& relative, FolderContents& contents) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_consumed == m_queue.count()) return false;
        relative.assign(m_queue.item(m_consumed));
        if (m_workers.empty()) {
            lock.unlock();
            readFolder(m_inlineReader, relative, contents);
            lock.lock();
        } else {
            m_resultReady.wait(lock, [this] { return !m_results.empty() && m_results.front(); });
            contents = std::move(*m_results.front());
            m_results.pop_front();
        }
        ++m_consumed;
        lock.unlock();
        m_workReady.notify_one();
        return true;
    }

private:
    static constexpr unsigned kMaxWorkers = 4;
    // How far the workers may run ahead of the consumer, which bounds the memory held.
    static constexpr std::size_t kLookahead = 1024;

    void readFolder(FolderReader& reader, const std::string& relative, FolderContents& contents) {
        contents.clear();
        const FdCloser dir(openFolderAt(m_topFd, relative, O_NOFOLLOW));
        if (dir.get() >= 0) reader.read(dir.get(), contents);
    }

    void work() {
        FolderReader reader(m_withTimes);
        std::string relative;
        for (;;) {
            std::size_t index = 0;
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
            auto contents = std::make_unique<FolderContents>();
            readFolder(reader, relative, *contents);
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                const std::size_t slot = index - m_consumed;
                if (m_results.size() <= slot) m_results.resize(slot + 1);
                m_results[slot] = std::move(contents);
            }
            m_resultReady.notify_one();
        }
    }

    const int m_topFd;
    const bool m_withTimes;
    FolderReader m_inlineReader{m_withTimes};
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_resultReady;
    TextList m_queue;               // relative paths of the folders, in walk order
    std::size_t m_taken = 0;        // folders handed to a worker
    std::size_t m_consumed = 0;     // folders handed back to the caller
    std::deque<std::unique_ptr<FolderContents>> m_results;  // from m_consumed on
    bool m_closing = false;
};

}  // namespace

std::string folderBase(std::string_view folder) {
    std::string base(folder);
    if (!platform::isRootFolderText(folder)) base.push_back(kSep);
    return base;
}

Listing listFolder(std::string_view folder, const ListingOptions& options, std::stop_token stop) {
    Listing listing;
    // An empty folder text would turn into the root's base; it names nothing.
    if (folder.empty()) return listing;

    const std::string base = folderBase(folder);
    FolderReader reader(options.withTimes);
    FolderContents contents;

    const FdCloser top(openFolderAt(AT_FDCWD, folder, 0));
    if (top.get() >= 0) reader.read(top.get(), contents);

    if (!options.recursive) {
        appendFiles(contents, options.form == EntryForm::Full ? std::string_view(base) : "",
                    options.withTimes, listing);
        return listing;
    }

    // The top folder's own files come last, so they wait here.
    FolderContents topContents;
    std::swap(topContents, contents);

    OrderedFolderReads reads(top.get(), options.withTimes);
    for (const NameRef& sub : topContents.folders) reads.push(topContents.name(sub), {});

    std::string relative;
    std::string prefix;
    while (reads.next(relative, contents)) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            break;
        }
        listing.folders.append(base, relative);

        prefix.clear();
        if (options.form == EntryForm::Full) prefix = base;
        if (options.form != EntryForm::Name) {
            prefix.append(relative);
            prefix.push_back(kSep);
        }
        appendFiles(contents, prefix, options.withTimes, listing);

        prefix.assign(relative);
        prefix.push_back(kSep);
        for (const NameRef& sub : contents.folders) reads.push(prefix, contents.name(sub));
    }

    // The root entry names the top folder: as typed, or the root without its separator.
    listing.folders.append(platform::isRootFolderText(folder) ? folder.substr(0, folder.size() - 1)
                                                              : folder);
    if (!listing.stopped) {
        appendFiles(topContents, options.form == EntryForm::Full ? std::string_view(base) : "",
                    options.withTimes, listing);
    }
    return listing;
}

}  // namespace moheng
