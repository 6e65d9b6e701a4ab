#pragma once
// The three snapshot files in the run directory: slot 1 and slot 2 hold one section per
// entry (the marker and, for before-and-after snapshots, the modification time and the
// size); the
// index holds the section names of slot 1 and is written only with it.
//
// A file is written once per scan, complete, or left absent: a scan deletes its old file
// first. A scan that found no entries writes a file with no sections: an empty folder is
// a snapshot like any other. Every file ends in a seal (engine/snapshot/file_seal.h).
//
// Threads: a Snapshot may be read from several threads at once once built; a
// SnapshotFiles only names files, and writing one slot belongs to one thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/name_index.h"
#include "engine/platform/file_output.h"
#include "engine/snapshot/profile_file.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

enum class Slot { One, Two, Index };

// The fields a slot file with times holds for each entry, after the marker, in this order.
// The attribute fields (engine/attributes.h) come only when the snapshot took them, the
// link target only for a link; the hash and the stat data only when it hashed the files.
enum class EntryField { Time, Size, Attributes, LinkTarget, Hash, Stat };
inline constexpr std::size_t kEntryFieldCount = 6;
inline constexpr EntryField kEntryFields[kEntryFieldCount] = {
    EntryField::Time,       EntryField::Size, EntryField::Attributes,
    EntryField::LinkTarget, EntryField::Hash, EntryField::Stat};

// The hash field of a file or link that hashing could not read whole: unlike a fifo's
// empty field, it says that the bytes are unknown.
inline constexpr std::string_view kUnreadHash = "unreadable";

// The stat field: "MODIFIED CHANGED DEVICE:INODE", times in seconds since the epoch with
// ".NNNNNNNNN" nanoseconds when there are any; nothing for a file whose stat failed.
void appendStatText(std::string& out, const StatIdentity& identity);
// The stat field read back (mode left 0), in that form or in the four numbers that earlier
// snapshots wrote ("MODIFIED_NS CHANGED_NS INODE DEVICE"); nullopt for any other text.
std::optional<StatIdentity> parseStatText(std::string_view text);

// The sections that a listing gives, one per entry: names match byte for byte, so entries
// that differ only in letter case are two sections. Should an entry repeat, it shares one
// section, carrying the time of its last listing. The listing must outlive it. It answers
// the present test in memory exactly as its written file would.
class Snapshot {
public:
    explicit Snapshot(const Listing& listing);

    std::size_t sectionCount() const {
        return m_repeats ? m_sections.size() : m_listing.entries.count();
    }
    std::string_view sectionName(std::size_t section) const;
    // The time of the entry written last into the section, or kNoTime.
    std::int64_t sectionTime(std::size_t section) const;
    // Its size likewise, or kNoSize.
    std::int64_t sectionSize(std::size_t section) const;
    bool contains(std::string_view name) const;
    // True when the listing took attributes.
    bool hasAttributes() const { return !m_listing.attributes.empty(); }
    // True when the files were hashed after the walk.
    bool hasHashes() const { return !m_listing.hashes.empty(); }
    void appendSectionHash(std::string& out, std::size_t section) const {
        m_listing.hashes.appendText(out, lastEntry(section));
    }
    StatIdentity sectionIdentity(std::size_t section) const;
    // Comment lines that go at the top of the file written from it, each "; key=value\n".
    void setHeader(std::string lines) { m_header = std::move(lines); }
    const std::string& header() const { return m_header; }
    // The time and size (or kNoTime, kNoSize) of the named entry as first listed.
    std::pair<std::int64_t, std::int64_t> timeAndSizeOf(std::string_view name) const;
    // For each of count names, whether it is present: one byte per name, 1 or 0. Faster
    // than asking one name at a time.
    std::vector<char> containsEach(
        std::size_t count, const std::function<std::string_view(std::size_t)>& nameAt) const;
    // Calls onFound(i, section) for i in 0 .. count-1 with the section named nameAt(i), if
    // any.
    void findEach(
        std::uint32_t count, const std::function<std::string_view(std::uint32_t)>& nameAt,
        const std::function<void(std::uint32_t, std::optional<std::uint32_t>)>& onFound) const;
    // The attributes of the entry written last into the section; unknown without them.
    Attributes sectionAttributes(std::size_t section) const;
    // Those of the named entry as first listed; unknown when absent.
    Attributes attributesOf(std::string_view name) const;

private:
    struct Section {
        std::uint32_t firstEntry;
        std::uint32_t lastEntry;
    };
    std::string_view entryName(std::uint32_t entry) const { return m_listing.entries.item(entry); }
    // The entry whose time and size the section keeps: the one written last.
    std::uint32_t lastEntry(std::size_t section) const;

    const Listing& m_listing;
    std::string m_header;
    // Only when some name repeats; until then section i is entry i.
    bool m_repeats = false;
    std::vector<Section> m_sections;
    NameIndex m_index;  // of entries, each the first of its section
};

// The first comment line of the two-folder job's scratch files. A comparison refuses a
// file that carries it, under whatever name it is found.
inline constexpr std::string_view kScratchMark = "; scratch=two-folder";

// What a before-and-after snapshot was taken of, kept in comment lines at the top of its
// slot file ("; folder=" escaped as section names are, "; recursive=0|1"), so that two
// snapshots of different folders are never compared as one. A file written before they
// were kept has neither; a fact that is absent is not checked.
struct SnapshotOrigin {
    std::optional<std::string> folder;  // the folder text as given, which the entries start with
    std::optional<bool> recursive;
};

// The origin that the file at the path records; empty when it records none or cannot be
// read.
SnapshotOrigin readSnapshotOrigin(const std::string& path);

