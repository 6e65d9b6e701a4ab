#include "engine/snapshot/snapshot_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/base/time_text.h"
#include "engine/snapshot/file_seal.h"
#include "tests/engine/jobs_test_util.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;
using testing::fileExists;
using testing::readFile;

Listing listingOf(const Strings& entries, const std::vector<std::int64_t>& times = {}) {
    Listing listing;
    for (const std::string& entry : entries) listing.entries.append(entry);
    listing.modifiedSeconds.assign(times.begin(), times.end());
    return listing;
}

Strings sectionNames(const ProfileFile& file) {
    Strings names;
    for (std::size_t i = 0; i < file.sectionCount(); ++i) names.emplace_back(file.sectionName(i));
    return names;
}

Strings filesIn(const std::string& folder) {
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The jobs answer the present test from a snapshot in memory; it must agree with the
// file written from it, for the entries and for near misses of them.
void expectSnapshotAnswersAsItsFile(const Listing& listing, const ProfileFile& file,
                                    const SnapshotKeys& keys) {
    const Snapshot snapshot(listing);
    EXPECT_EQ(snapshot.sectionCount(), file.sectionCount());
    for (const std::string& entry : listing.entries.toStrings()) {
        std::string upper = entry, lower = entry;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        for (const std::string& probe :
             {entry, upper, lower, entry + " ", "x" + entry, entry.substr(0, entry.size() - 1)}) {
            EXPECT_EQ(snapshot.contains(probe), isPresent(file, probe, keys))
                << "[" << probe << "]";
        }
    }
}

class SnapshotFilesTest : public ::testing::Test {
protected:
    SnapshotFilesTest() : files((tree.folder("run"), tree.path("run"))) {}

    testing::TempTree tree;
    SnapshotFiles files;
    const SnapshotKeys keys;
};

TEST_F(SnapshotFilesTest, ThreeEntriesToSlotOneWithoutTimes) {
    // The program sets no locale of its own here, so the keys stay UTF-8.
    EXPECT_EQ(keys.markerKey, "墨衡");
    EXPECT_EQ(keys.timeKey, "修改时间");
    EXPECT_EQ(keys.sizeKey, "文件大小");
    EXPECT_EQ(keys.marker, "dirsnap1314");
    EXPECT_EQ(files.path(Slot::One), tree.path("run/dirsnap1.ini"));
    EXPECT_EQ(files.path(Slot::Two), tree.path("run/dirsnap2.ini"));
    EXPECT_EQ(files.path(Slot::Index), tree.path("run/dirsnap3.ini"));

    const Strings entries = {"b.txt", "sub/a.txt", "a.txt"};
    ASSERT_TRUE(files.write(Slot::One, listingOf(entries), false));
    // A generation of its own, the character set, the sections, then the seal.
    const std::string written = readFile(files.path(Slot::One));
    ASSERT_TRUE(written.starts_with(kGenerationKey)) << written;
    const std::size_t body = written.find('\n') + 1;
    EXPECT_EQ(body, kGenerationKey.size() + 17);
    EXPECT_EQ(
        written.substr(body, written.rfind("; entries=") - body),
        "; encoding=UTF-8\n[b.txt]\n墨衡=dirsnap1314\n[sub/a.txt]\n墨衡=dirsnap1314\n[a.txt]\n"
        "墨衡=dirsnap1314\n");
    EXPECT_TRUE(sealHolds(written, 3, {}));
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), entries);
    for (const std::string& entry : entries)
        EXPECT_TRUE(isPresent(files.read(Slot::One), entry, keys)) << entry;
    // Written through temporary files that are gone now.
    EXPECT_EQ(filesIn(files.directory()), (Strings{"dirsnap1.ini", "dirsnap3.ini"}));
    EXPECT_TRUE(files.exists(Slot::One));
    EXPECT_FALSE(files.exists(Slot::Two));
    EXPECT_FALSE(files.allExist());
}

