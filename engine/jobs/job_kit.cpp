#include "engine/jobs/job_kit.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "engine/archive/archive_hash.h"
#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/base/time_text.h"
#include "engine/platform/path_status.h"

namespace moheng::jobkit {
namespace {

// Counts the entries of each section as they pass on to the writer.
class CountingSink final : public DifferenceSink {
public:
    CountingSink(DifferenceSink& writer, JobCounts& counts) : m_writer(writer), m_counts(counts) {}
    void beginSection(DiffSection section) override { m_writer.beginSection(section); }
    void entry(const Difference& difference) override {
        ++m_counts.entriesIn(difference.section);
        if (difference.reason == ChangeReason::Unreadable) ++m_counts.unreadable;
        if (gainsSetId(difference.oldAttributes, difference.newAttributes)) ++m_counts.setIdGained;
        if (m_addition == nullptr) {
            m_writer.entry(difference);
            if (m_kept != nullptr) m_kept->entry(difference);
            return;
        }
        Difference told = difference;
        m_addition->annotate(told);
        m_writer.entry(told);
        if (m_kept != nullptr) m_kept->entry(told);
    }
    void recordingSummary(const RecordingSummary& summary) override {
        m_writer.recordingSummary(summary);
    }

    void add(ReportAddition* addition) { m_addition = addition; }
    void keep(ResultSet* kept) { m_kept = kept; }

private:
    DifferenceSink& m_writer;
    JobCounts& m_counts;
    ReportAddition* m_addition = nullptr;
    ResultSet* m_kept = nullptr;
};

}  // namespace

// "A文件夹“/data/x”不存在": which thing, and why.
std::string detailLine(std::string_view who, std::string_view path, std::string_view why) {
    std::string line(who);
    line.append("“");
    line.append(path);
    line.append("”");
    line.append(why);
    return line;
}

std::string withDetail(std::string_view message, const std::string& detail) {
    std::string text(message);
    if (!detail.empty()) {
        text.push_back('\n');
        text.append(detail);
    }
    return text;
}

std::string_view whyNoEntries(const Listing& listing) {
    switch (listing.top) {
        case Listing::TopFolderState::Missing:
            return text::kWhyMissing;
        case Listing::TopFolderState::NotAFolder:
            return text::kWhyNotAFolder;
        case Listing::TopFolderState::Unreadable:
            return text::kWhyUnreadable;
        case Listing::TopFolderState::Read:
            break;
    }
    return text::kWhyNoFiles;
}

std::string_view whyNotRead(SavedHeaderStatus status) {
    switch (status) {
        case SavedHeaderStatus::Missing:
            return text::kWhyMissing;
        case SavedHeaderStatus::Foreign:
            return text::kWhyNotASnapshot;
        case SavedHeaderStatus::Shard:
            return text::kWhyShard;
        case SavedHeaderStatus::Damaged:
            return text::kWhyDamaged;
        case SavedHeaderStatus::Unreadable:
        case SavedHeaderStatus::Read:
            break;
    }
    return text::kWhyUnreadable;
}

std::string whyUnconvertible(const std::string& encoding) {
    std::string why(text::kWhyEncoding);
    why.append("“").append(encoding).append("”").append(text::kWhyNotConvertible);
    return why;
}

std::string_view slotName(Slot slot) {
    return slot == Slot::Two ? text::kWhoSnapshot2 : text::kWhoSnapshot1;
}

// A file of ours that could not be written whole; errno says why when one is known.
Failure notWritten(std::string_view who, const std::string& path, int error) {
    return {who, path, FailedAccess::Write, error,
            error == 0 ? std::string(text::kWhyNotWritable) : std::string()};
}

// A snapshot file that could not be read whole. Memory short for one large file is no
// fault of the file, and said so.
Failure notRead(std::string_view who, const std::string& path, const ProfileFile& file) {
    Failure failure{who, path, FailedAccess::Read, file.outcome().error};
    if (file.outOfMemory())
        failure.why = text::kWhyTooLargeForMemory;
    else if (failure.error == 0)
        failure.why = text::kWhyUnreadable;
    return failure;
}

// A fault that a check found rather than a failed call.
Failure found(std::string_view who, const std::string& path, std::string_view why) {
    return {who, path, FailedAccess::Read, 0, std::string(why)};
}

Failure notReadBecause(std::string_view who, const std::string& path, int error,
                       std::string_view why) {
    return {who, path, FailedAccess::Read, error, error == 0 ? std::string(why) : std::string()};
}

Failure noEntries(std::string_view who, const std::string& folder, const Listing& listing) {
    if (listing.top == Listing::TopFolderState::Unreadable)
        return notReadBecause(who, folder, listing.topError, text::kWhyUnreadable);
    return found(who, folder, whyNoEntries(listing));
}

Failure headerNotRead(std::string_view who, const std::string& path, SavedHeaderStatus status,
                      int error) {
    if (status == SavedHeaderStatus::Unreadable)
        return notReadBecause(who, path, error, text::kWhyUnreadable);
    return found(who, path, whyNotRead(status));
}

// A walk cut short, where and (when known) the errno that ended it.
Failure walkFailure(std::string_view who, const Listing& listing) {
    Failure failure = *listing.failure;
    failure.who = who;
    if (failure.error == 0 && failure.why.empty()) failure.why = text::kWhyNoResources;
    return failure;
}

void addDetail(std::string& detail, const std::string& line) {
    if (!detail.empty()) detail.push_back('\n');
    detail.append(line);
}

JobEnding::~JobEnding() {
    if (!m_ended) m_context.host.unlock(m_kind);
}

std::string JobEnding::withFoldersNotRead(const std::string& detail) const {
    if (counts.foldersNotRead == 0) return detail;
    std::string line = detailLine(text::kWhoFolder, counts.firstFoldersNotRead.front().folder,
                                  text::kWhyFolderNotListed);
    if (counts.foldersNotRead > 1) {
        line += "（共 " + std::to_string(counts.foldersNotRead) + " 个" +
                std::string(text::kWhyFoldersNotListed) + "）";
    }
    return detail.empty() ? line : detail + "\n" + line;
}

JobResult JobEnding::fail(std::string message) {
    return failed({JobOutcome::Failed, std::move(message), counts});
}

JobResult JobEnding::fail(std::string_view title, Failure failure) {
    const std::string line = failureLine(failure);
    return fail(title, std::move(failure), line);
}

JobResult JobEnding::fail(std::string_view title, Failure failure, std::string_view line) {
    JobResult result{JobOutcome::Failed, withDetail(title, std::string(line)), counts};
    result.failure = std::move(failure);
    return failed(std::move(result));
}

JobResult JobEnding::stop() {
    if (claim()) m_context.host.unlock(m_kind);
    return {JobOutcome::Stopped, {}, counts};
}

JobResult JobEnding::completeReport(const std::string& path, const std::string& detail) {
    const std::string note = withFoldersNotRead(detail);
    const std::string message = withDetail(withDetail(text::kDone, countsLine()), note);
    const JobResult result{JobOutcome::Completed, message, counts, std::nullopt, note};
    if (!claim()) return result;
    m_context.host.inform(message, text::kCompletionTitle);
    if (!m_context.stop.stop_requested()) m_context.editor.open(path);
    m_context.host.unlock(m_kind);
    return result;
}

JobResult JobEnding::completeSnapshot(bool recursive, const std::string& detail) {
    const std::string note = withFoldersNotRead(detail);
    const std::string message =
        withDetail(recursive ? text::kDoneRecursiveSnapshot : text::kDone, note);
    const JobResult result{JobOutcome::Completed, message, counts, std::nullopt, note};
    if (!claim()) return result;
    if (recursive) {
        m_context.host.unlock(m_kind);
        m_context.host.inform(message, text::kRefusalTitle);
    } else {
        m_context.host.inform(message, text::kCompletionTitle);
        m_context.host.unlock(m_kind);
    }
    return result;
}

// What the report holds, below its completion, as the command line's summary counts it:
// "新增 3，删除 1，修改 2", or "B有A无 375，A有B无 372" between two folders.
std::string JobEnding::countsLine() const {
    const auto item = [this](std::string_view label, DiffSection section) {
        return std::string(label) + " " + std::to_string(counts.entriesIn(section));
    };
    std::string line = m_kind == JobKind::TwoFolders
                           ? item(text::kCountOnlyInB, DiffSection::OnlyInB) + "，" +
                                 item(text::kCountOnlyInA, DiffSection::OnlyInA)
                           : item(text::kCountAdded, DiffSection::Added) + "，" +
                                 item(text::kCountDeleted, DiffSection::Deleted) + "，" +
                                 item(text::kCountModified, DiffSection::Modified);
    return line + contentCounts();
}

// What reading the files came to, as the command line's summary has it; nothing for a
// job that read no file's content, so that the plain completion stays as it was.
std::string JobEnding::contentCounts() const {
    std::string line;
    const auto add = [&line](std::string_view label, std::uint64_t value) {
        line += "，" + std::string(label) + " " + std::to_string(value);
    };
    if (counts.entriesIn(DiffSection::Differ) > 0 || counts.filesContentRead > 0) {
        if (m_kind == JobKind::TwoFolders)
            add(text::kCountDiffer, counts.entriesIn(DiffSection::Differ));
        add(text::kCountFilesRead, counts.filesContentRead);
        line +=
            "（" + std::to_string(counts.bytesRead) + " " + std::string(text::kCountBytes) + "）";
    }
    if (counts.hashed) add(text::kCountTrusted, counts.filesTrusted);
    if (counts.unreadable > 0) add(text::kCountUnreadable, counts.unreadable);
    if (counts.setIdGained > 0) add(text::kCountSetIdGained, counts.setIdGained);
    return line;
}

JobResult JobEnding::failed(JobResult result) {
    if (!claim()) return result;
    m_context.host.inform(result.message, text::kRefusalTitle);
    m_context.host.unlock(m_kind);
    return result;
}

bool JobEnding::claim() {
    if (m_ended) return false;
    m_ended = true;
    return true;
}

// A snapshot taken whole; an empty one says why below the fixed text.
JobResult completeSnapshotOf(JobEnding& ending, const std::string& folder, bool recursive,
                             const Listing& listing) {
    const std::string detail = listing.entries.empty()
                                   ? detailLine(text::kWhoFolder, folder, whyNoEntries(listing))
                                   : std::string();
    return ending.completeSnapshot(recursive, detail);
}

ProgressMeter::ProgressMeter(JobHost& host, std::uint64_t filesExpected) : m_host(host) {
    m_progress.filesExpected = filesExpected;
}

ListingOptions ProgressMeter::options(bool recursive, EntryForm form, bool withTimes) {
    m_filesBefore = m_progress.filesRead;
    m_foldersBefore = m_progress.foldersRead;
    ListingOptions options{recursive, form, withTimes};
    options.onFolderListed = [this](const WalkStep& step) { this->step(step); };
    options.onFolderNotRead = [this](const FolderNotRead& folder) {
        m_host.folderNotRead(folder.folder, folder.error);
    };
    return options;
}

void ProgressMeter::finish() { m_host.progress(m_progress); }

std::function<void(const ContentProgress&)> ProgressMeter::contentProgress(
    std::uint64_t filesTotal) {
    return [this, filesTotal](const ContentProgress& content) {
        if (filesTotal > 0) {
            m_progress.filesRead = content.pairsDone;
            m_progress.filesExpected = filesTotal;
        }
        m_progress.bytesRead = content.bytesRead;
        m_progress.bytesExpected = content.bytesExpected;
        m_host.progress(m_progress);
    };
}

void ProgressMeter::step(const WalkStep& step) {
    static constexpr std::chrono::milliseconds kInterval{200};
    m_progress.filesRead = m_filesBefore + step.filesListed;
    m_progress.foldersRead = m_foldersBefore + step.foldersListed;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next) return;
    m_next = now + kInterval;
    m_progress.currentFolder.assign(step.folder);
    m_host.progress(m_progress);
}