// The comment lines ("; ...") that open a snapshot file, before its first section, without
// their line ends; none when the file cannot be read or is no regular file. The one reader
// of the facts that files carry in their head (origin, hashes).
std::vector<std::string> leadingCommentLines(const std::string& path);

// The comment lines that tie the files of one before-and-after cycle together: slot 1 and
// its index carry a generation, new at every snapshot [1]; slot 2 carries the generation
// of the slot 1 it was taken after ("none" when there was none).
inline constexpr std::string_view kGenerationKey = "; generation=";
inline constexpr std::string_view kAfterKey = "; after=";

enum class SlotPairing {
    Paired,             // slot 2 was taken after this slot 1, and the index is its
    IndexOfAnother,     // the index belongs to another slot 1 (a write cut short)
    SecondTakenBefore,  // slot 2 was taken before this slot 1, or with no slot 1
};

class SnapshotFiles {
public:
    explicit SnapshotFiles(std::string runDirectory) : m_directory(std::move(runDirectory)) {}

    // The two-folder job's own files in the same folder: other names, marked inside, so
    // that however that job ends, nothing of it can be taken for the before-and-after
    // snapshots, and those stay as they were.
    SnapshotFiles scratch() const {
        SnapshotFiles files(m_directory);
        files.m_scratch = true;
        return files;
    }

    const std::string& directory() const { return m_directory; }
    std::string path(Slot slot) const;
    // False with errno: ENOENT when there is none.
    bool exists(Slot slot) const;
    bool allExist() const { return exists(Slot::One) && exists(Slot::Two) && exists(Slot::Index); }
    // True when the path names one of the three files, under any name or link.
    bool isSnapshotFile(const std::string& path) const;
    // Slot 1, slot 2, then the index; missing files are passed over. The slots' files
    // delete the scratch files too. The failure of the first that could not be deleted,
    // if one could not: the rest are still tried.
    std::optional<Failure> deleteAll() const;

    // Writes the snapshot into slot One or Two; slot One also writes a new index.
    // Failed when an old file could not be deleted (it may then survive) or a new one
    // could not be written whole (it is then absent), with errno of the call that failed
    // (0 when none is known).
    FileWrite write(Slot slot, const Snapshot& snapshot, bool withTimes,
                    const SnapshotOrigin& origin = {}) const;
    FileWrite write(Slot slot, const Listing& listing, bool withTimes,
                    const SnapshotOrigin& origin = {}) const {
        return write(slot, Snapshot(listing), withTimes, origin);
    }

    ProfileFile read(Slot slot, std::stop_token stop = {}) const {
        return ProfileFile::read(path(slot), std::move(stop));
    }

private:
    // The comment lines that every file written starts with.
    void appendHeader(std::string& out, const SnapshotOrigin& origin) const;

    std::string m_directory;
    bool m_scratch = false;
};

// The comment line that records the character set of a file's keys, before its first section.
inline constexpr std::string_view kEncodingKey = "; encoding=";
// The character set that a file's comment lines record; empty when none does.
std::string recordedEncoding(std::string_view fileBytes);
// The value of the leading comment line that starts with key; empty when none does.
std::string recordedValue(std::string_view fileBytes, std::string_view key);

// Whether slot 2 and the index go with slot 1: slot 1 and slot 2 as read, the index by
// its path. Files that carry none of the lines count as paired.
SlotPairing pairingOf(std::string_view slotOne, std::string_view slotTwo,
                      const std::string& indexPath);
// The same, read from the file's leading comment lines.
std::string recordedEncodingOf(const std::string& path);

// The names of the scratch files, for a folder's cleaner.
bool isScratchFileName(std::string_view name);

// Whether the file at the path starts with the scratch mark; false when it cannot be read.
bool isMarkedScratch(const std::string& path);

// The marker key, the marker and the time key as they appear in the files.
struct SnapshotKeys {
    // In the character set of the locale (engine/base/locale_text.h).
    SnapshotKeys();
    // In the character set that a file records; that of the locale for one that records
    // none (written before files recorded it). nullopt when iconv cannot make them.
    static std::optional<SnapshotKeys> inEncoding(const std::string& encoding);
    std::string marker;
    std::string markerKey;
    std::string timeKey;
    std::string sizeKey;
    // Written only when attributes were taken (engine/attributes.h).
    std::string attributesKey = "attributes";
    std::string linkTargetKey = "link-target";
    // Written only when the files were hashed (engine/content_hash.h).
    std::string hashKey = "hash";
    std::string statKey = "stat";

    const std::string& keyOf(EntryField field) const {
        switch (field) {
            case EntryField::Time:
                return timeKey;
            case EntryField::Size:
                return sizeKey;
            case EntryField::Attributes:
                return attributesKey;
            case EntryField::LinkTarget:
                break;
            case EntryField::Hash:
                return hashKey;
            case EntryField::Stat:
                return statKey;
        }
        return linkTargetKey;
    }
};

// Appends the field's text as a slot file holds it: nothing when it is unknown.
void appendEntryField(std::string& out, const Snapshot& snapshot, std::size_t section,
                      EntryField field);

// The size as written (decimal bytes), or empty text for kNoSize.
std::string sizeText(std::int64_t bytes);

// Appends one section as a slot file holds it: the name and the marker, and with times
// the time and the size, and the attributes when the snapshot holds them.
void appendSnapshotSection(std::string& out, const Snapshot& snapshot, std::size_t section,
                           const SnapshotKeys& keys, bool withTimes);

// An entry is present in a slot when its section carries exactly the marker.
bool isPresent(const ProfileFile& slot, std::string_view entry, const SnapshotKeys& keys);
// The same for a section already looked up; no section means not present.
bool isPresent(const ProfileFile& slot, std::optional<std::uint32_t> section,
               const SnapshotKeys& keys);

}  // namespace moheng
