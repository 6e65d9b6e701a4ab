// The command line's parsing, on CLI11. The options of the table and the words share one
// level, so that an option may come before the command word or after it, as it always
// could; where an option applies, and what a wrong call is told, stay ours.

#include "app/cli_options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/failure.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {
namespace {

constexpr std::string_view kUsage =
    "Usage: moheng-dircmp-cli [OPTIONS] COMMAND ...\n"
    "  folders A B REPORT [--recursive] [--open] [--format F] [--renames] [--attributes]\n"
    "          [--content [--same-text RULES]] [--only-listed] [--by-content]\n"
    "          [--exclude...]\n"
    "      report the files that B has and A lacks, then those that A has and B lacks\n"
    "  snapshot 1|2 FOLDER [--recursive] [--attributes] [--hash [KIND]] [--verify-all]\n"
    "          [--exclude...]\n"
    "      take snapshot 1 (before) or snapshot 2 (after) of FOLDER\n"
    "  compare REPORT [--open] [--format F] [--renames] [--time-tolerance S]\n"
    "          [--ignore-hour-shifts] [--attributes]\n"
    "      report the files added, deleted and modified between snapshot 1 and 2\n"
    "  compare OLD NEW REPORT [compare's options but --renames]\n"
    "      the same between two exports (export OLD and NEW of two snapshots), read\n"
    "      once in path order in memory that does not grow with their rows; each\n"
    "      section in path order (docs/compare.sql gives the same rows in SQL)\n"
    "  clean\n"
    "      delete the snapshot files\n"
    "  record FOLDER REPORT [--recursive] [--settle S] [compare's options] [-- COMMAND ...]\n"
    "      take snapshot 1 of FOLDER, record the file events below it while COMMAND runs\n"
    "      and S seconds more (default 2), take snapshot 2 and report as compare does,\n"
    "      adding the transient and replaced files and the programs that touched each\n"
    "      entry; without COMMAND, record until Ctrl-C or SIGTERM. Programs are named as\n"
    "      root (fanotify); otherwise inotify records without them, and the report says so\n"
    "  snapshot 1 FOLDER --save FILE [--recursive [--shard K/N]] [--attributes]\n"
    "          [--exclude...]\n"
    "      save a snapshot of FOLDER into FILE, kept apart from the snapshot files: the\n"
    "      folder, whether recursive, when, the exclusions, and each file's path\n"
    "      relative to FOLDER with its time\n"
    "  since FILE FOLDER REPORT [--open] [--format F] [--attributes] [--exclude...]\n"
    "      report the files added, deleted and modified in FOLDER since the snapshot\n"
    "      saved in FILE, which may have been taken of another copy of the folder;\n"
    "      recursive and left out as FILE says, --exclude leaving out more\n"
    "  check BASELINE [--config FILE] [--update] [--verify-slice N] [--metrics FILE]\n"
    "          [--key FILE] [--format F] [--verify-all] [--exclude...]\n"
    "      check the folder of BASELINE (saved with snapshot 1 FOLDER --hash --save)\n"
    "      against it: nothing printed and exit 0 when nothing changed; else the report\n"
    "      on standard output, the categories bit-rot, setuid-appeared,\n"
    "      world-writable-appeared and owner-changed after it and flagged (!) in the\n"
    "      summary, and exit 1; exit 2 on trouble (a file that could not be read, a\n"
    "      damaged baseline, another check of it running)\n"
    "  export 1|2|FILE OUT\n"
    "      write snapshot 1 or 2, or the snapshot saved in FILE, into OUT as one table\n"
    "      for query engines: a header row, then a row per file sorted by path in byte\n"
    "      order (columns and escapes in docs/export-format.md)\n"
    "  import find|lfs-find|policy-list|rclone-lsjson|s3-inventory LISTING FOLDER\n"
    "          --slot 1|2 | --save FILE\n"
    "      turn LISTING, made elsewhere of FOLDER by\n"
    "      find FOLDER -printf '%y\\t%s\\t%T@\\t%C@\\t%m\\t%U\\t%G\\t%i\\t%D\\t%n\\t%l\\0%P\\0'\n"
    "      into snapshot 1 or 2, or save it into FILE, recursive and with attributes,\n"
    "      to compare or check with since like a snapshot taken here; or LISTING made\n"
    "      by lfs find, by a policy scan's LIST rule, by rclone lsjson -R, or\n"
    "      an object inventory's CSV after its fileSchema line (recipes in\n"
    "      docs/import-formats.md; the last two hold names, sizes and times only)\n"
    "  merge OUT SHARD...\n"
    "      join the shards of a snapshot saved in parts (snapshot 1 FOLDER --recursive\n"
    "      --shard K/N --save SHARD, K from 1 to N) into the saved snapshot OUT, sorted\n"
    "      by path, for since and export; refused unless the shards belong together\n"
    "  plan A B PLAN [--recursive] [--content] [--exclude...] (--copy-missing-to a|b|both |\n"
    "          --update | --mirror a-to-b|b-to-a)\n"
    "      write into PLAN what acting on the two folders would do: copy what one side\n"
    "      lacks; --update: of the files that differ, copy the newer over the older;\n"
    "      --mirror: make the second folder the first (copy, replace what differs, remove\n"
    "      its extras); each action with the stat data seen, and with --content the hash\n"
    "  plan --remove-added PLAN\n"
    "      a plan that removes what appeared between snapshot 1 and snapshot 2\n"
    "  plan --show PLAN\n"
    "      print the plan: its folders, counts, bytes and every action\n"
    "  apply PLAN [--journal J]\n"
    "      do the plan, skipping (and telling) every file changed since it was made;\n"
    "      copies are read back and checked before they take their name, removed and\n"
    "      replaced files go to the desktop's trash; each step goes to the journal\n"
    "      (PLAN.journal, or J), and applying again after a crash resumes\n"
    "  undo JOURNAL\n"
    "      put back what went to the trash and remove the copies made, each only when\n"
    "      it is as apply left it; tell what cannot be undone\n"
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
    "  --same-text RULES  (folders, with --content) files whose bytes differ count as\n"
    "                  equal when their texts differ only in line ends (eol: CRLF, CR,\n"
    "                  LF), spaces and tabs at line ends (space), a UTF-8 byte-order mark\n"
    "                  (bom) or their encoding (encoding: each side read strictly as\n"
    "                  UTF-8, GBK/GB18030, or UTF-16 with its BOM); RULES any of them,\n"
    "                  comma-separated. A file holding a NUL byte, one that does not\n"
    "                  decode, and one over a few MiB are compared by bytes. TSV, JSON\n"
    "                  and HTML list such pairs as same-text, the reason naming the rules\n"
    "                  they needed; the text report leaves them out.\n"
    "  --only-listed   (folders, A an archive) look B's files up at the archive's paths\n"
    "                  only, walking nothing else: with pkg.deb and /, the package's files\n"
    "                  that are missing (only-in-a) or, with --content, differ\n"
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
    "  --save FILE     (snapshot, import) write the snapshot into FILE, not the run folder\n"
    "  --slot 1|2      (import) write the snapshot into slot 1 or 2\n"
    "  --shard K/N     (snapshot --recursive --save) walk only the top-level folders\n"
    "                  whose name falls in shard K of N (FNV-1a 64 of its bytes, mod N,\n"
    "                  plus 1), and with K=1 the folder's own files, into a shard file\n"
    "                  for merge; N processes or machines walk one tree together\n"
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
    "  --update        (check) then save the folder as found into BASELINE, whole or not\n"
    "                  at all, the old one kept as BASELINE.previous; not on trouble;\n"
    "                  (plan) the newer of two differing files replaces the older\n"
    "  --verify-slice N  (check) read again one slice in N of the files the stat data\n"
    "                  would trust, another each run (the run kept in BASELINE.run)\n"
    "  --metrics FILE  (check) write the counts as a Prometheus textfile, whole\n"
    "  --config FILE   (check) the options in FILE (INI, [check]; default\n"
    "                  /etc/moheng-dircmp/check.conf when it exists): exclude, key,\n"
    "                  metrics, format, verify-slice, update, reports, keep-reports\n"
    "  --dpkg-root DIR  (check) judge a changed file that a package owns by the dpkg\n"
    "                  records under DIR (default /): var/lib/dpkg/info/*.md5sums,\n"
    "                  var/lib/dpkg/status, var/log/dpkg.log, read only: by-package\n"
    "                  (installed or upgraded, versions and when), differs-from-package\n"
    "                  (!), conffile-changed\n"
    "  --key FILE      (snapshot --save, check) seal the baseline with HMAC-SHA-256\n"
    "                  under the key in FILE, which only its owner may read; check\n"
    "                  refuses a baseline whose MAC fails or is missing\n"
    "  --settle S      (record) wait S seconds after COMMAND for work it handed on\n"
    "  --copy-missing-to a|b|both  (plan) copy what the other folder has and this one lacks\n"
    "  --mirror a-to-b|b-to-a  (plan) make the second folder a copy of the first\n"
    "  --remove-added  (plan) remove what appeared between snapshot 1 and snapshot 2\n"
    "  --show          (plan) print the plan PLAN\n"
    "  --journal J     (apply) keep the journal in J, not beside the plan\n"
    "  --exit-code     exit 0 when there are no differences, 1 when there are, 2 on trouble\n"
    "  --quiet         no completion text and no summary of the counts at the end;\n"
    "                  what a completion warns of is still printed\n"
    "  --              ends the options (for a folder named like -x)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "Exit status: 0 done, 1 failed, 2 wrong call, 130 stopped by Ctrl-C; with --exit-code\n"
    "0 no differences, 1 differences found, 2 trouble (a failure, or a file --content\n"
    "could not read), 130 stopped (entries within the tolerance do not count as\n"
    "differences). apply and undo: 0 every action done (or undone), 1 some skipped and\n"
    "told, 2 trouble.\n"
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
    "  moheng-dircmp-cli since site.snap /mnt/backup/site - --format tsv\n"
    "  moheng-dircmp-cli plan /srv/site /mnt/backup/site sync.plan --recursive --mirror a-to-b\n"
    "  moheng-dircmp-cli plan --show sync.plan && moheng-dircmp-cli apply sync.plan\n"
    "  moheng-dircmp-cli undo sync.plan.journal\n";

constexpr unsigned kAnyCommand = 0x1FFF;  // the thirteen commands
constexpr unsigned kRecursive = commandBit(Command::Folders) | commandBit(Command::Snapshot) |
                                commandBit(Command::Record) | commandBit(Command::Plan);
constexpr unsigned kWritesReport = commandBit(Command::Folders) | commandBit(Command::Compare) |
                                   commandBit(Command::Since) | commandBit(Command::Record);
constexpr unsigned kExplains =
    commandBit(Command::Compare) | commandBit(Command::Since) | commandBit(Command::Record);
constexpr unsigned kWalks = commandBit(Command::Folders) | commandBit(Command::Snapshot) |
                            commandBit(Command::Since) | commandBit(Command::Record) |
                            commandBit(Command::Check) | commandBit(Command::Plan);
constexpr unsigned kAttributes = commandBit(Command::Folders) | commandBit(Command::Snapshot) |
                                 commandBit(Command::Compare) | commandBit(Command::Since);

constexpr CommandRow kCommands[] = {
    {"folders", Command::Folders, 3}, {"snapshot", Command::Snapshot, 2},
    {"compare", Command::Compare, 1}, {"clean", Command::Clean, 0},
    {"since", Command::Since, 3},     {"record", Command::Record, 2},
    {"check", Command::Check, 1},     {"export", Command::Export, 2},
    {"import", Command::Import, 3},   {"plan", Command::Plan, 3},
    {"apply", Command::Apply, 1},     {"undo", Command::Undo, 1},
    {"merge", Command::Merge, 2},
};

bool isListingFormat(std::string_view format) {
    return format == "find" || format == "lfs-find" || format == "policy-list" ||
           format == "rclone-lsjson" || format == "s3-inventory";
}

// Thrown from an option's callback, so that the first wrong value in the call stops it.
[[noreturn]] void refuse(std::string why) { throw CLI::ValidationError(std::move(why)); }

std::int64_t wholeNumber(std::string_view name, const std::string& value, std::int64_t most,
                         std::string_view of) {
    std::int64_t number = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < 0 ||
        number > most)
        refuse(std::string(name) + " is a whole number" + std::string(of) + ", not " + value);
    return number;
}

