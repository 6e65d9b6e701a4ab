#pragma once
// What every job of engine/jobs is made of: its one ending, its guard against running out
// of memory, the words of its messages, its progress and its counts, and the stages most
// jobs share (walking a folder with times, hashing a listing, writing a report).
//
// Threads: as the jobs (engine/jobs/jobs.h): used on the job's own thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
#include "engine/report/report_file.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/walk/exclude_rules.h"

namespace moheng::jobkit {

// ---- Wording ----

// "A文件夹“/data/x”不存在": which thing, and why.
std::string detailLine(std::string_view who, std::string_view path, std::string_view why);
// The message, and below it the detail when there is one.
std::string withDetail(std::string_view message, const std::string& detail);
// Adds a line below the detail's others.
void addDetail(std::string& detail, const std::string& line);
// Why a listing holds no entries: its top folder's state, or a folder with no files.
std::string_view whyNoEntries(const Listing& listing);
// Why a saved snapshot's header could not be read.
std::string_view whyNotRead(SavedHeaderStatus status);
// "的编码“KOI9”无法转换": a file whose keys cannot be read under this locale.
std::string whyUnconvertible(const std::string& encoding);
std::string_view slotName(Slot slot);

// A fault that a check found rather than a failed call.
Failure found(std::string_view who, const std::string& path, std::string_view why);
// A thing that could not be read: the errno of the call that failed says why, or why
// when none is known.
Failure notReadBecause(std::string_view who, const std::string& path, int error,
                       std::string_view why);
// Why a listing holds no entries (whyNoEntries), with the errno of the failed call on its
// top folder.
Failure noEntries(std::string_view who, const std::string& folder, const Listing& listing);
// Why a saved snapshot's header could not be read (whyNotRead), with the errno of the
// failed call (SavedHeaderRead::error).
Failure headerNotRead(std::string_view who, const std::string& path, SavedHeaderStatus status,
                      int error);
// A file of ours that could not be written whole; errno says why when one is known.
Failure notWritten(std::string_view who, const std::string& path, int error);
// A snapshot file that could not be read whole. Memory short for one large file is no
// fault of the file, and said so.
Failure notRead(std::string_view who, const std::string& path, const ProfileFile& file);
// A walk cut short, where and (when known) the errno that ended it.
Failure walkFailure(std::string_view who, const Listing& listing);

// ---- The ending ----

// What a completion says below its fixed text; empty for nothing.
struct CompletionNote {
    std::string detail;
};

// Ends a job exactly once: tells the user, enables the controls, gives the result. A job
// left by an exception still gets its controls back.
class JobEnding {
public:
    JobEnding(const JobContext& context, JobKind kind) : m_context(context), m_kind(kind) {}
    ~JobEnding();
    JobEnding(const JobEnding&) = delete;
    JobEnding& operator=(const JobEnding&) = delete;

    JobCounts counts;

    const JobContext& context() const { return m_context; }
    bool stopAsked() const { return m_context.stop.stop_requested(); }

    // A completion never hides that some folders' files are missing from it.
    std::string withFoldersNotRead(const std::string& detail) const;

    // A failure that concerns no one file.
    JobResult fail(std::string message);
    // The fixed text, and below it the failure's line when it has one.
    JobResult fail(std::string_view title, Failure failure);
    // The same failure, told below the fixed text in the given words.
    JobResult fail(std::string_view title, Failure failure, std::string_view line);
    JobResult stop();

    // A report that is whole is a completion even when a stop came meanwhile, but no
    // editor opens then: the window may already be gone.
    JobResult completeReport(const std::string& path, const std::string& detail = {});
    // The two snapshot endings differ in order: a recursive one enables the buttons first.
    JobResult completeSnapshot(bool recursive, const std::string& detail);

private:
    std::string countsLine() const;
    std::string contentCounts() const;
    JobResult failed(JobResult result);
    bool claim();

    const JobContext& m_context;
    JobKind m_kind;
    bool m_ended = false;
};

// A snapshot taken whole; an empty one says why below the fixed text.
JobResult completeSnapshotOf(JobEnding& ending, const std::string& folder, bool recursive,
                             const Listing& listing);

// What a stage gives back: the job's result when the job ends there, nothing when it goes
// on to the next stage.
using Ended = std::optional<JobResult>;

// Runs the stages in their order until one ends the job, then last, which always ends it.
template <typename Run, typename Last>
JobResult runStages(Run& run, std::type_identity_t<std::initializer_list<Ended (*)(Run&)>> stages,
                    const Last& last) {
    for (const auto stage : stages) {
        if (auto ended = stage(run)) return *ended;
    }
    return last(run);
}

// Runs a job's body; running out of memory anywhere in it ends the job with a message.
template <typename Body>
JobResult guarded(JobEnding& ending, const Body& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return ending.fail(std::string(text::kOutOfMemory));
}

// ---- Progress and counting ----

// Hands the host the walk's counts, a few times a second at most.
class ProgressMeter {
public:
    ProgressMeter(JobHost& host, std::uint64_t filesExpected);

