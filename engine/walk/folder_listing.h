#pragma once
// Reads one folder into an ordered entry list.
//
// Order: the walk is breadth-first. The folder list holds every subfolder level by
// level (the first level in name order, then their subfolders grouped by parent in the
// same order, and so on) and the folder as typed last; the entry list holds the files of
// each folder of the folder list in that order, so the top folder's own files come last.
// Within one folder names come in byte order. A flat listing holds the top folder's
// files only and leaves the folder list empty.
//
// Files are regular files and symbolic links; a link is never followed. The top folder is
// opened as named, once, and held open in the listing; every folder below it is reached
// without following any link on the way, so a folder swapped for a link while the walk runs
// leads nowhere outside the tree.
// A folder that cannot be opened for lack of rights, or that vanished or turned into a
// link or a non-folder, adds nothing below it and the walk goes on; a missing top folder
// yields no entries. Running out of descriptors or memory, or a read error inside a
// folder, fails the whole listing (Listing::failure).
//
// Threads: a walk runs on the caller's thread, which alone gets its callbacks, and reads
// folders ahead on worker threads of its own; the listing it gives is the caller's. Walks
// of other folders may run side by side. A FileFacts belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/text_list.h"
#include "engine/base/time_text.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/large_allocator.h"
#include "engine/walk/attributes.h"

namespace moheng {

enum class EntryForm {
    Name,      // "x.txt"
    Relative,  // "sub/x.txt", the path below the folder
    Full,      // "/data/sub/x.txt", the folder's base followed by the path
};

// Where a walk has got to, after one more folder's files were listed.
struct WalkStep {
    std::uint64_t filesListed;    // files found so far, the top folder's included
    std::uint64_t foldersListed;  // folders read so far, the top folder included
    // The folder just listed as it enters the folder list (base + relative path); the top
    // folder as typed, in a flat listing too.
    std::string_view folder;
};

// A folder below the top that a walk passed over (no permission, swapped for a link), so
// that its files are missing from the listing; a folder that vanished is not one: it is gone.
struct FolderNotRead {
    std::string folder;  // base + relative path, as bytes
    int error = 0;       // errno of the open or read that failed there
};

// How many folders passed over a listing keeps by name; the rest it only counts.
inline constexpr std::size_t kFoldersNotReadKept = 100;

// Worker threads picked by the number of cores.
inline constexpr unsigned kWorkersByCores = ~0u;

struct ListingOptions {
    bool recursive = false;
    EntryForm form = EntryForm::Full;
    // Take each file's modification time and size during the walk, while its folder is open.
    bool withTimes = false;
    // Take each file's type, permission bits, owner and group from the same stat, and a
    // link's target with one readlinkat in its folder; list fifos, sockets and device nodes
    // too, as files of type other.
    bool withAttributes = false;
    // Keep what tells whether a file may have changed since it was last read (its type,
    // both times to the nanosecond, inode and device), from the same stat; with withTimes.
    bool withIdentity = false;
    // Called on the caller's thread once per folder, after its files are listed and before
    // its subfolders are queued (so before any of them is opened); once for a flat listing.
    std::function<void(const WalkStep&)> onFolderListed{};
    // Called on the caller's thread for every folder passed over, as the walk meets it,
    // beyond the ones the listing keeps too.
    std::function<void(const FolderNotRead&)> onFolderNotRead{};
    // Threads that read folders ahead of the walk; 0 reads every folder on the caller's
    // thread. The listing is the same whatever the number.
    unsigned workers = kWorkersByCores;
    // Leaves entries out: given the path relative to the top folder ("sub/x.txt") and
    // whether it names a folder, true drops it; a folder dropped is never opened. Called
    // on the caller's thread only. Empty: nothing is left out, at no cost.
    std::function<bool(std::string_view relativePath, bool isFolder)> exclude{};
};

// Marks a file whose size could not be read.
inline constexpr std::int64_t kNoSize = -1;

// A number per file, as the listing's tables hold them.
using FileNumbers = std::vector<std::int64_t, LargeAllocator<std::int64_t>>;

inline constexpr std::uint32_t kNoLinkTarget = UINT32_MAX;

// Attributes as the listing keeps them, 16 bytes an entry; a link's target lives in the
// listing's list of targets.
struct ListedAttributes {
    std::uint32_t mode = 0;  // 0: unknown
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t linkTarget = kNoLinkTarget;  // index in Listing::linkTargets
};
using AttributeTable = std::vector<ListedAttributes, LargeAllocator<ListedAttributes>>;

// A file's stat data that changes whenever its content may have: git's rule for trusting
// an earlier read of it. All zero when the stat failed.
struct StatIdentity {
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::uint32_t mode = 0;  // type bits included
};
using IdentityTable = std::vector<StatIdentity, LargeAllocator<StatIdentity>>;

// A digest per entry, kept as bytes (17 a file for XXH3-128) and written as text only
// when a snapshot file is: "KIND:HEX".
struct ListedHashes {
    std::string kind;      // "xxh128", "sha256"; empty: no hashes were taken
    std::size_t size = 0;  // bytes of one digest
    std::vector<unsigned char, LargeAllocator<unsigned char>> digests;  // size per entry
    std::vector<char, LargeAllocator<char>> known;                      // 1 where hashed

