// Two folders by what their files hold: each reason, and the rules that keep a file that
// was not read whole from passing for equal.

#include "engine/content/content_compare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::TempTree;

Listing listed(const std::string& folder) { return testing::listedForContent(folder, true, false); }

// Pairs of the entries both listings hold.
std::vector<EntryPair> pairsOf(const Listing& a, const Listing& b) {
    std::vector<EntryPair> pairs;
    for (std::uint32_t j = 0; j < b.entries.count(); ++j) {
        for (std::uint32_t i = 0; i < a.entries.count(); ++i) {
            if (a.entries[i] == b.entries[j]) pairs.push_back({i, j});
        }
    }
    return pairs;
}

void sameTime(const std::string& one, const std::string& other) {
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, one.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct Compared {
    ContentVerdict verdict = ContentVerdict::Equal;
    ContentComparison whole;
};

// Lists A and B, lets change() act between the walk and the reading, and compares the one
// pair named path, reading through fileSystem when given.
Compared compareOne(const TempTree& tree, const std::string& path,
                    const std::function<void()>& change = {}, ContentOptions options = {},
                    FileSystem* fileSystem = nullptr) {
    const Listing a = listed(tree.path("A"));
    const Listing b = listed(tree.path("B"));
    if (change) change();
    std::vector<EntryPair> pairs;
    for (const EntryPair& pair : pairsOf(a, b)) {
        if (a.entries[pair.a] == path) pairs.push_back(pair);
    }
    EXPECT_EQ(pairs.size(), 1u) << path;
    Compared result;
    if (fileSystem != nullptr) {
        const ScopedFileSystem installed(*fileSystem);
        result.whole = compareContents({a}, {b}, pairs, options);
    } else {
        result.whole = compareContents({a}, {b}, pairs, options);
    }
    if (!result.whole.verdicts.empty()) result.verdict = result.whole.verdicts[0];
    return result;
}

TEST(ContentCompare, EachReasonOnASmallTree) {
    const std::string big(3 * 1024 * 1024 + 17, 'q');  // several chunks, the last one short
    std::string bigOther = big;
    bigOther[bigOther.size() - 1] = 'r';
    struct Row {
        const char* name;
        std::function<void(TempTree&)> make;  // makes A/x and B/x
        ContentVerdict expected;
        bool read;  // whether any bytes had to be read
    };
    const std::vector<Row> rows = {
        {"equal bytes",
         [](TempTree& t) {
             t.file("A/x", "same bytes");
             t.file("B/x", "same bytes");
         },
         ContentVerdict::Equal, true},
        {"same size and time, other bytes",
         [](TempTree& t) {
             t.file("A/x", "abc");
             t.file("B/x", "abd");
             sameTime(t.path("A/x"), t.path("B/x"));
         },
         ContentVerdict::ContentDiffers, true},
        {"sizes differ: decided without reading",
         [](TempTree& t) {
             t.file("A/x", "a");
             t.file("B/x", "ab");
         },
         ContentVerdict::SizeDiffers, false},
        {"empty files",
         [](TempTree& t) {
             t.file("A/x", "");
             t.file("B/x", "");
         },
         ContentVerdict::Equal, true},
        {"large, equal",
         [&](TempTree& t) {
             t.file("A/x", big);
             t.file("B/x", big);
         },
         ContentVerdict::Equal, true},
        {"large, last byte differs",
         [&](TempTree& t) {
             t.file("A/x", big);
             t.file("B/x", bigOther);
         },
         ContentVerdict::ContentDiffers, true},
        {"hard-linked pair: equal without reading",
         [](TempTree& t) {
             t.file("A/x", "one file");
             t.folder("B");
             ASSERT_EQ(::link(t.path("A/x").c_str(), t.path("B/x").c_str()), 0);
         },
         ContentVerdict::Equal, false},
        {"links to the same target, never followed",
         [](TempTree& t) {
             t.folder("A");
             t.folder("B");
             t.link("A/x", "/nonexistent/target");
             t.link("B/x", "/nonexistent/target");
         },
         ContentVerdict::Equal, false},
        {"links to other targets that hold the same bytes",
         [](TempTree& t) {
             t.file("A/t1", "same");
             t.file("B/t2", "same");
             t.link("A/x", "t1");
             t.link("B/x", "t2");
         },
         ContentVerdict::LinkTargetDiffers, false},
        {"a link against a file with the bytes it points to",
         [](TempTree& t) {
             t.file("A/t", "same");
             t.link("A/x", "t");
             t.file("B/x", "same");
         },
         ContentVerdict::TypeDiffers, false},
        {"two fifos: nothing to read, never equal",
         [](TempTree& t) {
             t.folder("A");
             t.folder("B");
             ASSERT_EQ(::mkfifo(t.path("A/x").c_str(), 0644), 0);
             ASSERT_EQ(::mkfifo(t.path("B/x").c_str(), 0644), 0);
         },
         ContentVerdict::Unreadable, false},
        {"one fifo under two names (a cp -al copy): equal without opening",
         [](TempTree& t) {
             t.folder("A");
             t.folder("B");
             ASSERT_EQ(::mkfifo(t.path("A/x").c_str(), 0644), 0);
             ASSERT_EQ(::link(t.path("A/x").c_str(), t.path("B/x").c_str()), 0);
         },
         ContentVerdict::Equal, false},
    };
    for (const Row& row : rows) {
        TempTree tree;
        row.make(tree);
        const Compared got = compareOne(tree, "x");
        EXPECT_EQ(got.verdict, row.expected) << row.name;
        EXPECT_EQ(got.whole.bytesRead > 0 || got.whole.pairsRead > 0, row.read) << row.name;
    }
}

TEST(ContentCompare, AFileThatCannotBeReadWholeIsNeverEqual) {
    const std::string content(300 * 1024, 'z');  // more than the first read
    struct Row {
        const char* name;
        std::function<void(TempTree&)> change;  // between the walk and the reading
        std::vector<Fault> faults;
    };
    const std::vector<Row> rows = {
        {"no right to open it", {}, {Fault::always(Call::Open, "sub/x", EACCES)}},
        {"a read fails half-way", {}, {{Call::Read, "sub/x", EIO, 2, 0}}},
        {"vanished since the walk", [](TempTree& t) { t.remove("B/sub/x"); }, {}},
        {"replaced by a fifo since the walk",
         [](TempTree& t) {
             t.remove("B/sub/x");
             ASSERT_EQ(::mkfifo(t.path("B/sub/x").c_str(), 0644), 0);
         },
         {}},
        // The same bytes wait outside B, behind a link put where its folder was.
        {"its folder turned into a link to a copy outside",
         [&](TempTree& t) {
             t.file("outside/x", content);
             std::filesystem::remove_all(t.path("B/sub"));
             t.link("B/sub", t.path("outside"));
         },
         {}},
    };
    for (const Row& row : rows) {
        TempTree tree;
        tree.file("A/sub/x", content);
        tree.file("B/sub/x", content);
        FaultyFileSystem faulty;
        for (const Fault& fault : row.faults) faulty.add(fault);
        const Compared got = compareOne(
            tree, "sub/x",
            row.change ? std::function<void()>([&] { row.change(tree); }) : std::function<void()>(),
            {}, &faulty);
        EXPECT_EQ(faulty.injected() > 0, !row.faults.empty()) << row.name;
        EXPECT_EQ(got.verdict, ContentVerdict::Unreadable) << row.name;
    }
}

// The sizes agree when the files are opened, then B's file changes before its bytes are
// read: the reading must find its real end, not stop where the size said.
TEST(ContentCompare, AFileThatGrowsOrShrinksAfterItsSizeWasTakenIsNotEqual) {
    struct Row {
        const char* name;
        std::size_t size;
        std::function<void(const std::string& path)> change;
    };
    const auto grow = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "+", 1), 1);
        ::close(fd);
    };
    const auto shrink = [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1), 0); };
    const std::vector<Row> rows = {
        {"small, grew", 100, grow},
        {"small, shrank", 100, shrink},
        {"empty, grew", 0, grow},
        {"exactly the first read, grew", 64 * 1024, grow},
        {"several reads, grew", 3 * 1024 * 1024 + 17, grow},
        {"several reads, shrank", 3 * 1024 * 1024 + 17, shrink},
    };
    for (const Row& row : rows) {
        TempTree tree;
        const std::string content(row.size, 'g');
        tree.file("A/x", content);
        tree.file("B/x", content);
        FaultyFileSystem observed;
        bool changed = false;
        // Both files are open by the first read.
        observed.before = [&](Call call, const std::string&) {
            if (call != Call::Read || changed) return;
            changed = true;
            row.change(tree.path("B/x"));
        };
        EXPECT_EQ(compareOne(tree, "x", {}, {}, &observed).verdict, ContentVerdict::ContentDiffers)
            << row.name;
    }
}