void countListing(const Listing& listing, JobCounts& counts) {
    counts.filesRead += listing.entries.count();
    // The folder list ends with the top folder itself, which a flat listing leaves out.
    counts.foldersRead += listing.folders.empty() ? 1 : listing.folders.count();
    counts.foldersNotRead += listing.foldersNotRead;
    for (const FolderNotRead& folder : listing.firstFoldersNotRead) {
        if (counts.firstFoldersNotRead.size() == kFoldersNotReadKept) break;
        counts.firstFoldersNotRead.push_back(folder);
    }
}

CompareOptions optionsFor(ReportFormat format, const CompareOptions& asked) {
    return format == ReportFormat::Text ? CompareOptions{} : asked;
}

ReportColumns columnsFor(ReportFormat format, const CompareOptions& options) {
    ReportColumns columns;
    columns.attributes = format != ReportFormat::Text && options.attributes;
    return columns;
}

// The options that change what the report holds, for the page's header.
void addOptionFacts(ReportJob& job, const CompareOptions& options,
                    const std::vector<std::string>& exclude) {
    if (options.renames) job.facts.emplace_back("renames", "1");
    if (options.timeTolerance)
        job.facts.emplace_back("time-tolerance", std::to_string(*options.timeTolerance));
    if (options.ignoreHourShifts) job.facts.emplace_back("ignore-hour-shifts", "1");
    if (options.attributes) job.facts.emplace_back("attributes", "1");
    for (const std::string& pattern : exclude) job.facts.emplace_back("exclude", pattern);
}

