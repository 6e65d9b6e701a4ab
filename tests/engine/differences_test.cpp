// The two comparisons as values: what each section holds, in order, with the times the
// snapshots know, and a stop that ends them early.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/differences.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

Listing listingOf(const Strings& entries, const std::vector<std::int64_t>& times = {}) {
    Listing listing;
    for (const std::string& entry : entries) listing.entries.append(entry);
    listing.modifiedSeconds = times;
    return listing;
}

// Keeps every section and entry as text: "section" lines and "section path old new".
class CollectingSink final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override {
        lines.push_back("[" + std::string(sectionKey(section)) + "]");
    }
    void entry(const Difference& d) override {
        lines.push_back(std::string(sectionKey(d.section)) + " " + std::string(d.path) + " " +
                        std::string(d.oldTime) + "|" + std::string(d.newTime));
    }
    Strings lines;
};

TEST(CompareTwoFolders, GivesEachSideWhatTheOtherLacksInListingOrder) {
    const Listing a = listingOf({"s/k.txt", "x.txt", "y.txt", "Y.txt"});
    const Listing b = listingOf({"z.txt", "y.txt", "k.txt", "x.txt"});
    CollectingSink sink;

    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[only-in-b]", "only-in-b z.txt |", "only-in-b k.txt |",
                                   "[only-in-a]", "only-in-a s/k.txt |", "only-in-a Y.txt |"}));
}

TEST(CompareTwoFolders, AStopEndsItBeforeAnyEntry) {
    const Listing a = listingOf({"x.txt"});
    const Listing b = listingOf({"y.txt"});
    std::stop_source stop;
    stop.request_stop();
    CollectingSink sink;

    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, stop.get_token()),
              CompareStatus::Stopped);
    EXPECT_EQ(sink.lines, Strings{"[only-in-b]"});
}

class CompareSnapshotFilesTest : public ::testing::Test {
protected:
    CompareSnapshotFilesTest() : files((tree.folder("run"), tree.path("run"))) {}

    CompareStatus compare(const Listing& before, const Listing& after, std::stop_token stop = {}) {
        EXPECT_TRUE(files.write(Slot::One, before, true));
        EXPECT_TRUE(files.write(Slot::Two, after, true));
        const ProfileFile one = files.read(Slot::One);
        const ProfileFile two = files.read(Slot::Two);
        return compareSnapshotFiles(one, two, files.path(Slot::Index), sink, stop);
    }

    testing::TempTree tree;
    SnapshotFiles files;
    CollectingSink sink;
};

constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST_F(CompareSnapshotFilesTest, GivesAddedDeletedAndModifiedWithTheirTimes) {
    const Listing before = listingOf({"/F/a.txt", "/F/b.txt", "/F/same.txt", "/F/gone-time.txt"},
                                     {kT, kT, kT, kNoTime});
    const Listing after = listingOf({"/F/b.txt", "/F/c.txt", "/F/same.txt", "/F/gone-time.txt"},
                                    {kT + 3600, kT + 1, kT, kT});

    EXPECT_EQ(compare(before, after), CompareStatus::Done);
    EXPECT_EQ(sink.lines,
              (Strings{"[added]", "added /F/c.txt |2023-11-14 22:13:21", "[deleted]",
                       "deleted /F/a.txt 2023-11-14 22:13:20|", "[modified]",
                       "modified /F/b.txt 2023-11-14 22:13:20|2023-11-14 23:13:20"}));
}

TEST_F(CompareSnapshotFilesTest, NamesThatDifferOnlyInCaseAreTwoFiles) {
    const Listing before = listingOf({"/d/xt_MARK.h", "/d/xt_mark.h"}, {kT - 100, kT});
    const Listing after = listingOf({"/d/xt_MARK.h"}, {kT - 100});

    EXPECT_EQ(compare(before, after), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[added]", "[deleted]", "deleted /d/xt_mark.h 2023-11-14 22:13:20|",
                                   "[modified]"}));
}

TEST_F(CompareSnapshotFilesTest, AStopEndsIt) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(compare(listingOf({"/a"}, {kT}), listingOf({"/b"}, {kT}), stop.get_token()),
              CompareStatus::Stopped);
    EXPECT_EQ(sink.lines, Strings{"[added]"});
}

TEST_F(CompareSnapshotFilesTest, AnIndexThatCannotBeReadIsNotAnEmptyOne) {
    EXPECT_TRUE(files.write(Slot::One, listingOf({"/a"}, {kT}), true));
    EXPECT_TRUE(files.write(Slot::Two, listingOf({"/b"}, {kT}), true));
    const ProfileFile one = files.read(Slot::One);
    const ProfileFile two = files.read(Slot::Two);
    tree.remove("run/dirsnap3.ini");
    tree.folder("run/dirsnap3.ini");

    EXPECT_EQ(compareSnapshotFiles(one, two, files.path(Slot::Index), sink),
              CompareStatus::IndexNotRead);
}

}  // namespace
}  // namespace moheng
