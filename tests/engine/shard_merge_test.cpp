// A snapshot saved in shards and joined again.
#include "engine/listings/shard_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/snapshot/snapshot_shard.h"
#include "engine/walk/folder_listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::fileExists;
using testing::readFile;

TEST(SnapshotShard, ParsesKOfNAndHashesAsPublished) {
    EXPECT_EQ(parseShard("1/1"), (SnapshotShard{1, 1}));
    EXPECT_EQ(parseShard("3/4"), (SnapshotShard{3, 4}));
    EXPECT_EQ(parseShard("65536/65536"), (SnapshotShard{65536, 65536}));
    for (const char* bad :
         {"0/4", "5/4", "1/0", "1/65537", "+1/4", "1/ 4", "1/4/", "1", "", "a/b", "-1/4", "1/4x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseShard(bad), std::nullopt);
    }
    // The published test vectors of FNV-1a 64: other machines must hash names alike.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(shardOfEntry("foobar/x/y", 4), 0x85944171f73967e8ULL % 4 + 1);
    EXPECT_EQ(shardOfEntry("file-in-the-folder", 4), 1u);
}

// Shard K walks its top-level folders, and shard 1 the folder's own entries too; below a
// top-level folder nothing more is left out.
TEST(SnapshotShard, LeavesOutWhatOtherShardsWalk) {
    const unsigned mine = shardOfEntry("docs/x", 3);
    const SnapshotShard shard{mine, 3};
    const SnapshotShard other{mine % 3 + 1, 3};
    EXPECT_FALSE(shardLeavesOut(shard, "docs", true));
    EXPECT_TRUE(shardLeavesOut(other, "docs", true));
    EXPECT_FALSE(shardLeavesOut(other, "docs/deeper", true));
    EXPECT_FALSE(shardLeavesOut(SnapshotShard{1, 3}, "own.txt", false));
    EXPECT_TRUE(shardLeavesOut(SnapshotShard{2, 3}, "own.txt", false));
    // A link to a folder is an entry of the folder itself.
    EXPECT_TRUE(shardLeavesOut(SnapshotShard{2, 3}, "docs", false));
}

constexpr unsigned kShards = 3;
const char* const kPaths[] = {"own.txt", "a/1", "a/b/2", "b/3", "c/4", "d/5",
                              "e/6",     "f/7", "g/8",   "h/9", "z",   "é/10"};

SavedSnapshotInfo shardInfo(unsigned index) {
    SavedSnapshotInfo info;
    info.folder = "/data/site";
    info.recursive = true;
    info.taken = "2026-01-02 03:04:0" + std::to_string(index) + " UTC";
    info.shard = SnapshotShard{index, kShards};
    return info;
}

// Writes the entries of shard index (and any extra one) as snapshot --shard saves them.
std::string writeShard(testing::TempTree& tree, unsigned index, SavedSnapshotInfo info,
                       const std::vector<std::string>& extra = {}) {
    Listing listing;
    std::vector<std::string> paths(extra);
    for (const char* path : kPaths) {
        if (shardOfEntry(path, kShards) == index) paths.emplace_back(path);
    }
    for (const std::string& path : paths) {
        listing.entries.append("", path);
        listing.modifiedSeconds.push_back(1'700'000'000 + static_cast<std::int64_t>(path.size()));
        listing.sizes.push_back(static_cast<std::int64_t>(path.size()));
    }
    const std::string path = tree.path("s" + std::to_string(index) + ".shard");
    EXPECT_TRUE(writeSavedSnapshot(path, info, Snapshot(listing)));
    return path;
}

std::vector<std::string> allShards(testing::TempTree& tree) {
    std::vector<std::string> paths;
    for (unsigned k = kShards; k >= 1; --k) paths.push_back(writeShard(tree, k, shardInfo(k)));
    return paths;
}

TEST(ShardMerge, JoinsTheShardsIntoOneSortedSealedSnapshot) {
    testing::TempTree tree;
    const std::vector<std::string> shards = allShards(tree);
    // Whole snapshots refuse a shard: the others' files would show as added.
    OpenedSavedSnapshot asWhole;
    EXPECT_EQ(asWhole.open(shards[0]).status, SavedHeaderStatus::Shard);

    const std::string out = tree.path("merged.snap");
    const MergeResult result = mergeShards(shards, out, {});
    ASSERT_EQ(result.status, MergeStatus::Written) << result.path << result.why;
    EXPECT_EQ(result.entries, std::size(kPaths));

    OpenedSavedSnapshot merged;
    ASSERT_EQ(merged.open(out).status, SavedHeaderStatus::Read);
    EXPECT_EQ(merged.info().folder, "/data/site");
    EXPECT_EQ(merged.info().taken, "2026-01-02 03:04:01 UTC");
    EXPECT_FALSE(merged.info().shard.has_value());
    const ProfileFile file = merged.readWhole();
    ASSERT_EQ(merged.check(file, SnapshotKeys(), {}), SavedBodyStatus::Sound);
    std::vector<std::string> sorted(std::begin(kPaths), std::end(kPaths));
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(file.sectionCount(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(file.sectionName(i), sorted[i]);
        EXPECT_EQ(file.value(static_cast<std::uint32_t>(i), SnapshotKeys().sizeKey),
                  std::to_string(sorted[i].size()));
    }
}

// Shards that do not make one snapshot are refused, naming the shard, and nothing is
// written.
TEST(ShardMerge, RefusesShardsThatDoNotBelongTogether) {
    const struct {
        const char* name;
        unsigned offender;  // the shard (from 1) the refusal names; 0: the first given
        void (*spoil)(testing::TempTree&, std::vector<std::string>&);
    } cases[] = {
        {"a shard missing", 0,
         [](testing::TempTree&, std::vector<std::string>& s) { s.pop_back(); }},
        {"a shard twice", 1,
         [](testing::TempTree&, std::vector<std::string>& s) { s.push_back(s.back()); }},
        {"another count", 2,
         [](testing::TempTree& t, std::vector<std::string>& s) {
             SavedSnapshotInfo info = shardInfo(2);
             info.shard->count = 4;
             s[1] = writeShard(t, 2, info);
         }},
        {"another folder", 2,
         [](testing::TempTree& t, std::vector<std::string>& s) {
             SavedSnapshotInfo info = shardInfo(2);
             info.folder = "/data/other";
             s[1] = writeShard(t, 2, info);
         }},
        {"other options", 2,
         [](testing::TempTree& t, std::vector<std::string>& s) {
             SavedSnapshotInfo info = shardInfo(2);
             info.exclude = {"*.o"};
             s[1] = writeShard(t, 2, info);
         }},
        {"an entry of another shard", 2,
         [](testing::TempTree& t, std::vector<std::string>& s) {
             s[1] = writeShard(t, 2, shardInfo(2), {"own-file-of-shard-1"});
         }},
        {"a whole snapshot", 2,
         [](testing::TempTree& t, std::vector<std::string>& s) {
             SavedSnapshotInfo info = shardInfo(2);
             info.shard.reset();
             s[1] = writeShard(t, 2, info);
         }},
        {"a damaged shard", 2,
         [](testing::TempTree& t, std::vector<std::string>&) {
             std::string bytes = readFile(t.path("s2.shard"));
             bytes[bytes.find("文件大小=") + std::string_view("文件大小=").size()] ^= 1;
             t.file("s2.shard", bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempTree tree;
        std::vector<std::string> shards = allShards(tree);  // 3, 2, 1
        c.spoil(tree, shards);
        const std::string out = tree.path("merged.snap");
        const MergeResult result = mergeShards(shards, out, {});
        EXPECT_EQ(result.status, MergeStatus::Refused);
        EXPECT_FALSE(result.why.empty());
        const std::string offender = c.offender == 0
                                         ? shards.front()
                                         : tree.path("s" + std::to_string(c.offender) + ".shard");
        EXPECT_EQ(result.path, offender) << result.why;
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(ShardMerge, NeverWritesOverAShard) {
    testing::TempTree tree;
    const std::vector<std::string> shards = allShards(tree);
    const std::string before = readFile(tree.path("s1.shard"));
    const MergeResult result = mergeShards(shards, shards.back(), {});
    EXPECT_EQ(result.status, MergeStatus::Refused);
    EXPECT_EQ(readFile(tree.path("s1.shard")), before);
}

}  // namespace
}  // namespace moheng
