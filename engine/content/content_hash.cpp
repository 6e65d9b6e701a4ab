#include "engine/content/content_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <ctime>
#include <memory>
#include <random>

#include "engine/base/number_text.h"
#include "engine/base/parallel.h"
#include "engine/content/content_workers.h"
#include "engine/content/tree_files.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kTakeRun = 16;
constexpr std::string_view kHashLine = "; hash=";
constexpr std::string_view kTrustLine = "; stat-trust-before=";

std::size_t digestSize(HashKind kind) { return kind == HashKind::Sha256 ? 32 : 16; }

}  // namespace

// One running hash of either kind.
class ContentHasher::State {
public:
    explicit State(HashKind kind) : m_kind(kind) {
        if (kind == HashKind::Sha256) {
            m_sha.reset(EVP_MD_CTX_new());
            if (!m_sha) throw std::bad_alloc();
        } else {
            m_xxh.reset(XXH3_createState());
            if (!m_xxh) throw std::bad_alloc();
        }
    }
    bool begin() {
        return m_kind == HashKind::Sha256
                   ? EVP_DigestInit_ex(m_sha.get(), EVP_sha256(), nullptr) == 1
                   : XXH3_128bits_reset(m_xxh.get()) == XXH_OK;
    }
    bool add(const char* data, std::size_t size) {
        return m_kind == HashKind::Sha256 ? EVP_DigestUpdate(m_sha.get(), data, size) == 1
                                          : XXH3_128bits_update(m_xxh.get(), data, size) == XXH_OK;
    }
    // out holds digestSize(kind) bytes.
    bool end(unsigned char* out) {
        if (m_kind == HashKind::Sha256) {
            unsigned int length = 0;
            return EVP_DigestFinal_ex(m_sha.get(), out, &length) == 1 && length == 32;
        }
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_xxh.get()));
        std::copy(std::begin(canonical.digest), std::end(canonical.digest), out);
        return true;
    }

private:
    struct ShaFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    struct XxhFree {
        void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
    };
    HashKind m_kind;
    std::unique_ptr<EVP_MD_CTX, ShaFree> m_sha;
    std::unique_ptr<XXH3_state_t, XxhFree> m_xxh;
};

ContentHasher::ContentHasher(HashKind kind) : m_state(std::make_unique<State>(kind)) {}
ContentHasher::~ContentHasher() = default;
bool ContentHasher::begin() { return m_state->begin(); }
bool ContentHasher::add(const char* data, std::size_t size) { return m_state->add(data, size); }
bool ContentHasher::end(unsigned char* out) { return m_state->end(out); }

