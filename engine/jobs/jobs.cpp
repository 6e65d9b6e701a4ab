#include "engine/jobs/jobs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/archive/archive_listing.h"
#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/base/time_text.h"
#include "engine/compare/content_differences.h"
#include "engine/content/by_content.h"
#include "engine/content/content_compare.h"
#include "engine/jobs/job_kit.h"
#include "engine/listings/find_listing.h"
#include "engine/listings/rclone_listing.h"
#include "engine/listings/snapshot_export.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/path_status.h"
#include "engine/report/report_file.h"
#include "engine/snapshot/file_seal.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {
namespace {

using namespace jobkit;

}  // namespace

// ---- A snapshot saved to a file, and a folder checked against it later ----

// ---- end of saved snapshots ----

JobResult importListing(ImportRequest request, const JobContext& context) {
    static constexpr std::string_view kWhoListing = "清单文件";
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        if (context.stop.stop_requested()) return ending.stop();
        const auto refuse = [&](std::string_view who, const std::string& what,
                                std::string_view why) {
            return ending.fail(text::kSnapshotNotWritten, found(who, what, why));
        };
        if (request.format != "find" && request.format != "rclone-lsjson")
            return refuse(kWhoListing, request.listingPath, "的格式未知：" + request.format);
        const bool toSlot = request.slot.has_value();
        std::optional<std::string> target;
        if (!toSlot) {
            if (context.snapshots.isSnapshotFile(request.savePath))
                return refuse(text::kWhoSavedSnapshot, request.savePath, text::kWhyNotWritable);
            target = savedSnapshotTarget(request.savePath);
            if (!target)
                return refuse(text::kWhoSavedSnapshot, request.savePath, text::kWhyNotRegular);
        }
        context.host.lock();
        std::string bytes;
        const platform::FileRead read =
            platform::readRegularFile(request.listingPath, [&](std::string_view block) {
                bytes.append(block);
                return !context.stop.stop_requested();
            });
        if (context.stop.stop_requested()) return ending.stop();
        if (read.status != platform::FileReadStatus::Read) {
            Failure failure =
                found(kWhoListing, request.listingPath,
                      read.status == platform::FileReadStatus::Missing      ? text::kWhyMissing
                      : read.status == platform::FileReadStatus::NotRegular ? text::kWhyNotRegular
                                                                            : text::kWhyUnreadable);
            failure.error = read.error;
            return ending.fail(text::kSnapshotNotWritten, std::move(failure));
        }
        Listing listing;
        const std::string base = toSlot ? folderBase(request.folder) : std::string();
        const bool fromFind = request.format == "find";
        if (const auto refusal = fromFind ? readFindListing(bytes, base, listing)
                                          : readRcloneListing(bytes, base, listing)) {
            Failure failure = found(kWhoListing, request.listingPath,
                                    "的第 " + std::to_string(refusal->entry) +
                                        (refusal->countsLines ? " 行" : " 项") + refusal->why);
            return ending.fail(text::kSnapshotNotWritten, std::move(failure));
        }
        bytes = std::string();
        ending.counts.filesRead = listing.entries.count();
        const Snapshot snapshot(listing);
        int error = 0;
        if (toSlot) {
            if (!context.snapshots.write(*request.slot, snapshot, true,
                                         SnapshotOrigin{request.folder, true}, &error))
                return ending.fail(text::kSnapshotNotWritten,
                                   notWritten(slotName(*request.slot),
                                              context.snapshots.path(*request.slot), error));
        } else {
            SavedSnapshotInfo info;
            info.folder = absoluteFolder(request.folder);
            info.recursive = true;
            info.taken = nowText();
            info.attributes = fromFind;
            if (!writeSavedSnapshot(*target, info, snapshot, &error))
                return ending.fail(text::kSnapshotNotWritten,
                                   notWritten(text::kWhoSavedSnapshot, request.savePath, error));
        }
        return ending.completeSnapshot(false, {});
    });
}

}  // namespace moheng
