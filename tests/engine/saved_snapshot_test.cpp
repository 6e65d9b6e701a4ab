#include "engine/saved_snapshot.h"

#include <gtest/gtest.h>

#include "engine/folder_listing.h"
#include "engine/profile_file.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

// A folder or pattern holding a line break or a "[" can neither end the header early nor
// add a section; the sections read back as the listing's.
TEST(SavedSnapshot, HeaderRoundTripsAnyFolderTextAndTheFileServesAsAProfile) {
    testing::TempTree tree;
    tree.build({"T/a.txt", "T/s/b.txt"});
    const Listing listing = listFolder(tree.path("T"), {true, EntryForm::Relative, true});
    SavedSnapshotInfo info;
    info.folder = "/data/odd\n[x]\n; recursive=0 %41";
    info.recursive = true;
    info.taken = "2026-01-02 03:04:05 UTC";
    info.exclude = {"*.o", "a\nb"};
    const std::string path = tree.path("t.snap");
    ASSERT_TRUE(writeSavedSnapshot(path, info, Snapshot(listing)));

    SavedSnapshotInfo back;
    ASSERT_EQ(readSavedSnapshotHeader(path, back), SavedHeaderStatus::Read);
    EXPECT_EQ(back.folder, info.folder);
    EXPECT_TRUE(back.recursive);
    EXPECT_EQ(back.taken, info.taken);
    EXPECT_EQ(back.exclude, info.exclude);

    const ProfileFile file = ProfileFile::read(path);
    ASSERT_EQ(file.status(), ReadStatus::Read);
    ASSERT_EQ(file.sectionCount(), 2u);
    EXPECT_EQ(file.sectionName(0), "s/b.txt");
    EXPECT_EQ(file.sectionName(1), "a.txt");
    const SnapshotKeys keys;
    EXPECT_TRUE(isPresent(file, "a.txt", keys));
    EXPECT_EQ(file.value("a.txt", keys.timeKey), timeText(listing.modifiedSeconds[1]));
}

}  // namespace
}  // namespace moheng