namespace {

// A hash text "KIND:HEX" of this kind, into its digest bytes; false for any other text.
bool digestFromText(std::string_view text, HashKind kind, unsigned char* out) {
    const std::string_view name = hashKindName(kind);
    const std::size_t size = digestSize(kind);
    if (text.size() != name.size() + 1 + 2 * size || !text.starts_with(name) ||
        text[name.size()] != ':')
        return false;
    text.remove_prefix(name.size() + 1);
    for (std::size_t i = 0; i < size; ++i) {
        const auto [end, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
        if (error != std::errc() || end != text.data() + 2 * i + 2) return false;
    }
    return true;
}

std::uint64_t nameHashOf(std::string_view name) { return XXH3_64bits(name.data(), name.size()); }

struct Shared {
    std::string_view prefix;  // stripped from each entry to give its path below the folder
    const Listing& listing;
    const HashOptions& options;
    const std::stop_token& stop;
    ListedHashes& hashes;  // the listing's own, filled in place
    int top = -1;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> trusted{0};
    std::atomic<std::uint64_t> unreadable{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> stopped{false};
};

class Worker {
public:
    explicit Worker(Shared& shared)
        : m_shared(shared),
          m_files(shared.top),
          m_hasher(shared.options.kind),
          m_buffer(new char[kChunk]) {}

    void run() {
        const std::size_t count = m_shared.listing.entries.count();
        for (;;) {
            const std::size_t first = m_shared.next.fetch_add(kTakeRun);
            if (first >= count) return;
            // Told once a run: counted file by file, the workers would contend for the
            // counters at every trusted file.
            std::uint64_t trusted = 0;
            std::uint64_t done = 0;
            const auto tellRun = [&] {
                m_shared.trusted.fetch_add(trusted, std::memory_order_relaxed);
                m_shared.done.fetch_add(done, std::memory_order_relaxed);
                trusted = done = 0;
            };
            for (std::size_t i = first; i < std::min(first + kTakeRun, count); ++i) {
                if (m_shared.stop.stop_requested()) {
                    tellRun();
                    m_shared.stopped.store(true);
                    return;
                }
                const auto entry = static_cast<std::uint32_t>(i);
                if (m_shared.options.wanted && !m_shared.options.wanted(entry)) {
                    // Not asked for: neither read nor counted.
                } else if (m_shared.hashes.known[i]) {
                    // Taken from an earlier snapshot before the workers began.
                    ++trusted;
                } else if (hash(entry)) {
                    m_shared.hashes.known[i] = 1;
                } else if (holdsBytes(entry)) {
                    m_shared.unreadable.fetch_add(1, std::memory_order_relaxed);
                }
                ++done;
            }
            tellRun();
        }
    }

private:
    // The entry's type and mode bits; 0 when its stat failed.
    std::uint32_t modeOf(std::uint32_t entry) const {
        return entry < m_shared.listing.identities.size() ? m_shared.listing.identities[entry].mode
                                                          : 0;
    }
    // A file or a link: something with bytes to read, unlike a fifo or a device.
    bool holdsBytes(std::uint32_t entry) const {
        return S_ISREG(modeOf(entry)) || S_ISLNK(modeOf(entry));
    }

    bool hash(std::uint32_t entry) {
        std::string_view path = m_shared.listing.entries[entry];
        if (!path.starts_with(m_shared.prefix)) return false;
        path.remove_prefix(m_shared.prefix.size());
        const std::uint32_t mode = modeOf(entry);
        if (S_ISLNK(mode)) return hashLink(entry, path);
        if (!S_ISREG(mode)) return false;
        struct stat st;
        const int fd = m_files.openRegular(path, st);
        if (fd < 0) return false;
        if (static_cast<std::size_t>(st.st_size) > kChunk)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_shared.read.fetch_add(1, std::memory_order_relaxed);
        bool whole = m_hasher.begin();
        // A hole holds zeros: hashed as such, never read.
        const bool holes = hasHoles(st);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t offset = 0;
        while (whole) {
            if (holes) {
                const std::uint64_t data = dataFrom(fd, offset, size);
                whole = addZeros(data - offset) &&
                        ::lseek(fd, static_cast<off_t>(data), SEEK_SET) == static_cast<off_t>(data);
                if (!whole) break;
                offset = data;
            }
            const ssize_t got = readFull(fd, m_buffer.get(), kChunk);
            if (got < 0) {
                whole = false;
                break;
            }
            offset += static_cast<std::uint64_t>(got);
            m_shared.bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
            whole = m_hasher.add(m_buffer.get(), static_cast<std::size_t>(got));
            if (static_cast<std::size_t>(got) < kChunk) break;
            if (m_shared.stop.stop_requested()) whole = false;
        }
        sys::close(fd);
        return whole && m_hasher.end(digestOf(entry));
    }

    bool addZeros(std::uint64_t count) {
        static const std::array<char, 64 * 1024> kZeros{};
        while (count > 0) {
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
            if (!m_hasher.add(kZeros.data(), part)) return false;
            count -= part;
        }
        return true;
    }

    // A link holds its target: hashed as read in its folder, never followed.
    bool hashLink(std::uint32_t entry, std::string_view path) {
        std::string name;
        const int folderFd = m_files.folderOf(path, name);
        if (folderFd < 0) return false;
        const ssize_t got = sys::readlinkat(folderFd, name.c_str(), m_buffer.get(), kChunk);
        if (got <= 0) return false;
        m_shared.read.fetch_add(1, std::memory_order_relaxed);
        m_shared.bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        return m_hasher.begin() && m_hasher.add(m_buffer.get(), static_cast<std::size_t>(got)) &&
               m_hasher.end(digestOf(entry));
    }

    unsigned char* digestOf(std::uint32_t entry) {
        return m_shared.hashes.digests.data() + entry * m_shared.hashes.size;
    }

    Shared& m_shared;
    TreeFiles m_files;
    ContentHasher m_hasher;
    std::unique_ptr<char[]> m_buffer;
};

}  // namespace

void beginHashes(Listing& listing, HashKind kind) {
    ListedHashes& hashes = listing.hashes;
    const std::size_t count = listing.entries.count();
    if (hashes.kind == hashKindName(kind) && hashes.known.size() == count) return;
    hashes.kind.assign(hashKindName(kind));
    hashes.size = digestSize(kind);
    hashes.digests.assign(count * hashes.size, 0);
    hashes.known.assign(count, 0);
}

std::string_view hashKindName(HashKind kind) {
    return kind == HashKind::Sha256 ? "sha256" : "xxh128";
}

std::optional<HashKind> hashKindNamed(std::string_view name) {
    if (name == "xxh128") return HashKind::Xxh128;
    if (name == "sha256") return HashKind::Sha256;
    return std::nullopt;
}

std::int64_t fileClockNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

SnapshotStart snapshotStartsNow(const std::string& probeFolder) {
    SnapshotStart start;
    start.probed = platform::fileSystemNow(probeFolder);
    start.clockNs = fileClockNow();
    return start;
}

std::int64_t trustBoundary(const SnapshotStart& start, const Listing& listing) {
    const std::int64_t unprobed = start.clockNs - kCoarsestTimeStepNs;
    if (!start.probed) return unprobed;
    for (const StatIdentity& identity : listing.identities) {
        // A file whose stat failed is never trusted, wherever it is.
        if (identity.mode != 0 && identity.device != start.probed->device)
            return std::min(unprobed, start.probed->ns);
    }
    return start.probed->ns;
}

std::string hashHeaderLines(const HashFacts& facts) {
    std::string out(kHashLine);
    out.append(hashKindName(facts.kind)).push_back('\n');
    out.append(kTrustLine).append(std::to_string(facts.trustBeforeNs)).push_back('\n');
    return out;
}

std::optional<HashFacts> readHashFacts(const std::string& path) {
    return hashFactsIn(leadingCommentLines(path));
}

std::optional<HashFacts> hashFactsIn(const std::vector<std::string>& commentLines) {
    std::optional<HashKind> kind;
    std::optional<std::int64_t> trustBefore;
    for (const std::string_view line : commentLines) {
        if (line.starts_with(kHashLine)) kind = hashKindNamed(line.substr(kHashLine.size()));
        if (line.starts_with(kTrustLine)) {
            if (const auto number = wholeNumber<std::int64_t>(line.substr(kTrustLine.size())))
                trustBefore = number;
        }
    }
    if (!kind || !trustBefore) return std::nullopt;
    return HashFacts{*kind, *trustBefore};
}

HashCounts hashFiles(std::string_view folder, Listing& listing, const HashOptions& options,
                     std::stop_token stop, bool fullForm) {
    HashCounts counts;
    const std::size_t count = listing.entries.count();
    beginHashes(listing, options.kind);
    // Through the walk's own descriptor: the folder's name may lead elsewhere by now.
    const int top = listing.topFolder ? listing.topFolder->get() : -1;
    const std::string base = fullForm ? folderBase(folder) : std::string();
    Shared shared{base, listing, options, stop, listing.hashes};
    shared.top = top;
    ContentProgress progress;
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= listing.identities.size() || !S_ISREG(listing.identities[i].mode) ||
            i >= listing.sizes.size() || listing.sizes[i] <= 0)
            continue;
        if (listing.hashes.known[i]) continue;
        if (options.wanted && !options.wanted(static_cast<std::uint32_t>(i))) continue;
        progress.bytesExpected += static_cast<std::uint64_t>(listing.sizes[i]);
    }
    const auto tell = [&] {
        if (!options.onProgress) return;
        progress.pairsDone = shared.done.load();
        progress.bytesRead = shared.bytes.load();
        options.onProgress(progress);
    };
    runContentWorkers(
        contentWorkerCount(options.workers, count), [&shared] { Worker(shared).run(); }, tell);

