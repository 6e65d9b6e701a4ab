// Content hashes of a listing, and the rule that lets a later snapshot take an earlier hash
// without reading the file.

#include "engine/content/content_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/compare/differences.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::TempTree;

Listing listed(const std::string& folder) { return testing::listedForContent(folder, false, true); }

std::string hashOf(const Listing& listing, std::string_view entry) {
    for (std::size_t i = 0; i < listing.entries.count(); ++i) {
        if (listing.entries[i] != entry) continue;
        std::string text;
        listing.hashes.appendText(text, i);
        return text;
    }
    return "<not listed>";
}

std::string sha256sum(const std::string& path) {
    std::string out;
    if (std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return "sha256:" + out.substr(0, 64);
}

TEST(ContentHash, EachKindOfEntry) {
    TempTree tree;
    std::string big(2 * 1024 * 1024 + 3, '\0');  // crosses the reads' chunks
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    tree.file("T/abc", "abc");
    tree.file("T/sub/big", big);
    tree.file("T/empty", "");
    tree.link("T/link", "abc");
    tree.file("T/other", "abd");
    Listing listing = listed(tree.path("T"));
    const HashCounts counts = hashFiles(tree.path("T"), listing, {HashKind::Sha256});
    EXPECT_EQ(hashOf(listing, "abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hashOf(listing, "sub/big"), sha256sum(tree.path("T/sub/big")));
    EXPECT_EQ(hashOf(listing, "empty"),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A link holds its target: the hash of "abc", never of what it points to.
    EXPECT_EQ(hashOf(listing, "link"), hashOf(listing, "abc"));
    EXPECT_EQ(counts.filesRead, 5u);  // the link's target is read too
    EXPECT_EQ(counts.bytesRead, big.size() + 6 + 3);

    Listing fast = listed(tree.path("T"));
    hashFiles(tree.path("T"), fast, {HashKind::Xxh128});
    const std::string abc = hashOf(fast, "abc");
    EXPECT_TRUE(abc.starts_with("xxh128:") && abc.size() == 7 + 32) << abc;
    EXPECT_NE(abc, hashOf(fast, "other"));
}

TEST(ContentHash, AFileThatCannotBeReadWholeHasNoHash) {
    TempTree tree;
    tree.file("T/x", std::string(3 * 1024 * 1024, 'x'));
    Listing listing = listed(tree.path("T"));
    FaultyFileSystem faulty({Call::Read, "/T/x", EIO, 1});
    {
        const ScopedFileSystem installed(faulty);
        hashFiles(tree.path("T"), listing, {});
    }
    EXPECT_EQ(faulty.injected(), 1u);
    EXPECT_EQ(hashOf(listing, "x"), "");
}

// A stop asked for while one large file is read ends the hashing after the chunk being
// read, not at the end of the file: a stop inside a file of gigabytes answers at once.
TEST(ContentHash, AStopInsideALargeFileEndsItWithinOneMoreChunk) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    TempTree tree;
    tree.file("T/large", std::string(32 * kChunk, 'L'));
    Listing listing = listed(tree.path("T"));
    std::stop_source stop;
    std::uint64_t bytes = 0;
    std::uint64_t bytesWhenStopped = 0;
    HashOptions options;
    options.workers = 1;
    FaultyFileSystem observed;
    observed.afterRead = [&](Call, const std::string&, void*, long got) {
        if (got > 0) bytes += static_cast<std::uint64_t>(got);
        if (!stop.stop_requested() && bytes >= 3 * kChunk) {
            stop.request_stop();
            bytesWhenStopped = bytes;
        }
    };
    HashCounts counts;
    {
        const ScopedFileSystem installed(observed);
        counts = hashFiles(tree.path("T"), listing, options, stop.get_token());
    }
    EXPECT_TRUE(counts.stopped);
    ASSERT_GT(bytesWhenStopped, 0u);
    EXPECT_LE(bytes, bytesWhenStopped + kChunk);
    EXPECT_EQ(hashOf(listing, "large"), "") << "a file read in part has no hash";
}

TEST(ContentHash, TheHolesOfASparseFileAreHashedAsZerosWithoutBeingRead) {
    TempTree tree;
    tree.folder("T");
    constexpr off_t kSize = off_t{64} << 20;
    const std::string path = tree.path("T/sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 20 << 20), 6);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    if (st.st_blocks * 512 >= st.st_size) GTEST_SKIP() << "the file system here keeps no holes";

    Listing listing = listed(tree.path("T"));
    HashOptions options;
    options.kind = HashKind::Sha256;
    std::atomic<std::uint64_t> bytes = 0;
    FaultyFileSystem observed;
    observed.afterRead = [&bytes](Call, const std::string&, void*, long got) {
        if (got > 0) bytes += static_cast<std::uint64_t>(got);
    };
    {
        const ScopedFileSystem installed(observed);
        hashFiles(tree.path("T"), listing, options);
    }
    EXPECT_EQ(hashOf(listing, "sparse"), sha256sum(path));
    EXPECT_LT(bytes, std::uint64_t{8} << 20);
}

// The earlier side of a row: T listed and hashed, as a snapshot file would hold it.
struct Earlier {
    Listing listing;
    std::unique_ptr<Snapshot> snapshot;
    std::unique_ptr<ListingSnapshotView> view;
};

std::unique_ptr<Earlier> earlierOf(const std::string& folder, HashKind kind) {
    auto earlier = std::make_unique<Earlier>();
    earlier->listing = listed(folder);
    hashFiles(folder, earlier->listing, {kind});
    earlier->snapshot = std::make_unique<Snapshot>(earlier->listing);
    earlier->view = std::make_unique<ListingSnapshotView>(*earlier->snapshot);
    return earlier;
}

TEST(ContentHash, AnEarlierHashIsTakenOnlyForStatDataUnchangedAndOldEnough) {
    struct Row {
        const char* name;
        std::function<void(TempTree&)> change;  // after the earlier snapshot
        // When the earlier snapshot began, from the file's times at that snapshot.
        std::function<std::int64_t(const StatIdentity&)> began;
        HashKind earlierKind;
        bool trusted;
    };
    const auto afterBoth = [](const StatIdentity& s) {
        return std::max(s.modifiedNs, s.changedNs) + 1;
    };
    const auto replace = [](TempTree& t) {
        // Same size, same time, another inode: written aside and renamed over.
        t.file("T/y", "ABCD");
        ASSERT_EQ(std::rename(t.path("T/y").c_str(), t.path("T/x").c_str()), 0);
        t.setTime("T/x", 1'600'000'000);
    };
    const std::vector<Row> rows = {
        {"unchanged, older than the earlier snapshot", {}, afterBoth, HashKind::Xxh128, true},
        {"modified at the moment the earlier snapshot began",
         {},
         [](const StatIdentity& s) { return s.modifiedNs; },
         HashKind::Xxh128,
         false},
        {"changed (ctime) at the moment the earlier snapshot began",
         {},
         [](const StatIdentity& s) { return std::max(s.modifiedNs + 1, s.changedNs); },
         HashKind::Xxh128,
         false},
        {"rewritten in place, time put back",
         [](TempTree& t) {
             t.file("T/x", "abce");
             t.setTime("T/x", 1'600'000'000);
         },
         afterBoth, HashKind::Xxh128, false},
        {"replaced by another file of the same size and time", replace, afterBoth, HashKind::Xxh128,
         false},
        {"grown", [](TempTree& t) { t.file("T/x", "abcde"); }, afterBoth, HashKind::Xxh128, false},
        {"earlier hashes of the other kind", {}, afterBoth, HashKind::Sha256, false},
    };
    for (const Row& row : rows) {
        TempTree tree;
        tree.file("T/x", "abcd");
        tree.setTime("T/x", 1'600'000'000);
        const std::unique_ptr<Earlier> earlier = earlierOf(tree.path("T"), row.earlierKind);
        const HashFacts facts{row.earlierKind, row.began(earlier->listing.identities[0])};
        if (row.change) row.change(tree);

        // The earlier digests as the since job takes them (from a snapshot in memory) and
        // as the second snapshot does (from the first one's file, read in blocks).
        std::string text;
        const SnapshotKeys keys;
        for (std::size_t section = 0; section < earlier->snapshot->sectionCount(); ++section)
            appendSnapshotSection(text, *earlier->snapshot, section, keys, true);
        tree.file("earlier.ini", "; a comment\n" + text);
        EarlierHashes fromFile(HashKind::Xxh128);
        ASSERT_EQ(EarlierHashes::read(tree.path("earlier.ini"), keys, row.earlierKind, fromFile),
                  ReadStatus::Read);
        const EarlierHashes fromView = EarlierHashes::of(*earlier->view, row.earlierKind);
        for (const EarlierHashes* source :
             {&fromView, static_cast<const EarlierHashes*>(&fromFile)}) {
            SCOPED_TRACE(source == &fromView ? "from memory" : "from a file");
            Listing now = listed(tree.path("T"));
            EXPECT_EQ(takeTrustedHashes(now, *source, facts, HashKind::Xxh128) == 1, row.trusted)
                << row.name;
            const HashCounts counts = hashFiles(tree.path("T"), now, {HashKind::Xxh128});
            EXPECT_EQ(counts.filesRead, row.trusted ? 0u : 1u) << row.name;
            EXPECT_EQ(counts.filesTrusted, row.trusted ? 1u : 0u) << row.name;
            // Whatever was trusted, the hash is the file's.
            Listing read = listed(tree.path("T"));
            hashFiles(tree.path("T"), read, {});
            EXPECT_EQ(hashOf(now, "x"), hashOf(read, "x")) << row.name;
        }
    }
}

TEST(ContentHash, ALargeListingTakesEachEntrysOwnEarlierHash) {
    // Enough entries for the look-ups to be shared out; every third one changed since.
    constexpr std::size_t kCount = 50'000;
    const auto listingOf = [](bool changedSince) {
        Listing listing;
        listing.hashes.kind = "xxh128";
        listing.hashes.size = 16;
        for (std::size_t i = 0; i < kCount; ++i) {
            listing.entries.append("d" + std::to_string(i % 97) + "/f" + std::to_string(i));
            listing.modifiedSeconds.push_back(1'600'000'000);
            listing.sizes.push_back(static_cast<std::int64_t>(i));
            const bool changed = changedSince && i % 3 == 0;
            listing.identities.push_back({1'600'000'000'000'000'000, 1'600'000'000'000'000'000,
                                          i + (changed ? kCount : 0), 7, S_IFREG | 0644});
            for (int b = 0; b < 16; ++b)
                listing.hashes.digests.push_back(static_cast<unsigned char>(i >> (b % 3 * 8)));
            listing.hashes.known.push_back(1);
        }
        return listing;
    };
    const Listing before = listingOf(false);
    const Snapshot snapshot(before);
    const EarlierHashes earlier =
        EarlierHashes::of(ListingSnapshotView(snapshot), HashKind::Xxh128);
    Listing now = listingOf(true);
    now.hashes = {};
    EXPECT_EQ(takeTrustedHashes(now, earlier, {HashKind::Xxh128, 1'700'000'000'000'000'000},
                                HashKind::Xxh128),
              kCount - (kCount + 2) / 3);
    for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(now.hashes.known[i] == 1, i % 3 != 0) << i;
        if (i % 3 != 0) {
            ASSERT_EQ(now.hashes.digest(i), before.hashes.digest(i)) << i;
        }
    }
}

TEST(ContentHash, AnEarlierFileGivesOnlyWholeEntriesOfItsKind) {
    // Keys as a hand edit may leave them: letter case, blanks, a second line of a key (the
    // first wins), a section without the marker, and texts that are no numbers.
    const SnapshotKeys keys;
    const std::string hash = "xxh128:" + std::string(32, 'a');
    const auto section = [&](const std::string& name, const std::string& body) {
        return "[" + name + "]\n" + body;
    };
    const std::string stat = "stat=10 20 30 40\n";
    const std::string marker = keys.markerKey + "=" + keys.marker + "\n";
    const std::string size = keys.sizeKey + "=5\n";
    TempTree tree;
    tree.file(
        "earlier.ini",
        section("whole", marker + size + stat + "HASH = " + hash + "\nhash=xxh128:00\n") +
            section("no marker", size + stat + "hash=" + hash + "\n") +
            section("no stat", marker + size + "hash=" + hash + "\n") +
            section("short stat", marker + size + "stat=10 20 30\nhash=" + hash + "\n") +
            section("stat with a word", marker + size + "stat=10 20 x 40\nhash=" + hash + "\n") +
            section("other kind",
                    marker + size + stat + "hash=sha256:" + std::string(64, 'b') + "\n") +
            section("short hash", marker + size + stat + "hash=xxh128:abc\n") +
            section("no size", marker + stat + "hash=" + hash + "\n"));
    EarlierHashes earlier(HashKind::Xxh128);
    ASSERT_EQ(EarlierHashes::read(tree.path("earlier.ini"), keys, HashKind::Xxh128, earlier),
              ReadStatus::Read);
    EXPECT_EQ(earlier.size(), 1u);
    EXPECT_EQ(EarlierHashes::read(tree.path("missing.ini"), keys, HashKind::Xxh128, earlier),
              ReadStatus::Missing);
    EXPECT_EQ(earlier.size(), 0u);
}

// "section path reason" of each difference.
class ReasonLines final : public DifferenceSink {
public:
    void beginSection(DiffSection) override {}
    void entry(const Difference& d) override {
        lines.push_back(std::string(sectionKey(d.section)) + " " + std::string(d.path) + " " +
                        std::string(reasonKey(d.reason)));
    }
    std::vector<std::string> lines;
};

TEST(ContentHash, AFileThatOneHashedSnapshotCouldNotReadIsNeverTakenAsTheSame) {
    TempTree tree;
    tree.file("T/x", "abcd");
    tree.file("T/y", "wxyz");
    ASSERT_EQ(::mkfifo(tree.path("T/pipe").c_str(), 0644), 0);
    // A side hashed with x refused, hashed whole, or not hashed at all.
    enum class Side { XRefused, Whole, NoHashes };
    const auto side = [&](Side how) {
        Listing listing = listed(tree.path("T"));
        if (how == Side::NoHashes) return listing;
        FaultyFileSystem faulty;
        if (how == Side::XRefused) faulty.add(Fault::always(Call::Open, "/T/x", EACCES));
        const ScopedFileSystem installed(faulty);
        // The fifo holds nothing to read, and is no unreadable file.
        EXPECT_EQ(hashFiles(tree.path("T"), listing, {}).unreadable,
                  how == Side::XRefused ? 1u : 0u);
        return listing;
    };
    struct Row {
        Side before;
        Side after;
        std::vector<std::string> differences;
    };
    const std::vector<Row> rows = {
        {Side::Whole, Side::XRefused, {"modified x unreadable"}},
        {Side::XRefused, Side::Whole, {"modified x unreadable"}},
        {Side::Whole, Side::Whole, {}},
        // Unread by both: nothing is known of its bytes, and the fifo still says nothing.
        {Side::XRefused, Side::XRefused, {"modified x unreadable"}},
        // Without hashes on one side, nothing is known of the bytes: the times speak alone.
        {Side::NoHashes, Side::XRefused, {}},
        {Side::XRefused, Side::NoHashes, {}},
    };
    for (const Row& row : rows) {
        const Listing before = side(row.before);
        const Listing after = side(row.after);
        const Snapshot beforeSnapshot(before);
        const Snapshot afterSnapshot(after);
        ReasonLines sink;
        CompareOptions options;
        options.hashes = true;
        ASSERT_EQ(compareBeforeAfter(ListingSnapshotView(beforeSnapshot),
                                     ListingSnapshotView(afterSnapshot), sink, {}, options),
                  CompareStatus::Done);
        EXPECT_EQ(sink.lines, row.differences)
            << static_cast<int>(row.before) << " " << static_cast<int>(row.after);
    }
}

TEST(ContentHash, HeaderFactsRoundTripThroughAFile) {
    TempTree tree;
    const HashFacts facts{HashKind::Sha256, 1'797'000'000'123'456'789};
    tree.file("snap", "; moheng-dircmp snapshot v2\n; folder=/x\n" + hashHeaderLines(facts) +
                          "[a]\nk=v\n; hash=xxh128\n");
    const std::optional<HashFacts> read = readHashFacts(tree.path("snap"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, HashKind::Sha256);
    EXPECT_EQ(read->trustBeforeNs, facts.trustBeforeNs);
    tree.file("plain", "; encoding=UTF-8\n[a]\nk=v\n");
    EXPECT_FALSE(readHashFacts(tree.path("plain")));
}

// The racy rule's bound: the file system's own stamp, where it was probed and holds every
// entry, else the clock less the coarsest step of time a file system keeps.
TEST(ContentHash, TrustBoundaryIsTheProbedStampOnlyWhereItHoldsEveryEntry) {
    constexpr std::int64_t kClock = 1'800'000'000'500'000'000;
    constexpr std::int64_t kProbed = 1'800'000'000'000'000'000;  // whole seconds
    const auto entries = [](std::vector<std::uint64_t> devices) {
        Listing listing;
        for (const std::uint64_t device : devices)
            listing.identities.push_back({1, 1, 1, device, device == 0 ? 0u : S_IFREG | 0644});
        return listing;
    };
    struct Row {
        const char* name;
        std::optional<platform::FileSystemTime> probed;
        std::vector<std::uint64_t> devices;  // 0: an entry whose stat failed
        std::int64_t bound;
    };
    const Row rows[] = {
        {"probed, every entry on its file system",
         platform::FileSystemTime{kProbed, 7},
         {7, 7},
         kProbed},
        {"probed, an entry whose stat failed",
         platform::FileSystemTime{kProbed, 7},
         {7, 0},
         kProbed},
        {"probed, an entry on another file system",
         platform::FileSystemTime{kProbed, 7},
         {7, 8},
         kClock - kCoarsestTimeStepNs},
        {"a probe far behind the clock, an entry elsewhere",
         platform::FileSystemTime{kProbed - 9'000'000'000, 7},
         {8},
         kProbed - 9'000'000'000},
        {"not probed", std::nullopt, {7}, kClock - kCoarsestTimeStepNs},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(trustBoundary(SnapshotStart{kClock, row.probed}, entries(row.devices)), row.bound)
            << row.name;
    }
    // The probe itself: a stamp of the folder's own file system, and nothing left there.
    TempTree tree;
    tree.folder("run");
    const std::int64_t before = fileClockNow();
    const std::optional<platform::FileSystemTime> probed =
        platform::fileSystemNow(tree.path("run"));
    ASSERT_TRUE(probed);
    struct stat st;
    ASSERT_EQ(::stat(tree.path("run").c_str(), &st), 0);
    EXPECT_EQ(probed->device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_GE(probed->ns, before - kCoarsestTimeStepNs);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Stamped from the fine clock, which the coarse one may trail.
    EXPECT_LE(probed->ns, now.tv_sec * 1'000'000'000 + now.tv_nsec);
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("run")));
    EXPECT_FALSE(platform::fileSystemNow(tree.path("no-such-folder")));
}

}  // namespace
}  // namespace moheng