// A file of size bytes that holds only the given pieces, the rest a hole; false where the
// file system keeps no holes.
bool sparseFile(const std::string& path, off_t size,
                const std::vector<std::pair<off_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return false;
    for (const auto& [at, bytes] : pieces) {
        if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
            return false;
    }
    struct stat st;
    const bool holes = ::fstat(fd, &st) == 0 && st.st_blocks * 512 < st.st_size;
    ::close(fd);
    return holes;
}

TEST(ContentCompare, HolesOfSparseFilesCompareEqualWithoutBeingRead) {
    constexpr off_t kSize = off_t{64} << 20;
    const std::string tail = "the end";
    const std::string zeros(4096, '\0');
    struct Row {
        const char* name;
        std::vector<std::pair<off_t, std::string>> a;
        std::vector<std::pair<off_t, std::string>> b;
        ContentVerdict expected;
    };
    const std::vector<Row> rows = {
        {"the same holes",
         {{0, "head"}, {kSize - 7, tail}},
         {{0, "head"}, {kSize - 7, tail}},
         ContentVerdict::Equal},
        {"bytes after the hole differ",
         {{kSize - 7, tail}},
         {{kSize - 7, "the End"}},
         ContentVerdict::ContentDiffers},
        {"bytes on one side where the other has a hole",
         {{32 << 20, "x"}, {kSize - 7, tail}},
         {{kSize - 7, tail}},
         ContentVerdict::ContentDiffers},
        {"written zeros against a hole",
         {{32 << 20, zeros}, {kSize - 7, tail}},
         {{kSize - 7, tail}},
         ContentVerdict::Equal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        tree.folder("A");
        tree.folder("B");
        if (!sparseFile(tree.path("A/x"), kSize, row.a) ||
            !sparseFile(tree.path("B/x"), kSize, row.b))
            GTEST_SKIP() << "the file system here keeps no holes";
        FaultyFileSystem observed;
        std::atomic<std::uint64_t> bytes = 0;
        observed.afterRead = [&bytes](Call, const std::string&, void*, long got) {
            if (got > 0) bytes += static_cast<std::uint64_t>(got);
        };
        EXPECT_EQ(compareOne(tree, "x", {}, {}, &observed).verdict, row.expected);
        // What the holes of both hold is known without reading: a few chunks at most.
        EXPECT_LT(bytes, std::uint64_t{8} << 20);
    }
}

TEST(ContentCompare, ManyPairsOnEveryWorkerCountGiveTheSameVerdicts) {
    TempTree tree;
    std::vector<ContentVerdict> expected;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        const std::string content = "content " + std::to_string(i);
        tree.file("A/" + name, content);
        std::string other = content;
        if (i % 3 == 1) other.back() = '#';
        if (i % 3 == 2) other += "+";
        tree.file("B/" + name, other);
    }
    const Listing a = listed(tree.path("A"));
    const Listing b = listed(tree.path("B"));
    const std::vector<EntryPair> pairs = pairsOf(a, b);
    ASSERT_EQ(pairs.size(), 200u);
    for (const EntryPair& pair : pairs) {
        const std::string name(b.entries[pair.b]);
        const int i = std::stoi(name.substr(name.find('f') + 1));
        expected.push_back(i % 3 == 0   ? ContentVerdict::Equal
                           : i % 3 == 1 ? ContentVerdict::ContentDiffers
                                        : ContentVerdict::SizeDiffers);
    }
    for (const unsigned workers : {1u, 2u, 5u, kWorkersByCores}) {
        ContentOptions options;
        options.workers = workers;
        std::uint64_t lastBytes = 0;
        bool grew = true;
        options.onProgress = [&](const ContentProgress& progress) {
            grew = grew && progress.bytesRead >= lastBytes;
            lastBytes = progress.bytesRead;
        };
        const ContentComparison got = compareContents({a}, {b}, pairs, options);
        EXPECT_EQ(got.verdicts, expected) << workers << " workers";
        EXPECT_EQ(lastBytes, got.bytesRead) << "the last progress tells the whole";
        EXPECT_TRUE(grew);
    }
}