    counts.filesRead = shared.read.load();
    counts.filesTrusted = shared.trusted.load();
    counts.unreadable = shared.unreadable.load();
    counts.bytesRead = shared.bytes.load();
    counts.stopped = shared.stopped.load() || stop.stop_requested();
    return counts;
}

EarlierHashes::EarlierHashes(HashKind kind) : m_kind(kind), m_seed(std::random_device()()) {
    m_seed = (m_seed << 32) ^ std::random_device()();
}

std::uint64_t EarlierHashes::checkOf(std::string_view name, std::int64_t size,
                                     const StatIdentity& stat) const {
    const std::uint64_t numbers[5] = {
        static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(stat.modifiedNs),
        static_cast<std::uint64_t>(stat.changedNs), stat.inode, stat.device};
    return XXH3_64bits_withSeed(name.data(), name.size(),
                                XXH3_64bits_withSeed(numbers, sizeof numbers, m_seed));
}

void EarlierHashes::keep(std::string_view name, std::string_view size, std::string_view stat,
                         std::string_view hash) {
    const std::optional<std::int64_t> bytes = wholeNumber<std::int64_t>(size);
    const std::optional<StatIdentity> identity = parseStatText(stat);
    if (!bytes || !identity) return;
    const std::size_t digestBytes = digestSize(m_kind);
    m_digests.resize(m_digests.size() + digestBytes);
    if (!digestFromText(hash, m_kind, m_digests.data() + m_digests.size() - digestBytes)) {
        m_digests.resize(m_digests.size() - digestBytes);
        return;
    }
    m_records.push_back({nameHashOf(name), checkOf(name, *bytes, *identity),
                         static_cast<std::uint32_t>(m_records.size())});
}

void EarlierHashes::finish() {
    // Records of one name hash are all tried at a look-up: their order does not matter.
    std::sort(m_records.begin(), m_records.end(),
              [](const Record& a, const Record& b) { return a.nameHash < b.nameHash; });
}

