#pragma once
// Writers format the differences of a comparison; they decide nothing.
//
// Text: the report as the window writes it: each section's fixed heading (in the
//   locale's character set), then its entries, every line ending in CR LF. It knows the
//   five sections without options only (the jobs never give it the others).
// TSV: one line per entry, LF-ended: section, path, old time, new time, old size, new
//   size, reason, old path, separated by tabs. In the paths a backslash, tab, CR and LF
//   are written as \\, \t, \r and \n; every other byte is written as it is. Anything
//   unknown or not applying is an empty field; the old path is given in the paired
//   sections only.
// JSON: one object per line (JSON Lines): {"section", "path", ["old_path",] "old_time",
//   "new_time", "old_size", "new_size", "reason"}, times and reason as text or null, sizes
//   as numbers or null, "old_path" in the paired sections only. A path that is not valid
//   UTF-8 is given with each invalid byte replaced by U+FFFD and, exactly, in
//   "path_bytes" (or "old_path_bytes") as base64.
// Folders a walk passed over, after the entries: TSV gives each as a line of section
//   "not-read" with the folder as path and its errno's name (EACCES) as reason, then one
//   line of section "folders-not-read" with "count=N,listed=M" as reason (N in all, the
//   first M listed), every line as wide as the entries'; JSON gives
//   {"section":"not-read","path",["path_bytes",]"error"} for each and
//   {"section":"folders-not-read","count","listed"} after them.
// Reasons: all of an entry's, comma-separated, in one field ("touched,mode,owner").
// With attribute columns: TSV adds old type, new type, old mode, new mode, old uid, new
//   uid, old gid, new gid, old target, new target after the eight (mode as four octal
//   digits, targets escaped as paths, unknown or not applying empty); JSON adds the keys
//   "old_type" ... "new_target" in that order (null when unknown; a target that is not
//   valid UTF-8 also as base64 in "old_target_bytes" or "new_target_bytes").
//
// HTML: one page that carries everything it shows (engine/html_report.h): the job, the
//   counts, a folder tree with roll-ups and a flat list, for a browser without network.
//
// Section order, as the comparisons hand them over (engine/differences.h): only-in-b,
// only-in-a, with attributes attributes-differ; or added, deleted, modified; then, when
// the options ask for them, modified-within-tolerance, renamed-case, renamed-unicode and
// moved. The later sections are held in memory until their turn: the modified and paired
// entries, and with renames the added and deleted ones, all few; never an unchanged entry.
//
// Threads: a writer belongs to one thread, as its file does; writers of other files
// may run side by side.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/compare/differences.h"
#include "engine/platform/file_output.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

enum class ReportFormat { Text, Tsv, Json, Html };

std::optional<ReportFormat> reportFormatNamed(std::string_view name);

// Appends a path as the TSV report writes it: a backslash, tab, CR and LF as \\, \t, \r
// and \n, any other control byte as \xHH, every other byte as it is.
void appendTsvEscaped(std::string& out, std::string_view path);

// The columns (TSV) or keys (JSON) beyond the eight, each only when its option is given.
struct ReportColumns {
    bool attributes = false;
};

// What a report tells of its job besides the differences; only the page shows the facts.
struct ReportJob {
    // Key and value (bytes, as the user gave them), in the order shown: "job" (folders,
    // compare, since), "a", "b", "folder", "saved", "taken1", "taken2", "recursive",
    // "renames", "time-tolerance", "ignore-hour-shifts", "exclude" (repeated). A key the
    // page does not know is shown as it is.
    std::vector<std::pair<std::string, std::string>> facts;
    // When the job began, for the time it took.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Not for the text report.
    ReportColumns columns{};
    // Recording between the snapshots: TSV gains the columns first seen, last seen and
    // programs (PID:COMMAND:EXECUTABLE;...), JSON the keys first_seen, last_seen and
    // programs, the text report the transient, replaced, programs and recording sections;
    // every format but the page ends with the recording's summary.
    bool recording = false;
};

class ReportWriter : public DifferenceSink {
public:
    // Called once before finish() when the job's walks passed over folders: the first of
    // them (at most kFoldersNotReadKept) and how many in all. The text report leaves them
    // out, as the window writes it; the job's message names them.
    virtual void foldersNotRead(const std::vector<FolderNotRead>& /*first*/,
                                std::uint64_t /*count*/) {}
    // Called once, after the last entry of a whole report.
    virtual void finish() {}
};

// A writer into the file's buffer; it flushes as the buffer grows. The file must
// outlive it.
std::unique_ptr<ReportWriter> makeReportWriter(ReportFormat format, BufferedFile& out,
                                               const ReportJob& job = {});

}  // namespace moheng
