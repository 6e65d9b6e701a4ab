#include "engine/content/content_compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/content/content_workers.h"
#include "engine/content/tree_files.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

// The largest read; the first read of a pair is smaller, so that files that differ early
// cost little.
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
// Pairs a worker takes at once: neighbours in the listing share their folders.
constexpr std::size_t kTakeRun = 8;

enum class Kind { File, Link, Other };

Kind kindOf(const Attributes& attributes) {
    // Unknown (the walk's stat failed): try it as a file; opening it will tell.
    if (!attributes.known()) return Kind::File;
    switch (attributes.type()) {
        case EntryType::File:
            return Kind::File;
        case EntryType::Link:
            return Kind::Link;
        case EntryType::Other:
            break;
    }
    return Kind::Other;
}

std::int64_t sizeOf(const Listing& listing, std::uint32_t entry) {
    return entry < listing.sizes.size() ? listing.sizes[entry] : kNoSize;
}

// Everything the workers share.
struct Shared {
    const ContentSide& a;
    const ContentSide& b;
    const std::vector<EntryPair>& pairs;
    const ContentOptions& options;
    const std::stop_token& stop;
    std::vector<ContentVerdict>& verdicts;
    std::vector<TextRules>& textRulesNeeded;
    int topA = -1;
    int topB = -1;
    std::size_t chunk = kLargestChunk;
    std::size_t largestText = 0;  // bytes of one file read whole as text

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> pairsDone{0};
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<std::uint64_t> pairsRead{0};
    std::atomic<bool> stopped{false};
};

class Worker {
public:
    explicit Worker(Shared& shared)
        : m_shared(shared),
          m_filesA(shared.topA),
          m_filesB(shared.topB),
          m_bufferA(new char[shared.chunk]),
          m_bufferB(new char[shared.chunk]) {}

