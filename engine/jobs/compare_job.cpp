// Snapshot [1] and snapshot [2] compared: what was added, deleted and modified.

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/snapshot/file_seal.h"

namespace moheng {
namespace {

using namespace jobkit;

// "的内容哈希为 xxh128，快照[1]的为 sha256，无法比较内容…": snapshot 2 against snapshot 1.
std::string otherHashKind(HashKind two, HashKind one) {
    std::string why(text::kWhyHashKindIs);
    why.append(hashKindName(two)).append(text::kWhyHashKindOfSnapshot1);
    why.append(hashKindName(one)).append(text::kWhyHashKindsDiffer);
    return why;
}

// Why slot 2 or the index does not go with slot 1; nothing when they do.
std::optional<Failure> unpaired(const SnapshotFiles& files, const ProfileFile& slotOne,
                                const ProfileFile& slotTwo) {
    switch (pairingOf(slotOne.bytes(), slotTwo.bytes(), files.path(Slot::Index))) {
        case SlotPairing::Paired:
            break;
        case SlotPairing::IndexOfAnother:
            return found(text::kWhoIndex, files.path(Slot::Index), text::kWhyIndexOfAnother);
        case SlotPairing::SecondTakenBefore:
            return found(text::kWhoSnapshot2, files.path(Slot::Two),
                         text::kWhyTakenBeforeSnapshot1);
    }
    return std::nullopt;
}

// The first of slot 1, slot 2 (both read whole) and the index whose seal does not hold;
// nothing when all hold or a stop came first.
std::optional<Failure> brokenSeal(const SnapshotFiles& files, const ProfileFile& slotOne,
                                  const ProfileFile& slotTwo, const std::stop_token& stop) {
    for (const auto& [slot, file] : {std::pair{Slot::One, &slotOne}, {Slot::Two, &slotTwo}}) {
        if (sealHolds(file->bytes(), file->sectionCount(), stop)) continue;
        if (stop.stop_requested()) return std::nullopt;
        return found(slotName(slot), files.path(slot), text::kWhySlotNotWhole);
    }
    const SealCheck index = checkFileSeal(files.path(Slot::Index), stop);
    switch (index.status) {
        case SealStatus::Holds:
        case SealStatus::Stopped:
            return std::nullopt;
        case SealStatus::Unreadable:
            return notReadBecause(text::kWhoIndex, files.path(Slot::Index), index.error,
                                  text::kWhyUnreadable);
        case SealStatus::Broken:
            break;
    }
    return found(text::kWhoIndex, files.path(Slot::Index), text::kWhySlotNotWhole);
}

// The refusal to compare snapshots of two different folders, or of one folder with and
// without its subfolders: "快照[1]“/a”与快照[2]“/b”不是同一个文件夹".
std::optional<std::string> differentOrigins(const SnapshotFiles& files) {
    const SnapshotOrigin one = readSnapshotOrigin(files.path(Slot::One));
    const SnapshotOrigin two = readSnapshotOrigin(files.path(Slot::Two));
    std::string line;
    if (one.folder && two.folder && *one.folder != *two.folder) {
        line = detailLine(text::kWhoSnapshot1, *one.folder, "与");
        line += detailLine(text::kWhoSnapshot2, *two.folder, text::kWhySnapshotsOfOtherFolders);
    } else if (one.recursive && two.recursive && *one.recursive != *two.recursive) {
        line = std::string(text::kWhoSnapshot1) + "与" + std::string(text::kWhoSnapshot2);
        line += text::kWhySnapshotsOfOtherDepths;
    } else {
        return std::nullopt;
    }
    return withDetail(text::kSnapshotsIncomplete, line);
}

// Everything the job's stages share.
struct CompareRun {
    CompareRequest& request;
    JobEnding& ending;
    ReportJob& job;
    const SnapshotFiles& files;
    ReportFile report = {};
    ProfileFile slotOne = {};
    ProfileFile slotTwo = {};
    // Each file's keys in the character set it was written in, whatever the locale now.
    std::optional<SnapshotKeys> keys[2] = {};
    CompareOptions options = {};
    CompletionNote note = {};

    const std::stop_token& stop() const { return ending.context().stop; }
    // The two slots read, with their numbers.
    std::pair<Slot, ProfileFile*> slot(int i) {
        return i == 0 ? std::pair{Slot::One, &slotOne} : std::pair{Slot::Two, &slotTwo};
    }
};

std::string_view whoOf(Slot slot) { return slot == Slot::Index ? text::kWhoIndex : slotName(slot); }

// The three files there, none a scratch file, of one folder taken alike; found before the
// report is opened.
Ended checkSlots(CompareRun& run) {
    JobEnding& ending = run.ending;
    if (ending.stopAsked()) return ending.stop();
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
        if (run.files.exists(slot)) continue;
        // There, but not to be looked at: no step to take would help.
        if (errno != ENOENT && errno != ENOTDIR)
            return ending.fail(
                text::kSnapshotsIncomplete,
                notReadBecause(whoOf(slot), run.files.path(slot), errno, text::kWhyUnreadable));
        Failure failure = found(whoOf(slot), run.files.path(slot), text::kWhyMissing);
        // A snapshot not taken yet is told as the step to take, not as a file of ours.
        if (slot != Slot::Index)
            return ending.fail(
                text::kSnapshotsIncomplete, std::move(failure),
                slot == Slot::One ? text::kTakeSnapshotOneFirst : text::kTakeSnapshotTwoFirst);
        return ending.fail(text::kSnapshotsIncomplete, std::move(failure));
    }
    // A scratch file under a slot's name (copied there by hand, or by a version that wrote
    // its scratch files into the slots) is another folder, never a "before".
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
        if (!isMarkedScratch(run.files.path(slot))) continue;
        return ending.fail(text::kSnapshotsIncomplete,
                           found(whoOf(slot), run.files.path(slot), text::kWhyScratch));
    }
    if (auto refusal = differentOrigins(run.files)) return ending.fail(std::move(*refusal));
    if (auto failure = resultLocationProblem(run.request.resultPath))
        return ending.fail(text::kReportNotWritten, std::move(*failure));
    return std::nullopt;
}