TEST_F(SnapshotFilesTest, NamesThatDifferOnlyInLetterCaseAreTwoEntries) {
    // On Linux both can exist in one folder; each keeps its own section and time.
    const Strings entries = {"dir/a.TXT", "b", "dir/A.txt", "\xc3\x89", "\xc3\xa9", "B"};
    const Listing listing = listingOf(entries, {100, 200, 300, 400, 500, 600});
    ASSERT_TRUE(files.write(Slot::One, listing, true));
    const ProfileFile slot = files.read(Slot::One);
    EXPECT_EQ(sectionNames(slot), entries);
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), entries);
    EXPECT_EQ(slot.value("dir/a.TXT", keys.timeKey), timeText(100));
    EXPECT_EQ(slot.value("dir/A.txt", keys.timeKey), timeText(300));
    EXPECT_EQ(slot.value("b", keys.timeKey), timeText(200));
    EXPECT_EQ(slot.value("B", keys.timeKey), timeText(600));
    EXPECT_EQ(slot.value("\xc3\xa9", keys.timeKey), timeText(500));
    EXPECT_FALSE(isPresent(slot, "Dir/a.txt", keys));
    EXPECT_FALSE(isPresent(slot, "DIR/A.TXT", keys));
    expectSnapshotAnswersAsItsFile(listing, slot, keys);
}

TEST_F(SnapshotFilesTest, ANameListedAgainIsOneSectionWithTheLastTime) {
    struct Case {
        Strings entries;
        Strings sections;
        std::vector<std::string> times;  // of each section
    };
    const Case cases[] = {
        {{"a", "b", "c"}, {"a", "b", "c"}, {timeText(100), timeText(200), timeText(300)}},
        {{"a", "b", "a", "c", "b"}, {"a", "b", "c"}, {timeText(300), timeText(500), timeText(400)}},
        {{"a", "a"}, {"a"}, {timeText(200)}},
        {{"a", "b", "c", "c"}, {"a", "b", "c"}, {timeText(100), timeText(200), timeText(400)}},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> times;
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            times.push_back(static_cast<std::int64_t>(i + 1) * 100);
        const Listing listing = listingOf(c.entries, times);
        ASSERT_TRUE(files.write(Slot::One, listing, true));
        const ProfileFile slot = files.read(Slot::One);
        EXPECT_EQ(sectionNames(slot), c.sections);
        std::vector<std::string> written;
        for (const std::string& name : c.sections)
            written.emplace_back(slot.value(name, keys.timeKey));
        EXPECT_EQ(written, c.times);
        expectSnapshotAnswersAsItsFile(listing, slot, keys);
    }
}

TEST_F(SnapshotFilesTest, SlotTwoAgainKeepsTheIndexAndSlotOneStartsANewOne) {
    ASSERT_TRUE(files.write(Slot::One, listingOf({"a", "b"}), false));
    ASSERT_TRUE(files.write(Slot::Two, listingOf({"c"}), false));
    ASSERT_TRUE(files.write(Slot::Two, listingOf({"d", "e"}), false));
    EXPECT_EQ(sectionNames(files.read(Slot::One)), (Strings{"a", "b"}));
    EXPECT_EQ(sectionNames(files.read(Slot::Two)), (Strings{"d", "e"}));
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), (Strings{"a", "b"}));
    EXPECT_TRUE(files.allExist());

    ASSERT_TRUE(files.write(Slot::One, listingOf({"x"}), false));
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), Strings{"x"});
    EXPECT_EQ(sectionNames(files.read(Slot::Two)), (Strings{"d", "e"}));
}

// An empty folder is a snapshot like any other: its file is written, with no sections.
TEST_F(SnapshotFilesTest, AScanWithNoEntriesWritesAnEmptySnapshot) {
    for (const Slot slot : {Slot::One, Slot::Two}) {
        SCOPED_TRACE(slot == Slot::One ? "slot 1" : "slot 2");
        ASSERT_TRUE(files.write(Slot::One, listingOf({"a"}), true));
        ASSERT_TRUE(files.write(Slot::Two, listingOf({"b"}), true));
        EXPECT_TRUE(files.write(slot, Listing{}, true));
        EXPECT_TRUE(files.allExist());
        EXPECT_EQ(files.read(slot).sectionCount(), 0u);
        if (slot == Slot::One) {
            EXPECT_EQ(files.read(Slot::Index).sectionCount(), 0u);
        }
    }
}