TEST(ContentCompare, AStopLeavesTheComparisonStoppedAndNothingEqual) {
    TempTree tree;
    tree.file("A/x", "same");
    tree.file("B/x", "same");
    const Listing a = listed(tree.path("A"));
    const Listing b = listed(tree.path("B"));
    std::stop_source stop;
    stop.request_stop();
    const ContentComparison got = compareContents({a}, {b}, pairsOf(a, b), {}, stop.get_token());
    EXPECT_TRUE(got.stopped);
    EXPECT_EQ(got.verdicts, std::vector<ContentVerdict>{ContentVerdict::Unreadable});
}

// The same inside one pair of large files: the stop is seen between chunks, so at most one
// more chunk of each file is read after it, and the pair is never called equal.
TEST(ContentCompare, AStopInsideALargePairEndsItWithinOneMoreChunkOfEach) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;  // the largest read of one file
    TempTree tree;
    const std::string content(32 * kChunk, 'L');
    tree.file("A/large", content);
    tree.file("B/large", content);
    const Listing a = listed(tree.path("A"));
    const Listing b = listed(tree.path("B"));
    std::stop_source stop;
    std::uint64_t bytes = 0;
    std::uint64_t bytesWhenStopped = 0;
    ContentOptions options;
    options.workers = 1;
    FaultyFileSystem observed;
    observed.afterRead = [&](Call, const std::string&, void*, long got) {
        if (got > 0) bytes += static_cast<std::uint64_t>(got);
        if (!stop.stop_requested() && bytes >= 6 * kChunk) {
            stop.request_stop();
            bytesWhenStopped = bytes;
        }
    };
    ContentComparison got;
    {
        const ScopedFileSystem installed(observed);
        got = compareContents({a}, {b}, pairsOf(a, b), options, stop.get_token());
    }
    EXPECT_TRUE(got.stopped);
    ASSERT_GT(bytesWhenStopped, 0u);
    EXPECT_LE(bytes, bytesWhenStopped + 2 * kChunk);
    EXPECT_EQ(got.verdicts, std::vector<ContentVerdict>{ContentVerdict::Unreadable});
}

