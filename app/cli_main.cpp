// moheng-dircmp-cli: the window's jobs, run from the command line on the same snapshot
// files. Everything here is argument parsing; the jobs are the engine's.

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console_host.h"
#include "app/signal_stop.h"
#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
#include "engine/recording/record_job.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/run_folder.h"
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

constexpr std::string_view kUsage =
    "Usage: moheng-dircmp-cli [OPTIONS] COMMAND ...\n"
    "  folders A B REPORT [--recursive] [--open] [--format F] [--renames] [--attributes]\n"
    "          [--content] [--by-content] [--exclude...]\n"
    "      report the files that B has and A lacks, then those that A has and B lacks\n"
    "  snapshot 1|2 FOLDER [--recursive] [--attributes] [--hash [KIND]] [--verify-all]\n"
    "          [--exclude...]\n"
    "      take snapshot 1 (before) or snapshot 2 (after) of FOLDER\n"
    "  compare REPORT [--open] [--format F] [--renames] [--time-tolerance S]\n"
    "          [--ignore-hour-shifts] [--attributes]\n"
    "      report the files added, deleted and modified between snapshot 1 and 2\n"
    "  clean\n"
    "      delete the snapshot files\n"
    "  record FOLDER REPORT [--recursive] [--settle S] [compare's options] [-- COMMAND ...]\n"
    "      take snapshot 1 of FOLDER, record the file events below it while COMMAND runs\n"
    "      and S seconds more (default 2), take snapshot 2 and report as compare does,\n"
    "      adding the transient and replaced files and the programs that touched each\n"
    "      entry; without COMMAND, record until Ctrl-C or SIGTERM. Programs are named as\n"
    "      root (fanotify); otherwise inotify records without them, and the report says so\n"
    "  snapshot 1 FOLDER --save FILE [--recursive] [--attributes] [--exclude...]\n"
    "      save a snapshot of FOLDER into FILE, kept apart from the snapshot files: the\n"
    "      folder, whether recursive, when, the exclusions, and each file's path\n"
    "      relative to FOLDER with its time\n"
    "  since FILE FOLDER REPORT [--open] [--format F] [--attributes] [--exclude...]\n"
    "      report the files added, deleted and modified in FOLDER since the snapshot\n"
    "      saved in FILE, which may have been taken of another copy of the folder;\n"
    "      recursive and left out as FILE says, --exclude leaving out more\n"
    "REPORT is a file, or - for standard output.\n"
    "Options:  (a value may follow an equals sign, --format=json; -r -q -f -h -V are\n"
    "          --recursive --quiet --format --help --version, and may be joined: -rq)\n"
    "  --dir DIR       keep the snapshot files in DIR (default: the program's folder, or\n"
    "                  ~/.local/state/moheng-dircmp when that cannot be written)\n"
    "  --recursive     take all subfolders too\n"
    "  --open          start the text editor on the report\n"
    "  --format F      text (the default: the window's report, CR LF lines),\n"
    "                  tsv (section, path, old time, new time, old size, new size,\n"
    "                  reason, old path; one line per entry) or\n"
    "                  json (one object per line: section, path, old_path, old_time,\n"
    "                  new_time, old_size, new_size, reason; path_bytes and\n"
    "                  old_path_bytes in base64 when a path is not valid UTF-8) or\n"
    "                  html (one web page for a browser, fetching nothing: the job, the\n"
    "                  counts, a folder tree with counts per folder, a filter, the list)\n"
    // Explained changes: their options and what they do.
    "  --renames       pair what is left over on each side: renamed-case (names differ\n"
    "                  in letter case only), renamed-unicode (in NFC/NFD form only),\n"
    "                  moved (same name, size and time in another folder, one candidate\n"
    "                  on each side); the pairs leave added/deleted (only-in-b/-a)\n"
    "  --time-tolerance S  modified files of the same size whose times differ by at\n"
    "                  most S seconds go to modified-within-tolerance\n"
    "  --ignore-hour-shifts  so do those shifted by whole hours, 24 at most (within 2 s)\n"
    "                  These three need --format tsv, json or html: the text report\n"
    "                  stays the window's. Each modified entry has a reason: rounding (same size,\n"
    "                  at most 2 s apart), hour-shift, touched (same size), content\n"
    "                  (another size); none when a snapshot holds no sizes.\n"
    "  --attributes    (snapshot) keep each file's type (file, link, other: fifos, sockets\n"
    "                  and devices are listed too), permission bits, owner and group ids\n"
    "                  and a link's target; (folders, compare, since) compare them too,\n"
    "                  where both sides hold them. A change of them alone is modified;\n"
    "                  between two folders, entries both hold whose attributes differ go\n"
    "                  to attributes-differ. Reasons after the time reason, in this\n"
    "                  order: type, mode, owner, group, link-target; TSV gains the\n"
    "                  columns old/new type, mode (octal), uid, gid, target, JSON the keys\n"
    "                  old_type ... new_target. The summary counts the files whose\n"
    "                  setuid or setgid bit appeared. Needs --format tsv, json or html\n"
    "                  to compare.\n"
    "  --content       (folders) read the files both folders hold and list those whose\n"
    "                  contents differ in a section of their own (differ; in the text\n"
    "                  report a third heading, each path followed by a tab and the reason):\n"
    "                  size (decided without reading), content (same size, other bytes),\n"
    "                  type (a link against a file), link-target (links compare by target,\n"
    "                  never followed), unreadable (never taken as equal; trouble for\n"
    "                  --exit-code). Two names of one file are equal without reading.\n"
    "  --by-content    (folders) list the files of A whose content B holds nowhere,\n"
    "                  whatever the path or name (missing-by-content), and the reverse\n"
    "                  (extra-by-content); only sizes both sides have are read (XXH3-128,\n"
    "                  whose chance collisions are accepted); links are left out; a file\n"
    "                  that cannot be read is listed as unreadable, trouble for --exit-code\n"
    "  --hash [KIND]   (snapshot) keep each file's content hash, KIND xxh128 (XXH3-128,\n"
    "                  the default) or sha256, and its stat data (both times in\n"
    "                  nanoseconds, inode, device); a link's hash is its target's. compare\n"
    "                  and since then report a file modified when its hash differs, with\n"
    "                  the reason content-time-kept when its size and time did not change;\n"
    "                  since hashes the folder when the saved snapshot holds hashes.\n"
    "                  Snapshot 2 and since read only the files whose size, times, inode\n"
    "                  or device changed, or whose times are not before the moment the\n"
    "                  earlier snapshot began; the others keep their earlier hash.\n"
    "  --verify-all    (snapshot 2, since) read and hash every file regardless\n"
    "  --save FILE     (snapshot) write the snapshot into FILE, not the run folder\n"
    "  --exclude PATTERN  leave out the files and folders that PATTERN matches (folders,\n"
    "                  snapshot, since; repeatable). PATTERN matches the path relative to the\n"
    "                  compared folder: * any characters but /, ? one character,\n"
    "                  [abc] [a-z] [!a] a set, ** as a whole part any folders (**/x,\n"
    "                  a/**/x, a/**), \\c the character c; a leading / or a / inside\n"
    "                  anchors at the top, else a name matches at any depth; a trailing\n"
    "                  / matches folders only; !PATTERN takes back what an earlier one\n"
    "                  left out (the last match decides). A folder left out is never read.\n"
    "  --exclude-from FILE  the patterns of FILE, one a line (# comments, blank lines)\n"
    "  --exclude-vcs   leave out the folders .git .hg .svn __pycache__ node_modules\n"
    "  --settle S      (record) wait S seconds after COMMAND for work it handed on\n"
    "  --exit-code     exit 0 when there are no differences, 1 when there are, 2 on trouble\n"
    "  --quiet         no summary of the counts on standard error at the end\n"
    "  --              ends the options (for a folder named like -x)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "Exit status: 0 done, 1 failed, 2 wrong call, 130 stopped by Ctrl-C; with --exit-code\n"
    "0 no differences, 1 differences found, 2 trouble (a failure, or a file --content\n"
    "could not read), 130 stopped (entries within the tolerance do not count as\n"
    "differences).\n"
    "While a job runs and standard error is a terminal, a progress line shows there.\n"
    "Examples:\n"
    "  moheng-dircmp-cli folders /srv/old /srv/new report.txt --recursive\n"
    "  moheng-dircmp-cli folders A B - --format json --exit-code | jq -r .path\n"
    "  moheng-dircmp-cli snapshot 1 /opt/app --recursive   # then change /opt/app\n"
    "  moheng-dircmp-cli snapshot 2 /opt/app --recursive\n"
    "  moheng-dircmp-cli compare - --format tsv\n"
    "  moheng-dircmp-cli compare report.html --format html --open\n"
    "  moheng-dircmp-cli folders src dst - --recursive --exclude-vcs --exclude '*.o'\n"
    "  moheng-dircmp-cli snapshot 1 /srv/site --recursive --save site.snap\n"
    "  moheng-dircmp-cli since site.snap /mnt/backup/site - --format tsv\n";