    // The next listing of the same job counts on from where the last one ended.
    ListingOptions options(bool recursive, EntryForm form, bool withTimes);
    void finish();
    // Reading what files hold, after the walks: the bytes, a few times a second; when
    // hashing, the files hashed of filesTotal too.
    std::function<void(const ContentProgress&)> contentProgress(std::uint64_t filesTotal = 0);

private:
    void step(const WalkStep& step);

    JobHost& m_host;
    JobProgress m_progress;
    std::uint64_t m_filesBefore = 0;
    std::uint64_t m_foldersBefore = 0;
    std::chrono::steady_clock::time_point m_next{};
};

// Adds a listing's files, folders and folders not read to the job's counts.
void countListing(const Listing& listing, JobCounts& counts);

// ---- Options and facts ----

// The text report is the window's, byte for byte: the explaining options are for the
// other formats only.
CompareOptions optionsFor(ReportFormat format, const CompareOptions& asked);
// The columns the options ask for; the text report has none.
ReportColumns columnsFor(ReportFormat format, const CompareOptions& options);
// The options that change what the report holds, for the page's header.
void addOptionFacts(ReportJob& job, const CompareOptions& options,
                    const std::vector<std::string>& exclude);
// Whether a snapshot file was written with attributes: its first entry tells, as every
// entry of one file is written alike. An empty file holds nothing to compare anyway.
bool holdsAttributes(const ProfileFile& file);
// "2026-12-14 07:30:00 UTC" of now, as saved snapshots say when they were taken.
std::string nowText();
// When a snapshot file was last written, as nowText() says it; empty when unknown.
std::string modifiedText(const std::string& path);

// A stop ends the matching too: a walk under many patterns ends its folder at once.
std::shared_ptr<const ExcludeRules> compileRules(const std::vector<std::string>& patterns,
                                                 const std::stop_token& stop);
// The walk's filter for the rules; empty, and so free, without any.
std::function<bool(std::string_view, bool)> excludeFilter(
    const std::shared_ptr<const ExcludeRules>& rules);

// ---- Stages most jobs share ----

// One folder read with times for a job that reads a single folder.
struct FolderWalk {
    std::string folder;
    bool recursive = false;
    EntryForm form = EntryForm::Full;
    std::function<bool(std::string_view, bool)> exclude = {};
    bool attributes = false;
    bool identity = false;
    std::uint64_t filesExpected = 0;  // a hint for the progress shown
};

// Walks the folder: stopped, the job ends; a listing that is not whole fails it.
Ended walkWithTimes(const FolderWalk& walk, JobEnding& ending, Listing& listing);

// How a listing's files are hashed.
struct ListingHash {
    HashKind kind = HashKind::Xxh128;
    bool fullForm = false;  // the listing's entries are full paths
    // An earlier snapshot's digests and its facts: each file whose stat data is unchanged
    // and old enough takes its digest from there.
    std::optional<EarlierHashes> earlier = std::nullopt;
    std::optional<HashFacts> earlierFacts = std::nullopt;
    // Of the files whose digest was taken, those to read all the same; empty: none. Asked
    // from several threads at once.
    std::function<bool(std::string_view)> reread = {};
};

// Hashes the listed files, letting the earlier digests go before reading. Gives how many
// files could not be read, or nothing when a stop came first.
std::optional<std::uint64_t> hashListing(const std::string& folder, Listing& listing,
                                         ListingHash hash, JobEnding& ending);

// Why a report could not be written at the path, found without writing anything, so that
// a job learns it before reading any folder; nothing when it looks writable. Standard
// output and other non-regular files are left to the opening itself.
std::optional<Failure> resultLocationProblem(const std::string& path);
// Opens the report; nothing when it opened, else why not (out of file handles is told
// as no fault of the path). A report written over a snapshot file would destroy the
// snapshot it is made from: refused with no reason line.
std::optional<Failure> openReport(ReportFile& report, const std::string& path,
                                  const JobContext& context);

// Where a saved snapshot is written, found before the folder or the slot is read, which
// may take long; the job's refusal when it cannot go there.
std::optional<std::string> saveTargetOf(const std::string& savePath, JobEnding& ending,
                                        JobResult& refused);
// A saved snapshot file not written whole, told by the path as the user gave it.
JobResult savedSnapshotNotWritten(JobEnding& ending, const std::string& savePath, int error);
// A snapshot slot not written whole.
JobResult slotNotWritten(JobEnding& ending, const SnapshotFiles& files, Slot slot, int error);

// A report opened, and what its writer is told besides the differences.
struct ReportPlan {
    ReportFile& report;
    const std::string& path;
    ReportFormat format;
    const ReportJob& job;
    // The index the comparison reads: the run folder's, unless this names another file.
    const std::string* indexPath = nullptr;
    ReportAddition* addition = nullptr;
    CompletionNote note = {};
    // Why the comparison's source failed, when it says CompareStatus::SourceFailed: read
    // (the job's inputs are incomplete) or written (a scratch file; the report is not
    // written).
    const std::optional<Failure>* sourceFailure = nullptr;
};

// Hands the writer what the comparison finds.
using CompareStage = std::function<CompareStatus(DifferenceSink&)>;

// Writes what compare hands the writer into the open report, and ends the job: whole,
// stopped or failed.
JobResult finishReport(JobEnding& ending, const ReportPlan& plan, const CompareStage& compare);

}  // namespace moheng::jobkit