// What a snapshot was taken of goes into comment lines that the reader of sections skips;
// any folder text round-trips, and a file without them records nothing.
TEST_F(SnapshotFilesTest, OriginRoundTripsInCommentLines) {
    for (const std::string& folder :
         {std::string("/data/proj"), std::string("/d/with\nnewline ]%[x] "), std::string("/")}) {
        for (const bool recursive : {false, true}) {
            ASSERT_TRUE(files.write(Slot::Two, listingOf({"a"}), true, {folder, recursive}));
            const SnapshotOrigin origin = readSnapshotOrigin(files.path(Slot::Two));
            EXPECT_EQ(origin.folder, folder);
            EXPECT_EQ(origin.recursive, recursive);
            EXPECT_EQ(sectionNames(files.read(Slot::Two)), Strings{"a"});
        }
    }
    ASSERT_TRUE(files.write(Slot::One, listingOf({"a"}), true));
    const SnapshotOrigin none = readSnapshotOrigin(files.path(Slot::One));
    EXPECT_FALSE(none.folder || none.recursive);
    EXPECT_FALSE(readSnapshotOrigin(files.path(Slot::One) + ".absent").folder);
}

TEST_F(SnapshotFilesTest, FilesLeftByAnEarlierRunAreRead) {
    // As another run may have left them, with CR LF line ends.
    tree.file("run/dirsnap1.ini",
              "[/d/x.txt]\r\n墨衡=dirsnap1314\r\n修改时间=2020-01-01 00:00:00\r\n"
              "[/d/y.txt]\r\n墨衡=dirsnap1314\r\n修改时间=2020-01-01 00:00:00\r\n");
    tree.file("run/dirsnap2.ini",
              "[/d/x.txt]\r\n墨衡=dirsnap1314\r\n修改时间=2021-01-01 00:00:00\r\n");
    tree.file("run/dirsnap3.ini", "[/d/x.txt]\r\n=\r\n[/d/y.txt]\r\n=\r\n");
    ASSERT_TRUE(files.allExist());
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), (Strings{"/d/x.txt", "/d/y.txt"}));
    const ProfileFile one = files.read(Slot::One);
    const ProfileFile two = files.read(Slot::Two);
    EXPECT_TRUE(isPresent(one, "/d/y.txt", keys));
    EXPECT_FALSE(isPresent(two, "/d/y.txt", keys));
    EXPECT_EQ(one.value("/d/x.txt", keys.timeKey), "2020-01-01 00:00:00");
    EXPECT_EQ(two.value("/d/x.txt", keys.timeKey), "2021-01-01 00:00:00");

    files.deleteAll();
    EXPECT_TRUE(filesIn(files.directory()).empty());
    files.deleteAll();  // nothing left to delete
    EXPECT_EQ(files.read(Slot::One).status(), ReadStatus::Missing);
}

TEST_F(SnapshotFilesTest, ReadPassesTheStopRequestOn) {
    ASSERT_TRUE(files.write(Slot::One, listingOf({"a", "b"}), false));
    std::stop_source source;
    EXPECT_EQ(files.read(Slot::One, source.get_token()).status(), ReadStatus::Read);
    source.request_stop();
    const ProfileFile stopped = files.read(Slot::One, source.get_token());
    EXPECT_EQ(stopped.status(), ReadStatus::Stopped);
    EXPECT_EQ(stopped.sectionCount(), 0u);
}

