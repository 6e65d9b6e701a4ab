#include "engine/jobs.h"

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/messages.h"
#include "engine/report_file.h"

namespace moheng {
namespace {

// Every way out of a report: tell the user, enable the controls, give the outcome.
JobOutcome finish(const JobContext& context, ControlSet unlockSet, JobOutcome outcome,
                  std::string_view message, std::string_view title) {
    context.host.inform(message, title);
    context.host.unlock(unlockSet);
    return outcome;
}

JobOutcome refuseIncomplete(const JobContext& context, ControlSet unlockSet) {
    return finish(context, unlockSet, JobOutcome::Failed, text::kSnapshotsIncomplete,
                  text::kRefusalTitle);
}

JobOutcome refuseReport(const JobContext& context, ControlSet unlockSet) {
    return finish(context, unlockSet, JobOutcome::Failed, text::kReportNotWritten,
                  text::kRefusalTitle);
}

// A report written over a snapshot file would destroy the snapshot it is made from.
bool openReport(ReportFile& report, const std::string& path, const JobContext& context) {
    return !context.snapshots.isSnapshotFile(path) && report.open(path);
}

JobOutcome stopped(const JobContext& context, ControlSet unlockSet) {
    context.host.unlock(unlockSet);
    return JobOutcome::Stopped;
}

// Closes the report; a report that could not be written whole is a failure, not a
// completion, and no editor is started on it.
JobOutcome completeReport(ReportFile& report, const std::string& path, const JobContext& context,
                          ControlSet unlockSet) {
    if (!report.close()) return refuseReport(context, unlockSet);
    // Asked to stop meanwhile (the window is closing): the report stands, but nobody is
    // left to tell, and no editor should open after the program has gone.
    if (context.stop.stop_requested()) return stopped(context, unlockSet);
    context.host.inform(text::kDone, text::kCompletionTitle);
    context.editor.open(path);
    context.host.unlock(unlockSet);
    return JobOutcome::Completed;
}

// The walk looks at the stop request only between subfolders, so a flat listing or a
// folder without subfolders never sees it; the job asks as well.
bool stopAsked(const Listing& listing, const JobContext& context) {
    return listing.stopped || context.stop.stop_requested();
}

// Runs the two tasks side by side on two threads, or one after the other when no thread
// can be had.
void inParallel(const std::function<void()>& first, const std::function<void()>& second) {
    std::thread helper;
    try {
        helper = std::thread(second);
    } catch (const std::system_error&) {
        second();
    }
    first();
    if (helper.joinable()) helper.join();
}

}  // namespace

JobOutcome runTwoFolderJob(TwoFolderRequest request, const JobContext& context) {
    const ListingOptions options{request.recursive,
                                 request.recursive ? EntryForm::Relative : EntryForm::Name, false};
    const Listing a = listFolder(request.folderA, options, context.stop);
    if (stopAsked(a, context)) return stopped(context, ControlSet::ModeTwoUnlock);
    const Snapshot slotOne(a);
    context.snapshots.write(Slot::One, slotOne, false);

    // B is listed only once slot 1 and the index are written.
    const Listing b = listFolder(request.folderB, options, context.stop);
    if (stopAsked(b, context)) return stopped(context, ControlSet::ModeTwoUnlock);
    const Snapshot slotTwo(b);
    context.snapshots.write(Slot::Two, slotTwo, false);
    return writeTwoFolderReport(request.resultPath, slotOne, b.entries, slotTwo, context);
}

JobOutcome writeTwoFolderReport(const std::string& resultPath, const Snapshot& slotOne,
                                const TextList& bEntries, const Snapshot& slotTwo,
                                const JobContext& context) {
    constexpr ControlSet unlockSet = ControlSet::ModeTwoUnlock;
    if (!context.snapshots.allExist()) return refuseIncomplete(context, unlockSet);
    context.host.lock();
    ReportFile report;
    if (!openReport(report, resultPath, context)) return refuseReport(context, unlockSet);

    std::vector<char> bInA;
    std::vector<char> aInB;
    inParallel(
        [&] {
            bInA =
                slotOne.containsEach(bEntries.count(), [&](std::size_t i) { return bEntries[i]; });
        },
        [&] {
            aInB = slotTwo.containsEach(slotOne.sectionCount(),
                                        [&](std::size_t i) { return slotOne.sectionName(i); });
        });

    report.writeHeading(text::kHeadingOnlyInB);
    for (std::size_t i = 0; i < bEntries.count(); ++i) {
        if (!bInA[i]) report.writeLine(bEntries[i]);
    }
    report.writeHeading(text::kHeadingOnlyInA);
    for (std::size_t i = 0; i < slotOne.sectionCount(); ++i) {
        if (!aInB[i]) report.writeLine(slotOne.sectionName(i));
    }
    return completeReport(report, resultPath, context, unlockSet);
}

JobOutcome runSnapshotJob(SnapshotRequest request, const JobContext& context) {
    constexpr ControlSet unlockSet = ControlSet::SnapshotUnlock;
    context.host.lock();
    const Listing listing =
        listFolder(request.folder, {request.recursive, EntryForm::Full, true}, context.stop);
    if (stopAsked(listing, context)) return stopped(context, unlockSet);
    context.snapshots.write(request.slot == Slot::Two ? Slot::Two : Slot::One, listing, true);
    if (request.recursive) {
        context.host.unlock(unlockSet);
        context.host.inform(text::kDoneRecursiveSnapshot, text::kRefusalTitle);
    } else {
        context.host.inform(text::kDone, text::kCompletionTitle);
        context.host.unlock(unlockSet);
    }
    return JobOutcome::Completed;
}

JobOutcome compareSnapshots(CompareRequest request, const JobContext& context) {
    constexpr ControlSet unlockSet = ControlSet::ModeOneUnlock;
    if (context.stop.stop_requested()) return stopped(context, unlockSet);
    if (!context.snapshots.allExist()) return refuseIncomplete(context, unlockSet);
    context.host.lock();
    ReportFile report;
    if (!openReport(report, request.resultPath, context)) return refuseReport(context, unlockSet);

    const SnapshotKeys keys;
    ProfileFile slotOne;
    ProfileFile slotTwo;
    inParallel([&] { slotOne = context.snapshots.read(Slot::One); },
               [&] { slotTwo = context.snapshots.read(Slot::Two); });

    // Added: what snapshot 2 holds and snapshot 1 lacks, so that the report depends only
    // on the two snapshots and not on what ran before.
    report.writeHeading(text::kHeadingAdded);
    slotOne.findEach(
        static_cast<std::uint32_t>(slotTwo.sectionCount()),
        [&](std::uint32_t i) { return slotTwo.sectionName(i); },
        [&](std::uint32_t i, std::optional<std::uint32_t> before) {
            if (!isPresent(slotOne, before, keys)) report.writeLine(slotTwo.sectionName(i));
        });

    // The index is walked once, as it is read, rather than kept. The modified entries are
    // few, so they wait in memory for their heading, which comes after the deleted ones.
    TextList modified;
    report.writeHeading(text::kHeadingDeleted);
    std::vector<char> deleted;
    std::vector<std::string_view> timesBefore;
    std::vector<std::string_view> timesAfter;
    forEachSectionNameBatch(context.snapshots.path(Slot::Index), [&](const TextList& batch) {
        const auto count = static_cast<std::uint32_t>(batch.count());
        const auto nameAt = [&batch](std::uint32_t i) { return batch[i]; };
        deleted.assign(count, 0);
        timesBefore.assign(count, {});
        timesAfter.assign(count, {});
        inParallel(
            [&] {
                slotTwo.findEach(count, nameAt,
                                 [&](std::uint32_t i, std::optional<std::uint32_t> s) {
                                     deleted[i] = !isPresent(slotTwo, s, keys);
                                     if (s) timesAfter[i] = slotTwo.value(*s, keys.timeKey);
                                 });
            },
            [&] {
                slotOne.findEach(count, nameAt,
                                 [&](std::uint32_t i, std::optional<std::uint32_t> s) {
                                     if (s) timesBefore[i] = slotOne.value(*s, keys.timeKey);
                                 });
            });
        for (std::uint32_t i = 0; i < count; ++i) {
            if (deleted[i]) report.writeLine(batch[i]);
            // Modified: both times known and different; missing from one side never counts.
            if (!timesBefore[i].empty() && !timesAfter[i].empty() &&
                timesBefore[i] != timesAfter[i])
                modified.append(batch[i]);
        }
    });
    report.writeHeading(text::kHeadingModified);
    for (std::size_t i = 0; i < modified.count(); ++i) report.writeLine(modified[i]);
    return completeReport(report, request.resultPath, context, unlockSet);
}

}  // namespace moheng
