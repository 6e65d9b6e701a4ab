// A listing made elsewhere turned into a snapshot.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/listings/find_listing.h"
#include "engine/listings/lfs_listing.h"
#include "engine/listings/policy_listing.h"
#include "engine/listings/rclone_listing.h"
#include "engine/listings/s3_inventory_listing.h"
#include "engine/platform/file_descriptor.h"

namespace moheng {
namespace {

using namespace jobkit;

constexpr std::string_view kWhoListing = "清单文件";

using ListingReader = std::optional<ListingRefusal> (*)(std::string_view bytes,
                                                        std::string_view root,
                                                        std::string_view base, Listing& listing);

// The reader of each format; root is the folder as the lister was given it, for the
// formats that name each entry by its whole path.
ListingReader readerOf(std::string_view format) {
    static constexpr std::pair<std::string_view, ListingReader> kReaders[] = {
        {"find", [](std::string_view bytes, std::string_view, std::string_view base,
                    Listing& listing) { return readFindListing(bytes, base, listing); }},
        {"lfs-find", readLfsListing},
        {"policy-list", readPolicyListing},
        {"rclone-lsjson", [](std::string_view bytes, std::string_view, std::string_view base,
                             Listing& listing) { return readRcloneListing(bytes, base, listing); }},
        {"s3-inventory",
         [](std::string_view bytes, std::string_view, std::string_view base, Listing& listing) {
             return readS3InventoryListing(bytes, base, listing);
         }},
    };
    for (const auto& [name, reader] : kReaders) {
        if (name == format) return reader;
    }
    return nullptr;
}

// Everything the job's stages share.
struct ImportRun {
    const ImportRequest& request;
    JobEnding& ending;
    const bool toSlot = request.slot.has_value();
    // The formats that carry modes and owners.
    const bool withAttributes =
        request.format == "find" || request.format == "lfs-find" || request.format == "policy-list";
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
    if (!readerOf(request.format))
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
        read.status == platform::FileReadStatus::Failed
            ? notReadBecause(kWhoListing, run.request.listingPath, read.error, text::kWhyUnreadable)
            : found(kWhoListing, run.request.listingPath,
                    read.status == platform::FileReadStatus::Missing ? text::kWhyMissing
                                                                     : text::kWhyNotRegular);
    failure.error = read.error;
    return run.ending.fail(text::kSnapshotNotWritten, std::move(failure));
}

// Nothing is written when one of the listing's entries is refused.
Ended parseListing(ImportRun& run) {
    const ImportRequest& request = run.request;
    const std::string base = run.toSlot ? folderBase(request.folder) : std::string();
    if (const auto refusal =
            readerOf(request.format)(run.bytes, request.folder, base, run.listing)) {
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
    if (run.toSlot) {
        const FileWrite written =
            files.write(*request.slot, snapshot, true, SnapshotOrigin{request.folder, true});
        if (!written) return slotNotWritten(ending, files, *request.slot, written.error);
    } else {
        SavedSnapshotInfo info;
        info.folder = absoluteFolder(request.folder);
        info.recursive = true;
        info.taken = nowText();
        info.attributes = run.withAttributes;
        if (const FileWrite written = writeSavedSnapshot(*run.target, info, snapshot); !written)
            return savedSnapshotNotWritten(ending, request.savePath, written.error);
    }
    return ending.completeSnapshot(false, {});
}

}  // namespace

JobResult importListing(ImportRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        ImportRun run{request, ending};
        return runStages(run, {checkRequest, readListingFile, parseListing}, writeSnapshot);
    });
}

}  // namespace moheng
