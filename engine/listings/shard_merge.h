#pragma once
// The shards of a snapshot saved in parts (snapshot --shard K/N --save, on as many
// processes or machines) joined into one saved snapshot, sorted by path, that since and
// export read like any other. The shards must belong together: all N of one count, each
// once, taken of the same folder with the same options (recursion, exclusions, attributes,
// hash kind, character set) and the same shard hash; each is checked whole (its seal and
// every entry) and every entry must lie in its shard's folders. Anything else refuses the
// merge with the shard and the reason, and nothing is written. The sections are copied as
// they are, in one pass over the shards, which are sorted already.
//
// Threads: reads the files it is given and writes the one; one call per output at a time.

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

namespace moheng {

enum class MergeStatus {
    Written,
    Refused,     // the shards do not make one snapshot; nothing written
    NotWritten,  // the output could not be written; error says why
    Stopped,
};

struct MergeResult {
    MergeStatus status = MergeStatus::Refused;
    std::string path = {};  // the shard refused, or the output not written
    std::string why = {};   // of a refusal, for the user (UTF-8)
    int error = 0;          // errno of the failed write, 0 when none is known
    std::size_t entries = 0;
    std::string folder = {};  // the folder the merged snapshot records
};

MergeResult mergeShards(const std::vector<std::string>& shardPaths, const std::string& outPath,
                        const std::stop_token& stop);

}  // namespace moheng
