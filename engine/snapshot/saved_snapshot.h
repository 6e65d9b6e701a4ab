#pragma once
// A snapshot saved to a file of the user's choice, to be checked against the folder later
// or elsewhere: a profile file as the slot files are, each section named by the entry's
// path relative to the folder, after a few comment lines that say what it is:
//
//   ; moheng-dircmp snapshot v2
//   ; folder=/data/site            (escaped as section names are)
//   ; recursive=1
//   ; encoding=UTF-8               (the character set of the keys, GBK under zh_CN.GBK)
//   ; taken=2026-12-14 09:30:00 UTC
//   ; exclude=*.o                  (one line per pattern, escaped; none without any)
//   ; attributes=1                 (only when the entries carry their attributes)
//
// and after the last section two more, which seal it:
//
//   ; entries=1234                 (the number of sections)
//   ; xxh3=0123456789abcdef        (XXH3-64 of every byte before this line)
//
// The first line tells the file from any other; the reader of profile files skips the
// comment lines, so the file itself serves as slot 1 and as the index. A file of the
// first version ("... snapshot v1") has no seal; it is still read.
//
// One shard of a snapshot saved in parts (engine/snapshot/snapshot_shard.h) starts with
// "; moheng-dircmp snapshot shard v2" instead, so that nothing takes it for a whole
// snapshot (the other shards' files would show as added), carries "; shard=K/N" and
// "; shard-hash=fnv1a64" after the lines above, and holds its sections sorted by path in
// byte order, so that the shards merge in one pass.
//
// Threads: the free functions work on their arguments and the files they name, from any
// thread, one call per file at a time. An OpenedSavedSnapshot is opened on one thread;
// its const calls may then run on several at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/file_descriptor.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/snapshot/snapshot_shard.h"

namespace moheng {

inline constexpr std::string_view kSavedSnapshotMagic = "; moheng-dircmp snapshot v2";
inline constexpr std::string_view kSavedSnapshotMagicV1 = "; moheng-dircmp snapshot v1";
inline constexpr std::string_view kSavedShardMagic = "; moheng-dircmp snapshot shard v2";

struct SavedSnapshotInfo {
    std::string folder;  // as taken, made absolute
    bool recursive = false;
    std::string taken;  // "YYYY-MM-DD HH:MM:SS UTC"
    std::vector<std::string> exclude;
    bool attributes = false;  // taken with each entry's attributes
    // The character set of the keys; empty in a file written before it was recorded.
    std::string encoding;
    bool sealed = true;  // false for a file of the first version, which has no seal
    // Of a shard: which one, and the name of the hash that assigned the folders to it.
    std::optional<SnapshotShard> shard = std::nullopt;
    std::string shardHash = {};
};

std::string savedSnapshotHeader(const SavedSnapshotInfo& info);

// The file that a snapshot saved at the path goes to: the path when it names a regular
// file or nothing, else the file that the links at it lead to, as writing through them
// would; nullopt when that is something else (a device, a pipe, a socket, a folder), which
// a snapshot must never replace, or a loop of links.
std::optional<std::string> savedSnapshotTarget(const std::string& path);

// Writes the file whole, or leaves what was there; Failed when it cannot be written, with
// errno of the call that failed (0 when none is known).
// A shard's sections go in path order, the others in the snapshot's.
FileWrite writeSavedSnapshot(const std::string& path, const SavedSnapshotInfo& info,
                             const Snapshot& snapshot);

// The same for sections made elsewhere: body holds each entry's section and key lines, in
// the keys of this locale's encoding, entries of them; sealed as above.
FileWrite writeSavedSnapshotText(const std::string& path, const SavedSnapshotInfo& info,
                                 std::string_view extraHeader, std::string_view body,
                                 std::size_t entries);

// A saved snapshot written section by section, as they come (shards merged): sealed as
// writeSavedSnapshot seals, and put in place whole by commit, or never.
class SavedSnapshotWriter {
public:
    explicit SavedSnapshotWriter(const std::string& path);
    ~SavedSnapshotWriter();
    SavedSnapshotWriter(const SavedSnapshotWriter&) = delete;
    SavedSnapshotWriter& operator=(const SavedSnapshotWriter&) = delete;

    // The header, then extraHeader's comment lines; Failed when the file cannot be made.
    FileWrite open(const SavedSnapshotInfo& info, std::string_view extraHeader);
    // Sections' lines, escaped and ending in LF, as the file is to hold them.
    void add(std::string_view sections);
    // Seals the file for that many sections and puts it in place; Failed when it cannot.
    FileWrite commit(std::size_t entries);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

enum class SavedHeaderStatus {
    Read,
    Missing,     // no such file
    Unreadable,  // not a regular file, or cannot be read
    Foreign,     // does not start with the first line of ours
    Shard,       // one shard of a snapshot saved in parts: only merging reads it
    Damaged,     // starts so, but the folder or the recursive line is missing or wrong
};

// A header read, as FileRead is a read: when Missing or Unreadable, errno of the call that
// failed (0 for a file that is no regular one).
struct SavedHeaderRead {
    SavedHeaderStatus status = SavedHeaderStatus::Unreadable;
    int error = 0;
};

SavedHeaderStatus readSavedSnapshotHeader(const std::string& path, SavedSnapshotInfo& info);

enum class SavedBodyStatus {
    Sound,     // sealed, and the seal and every entry hold
    Unsealed,  // a first-version file whose entries hold; damage may go unseen
    Damaged,   // the seal is missing or wrong, or an entry could never have been written
    Stopped,
};

// Checks a saved snapshot read whole before anything of it is believed: the seal, and
// that each entry is a path inside the folder (no "..", no leading "/", no NUL, no empty
// part), named once, with the marker and a time and a size as written.
SavedBodyStatus checkSavedSnapshot(const ProfileFile& file, const SavedSnapshotInfo& info,
                                   const SnapshotKeys& keys, const std::stop_token& stop);

// A saved snapshot opened once: its header, its other comment lines and the whole file
// are all read through the one descriptor, so that a file renamed over the path between
// the reads cannot mix with it.
class OpenedSavedSnapshot {
public:
    // Opens the file and reads its header; nothing of it is to be used unless Read. A
    // shard is Read only when shards are wanted, and a whole snapshot then is Foreign.
    SavedHeaderRead open(const std::string& path, bool shardWanted = false);
    const SavedSnapshotInfo& info() const { return m_info; }
    // The comment lines before the first section, the first included, CR dropped.
    const std::vector<std::string>& commentLines() const { return m_commentLines; }
    // Whether the path names this very file now.
    bool isAt(const std::string& path) const;
    // The whole file, read through the descriptor open() opened. Safe to call from another
    // thread while the opener reads info() and commentLines().
    ProfileFile readWhole(std::stop_token stop = {}) const;
    // checkSavedSnapshot of what readWhole gave, which must also begin with the bytes that
    // open() read: a file written over in place between the two is damaged.
    SavedBodyStatus check(const ProfileFile& whole, const SnapshotKeys& keys,
                          const std::stop_token& stop) const;

private:
    // Reads info and comment lines from m_head.
    SavedHeaderStatus parseHeader(bool shardWanted);

    platform::FileDescriptor m_file;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::string m_head;  // the bytes open() read, from the start of the file
    SavedSnapshotInfo m_info;
    std::vector<std::string> m_commentLines;
};

// The folder made absolute against the current folder, without resolving links.
std::string absoluteFolder(const std::string& folder);

}  // namespace moheng
