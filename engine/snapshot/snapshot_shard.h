#pragma once
// One shard of a snapshot saved in parts: the walk of shard K of N lists only the top-level
// folders whose name falls in it, and shard 1 also the folder's own files (and links and
// other entries directly in it), so that N processes or machines walk one tree together and
// their files, merged, hold every entry once.
//
// A top-level folder's shard is FNV-1a 64 (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3) of its name's bytes, modulo N, plus 1: the same on every machine, in every
// locale, whatever the order or the speed of the walks.
//
// Threads: functions of their arguments only; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

struct SnapshotShard {
    unsigned index = 1;  // K, from 1
    unsigned count = 1;  // N
    bool operator==(const SnapshotShard&) const = default;
};

// The most shards a snapshot is cut into: far more than machines anyone would give one tree.
inline constexpr unsigned kMostShards = 65536;
// The name of the hash in a shard file's header.
inline constexpr std::string_view kShardHashName = "fnv1a64";

// "K/N" with 1 <= K <= N <= kMostShards, digits only; nullopt for anything else.
std::optional<SnapshotShard> parseShard(std::string_view text);
std::string shardText(const SnapshotShard& shard);

std::uint64_t fnv1a64(std::string_view bytes);

// The shard, from 1, that an entry belongs to by its path relative to the folder: its
// top-level folder's, or 1 for an entry directly in the folder.
unsigned shardOfEntry(std::string_view relativePath, unsigned count);

// Whether the walk of the shard leaves the entry out: a top-level folder of another shard,
// or, outside shard 1, an entry directly in the folder. Deeper entries are never left out
// here: their top-level folder decided.
bool shardLeavesOut(const SnapshotShard& shard, std::string_view relativePath, bool isFolder);

}  // namespace moheng
