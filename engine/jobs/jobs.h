#pragma once
// The jobs behind the two modes. Each takes its inputs by value, talks to the window only
// through the job host, and can be asked to stop; a stopped job informs nothing and
// leaves no file half written. Each ends exactly once, with a result.
//
// Threads: a job runs on the thread that calls it (the window starts one of its own)
// and makes every host call there; a second job may run at the same time only on
// other snapshot files.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/compare/differences.h"
#include "engine/compare/result_set.h"
#include "engine/content/content_hash.h"
#include "engine/jobs/job_host.h"
#include "engine/platform/editor_launcher.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/snapshot/snapshot_shard.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

struct TwoFolderRequest {
    std::string folderA;
    std::string folderB;
    std::string resultPath;
    bool recursive = false;
    ReportFormat format = ReportFormat::Text;
    // Patterns of entries left out of both folders (engine/exclude_rules.h).
    std::vector<std::string> exclude{};
    // Renames only; with the text format the options are not used, so that the report
    // stays the window's.
    CompareOptions options = {};
    // Compare what the files both folders hold contain, in a section of its own (the text
    // report gains a third heading).
    bool content = false;
    // List the files of each folder whose content the other holds nowhere, whatever their
    // path (engine/content/by_content.h).
    bool byContent = false;
    // With content: files whose bytes differ but whose text is the same under these rules
    // are equal; reports other than the text one list them as same-text.
    TextRules sameText = 0;
    // With an archive as A: B's entries are looked up at A's names only, not walked
    // (engine/archive/archive_listing.h): "is this package installed as shipped?".
    bool onlyListed = false;
};

struct SnapshotRequest {
    Slot slot = Slot::One;  // One or Two
    std::string folder;
    bool recursive = false;
    // Patterns of entries left out (engine/exclude_rules.h).
    std::vector<std::string> exclude{};
    // Keep each entry's attributes too (engine/attributes.h).
    bool attributes = false;
    // Keep each file's content hash and stat data (engine/content/content_hash.h). Snapshot
    // 2 takes snapshot 1's hash of every file whose stat data is unchanged and old enough,
    // unless verifyAll.
    std::optional<HashKind> hash = std::nullopt;
    bool verifyAll = false;
};

struct CompareRequest {
    std::string resultPath;
    ReportFormat format = ReportFormat::Text;
    // Not used with the text format, as above.
    CompareOptions options = {};
    // What a recording between the snapshots adds to the report; none otherwise.
    std::shared_ptr<ReportAddition> addition = nullptr;
};

struct JobContext {
    SnapshotFiles snapshots;
    JobHost& host;
    EditorLauncher& editor;
    std::stop_token stop = {};
    // Called on the job's thread with the folder as named once its walk has ended, before
    // anything of it is read; tests change the tree here. Empty: nothing.
    std::function<void(const std::string& folder)> afterWalk = {};
    // When given, every difference a report job writes is kept here too, with the job's
    // facts, for a view after the job; read it only once the job has ended completed.
    std::shared_ptr<ResultSet> results = nullptr;
};

enum class JobOutcome {
    Completed,  // ended with its completion message
    Failed,     // ended with a failure message
    Stopped,    // asked to stop; nothing was told
};

struct JobCounts {
    std::uint64_t filesRead = 0;
    std::uint64_t foldersRead = 0;
    // Entries reported in each section, by DiffSection.
    std::array<std::uint64_t, kDiffSectionCount> entries{};
    // Entries reported that carry a setuid or setgid bit their old side lacked (or that
    // are new), with attributes only.
    std::uint64_t setIdGained = 0;
    // Reading contents: files that could not be read (trouble, never equal), and the
    // files and bytes read.
    std::uint64_t unreadable = 0;
    std::uint64_t filesContentRead = 0;
    std::uint64_t bytesRead = 0;
    // Hashing: files whose earlier hash was taken without reading.
    std::uint64_t filesTrusted = 0;
    bool hashed = false;
    // Folders whose files could not be listed (trouble for --exit-code), and the first
    // kFoldersNotReadKept of them, over all the job's walks.
    std::uint64_t foldersNotRead = 0;
    std::vector<FolderNotRead> firstFoldersNotRead;

    std::uint64_t& entriesIn(DiffSection section) {
        return entries[static_cast<std::size_t>(section)];
    }
    std::uint64_t entriesIn(DiffSection section) const {
        return entries[static_cast<std::size_t>(section)];
    }
    // All entries but those within the tolerance, which the user asked to forgive.
    std::uint64_t differences() const;
};

struct JobResult {
    JobOutcome outcome = JobOutcome::Failed;
    // What the user was told (UTF-8), a second line naming what and why where it helps;
    // empty when the job was stopped.
    std::string message;
    JobCounts counts;
    // Why a failed job failed, as a value: what, where and the system's error. The second
    // line of message is failureLine(*failure). Absent for a completion, a stop, and the
    // refusals that concern no one file (out of memory, snapshots of two folders).
    std::optional<Failure> failure = std::nullopt;
    // What a completion's message says below its fixed text and counts (a warning, a
    // folder not listed): what a quiet command line still prints.
    std::string note = {};
};