std::int64_t seconds(std::string_view name, const std::string& value, std::int64_t most) {
    return wholeNumber(name, value, most, " of seconds");
}

// A pattern that can match nothing, or one too long, is a wrong call; the first is told.
void addPatterns(Call& call, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        if (std::string why = patternRefusal(pattern); !why.empty()) refuse(std::move(why));
        call.exclude.push_back(pattern);
    }
}

// "F cannot be read: why", or "F:N: why" for its first pattern that cannot be used.
void addPatternFile(Call& call, const std::string& path) {
    const PatternFile file = readPatternFile(path);
    if (file.fault != PatternFileFault::None)
        refuse("--exclude-from " + path + " cannot be read: " + patternFileRefusal(file));
    const PatternLines& read = file.read;
    for (std::size_t i = 0; i < read.patterns.size(); ++i) {
        if (std::string why = patternRefusal(read.patterns[i]); !why.empty())
            refuse(path + ":" + std::to_string(read.lines[i]) + ": " + why);
    }
    call.exclude.insert(call.exclude.end(), read.patterns.begin(), read.patterns.end());
}

using Arg = const std::string&;

// The order of the rows is the order in which "does not apply" is told.
constexpr OptionRow kOptions[] = {
    {"--recursive", 'r', OptionValue::None, "", kRecursive,
     [](Call& call, Arg) { call.recursive = true; }},
    {"--open", 0, OptionValue::None, "", kWritesReport, [](Call& call, Arg) { call.open = true; }},
    {"--format", 'f', OptionValue::Needed, "text, tsv, json or html",
     kWritesReport | commandBit(Command::Check),
     [](Call& call, Arg value) {
         call.format = reportFormatNamed(value);
         if (!call.format) refuse("--format is text, tsv, json or html, not " + value);
     }},
    {"--save", 0, OptionValue::Needed, "a file",
     commandBit(Command::Snapshot) | commandBit(Command::Import),
     [](Call& call, Arg value) { call.save = value; }},
    {"--slot", 0, OptionValue::Needed, "1 or 2", commandBit(Command::Import),
     [](Call& call, Arg value) {
         if (value != "1" && value != "2") refuse("--slot is 1 or 2, not " + value);
         call.slot = value == "1" ? 1 : 2;
     }},
    {"--shard", 0, OptionValue::Needed, "K/N", commandBit(Command::Snapshot),
     [](Call& call, Arg value) {
         call.shard = parseShard(value);
         if (!call.shard)
             refuse("--shard is K/N with 1 <= K <= N <= " + std::to_string(kMostShards) + ", not " +
                    value);
     }},
    {"--exclude", 0, OptionValue::Needed, "a pattern", kWalks,
     [](Call& call, Arg value) { addPatterns(call, {value}); }},
    {"--exclude-from", 0, OptionValue::Needed, "a file", kWalks,
     [](Call& call, Arg value) { addPatternFile(call, value); }},
    {"--exclude-vcs", 0, OptionValue::None, "", kWalks,
     [](Call& call, Arg) { call.excludeVcs = true; }},
    {"--renames", 0, OptionValue::None, "", kWritesReport,
     [](Call& call, Arg) { call.renames = true; }},
    {"--time-tolerance", 0, OptionValue::Needed, "a number of seconds", kExplains,
     [](Call& call, Arg value) {
         call.timeTolerance =
             seconds("--time-tolerance", value, std::numeric_limits<std::int64_t>::max());
     }},
    {"--ignore-hour-shifts", 0, OptionValue::None, "", kExplains,
     [](Call& call, Arg) { call.ignoreHourShifts = true; }},
    {"--settle", 0, OptionValue::Needed, "a number of seconds", commandBit(Command::Record),
     [](Call& call, Arg value) { call.settleSeconds = seconds("--settle", value, 86400); }},
    {"--attributes", 0, OptionValue::None, "", kAttributes,
     [](Call& call, Arg) { call.attributes = true; }},
    {"--content", 0, OptionValue::None, "",
     commandBit(Command::Folders) | commandBit(Command::Plan),
     [](Call& call, Arg) { call.content = true; }},
    {"--same-text", 0, OptionValue::Needed, "a list of eol, space, bom and encoding",
     commandBit(Command::Folders),
     [](Call& call, Arg value) {
         const std::optional<TextRules> rules = textRulesNamed(value);
         if (!rules) refuse("--same-text is a list of eol, space, bom and encoding, not " + value);
         call.sameText = *rules;
     }},
    {"--only-listed", 0, OptionValue::None, "", commandBit(Command::Folders),
     [](Call& call, Arg) { call.onlyListed = true; }},
    {"--by-content", 0, OptionValue::None, "", commandBit(Command::Folders),
     [](Call& call, Arg) { call.byContent = true; }},
    // CLI11 gives a bare flag the value "true".
    {"--hash", 0, OptionValue::Joined, "", commandBit(Command::Snapshot),
     [](Call& call, Arg kind) {
         call.hash = kind == "true" ? std::optional(HashKind::Xxh128) : hashKindNamed(kind);
         if (!call.hash) refuse("--hash is xxh128 or sha256, not " + kind);
     }},
    {"--verify-all", 0, OptionValue::None, "",
     commandBit(Command::Snapshot) | commandBit(Command::Since) | commandBit(Command::Check),
     [](Call& call, Arg) { call.verifyAll = true; }},
    {"--update", 0, OptionValue::None, "", commandBit(Command::Check) | commandBit(Command::Plan),
     [](Call& call, Arg) { call.update = true; }},
    {"--verify-slice", 0, OptionValue::Needed, "a number of slices", commandBit(Command::Check),
     [](Call& call, Arg value) {
         call.verifySlice = wholeNumber("--verify-slice", value, 1000000, " of slices");
         if (*call.verifySlice < 1) refuse("--verify-slice is 1 or more, not " + value);
     }},
    {"--metrics", 0, OptionValue::Needed, "a file", commandBit(Command::Check),
     [](Call& call, Arg value) { call.metrics = value; }},
    {"--config", 0, OptionValue::Needed, "a file", commandBit(Command::Check),
     [](Call& call, Arg value) { call.config = value; }},
    {"--dpkg-root", 0, OptionValue::Needed, "a folder", commandBit(Command::Check),
     [](Call& call, Arg value) { call.dpkgRoot = value; }},
    {"--key", 0, OptionValue::Needed, "a file",
     commandBit(Command::Snapshot) | commandBit(Command::Check),
     [](Call& call, Arg value) { call.key = value; }},
    {"--copy-missing-to", 0, OptionValue::Needed, "a, b or both", commandBit(Command::Plan),
     [](Call& call, Arg value) {
         if (value != "a" && value != "b" && value != "both")
             refuse("--copy-missing-to is a, b or both, not " + value);
         call.copyMissingTo = value;
     }},
    {"--mirror", 0, OptionValue::Needed, "a-to-b or b-to-a", commandBit(Command::Plan),
     [](Call& call, Arg value) {
         if (value != "a-to-b" && value != "b-to-a")
             refuse("--mirror is a-to-b or b-to-a, not " + value);
         call.mirror = value;
     }},
    {"--remove-added", 0, OptionValue::None, "", commandBit(Command::Plan),
     [](Call& call, Arg) { call.removeAdded = true; }},
    {"--show", 0, OptionValue::None, "", commandBit(Command::Plan),
     [](Call& call, Arg) { call.show = true; }},
    {"--journal", 0, OptionValue::Needed, "a file", commandBit(Command::Apply),
     [](Call& call, Arg value) { call.journal = value; }},
    {"--dir", 0, OptionValue::Needed, "a folder", kAnyCommand,
     [](Call& call, Arg value) { call.directory = value; }},
    {"--exit-code", 0, OptionValue::None, "", kAnyCommand,
     [](Call& call, Arg) { call.exitCode = true; }},
    {"--quiet", 'q', OptionValue::None, "", kAnyCommand,
     [](Call& call, Arg) { call.quiet = true; }},
    {"--help", 'h', OptionValue::None, "", kAnyCommand, [](Call& call, Arg) { call.help = true; }},
    {"--version", 'V', OptionValue::None, "", kAnyCommand,
     [](Call& call, Arg) { call.version = true; }},
};