bool holdsAttributes(const ProfileFile& file) {
    return file.sectionCount() == 0 || !file.value(0, SnapshotKeys().attributesKey).empty();
}

std::string nowText() { return timeText(static_cast<std::int64_t>(std::time(nullptr))) + " UTC"; }

// When a snapshot file was last written, as nowText() says it; empty when unknown.
std::string modifiedText(const std::string& path) {
    const std::optional<std::int64_t> modified = platform::modifiedSeconds(path);
    if (!modified) return {};
    return timeText(*modified) + " UTC";
}

// A stop ends the matching too: a walk under many patterns ends its folder at once.
std::shared_ptr<const ExcludeRules> compileRules(const std::vector<std::string>& patterns,
                                                 const std::stop_token& stop) {
    auto rules = std::make_shared<ExcludeRules>();
    rules->setStop(stop);
    for (const std::string& pattern : patterns) rules->add(pattern);
    return rules;
}

// The walk's filter for the request's patterns; empty, and so free, without any.
std::function<bool(std::string_view, bool)> excludeFilter(
    const std::shared_ptr<const ExcludeRules>& rules) {
    if (rules->empty()) return {};
    return
        [rules](std::string_view path, bool isFolder) { return rules->excludes(path, isFolder); };
}

namespace {

// An archive where the folder is: listed as one, nothing extracted. Its entries carry no
// stat data, so no later snapshot trusts their digests.
Ended listArchiveWithTimes(const FolderWalk& walk, const ListingOptions& options, JobEnding& ending,
                           Listing& listing) {
    const ArchiveListing archive =
        listArchive(walk.folder, options, listing, ending.context().stop);
    countListing(listing, ending.counts);
    if (listing.stopped || ending.stopAsked()) return ending.stop();
    if (!listing.failure) return std::nullopt;
    return ending.fail(text::kFolderNotRead,
                       found(text::kWhoFolder, walk.folder,
                             std::string(text::kWhyArchiveDamaged) + archive.error));
}

// An archive's files hashed as it streams by; those that got no digest are unreadable.
std::optional<std::uint64_t> hashArchiveListing(const std::string& archive, Listing& listing,
                                                const ListingHash& hash, JobEnding& ending) {
    const ArchiveHashCounts got = hashArchiveFiles(
        archive, listing, hash.kind, hash.fullForm ? archive + "/" : "", {}, ending.context().stop);
    JobCounts& counts = ending.counts;
    counts.hashed = true;
    counts.filesContentRead += got.counts.filesRead;
    counts.bytesRead += got.counts.bytesRead;
    if (got.counts.stopped) return std::nullopt;
    std::uint64_t unreadable = 0;
    for (std::size_t i = 0; i < listing.entries.count(); ++i) {
        const Attributes attributes = listing.attributesOf(i);
        const bool holdsBytes = !attributes.known() || attributes.type() != EntryType::Other;
        if (holdsBytes && !listing.hashes.known[i]) ++unreadable;
    }
    return unreadable;
}

}  // namespace