constexpr std::string_view kVersion = "moheng-dircmp-cli " MOHENG_VERSION "\n";

enum class Command { Folders, Snapshot, Compare, Clean, Since, Record };

struct Call {
    Command command = Command::Clean;
    std::vector<std::string> operands;  // after the command word
    bool recursive = false;
    bool open = false;
    bool help = false;
    bool version = false;
    bool exitCode = false;
    bool quiet = false;
    std::optional<ReportFormat> format;
    std::optional<std::string> directory;
    // Leaving entries out: the patterns in the order given, --exclude-vcs's group first.
    std::vector<std::string> exclude;
    bool excludeVcs = false;
    std::string excludeOption;        // the first exclude option given, for a misplaced one
    std::optional<std::string> save;  // snapshot --save FILE
    // Explained changes.
    bool renames = false;
    bool ignoreHourShifts = false;
    bool attributes = false;
    std::optional<std::int64_t> timeTolerance;
    // Reading what files hold.
    bool content = false;
    bool byContent = false;
    std::optional<HashKind> hash;
    bool verifyAll = false;
    // Recording between the snapshots.
    std::vector<std::string> recordCommand;
    std::optional<std::int64_t> settleSeconds;
};

// ---- Leaving entries out ----

bool takesExclude(Command command) {
    return command == Command::Folders || command == Command::Snapshot ||
           command == Command::Since || command == Command::Record;
}

