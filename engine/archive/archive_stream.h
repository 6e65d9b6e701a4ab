#pragma once
// An archive entry's bytes, read once as they stream by, compared with one or more files
// of a folder: those of the same name, and those a hard link of the archive names. Nothing
// is extracted; of the entry at most the largest file's size and one byte more is read,
// or with text rules the whole entry when it is small enough to be held.
//
// Threads: one streamer per thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "engine/archive/archive_reader.h"
#include "engine/content/content_compare.h"
#include "engine/content/tree_files.h"
#include "engine/platform/file_descriptor.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// The largest file read whole for the text rules, on either side.
inline constexpr std::uint64_t kLargestArchiveText = kMaxFileDataInFlight / 4;

// A folder's file the entry is compared with.
struct StreamTarget {
    platform::FileDescriptor file;
    std::uint64_t size = 0;
    // Equal while the bytes agree; SizeDiffers already when only the text is to be read.
    ContentVerdict verdict = ContentVerdict::Equal;
    TextRules textRulesNeeded = 0;
};

// What the archive's entry is against a folder's entry, unread, or that its bytes are
// needed. With text rules, two files of other sizes small enough to hold are read.
enum class ContentNeed { Decided, Read };
ContentNeed judgeArchivePair(const Listing& archive, std::uint32_t i, const Listing& folder,
                             std::uint32_t j, TextRules sameText, ContentVerdict& verdict);

class EntryStreamer {
public:
    explicit EntryStreamer(TextRules sameText);

    // Reads the entry's data (its size as recorded, or kNoSize) from reader against each
    // target, and gives each its verdict. False with error when the archive failed.
    bool compare(struct archive* reader, std::int64_t entrySize, std::vector<StreamTarget>& targets,
                 std::string& error);

    std::uint64_t bytesRead() const { return m_bytesRead; }

private:
    std::uint64_t limitFor(std::int64_t entrySize, const std::vector<StreamTarget>& targets) const;
    void compareChunk(std::size_t got, std::vector<StreamTarget>& targets);
    void compareAsText(StreamTarget& target);

    TextRules m_sameText;
    std::unique_ptr<char[]> m_fromArchive;
    std::unique_ptr<char[]> m_fromFolder;
    std::string m_wholeEntry;  // with text rules: the entry's bytes so far
    bool m_wholeKept = false;
    std::string m_wholeFile;
    std::uint64_t m_bytesRead = 0;
};

// While an archive is listed: each regular file compared with the folder's file of the
// same name as it streams by, so that the archive is read once. Results are kept by the
// entry's place among the listed files (raw), the last read of a name winning.
class ListingComparer {
public:
    ListingComparer(const Listing& folder, TextRules sameText);

    // The entry just read, a regular file of its own bytes listed as raw; false with error
    // when the archive failed while read.
    bool compare(std::size_t raw, std::string_view name, std::int64_t size, struct archive* reader,
                 std::string& error);
    // A duplicate that is no regular file came over raw.
    void forget(std::size_t raw);

    KnownContent known(std::size_t raw) const {
        return raw < m_known.size() ? m_known[raw] : KnownContent{};
    }
    std::uint64_t bytesRead() const { return m_streamer.bytesRead(); }
    std::uint64_t pairsRead() const { return m_pairsRead; }

private:
    const Listing& m_folder;
    TextRules m_sameText;
    std::unordered_map<std::string_view, std::uint32_t> m_byName;
    TreeFiles m_files;
    EntryStreamer m_streamer;
    std::vector<KnownContent> m_known;
    std::vector<StreamTarget> m_targets;
    std::uint64_t m_pairsRead = 0;
};

}  // namespace moheng
