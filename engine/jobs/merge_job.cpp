// The shards of a snapshot saved in parts joined into one saved snapshot.

#include "engine/jobs/merge_job.h"

#include <optional>
#include <string>

#include "engine/base/messages.h"
#include "engine/jobs/job_kit.h"
#include "engine/listings/shard_merge.h"

namespace moheng {

using namespace jobkit;

JobResult mergeSnapshotShards(MergeRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        if (ending.stopAsked()) return ending.stop();
        JobResult refused;
        const std::optional<std::string> target = saveTargetOf(request.outPath, ending, refused);
        if (!target) return refused;
        context.host.lock();
        const MergeResult merged = mergeShards(request.shardPaths, *target, context.stop);
        switch (merged.status) {
            case MergeStatus::Stopped:
                return ending.stop();
            case MergeStatus::Refused:
                return ending.fail(text::kSnapshotNotWritten,
                                   found(text::kWhoSavedSnapshot, merged.path, merged.why));
            case MergeStatus::NotWritten:
                return savedSnapshotNotWritten(ending, request.outPath, merged.error);
            case MergeStatus::Written:
                break;
        }
        return ending.completeSnapshot(false, {});
    });
}

}  // namespace moheng