// Takes --exclude, --exclude-from and --exclude-vcs at argv[i]; false when arg is none of
// them. A pattern that can match nothing, or a file that cannot be read, is a wrong call.
bool parseExcludeOption(int argc, char** argv, int& i, Call& call,
                        std::optional<std::string>& why) {
    const std::string_view arg = argv[i];
    if (arg != "--exclude" && arg != "--exclude-from" && arg != "--exclude-vcs") return false;
    if (call.excludeOption.empty()) call.excludeOption = arg;
    if (arg == "--exclude-vcs") {
        call.excludeVcs = true;
        return true;
    }
    if (i + 1 >= argc) {
        why = std::string(arg) + (arg == "--exclude" ? " needs a pattern" : " needs a file");
        return true;
    }
    const std::string value = argv[++i];
    std::vector<std::string> patterns{value};
    if (arg == "--exclude-from") {
        std::optional<std::vector<std::string>> read = readPatternFile(value);
        if (!read) {
            why = "--exclude-from " + value + " cannot be read";
            return true;
        }
        patterns = std::move(*read);
    }
    for (const std::string& pattern : patterns) {
        if (pattern.size() > kMaxPatternBytes) {
            why =
                "an exclude pattern is longer than " + std::to_string(kMaxPatternBytes) + " bytes";
        } else if (ExcludeRules().add(pattern)) {
            call.exclude.push_back(pattern);
        } else {
            why = "the exclude pattern \"" + pattern + "\" matches nothing";
        }
    }
    return true;
}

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

struct CommandShape {
    std::string_view word;
    Command command;
    std::size_t operands;
    bool takesRecursive;
    bool writesReport;  // takes --open and --format
};

