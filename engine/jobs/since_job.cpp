// A folder compared with a snapshot saved of it before, and saved anew when asked.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"

namespace moheng {
namespace {

using namespace jobkit;

// Everything the job's stages share.
struct SinceRun {
    const SinceRequest& request;
    JobEnding& ending;
    ReportJob& job;
    // Opened once: the header, the hash facts and the body all come through it.
    OpenedSavedSnapshot saved = {};
    CompareOptions options = {};
    CompletionNote note = {};
    // The saved patterns bound both sides: a "!" among the extra ones cannot bring back
    // what the snapshot never recorded. The extra ones leave out of both sides alike.
    std::shared_ptr<const ExcludeRules> savedRules = nullptr;
    std::shared_ptr<const ExcludeRules> allRules = nullptr;
    std::function<bool(std::string_view, bool)> leftOut = {};
    std::optional<HashFacts> hashFacts = std::nullopt;
    std::optional<SnapshotKeys> keys = std::nullopt;
    // What a baseline saved of the folder as found may later trust (saveNowTo).
    SnapshotStart walkStarted = {};
    ProfileFile savedFile = {};
    SavedBodyStatus body = SavedBodyStatus::Stopped;
    std::optional<EarlierHashes> earlier = std::nullopt;
    Listing listing = {};
    std::optional<Snapshot> now = std::nullopt;
    ReportFile report = {};

