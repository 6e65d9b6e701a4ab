#include "engine/archive/archive_hash.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine/archive/archive_reader.h"
#include "engine/archive/archive_stream.h"

namespace moheng {
namespace {

constexpr std::size_t kChunk = std::size_t{256} << 10;

std::int64_t recordedSize(struct archive_entry* entry) {
    return archive_entry_size_is_set(entry) ? archive_entry_size(entry) : kNoSize;
}

// Hashes the entry's bytes; false when they cannot be read whole or are longer than
// recorded. error gets the reader's words when the archive failed.
bool hashEntry(struct archive* reader, std::int64_t size, ContentHasher& hasher, char* buffer,
               unsigned char* digest, HashCounts& counts, std::string& error) {
    if (!hasher.begin()) return false;
    const std::uint64_t limit = size == kNoSize ? UINT64_MAX : static_cast<std::uint64_t>(size) + 1;
    std::uint64_t done = 0;
    for (;;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - done));
        const la_ssize_t got = archive_read_data(reader, buffer, want);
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

// The hashing of one archive's listing, in one pass by name and, for hard links to files
// not hashed then, a second by place.
class ArchiveHasher {
public:
    ArchiveHasher(const std::string& path, Listing& listing, HashKind kind, ArchiveHashCounts& out)
        : m_path(path), m_listing(listing), m_hasher(kind), m_out(out), m_buffer(new char[kChunk]) {
        beginHashes(listing, kind);
    }

    // The listing's files by name below prefix, links hashed at once; false when none is
    // left to read.
    bool collect(std::string_view prefix, const std::function<bool(std::uint32_t)>& wanted);
    // False when stopped or failed.
    bool byName(const std::stop_token& stop);
    bool hardLinks(const std::stop_token& stop);

private:
    unsigned char* digestOf(std::uint32_t entry) {
        return m_listing.hashes.digests.data() + entry * m_listing.hashes.size;
    }
    void readEntry(ArchiveReader& reader, std::uint32_t ordinal);
    void hashInto(ArchiveReader& reader, std::uint32_t entry);