ReadStatus EarlierHashes::read(const std::string& path, const SnapshotKeys& keys, HashKind kind,
                               EarlierHashes& out, std::stop_token stop) {
    out = EarlierHashes(kind);
    // The section being read; a key counts at its first line only, as ProfileFile finds it.
    std::string name;
    std::string size;
    std::string stat;
    std::string hash;
    bool inSection = false;
    bool present = false;
    bool seen[4] = {};
    const auto endSection = [&] {
        if (inSection && present) out.keep(name, size, stat, hash);
    };
    SectionKeyCalls calls;
    calls.onSection = [&](std::string_view section) {
        endSection();
        name.assign(section);
        present = false;
        inSection = true;
        std::fill(std::begin(seen), std::end(seen), false);
        size.clear();
        stat.clear();
        hash.clear();
    };
    calls.onKey = [&](std::string_view key, std::string_view value) {
        const std::pair<const std::string*, std::string*> wanted[4] = {{&keys.markerKey, nullptr},
                                                                       {&keys.sizeKey, &size},
                                                                       {&keys.statKey, &stat},
                                                                       {&keys.hashKey, &hash}};
        for (std::size_t i = 0; i < 4; ++i) {
            if (seen[i] || !keyNamesMatch(key, *wanted[i].first)) continue;
            seen[i] = true;
            if (wanted[i].second != nullptr)
                wanted[i].second->assign(value);
            else
                present = value == keys.marker;
            return;
        }
    };
    const ReadStatus status = forEachSectionKey(path, calls, std::move(stop));
    if (status != ReadStatus::Read) {
        out = EarlierHashes(kind);
        return status;
    }
    endSection();
    out.finish();
    return status;
}

EarlierHashes EarlierHashes::of(const SnapshotView& view, HashKind kind) {
    EarlierHashes out(kind);
    out.m_records.reserve(view.entryCount());
    out.m_digests.reserve(std::size_t{view.entryCount()} * digestSize(kind));
    constexpr EntryField kWanted[3] = {EntryField::Size, EntryField::Stat, EntryField::Hash};
    for (std::uint32_t entry = 0; entry < view.entryCount(); ++entry) {
        std::string_view texts[3];
        if (!view.presentWithFields(entry, kWanted, 3, texts)) continue;
        out.keep(view.name(entry), texts[0], texts[1], texts[2]);
    }
    out.finish();
    return out;
}

std::uint64_t takeTrustedHashes(Listing& now, const EarlierHashes& earlier, const HashFacts& facts,
                                HashKind kind) {
    const std::size_t count = now.entries.count();
    if (facts.kind != kind || earlier.m_kind != kind || now.identities.size() != count ||
        now.sizes.size() != count || earlier.m_records.empty())
        return 0;
    beginHashes(now, earlier.m_kind);
    ListedHashes& hashes = now.hashes;
    using Record = EarlierHashes::Record;
    // Each entry's look-up touches only its own digest: parts of the listing run side by side.
    const auto takeRange = [&](std::size_t begin, std::size_t end) {
        std::uint64_t taken = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const StatIdentity& identity = now.identities[i];
            // The racy rule: a time at or after the earlier snapshot began may hide a change
            // made within the same tick as the time it recorded.
            if (identity.mode == 0 || identity.modifiedNs >= facts.trustBeforeNs ||
                identity.changedNs >= facts.trustBeforeNs)
                continue;
            const std::string_view name = now.entries[i];
            const std::uint64_t nameHash = nameHashOf(name);
            auto at = std::lower_bound(
                earlier.m_records.begin(), earlier.m_records.end(), nameHash,
                [](const Record& record, std::uint64_t hash) { return record.nameHash < hash; });
            const std::uint64_t check = earlier.checkOf(name, now.sizes[i], identity);
            for (; at != earlier.m_records.end() && at->nameHash == nameHash; ++at) {
                if (at->check != check) continue;
                std::copy_n(earlier.m_digests.data() + std::size_t{at->digestAt} * hashes.size,
                            hashes.size, hashes.digests.data() + i * hashes.size);
                hashes.known[i] = 1;
                ++taken;
                break;
            }
        }
        return taken;
    };
    // A part of 16,384 entries or more is worth a thread of its own; four at most.
    constexpr std::size_t kPartSize = 1 << 14;
    const std::size_t parts = std::clamp<std::size_t>(count / kPartSize, 1, 4);
    std::uint64_t takenIn[4] = {};
    inParallelEach(0, parts, [&](std::size_t part) {
        takenIn[part] = takeRange(count * part / parts, count * (part + 1) / parts);
    });
    return takenIn[0] + takenIn[1] + takenIn[2] + takenIn[3];
}

}  // namespace moheng