TEST(ContentCompare, TextRulesTurnOtherBytesIntoTheSameText) {
    TempTree tree;
    tree.file("A/crlf", "a\r\nb\r\n");  // other size: read only for the text
    tree.file("B/crlf", "a\nb\n");
    tree.file("A/space", "a \n");  // same size, other bytes
    tree.file("B/space", "a\t\n");
    tree.file("A/binary", std::string("a\0\r\n", 4));
    tree.file("B/binary", std::string("a\0\n", 3));
    tree.file("A/other", "a\r\n");
    tree.file("B/other", "b\n");
    const Listing a = listed(tree.path("A"));
    const Listing b = listed(tree.path("B"));
    const std::vector<EntryPair> pairs = pairsOf(a, b);
    const auto verdictOf = [&](const ContentComparison& got, std::string_view name) {
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (b.entries[pairs[i].b] == name)
                return std::pair{got.verdicts[i], got.textRulesNeeded.empty()
                                                      ? TextRules{0}
                                                      : got.textRulesNeeded[i]};
        }
        ADD_FAILURE() << name;
        return std::pair{ContentVerdict::Equal, TextRules{0}};
    };
    ContentOptions options;
    options.sameText = kTextRuleEol | kTextRuleSpace;
    const ContentComparison got = compareContents({a}, {b}, pairs, options);
    EXPECT_EQ(verdictOf(got, "crlf"), std::pair(ContentVerdict::SameText, kTextRuleEol));
    EXPECT_EQ(verdictOf(got, "space"), std::pair(ContentVerdict::SameText, kTextRuleSpace));
    EXPECT_EQ(verdictOf(got, "binary").first, ContentVerdict::SizeDiffers);
    EXPECT_EQ(verdictOf(got, "other").first, ContentVerdict::SizeDiffers);

    // Without the rules the bytes decide, as before.
    const ContentComparison plain = compareContents({a}, {b}, pairs, {});
    EXPECT_EQ(verdictOf(plain, "crlf").first, ContentVerdict::SizeDiffers);
    EXPECT_EQ(verdictOf(plain, "space").first, ContentVerdict::ContentDiffers);

    // A text that cannot be read whole is never taken as the same: its bytes' verdict stays.
    FaultyFileSystem failing(Fault::always(Call::Read, "", EIO));
    ContentComparison unread;
    {
        const ScopedFileSystem installed(failing);
        unread = compareContents({a}, {b}, pairs, options);
    }
    EXPECT_EQ(verdictOf(unread, "crlf").first, ContentVerdict::SizeDiffers);
    EXPECT_EQ(verdictOf(unread, "space").first, ContentVerdict::Unreadable);
}

}  // namespace
}  // namespace moheng