TEST_F(SnapshotFilesTest, PresentMeansExactlyTheMarker) {
    tree.file("run/dirsnap2.ini",
              "[a]\n墨衡=dirsnap1314\n"
              "[b]\n墨衡=DIRSNAP1314\n"
              "[c]\n墨衡=dirsnap13145\n"
              "[d]\n  墨衡 = dirsnap1314  \n"
              "[e]\nother=dirsnap1314\n"
              "[f]\n"
              "[g]\n墨衡=dirsnap131\n"
              "[h]\n墨衡=\n");
    const ProfileFile slot = files.read(Slot::Two);
    struct Case {
        const char* entry;
        bool present;
    };
    for (const Case& c : {Case{"a", true}, Case{"A", false}, Case{"b", false}, Case{"c", false},
                          Case{"d", true}, Case{"e", false}, Case{"f", false}, Case{"g", false},
                          Case{"h", false}, Case{"a ", false}, Case{"missing", false}}) {
        EXPECT_EQ(isPresent(slot, c.entry, keys), c.present) << "[" << c.entry << "]";
    }
    EXPECT_FALSE(isPresent(files.read(Slot::One), "a", keys));  // no such file
}

// Entry texts that the file format could mistake for its own syntax.
Strings hostileNames() {
    std::string syntax255;
    const std::string pieces = "]%\r\n=;[ \t\xff";
    while (syntax255.size() < 255) syntax255 += pieces[syntax255.size() % pieces.size()];
    return {
        "a]b",
        "[x",
        "x[",
        "[inner]",
        "100%",
        "%41",
        "%",
        "%%5D",
        "a=b",
        "墨衡=dirsnap1314",
        ";comment",
        "x\r\ny",
        "\r",
        "\n",
        "line\n[evil]\n墨衡=dirsnap1314",
        " lead",
        "trail ",
        "\tboth\t",
        "  ",
        "\xff\xfe\x80",
        "\xc3",
        "bad\xc3(",
        std::string(255, 'n'),
        std::string(255, '%'),
        syntax255,
    };
}

TEST_F(SnapshotFilesTest, HostileNamesRoundTripAndAddNothing) {
    Strings names = hostileNames();
    names.push_back("sub/dir/\n]x");
    std::string longPath;  // a relative path deeper than PATH_MAX
    for (int level = 0; level < 40; ++level) longPath += std::string(200, 'p') + "/";
    names.push_back(longPath + "f]");

    std::vector<std::int64_t> times;
    for (std::size_t i = 0; i < names.size(); ++i) times.push_back(1000000000 + 1000 * i);
    times[3] = kNoTime;  // a file that could not be read any more
    ASSERT_TRUE(files.write(Slot::One, listingOf(names, times), true));

    const ProfileFile slot = files.read(Slot::One);
    EXPECT_EQ(sectionNames(slot), names);
    EXPECT_EQ(sectionNames(files.read(Slot::Index)), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isPresent(slot, names[i], keys));
        EXPECT_EQ(slot.value(names[i], keys.timeKey), timeText(times[i]));
    }
    EXPECT_FALSE(slot.findSection("evil"));
    expectSnapshotAnswersAsItsFile(listingOf(names, times), slot, keys);
    // The generation's and the character set's lines, then exactly a section line, the
    // marker, the time and the size per entry, and the two lines of the seal: no name added
    // a line. The listing holds no sizes, so each is empty.
    const std::string content = readFile(files.path(Slot::One));
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2 + 4 * std::ssize(names) + 2);
    EXPECT_NE(content.find("\n" + keys.timeKey + "=\n"), std::string::npos);
    EXPECT_NE(content.find("\n" + keys.sizeKey + "=\n"), std::string::npos);
    const std::string index = readFile(files.path(Slot::Index));
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 1 + std::ssize(names) + 2);
}

TEST_F(SnapshotFilesTest, HostileFileNamesFromAListing) {
    // End to end: real files with those names, listed, written with times and read back.
    const Strings names = hostileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        tree.file("t/" + names[i], std::string(i, 'z'));
        tree.setTime("t/" + names[i], 1500000000 + static_cast<std::int64_t>(i));
    }
    const Listing listing = listFolder(tree.path("t"), {false, EntryForm::Name, true});
    Strings sorted = names;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(listing.entries.toStrings(), sorted);

    ASSERT_TRUE(files.write(Slot::Two, listing, true));
    const ProfileFile slot = files.read(Slot::Two);
    EXPECT_EQ(sectionNames(slot), sorted);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isPresent(slot, names[i], keys));
        EXPECT_EQ(slot.value(names[i], keys.timeKey),
                  timeText(1500000000 + static_cast<std::int64_t>(i)));
        EXPECT_EQ(slot.value(names[i], keys.sizeKey), std::to_string(i));
    }
}

