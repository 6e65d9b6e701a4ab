// moheng-dircmp-cli: the window's jobs, run from the command line on the same snapshot
// files. The arguments are read by app/cli_options; the jobs are the engine's.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/acting_commands.h"
#include "app/cli_check.h"
#include "app/cli_options.h"
#include "app/console_host.h"
#include "app/signal_stop.h"
#include "engine/base/failure.h"
#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/jobs/check.h"
#include "engine/jobs/compare_exports_job.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/merge_job.h"
#include "engine/recording/record_job.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/run_folder.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/version.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitWrongCall = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by Ctrl-C
constexpr int kExitDifferences = 1;
constexpr int kExitTrouble = 2;

constexpr std::string_view kVersion = "moheng-dircmp-cli " MOHENG_VERSION "\n";

// ---- Leaving entries out ----

// The patterns a job gets: the version-control group first, so that a "!" pattern given
// after it can take one of its folders back.
std::vector<std::string> excludePatterns(const Call& call) {
    std::vector<std::string> patterns;
    if (call.excludeVcs)
        patterns.assign(std::begin(kVersionControlPatterns), std::end(kVersionControlPatterns));
    patterns.insert(patterns.end(), call.exclude.begin(), call.exclude.end());
    return patterns;
}

// ---- end of leaving entries out ----

// One line of why, one of where to look: the usage is long, and the reason would scroll away.
int wrongCall(std::string_view why) {
    std::fprintf(stderr,
                 "moheng-dircmp-cli: %.*s\nTry 'moheng-dircmp-cli --help' for more information.\n",
                 static_cast<int>(why.size()), why.data());
    return kExitWrongCall;
}

// As documented today; with --exit-code as diff has it: 0 no differences, 1 differences
// found, 2 trouble.
int exitCode(const JobResult& result, bool differenceCodes) {
    switch (result.outcome) {
        case JobOutcome::Completed:
            // A file that could not be read leaves the answer open: neither same nor not.
            if (differenceCodes &&
                (result.counts.unreadable > 0 || result.counts.foldersNotRead > 0))
                return kExitTrouble;
            if (differenceCodes && result.counts.differences() > 0) return kExitDifferences;
            return kExitCompleted;
        case JobOutcome::Failed:
            return differenceCodes ? kExitTrouble : kExitFailed;
        case JobOutcome::Stopped:
            return kExitStopped;
    }
    return kExitFailed;
}

// A call that fails outside a job (an empty field, a run folder that cannot be had, a
// snapshot file that clean could not delete) ends as a failed job does.
int failedBeforeTheJob(const Call& call) {
    // A check's 1 says that something changed.
    if (call.command == Command::Check) return kExitTrouble;
    JobResult failed;
    failed.outcome = JobOutcome::Failed;
    return exitCode(failed, call.exitCode);
}

// A line for each folder a walk passed over, as far as the job kept them, and one for the
// rest: "文件夹“/data/locked”无法读取：没有读取权限" in the terminal's encoding, the
// folder as its bytes are.
std::string foldersNotReadLines(const JobCounts& counts) {
    std::string lines;
    for (const FolderNotRead& folder : counts.firstFoldersNotRead) {
        lines += "moheng-dircmp-cli: " + toLocaleText(std::string(text::kWhoFolder) + "“");
        lines += folder.folder;
        lines += toLocaleText("”" + reasonOfError(folder.error, FailedAccess::Read)) + "\n";
    }
    if (counts.foldersNotRead > counts.firstFoldersNotRead.size()) {
        lines += "moheng-dircmp-cli: " +
                 std::to_string(counts.foldersNotRead - counts.firstFoldersNotRead.size()) +
                 " more folders not read\n";
    }
    return lines;
}

