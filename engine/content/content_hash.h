#pragma once
// Content hashes of a listing's files, for snapshots that can tell a file rewritten with
// its time put back: XXH3-128 (libxxhash) by default, for speed, or SHA-256 (libcrypto)
// for an integrity manifest. A hash text is the kind, a colon and the digest in lower-case
// hex ("xxh128:0f3a..."); a link's hash is that of its target's bytes (never followed); a
// file that cannot be read whole, or that holds nothing to read (a fifo, a device), has
// none.
//
// Trusting the stat data, as git does: an earlier hash is taken without reading when the
// file's size, both times to the nanosecond, inode and device are what the earlier
// snapshot recorded, and both times are strictly before the moment that snapshot started,
// as the file system itself would have stamped that moment: a file system that keeps whole
// seconds gives a file changed later in the same second the very time it had, so a file
// whose time is not before that stamp is always read again.
//
// Threads: hashFiles is called on one thread, which alone gets its progress calls,
// and reads on worker threads of its own; the listing is its own meanwhile. An
// EarlierHashes is built on one thread and may then be read from several at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_compare.h"
#include "engine/platform/large_allocator.h"
#include "engine/platform/platform.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/snapshot/snapshot_view.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

enum class HashKind : std::uint8_t { Xxh128, Sha256 };

std::string_view hashKindName(HashKind kind);
std::optional<HashKind> hashKindNamed(std::string_view name);

// One running hash of either kind, for bytes that come in pieces.
class ContentHasher {
public:
    explicit ContentHasher(HashKind kind);
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;
    bool begin();
    bool add(const char* data, std::size_t size);
    // out holds the kind's digest: 16 bytes for XXH3-128, 32 for SHA-256.
    bool end(unsigned char* out);

private:
    class State;
    std::unique_ptr<State> m_state;
};

// Sizes listing.hashes for kind, none known, keeping the digests already taken for it.
void beginHashes(Listing& listing, HashKind kind);

// Now, from the clock the file system stamps times with, in nanoseconds since the epoch.
std::int64_t fileClockNow();

// The coarsest step of time that a file system in use keeps (vfat's two seconds).
inline constexpr std::int64_t kCoarsestTimeStepNs = 2'000'000'000;

// The moment a snapshot starts, taken before its walk: the clock, and where it can be had,
// the time the file system of probeFolder stamps now (platform::fileSystemNow).
struct SnapshotStart {
    std::int64_t clockNs = 0;
    std::optional<platform::FileSystemTime> probed;
};
// Nothing is written anywhere but in probeFolder, and nothing is left there.
SnapshotStart snapshotStartsNow(const std::string& probeFolder);
// The time before which the listed files may be trusted later: the probed stamp when every
// entry lies on the probed file system, else the clock less the coarsest step a file system
// keeps, so that a file changed after the start never carries a time before it.
std::int64_t trustBoundary(const SnapshotStart& start, const Listing& listing);

// The comment lines at the top of a hashed snapshot's file.
struct HashFacts {
    HashKind kind = HashKind::Xxh128;
    // Files whose both times are strictly before this may be trusted later.
    std::int64_t trustBeforeNs = 0;
};
std::string hashHeaderLines(const HashFacts& facts);
// From a snapshot file's leading comment lines; nullopt when it holds no hashes.
std::optional<HashFacts> readHashFacts(const std::string& path);
// The same from the comment lines already read.
std::optional<HashFacts> hashFactsIn(const std::vector<std::string>& commentLines);

struct HashOptions {
    HashKind kind = HashKind::Xxh128;
    unsigned workers = kWorkersByCores;
    // Which entries to hash at all; empty: every one. The others get no hash and are
    // never opened.
    std::function<bool(std::uint32_t entry)> wanted{};
    // Called on the caller's thread a few times a second, and once at the end
    // (pairsDone counts files).
    std::function<void(const ContentProgress&)> onProgress{};
};

struct HashCounts {
    std::uint64_t filesRead = 0;  // links included: their targets are read
    std::uint64_t filesTrusted = 0;
    // Files and links that could not be read whole: they have no hash.
    std::uint64_t unreadable = 0;
    std::uint64_t bytesRead = 0;
    bool stopped = false;
};

// Fills listing.hashes, a digest per entry. Entries whose digest the listing's hashes of
// this kind already hold (takeTrustedHashes) are trusted, not read. The listing's entries
// are relative to folder (Name or Relative form), or with fullForm full paths below it
// (Full form, with folder as listed); it must have been taken with times and identities.
// The files are read through the top folder the walk held open (Listing::topFolder),
// never by the folder's name; a listing without one has every file unreadable.
HashCounts hashFiles(std::string_view folder, Listing& listing, const HashOptions& options,
                     std::stop_token stop = {}, bool fullForm = false);

// What an earlier hashed snapshot recorded of each file: its digest, and a check of the
// name and stat data it was taken under, kept in 24 bytes and a digest a file, so that the
// second snapshot of a million files need not hold the first one's text. The check is a
// 64-bit hash seeded afresh in every process: a changed file passes it by chance once in
// 2^64, and no file can be made to pass it on purpose.
class EarlierHashes {
public:
    explicit EarlierHashes(HashKind kind);
    // From a snapshot file, read in blocks; the keys are those of its character set. Only
    // entries whose section carries the marker, a size, stat data and a hash of this kind
    // are kept.
    static ReadStatus read(const std::string& path, const SnapshotKeys& keys, HashKind kind,
                           EarlierHashes& out, std::stop_token stop = {});
    // From a snapshot already in memory.
    static EarlierHashes of(const SnapshotView& view, HashKind kind);

    std::size_t size() const { return m_records.size(); }

private:
    friend std::uint64_t takeTrustedHashes(Listing&, const EarlierHashes&, const HashFacts&,
                                           HashKind);
    struct Record {
        std::uint64_t nameHash;
        std::uint64_t check;     // of the name, size and stat data
        std::uint32_t digestAt;  // in digests, counted in digests
    };
    std::uint64_t checkOf(std::string_view name, std::int64_t size, const StatIdentity& stat) const;
    // Keeps the entry when its texts are whole and of this kind.
    void keep(std::string_view name, std::string_view size, std::string_view stat,
              std::string_view hash);
    // Sorts the records by name hash, for the look-ups.
    void finish();

    HashKind m_kind;
    std::uint64_t m_seed;
    std::vector<Record, LargeAllocator<Record>> m_records;
    std::vector<unsigned char, LargeAllocator<unsigned char>> m_digests;
};

// Where an earlier snapshot lets a file go unread: gives the listing the earlier digest of
// each file found under its name whose size and stat data (both times to the nanosecond,
// inode, device) are those recorded, and whose times are strictly before
// facts.trustBeforeNs; hashFiles then reads only the rest. Nothing is taken unless the
// earlier hashes are of the kind asked for. Returns how many digests were taken.
std::uint64_t takeTrustedHashes(Listing& now, const EarlierHashes& earlier, const HashFacts& facts,
                                HashKind kind);

}  // namespace moheng