static_assert(std::size(kOptions) <= 64, "a bit for each option in 64 bits");

std::uint64_t bitOf(const OptionRow& row) { return std::uint64_t{1} << (&row - kOptions); }

const OptionRow* optionNamed(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Gives app the options of the table; given gets the bit of each one used.
void addOptions(CLI::App& app, Call& call, std::uint64_t& given) {
    for (const OptionRow& row : kOptions) {
        std::string names(row.name);
        if (row.letter != 0) names = std::string{'-', row.letter, ','} + names;
        CLI::Option* option =
            app.add_option(names, [&call, &given, &row](const CLI::results_t& values) {
                if (row.value == OptionValue::None && values.front() != "true")
                    refuse(std::string(row.name) + " takes no value");
                given |= bitOf(row);
                row.take(call, values.front());
                return true;
            });
        // Each use at once, in the order given: exclude patterns keep their order.
        option->trigger_on_parse()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        if (row.value != OptionValue::Needed) option->expected(0);
    }
}

// The arguments as CLI11 is to read them, last first: up to "--", two forms written as this
// program has always read them.
std::vector<std::string> wordsForCli(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    const auto dashes = std::find(arguments.begin(), arguments.end(), "--");
    for (auto arg = arguments.begin(); arg != dashes; ++arg) {
        const OptionRow* row = arg->ends_with('=')
                                   ? optionNamed(std::string_view(*arg).substr(0, arg->size() - 1))
                                   : nullptr;
        if (row != nullptr) {
            // "--save=" is an empty value, as it always was: CLI11 would take the next word.
            words.push_back(std::string(row->name));
            words.emplace_back();
        } else if (*arg == "--hash" && arg + 1 != dashes && hashKindNamed(arg[1])) {
            // The kind is optional: taken when the next word names one.
            words.push_back("--hash=" + *++arg);
        } else {
            words.push_back(*arg);
        }
    }
    words.insert(words.end(), dashes, arguments.end());
    std::reverse(words.begin(), words.end());
    return words;
}

// The unknown option as it was given: CLI11 tells -z of -rz, and --bogus=x whole.
std::string givenAs(const std::string& option, const std::vector<std::string>& arguments) {
    if (option[1] == '-') return option.substr(0, option.find('='));
    for (const std::string& arg : arguments) {
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.ends_with(option.substr(1)))
            return arg;
    }
    return option;
}