// One line of counts for the end of a job, as a script or a person reads it.
std::string summaryLine(const Call& call, const JobCounts& counts) {
    const Command command = call.command;
    std::string line = "moheng-dircmp-cli: ";
    if (command != Command::Compare && command != Command::Export) {
        line += std::to_string(counts.filesRead) + " files in " +
                std::to_string(counts.foldersRead) + " folders read";
    }
    const auto add = [&](std::string_view label, DiffSection section) {
        if (line.back() != ' ') line += ", ";
        line += std::string(label) + " " + std::to_string(counts.entriesIn(section));
    };
    if (command == Command::Folders) {
        add("only in B", DiffSection::OnlyInB);
        add("only in A", DiffSection::OnlyInA);
    } else if (command == Command::Compare || command == Command::Since ||
               command == Command::Record) {
        add("added", DiffSection::Added);
        add("deleted", DiffSection::Deleted);
        add("modified", DiffSection::Modified);
    }
    // Explained changes: counted only where asked for.
    if (call.timeTolerance || call.ignoreHourShifts)
        add("within tolerance", DiffSection::ModifiedWithinTolerance);
    if (call.renames) {
        add("renamed (case)", DiffSection::RenamedCase);
        add("renamed (unicode)", DiffSection::RenamedUnicode);
        add("moved", DiffSection::Moved);
    }
    if (command == Command::Record) {
        add("transient", DiffSection::Transient);
        add("replaced", DiffSection::Replaced);
    }
    if (call.attributes && command == Command::Folders)
        add("attributes differ", DiffSection::AttributesDiffer);
    if (counts.hashed) {
        line += ", " + std::to_string(counts.filesContentRead) + " files hashed (" +
                std::to_string(counts.bytesRead) + " bytes read), " +
                std::to_string(counts.filesTrusted) + " trusted by their stat data";
    }
    // Hashing, or comparing hashes, that met a file it could not read.
    if (counts.unreadable > 0 && !call.content && !call.byContent)
        line += " (unreadable " + std::to_string(counts.unreadable) + ")";
    if (call.content) {
        add("differ", DiffSection::Differ);
        line += " (unreadable " + std::to_string(counts.unreadable) + ")";
        if (call.sameText != 0 && call.format && *call.format != ReportFormat::Text)
            add("same text", DiffSection::SameText);
    }
    if (call.byContent) {
        add("missing by content", DiffSection::MissingByContent);
        add("extra by content", DiffSection::ExtraByContent);
        if (!call.content) line += " (unreadable " + std::to_string(counts.unreadable) + ")";
    }
    if (call.content || call.byContent) {
        line += ", " + std::to_string(counts.filesContentRead) + " files and " +
                std::to_string(counts.bytesRead) + " bytes read";
    }
    // The change an integrity check exists for stands out.
    // Compared without the option too, when both snapshots hold attributes.
    if ((call.attributes || counts.setIdGained > 0) && command != Command::Snapshot) {
        line += ", setuid/setgid appeared " + std::to_string(counts.setIdGained);
        if (counts.setIdGained > 0) line += " (!)";
    }
    if (counts.foldersNotRead > 0)
        line += ", folders not read " + std::to_string(counts.foldersNotRead);
    return line + "\n" + foldersNotReadLines(counts);
}

// The window refuses to start a job while one of its fields is exactly empty.
bool anyEmpty(std::initializer_list<const std::string*> fields) {
    for (const std::string* field : fields) {
        if (field->empty()) return true;
    }
    return false;
}