    const std::string& m_path;
    Listing& m_listing;
    ContentHasher m_hasher;
    ArchiveHashCounts& m_out;
    std::unique_ptr<char[]> m_buffer;
    std::unordered_map<std::string, std::uint32_t> m_files;      // name → listing entry
    std::unordered_map<std::string, std::uint32_t> m_placeOf;    // name → place in the archive
    std::map<std::uint32_t, std::vector<std::uint32_t>> m_late;  // place → hard links to it
};

bool ArchiveHasher::collect(std::string_view prefix,
                            const std::function<bool(std::uint32_t)>& wanted) {
    for (std::uint32_t i = 0; i < m_listing.entries.count(); ++i) {
        std::string_view name = m_listing.entries[i];
        if ((wanted && !wanted(i)) || !name.starts_with(prefix)) continue;
        name.remove_prefix(prefix.size());
        const Attributes attributes = m_listing.attributesOf(i);
        if (attributes.known() && attributes.type() == EntryType::Link) {
            const std::string_view target = attributes.linkTarget;
            m_listing.hashes.known[i] = m_hasher.begin() &&
                                        m_hasher.add(target.data(), target.size()) &&
                                        m_hasher.end(digestOf(i));
            ++m_out.counts.filesRead;
        } else if (!attributes.known() || attributes.type() == EntryType::File) {
            m_files.emplace(name, i);  // a fifo or a device holds nothing to hash
        }
    }
    return !m_files.empty();
}

void ArchiveHasher::hashInto(ArchiveReader& reader, std::uint32_t entry) {
    ++m_out.counts.filesRead;
    if (archive_entry_is_encrypted(reader.entry()) == 0 &&
        hashEntry(reader.reader(), recordedSize(reader.entry()), m_hasher, m_buffer.get(),
                  digestOf(entry), m_out.counts, m_out.error)) {
        m_listing.hashes.known[entry] = 1;
        return;
    }
    m_listing.hashes.known[entry] = 0;
    ++m_out.counts.unreadable;
}

void ArchiveHasher::readEntry(ArchiveReader& reader, std::uint32_t ordinal) {
    struct archive_entry* entry = reader.entry();
    const std::string name = listedArchiveName(archive_entry_pathname(entry));
    const char* linked = archive_entry_hardlink(entry);
    const auto type = archive_entry_mode(entry) & AE_IFMT;
    if (linked == nullptr && type != AE_IFREG && type != AE_IFLNK) return;
    if (linked == nullptr && type == AE_IFREG) m_placeOf[name] = ordinal;
    const auto listed = m_files.find(name);
    if (listed == m_files.end()) return;
    const std::uint32_t i = listed->second;
    if (linked == nullptr && type == AE_IFLNK) {
        // Listed without attributes, a link is known as one only here.
        const char* target = archive_entry_symlink(entry);
        const std::string_view text = target != nullptr ? target : "";
        ++m_out.counts.filesRead;
        m_listing.hashes.known[i] =
            m_hasher.begin() && m_hasher.add(text.data(), text.size()) && m_hasher.end(digestOf(i));
        return;
    }
    if (linked == nullptr) {
        hashInto(reader, i);
        return;
    }
    // A hard link holds the bytes of a file before it: its digest, when that was hashed.
    const std::string target = listedArchiveName(linked);
    const auto hashed = m_files.find(target);
    if (hashed != m_files.end() && m_listing.hashes.known[hashed->second]) {
        std::copy_n(digestOf(hashed->second), m_listing.hashes.size, digestOf(i));
        m_listing.hashes.known[i] = 1;
        ++m_out.counts.filesRead;
    } else if (const auto place = m_placeOf.find(target); place != m_placeOf.end()) {
        m_late[place->second].push_back(i);
    } else {
        ++m_out.counts.unreadable;
    }
}

bool ArchiveHasher::byName(const std::stop_token& stop) {
    ArchiveReader reader(m_path);
    for (std::uint32_t ordinal = 0; reader.entry() != nullptr && m_out.error.empty();
         reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            m_out.counts.stopped = true;
            return false;
        }
        readEntry(reader, ordinal);
    }
    if (m_out.error.empty()) m_out.error = reader.error();
    return m_out.error.empty();
}

bool ArchiveHasher::hardLinks(const std::stop_token& stop) {
    if (m_late.empty()) return true;
    ArchiveReader reader(m_path);
    auto next = m_late.begin();
    for (std::uint32_t ordinal = 0; reader.entry() != nullptr && next != m_late.end();
         reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            m_out.counts.stopped = true;
            return false;
        }
        if (ordinal != next->first) continue;
        const std::vector<std::uint32_t>& links = next->second;
        hashInto(reader, links.front());
        for (std::size_t k = 1; k < links.size(); ++k) {
            ++m_out.counts.filesRead;
            m_listing.hashes.known[links[k]] = m_listing.hashes.known[links.front()];
            if (!m_listing.hashes.known[links[k]]) ++m_out.counts.unreadable;
            std::copy_n(digestOf(links.front()), m_listing.hashes.size, digestOf(links[k]));
        }
        ++next;
    }
    if (m_out.error.empty()) m_out.error = reader.error();
    return m_out.error.empty();
}

}  // namespace

ArchiveHashCounts hashArchiveFiles(const std::string& path, Listing& listing, HashKind kind,
                                   std::string_view prefix,
                                   const std::function<bool(std::uint32_t entry)>& wanted,
                                   std::stop_token stop) {
    ArchiveHashCounts out;
    ArchiveHasher hasher(path, listing, kind, out);
    if (hasher.collect(prefix, wanted) && hasher.byName(stop)) hasher.hardLinks(stop);
    return out;
}

ArchiveContentComparison compareArchives(const std::string& pathA, Listing& entriesA,
                                         const std::string& pathB, Listing& entriesB,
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
    for (const auto& [path, entries, wanted] :
         {std::tuple{&pathA, &entriesA, &wantedA}, std::tuple{&pathB, &entriesB, &wantedB}}) {
        const ArchiveHashCounts hashed = hashArchiveFiles(
            *path, *entries, HashKind::Xxh128, {},
            [w = wanted](std::uint32_t i) { return (*w)[i] != 0; }, stop);
        out.bytesRead += hashed.counts.bytesRead;
        out.stopped = hashed.counts.stopped;
        out.error = hashed.error;
        out.errorInB = path == &pathB;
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
