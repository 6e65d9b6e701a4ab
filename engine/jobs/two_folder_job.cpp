// Two folders compared: each listed into a scratch slot, their contents read when asked,
// and the report written.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/archive/archive_hash.h"
#include "engine/archive/archive_listing.h"
#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/compare/content_differences.h"
#include "engine/content/by_content.h"
#include "engine/content/content_compare.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"

namespace moheng {
namespace {

using namespace jobkit;

// Deletes the two-folder job's scratch files however the job ends; a kill leaves them to
// the run folder's next owner, and no comparison reads them.
struct ScratchSnapshots {
    SnapshotFiles files;
    ~ScratchSnapshots() { files.deleteAll(); }
};

ContentComparison asContentComparison(ArchiveContentComparison&& read, bool withTextRules) {
    ContentComparison out;
    out.verdicts = std::move(read.verdicts);
    if (withTextRules) out.textRulesNeeded = std::move(read.textRulesNeeded);
    out.bytesRead = read.bytesRead;
    out.pairsRead = read.pairsRead;
    out.stopped = read.stopped;
    return out;
}

// How the pairs' contents are compared: compareContents, or an archive's reader.
using ContentReader = std::function<ContentComparison(const ContentSide&, const ContentSide&,
                                                      const std::vector<EntryPair>&,
                                                      const ContentOptions&, std::stop_token)>;

// An archive on one side: its entries streamed against the folder's files on the other,
// what its listing compared already taken. error gets the reader's words when the archive
// turned out damaged.
ContentReader archiveReader(const std::string& path, const ArchiveListing& archive, bool isA,
                            std::string& error) {
    return [&path, &archive, isA, &error](const ContentSide& a, const ContentSide& b,
                                          const std::vector<EntryPair>& pairs,
                                          const ContentOptions& options, std::stop_token stop) {
        std::vector<EntryPair> archiveFirst = pairs;
        if (!isA) {
            for (EntryPair& pair : archiveFirst) std::swap(pair.a, pair.b);
        }
        ArchiveContentComparison read = compareArchiveWithFolder(
            path, archive, isA ? a.listing : b.listing, isA ? b.listing : a.listing, archiveFirst,
            stop, options.sameText);
        error = read.error;
        return asContentComparison(std::move(read), options.sameText != 0);
    };
}

// One folder of the two, or an archive in its place.
struct Side {
    const std::string& folder;
    std::string_view who;
    Listing listing;
    std::optional<ArchiveListing> archive;
    std::optional<Snapshot> snapshot;
};

// Everything the job's stages share.
struct TwoFolderRun {
    TwoFolderRequest& request;
    JobEnding& ending;
    ReportJob& job;
    const SnapshotFiles& files;
    const CompareOptions options;
    ProgressMeter meter;
    const EntryForm form;
    const std::function<bool(std::string_view, bool)> exclude;
    // The text report keeps its sections: there a same-text pair is simply equal.
    const bool tellSameText;
    CompletionNote note;
    Side a;
    Side b;
    std::vector<Difference> differ;
    std::vector<Difference> sameText;
    std::vector<Difference> missing;
    std::vector<Difference> extra;

    TwoFolderRun(TwoFolderRequest& request, JobEnding& ending, ReportJob& job,
                 const SnapshotFiles& files)
        : request(request),
          ending(ending),
          job(job),
          files(files),
          options(optionsFor(request.format, request.options)),
          meter(ending.context().host, 0),
          form(request.recursive ? EntryForm::Relative : EntryForm::Name),
          exclude(excludeFilter(compileRules(request.exclude, ending.context().stop))),
          tellSameText(request.sameText != 0 && request.format != ReportFormat::Text),
          a{request.folderA, text::kWhoFolderA, {}, {}, {}},
          b{request.folderB, text::kWhoFolderB, {}, {}, {}} {}