Ended walkWithTimes(const FolderWalk& walk, JobEnding& ending, Listing& listing) {
    const JobContext& context = ending.context();
    ProgressMeter meter(context.host, walk.filesExpected);
    ListingOptions options = meter.options(walk.recursive, walk.form, true);
    options.withAttributes = walk.attributes;
    options.withIdentity = walk.identity;
    options.exclude = walk.exclude;
    if (isArchiveFile(walk.folder)) return listArchiveWithTimes(walk, options, ending, listing);
    listing = listFolder(walk.folder, options, context.stop);
    if (context.afterWalk) context.afterWalk(walk.folder);
    countListing(listing, ending.counts);
    if (listing.stopped || context.stop.stop_requested()) return ending.stop();
    meter.finish();
    if (!listing.failure) return std::nullopt;
    return ending.fail(text::kFolderNotRead, walkFailure(text::kWhoFolder, listing));
}

std::optional<std::uint64_t> hashListing(const std::string& folder, Listing& listing,
                                         ListingHash hash, JobEnding& ending) {
    if (isArchiveFile(folder)) return hashArchiveListing(folder, listing, hash, ending);
    if (hash.earlier && hash.earlierFacts)
        takeTrustedHashes(listing, *hash.earlier, *hash.earlierFacts, hash.kind);
    hash.earlier.reset();
    if (hash.reread) {
        // Each entry's answer touches only its own mark: parts of a long listing run side
        // by side, four at most.
        const std::size_t count = listing.hashes.known.size();
        constexpr std::size_t kPartSize = 1 << 14;
        const std::size_t parts = std::clamp<std::size_t>(count / kPartSize, 1, 4);
        inParallelEach(0, parts, [&](std::size_t part) {
            for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
                if (listing.hashes.known[i] && hash.reread(listing.entries[i]))
                    listing.hashes.known[i] = 0;
            }
        });
    }
    const JobContext& context = ending.context();
    ProgressMeter meter(context.host, 0);
    HashOptions options;
    options.kind = hash.kind;
    options.onProgress = meter.contentProgress(listing.entries.count());
    const HashCounts got = hashFiles(folder, listing, options, context.stop, hash.fullForm);
    JobCounts& counts = ending.counts;
    counts.hashed = true;
    counts.filesContentRead += got.filesRead;
    counts.filesTrusted += got.filesTrusted;
    counts.bytesRead += got.bytesRead;
    if (got.stopped) return std::nullopt;
    return got.unreadable;
}

