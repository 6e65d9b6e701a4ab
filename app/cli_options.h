// The command line's calls: its commands, its option table and the parser that turns the
// arguments into a Call. The usage, the manual page and the completion are checked against
// the same tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_hash.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/snapshot_shard.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {

enum class Command {
    Folders,
    Snapshot,
    Compare,
    Clean,
    Since,
    Record,
    Check,
    Export,
    Import,
    Plan,
    Apply,
    Undo,
    Merge,
};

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
    std::optional<std::string> save;     // snapshot --save FILE
    std::optional<int> slot;             // import --slot 1|2
    std::optional<SnapshotShard> shard;  // snapshot --shard K/N
    // Explained changes.
    bool renames = false;
    bool ignoreHourShifts = false;
    bool attributes = false;
    std::optional<std::int64_t> timeTolerance;
    // Reading what files hold.
    bool content = false;
    TextRules sameText = 0;   // --same-text, with --content
    bool onlyListed = false;  // --only-listed: an archive A's names only in B
    bool byContent = false;
    std::optional<HashKind> hash;
    bool verifyAll = false;
    // Recording between the snapshots.
    std::vector<std::string> recordCommand;
    std::optional<std::int64_t> settleSeconds;
    // A check against a baseline: replace it after the report (plan: the newer file wins),
    // re-read a slice of the trusted files, write the metrics.
    bool update = false;
    std::optional<std::int64_t> verifySlice;
    std::optional<std::string> metrics;
    // The key of a baseline's MAC (snapshot --save, check).
    std::optional<std::string> key;
    std::optional<std::string> config;  // check --config FILE
    // The root whose dpkg records judge a changed file a package owns; "/" unless given.
    std::optional<std::string> dpkgRoot;
    // Acting on a comparison: the plan's mode, plan --show, apply's journal.
    std::optional<std::string> copyMissingTo;  // a, b or both
    std::optional<std::string> mirror;         // a-to-b or b-to-a
    bool removeAdded = false;
    bool show = false;
    std::optional<std::string> journal;
};

struct CommandRow {
    std::string_view word;
    Command command;
    std::size_t operands;
};

// "-" as the report is standard output.
inline constexpr std::string_view kStandardOutput = "-";

enum class OptionValue : std::uint8_t {
    None,    // a flag
    Needed,  // the next word, or after an equals sign: --format json, --format=json
    Joined,  // optional: after an equals sign, or the next word when that is one (--hash KIND)
};

struct OptionRow {
    std::string_view name;  // --recursive
    char letter;            // its short form, or 0
    OptionValue value;
    std::string_view needs;  // what the value is, as in "--dir needs a folder"
    unsigned commands;       // those it applies to, one bit for each (commandBit)
    void (*take)(Call& call, const std::string& value);
};

constexpr unsigned commandBit(Command command) { return 1U << static_cast<unsigned>(command); }

std::span<const CommandRow> commandTable();
std::span<const OptionRow> optionTable();

// The text of --help.
std::string_view usage();

// Why an exclude pattern cannot be used, as a refusal says it; empty when it can.
std::string patternRefusal(std::string_view pattern);
// Why a pattern file could not be read (its fault is not None), as a refusal says it.
std::string patternFileRefusal(const PatternFile& file);

// Fills call from the arguments (without the program's name); returns the reason when they
// make no valid call.
std::optional<std::string> parse(const std::vector<std::string>& arguments, Call& call);

}  // namespace moheng