void print(std::FILE* stream, std::string_view utf8) {
    std::string line = toLocaleText(utf8);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// "快照文件夹“path”why" in the terminal's encoding, the path as its bytes are.
std::string runFolderLine(const std::string& path, std::string_view why) {
    return toLocaleText(std::string(text::kWhoRunFolder) + "“") + path +
           toLocaleText("”" + std::string(why));
}

// Prints a fixed text and the lines below it on standard error.
void tell(std::string_view text, std::initializer_list<std::string_view> below) {
    std::string message = toLocaleText(text);
    for (const std::string_view line : below) {
        message.push_back('\n');
        message.append(line);
    }
    message.push_back('\n');
    std::fwrite(message.data(), 1, message.size(), stderr);
}

// What the recording came to, on standard error: the command's ending, the events, and
// a loss or a missing process name, which the report tells as well.
void tellRecording(const Call& call, const recording::RecordResult& recorded) {
    if (recorded.job.outcome != JobOutcome::Completed) return;
    std::string line = "moheng-dircmp-cli: ";
    if (!call.recordCommand.empty()) {
        line += call.recordCommand[0] + " ";
        line += recorded.commandStatus
                    ? "exited with status " + std::to_string(*recorded.commandStatus)
                    : "ended by " + recorded.commandEnd;
        line += ", ";
    }
    line += std::to_string(recorded.events) + " events recorded";
    if (recorded.mechanism == recording::Mechanism::FolderWatches) {
        line += " by inotify, without the programs";
        if (recorded.fallback) line += " (" + failureLine(*recorded.fallback, toLocaleText) + ")";
    }
    if (recorded.lost) line += "; events were lost, the snapshots remain the whole truth";
    if (recorded.lossUnknown)
        line +=
            "; events in folders made while recording may have been missed before their "
            "watch, the snapshots remain the whole truth";
    if (recorded.bounded) line += "; too many events, kept per path only from some time on";
    line += "\n";
    if (!call.quiet || recorded.lost || recorded.lossUnknown)
        std::fwrite(line.data(), 1, line.size(), stderr);
}

// Whether the path names the file that standard output writes to: /dev/stdout,
// /dev/fd/1, /proc/self/fd/1, or the file that the shell sent it to.
bool isStandardOutput(const std::string& path) {
    struct stat output;
    struct stat named;
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 &&
           output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

// Whether the terminal understands the code that erases a line: not without a TERM, nor
// with TERM=dumb (an editor's shell buffer, a serial console).
bool terminalErasesLines() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool isActing(Command command) {
    return command == Command::Plan || command == Command::Apply || command == Command::Undo;
}

int run(const Call& call, const RunFolder& runFolder, const SignalStop& signalStop) {
    const std::vector<std::string>& operands = call.operands;
    const bool writesReport =
        !operands.empty() &&
        (call.command == Command::Folders || call.command == Command::Compare ||
         call.command == Command::Since || call.command == Command::Record);
    const bool reportToOutput = writesReport && operands.back() == kStandardOutput;
    // No message may land inside a report that goes to standard output, by whatever name.
    const bool messagesToError =
        reportToOutput || (writesReport && isStandardOutput(operands.back()));
    ConsoleHost host(::isatty(STDERR_FILENO) == 1 ? stderr : nullptr, terminalErasesLines());
    DesktopEditorLauncher desktopEditor;
    NoEditorLauncher noEditor;
    EditorLauncher& editor = call.open ? static_cast<EditorLauncher&>(desktopEditor) : noEditor;
    const SnapshotFiles snapshots(runFolder.path());

    switch (call.command) {
        case Command::Plan:
        case Command::Apply:
        case Command::Undo:
            return runActing(call, runFolder.path(), signalStop.token());
        case Command::Clean: {
            const std::optional<Failure> left = snapshots.deleteAll();
            runFolder.removeStaleTemporaries();
            if (!left) return kExitCompleted;
            tell(text::kSnapshotNotRemoved, {failureLine(*left, toLocaleText)});
            return failedBeforeTheJob(call);
        }
        case Command::Folders:
            if (anyEmpty({&operands[0], &operands[2], &operands[1]})) {
                print(stderr, text::kInputMissing);
                return failedBeforeTheJob(call);
            }
            break;
        case Command::Snapshot:
            if (anyEmpty({&operands[1]})) {
                print(stderr, text::kInputMissing);
                return failedBeforeTheJob(call);
            }
            break;
        case Command::Compare:
            // As in the window, the report path is taken unchecked.
            break;
        case Command::Since:
            if (anyEmpty({&operands[0], &operands[1], &operands[2]})) {
                print(stderr, text::kInputMissing);
                return failedBeforeTheJob(call);
            }
            break;
        case Command::Merge:
            if (std::any_of(operands.begin(), operands.end(),
                            [](const std::string& operand) { return operand.empty(); })) {
                print(stderr, text::kInputMissing);
                return failedBeforeTheJob(call);
            }
            break;
        case Command::Record:
        case Command::Export:
        case Command::Import:
            if (anyEmpty({&operands[0], &operands[1]})) {
                print(stderr, text::kInputMissing);
                return failedBeforeTheJob(call);
            }
            break;
        case Command::Check:
            if (anyEmpty({&operands[0]})) {
                print(stderr, text::kInputMissing);
                return kExitTrouble;
            }
            {
                const int status = runCheck(call, excludePatterns(call),
                                            {snapshots, host, editor, signalStop.token()});
                host.endProgress();
                return status;
            }
    }

    const std::string report =
        reportToOutput ? std::string("/dev/stdout") : (operands.empty() ? "" : operands.back());
    const ReportFormat format = call.format.value_or(ReportFormat::Text);
    const JobContext context{snapshots, host, editor, signalStop.token()};
    // Explained changes.
    CompareOptions options;
    options.renames = call.renames;
    options.timeTolerance = call.timeTolerance;
    options.ignoreHourShifts = call.ignoreHourShifts;
    options.attributes = call.attributes;
    JobResult result;
    switch (call.command) {
        case Command::Folders:
            host.lock();
            result = runTwoFolderJob(
                {operands[0], operands[1], report, call.recursive, format, excludePatterns(call),
                 options, call.content, call.byContent, call.sameText, call.onlyListed},
                context);
            break;
        case Command::Snapshot:
            if (call.save) {
                std::optional<std::string> key;
                if (call.key) {
                    std::string why;
                    key = readKeyFile(*call.key, why);
                    if (!key) {
                        tell(text::kSnapshotNotWritten, {why});
                        return failedBeforeTheJob(call);
                    }
                }
                result =
                    saveSnapshot({operands[1], *call.save, call.recursive, excludePatterns(call),
                                  call.attributes, call.hash, call.shard},
                                 context);
                std::string why;
                const std::optional<std::string> written = savedSnapshotTarget(*call.save);
                if (key && result.outcome == JobOutcome::Completed &&
                    !signBaseline(written.value_or(*call.save), *key, why)) {
                    result.outcome = JobOutcome::Failed;
                    result.message = std::string(text::kSnapshotNotWritten) + "\n" + why;
                }
                break;
            }
            result = runSnapshotJob(
                {operands[0] == "1" ? Slot::One : Slot::Two, operands[1], call.recursive,
                 excludePatterns(call), call.attributes, call.hash, call.verifyAll},
                context);
            break;
        case Command::Compare:
            if (operands.size() == 3) {
                result =
                    compareExports({operands[0], operands[1], report, format, options}, context);
                break;
            }
            result = compareSnapshots({report, format, options}, context);
            break;
        case Command::Since:
            result = compareWithSaved({operands[0], operands[1], report, format,
                                       excludePatterns(call), options, call.verifyAll},
                                      context);
            break;
        case Command::Record: {
            recording::RecordRequest request{
                operands[0],           report,  call.recursive,    format,
                excludePatterns(call), options, call.recordCommand};
            if (call.settleSeconds) request.settle = std::chrono::seconds(*call.settleSeconds);
            // The command's own output never lands in a report that goes to standard output.
            if (messagesToError) request.commandOutput = STDERR_FILENO;
            if (call.recordCommand.empty()) {
                request.recording = [&] {
                    const std::string line = "moheng-dircmp-cli: recording " + operands[0] +
                                             "; Ctrl-C or SIGTERM ends it and writes the report\n";
                    std::fwrite(line.data(), 1, line.size(), stderr);
                    std::fflush(stderr);
                };
            }
            const recording::RecordResult recorded =
                recording::runRecordJob(std::move(request), context);
            result = recorded.job;
            tellRecording(call, recorded);
            break;
        }
        case Command::Export:
            result = exportSnapshot({operands[0], operands[1]}, context);
            break;
        case Command::Import: {
            ImportRequest request{operands[0], operands[1], operands[2]};
            if (call.slot) request.slot = *call.slot == 1 ? Slot::One : Slot::Two;
            request.savePath = call.save.value_or(std::string());
            result = importListing(std::move(request), context);
            break;
        }
        case Command::Merge:
            result = mergeSnapshotShards(
                {operands[0], std::vector<std::string>(operands.begin() + 1, operands.end())},
                context);
            break;
        case Command::Clean:
        case Command::Check:
        case Command::Plan:
        case Command::Apply:
        case Command::Undo:
            break;
    }
    host.endProgress();
    // Completions go to standard output, unless the report itself goes there. A quiet
    // call keeps only what a completion warns of.
    const bool completed = result.outcome == JobOutcome::Completed;
    const std::string& told = completed && call.quiet ? result.note : result.message;
    if (!told.empty()) print(completed && !messagesToError ? stdout : stderr, told);
    // An export and a merge read no folder: there is nothing to count.
    const bool readsNoFolder = call.command == Command::Export || call.command == Command::Merge;
    if (!call.quiet && result.outcome == JobOutcome::Completed && !readsNoFolder) {
        const std::string summary = summaryLine(call, result.counts);
        std::fwrite(summary.data(), 1, summary.size(), stderr);
    }
    return exitCode(result, call.exitCode);
}

}  // namespace
}  // namespace moheng

