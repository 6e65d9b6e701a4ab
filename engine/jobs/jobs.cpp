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

JobResult compareWithSaved(SinceRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    ReportJob job;
    return guarded(ending, [&]() -> JobResult {
        if (context.stop.stop_requested()) return ending.stop();
        const auto incomplete = [&](std::string_view who, const std::string& what,
                                    std::string_view why) {
            return ending.fail(text::kSnapshotsIncomplete, found(who, what, why));
        };
        // Opened once: the header, the hash facts and the body all come through it.
        OpenedSavedSnapshot savedSnapshot;
        const SavedHeaderStatus header = savedSnapshot.open(request.savedPath);
        const SavedSnapshotInfo& info = savedSnapshot.info();
        if (header != SavedHeaderStatus::Read)
            return incomplete(text::kWhoSavedSnapshot, request.savedPath, whyNotRead(header));
        // A pattern that could never have been saved (too long, matching nothing) would be
        // dropped, and what it left out reported as deleted.
        for (const std::string& pattern : info.exclude) {
            if (!ExcludeRules().add(pattern))
                return incomplete(text::kWhoSavedSnapshot, request.savedPath, text::kWhyDamaged);
        }
        if (auto failure = resultLocationProblem(request.resultPath))
            return ending.fail(text::kReportNotWritten, std::move(*failure));
        context.host.lock();

        // The folder now, as the snapshot was taken: the same depth and exclusions.
        std::vector<std::string> patterns = info.exclude;
        patterns.insert(patterns.end(), request.exclude.begin(), request.exclude.end());
        job.facts = {{"job", "since"},
                     {"saved", request.savedPath},
                     {"folder", absoluteFolder(request.folder)},
                     {"recursive", info.recursive ? "1" : "0"},
                     {"taken1", info.taken},
                     {"taken2", nowText()}};
        if (request.format != ReportFormat::Text) addOptionFacts(job, request.options, patterns);
        CompareOptions options = optionsFor(request.format, request.options);
        job.columns = columnsFor(request.format, options);
        // Attributes are compared whenever the snapshot holds them, asked for or not (the
        // columns only when asked); a snapshot without them compares as before.
        CompletionNote note;
        if (options.attributes && !info.attributes) {
            note.detail =
                detailLine(text::kWhoSavedSnapshot, request.savedPath, text::kWhyNoAttributes);
        }
        options.attributes = info.attributes;
        // The saved patterns bound both sides: a "!" among the extra ones cannot bring back
        // what the snapshot never recorded. The extra ones leave out of both sides alike.
        const std::shared_ptr<const ExcludeRules> savedRules =
            compileRules(info.exclude, context.stop);
        const std::shared_ptr<const ExcludeRules> allRules = compileRules(patterns, context.stop);
        std::function<bool(std::string_view, bool)> leftOut;
        if (!allRules->empty()) {
            leftOut = [savedRules, allRules](std::string_view path, bool isFolder) {
                return savedRules->excludes(path, isFolder) || allRules->excludes(path, isFolder);
            };
        }
        if (!info.exclude.empty() &&
            std::any_of(request.exclude.begin(), request.exclude.end(),
                        [](const std::string& p) { return p.starts_with('!'); }))
            addDetail(note.detail, detailLine(text::kWhoSavedSnapshot, request.savedPath,
                                              text::kWhyNotRecorded));
        // A snapshot that holds hashes is checked by content too.
        const std::optional<HashFacts> hashFacts = hashFactsIn(savedSnapshot.commentLines());
        options.hashes = hashFacts.has_value();
        // The saved file is read, checked and its digests taken on a second thread while
        // the folder is walked; what went wrong is told in the order it always was.
        const std::optional<SnapshotKeys> keys = SnapshotKeys::inEncoding(info.encoding);
        ProfileFile savedFile;
        SavedBodyStatus body = SavedBodyStatus::Stopped;
        std::optional<EarlierHashes> earlier;
        Listing listing;
        std::optional<JobResult> walkEnded;
        // What a baseline saved of the folder as found may later trust (saveNowTo).
        const SnapshotStart walkStarted = hashFacts && !request.saveNowTo.empty()
                                              ? snapshotStartsNow(context.snapshots.directory())
                                              : SnapshotStart{};
        inParallelWhileWanted(
            context.stop,
            [&] {
                walkEnded = walkWithTimes({request.folder, info.recursive, EntryForm::Relative,
                                           leftOut, options.attributes, hashFacts.has_value()},
                                          ending, listing);
                return !walkEnded && listing.top == Listing::TopFolderState::Read;
            },
            [&](std::stop_token readerStop) {
                savedFile = savedSnapshot.readWhole(readerStop);
                if (savedFile.status() != ReadStatus::Read || !keys) return;
                body = savedSnapshot.check(savedFile, *keys, readerStop);
                if (hashFacts && !request.verifyAll &&
                    (body == SavedBodyStatus::Sound || body == SavedBodyStatus::Unsealed))
                    earlier = EarlierHashes::of(MappedSnapshotView(savedFile, std::string(), *keys),
                                                hashFacts->kind);
            });
        if (walkEnded) return *walkEnded;
        if (listing.top != Listing::TopFolderState::Read)
            return incomplete(text::kWhoFolder, request.folder, whyNoEntries(listing));

        ReportFile report;
        // Written over the saved snapshot, the report would destroy what it is made from.
        if (savedSnapshot.isAt(request.resultPath))
            return ending.fail(text::kReportNotWritten,
                               Failure{text::kWhoResult, request.resultPath, FailedAccess::Write});
        if (auto failure = openReport(report, request.resultPath, context))
            return ending.fail(text::kReportNotWritten, std::move(*failure));
        if (savedFile.status() == ReadStatus::Stopped || context.stop.stop_requested()) {
            report.abandon();
            return ending.stop();
        }
        if (savedFile.status() != ReadStatus::Read) {
            report.abandon();
            return ending.fail(
                savedFile.outOfMemory() ? text::kOutOfMemory : text::kSnapshotsIncomplete,
                notRead(text::kWhoSavedSnapshot, request.savedPath, savedFile));
        }
        if (!keys) {
            report.abandon();
            return incomplete(text::kWhoSavedSnapshot, request.savedPath,
                              whyUnconvertible(info.encoding));
        }
        // Nothing of the file is believed before the whole of it is checked.
        switch (body) {
            case SavedBodyStatus::Sound:
                break;
            case SavedBodyStatus::Stopped:
                report.abandon();
                return ending.stop();
            case SavedBodyStatus::Damaged:
                report.abandon();
                return incomplete(text::kWhoSavedSnapshot, request.savedPath, text::kWhyDamaged);
            case SavedBodyStatus::Unsealed:
                addDetail(note.detail, detailLine(text::kWhoSavedSnapshot, request.savedPath,
                                                  text::kWhyUnsealed));
                break;
        }
        if (hashFacts) {
            // A file read now without success is told by the comparison, as unreadable.
            if (!hashListing(
                    request.folder, listing,
                    {hashFacts->kind, false, std::move(earlier), hashFacts, request.rereadTrusted},
                    ending)) {
                report.abandon();
                return ending.stop();
            }
        }
        Snapshot nowSnapshot(listing);
        const ListingSnapshotView now(nowSnapshot);
        // The saved file is slot 1 and its own index: the comment lines are no sections.
        const ReportPlan plan{report, request.resultPath, request.format,
                              job,    &request.savedPath, request.addition.get(),
                              note};
        JobResult reported = finishReport(ending, plan, [&](DifferenceSink& sink) {
            // Its names walked from the file read, not read again by name.
            const MappedSnapshotView saved(savedFile, std::string(), *keys);
            if (!leftOut) return compareBeforeAfter(saved, now, sink, context.stop, options);
            const FilteredSnapshotView before(saved, [&](std::string_view name) {
                return savedRules->excludesFile(name) || allRules->excludesFile(name);
            });
            return compareBeforeAfter(before, now, sink, context.stop, options);
        });
        if (reported.outcome != JobOutcome::Completed || request.saveNowTo.empty()) return reported;
        // The folder as found becomes the snapshot to check against next time.
        SavedSnapshotInfo nowInfo = info;
        nowInfo.folder = absoluteFolder(request.folder);
        nowInfo.taken = nowText();
        nowInfo.sealed = true;
        if (hashFacts)
            nowSnapshot.setHeader(
                hashHeaderLines({hashFacts->kind, trustBoundary(walkStarted, listing)}));
        int error = 0;
        if (!writeSavedSnapshot(request.saveNowTo, nowInfo, nowSnapshot, &error)) {
            // The report stands; the job fails all the same, the old snapshot whole.
            Failure failure = notWritten(text::kWhoSavedSnapshot, request.saveNowTo, error);
            reported.outcome = JobOutcome::Failed;
            reported.message = withDetail(text::kSnapshotNotWritten, failureLine(failure));
            reported.failure = std::move(failure);
        }
        return reported;
    });
}

