#include "engine/archive/archive_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace moheng {
namespace {

constexpr std::size_t kChunk = std::size_t{256} << 10;

char kindOf(const Attributes& attributes) {
    if (!attributes.known()) return 'f';  // the stat failed: opening it will tell
    const EntryType type = attributes.type();
    return type == EntryType::File ? 'f' : type == EntryType::Link ? 'l' : 'o';
}

std::int64_t sizeIn(const Listing& listing, std::uint32_t entry) {
    return entry < listing.sizes.size() ? listing.sizes[entry] : kNoSize;
}

bool smallEnoughForText(std::int64_t size) {
    return size != kNoSize && static_cast<std::uint64_t>(size) <= kLargestArchiveText;
}

}  // namespace

ContentNeed judgeArchivePair(const Listing& archive, std::uint32_t i, const Listing& folder,
                             std::uint32_t j, TextRules sameText, ContentVerdict& verdict) {
    const Attributes attributesA = archive.attributesOf(i);
    const Attributes attributesB = folder.attributesOf(j);
    const char kindA = kindOf(attributesA);
    const char kindB = kindOf(attributesB);
    verdict = ContentVerdict::Unreadable;
    if (kindA == 'o' || kindB == 'o') return ContentNeed::Decided;
    if (kindA != kindB) {
        verdict = ContentVerdict::TypeDiffers;
        return ContentNeed::Decided;
    }
    if (kindA == 'l') {
        if (!attributesA.linkTarget.empty() && !attributesB.linkTarget.empty())
            verdict = attributesA.linkTarget == attributesB.linkTarget
                          ? ContentVerdict::Equal
                          : ContentVerdict::LinkTargetDiffers;
        return ContentNeed::Decided;
    }
    const std::int64_t sizeA = sizeIn(archive, i);
    const std::int64_t sizeB = sizeIn(folder, j);
    if (sizeA != kNoSize && sizeB != kNoSize && sizeA != sizeB) {
        verdict = ContentVerdict::SizeDiffers;
        if (sameText == 0 || !smallEnoughForText(sizeA) || !smallEnoughForText(sizeB))
            return ContentNeed::Decided;
    }
    return ContentNeed::Read;
}

EntryStreamer::EntryStreamer(TextRules sameText)
    : m_sameText(sameText), m_fromArchive(new char[kChunk]), m_fromFolder(new char[kChunk]) {}

// Never more than the largest file and one byte: a bomb is not unpacked whole. With text
// rules the whole entry, when it is small enough to hold.
std::uint64_t EntryStreamer::limitFor(std::int64_t entrySize,
                                      const std::vector<StreamTarget>& targets) const {
    std::uint64_t limit = 0;
    for (const StreamTarget& target : targets) {
        if (target.verdict == ContentVerdict::Equal) limit = std::max(limit, target.size + 1);
    }
    if (m_sameText != 0) {
        const std::uint64_t whole = entrySize != kNoSize && smallEnoughForText(entrySize)
                                        ? static_cast<std::uint64_t>(entrySize)
                                        : kLargestArchiveText;
        limit = std::max(limit, whole + 1);
    }
    return limit;
}

void EntryStreamer::compareChunk(std::size_t got, std::vector<StreamTarget>& targets) {
    for (StreamTarget& target : targets) {
        if (target.verdict != ContentVerdict::Equal) continue;
        const ssize_t gotFolder = readFull(target.file.get(), m_fromFolder.get(), got);
        m_bytesRead += static_cast<std::uint64_t>(std::max<ssize_t>(gotFolder, 0));
        if (gotFolder < 0)
            target.verdict = ContentVerdict::Unreadable;
        else if (static_cast<std::size_t>(gotFolder) != got ||
                 std::memcmp(m_fromArchive.get(), m_fromFolder.get(), got) != 0)
            target.verdict = ContentVerdict::ContentDiffers;
    }
}