    void run() {
        for (;;) {
            const std::size_t first = m_shared.next.fetch_add(kTakeRun);
            if (first >= m_shared.pairs.size()) return;
            const std::size_t end = std::min(first + kTakeRun, m_shared.pairs.size());
            for (std::size_t i = first; i < end; ++i) {
                if (m_shared.stop.stop_requested()) {
                    m_shared.stopped.store(true);
                    return;
                }
                m_shared.verdicts[i] = judge(m_shared.pairs[i]);
                if (m_shared.options.sameText != 0) asText(i);
                m_shared.pairsDone.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

private:
    // Two regular files whose bytes differ, read whole once more and compared as text.
    void asText(std::size_t i) {
        ContentVerdict& verdict = m_shared.verdicts[i];
        if (verdict != ContentVerdict::SizeDiffers && verdict != ContentVerdict::ContentDiffers)
            return;
        const EntryPair& pair = m_shared.pairs[i];
        std::string_view textA;
        std::string_view textB;
        if (!readWhole(m_filesA, m_shared.a.listing.entries[pair.a], m_wholeA, textA) ||
            !readWhole(m_filesB, m_shared.b.listing.entries[pair.b], m_wholeB, textB))
            return;
        // Sizes that differ were decided unread; now the pair was read.
        if (verdict == ContentVerdict::SizeDiffers)
            m_shared.pairsRead.fetch_add(1, std::memory_order_relaxed);
        const std::optional<TextRules> needed =
            sameTextUnder(textA, textB, m_shared.options.sameText);
        // Bytes equal now: the file changed since it was read; its verdict stands.
        if (!needed || *needed == 0) return;
        verdict = ContentVerdict::SameText;
        m_shared.textRulesNeeded[i] = *needed;
    }

    // Storage for a file read whole, kept from file to file and not cleared first: most
    // text files are small, and zeroing or faulting in fresh pages for each cost as much as
    // comparing them.
    struct WholeFile {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;

        char* room(std::size_t size, std::size_t largest) {
            if (size > capacity) {
                capacity = std::min(std::max(size, 2 * capacity), largest);
                data.reset(new char[capacity]);
            }
            return data.get();
        }
    };

    bool readWhole(TreeFiles& files, std::string_view path, WholeFile& whole,
                   std::string_view& out) {
        struct stat st;
        const platform::FileDescriptor file(files.openRegular(path, st));
        if (file.get() < 0 || static_cast<std::uint64_t>(st.st_size) > m_shared.largestText)
            return false;
        const auto size = static_cast<std::size_t>(st.st_size);
        // One byte more than the stat said, to tell a file that grew.
        char* const room = whole.room(size + 1, m_shared.largestText + 1);
        const ssize_t got = readFull(file.get(), room, size + 1, size);
        if (got < 0) return false;
        m_shared.bytesRead.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        // A file that grew or shrank since its stat is not taken as it was.
        if (static_cast<std::size_t>(got) != size) return false;
        out = std::string_view(room, size);
        return true;
    }

    ContentVerdict judge(const EntryPair& pair) {
        const Listing& listingA = m_shared.a.listing;
        const Listing& listingB = m_shared.b.listing;
        const Attributes attributesA = listingA.attributesOf(pair.a);
        const Attributes attributesB = listingB.attributesOf(pair.b);
        const Kind kindA = kindOf(attributesA);
        const Kind kindB = kindOf(attributesB);
        // A fifo or a device holds nothing to read, unless both names are one inode.
        if (kindA == Kind::Other || kindB == Kind::Other)
            return oneInode(listingA.entries[pair.a], listingB.entries[pair.b])
                       ? ContentVerdict::Equal
                       : ContentVerdict::Unreadable;
        if (kindA != kindB) return ContentVerdict::TypeDiffers;
        if (kindA == Kind::Link) {
            // A link's target is what it holds; the walk read it without following it.
            if (attributesA.linkTarget.empty() || attributesB.linkTarget.empty())
                return ContentVerdict::Unreadable;
            return attributesA.linkTarget == attributesB.linkTarget
                       ? ContentVerdict::Equal
                       : ContentVerdict::LinkTargetDiffers;
        }
        const std::int64_t sizeA = sizeOf(listingA, pair.a);
        const std::int64_t sizeB = sizeOf(listingB, pair.b);
        if (sizeA != kNoSize && sizeB != kNoSize && sizeA != sizeB)
            return ContentVerdict::SizeDiffers;
        return readAndCompare(listingA.entries[pair.a], listingB.entries[pair.b]);
    }

    // Whether the two names are one inode, looked at in their folders and never opened.
    bool oneInode(std::string_view pathA, std::string_view pathB) {
        std::string nameA;
        std::string nameB;
        const int folderA = m_filesA.folderOf(pathA, nameA);
        if (folderA < 0) return false;
        struct stat stA;
        if (sys::fstatat(folderA, nameA.c_str(), &stA, AT_SYMLINK_NOFOLLOW) != 0) return false;
        const int folderB = m_filesB.folderOf(pathB, nameB);
        if (folderB < 0) return false;
        struct stat stB;
        return sys::fstatat(folderB, nameB.c_str(), &stB, AT_SYMLINK_NOFOLLOW) == 0 &&
               stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
    }

    ContentVerdict readAndCompare(std::string_view pathA, std::string_view pathB) {
        struct stat stA;
        struct stat stB;
        const platform::FileDescriptor fileA(m_filesA.openRegular(pathA, stA));
        if (fileA.get() < 0) return ContentVerdict::Unreadable;
        const platform::FileDescriptor fileB(m_filesB.openRegular(pathB, stB));
        if (fileB.get() < 0) return ContentVerdict::Unreadable;
        // Two names of one file hold the same bytes, whatever they are.
        if (stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino) return ContentVerdict::Equal;
        if (stA.st_size != stB.st_size) return ContentVerdict::SizeDiffers;
        if (static_cast<std::size_t>(stA.st_size) > m_shared.chunk) {
            ::posix_fadvise(fileA.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            ::posix_fadvise(fileB.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        m_shared.pairsRead.fetch_add(1, std::memory_order_relaxed);
        const auto size = static_cast<std::uint64_t>(stA.st_size);
        // Where both files have a hole, both hold zeros: passed over unread.
        const bool holes = hasHoles(stA) && hasHoles(stB);
        std::uint64_t offset = 0;
        std::size_t chunk = std::min(kFirstChunk, m_shared.chunk);
        for (;;) {
            if (holes) {
                const std::uint64_t next = std::min(dataFrom(fileA.get(), offset, size),
                                                    dataFrom(fileB.get(), offset, size));
                const auto at = static_cast<off_t>(next);
                if (::lseek(fileA.get(), at, SEEK_SET) != at ||
                    ::lseek(fileB.get(), at, SEEK_SET) != at)
                    return ContentVerdict::Unreadable;
                offset = next;
            }
            // Where the end should be, one byte more is asked for: a read stopping there
            // has found the end without another call, and one that gets it saw growth.
            std::size_t want = chunk;
            std::size_t endAt = kUnknownEnd;
            if (offset <= size && size - offset < chunk) {
                endAt = static_cast<std::size_t>(size - offset);
                want = endAt + 1;
            }
            const ssize_t gotA = readFull(fileA.get(), m_bufferA.get(), want, endAt);
            const ssize_t gotB =
                gotA < 0 ? -1 : readFull(fileB.get(), m_bufferB.get(), want, endAt);
            if (gotA < 0 || gotB < 0) return ContentVerdict::Unreadable;
            m_shared.bytesRead.fetch_add(static_cast<std::uint64_t>(gotA + gotB),
                                         std::memory_order_relaxed);
            // A file that grew or shrank while it was read ends early on one side.
            if (gotA != gotB ||
                std::memcmp(m_bufferA.get(), m_bufferB.get(), static_cast<std::size_t>(gotA)) != 0)
                return ContentVerdict::ContentDiffers;
            if (static_cast<std::size_t>(gotA) < want) return ContentVerdict::Equal;
            offset += static_cast<std::uint64_t>(gotA);
            if (m_shared.stop.stop_requested()) {
                m_shared.stopped.store(true);
                return ContentVerdict::Unreadable;  // never told: the comparison stopped
            }
            chunk = std::min(chunk * 2, m_shared.chunk);
        }
    }

    Shared& m_shared;
    TreeFiles m_filesA;
    TreeFiles m_filesB;
    std::unique_ptr<char[]> m_bufferA;
    std::unique_ptr<char[]> m_bufferB;
    WholeFile m_wholeA;
    WholeFile m_wholeB;
};

// The walk's own descriptor of the top folder; -1, so that nothing is read, for a listing
// that holds none.
int topFolderOf(const Listing& listing) {
    return listing.topFolder ? listing.topFolder->get() : -1;
}

std::uint64_t bytesExpected(const ContentSide& a, const ContentSide& b,
                            const std::vector<EntryPair>& pairs) {
    std::uint64_t total = 0;
    for (const EntryPair& pair : pairs) {
        const std::int64_t sizeA = sizeOf(a.listing, pair.a);
        if (sizeA > 0 && sizeA == sizeOf(b.listing, pair.b))
            total += 2 * static_cast<std::uint64_t>(sizeA);
    }
    return total;
}

}  // namespace

ContentComparison compareContents(const ContentSide& a, const ContentSide& b,
                                  const std::vector<EntryPair>& pairs,
                                  const ContentOptions& options, std::stop_token stop) {
    ContentComparison result;
    // Every verdict starts unreadable: whatever is not judged is never equal.
    result.verdicts.assign(pairs.size(), ContentVerdict::Unreadable);
    if (pairs.empty()) return result;

    if (options.sameText != 0) result.textRulesNeeded.assign(pairs.size(), 0);
    Shared shared{a, b, pairs, options, stop, result.verdicts, result.textRulesNeeded};
    shared.topA = topFolderOf(a.listing);
    shared.topB = topFolderOf(b.listing);
    const unsigned workers = contentWorkerCount(options.workers, pairs.size());
    shared.chunk = std::min(kLargestChunk, kMaxFileDataInFlight / (2 * workers));
    // Two files and about as much again for their decoded and normalized copies.
    shared.largestText = kMaxFileDataInFlight / (4 * workers);

    ContentProgress progress;
    progress.bytesExpected = bytesExpected(a, b, pairs);
    const auto tell = [&] {
        if (!options.onProgress) return;
        progress.pairsDone = shared.pairsDone.load();
        progress.bytesRead = shared.bytesRead.load();
        options.onProgress(progress);
    };

    runContentWorkers(
        workers, [&shared] { Worker(shared).run(); }, tell);

    result.bytesRead = shared.bytesRead.load();
    result.pairsRead = shared.pairsRead.load();
    result.stopped = shared.stopped.load() || stop.stop_requested();
    return result;
}

}  // namespace moheng