    bool empty() const { return kind.empty(); }
    // The entry's digest bytes; empty when it has none.
    std::string_view digest(std::size_t entry) const {
        if (entry >= known.size() || !known[entry]) return {};
        return {reinterpret_cast<const char*>(digests.data()) + entry * size, size};
    }
    // Appends "KIND:HEX" of the entry's hash; nothing when it has none.
    void appendText(std::string& out, std::size_t entry) const;
};

struct Listing {
    TextList entries;
    TextList folders;
    // Seconds since the epoch, one per entry, when times were asked for.
    FileNumbers modifiedSeconds;
    // Bytes, one per entry, beside the times (8 bytes an entry: 8 MB for a million files).
    FileNumbers sizes;
    // One per entry when attributes were asked for, and the targets of the links among them.
    AttributeTable attributes;
    TextList linkTargets;
    // One per entry when asked for.
    IdentityTable identities;
    // Content hashes, when a job hashed the files after the walk
    // (engine/content/content_hash.h).
    ListedHashes hashes;
    // The top folder as the walk opened it, held open so that whatever reads the listed
    // files later reaches them through it, never through the folder's name again: that may
    // lead elsewhere by then. Empty when the top folder could not be opened.
    std::shared_ptr<const platform::FileDescriptor> topFolder;
    // True when a stop request cut the walk short.
    bool stopped = false;
    // Folders below the top that could not be opened or read: their files are missing
    // from the listing, and the user is told. All are counted; the first
    // kFoldersNotReadKept, in the order the walk met them, are kept.
    std::uint64_t foldersNotRead = 0;
    std::vector<FolderNotRead> firstFoldersNotRead;

    // Missing: the top folder does not exist (ENOENT, or a part of its path is no
    // folder); NotAFolder: the path names a file or another non-folder; Unreadable: any
    // other failure to open or read it.
    enum class TopFolderState { Read, Missing, NotAFolder, Unreadable };
    TopFolderState top = TopFolderState::Read;
    // errno of the call that failed on the top folder when it is not Read.
    int topError = 0;
    // Set when the listing is not whole for lack of descriptors or memory, or for a read
    // error; its entries then must not be trusted. Its path is the folder (base + relative
    // path, as bytes) where that happened, its error the errno of the call that failed there
    // (ENOMEM when memory ran out); who is text::kWhoFolder until a job names the side.
    std::optional<Failure> failure;

    // The attributes of an entry; unknown when none were taken.
    Attributes attributesOf(std::size_t entry) const;
};

// The folder text followed by the separator, or the text itself for the root.
std::string folderBase(std::string_view folder);

// Opens the folder as the user named it (links in its path are followed: the user named
// it), read-only; a path longer than PATH_MAX opens too. -1 with errno on failure.
int openTopFolder(std::string_view folder);

Listing listFolder(std::string_view folder, const ListingOptions& options,
                   std::stop_token stop = {});

// Whether the folder can be opened as a walk opens it, without reading it: a job checks
// it before a long walk of another folder.
Listing::TopFolderState topFolderState(std::string_view folder);

// Looks up the time and size of a few files of a folder after its walk, for jobs that need
// them of a handful of entries only (taking them during the walk costs a stat per file).
// A file is reached as the walk reaches it: from the top folder the walk held open, without
// following a link on the way, the file itself included, and without leaving the folder.
// Lookups in the same subfolder one after the other open it once.
class FileFacts {
public:
    explicit FileFacts(const Listing& walked);
    ~FileFacts();
    FileFacts(const FileFacts&) = delete;
    FileFacts& operator=(const FileFacts&) = delete;

    // relative: as a Name or Relative listing gives it. {kNoTime, kNoSize} when the file
    // cannot be reached or read now.
    std::pair<std::int64_t, std::int64_t> of(std::string_view relative);

private:
    std::shared_ptr<const platform::FileDescriptor> m_held;
    int m_top;
    std::string m_openFolder;  // relative to the top; m_folderFd is open on it
    int m_folderFd = -1;
};

}  // namespace moheng