constexpr CommandShape kCommands[] = {
    {"folders", Command::Folders, 3, true, true},  {"snapshot", Command::Snapshot, 2, true, false},
    {"compare", Command::Compare, 1, false, true}, {"clean", Command::Clean, 0, false, false},
    {"since", Command::Since, 3, false, true},     {"record", Command::Record, 2, true, true},
};

// "-" as the report is standard output.
constexpr std::string_view kStandardOutput = "-";

// One line of why, one of where to look: the usage is long, and the reason would scroll away.
int wrongCall(std::string_view why) {
    std::fprintf(stderr,
                 "moheng-dircmp-cli: %.*s\nTry 'moheng-dircmp-cli --help' for more information.\n",
                 static_cast<int>(why.size()), why.data());
    return kExitWrongCall;
}

// The usual short forms, each standing for its long option.
constexpr std::pair<char, std::string_view> kShortOptions[] = {
    {'r', "--recursive"}, {'q', "--quiet"}, {'f', "--format"}, {'h', "--help"}, {'V', "--version"},
};

// The arguments with "--option=value" split in two and "-r", "-rq" or "-f json" written
// out as their long options, up to "--" (after which everything is taken as it stands).
std::vector<std::string> expandedArguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            out.insert(out.end(), argv + i, argv + argc);
            break;
        }
        if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
            const std::size_t equals = arg.find('=');
            out.emplace_back(arg.substr(0, equals));
            out.emplace_back(arg.substr(equals + 1));
            continue;
        }
        const auto longForm = [](char letter) -> std::optional<std::string_view> {
            for (const auto& [shortName, longName] : kShortOptions)
                if (shortName == letter) return longName;
            return std::nullopt;
        };
        bool allShort = arg.size() >= 2 && arg[0] == '-' && arg[1] != '-';
        for (std::size_t k = 1; allShort && k < arg.size(); ++k)
            allShort = longForm(arg[k]).has_value();
        if (!allShort) {
            out.emplace_back(arg);
            continue;
        }
        for (std::size_t k = 1; k < arg.size(); ++k) out.emplace_back(*longForm(arg[k]));
    }
    return out;
}

