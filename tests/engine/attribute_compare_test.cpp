// The comparisons with attributes: which entries count as changed, with which reasons,
// and that nothing changes where a side holds no attributes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/compare/differences.h"
#include "engine/snapshot/snapshot_view.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

struct Entry {
    std::string path;
    ListedAttributes attributes;
    std::string target{};
    std::int64_t seconds = 1'700'000'000;
    std::int64_t size = 4;
};

// With times and sizes too when withTimes; an attribute record of mode 0 is unknown.
Listing listingOf(const std::vector<Entry>& entries, bool withTimes = false) {
    Listing listing;
    for (const Entry& entry : entries) {
        listing.entries.append(entry.path);
        if (withTimes) {
            listing.modifiedSeconds.push_back(entry.seconds);
            listing.sizes.push_back(entry.size);
        }
        ListedAttributes attributes = entry.attributes;
        if (!entry.target.empty()) {
            attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
            listing.linkTargets.append(entry.target);
        }
        listing.attributes.push_back(attributes);
    }
    return listing;
}

// "section path reasons old-mode>new-mode"
class ReasonSink final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override {
        lines.push_back("[" + std::string(sectionKey(section)) + "]");
    }
    void entry(const Difference& d) override {
        std::string reasons;
        appendReasons(reasons, d);
        lines.push_back(std::string(sectionKey(d.section)) + " " + std::string(d.path) + " " +
                        reasons + " " + modeOf(d.oldAttributes) + ">" + modeOf(d.newAttributes));
    }
    static std::string modeOf(const Attributes& a) { return a.known() ? modeText(a.mode) : "-"; }
    Strings lines;
};

constexpr ListedAttributes kFile{S_IFREG | 0644, 1000, 1000};
constexpr ListedAttributes kLink{S_IFLNK | 0777, 1000, 1000};

TEST(CompareTwoFoldersAttributes, EntriesBothHoldWithOtherAttributesInBsOrder) {
    const Listing a = listingOf({
        {"same", kFile},
        {"chmod", kFile},
        {"setuid", {S_IFREG | 0755, 0, 0}},
        {"chown", kFile},
        {"retarget", kLink, "x"},
        {"became-link", kFile},
        {"gone", {S_IFREG | 0600, 5, 5}},
    });
    const Listing b = listingOf({
        {"new", {S_IFREG | 02755, 0, 0}},
        {"became-link", kLink, "same"},
        {"retarget", kLink, "y"},
        {"chown", {S_IFREG | 0644, 0, 1000}},
        {"setuid", {S_IFREG | 04755, 0, 0}},
        {"chmod", {S_IFREG | 0664, 1000, 1000}},
        {"same", kFile},
    });
    CompareOptions options;
    options.attributes = true;
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, {}, options),
              CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{
                              "[only-in-b]",
                              "only-in-b new  ->2755",
                              "[only-in-a]",
                              "only-in-a gone  0600>-",
                              "[attributes-differ]",
                              "attributes-differ became-link type 0644>0777",
                              "attributes-differ retarget link-target 0777>0777",
                              "attributes-differ chown owner 0644>0644",
                              "attributes-differ setuid mode 0755>4755",
                              "attributes-differ chmod mode 0644>0664",
                          }));
}

TEST(CompareTwoFoldersAttributes, WithoutTheOptionNoSectionAndNoAttributes) {
    const Listing a = listingOf({{"x", kFile}, {"gone", kFile}});
    const Listing b = listingOf({{"x", {S_IFREG | 04755, 0, 0}}});
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[only-in-b]", "[only-in-a]", "only-in-a gone  ->-"}));
}

TEST(CompareTwoFoldersAttributes, PairsCarryTheirAttributeReasons) {
    const Listing a = listingOf({{"Tool", kFile}});
    const Listing b = listingOf({{"tool", {S_IFREG | 04755, 1000, 1000}}});
    CompareOptions options;
    options.attributes = true;
    options.renames = true;
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, {}, options),
              CompareStatus::Done);
    EXPECT_EQ(sink.lines,
              (Strings{"[only-in-b]", "[only-in-a]", "[attributes-differ]", "[renamed-case]",
                       "renamed-case tool mode 0644>4755", "[renamed-unicode]", "[moved]"}));
}

// Before and after: each row is one entry in both snapshots, compared from the written slot
// files and again with the after side still in memory, as since has it.
class CompareBeforeAfterAttributes : public ::testing::Test {
protected:
    CompareBeforeAfterAttributes() : files((tree.folder("run"), tree.path("run"))) {}