    const SavedSnapshotInfo& info() const { return saved.info(); }
    const JobContext& context() const { return ending.context(); }
    JobResult incomplete(std::string_view who, const std::string& what, std::string_view why) {
        return ending.fail(text::kSnapshotsIncomplete, found(who, what, why));
    }
    JobResult savedIncomplete(std::string_view why) {
        return incomplete(text::kWhoSavedSnapshot, request.savedPath, why);
    }
};

// The saved snapshot's header read and its patterns sound; the report's place looks
// writable. Found before the folder is read, which may take long.
Ended openSaved(SinceRun& run) {
    const SinceRequest& request = run.request;
    JobEnding& ending = run.ending;
    if (ending.stopAsked()) return ending.stop();
    const SavedHeaderRead header = run.saved.open(request.savedPath);
    if (header.status != SavedHeaderStatus::Read)
        return ending.fail(
            text::kSnapshotsIncomplete,
            headerNotRead(text::kWhoSavedSnapshot, request.savedPath, header.status, header.error));
    // A pattern that could never have been saved (too long, matching nothing) would be
    // dropped, and what it left out reported as deleted.
    for (const std::string& pattern : run.info().exclude) {
        if (!ExcludeRules().add(pattern)) return run.savedIncomplete(text::kWhyDamaged);
    }
    if (auto failure = resultLocationProblem(request.resultPath))
        return ending.fail(text::kReportNotWritten, std::move(*failure));
    ending.context().host.lock();
    return std::nullopt;
}

// The folder now, as the snapshot was taken: the same depth and exclusions; what the
// report says of the job and what it compares.
Ended settleOptions(SinceRun& run) {
    const SinceRequest& request = run.request;
    const SavedSnapshotInfo& info = run.info();
    const std::stop_token& stop = run.context().stop;
    std::vector<std::string> patterns = info.exclude;
    patterns.insert(patterns.end(), request.exclude.begin(), request.exclude.end());
    ReportJob& job = run.job;
    job.facts = {{"job", "since"},
                 {"saved", request.savedPath},
                 {"folder", absoluteFolder(request.folder)},
                 {"recursive", info.recursive ? "1" : "0"},
                 {"taken1", info.taken},
                 {"taken2", nowText()}};
    if (request.format != ReportFormat::Text) addOptionFacts(job, request.options, patterns);
    CompareOptions& options = run.options;
    options = optionsFor(request.format, request.options);
    job.columns = columnsFor(request.format, options);
    // Attributes are compared whenever the snapshot holds them, asked for or not (the
    // columns only when asked); a snapshot without them compares as before.
    if (options.attributes && !info.attributes) {
        run.note.detail =
            detailLine(text::kWhoSavedSnapshot, request.savedPath, text::kWhyNoAttributes);
    }
    options.attributes = info.attributes;
    run.savedRules = compileRules(info.exclude, stop);
    run.allRules = compileRules(patterns, stop);
    if (!run.allRules->empty()) {
        run.leftOut = [savedRules = run.savedRules, allRules = run.allRules](std::string_view path,
                                                                             bool isFolder) {
            return savedRules->excludes(path, isFolder) || allRules->excludes(path, isFolder);
        };
    }
    if (!info.exclude.empty() &&
        std::any_of(request.exclude.begin(), request.exclude.end(),
                    [](const std::string& p) { return p.starts_with('!'); }))
        addDetail(run.note.detail,
                  detailLine(text::kWhoSavedSnapshot, request.savedPath, text::kWhyNotRecorded));
    // A snapshot that holds hashes is checked by content too.
    run.hashFacts = hashFactsIn(run.saved.commentLines());
    options.hashes = run.hashFacts.has_value();
    run.keys = SnapshotKeys::inEncoding(info.encoding);
    if (run.hashFacts && !request.saveNowTo.empty())
        run.walkStarted = snapshotStartsNow(run.context().snapshots.directory());
    return std::nullopt;
}

// The saved file is read, checked and its digests taken on a second thread while the
// folder is walked; what went wrong is told in the order it always was.
Ended walkBesideReading(SinceRun& run) {
    const SinceRequest& request = run.request;
    Ended walkEnded;
    inParallelWhileWanted(
        run.context().stop,
        [&] {
            walkEnded =
                walkWithTimes({request.folder, run.info().recursive, EntryForm::Relative,
                               run.leftOut, run.options.attributes, run.hashFacts.has_value()},
                              run.ending, run.listing);
            return !walkEnded && run.listing.top == Listing::TopFolderState::Read;
        },
        [&](std::stop_token readerStop) {
            run.savedFile = run.saved.readWhole(readerStop);
            if (run.savedFile.status() != ReadStatus::Read || !run.keys) return;
            run.body = run.saved.check(run.savedFile, *run.keys, readerStop);
            if (run.hashFacts && !request.verifyAll &&
                (run.body == SavedBodyStatus::Sound || run.body == SavedBodyStatus::Unsealed))
                run.earlier =
                    EarlierHashes::of(MappedSnapshotView(run.savedFile, std::string(), *run.keys),
                                      run.hashFacts->kind);
        });
    if (walkEnded) return walkEnded;
    if (run.listing.top != Listing::TopFolderState::Read)
        return run.ending.fail(text::kSnapshotsIncomplete,
                               noEntries(text::kWhoFolder, request.folder, run.listing));
    return std::nullopt;
}

Ended openTheReport(SinceRun& run) {
    const SinceRequest& request = run.request;
    // Written over the saved snapshot, the report would destroy what it is made from.
    if (run.saved.isAt(request.resultPath))
        return run.ending.fail(text::kReportNotWritten,
                               Failure{text::kWhoResult, request.resultPath, FailedAccess::Write});
    if (auto failure = openReport(run.report, request.resultPath, run.context()))
        return run.ending.fail(text::kReportNotWritten, std::move(*failure));
    return std::nullopt;
}

// Nothing of the saved file is believed before the whole of it is checked.
Ended checkSaved(SinceRun& run) {
    const SinceRequest& request = run.request;
    JobEnding& ending = run.ending;
    const ProfileFile& savedFile = run.savedFile;
    if (savedFile.status() == ReadStatus::Stopped || ending.stopAsked()) {
        run.report.abandon();
        return ending.stop();
    }
    if (savedFile.status() != ReadStatus::Read) {
        run.report.abandon();
        return ending.fail(
            savedFile.outOfMemory() ? text::kOutOfMemory : text::kSnapshotsIncomplete,
            notRead(text::kWhoSavedSnapshot, request.savedPath, savedFile));
    }
    if (!run.keys) {
        run.report.abandon();
        return run.savedIncomplete(whyUnconvertible(run.info().encoding));
    }
    switch (run.body) {
        case SavedBodyStatus::Sound:
            break;
        case SavedBodyStatus::Stopped:
            run.report.abandon();
            return ending.stop();
        case SavedBodyStatus::Damaged:
            run.report.abandon();
            return run.savedIncomplete(text::kWhyDamaged);
        case SavedBodyStatus::Unsealed:
            addDetail(run.note.detail,
                      detailLine(text::kWhoSavedSnapshot, request.savedPath, text::kWhyUnsealed));
            break;
    }
    return std::nullopt;
}

// A file read now without success is told by the comparison, as unreadable.
Ended hashNow(SinceRun& run) {
    if (run.hashFacts && !hashListing(run.request.folder, run.listing,
                                      {run.hashFacts->kind, false, std::move(run.earlier),
                                       run.hashFacts, run.request.rereadTrusted},
                                      run.ending)) {
        run.report.abandon();
        return run.ending.stop();
    }
    run.now.emplace(run.listing);
    return std::nullopt;
}

// The saved file is slot 1 and its own index: the comment lines are no sections.
JobResult writeReport(SinceRun& run) {
    const SinceRequest& request = run.request;
    const ListingSnapshotView now(*run.now);
    const ReportPlan plan{run.report,         request.resultPath,     request.format, run.job,
                          &request.savedPath, request.addition.get(), run.note};
    const std::stop_token& stop = run.context().stop;
    return finishReport(run.ending, plan, [&](DifferenceSink& sink) {
        // Its names walked from the file read, not read again by name.
        const MappedSnapshotView saved(run.savedFile, std::string(), *run.keys);
        if (!run.leftOut) return compareBeforeAfter(saved, now, sink, stop, run.options);
        const FilteredSnapshotView before(saved, [&](std::string_view name) {
            return run.savedRules->excludesFile(name) || run.allRules->excludesFile(name);
        });
        return compareBeforeAfter(before, now, sink, stop, run.options);
    });
}

// The folder as found becomes the snapshot to check against next time. The report
// stands when it cannot be saved; the job fails all the same, the old snapshot whole.
void saveNow(SinceRun& run, JobResult& reported) {
    const SinceRequest& request = run.request;
    SavedSnapshotInfo nowInfo = run.info();
    nowInfo.folder = absoluteFolder(request.folder);
    nowInfo.taken = nowText();
    nowInfo.sealed = true;
    if (run.hashFacts)
        run.now->setHeader(
            hashHeaderLines({run.hashFacts->kind, trustBoundary(run.walkStarted, run.listing)}));
    const FileWrite written = writeSavedSnapshot(request.saveNowTo, nowInfo, *run.now);
    if (written) return;
    Failure failure = notWritten(text::kWhoSavedSnapshot, request.saveNowTo, written.error);
    reported.outcome = JobOutcome::Failed;
    reported.message = withDetail(text::kSnapshotNotWritten, failureLine(failure));
    reported.failure = std::move(failure);
}

// Only a whole report saves the folder as found.
JobResult reportThenSaveNow(SinceRun& run) {
    JobResult reported = writeReport(run);
    if (reported.outcome == JobOutcome::Completed && !run.request.saveNowTo.empty())
        saveNow(run, reported);
    return reported;
}

}  // namespace

JobResult compareWithSaved(SinceRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    ReportJob job;
    return guarded(ending, [&]() -> JobResult {
        SinceRun run{request, ending, job};
        return runStages(
            run, {openSaved, settleOptions, walkBesideReading, openTheReport, checkSaved, hashNow},
            reportThenSaveNow);
    });
}

}  // namespace moheng