Ended openTheReport(CompareRun& run) {
    const JobContext& context = run.ending.context();
    context.host.lock();
    if (auto failure = openReport(run.report, run.request.resultPath, context))
        return run.ending.fail(text::kReportNotWritten, std::move(*failure));
    return std::nullopt;
}

// Both slots read whole, sealed, paired and with keys this locale can read.
Ended readSlots(CompareRun& run) {
    JobEnding& ending = run.ending;
    inParallel([&] { run.slotOne = run.files.read(Slot::One, run.stop()); },
               [&] { run.slotTwo = run.files.read(Slot::Two, run.stop()); });
    if (ending.stopAsked()) {
        run.report.abandon();
        return ending.stop();
    }
    for (int i = 0; i < 2; ++i) {
        const auto [slot, file] = run.slot(i);
        if (file->status() == ReadStatus::Read) continue;
        run.report.abandon();
        return ending.fail(file->outOfMemory() ? text::kOutOfMemory : text::kSnapshotsIncomplete,
                           notRead(slotName(slot), run.files.path(slot), *file));
    }
    // Nothing of a file is believed before its seal holds: slot 2 cut to nothing would
    // show every file deleted.
    std::optional<Failure> broken = brokenSeal(run.files, run.slotOne, run.slotTwo, run.stop());
    // A slot 2 taken before this slot 1 is no "after" of it.
    if (!broken) broken = unpaired(run.files, run.slotOne, run.slotTwo);
    if (broken || ending.stopAsked()) {
        run.report.abandon();
        if (!broken) return ending.stop();
        return ending.fail(text::kSnapshotsIncomplete, *broken);
    }
    for (int i = 0; i < 2; ++i) {
        const auto [slot, file] = run.slot(i);
        const std::string encoding = recordedEncoding(file->bytes());
        run.keys[i] = SnapshotKeys::inEncoding(encoding);
        if (run.keys[i]) continue;
        run.report.abandon();
        return ending.fail(text::kSnapshotsIncomplete,
                           found(slotName(slot), run.files.path(slot), whyUnconvertible(encoding)));
    }
    return std::nullopt;
}

// What the report says of the job, and what it compares: hashes of one kind, attributes
// where both slots hold them.
Ended settleOptions(CompareRun& run) {
    const CompareRequest& request = run.request;
    const SnapshotFiles& files = run.files;
    ReportJob& job = run.job;
    job.facts = {{"job", "compare"},
                 {"taken1", modifiedText(files.path(Slot::One))},
                 {"taken2", modifiedText(files.path(Slot::Two))}};
    CompareOptions& options = run.options;
    options = optionsFor(request.format, request.options);
    const std::optional<HashFacts> hashesOne = readHashFacts(files.path(Slot::One));
    const std::optional<HashFacts> hashesTwo = readHashFacts(files.path(Slot::Two));
    // Digests of two kinds never match: comparing them would check no content at all.
    if (hashesOne && hashesTwo && hashesOne->kind != hashesTwo->kind) {
        run.report.abandon();
        return run.ending.fail(text::kSnapshotsIncomplete,
                               found(text::kWhoSnapshot2, files.path(Slot::Two),
                                     otherHashKind(hashesTwo->kind, hashesOne->kind)));
    }
    options.hashes = hashesOne.has_value() || hashesTwo.has_value();
    addOptionFacts(job, options, {});
    if (request.addition) {
        job.facts[0].second = "record";
        job.recording = true;
    }
    job.columns = columnsFor(request.format, options);
    const bool bothHoldAttributes = holdsAttributes(run.slotOne) && holdsAttributes(run.slotTwo);
    if (options.attributes) {
        for (int i = 0; i < 2; ++i) {
            const auto [slot, file] = run.slot(i);
            if (run.note.detail.empty() && !holdsAttributes(*file))
                run.note.detail =
                    detailLine(slotName(slot), files.path(slot), text::kWhyNoAttributes);
        }
    }
    // What both snapshots hold is compared, asked for or not; only the columns wait for
    // the option.
    options.attributes = bothHoldAttributes;
    return std::nullopt;
}

JobResult writeReport(CompareRun& run) {
    const ReportPlan plan{run.report,
                          run.request.resultPath,
                          run.request.format,
                          run.job,
                          nullptr,
                          run.request.addition.get(),
                          run.note};
    return finishReport(run.ending, plan, [&](DifferenceSink& sink) {
        const MappedSnapshotView before(run.slotOne, run.files.path(Slot::Index), *run.keys[0]);
        const MappedSnapshotView after(run.slotTwo, {}, *run.keys[1]);
        return compareBeforeAfter(before, after, sink, run.stop(), run.options);
    });
}

}  // namespace

JobResult compareSnapshots(CompareRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    ReportJob job;
    return guarded(ending, [&]() -> JobResult {
        CompareRun run{request, ending, job, context.snapshots};
        return runStages(run, {checkSlots, openTheReport, readSlots, settleOptions}, writeReport);
    });
}

}  // namespace moheng