TEST_F(SnapshotFilesTest, FailedWritesLeaveNoFile) {
    // A run directory that does not exist.
    const SnapshotFiles nowhere(tree.path("missing"));
    EXPECT_FALSE(nowhere.write(Slot::One, listingOf({"a"}), false));
    EXPECT_FALSE(fileExists(nowhere.path(Slot::One)));
    EXPECT_FALSE(fileExists(nowhere.path(Slot::Index)));

    // A folder where the slot file belongs: the rename fails, the temporary file goes.
    tree.folder("run/dirsnap2.ini/x");
    EXPECT_FALSE(files.write(Slot::Two, listingOf({"a"}), false));
    EXPECT_EQ(filesIn(files.directory()), Strings{"dirsnap2.ini"});
}

TEST_F(SnapshotFilesTest, AnOldFileThatCannotBeDeletedFailsTheWrite) {
    // A run folder the user may not write: the old files survive, so the write must not
    // pass for done, for either slot, even for a scan that found nothing to write.
    const SnapshotFiles locked(tree.path("locked"));
    tree.folder("locked");
    ASSERT_TRUE(locked.write(Slot::One, listingOf({"old1"}), false));
    ASSERT_TRUE(locked.write(Slot::Two, listingOf({"old2"}), false));
    ::chmod(tree.path("locked").c_str(), 0555);
    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        std::string out;
        for (const Slot slot : {Slot::One, Slot::Two}) {
            out += locked.write(slot, listingOf({"new"}), false) ? "written " : "failed ";
            out += locked.write(slot, Listing{}, false) ? "written " : "failed ";
        }
        return out;
    });
    ::chmod(tree.path("locked").c_str(), 0755);
    if (!child.ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(child.output, "failed failed failed failed ");
    EXPECT_EQ(sectionNames(locked.read(Slot::Two)), Strings{"old2"});
}

TEST_F(SnapshotFilesTest, AFullDiskLeavesNeitherTheOldNorAHalfFile) {
    // The file size limit makes every write past it fail, as a full disk does.
    ASSERT_TRUE(files.write(Slot::One, listingOf({"old"}), false));
    Strings many;
    for (int i = 0; i < 20000; ++i) many.push_back("entry-" + std::to_string(i));
    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        return std::string(files.write(Slot::One, listingOf(many), false) ? "written" : "failed");
    });
    if (!child.ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(child.output, "failed");
    EXPECT_TRUE(filesIn(files.directory()).empty());  // no slot, index or temporary file
}

TEST(TimeText, WholeSecondsInUtc) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "1970-01-01 00:00:00"}, Case{-1, "1969-12-31 23:59:59"},
          Case{951782400, "2000-02-29 00:00:00"}, Case{1700000000, "2023-11-14 22:13:20"},
          Case{4102444799, "2099-12-31 23:59:59"}, Case{kNoTime, ""},
          Case{-62167219200, "0000-01-01 00:00:00"}, Case{253402300799, "9999-12-31 23:59:59"},
          Case{253402300800, "10000-01-01 00:00:00"}, Case{-62167219201, "-001-12-31 23:59:59"}}) {
        EXPECT_EQ(timeText(c.seconds), c.text) << c.seconds;
    }
    // Across the years the files can hold, as the C library tells them, days and leap
    // days included.
    for (std::int64_t seconds = -62167219200; seconds < 253402300800;
         seconds += 86400 * 37 + 3601) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        ASSERT_NE(::gmtime_r(&t, &parts), nullptr);
        char want[64];
        std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        ASSERT_EQ(timeText(seconds), want) << seconds;
        ASSERT_EQ(parseTimeText(want), seconds) << want;
    }
}

