// A listing made elsewhere turned into a snapshot.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/listings/find_listing.h"
#include "engine/listings/rclone_listing.h"
#include "engine/platform/file_descriptor.h"

namespace moheng {
namespace {

using namespace jobkit;

constexpr std::string_view kWhoListing = "清单文件";

// Everything the job's stages share.
struct ImportRun {
    const ImportRequest& request;
    JobEnding& ending;
    const bool toSlot = request.slot.has_value();
    const bool fromFind = request.format == "find";
    std::optional<std::string> target = std::nullopt;  // the saved file's, without a slot
    std::string bytes = {};
    Listing listing = {};

    const JobContext& context() const { return ending.context(); }
    JobResult refuse(std::string_view who, const std::string& what, std::string_view why) {
        return ending.fail(text::kSnapshotNotWritten, found(who, what, why));
    }
};

// A format we read, and a place the snapshot may go; found before the listing is read.
Ended checkRequest(ImportRun& run) {
    const ImportRequest& request = run.request;
    if (run.ending.stopAsked()) return run.ending.stop();
    if (request.format != "find" && request.format != "rclone-lsjson")
        return run.refuse(kWhoListing, request.listingPath, "的格式未知：" + request.format);
    if (run.toSlot) return std::nullopt;
    if (run.context().snapshots.isSnapshotFile(request.savePath))
        return run.refuse(text::kWhoSavedSnapshot, request.savePath, text::kWhyNotWritable);
    run.target = savedSnapshotTarget(request.savePath);
    if (!run.target)
        return run.refuse(text::kWhoSavedSnapshot, request.savePath, text::kWhyNotRegular);
    return std::nullopt;
}

Ended readListingFile(ImportRun& run) {
    const JobContext& context = run.context();
    context.host.lock();
    const platform::FileRead read =
        platform::readRegularFile(run.request.listingPath, [&](std::string_view block) {
            run.bytes.append(block);
            return !context.stop.stop_requested();
        });
    if (context.stop.stop_requested()) return run.ending.stop();
    if (read.status == platform::FileReadStatus::Read) return std::nullopt;
    Failure failure =
        found(kWhoListing, run.request.listingPath,
              read.status == platform::FileReadStatus::Missing      ? text::kWhyMissing
              : read.status == platform::FileReadStatus::NotRegular ? text::kWhyNotRegular
                                                                    : text::kWhyUnreadable);
    failure.error = read.error;
    return run.ending.fail(text::kSnapshotNotWritten, std::move(failure));
}

// Nothing is written when one of the listing's entries is refused.
Ended parseListing(ImportRun& run) {
    const ImportRequest& request = run.request;
    const std::string base = run.toSlot ? folderBase(request.folder) : std::string();
    if (const auto refusal = run.fromFind ? readFindListing(run.bytes, base, run.listing)
                                          : readRcloneListing(run.bytes, base, run.listing)) {
        Failure failure = found(kWhoListing, request.listingPath,
                                "的第 " + std::to_string(refusal->entry) +
                                    (refusal->countsLines ? " 行" : " 项") + refusal->why);
        return run.ending.fail(text::kSnapshotNotWritten, std::move(failure));
    }
    run.bytes = std::string();
    run.ending.counts.filesRead = run.listing.entries.count();
    return std::nullopt;
}

JobResult writeSnapshot(ImportRun& run) {
    const ImportRequest& request = run.request;
    const SnapshotFiles& files = run.context().snapshots;
    JobEnding& ending = run.ending;
    const Snapshot snapshot(run.listing);
    int error = 0;
    if (run.toSlot) {
        if (!files.write(*request.slot, snapshot, true, SnapshotOrigin{request.folder, true},
                         &error))
            return ending.fail(
                text::kSnapshotNotWritten,
                notWritten(slotName(*request.slot), files.path(*request.slot), error));
    } else {
        SavedSnapshotInfo info;
        info.folder = absoluteFolder(request.folder);
        info.recursive = true;
        info.taken = nowText();
        info.attributes = run.fromFind;
        if (!writeSavedSnapshot(*run.target, info, snapshot, &error))
            return ending.fail(text::kSnapshotNotWritten,
                               notWritten(text::kWhoSavedSnapshot, request.savePath, error));
    }
    return ending.completeSnapshot(false, {});
}

}  // namespace

JobResult importListing(ImportRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        ImportRun run{request, ending};
        for (const auto stage : {checkRequest, readListingFile, parseListing}) {
            if (auto ended = stage(run)) return *ended;
        }
        return writeSnapshot(run);
    });
}

}  // namespace moheng
