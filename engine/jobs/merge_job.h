#pragma once
// The shards of a snapshot saved in parts joined into one saved snapshot
// (engine/listings/shard_merge.h).
//
// Threads: runs on the job's thread, as the other jobs do.

#include <string>
#include <vector>

#include "engine/jobs/jobs.h"

namespace moheng {

struct MergeRequest {
    std::string outPath;
    std::vector<std::string> shardPaths;
};

// Reads and checks every shard before the output is written; refuses shards that do not
// make one snapshot, naming the shard and the reason, and then writes nothing.
JobResult mergeSnapshotShards(MergeRequest request, const JobContext& context);

}  // namespace moheng