// Every file written ends in a seal that holds, read whole or in blocks; the files of a
// large snapshot span many blocks, and a section line split between two still counts.
TEST_F(SnapshotFilesTest, EveryFileIsSealedAndTheSealIsCheckedInBlocksAlike) {
    Strings entries;
    for (int i = 0; i < 6000; ++i) entries.push_back("folder/file-" + std::to_string(i) + ".txt");
    std::vector<std::int64_t> times(entries.size(), 1'000'000'000);
    ASSERT_TRUE(files.write(Slot::One, listingOf(entries, times), true));
    ASSERT_TRUE(files.write(Slot::Two, listingOf({}), true));
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
        const std::string path = files.path(slot);
        const ProfileFile file = ProfileFile::read(path);
        EXPECT_TRUE(sealHolds(file.bytes(), file.sectionCount(), {})) << path;
        EXPECT_EQ(checkFileSeal(path, {}).status, SealStatus::Holds) << path;
        std::string turned = readFile(path);
        turned[turned.size() / 3] ^= 0x20;
        tree.file("turned", turned);
        EXPECT_EQ(checkFileSeal(tree.path("turned"), {}).status, SealStatus::Broken) << path;
    }
    EXPECT_GT(readFile(files.path(Slot::Index)).size(), std::size_t{2} << 16);  // blocks of 64 KiB
    EXPECT_EQ(checkFileSeal(tree.path("no-such-file"), {}).status, SealStatus::Unreadable);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(checkFileSeal(files.path(Slot::One), stop.get_token()).status, SealStatus::Stopped);
}

// The stat field in its short form, and in the four numbers earlier snapshots wrote: both
// read back to the same identity, and no other text is one.
TEST(StatText, ShortFormRoundTripsAndTheEarlierFormIsStillRead) {
    const struct {
        StatIdentity identity;
        std::string text;
    } rows[] = {
        {{1685023897000000000, 1685023897000000000, 247089, 65024},
         "1685023897 1685023897 65024:247089"},
        {{1685023897000000000, 1799043792953767551, 7, 1}, "1685023897 1799043792.953767551 1:7"},
        {{0, 1, 0, 0}, "0 0.000000001 0:0"},
        {{-1500000000, -1, 2, 3}, "-1.500000000 -0.000000001 3:2"},
        {{INT64_MAX, INT64_MIN, UINT64_MAX, UINT64_MAX},
         "9223372036.854775807 -9223372036.854775808 18446744073709551615:18446744073709551615"},
    };
    for (const auto& row : rows) {
        StatIdentity identity = row.identity;
        identity.mode = 0100644;
        std::string text;
        appendStatText(text, identity);
        EXPECT_EQ(text, row.text);
        const std::optional<StatIdentity> back = parseStatText(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->modifiedNs, identity.modifiedNs) << text;
        EXPECT_EQ(back->changedNs, identity.changedNs) << text;
        EXPECT_EQ(back->inode, identity.inode) << text;
        EXPECT_EQ(back->device, identity.device) << text;
    }
    const std::optional<StatIdentity> earlier =
        parseStatText("1796119200123456789 1796119201000000001 77 65024");
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->modifiedNs, 1796119200123456789);
    EXPECT_EQ(earlier->changedNs, 1796119201000000001);
    EXPECT_EQ(earlier->inode, 77u);
    EXPECT_EQ(earlier->device, 65024u);
    for (const char* bad :
         {"", "1 2 3", "1 2 3:4 5", "1 2 34", "1.5 2 3:4", "1.1234567890 2 3:4", "1 2 3:", "1 2 :4",
          "1 2 -3:4", "1 +2 3:4", "1 2.-00000001 3:4", "9223372037 0 1:1",
          "-9223372036.854775809 0 1:1", "1 2 3:4:5", "1 2  3:4"})
        EXPECT_FALSE(parseStatText(bad).has_value()) << bad;
}

}  // namespace
}  // namespace moheng