// ---- end of saved snapshots ----

JobResult exportSnapshot(ExportRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    return guarded(ending, [&]() -> JobResult {
        if (context.stop.stop_requested()) return ending.stop();
        const auto incomplete = [&](std::string_view who, const std::string& what,
                                    std::string_view why) {
            return ending.fail(text::kSnapshotsIncomplete, found(who, what, why));
        };
        const bool fromSlot = request.source == "1" || request.source == "2";
        const Slot slot = request.source == "1" ? Slot::One : Slot::Two;
        const std::string sourcePath = fromSlot ? context.snapshots.path(slot) : request.source;
        const std::string_view who = fromSlot ? slotName(slot) : text::kWhoSavedSnapshot;
        // Written over its source, the table would destroy what it is made from.
        const auto overSource = [&] { return context.snapshots.isSnapshotFile(request.outPath); };
        OpenedSavedSnapshot saved;
        ProfileFile file;
        std::string folder;
        std::optional<SnapshotKeys> keys;
        if (fromSlot) {
            if (!context.snapshots.exists(slot))
                return incomplete(who, sourcePath, text::kWhyMissing);
            if (isMarkedScratch(sourcePath)) return incomplete(who, sourcePath, text::kWhyScratch);
            if (overSource())
                return ending.fail(text::kReportNotWritten,
                                   Failure{text::kWhoResult, request.outPath, FailedAccess::Write});
            context.host.lock();
            file = context.snapshots.read(slot, context.stop);
            folder = readSnapshotOrigin(sourcePath).folder.value_or(std::string());
        } else {
            const SavedHeaderStatus header = saved.open(sourcePath);
            if (header != SavedHeaderStatus::Read)
                return incomplete(who, sourcePath, whyNotRead(header));
            if (overSource() || saved.isAt(request.outPath))
                return ending.fail(text::kReportNotWritten,
                                   Failure{text::kWhoResult, request.outPath, FailedAccess::Write});
            context.host.lock();
            file = saved.readWhole(context.stop);
        }
        if (context.stop.stop_requested()) return ending.stop();
        if (file.status() != ReadStatus::Read)
            return ending.fail(file.outOfMemory() ? text::kOutOfMemory : text::kSnapshotsIncomplete,
                               notRead(who, sourcePath, file));
        const std::string encoding =
            fromSlot ? recordedEncoding(file.bytes()) : saved.info().encoding;
        keys = SnapshotKeys::inEncoding(encoding);
        if (!keys) return incomplete(who, sourcePath, whyUnconvertible(encoding));
        if (!fromSlot) {
            const SavedBodyStatus body = saved.check(file, *keys, context.stop);
            if (body == SavedBodyStatus::Stopped) return ending.stop();
            if (body == SavedBodyStatus::Damaged)
                return incomplete(who, sourcePath, text::kWhyDamaged);
        }
        const ExportFields fields =
            fromSlot ? ExportFields{holdsAttributes(file), readHashFacts(sourcePath).has_value()}
                     : ExportFields{saved.info().attributes,
                                    hashFactsIn(saved.commentLines()).has_value()};
        int error = 0;
        switch (writeSnapshotExport(MappedSnapshotView(file, {}, *keys), folder, request.outPath,
                                    context.stop, error, fields)) {
            case ExportStatus::Stopped:
                return ending.stop();
            case ExportStatus::NotWritten:
                return ending.fail(text::kReportNotWritten,
                                   notWritten(text::kWhoResult, request.outPath, error));
            case ExportStatus::Written:
                break;
        }
        return ending.completeSnapshot(false, {});
    });
}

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