    const JobContext& context() const { return ending.context(); }
    bool anArchive() const { return a.archive || b.archive; }
    // The side that is an archive, when one is.
    const Side& archiveSide() const { return a.archive ? a : b; }
};

// Two archives: both sides' files hashed as each archive streams by; the text rules do not
// apply. error gets the reader's words, and errorInB where, when an archive turned out
// damaged.
ContentReader twoArchivesReader(TwoFolderRun& run, std::string& error, bool& errorInB) {
    return [&run, &error, &errorInB](const ContentSide&, const ContentSide&,
                                     const std::vector<EntryPair>& pairs, const ContentOptions&,
                                     std::stop_token stop) {
        ArchiveContentComparison read =
            compareArchives(run.a.folder, run.a.listing, run.b.folder, run.b.listing, pairs, stop);
        error = read.error;
        errorInB = read.errorInB;
        return asContentComparison(std::move(read), false);
    };
}

// Found before the folders are read, which may take long.
Ended checkInputs(TwoFolderRun& run) {
    if (auto failure = resultLocationProblem(run.request.resultPath))
        return run.ending.fail(text::kReportNotWritten, std::move(*failure));
    for (const Side* side : {&run.a, &run.b}) {
        if (isArchiveFile(side->folder)) continue;
        const Listing::TopFolderState state = topFolderState(side->folder);
        if (state == Listing::TopFolderState::Read) continue;
        Listing unread;
        unread.top = state;
        return run.ending.fail(text::kSnapshotsIncomplete,
                               noEntries(side->who, side->folder, unread));
    }
    return std::nullopt;
}

// Moves are told by time and size, but those are looked up for the leftovers only, after
// the walks. Content needs each file's size, type and a link's target.
ListingOptions listingOptionsOf(TwoFolderRun& run) {
    const TwoFolderRequest& request = run.request;
    ListingOptions options =
        run.meter.options(request.recursive, run.form, request.content || request.byContent);
    options.withAttributes = run.options.attributes || request.content;
    options.withIdentity = request.byContent;
    options.exclude = run.exclude;
    return options;
}

// With content and the other side's folder listed already, the archive's files are
// compared with that folder's as the archive is listed, so that it is read once.
Ended listArchiveSide(TwoFolderRun& run, Side& side, const ListingOptions& options,
                      const Listing* other) {
    JobEnding& ending = run.ending;
    const ArchiveComparedWith with{other != nullptr ? *other : side.listing, run.request.sameText};
    side.archive = listArchive(side.folder, options, side.listing, ending.context().stop,
                               run.request.content && other != nullptr ? &with : nullptr);
    if (side.listing.stopped || ending.stopAsked()) return ending.stop();
    const ArchiveListing& archive = *side.archive;
    if (side.listing.failure)
        return ending.fail(text::kFolderNotRead, walkFailure(side.who, side.listing));
    if (archive.duplicates > 0)
        addDetail(run.note.detail, detailLine(side.who, side.folder, text::kWhyArchiveDuplicates) +
                                       archive.firstDuplicate);
    if (archive.encrypted > 0)
        addDetail(run.note.detail, detailLine(side.who, side.folder, text::kWhyArchiveEncrypted) +
                                       archive.firstEncrypted);
    countListing(side.listing, ending.counts);
    return std::nullopt;
}

Ended listSide(TwoFolderRun& run, Side& side, const Listing* other) {
    const ListingOptions options = listingOptionsOf(run);
    if (isArchiveFile(side.folder)) return listArchiveSide(run, side, options, other);
    const JobContext& context = run.context();
    JobEnding& ending = run.ending;
    Listing& listing = side.listing;
    if (run.request.onlyListed && &side == &run.b && run.a.archive) {
        listing = listNamedIn(side.folder, run.a.listing, options, context.stop);
    } else {
        listing = listFolder(side.folder, options, context.stop);
    }
    if (context.afterWalk) context.afterWalk(side.folder);
    countListing(listing, ending.counts);
    if (listing.stopped || context.stop.stop_requested()) return ending.stop();
    if (listing.failure) return ending.fail(text::kFolderNotRead, walkFailure(side.who, listing));
    // Gone or unreadable since the check above: no side to compare with. An empty folder
    // is a side like any other: everything is then on the other side.
    if (listing.top != Listing::TopFolderState::Read)
        return ending.fail(text::kSnapshotsIncomplete, noEntries(side.who, side.folder, listing));
    return std::nullopt;
}

Ended writeSlot(TwoFolderRun& run, Slot slot, Side& side) {
    side.snapshot.emplace(side.listing);
    const FileWrite written = run.files.write(slot, *side.snapshot, false);
    if (written) return std::nullopt;
    return slotNotWritten(run.ending, run.files, slot, written.error);
}

// A lists into slot 1 and the index; B is listed only once they are written. With content
// and an archive as A, B's folder is listed first, for the archive to be read once.
Ended listBothSides(TwoFolderRun& run) {
    const TwoFolderRequest& request = run.request;
    ReportJob& job = run.job;
    job.facts = {{"job", "folders"},
                 {"a", absoluteFolder(request.folderA)},
                 {"b", absoluteFolder(request.folderB)},
                 {"recursive", request.recursive ? "1" : "0"}};
    job.facts.emplace_back("taken1", nowText());
    if (request.onlyListed && !isArchiveFile(request.folderA))
        return run.ending.fail(text::kFolderNotRead,
                               found(text::kWhoFolderA, request.folderA, text::kWhyNotAnArchive));
    const bool folderBFirst = request.content && !request.onlyListed &&
                              isArchiveFile(request.folderA) && !isArchiveFile(request.folderB);
    if (folderBFirst) {
        if (auto ended = listSide(run, run.b, nullptr)) return ended;
    }
    if (auto ended = listSide(run, run.a, folderBFirst ? &run.b.listing : nullptr)) return ended;
    if (auto ended = writeSlot(run, Slot::One, run.a)) return ended;
    job.facts.emplace_back("taken2", nowText());
    addOptionFacts(job, run.options, request.exclude);
    job.columns = columnsFor(request.format, run.options);
    if (!folderBFirst) {
        if (auto ended = listSide(run, run.b, run.a.archive ? nullptr : &run.a.listing))
            return ended;
    }
    if (auto ended = writeSlot(run, Slot::Two, run.b)) return ended;
    run.meter.finish();
    if (run.files.allExist()) return std::nullopt;
    const Side& lacking = run.files.exists(Slot::One) ? run.b : run.a;
    return run.ending.fail(text::kSnapshotsIncomplete,
                           noEntries(lacking.who, lacking.folder, lacking.listing));
}

// Reads what the entries both folders hold contain; the differing ones, in B's order, go
// to differ, those the same as text to sameText when told. False when a stop came first.
bool compareContentsOf(TwoFolderRun& run, const ContentOptions& options,
                       const ContentReader& reader) {
    const Listing& a = run.a.listing;
    const Listing& b = run.b.listing;
    // A walk lists each name once, so A's section i is its entry i.
    std::vector<EntryPair> pairs;
    run.a.snapshot->findEach(
        static_cast<std::uint32_t>(b.entries.count()),
        [&b](std::uint32_t i) { return b.entries[i]; },
        [&pairs](std::uint32_t i, std::optional<std::uint32_t> inA) {
            if (inA) pairs.push_back({*inA, i});
        });
    const ContentComparison compared = reader({a}, {b}, pairs, options, run.context().stop);
    if (compared.stopped) return false;
    run.ending.counts.filesContentRead += compared.pairsRead * 2;
    run.ending.counts.bytesRead += compared.bytesRead;
    addContentDifferences(a, b, pairs, compared, run.differ,
                          run.tellSameText ? &run.sameText : nullptr);
    return true;
}

Ended compareContentStage(TwoFolderRun& run) {
    const TwoFolderRequest& request = run.request;
    if (!request.content) return std::nullopt;
    run.job.facts.emplace_back("content", "1");
    if (request.sameText != 0) {
        std::string rules;
        appendTextRuleNames(rules, request.sameText, false);
        run.job.facts.emplace_back("same-text", rules);
    }
    ContentOptions contentOptions{kWorkersByCores, run.meter.contentProgress()};
    contentOptions.sameText = request.sameText;
    ContentReader reader = compareContents;
    std::string archiveError;
    bool errorInB = false;
    if (run.a.archive && run.b.archive) {
        reader = twoArchivesReader(run, archiveError, errorInB);
    } else if (run.anArchive()) {
        const Side& side = run.archiveSide();
        reader = archiveReader(side.folder, *side.archive, run.a.archive.has_value(), archiveError);
    }
    if (!compareContentsOf(run, contentOptions, reader)) return run.ending.stop();
    if (!archiveError.empty()) {
        const Side& side = errorInB ? run.b : run.archiveSide();
        return run.ending.fail(
            text::kFolderNotRead,
            found(side.who, side.folder, std::string(text::kWhyArchiveDamaged) + archiveError));
    }
    return std::nullopt;
}

Ended byContentStage(TwoFolderRun& run) {
    const TwoFolderRequest& request = run.request;
    if (!request.byContent) return std::nullopt;
    run.job.facts.emplace_back("by-content", "1");
    HashOptions hashOptions;
    hashOptions.onProgress = run.meter.contentProgress();
    // An archive tells its files itself and is hashed as it streams by; the first one that
    // turns out damaged fails the job.
    const Side* damaged = nullptr;
    std::string archiveError;
    const auto sideOf = [&](Side& side) {
        ByContentSide of{side.folder, side.listing};
        if (!side.archive) return of;
        const ArchiveListing& archive = *side.archive;
        of.isFile = [&archive](std::uint32_t entry) {
            return entry < archive.isFile.size() && archive.isFile[entry] != 0;
        };
        of.hash = [&side, &damaged, &archiveError](Listing& listing, const HashOptions& options,
                                                   std::stop_token stop) {
            const ArchiveHashCounts hashed =
                hashArchiveFiles(side.folder, listing, HashKind::Xxh128, {}, options.wanted, stop);
            if (!hashed.error.empty() && damaged == nullptr) {
                damaged = &side;
                archiveError = hashed.error;
            }
            return hashed.counts;
        };
        return of;
    };
    const ByContentResult byContent =
        findByContent(sideOf(run.a), sideOf(run.b), hashOptions, run.context().stop);
    if (byContent.stopped) return run.ending.stop();
    if (damaged != nullptr)
        return run.ending.fail(text::kFolderNotRead,
                               found(damaged->who, damaged->folder,
                                     std::string(text::kWhyArchiveDamaged) + archiveError));
    run.ending.counts.filesContentRead += byContent.filesRead;
    run.ending.counts.bytesRead += byContent.bytesRead;
    for (const auto& [absences, side, section, list] :
         {std::tuple{&byContent.missing, &run.a.listing, DiffSection::MissingByContent,
                     &run.missing},
          std::tuple{&byContent.extra, &run.b.listing, DiffSection::ExtraByContent, &run.extra}}) {
        for (const ContentAbsence& absent : *absences) {
            Difference d{section, side->entries[absent.entry]};
            (section == DiffSection::MissingByContent ? d.oldSize : d.newSize) =
                side->sizes[absent.entry];
            if (absent.unreadable) d.reason = ChangeReason::Unreadable;
            list->push_back(d);
        }
    }
    return std::nullopt;
}

JobResult writeReport(TwoFolderRun& run) {
    const TwoFolderRequest& request = run.request;
    const JobContext& context = run.context();
    context.host.lock();
    ReportFile report;
    if (auto failure = openReport(report, request.resultPath, context))
        return run.ending.fail(text::kReportNotWritten, std::move(*failure));
    const ReportPlan plan{report,  request.resultPath, request.format, run.job, nullptr, nullptr,
                          run.note};
    return finishReport(run.ending, plan, [&](DifferenceSink& sink) {
        std::optional<FileFacts> inA, inB;
        LeftoverFacts facts;
        if (run.options.renames) {
            inA.emplace(run.a.listing);
            inB.emplace(run.b.listing);
            facts = {[&](std::string_view e) { return inA->of(e); },
                     [&](std::string_view e) { return inB->of(e); }};
        }
        return compareTwoFolders(*run.a.snapshot, run.b.listing.entries, *run.b.snapshot, sink,
                                 context.stop, run.options, facts,
                                 ContentSections{request.content ? &run.differ : nullptr,
                                                 request.byContent ? &run.missing : nullptr,
                                                 request.byContent ? &run.extra : nullptr,
                                                 run.tellSameText ? &run.sameText : nullptr});
    });
}

}  // namespace

JobResult runTwoFolderJob(TwoFolderRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::TwoFolders);
    ReportJob job;
    return guarded(ending, [&]() -> JobResult {
        const ScratchSnapshots scratch{context.snapshots.scratch()};
        TwoFolderRun run(request, ending, job, scratch.files);
        return runStages(run, {checkInputs, listBothSides, compareContentStage, byContentStage},
                         writeReport);
    });
}

}  // namespace moheng
