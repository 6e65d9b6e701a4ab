#include "engine/snapshot/snapshot_shard.h"

#include "engine/base/number_text.h"

namespace moheng {

std::optional<SnapshotShard> parseShard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view index = text.substr(0, slash);
    const std::string_view count = text.substr(slash + 1);
    // Digits only: no sign, no space.
    for (const std::string_view part : {index, count}) {
        if (part.empty() || part.size() > 6 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
    }
    const std::optional<unsigned> k = wholeNumber<unsigned>(index);
    const std::optional<unsigned> n = wholeNumber<unsigned>(count);
    if (!k || !n || *k < 1 || *k > *n || *n > kMostShards) return std::nullopt;
    return SnapshotShard{*k, *n};
}

std::string shardText(const SnapshotShard& shard) {
    return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

unsigned shardOfEntry(std::string_view relativePath, unsigned count) {
    const std::size_t slash = relativePath.find('/');
    if (slash == std::string_view::npos) return 1;
    return static_cast<unsigned>(fnv1a64(relativePath.substr(0, slash)) % count) + 1;
}

bool shardLeavesOut(const SnapshotShard& shard, std::string_view relativePath, bool isFolder) {
    if (relativePath.find('/') != std::string_view::npos) return false;
    if (!isFolder) return shard.index != 1;
    return static_cast<unsigned>(fnv1a64(relativePath) % shard.count) + 1 != shard.index;
}

}  // namespace moheng
