// The pairs of an archive's files and a folder's that listing the archive could not tell,
// read in a second pass over the archive.

#include <sys/stat.h>

#include <map>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "engine/archive/archive_reader.h"
#include "engine/archive/archive_stream.h"
#include "engine/content/tree_files.h"

namespace moheng {
namespace {

// The pairs whose bytes must be read, by the place in the archive of the entry holding
// them: several when hard links share one entry's bytes.
using PairsByEntry = std::map<std::uint32_t, std::vector<std::uint32_t>>;

PairsByEntry judgeAll(const ArchiveListing& archive, const Listing& entries, const Listing& folder,
                      const std::vector<EntryPair>& pairs, TextRules sameText,
                      ArchiveContentComparison& out) {
    PairsByEntry toRead;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const EntryPair& pair = pairs[p];
        if (pair.a < archive.known.size() && archive.known[pair.a].folderEntry == pair.b) {
            out.verdicts[p] = archive.known[pair.a].verdict;
            out.textRulesNeeded[p] = archive.known[pair.a].textRulesNeeded;
            continue;
        }
        if (judgeArchivePair(entries, pair.a, folder, pair.b, sameText, out.verdicts[p]) ==
            ContentNeed::Decided)
            continue;
        const std::uint32_t at = archive.bytesAt[pair.a];
        if (at == ArchiveListing::kNotListed) {
            out.verdicts[p] = ContentVerdict::Unreadable;
            continue;
        }
        toRead[at].push_back(static_cast<std::uint32_t>(p));
    }
    return toRead;
}

}  // namespace

ArchiveContentComparison compareArchiveWithFolder(const std::string& path,
                                                  const ArchiveListing& archive,
                                                  const Listing& entries, const Listing& folder,
                                                  const std::vector<EntryPair>& pairs,
                                                  std::stop_token stop, TextRules sameText) {
    ArchiveContentComparison out;
    out.verdicts.assign(pairs.size(), ContentVerdict::Unreadable);
    out.textRulesNeeded.assign(pairs.size(), 0);
    out.bytesRead = archive.bytesRead;
    out.pairsRead = archive.pairsRead;
    const PairsByEntry toRead = judgeAll(archive, entries, folder, pairs, sameText, out);
    if (toRead.empty()) return out;

    TreeFiles files(folder.topFolder ? folder.topFolder->get() : -1);
    EntryStreamer streamer(sameText);
    std::vector<StreamTarget> targets;
    std::vector<std::uint32_t> targetPairs;
    ArchiveReader reader(path);
    auto next = toRead.begin();
    for (std::uint32_t ordinal = 0; reader.entry() != nullptr && next != toRead.end();
         reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            out.stopped = true;
            return out;
        }
        if (ordinal != next->first) continue;
        targets.clear();
        targetPairs.clear();
        for (const std::uint32_t p : next->second) {
            struct stat st;
            platform::FileDescriptor file(files.openRegular(folder.entries[pairs[p].b], st));
            if (!file.valid()) continue;  // unreadable
            StreamTarget& target = targets.emplace_back();
            target.file = std::move(file);
            target.size = static_cast<std::uint64_t>(st.st_size);
            target.verdict = out.verdicts[p] == ContentVerdict::SizeDiffers
                                 ? ContentVerdict::SizeDiffers
                                 : ContentVerdict::Equal;
            targetPairs.push_back(p);
        }
        ++next;
        if (targets.empty()) continue;
        out.pairsRead += targets.size();
        const std::int64_t size = archive_entry_size_is_set(reader.entry())
                                      ? archive_entry_size(reader.entry())
                                      : kNoSize;
        if (!streamer.compare(reader.reader(), size, targets, out.error)) return out;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            out.verdicts[targetPairs[t]] = targets[t].verdict;
            out.textRulesNeeded[targetPairs[t]] = targets[t].textRulesNeeded;
        }
    }
    // The archive changed since it was listed, or failed before the entries needed.
    if (!reader.error().empty()) out.error = reader.error();
    out.bytesRead += streamer.bytesRead();
    return out;
}

}  // namespace moheng