// Why a report could not be written at the path, found without writing anything, so that
// a job learns it before reading any folder; nothing when it looks writable. Standard
// output and other non-regular files are left to the opening itself.
std::optional<Failure> resultLocationProblem(const std::string& path) {
    const auto fault = [&path](int error, std::string_view why = {}) {
        return Failure{text::kWhoResult, path, FailedAccess::Write, error, std::string(why)};
    };
    if (path.empty()) return fault(0, text::kWhyEmptyPath);
    // Written through the descriptor the process holds (ReportFile): after a change of user
    // /proc/self/fd is not even the process's own to look at, yet standard output writes.
    if (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1")
        return std::nullopt;
    const platform::WriteTarget target = platform::checkWriteTarget(path);
    switch (target.check) {
        case platform::WriteCheck::Writable:
            break;
        case platform::WriteCheck::IsAFolder:
            return fault(0, text::kWhyIsAFolder);
        case platform::WriteCheck::FolderMissing:
            return fault(target.error, text::kWhyFolderMissing);
        case platform::WriteCheck::Refused:
            return fault(target.error);
    }
    return std::nullopt;
}

// Opens the report; nothing when it opened, else why not (out of file handles is told
// as no fault of the path). A report written over a snapshot file would destroy the
// snapshot it is made from: refused with no reason line.
std::optional<Failure> openReport(ReportFile& report, const std::string& path,
                                  const JobContext& context) {
    Failure failure{text::kWhoResult, path, FailedAccess::Write};
    if (context.snapshots.isSnapshotFile(path)) return failure;
    errno = 0;
    if (report.open(path)) return std::nullopt;
    failure.error = errno;
    return failure;
}

std::optional<std::string> saveTargetOf(const std::string& savePath, JobEnding& ending,
                                        JobResult& refused) {
    const auto refuse = [&](std::string_view why) {
        Failure failure = found(text::kWhoSavedSnapshot, savePath, why);
        failure.access = FailedAccess::Write;
        refused = ending.fail(text::kSnapshotNotWritten, std::move(failure));
        return std::nullopt;
    };
    if (ending.context().snapshots.isSnapshotFile(savePath)) return refuse(text::kWhyNotWritable);
    std::optional<std::string> target = savedSnapshotTarget(savePath);
    if (!target) return refuse(text::kWhyNotRegular);
    return target;
}

JobResult savedSnapshotNotWritten(JobEnding& ending, const std::string& savePath, int error) {
    return ending.fail(text::kSnapshotNotWritten,
                       notWritten(text::kWhoSavedSnapshot, savePath, error));
}

JobResult slotNotWritten(JobEnding& ending, const SnapshotFiles& files, Slot slot, int error) {
    return ending.fail(text::kSnapshotNotWritten,
                       notWritten(slotName(slot), files.path(slot), error));
}

JobResult finishReport(JobEnding& ending, const ReportPlan& plan, const CompareStage& compare) {
    const JobContext& context = ending.context();
    ReportFile& report = plan.report;
    const std::unique_ptr<ReportWriter> writer =
        makeReportWriter(plan.format, report.out(), plan.job);
    CountingSink counting(*writer, ending.counts);
    counting.add(plan.addition);
    if (context.results != nullptr) {
        context.results->setFacts(plan.job.facts);
        counting.keep(context.results.get());
    }
    const CompareStatus status = compare(static_cast<DifferenceSink&>(counting));
    if (status == CompareStatus::Done && plan.addition != nullptr) {
        counting.add(nullptr);  // its own sections come told already
        plan.addition->finish(counting);
    }
    if (status == CompareStatus::Done) {
        if (ending.counts.foldersNotRead > 0)
            writer->foldersNotRead(ending.counts.firstFoldersNotRead, ending.counts.foldersNotRead);
        writer->finish();
    }
    if (status == CompareStatus::Stopped) {
        report.abandon();
        return ending.stop();
    }
    if (status == CompareStatus::SourceFailed && plan.sourceFailure != nullptr &&
        *plan.sourceFailure) {
        report.abandon();
        const Failure& failure = **plan.sourceFailure;
        return ending.fail(failure.access == FailedAccess::Read ? text::kSnapshotsIncomplete
                                                                : text::kReportNotWritten,
                           failure);
    }
    if (status != CompareStatus::Done) {
        report.abandon();
        return ending.fail(
            text::kSnapshotsIncomplete,
            plan.indexPath ? found(text::kWhoSavedSnapshot, *plan.indexPath, text::kWhyUnreadable)
                           : found(text::kWhoIndex, context.snapshots.path(Slot::Index),
                                   text::kWhyUnreadable));
    }
    if (const FileWrite committed = report.commit(); !committed)
        return ending.fail(text::kReportNotWritten, Failure{text::kWhoResult, plan.path,
                                                            FailedAccess::Write, committed.error});
    return ending.completeReport(plan.path, plan.note.detail);
}

}  // namespace moheng::jobkit

namespace moheng {

std::optional<std::string> resultLocationFailure(const std::string& path) {
    using jobkit::withDetail;
    if (const std::optional<Failure> failure = jobkit::resultLocationProblem(path))
        return withDetail(text::kReportNotWritten, failureLine(*failure));
    return std::nullopt;
}

std::uint64_t JobCounts::differences() const {
    std::uint64_t sum = 0;
    for (const std::uint64_t n : entries) sum += n;
    // What a recording adds explains the changes; it is none of them.
    return sum - entriesIn(DiffSection::ModifiedWithinTolerance) -
           entriesIn(DiffSection::SameText) - entriesIn(DiffSection::Transient) -
           entriesIn(DiffSection::Replaced);
}

}  // namespace moheng
