// A snapshot written as a table for other programs.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/listings/snapshot_export.h"

namespace moheng {
namespace {

using namespace jobkit;

// Everything the job's stages share.
struct ExportRun {
    const ExportRequest& request;
    JobEnding& ending;
    // "1" or "2" names a slot; anything else a saved snapshot.
    const bool fromSlot = request.source == "1" || request.source == "2";
    const Slot slot = request.source == "1" ? Slot::One : Slot::Two;
    const std::string sourcePath =
        fromSlot ? ending.context().snapshots.path(slot) : request.source;
    const std::string_view who = fromSlot ? slotName(slot) : text::kWhoSavedSnapshot;
    OpenedSavedSnapshot saved = {};
    ProfileFile file = {};
    std::string folder = {};
    std::optional<SnapshotKeys> keys = std::nullopt;

    const JobContext& context() const { return ending.context(); }
    JobResult incomplete(std::string_view why) {
        return ending.fail(text::kSnapshotsIncomplete, found(who, sourcePath, why));
    }
    // Written over its source, the table would destroy what it is made from.
    JobResult overSource() {
        return ending.fail(text::kReportNotWritten,
                           Failure{text::kWhoResult, request.outPath, FailedAccess::Write});
    }
};

Ended readSlot(ExportRun& run) {
    const JobContext& context = run.context();
    if (!context.snapshots.exists(run.slot)) return run.incomplete(text::kWhyMissing);
    if (isMarkedScratch(run.sourcePath)) return run.incomplete(text::kWhyScratch);
    if (context.snapshots.isSnapshotFile(run.request.outPath)) return run.overSource();
    context.host.lock();
    run.file = context.snapshots.read(run.slot, context.stop);
    run.folder = readSnapshotOrigin(run.sourcePath).folder.value_or(std::string());
    return std::nullopt;
}

Ended readSaved(ExportRun& run) {
    const JobContext& context = run.context();
    const SavedHeaderRead header = run.saved.open(run.sourcePath);
    if (header.status != SavedHeaderStatus::Read)
        return run.ending.fail(text::kSnapshotsIncomplete,
                               headerNotRead(run.who, run.sourcePath, header.status, header.error));
    if (context.snapshots.isSnapshotFile(run.request.outPath) ||
        run.saved.isAt(run.request.outPath))
        return run.overSource();
    context.host.lock();
    run.file = run.saved.readWhole(context.stop);
    return std::nullopt;
}

Ended readSource(ExportRun& run) {
    JobEnding& ending = run.ending;
    if (ending.stopAsked()) return ending.stop();
    if (auto ended = run.fromSlot ? readSlot(run) : readSaved(run)) return ended;
    if (ending.stopAsked()) return ending.stop();
    return std::nullopt;
}

// A saved snapshot is checked whole (its seal, every entry) before any of it is written.
Ended checkSource(ExportRun& run) {
    JobEnding& ending = run.ending;
    const ProfileFile& file = run.file;
    if (file.status() != ReadStatus::Read)
        return ending.fail(file.outOfMemory() ? text::kOutOfMemory : text::kSnapshotsIncomplete,
                           notRead(run.who, run.sourcePath, file));
    const std::string encoding =
        run.fromSlot ? recordedEncoding(file.bytes()) : run.saved.info().encoding;
    run.keys = SnapshotKeys::inEncoding(encoding);
    if (!run.keys) return run.incomplete(whyUnconvertible(encoding));
    if (run.fromSlot) return std::nullopt;
    const SavedBodyStatus body = run.saved.check(file, *run.keys, ending.context().stop);
    if (body == SavedBodyStatus::Stopped) return ending.stop();
    if (body == SavedBodyStatus::Damaged) return run.incomplete(text::kWhyDamaged);
    return std::nullopt;
}

JobResult writeTable(ExportRun& run) {
    JobEnding& ending = run.ending;
    const ExportFields fields =
        run.fromSlot
            ? ExportFields{holdsAttributes(run.file), readHashFacts(run.sourcePath).has_value()}
            : ExportFields{run.saved.info().attributes,
                           hashFactsIn(run.saved.commentLines()).has_value()};
    const ExportWrite written =
        writeSnapshotExport(MappedSnapshotView(run.file, {}, *run.keys), run.folder,
                            run.request.outPath, ending.context().stop, fields);
    switch (written.status) {
        case ExportStatus::Stopped:
            return ending.stop();
        case ExportStatus::NotWritten:
            return ending.fail(text::kReportNotWritten,
                               notWritten(text::kWhoResult, run.request.outPath, written.error));
        case ExportStatus::Written:
            break;
    }
    return ending.completeSnapshot(false, {});
}

}  // namespace

JobResult exportSnapshot(ExportRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    return guarded(ending, [&]() -> JobResult {
        ExportRun run{request, ending};
        return runStages(run, {readSource, checkSource}, writeTable);
    });
}

}  // namespace moheng
