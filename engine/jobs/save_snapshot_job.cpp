// A folder, or snapshot [1] as taken, saved into a snapshot file of its own.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/base/time_text.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/platform/path_status.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/snapshot/snapshot_shard.h"

namespace moheng {
namespace {

using namespace jobkit;

// Everything saving snapshot [1] shares between its stages.
struct SlotOneSave {
    const SaveSlotOneRequest& request;
    JobEnding& ending;
    const SnapshotFiles& files;
    const std::string slotPath;
    const std::string& target;  // where the saved file goes
    ProfileFile file = {};
    SnapshotOrigin origin = {};
    // The slot's entries below its folder, as a saved snapshot's body.
    std::string body = {};
    std::size_t entries = 0;

    JobResult notWhole(std::string_view why) {
        return ending.fail(text::kSnapshotNotWritten, found(slotName(Slot::One), slotPath, why));
    }
};

// The slot read whole, taken of a folder named in it, with keys in this locale's encoding,
// which the saved file says its keys are in.
Ended readSlotOne(SlotOneSave& save) {
    JobEnding& ending = save.ending;
    if (!save.files.exists(Slot::One)) return save.notWhole(text::kWhyMissing);
    if (isMarkedScratch(save.slotPath)) return save.notWhole(text::kWhyScratch);
    save.file = save.files.read(Slot::One, ending.context().stop);
    if (ending.stopAsked()) return ending.stop();
    if (save.file.status() != ReadStatus::Read)
        return ending.fail(save.file.outOfMemory() ? text::kOutOfMemory : text::kSnapshotNotWritten,
                           notRead(slotName(Slot::One), save.slotPath, save.file));
    save.origin = readSnapshotOrigin(save.slotPath);
    if (!save.origin.folder || !save.origin.recursive) return save.notWhole(text::kWhySlotNotWhole);
    const std::string encoding = recordedEncoding(save.file.bytes());
    if (!encoding.empty() && encoding != localeTextEncoding())
        return save.notWhole(whyUnconvertible(encoding));
    return std::nullopt;
}

// The slot's entries carry the folder as given; the saved ones are below it.
std::optional<std::string_view> below(std::string_view prefix, std::string_view name) {
    if (prefix.empty() || !name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (prefix.back() != '/') {
        if (!rest.starts_with('/')) return std::nullopt;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

// Every entry of the slot written again below its folder.
Ended rebaseEntries(SlotOneSave& save) {
    JobEnding& ending = save.ending;
    const std::string_view prefix = *save.origin.folder;
    bool keep = false;
    bool foreign = false;
    const ReadStatus read = forEachSectionKey(save.slotPath,
                                              {[&](std::string_view name) {
                                                   const std::optional<std::string_view> path =
                                                       below(prefix, name);
                                                   keep = path.has_value();
                                                   if (!keep) {
                                                       foreign = true;
                                                       return;
                                                   }
                                                   appendSectionLine(save.body, *path);
                                                   ++save.entries;
                                               },
                                               [&](std::string_view key, std::string_view value) {
                                                   if (keep) appendKeyLine(save.body, key, value);
                                               }},
                                              ending.context().stop);
    if (ending.stopAsked()) return ending.stop();
    if (read != ReadStatus::Read) return save.notWhole(text::kWhyUnreadable);
    // An entry outside the folder could never be saved below it: the slot was changed.
    if (foreign || save.entries != save.file.sectionCount())
        return save.notWhole(text::kWhySlotNotWhole);
    return std::nullopt;
}

// What the saved file says of itself: the slot's folder, depth and time, the patterns it
// was taken with.
SavedSnapshotInfo infoOf(const SlotOneSave& save) {
    SavedSnapshotInfo info;
    info.folder = absoluteFolder(*save.origin.folder);
    info.recursive = *save.origin.recursive;
    const std::int64_t taken = platform::modifiedSeconds(save.slotPath)
                                   .value_or(static_cast<std::int64_t>(std::time(nullptr)));
    info.taken = timeText(taken) + " UTC";
    info.exclude = save.request.exclude;
    info.attributes = save.file.sectionCount() > 0 && holdsAttributes(save.file);
    return info;
}

// The saved file written with the slot's hash facts, when it has them, in its header.
JobResult writeSlotOne(SlotOneSave& save) {
    const SavedSnapshotInfo info = infoOf(save);
    const std::optional<HashFacts> hashes = readHashFacts(save.slotPath);
    const std::string extraHeader = hashes ? hashHeaderLines(*hashes) : std::string();
    const FileWrite written =
        writeSavedSnapshotText(save.target, info, extraHeader, save.body, save.entries);
    if (!written) return savedSnapshotNotWritten(save.ending, save.request.savePath, written.error);
    return save.ending.completeSnapshot(info.recursive, std::string());
}

// The walk of one shard leaves out the other shards' top-level folders, besides what the
// patterns leave out.
std::function<bool(std::string_view, bool)> withinShard(
    const SnapshotShard& shard, std::function<bool(std::string_view, bool)> patterns) {
    return [shard, patterns = std::move(patterns)](std::string_view path, bool isFolder) {
        return shardLeavesOut(shard, path, isFolder) || (patterns && patterns(path, isFolder));
    };
}

// Both saves: the controls locked, then where the file goes learnt before anything is read,
// which may take long; save writes there and ends the job.
template <typename Save>
JobResult saveInto(const std::string& savePath, const JobContext& context, const Save& save) {
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        context.host.lock();
        JobResult refused;
        const std::optional<std::string> target = saveTargetOf(savePath, ending, refused);
        if (!target) return refused;
        return save(ending, *target);
    });
}

}  // namespace

JobResult saveSnapshot(SaveSnapshotRequest request, const JobContext& context) {
    return saveInto(
        request.savePath, context, [&](JobEnding& ending, const std::string& target) -> JobResult {
            const SnapshotStart started =
                request.hash ? snapshotStartsNow(context.snapshots.directory()) : SnapshotStart{};
            Listing listing;
            std::function<bool(std::string_view, bool)> leftOut =
                excludeFilter(compileRules(request.exclude, context.stop));
            if (request.shard) leftOut = withinShard(*request.shard, std::move(leftOut));
            if (auto ended = walkWithTimes(
                    {request.folder, request.recursive, EntryForm::Relative, std::move(leftOut),
                     request.attributes, request.hash.has_value()},
                    ending, listing))
                return *ended;
            // A snapshot of a folder that is not there would later show all of it as added.
            if (listing.top != Listing::TopFolderState::Read)
                return ending.fail(text::kSnapshotNotWritten,
                                   noEntries(text::kWhoFolder, request.folder, listing));

            SavedSnapshotInfo info;
            info.folder = absoluteFolder(request.folder);
            info.recursive = request.recursive;
            info.taken = nowText();
            info.exclude = request.exclude;
            info.attributes = request.attributes;
            info.shard = request.shard;
            Snapshot snapshot(listing);
            if (request.hash) {
                const std::optional<std::uint64_t> unreadable =
                    hashListing(request.folder, listing, {*request.hash}, ending);
                if (!unreadable) return ending.stop();
                ending.counts.unreadable += *unreadable;
                snapshot.setHeader(
                    hashHeaderLines({*request.hash, trustBoundary(started, listing)}));
            }
            if (const FileWrite written = writeSavedSnapshot(target, info, snapshot); !written)
                return savedSnapshotNotWritten(ending, request.savePath, written.error);
            return completeSnapshotOf(ending, request.folder, request.recursive, listing);
        });
}

JobResult saveSlotOne(SaveSlotOneRequest request, const JobContext& context) {
    return saveInto(request.savePath, context,
                    [&](JobEnding& ending, const std::string& target) -> JobResult {
                        SlotOneSave save{request, ending, context.snapshots,
                                         context.snapshots.path(Slot::One), target};
                        return runStages(save, {readSlotOne, rebaseEntries}, writeSlotOne);
                    });
}

}  // namespace moheng