// Fills call from the arguments; returns the reason when they make no valid call.
std::optional<std::string> parse(int argc, char** argv, Call& call) {
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == kStandardOutput) {
            words.emplace_back(arg);
        } else if (arg == "--" && !words.empty() && words[0] == "record") {
            // What follows is the command to record, options and all.
            call.recordCommand.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            call.help = true;
        } else if (arg == "--version") {
            call.version = true;
        } else if (arg == "--recursive") {
            call.recursive = true;
        } else if (arg == "--open") {
            call.open = true;
        } else if (arg == "--exit-code") {
            call.exitCode = true;
        } else if (arg == "--quiet") {
            call.quiet = true;
        } else if (arg == "--format") {
            if (i + 1 >= argc) return "--format needs text, tsv, json or html";
            call.format = reportFormatNamed(argv[++i]);
            if (!call.format)
                return "--format is text, tsv, json or html, not " + std::string(argv[i]);
        } else if (std::optional<std::string> why; parseExcludeOption(argc, argv, i, call, why)) {
            if (why) return why;
        } else if (arg == "--save") {
            if (i + 1 >= argc) return "--save needs a file";
            call.save = argv[++i];
        } else if (arg == "--renames") {
            call.renames = true;
        } else if (arg == "--attributes") {
            call.attributes = true;
        } else if (arg == "--content") {
            call.content = true;
        } else if (arg == "--by-content") {
            call.byContent = true;
        } else if (arg == "--hash" || arg.starts_with("--hash=")) {
            // The kind is optional: taken when the next word names one.
            std::string_view kind = arg == "--hash" ? "" : arg.substr(7);
            if (arg == "--hash" && i + 1 < argc && hashKindNamed(argv[i + 1])) kind = argv[++i];
            call.hash =
                kind.empty() ? std::optional<HashKind>(HashKind::Xxh128) : hashKindNamed(kind);
            if (!call.hash) return "--hash is xxh128 or sha256, not " + std::string(kind);
        } else if (arg == "--verify-all") {
            call.verifyAll = true;
        } else if (arg == "--ignore-hour-shifts") {
            call.ignoreHourShifts = true;
        } else if (arg == "--time-tolerance") {
            if (i + 1 >= argc) return "--time-tolerance needs a number of seconds";
            const std::string_view value = argv[++i];
            std::int64_t seconds = -1;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                seconds < 0)
                return "--time-tolerance is a whole number of seconds, not " + std::string(value);
            call.timeTolerance = seconds;
        } else if (arg == "--settle") {
            if (i + 1 >= argc) return "--settle needs a number of seconds";
            const std::string_view value = argv[++i];
            std::int64_t seconds = -1;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                seconds < 0 || seconds > 86400)
                return "--settle is a whole number of seconds, not " + std::string(value);
            call.settleSeconds = seconds;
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
    if (call.open && !shape->writesReport)
        return "--open does not apply to " + std::string(shape->word);
    if (call.format && !shape->writesReport)
        return "--format does not apply to " + std::string(shape->word);
    if (call.save && call.command != Command::Snapshot)
        return "--save does not apply to " + std::string(shape->word);
    if (call.save && call.save->empty()) return "--save needs a file";
    // A saved snapshot is a file to keep, never a stream: "-" would otherwise become a
    // file of that name.
    if (call.save && *call.save == kStandardOutput)
        return "--save needs a file, not standard output";
    if (!call.excludeOption.empty() && !takesExclude(call.command))
        return call.excludeOption + " does not apply to " + std::string(shape->word);
    // Explained changes.
    if (call.renames && !shape->writesReport)
        return "--renames does not apply to " + std::string(shape->word);
    for (const auto& [given, name] : {std::pair{call.timeTolerance.has_value(), "--time-tolerance"},
                                      std::pair{call.ignoreHourShifts, "--ignore-hour-shifts"}}) {
        if (given && call.command != Command::Compare && call.command != Command::Since &&
            call.command != Command::Record)
            return std::string(name) + " does not apply to " + std::string(shape->word);
    }
    if ((call.renames || call.timeTolerance || call.ignoreHourShifts) &&
        call.format.value_or(ReportFormat::Text) == ReportFormat::Text)
        return "--renames, --time-tolerance and --ignore-hour-shifts need --format tsv, json or "
               "html";
    if (call.settleSeconds && call.command != Command::Record)
        return "--settle does not apply to " + std::string(shape->word);
    if (call.settleSeconds && call.recordCommand.empty())
        return "--settle needs a command to wait for (record FOLDER REPORT -- COMMAND ...)";
    if (call.attributes && (call.command == Command::Clean || call.command == Command::Record))
        return "--attributes does not apply to " + std::string(shape->word);
    if (call.attributes && shape->writesReport &&
        call.format.value_or(ReportFormat::Text) == ReportFormat::Text)
        return "--attributes needs --format tsv, json or html: the text report stays the window's";
    if (call.content && call.command != Command::Folders)
        return "--content does not apply to " + std::string(shape->word);
    if (call.byContent && call.command != Command::Folders)
        return "--by-content does not apply to " + std::string(shape->word);
    if (call.hash && call.command != Command::Snapshot)
        return "--hash does not apply to " + std::string(shape->word);
    if (call.verifyAll && call.command != Command::Snapshot && call.command != Command::Since)
        return "--verify-all does not apply to " + std::string(shape->word);
    if (call.verifyAll && call.command == Command::Snapshot && !call.hash)
        return "--verify-all needs --hash";
    if (call.open && !call.operands.empty() && call.operands.back() == kStandardOutput)
        return "--open needs a report file, not standard output";
    if (call.command == Command::Snapshot && call.operands[0] != "1" && call.operands[0] != "2")
        return "the snapshot is 1 or 2";
    if (call.directory) {
        struct stat st;
        if (::stat(call.directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "--dir " + *call.directory + " is not a folder";
    }
    return std::nullopt;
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

// One line of counts for the end of a job, as a script or a person reads it.
std::string summaryLine(const Call& call, const JobCounts& counts) {
    const Command command = call.command;
    std::string line = "moheng-dircmp-cli: ";
    if (command != Command::Compare) {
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
    if (call.content) {
        add("differ", DiffSection::Differ);
        line += " (unreadable " + std::to_string(counts.unreadable) + ")";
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
    if (call.attributes && command != Command::Snapshot) {
        line += ", setuid/setgid appeared " + std::to_string(counts.setIdGained);
        if (counts.setIdGained > 0) line += " (!)";
    }
    return line + "\n";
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
    if (recorded.mechanism == recording::Mechanism::FolderWatches)
        line += " by inotify, without the programs (fanotify needs root)";
    if (recorded.lost) line += "; events were lost, the snapshots remain the whole truth";
    line += "\n";
    if (!call.quiet || recorded.lost) std::fwrite(line.data(), 1, line.size(), stderr);
}

// Whether the path names the file that standard output writes to: /dev/stdout,
// /dev/fd/1, /proc/self/fd/1, or the file that the shell sent it to.
bool isStandardOutput(const std::string& path) {
    struct stat output;
    struct stat named;
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 &&
           output.st_dev == named.st_dev && output.st_ino == named.st_ino;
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
    ConsoleHost host(::isatty(STDERR_FILENO) == 1 ? stderr : nullptr);
    DesktopEditorLauncher desktopEditor;
    NoEditorLauncher noEditor;
    EditorLauncher& editor = call.open ? static_cast<EditorLauncher&>(desktopEditor) : noEditor;
    const SnapshotFiles snapshots(runFolder.path());

    switch (call.command) {
        case Command::Clean:
            snapshots.deleteAll();
            runFolder.removeStaleTemporaries();
            return kExitCompleted;
        case Command::Folders:
            if (anyEmpty({&operands[0], &operands[2], &operands[1]})) {
                print(stderr, text::kInputMissing);
                return call.exitCode ? kExitTrouble : kExitFailed;
            }
            break;
        case Command::Snapshot:
            if (anyEmpty({&operands[1]})) {
                print(stderr, text::kInputMissing);
                return call.exitCode ? kExitTrouble : kExitFailed;
            }
            break;
        case Command::Compare:
            // As in the window, the report path is taken unchecked.
            break;
        case Command::Since:
            if (anyEmpty({&operands[0], &operands[1], &operands[2]})) {
                print(stderr, text::kInputMissing);
                return call.exitCode ? kExitTrouble : kExitFailed;
            }
            break;
        case Command::Record:
            if (anyEmpty({&operands[0], &operands[1]})) {
                print(stderr, text::kInputMissing);
                return call.exitCode ? kExitTrouble : kExitFailed;
            }
            break;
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
            result = runTwoFolderJob({operands[0], operands[1], report, call.recursive, format,
                                      excludePatterns(call), options, call.content, call.byContent},
                                     context);
            break;
        case Command::Snapshot:
            if (call.save) {
                result = saveSnapshot({operands[1], *call.save, call.recursive,
                                       excludePatterns(call), call.attributes, call.hash},
                                      context);
                break;
            }
            result = runSnapshotJob(
                {operands[0] == "1" ? Slot::One : Slot::Two, operands[1], call.recursive,
                 excludePatterns(call), call.attributes, call.hash, call.verifyAll},
                context);
            break;
        case Command::Compare:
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
        case Command::Clean:
            break;
    }
    host.endProgress();
    // Completions go to standard output, unless the report itself goes there.
    if (!result.message.empty()) {
        const bool completion = result.outcome == JobOutcome::Completed && !messagesToError;
        print(completion ? stdout : stderr, result.message);
    }
    if (!call.quiet && result.outcome == JobOutcome::Completed) {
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
    std::vector<std::string> arguments = expandedArguments(argc, argv);
    std::vector<char*> words{argv[0]};
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    if (const std::optional<std::string> why =
            parse(static_cast<int>(words.size() - 1), words.data(), call))
        return wrongCall(*why);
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
        const std::string why = toLocaleText(std::string(text::kWhoRunFolder) + "“") + directory +
                                toLocaleText("”" + std::string(runFolder.why()));
        tell(text::kRunFolderUnavailable, {why});
        return kExitFailed;
    }
    return run(call, runFolder, signalStop);
}