// Why the call is wrong, by what it says and what it does not, once every word is read.
std::optional<std::string> check(const Call& call, std::uint64_t given, std::string_view word) {
    for (const OptionRow& row : kOptions) {
        if ((given & bitOf(row)) != 0 && (row.commands & commandBit(call.command)) == 0)
            return std::string(row.name) + " does not apply to " + std::string(word);
    }
    if (call.save && call.save->empty()) return "--save needs a file";
    if (call.command == Command::Plan) {
        const int modes = (call.copyMissingTo ? 1 : 0) + (call.update ? 1 : 0) +
                          (call.mirror ? 1 : 0) + (call.removeAdded ? 1 : 0) + (call.show ? 1 : 0);
        if (modes != 1)
            return "plan takes one of --copy-missing-to, --update, --mirror, --remove-added and "
                   "--show";
        if ((call.removeAdded || call.show) &&
            (call.recursive || call.content || !call.exclude.empty() || call.excludeVcs))
            return "--recursive, --content and the exclusions apply to a plan of two folders";
    }
    if (call.journal && call.journal->empty()) return "--journal needs a file";
    // A saved snapshot is a file to keep, never a stream: "-" would otherwise become a
    // file of that name.
    if (call.save && *call.save == kStandardOutput)
        return "--save needs a file, not standard output";
    const bool textReport = call.format.value_or(ReportFormat::Text) == ReportFormat::Text;
    if ((call.renames || call.timeTolerance || call.ignoreHourShifts) && textReport)
        return "--renames, --time-tolerance and --ignore-hour-shifts need --format tsv, json or "
               "html";
    if (call.renames && call.command == Command::Compare && call.operands.size() == 3)
        return "--renames needs the snapshots: two exports are read once, their leftovers "
               "never held to be paired";
    if (call.settleSeconds && call.recordCommand.empty())
        return "--settle needs a command to wait for (record FOLDER REPORT -- COMMAND ...)";
    if (call.attributes && (kWritesReport & commandBit(call.command)) != 0 && textReport)
        return "--attributes needs --format tsv, json or html: the text report stays the window's";
    if (call.metrics && call.metrics->empty()) return "--metrics needs a file";
    if (call.dpkgRoot && call.dpkgRoot->empty()) return "--dpkg-root needs a folder";
    if (call.key && call.key->empty()) return "--key needs a file";
    if (call.key && call.command == Command::Snapshot && !call.save) return "--key needs --save";
    if (call.sameText != 0 && !call.content) return "--same-text needs --content";
    if (call.verifyAll && call.command == Command::Snapshot && !call.hash)
        return "--verify-all needs --hash";
    if (call.open && !call.operands.empty() && call.operands.back() == kStandardOutput)
        return "--open needs a report file, not standard output";
    if (call.command == Command::Snapshot && call.operands[0] != "1" && call.operands[0] != "2")
        return "the snapshot is 1 or 2";
    if (call.command == Command::Import && !isListingFormat(call.operands[0]))
        return "the listing's format is find, lfs-find, policy-list, rclone-lsjson or "
               "s3-inventory, not " +
               call.operands[0];
    if (call.shard && (!call.save || !call.recursive))
        return "--shard needs --recursive and --save: a shard is a file for merge";
    if (call.shard && call.key) return "--key does not apply to a shard";
    if (call.command == Command::Import && call.slot.has_value() == call.save.has_value())
        return "import needs either --slot 1|2 or --save FILE";
    if (call.directory) {
        struct stat st;
        if (::stat(call.directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "--dir " + *call.directory + " is not a folder";
    }
    return std::nullopt;
}

}  // namespace

std::string patternRefusal(std::string_view pattern) {
    switch (patternFault(pattern)) {
        case PatternFault::None:
            break;
        case PatternFault::MatchesNothing:
            return "the exclude pattern \"" + std::string(pattern) + "\" matches nothing";
        case PatternFault::TooLong:
            return "an exclude pattern is longer than " + std::to_string(kMaxPatternBytes) +
                   " bytes";
    }
    return {};
}

std::string patternFileRefusal(const PatternFile& file) {
    switch (file.fault) {
        case PatternFileFault::Unreadable:
            return errorName(file.error);
        case PatternFileFault::NotRegular:
            return "not a regular file";
        case PatternFileFault::TooLarge:
            return "larger than " + std::to_string(kMaxPatternFileBytes >> 20) + " MiB";
        case PatternFileFault::None:
            break;
    }
    return {};
}

std::span<const CommandRow> commandTable() { return kCommands; }
std::span<const OptionRow> optionTable() { return kOptions; }
std::string_view usage() { return kUsage; }

std::optional<std::string> parse(const std::vector<std::string>& arguments, Call& call) {
    // One level, no CLI11 subcommands: every option may come before the command word or
    // after it, and "++" stays a word.
    CLI::App app("", "moheng-dircmp-cli");
    app.set_help_flag();  // --help is ours, with our usage
    app.allow_extras();   // the words and unknown options, judged below as they always were
    std::uint64_t given = 0;
    addOptions(app, call, given);
    try {
        app.parse(wordsForCli(arguments));
    } catch (const CLI::ValidationError& error) {
        return error.what();
    } catch (const CLI::ArgumentMismatch& error) {
        // "--dir: 1 required TEXT missing": the value was not there.
        const std::string what = error.what();
        for (const OptionRow& row : kOptions) {
            if (what.starts_with(std::string(row.name) + ":"))
                return std::string(row.name) + " needs " + std::string(row.needs);
        }
        return what;
    } catch (const CLI::ParseError& error) {
        return error.what();
    }

    // The words in the order given; after "--" every word stands as it is: the command to
    // record, or more operands.
    std::vector<std::string> words;
    const std::vector<std::string> remaining = app.remaining();
    for (auto word = remaining.begin(); word != remaining.end(); ++word) {
        if (*word == "--" && !words.empty() && words[0] == "record") {
            call.recordCommand.assign(word + 1, remaining.end());
            break;
        }
        if (*word == "--") {
            words.insert(words.end(), word + 1, remaining.end());
            break;
        }
        if (word->size() > 1 && (*word)[0] == '-')
            return "unknown option " + givenAs(*word, arguments);
        words.push_back(*word);
    }

    if (call.help || call.version) return std::nullopt;
    if (words.empty()) return "no command given";
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const CommandRow& row) { return row.word == words[0]; });
    if (command == std::end(kCommands)) return "unknown command " + words[0];
    call.command = command->command;
    call.operands.assign(words.begin() + 1, words.end());
    // A plan made from the snapshots, and one shown, name the plan alone; a compare of two
    // exports names them before the report.
    std::size_t operands =
        call.command == Command::Plan && (call.removeAdded || call.show) ? 1 : command->operands;
    // A merge joins as many shards as there are.
    if (call.command == Command::Merge && call.operands.size() >= operands)
        return check(call, given, command->word);
    if (call.command == Command::Merge) return "merge takes OUT and one or more shards";
    if (call.command == Command::Compare && call.operands.size() == 3) operands = 3;
    if (call.operands.size() != operands) {
        if (call.command == Command::Compare) return "compare takes 1 or 3 argument(s)";
        return std::string(command->word) + " takes " + std::to_string(operands) + " argument(s)";
    }
    return check(call, given, command->word);
}

}  // namespace moheng