// Lists A and B into scratch files of its own (SnapshotFiles::scratch), then writes the
// report. The caller has locked the controls; the job enables the two-folder controls
// when it ends. The scratch files are gone when the job ends; the slots of the
// before-and-after comparison are never touched.
JobResult runTwoFolderJob(TwoFolderRequest request, const JobContext& context);

// Lists the folder with modification times into the request's slot.
JobResult runSnapshotJob(SnapshotRequest request, const JobContext& context);

// Reports the files added, deleted and modified between snapshot 1 and snapshot 2.
JobResult compareSnapshots(CompareRequest request, const JobContext& context);

// The failure to tell when a report could not be written at the path, found without
// writing anything (a folder, a read-only file system, no permission, no such folder);
// nothing when the path looks writable. Jobs that write a report ask this before they
// read any folder.
std::optional<std::string> resultLocationFailure(const std::string& path);

// ---- A snapshot saved to a file, and a folder checked against it later ----

struct SaveSnapshotRequest {
    std::string folder;
    std::string savePath;
    bool recursive = false;
    std::vector<std::string> exclude{};
    bool attributes = false;
    std::optional<HashKind> hash = std::nullopt;
    // One shard of the folder (engine/snapshot/snapshot_shard.h), saved for a merge.
    std::optional<SnapshotShard> shard = std::nullopt;
};

struct SinceRequest {
    std::string savedPath;
    // Listed as the saved snapshot says: recursive or not, exclusions; with attributes
    // only when asked for and the snapshot holds them.
    std::string folder;
    std::string resultPath;
    ReportFormat format = ReportFormat::Text;
    std::vector<std::string> exclude{};  // left out besides the saved snapshot's patterns
    // As for compare; with the text format they are not used.
    CompareOptions options = {};
    // When the saved snapshot holds hashes the folder is hashed too, trusting the saved
    // hash of every file whose stat data is unchanged, unless verifyAll.
    bool verifyAll = false;
    // What a check adds: sees each entry before the writer (engine/jobs/check.h); none
    // otherwise.
    std::shared_ptr<ReportAddition> addition = nullptr;
    // Of the files whose saved hash would be trusted, those to read again all the same (a
    // rolling re-read), asked from several threads at once; empty: trust every one.
    std::function<bool(std::string_view path)> rereadTrusted = {};
    // Where the folder as found now is saved, once the report is whole; nowhere when
    // empty. The file is replaced whole or not at all.
    std::string saveNowTo = {};
};

// Lists the folder with times, paths relative to it, into a file of its own
// (engine/saved_snapshot.h); the slots are left as they are.
JobResult saveSnapshot(SaveSnapshotRequest request, const JobContext& context);

struct SaveSlotOneRequest {
    std::string savePath;
    // The patterns snapshot [1] was taken with: its slot does not keep them, and a saved
    // snapshot without them would later show all that they left out as added.
    std::vector<std::string> exclude{};
};

// Saves snapshot [1] as it was taken (its folder, times, attributes and hashes, if it
// holds them) into a saved snapshot file, without reading the folder again; the slots
// are left as they are.
JobResult saveSlotOne(SaveSlotOneRequest request, const JobContext& context);

// Reports what was added, deleted and modified in the folder since the saved snapshot,
// in the sections of compareSnapshots.
JobResult compareWithSaved(SinceRequest request, const JobContext& context);

// ---- end of saved snapshots ----

// ---- A snapshot exported as a table for other programs (engine/listings) ----

struct ExportRequest {
    // "1" or "2" for a slot, else the path of a saved snapshot.
    std::string source;
    std::string outPath;
};

// Writes the snapshot's present entries as the table of engine/listings/snapshot_export.h;
// a saved snapshot is checked whole (its seal, every entry) before any of it is written.
JobResult exportSnapshot(ExportRequest request, const JobContext& context);

// ---- A listing made elsewhere, turned into a snapshot (engine/listings) ----

struct ImportRequest {
    // "find", "lfs-find", "policy-list", "rclone-lsjson" or "s3-inventory"
    // (engine/listings, docs/import-formats.md)
    std::string format;
    std::string listingPath;
    // The folder the listing was made of, recorded as a walked snapshot records it, so
    // that it compares with a walk of that folder.
    std::string folder;
    std::optional<Slot> slot = std::nullopt;  // written into the slot, or
    std::string savePath = {};                // saved into this file
};

// Reads the listing whole and writes it, recursive and with attributes, into the slot or
// the saved file; nothing is written when one of its entries is refused.
JobResult importListing(ImportRequest request, const JobContext& context);

}  // namespace moheng