int main(int argc, char** argv) {
    using namespace moheng;
    // First of all, so that a signal at the very start ends the job as any stop does
    // rather than killing it half-way.
    const SignalStop signalStop;
    std::setlocale(LC_ALL, "");

    Call call;
    if (const std::optional<std::string> why =
            parse(std::vector<std::string>(argv + 1, argv + argc), call))
        return wrongCall(*why);
    if (call.help) {
        const std::string_view text = usage();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return kExitCompleted;
    }

    if (call.version) {
        std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
        return kExitCompleted;
    }

    // Acting on a plan or a journal needs no snapshot files, and so no run folder.
    if (isActing(call.command) && !actingNeedsRunFolder(call))
        return runActing(call, std::nullopt, signalStop.token());

    // One process at a time owns the snapshot files of a folder. A second job fails at
    // once rather than waiting: the owner may be a window that stays open for hours.
    const RunFolderPlaces places = RunFolderPlaces::ofThisProcess();
    const std::string directory = call.directory ? *call.directory : chooseRunFolder(places);
    if (directory.empty()) {
        tell(text::kRunFolderUnavailable,
             {runFolderLine(stateFolderPath(places), text::kWhyFolderNotMade)});
        return failedBeforeTheJob(call);
    }
    const RunFolder runFolder = RunFolder::own(directory);
    if (runFolder.status() == RunFolder::Status::Taken) {
        tell(text::kRunFolderTaken, {directory, toLocaleText(text::kRunFolderTakenHint)});
        return failedBeforeTheJob(call);
    }
    if (!runFolder.owned()) {
        tell(text::kRunFolderUnavailable, {runFolderLine(directory, runFolder.why())});
        return failedBeforeTheJob(call);
    }
    return run(call, runFolder, signalStop);
}
