#include "engine/snapshot/saved_snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stop_token>

#include "engine/base/time_text.h"
#include "engine/snapshot/profile_file.h"
#include "engine/walk/folder_listing.h"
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

SavedBodyStatus checkFile(const std::string& path) {
    SavedSnapshotInfo info;
    if (readSavedSnapshotHeader(path, info) != SavedHeaderStatus::Read)
        return SavedBodyStatus::Damaged;
    const ProfileFile file = ProfileFile::read(path);
    if (file.status() != ReadStatus::Read) return SavedBodyStatus::Damaged;
    return checkSavedSnapshot(file, info, SnapshotKeys(), std::stop_token());
}

// The seal finds a file cut anywhere, a flipped bit and bytes added after it; a file
// written whole passes.
TEST(SavedSnapshot, SealFindsCutsAndFlippedBits) {
    testing::TempTree tree;
    tree.build({"T/a.txt", "T/s/b.txt", "T/s/c.txt", "T/d/e/f.txt"});
    const Listing listing = listFolder(tree.path("T"), {true, EntryForm::Relative, true});
    SavedSnapshotInfo info;
    info.folder = tree.path("T");
    info.recursive = true;
    info.taken = "2026-01-02 03:04:05 UTC";
    const std::string path = tree.path("t.snap");
    ASSERT_TRUE(writeSavedSnapshot(path, info, Snapshot(listing)));
    const std::string whole = testing::readFile(path);
    ASSERT_EQ(checkFile(path), SavedBodyStatus::Sound) << whole;

    std::vector<std::pair<std::string, std::string>> damaged;
    for (int tenth = 1; tenth <= 9; ++tenth)
        damaged.emplace_back("cut at " + std::to_string(tenth) + "/10",
                             whole.substr(0, whole.size() * tenth / 10));
    damaged.emplace_back("last byte cut", whole.substr(0, whole.size() - 1));
    const std::size_t time =
        whole.find(SnapshotKeys().timeKey + "=") + SnapshotKeys().timeKey.size() + 3;
    std::string flipped = whole;
    flipped[time] ^= 1;  // a year 2026 becomes 2027 or so: still a time, but not the one sealed
    damaged.emplace_back("a bit flipped in a time", flipped);
    std::string renamed = whole;
    renamed[renamed.find("[a.txt]") + 1] ^= 0x20;
    damaged.emplace_back("a bit flipped in a name", renamed);
    damaged.emplace_back("a section after the seal", whole + "[x]\n");
    for (const auto& [name, bytes] : damaged) {
        tree.file("damaged.snap", bytes);
        EXPECT_EQ(checkFile(tree.path("damaged.snap")), SavedBodyStatus::Damaged) << name;
    }
}

// What an entry may be, checked in every file, sealed or not: a first-version file has no
// seal, so these are all that stands between a crafted file and the report.
TEST(SavedSnapshot, EntriesThatNoWalkGivesAreDamage) {
    testing::TempTree tree;
    const SnapshotKeys keys;
    const auto section = [&](std::string_view name, std::string_view time = "2026-01-02 03:04:05",
                             std::string_view size = "3") {
        std::string out;
        appendSectionLine(out, name);
        appendKeyLine(out, keys.markerKey, keys.marker);
        appendKeyLine(out, keys.timeKey, time);
        appendKeyLine(out, keys.sizeKey, size);
        return out;
    };
    const std::string header = "; moheng-dircmp snapshot v1\n; folder=/x\n; recursive=1\n";
    const std::string good = section("a.txt") + section("s/b.txt", "", "");
    tree.file("good.snap", header + good);
    EXPECT_EQ(checkFile(tree.path("good.snap")), SavedBodyStatus::Unsealed);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"parent", section("../x")},
        {"parent inside", section("s/../../x")},
        {"absolute", section("/etc/passwd")},
        {"escaped dots", "[%2e%2e/x]\n" + keys.markerKey + "=" + keys.marker + "\n"},
        {"dot", section("./a")},
        {"empty part", section("s//a")},
        {"empty name", "[]\n" + keys.markerKey + "=" + keys.marker + "\n"},
        {"NUL", section(std::string("a\0b", 3))},
        {"twice", section("a.txt")},
        {"no marker", "[c.txt]\n" + keys.timeKey + "=2026-01-02 03:04:05\n"},
        {"garbage time", section("c.txt", "garbage")},
        {"impossible time", section("c.txt", "2099-13-45 25:61:61")},
        {"cut time", section("c.txt", "202")},
        {"29 February 2021", section("c.txt", "2021-02-29 00:00:00")},
        {"second 60", section("c.txt", "2021-02-28 00:00:60")},
        {"negative size", section("c.txt", "2026-01-02 03:04:05", "-1")},
        {"size with a tail", section("c.txt", "2026-01-02 03:04:05", "12x")},
    };
    for (const auto& [name, bad] : cases) {
        tree.file("bad.snap", header + good + bad);
        EXPECT_EQ(checkFile(tree.path("bad.snap")), SavedBodyStatus::Damaged) << name;
    }
}

// Opened once, a saved snapshot is read whole as it was when opened: another renamed over
// its path is never seen, and one written over it in place no longer begins as the header
// read, so it is damaged rather than mixed.
TEST(SavedSnapshot, OpenedOnceItIsReadAsOpenedOrFoundDamaged) {
    testing::TempTree tree;
    tree.build({"T/a.txt", "U/b.txt"});
    const auto save = [&](const char* folder, const std::string& path) {
        SavedSnapshotInfo info;
        info.folder = tree.path(folder);
        info.recursive = true;
        ASSERT_TRUE(writeSavedSnapshot(
            path, info, Snapshot(listFolder(info.folder, {true, EntryForm::Relative, true}))));
    };
    const std::string path = tree.path("t.snap");
    const std::string other = tree.path("u.snap");
    save("T", path);
    save("U", other);
    const std::string otherBytes = testing::readFile(other);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written over in place" : "renamed over");
        save("T", path);
        OpenedSavedSnapshot opened;
        ASSERT_EQ(opened.open(path).status, SavedHeaderStatus::Read);
        if (inPlace) {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(otherBytes.data(), 1, otherBytes.size(), out);
            std::fclose(out);
        } else {
            save("U", tree.path("u2.snap"));
            ASSERT_EQ(std::rename(tree.path("u2.snap").c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(opened.isAt(path), inPlace);
        EXPECT_EQ(opened.info().folder, tree.path("T"));
        const ProfileFile whole = opened.readWhole();
        ASSERT_EQ(whole.status(), ReadStatus::Read);
        EXPECT_EQ(whole.sectionName(0), inPlace ? "b.txt" : "a.txt");
        EXPECT_EQ(opened.check(whole, SnapshotKeys(), std::stop_token()),
                  inPlace ? SavedBodyStatus::Damaged : SavedBodyStatus::Sound);
    }
}

}  // namespace
}  // namespace moheng
