// moheng-dircmp-cli: the window's jobs, run from the command line on the same snapshot
// files. Everything here is argument parsing; the jobs are the engine's.

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console_host.h"
#include "app/signal_stop.h"
#include "engine/jobs.h"
#include "engine/locale_text.h"
#include "engine/messages.h"
#include "engine/run_folder.h"
#include "engine/version.h"

namespace moheng {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitWrongCall = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by Ctrl-C

constexpr std::string_view kUsage =
    "Usage: moheng-dircmp-cli [--dir DIR] COMMAND ...\n"
    "  folders A B REPORT [--recursive] [--open]\n"
    "      report the files that B has and A lacks, then those that A has and B lacks\n"
    "  snapshot 1|2 FOLDER [--recursive]\n"
    "      take snapshot 1 (before) or snapshot 2 (after) of FOLDER\n"
    "  compare REPORT [--open]\n"
    "      report the files added, deleted and modified between snapshot 1 and 2\n"
    "  clean\n"
    "      delete the snapshot files\n"
    "Options:\n"
    "  --dir DIR    keep the snapshot files in DIR (default: the program's folder, or\n"
    "               ~/.local/state/moheng-dircmp when that cannot be written)\n"
    "  --recursive  take all subfolders too\n"
    "  --open       start the text editor on the report\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "Exit status: 0 done, 1 failed, 2 wrong call, 130 stopped by Ctrl-C.\n";
constexpr std::string_view kVersion = "moheng-dircmp-cli " MOHENG_VERSION "\n";

enum class Command { Folders, Snapshot, Compare, Clean };

struct Call {
    Command command = Command::Clean;
    std::vector<std::string> operands;  // after the command word
    bool recursive = false;
    bool open = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> directory;
};

struct CommandShape {
    std::string_view word;
    Command command;
    std::size_t operands;
    bool takesRecursive;
    bool takesOpen;
};

constexpr CommandShape kCommands[] = {
    {"folders", Command::Folders, 3, true, true},
    {"snapshot", Command::Snapshot, 2, true, false},
    {"compare", Command::Compare, 1, false, true},
    {"clean", Command::Clean, 0, false, false},
};

int wrongCall(std::string_view why) {
    std::fprintf(stderr, "moheng-dircmp-cli: %.*s\n%.*s", static_cast<int>(why.size()), why.data(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    return kExitWrongCall;
}

// Fills call from the arguments; returns the reason when they make no valid call.
std::optional<std::string> parse(int argc, char** argv, Call& call) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            call.help = true;
        } else if (arg == "--version") {
            call.version = true;
        } else if (arg == "--recursive") {
            call.recursive = true;
        } else if (arg == "--open") {
            call.open = true;
        } else if (arg == "--dir") {
            if (i + 1 >= argc) return "--dir needs a folder";
            call.directory = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + std::string(arg);
        } else {
            words.emplace_back(arg);
        }
    }
    if (call.help || call.version) return std::nullopt;
    if (words.empty()) return "no command given";

    const CommandShape* shape = nullptr;
    for (const CommandShape& candidate : kCommands) {
        if (words[0] == candidate.word) shape = &candidate;
    }
    if (shape == nullptr) return "unknown command " + words[0];
    call.command = shape->command;
    call.operands.assign(words.begin() + 1, words.end());
    if (call.operands.size() != shape->operands) {
        return std::string(shape->word) + " takes " + std::to_string(shape->operands) +
               " argument(s)";
    }
    if (call.recursive && !shape->takesRecursive)
        return "--recursive does not apply to " + std::string(shape->word);
    if (call.open && !shape->takesOpen)
        return "--open does not apply to " + std::string(shape->word);
    if (call.command == Command::Snapshot && call.operands[0] != "1" && call.operands[0] != "2")
        return "the snapshot is 1 or 2";
    if (call.directory) {
        struct stat st;
        if (::stat(call.directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "--dir " + *call.directory + " is not a folder";
    }
    return std::nullopt;
}

int exitCode(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::Completed:
            return kExitCompleted;
        case JobOutcome::Failed:
            return kExitFailed;
        case JobOutcome::Stopped:
            return kExitStopped;
    }
    return kExitFailed;
}

// The window refuses to start a job while one of its fields is exactly empty.
bool anyEmpty(std::initializer_list<const std::string*> fields) {
    for (const std::string* field : fields) {
        if (field->empty()) return true;
    }
    return false;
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

int run(const Call& call, const RunFolder& runFolder) {
    ConsoleHost host;
    DesktopEditorLauncher desktopEditor;
    NoEditorLauncher noEditor;
    EditorLauncher& editor = call.open ? static_cast<EditorLauncher&>(desktopEditor) : noEditor;
    const SnapshotFiles snapshots(runFolder.path());
    const std::vector<std::string>& operands = call.operands;

    switch (call.command) {
        case Command::Clean:
            snapshots.deleteAll();
            runFolder.removeStaleTemporaries();
            return kExitCompleted;
        case Command::Folders:
            if (anyEmpty({&operands[0], &operands[2], &operands[1]})) {
                host.inform(text::kInputMissing, text::kRefusalTitle);
                return kExitFailed;
            }
            break;
        case Command::Snapshot:
            if (anyEmpty({&operands[1]})) {
                host.inform(text::kInputMissing, text::kRefusalTitle);
                return kExitFailed;
            }
            break;
        case Command::Compare:
            // As in the window, the report path is taken unchecked.
            break;
    }

    const SignalStop signalStop;
    const JobContext context{snapshots, host, editor, signalStop.token()};
    switch (call.command) {
        case Command::Folders:
            host.lock();
            return exitCode(
                runTwoFolderJob({operands[0], operands[1], operands[2], call.recursive}, context));
        case Command::Snapshot:
            return exitCode(runSnapshotJob(
                {operands[0] == "1" ? Slot::One : Slot::Two, operands[1], call.recursive},
                context));
        case Command::Compare:
            return exitCode(compareSnapshots({operands[0]}, context));
        case Command::Clean:
            break;
    }
    return kExitCompleted;
}

}  // namespace
}  // namespace moheng

int main(int argc, char** argv) {
    using namespace moheng;
    std::setlocale(LC_ALL, "");

    Call call;
    if (const std::optional<std::string> why = parse(argc, argv, call)) return wrongCall(*why);
    if (call.help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return kExitCompleted;
    }

    if (call.version) {
        std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
        return kExitCompleted;
    }

    // One process at a time owns the snapshot files of a folder. A second job fails at
    // once rather than waiting: the owner may be a window that stays open for hours.
    const RunFolderPlaces places = RunFolderPlaces::ofThisProcess();
    const std::string directory = call.directory ? *call.directory : chooseRunFolder(places);
    if (directory.empty()) {
        tell(text::kRunFolderUnavailable, {stateFolderPath(places)});
        return kExitFailed;
    }
    const RunFolder runFolder = RunFolder::own(directory);
    if (runFolder.status() == RunFolder::Status::Taken) {
        tell(text::kRunFolderTaken, {directory, toLocaleText(text::kRunFolderTakenHint)});
        return kExitFailed;
    }
    if (!runFolder.owned()) {
        tell(text::kRunFolderUnavailable, {directory});
        return kExitFailed;
    }
    return run(call, runFolder);
}
