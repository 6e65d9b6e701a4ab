#include "engine/archive/archive_hash.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/archive/archive_reader.h"
#include "engine/archive/archive_stream.h"

namespace moheng {
namespace {

constexpr std::size_t kChunk = std::size_t{256} << 10;

std::int64_t recordedSize(struct archive_entry* entry) {
    return archive_entry_size_is_set(entry) ? archive_entry_size(entry) : kNoSize;
}

unsigned char* digestAt(Listing& listing, std::uint32_t entry) {
    return listing.hashes.digests.data() + entry * listing.hashes.size;
}

// Hashes the entry's bytes into the first entry's digest; false when they cannot be read
// whole or are longer than recorded. error gets the reader's words when the archive failed.
bool hashEntry(struct archive* reader, std::int64_t size, ContentHasher& hasher, char* buffer,
               unsigned char* digest, HashCounts& counts, std::string& error) {
    if (!hasher.begin()) return false;
    const std::uint64_t limit = size == kNoSize ? UINT64_MAX : static_cast<std::uint64_t>(size) + 1;
    std::uint64_t done = 0;
    for (;;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - done));
        const la_ssize_t got = want == 0 ? 0 : archive_read_data(reader, buffer, want);
        if (got < 0) {
            error = archiveErrorOf(reader);
            return false;
        }
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
        counts.bytesRead += static_cast<std::uint64_t>(got);
        if (done >= limit || !hasher.add(buffer, static_cast<std::size_t>(got))) return false;
    }
    return (size == kNoSize || done == static_cast<std::uint64_t>(size)) && hasher.end(digest);
}

}  // namespace

ArchiveHashCounts hashArchiveFiles(const std::string& path, const ArchiveListing& archive,
                                   Listing& listing, HashKind kind,
                                   const std::function<bool(std::uint32_t entry)>& wanted,
                                   std::stop_token stop) {
    ArchiveHashCounts out;
    HashCounts& counts = out.counts;
    beginHashes(listing, kind);
    ContentHasher hasher(kind);
    // The entries that hold each archive entry's bytes: several for hard links.
    std::map<std::uint32_t, std::vector<std::uint32_t>> byPlace;
    for (std::uint32_t i = 0; i < listing.entries.count(); ++i) {
        if (wanted && !wanted(i)) continue;
        const Attributes attributes = listing.attributesOf(i);
        if (attributes.known() && attributes.type() == EntryType::Link) {
            const std::string_view target = attributes.linkTarget;
            listing.hashes.known[i] = hasher.begin() && hasher.add(target.data(), target.size()) &&
                                      hasher.end(digestAt(listing, i));
            ++counts.filesRead;
        } else if (attributes.known() && attributes.type() == EntryType::Other) {
            // A fifo or a device holds nothing to hash.
        } else if (archive.bytesAt[i] == ArchiveListing::kNotListed) {
            ++counts.unreadable;
        } else {
            byPlace[archive.bytesAt[i]].push_back(i);
        }
    }
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    ArchiveReader reader(path);
    auto next = byPlace.begin();
    std::string& error = out.error;
    for (std::uint32_t ordinal = 0; reader.entry() != nullptr && next != byPlace.end();
         reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            counts.stopped = true;
            return out;
        }
        if (ordinal != next->first) continue;
        const std::vector<std::uint32_t>& entries = next->second;
        ++next;
        counts.filesRead += entries.size();
        const bool whole =
            hashEntry(reader.reader(), recordedSize(reader.entry()), hasher, buffer.get(),
                      digestAt(listing, entries.front()), counts, error);
        if (!error.empty()) break;
        if (!whole) {
            counts.unreadable += entries.size();
            continue;
        }
        for (const std::uint32_t i : entries) {
            std::copy_n(digestAt(listing, entries.front()), listing.hashes.size,
                        digestAt(listing, i));
            listing.hashes.known[i] = 1;
        }
    }
    // Entries the pass never reached: the archive changed since it was listed, or failed.
    for (; next != byPlace.end(); ++next) counts.unreadable += next->second.size();
    if (error.empty()) error = reader.error();
    return out;
}

ArchiveContentComparison compareArchives(const std::string& pathA, const ArchiveListing& archiveA,
                                         Listing& entriesA, const std::string& pathB,
                                         const ArchiveListing& archiveB, Listing& entriesB,
                                         const std::vector<EntryPair>& pairs,
                                         std::stop_token stop) {
    ArchiveContentComparison out;
    out.verdicts.assign(pairs.size(), ContentVerdict::Unreadable);
    out.textRulesNeeded.assign(pairs.size(), 0);
    std::vector<char> wantedA(entriesA.entries.count(), 0);
    std::vector<char> wantedB(entriesB.entries.count(), 0);
    std::vector<std::uint32_t> toRead;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        if (judgeArchivePair(entriesA, pairs[p].a, entriesB, pairs[p].b, 0, out.verdicts[p]) ==
            ContentNeed::Decided)
            continue;
        wantedA[pairs[p].a] = 1;
        wantedB[pairs[p].b] = 1;
        toRead.push_back(static_cast<std::uint32_t>(p));
    }
    if (toRead.empty()) return out;
    for (const auto& [path, archive, entries, wanted] :
         {std::tuple{&pathA, &archiveA, &entriesA, &wantedA},
          std::tuple{&pathB, &archiveB, &entriesB, &wantedB}}) {
        const ArchiveHashCounts hashed = hashArchiveFiles(
            *path, *archive, *entries, HashKind::Xxh128,
            [w = wanted](std::uint32_t i) { return (*w)[i] != 0; }, stop);
        out.bytesRead += hashed.counts.bytesRead;
        out.stopped = hashed.counts.stopped;
        out.error = hashed.error;
        if (out.stopped || !out.error.empty()) return out;
    }
    for (const std::uint32_t p : toRead) {
        const std::string_view a = entriesA.hashes.digest(pairs[p].a);
        const std::string_view b = entriesB.hashes.digest(pairs[p].b);
        ++out.pairsRead;
        if (a.empty() || b.empty()) continue;  // unreadable
        out.verdicts[p] = a == b ? ContentVerdict::Equal : ContentVerdict::ContentDiffers;
    }
    return out;
}

}  // namespace moheng