    Strings compare(const Listing& before, const Listing& after, const CompareOptions& options) {
        EXPECT_TRUE(files.write(Slot::One, before, true));
        EXPECT_TRUE(files.write(Slot::Two, after, true));
        const ProfileFile one = files.read(Slot::One);
        const ProfileFile two = files.read(Slot::Two);
        const MappedSnapshotView oneFile(one, files.path(Slot::Index));
        ReasonSink fromFiles;
        EXPECT_EQ(compareBeforeAfter(oneFile, MappedSnapshotView(two), fromFiles, {}, options),
                  CompareStatus::Done);
        const Snapshot afterSnapshot(after);
        ReasonSink inMemory;
        EXPECT_EQ(
            compareBeforeAfter(oneFile, ListingSnapshotView(afterSnapshot), inMemory, {}, options),
            CompareStatus::Done);
        EXPECT_EQ(inMemory.lines, fromFiles.lines) << "after side in memory";
        return fromFiles.lines;
    }

    testing::TempTree tree;
    SnapshotFiles files;
};

TEST_F(CompareBeforeAfterAttributes, EachAttributeBesideTheTimeReason) {
    constexpr std::int64_t t = 1'700'000'000;
    struct Row {
        const char* name;
        Entry before;
        Entry after;
        bool ignoreHourShifts;
        Strings modified;  // the lines after the modified section's
    };
    const Row rows[] = {
        {"same attributes, other time: the time reason alone",
         {"x", kFile, {}, t},
         {"x", kFile, {}, t + 300},
         false,
         {"modified x touched 0644>0644"}},
        {"same attributes, other size",
         {"x", kFile, {}, t, 4},
         {"x", kFile, {}, t + 9, 7},
         false,
         {"modified x content 0644>0644"}},
        {"nothing changed", {"x", kFile}, {"x", kFile}, false, {}},
        {"chmod alone: no time reason",
         {"x", kFile},
         {"x", {S_IFREG | 0600, 1000, 1000}},
         false,
         {"modified x mode 0644>0600"}},
        {"setuid with a new time",
         {"x", {S_IFREG | 0755, 0, 0}, {}, t},
         {"x", {S_IFREG | 04755, 0, 0}, {}, t + 60},
         false,
         {"modified x touched,mode 0755>4755"}},
        {"chown and chgrp",
         {"x", kFile},
         {"x", {S_IFREG | 0644, 0, 0}},
         false,
         {"modified x owner,group 0644>0644"}},
        {"link retargeted, same time",
         {"l", kLink, "a"},
         {"l", kLink, "b"},
         false,
         {"modified l link-target 0777>0777"}},
        {"link target with bytes to escape",
         {"l", kLink, " a]\n"},
         {"l", kLink, " a]\r"},
         false,
         {"modified l link-target 0777>0777"}},
        {"file became a link",
         {"x", kFile},
         {"x", kLink, "x.real"},
         false,
         {"modified x type 0644>0777"}},
        {"an hour shift is forgiven",
         {"x", kFile, {}, t},
         {"x", kFile, {}, t + 3600},
         true,
         {"[modified-within-tolerance]", "modified-within-tolerance x hour-shift 0644>0644"}},
        {"but never with an attribute change",
         {"x", kFile, {}, t},
         {"x", {S_IFREG | 04644, 1000, 1000}, {}, t + 3600},
         true,
         {"modified x hour-shift,mode 0644>4644", "[modified-within-tolerance]"}},
        {"unknown before: compared as without them",
         {"x", {}, {}, t},
         {"x", {S_IFREG | 04755, 0, 0}, {}, t},
         false,
         {}},
        {"unknown before, other time",
         {"x", {}, {}, t},
         {"x", kFile, {}, t + 300},
         false,
         {"modified x touched ->-"}},
    };
    CompareOptions options;
    options.attributes = true;
    for (const Row& row : rows) {
        options.ignoreHourShifts = row.ignoreHourShifts;
        Strings expected{"[added]", "[deleted]", "[modified]"};
        expected.insert(expected.end(), row.modified.begin(), row.modified.end());
        if (row.ignoreHourShifts && std::find(expected.begin(), expected.end(),
                                              "[modified-within-tolerance]") == expected.end())
            expected.push_back("[modified-within-tolerance]");
        EXPECT_EQ(compare(listingOf({row.before}, true), listingOf({row.after}, true), options),
                  expected)
            << row.name;
    }
}

TEST_F(CompareBeforeAfterAttributes, AddedAndDeletedCarryTheirSide) {
    CompareOptions options;
    options.attributes = true;
    EXPECT_EQ(compare(listingOf({{"gone", kFile}}, true),
                      listingOf({{"new", {S_IFREG | 04755, 0, 0}}}, true), options),
              (Strings{"[added]", "added new  ->4755", "[deleted]", "deleted gone  0644>-",
                       "[modified]"}));
}

TEST_F(CompareBeforeAfterAttributes, WithoutTheOptionAttributeChangesAloneAreNothing) {
    const Listing before = listingOf({{"x", kFile}, {"y", kFile, {}, 1}}, true);
    const Listing after = listingOf(
        {{"x", {S_IFREG | 04755, 0, 0}}, {"y", {S_IFREG | 0600, 1000, 1000}, {}, 2}}, true);
    EXPECT_EQ(compare(before, after, {}),
              (Strings{"[added]", "[deleted]", "[modified]", "modified y rounding ->-"}));
}

}  // namespace
}  // namespace moheng