bool EntryStreamer::compare(struct archive* reader, std::int64_t entrySize,
                            std::vector<StreamTarget>& targets, std::string& error) {
    const std::uint64_t limit = limitFor(entrySize, targets);
    m_wholeEntry.clear();
    m_wholeKept = m_sameText != 0;
    std::uint64_t done = 0;
    bool ended = false;
    while (done < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - done));
        std::size_t got = 0;
        while (got < want) {
            const la_ssize_t n = archive_read_data(reader, m_fromArchive.get() + got, want - got);
            if (n < 0) {
                error = archiveErrorOf(reader);
                return false;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        m_bytesRead += got;
        compareChunk(got, targets);
        if (m_wholeKept) {
            if (m_wholeEntry.size() + got <= kLargestArchiveText)
                m_wholeEntry.append(m_fromArchive.get(), got);
            else
                m_wholeKept = false;
        }
        done += got;
        if (got < want) {
            ended = true;
            break;
        }
    }
    for (StreamTarget& target : targets) {
        // The entry ended, or went on past the file's end: so must the file, or not.
        if (target.verdict == ContentVerdict::Equal && (!ended || done != target.size))
            target.verdict = ContentVerdict::ContentDiffers;
        if (ended && m_wholeKept) compareAsText(target);
    }
    return true;
}

// Two files whose bytes differ, the folder's read whole from its start, as text.
void EntryStreamer::compareAsText(StreamTarget& target) {
    if (target.verdict != ContentVerdict::ContentDiffers &&
        target.verdict != ContentVerdict::SizeDiffers)
        return;
    if (target.size > kLargestArchiveText || ::lseek(target.file.get(), 0, SEEK_SET) != 0) return;
    const auto size = static_cast<std::size_t>(target.size);
    m_wholeFile.resize(size + 1);
    const ssize_t got = readFull(target.file.get(), m_wholeFile.data(), size + 1, size);
    if (got < 0) return;
    m_bytesRead += static_cast<std::uint64_t>(got);
    // A file that grew or shrank since its stat is not taken as it was.
    if (static_cast<std::size_t>(got) != size) return;
    m_wholeFile.resize(size);
    const std::optional<TextRules> needed = sameTextUnder(m_wholeEntry, m_wholeFile, m_sameText);
    if (!needed || *needed == 0) return;
    target.verdict = ContentVerdict::SameText;
    target.textRulesNeeded = *needed;
}

ListingComparer::ListingComparer(const Listing& folder, TextRules sameText)
    : m_folder(folder),
      m_sameText(sameText),
      m_files(folder.topFolder ? folder.topFolder->get() : -1),
      m_streamer(sameText) {
    m_byName.reserve(folder.entries.count());
    for (std::uint32_t j = 0; j < folder.entries.count(); ++j)
        m_byName.emplace(folder.entries[j], j);
}

void ListingComparer::forget(std::size_t raw) {
    if (raw < m_known.size()) m_known[raw] = KnownContent{};
}

bool ListingComparer::compare(std::size_t raw, std::string_view name, std::int64_t size,
                              struct archive* reader, std::string& error) {
    if (m_known.size() <= raw) m_known.resize(raw + 1);
    m_known[raw] = KnownContent{};
    const auto found = m_byName.find(name);
    if (found == m_byName.end()) return true;
    const std::uint32_t j = found->second;
    // Links, other things and sizes that differ are decided later, unread.
    if (kindOf(m_folder.attributesOf(j)) != 'f') return true;
    const std::int64_t folderSize = sizeIn(m_folder, j);
    const bool sizesDiffer = size != kNoSize && folderSize != kNoSize && size != folderSize;
    if (sizesDiffer &&
        (m_sameText == 0 || !smallEnoughForText(size) || !smallEnoughForText(folderSize)))
        return true;
    struct stat st;
    m_targets.clear();
    m_targets.emplace_back();
    StreamTarget& target = m_targets.back();
    target.file.reset(m_files.openRegular(m_folder.entries[j], st));
    KnownContent& known = m_known[raw];
    known.folderEntry = j;
    if (!target.file.valid()) return true;  // unreadable
    target.size = static_cast<std::uint64_t>(st.st_size);
    if (sizesDiffer || (size != kNoSize && static_cast<std::uint64_t>(size) != target.size))
        target.verdict = ContentVerdict::SizeDiffers;
    ++m_pairsRead;
    if (!m_streamer.compare(reader, size, m_targets, error)) return false;
    known.verdict = target.verdict;
    known.textRulesNeeded = target.textRulesNeeded;
    return true;
}

}  // namespace moheng
