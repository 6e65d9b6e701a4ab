#pragma once
// The differences that the two comparisons find, as values: each comparison hands its
// sections to a sink in report order, one entry at a time, and keeps nothing of its own
// beyond what the order needs. Writers (engine/report_writer.h) only format them.
//
// Threads: a comparison runs on the caller's thread and calls the sink there; it may
// look names up on a second thread meanwhile, reading only. Its views and sink are its
// own while it runs; comparisons of other views may run side by side.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/text_list.h"
#include "engine/content/text_rules.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/snapshot/snapshot_view.h"
#include "engine/walk/attributes.h"

namespace moheng {

enum class DiffSection {
    OnlyInB,   // two folders: B has it, A lacks it
    OnlyInA,   // two folders: A has it, B lacks it
    Added,     // before and after: snapshot [2] has it, snapshot [1] lacks it
    Deleted,   // snapshot [1] has it, snapshot [2] lacks it
    Modified,  // in both, with two different known times
    // Only when the options ask for them, and after the sections above:
    ModifiedWithinTolerance,  // modified, but only by a time shift the options forgive
    RenamedCase,              // a leftover pair whose paths differ only in letter case
    RenamedUnicode,           // ... only in Unicode normalisation (NFC against NFD)
    Moved,                    // ... the same name, size and time in another folder
    AttributesDiffer,         // two folders, with attributes: in both, attributes differ
    // Only when recording between the snapshots, after every section above:
    Transient,  // created and removed between the snapshots
    Replaced,   // written under another name and renamed over the file
    // Two folders by content, only when asked for: in both, other contents (after
    // only-in-a); then the files of one side whose content the other holds nowhere.
    Differ,
    MissingByContent,
    ExtraByContent,
    // With text rules, reports other than the text one: in both, other bytes but the same
    // text (told after differ; no difference, as the rules asked).
    SameText,
};
inline constexpr int kDiffSectionCount = 16;

// The name scripts see ("only-in-b", "added", ...).
std::string_view sectionKey(DiffSection section);

// Why a modified (or paired) entry counts as changed; None when the sizes are not both
// known (a snapshot written before sizes were kept), since every reason rests on them.
enum class ChangeReason {
    None,
    Rounding,   // same size, |Δt| ≤ 2 s: a file system that keeps even seconds
    HourShift,  // same size, |Δt| a whole number of hours up to 24, within 2 s: a zone or DST shift
    Touched,    // same size, another time
    Content,    // another size; or, with hashes on both sides, other bytes
    // With hashes: the same size and time, other bytes.
    ContentTimeKept,
    // Two folders by content (section differ):
    Size,         // sizes differ, decided without reading
    OtherBytes,   // same size, other bytes
    Unreadable,   // a side could not be read whole: never equal
    TypeDiffers,  // a link on one side, a file on the other
    LinkTargetDiffers,
};
inline constexpr std::int64_t kRoundingSeconds = 2;

// "rounding", "hour-shift", ...; empty for None.
std::string_view reasonKey(ChangeReason reason);

// What two names differing in letter case only have in common: the name read in its
// character set (the locale's: UTF-8, GBK, ...) with every letter in lower case, as UTF-8.
// nullopt for a name not valid in that set, which is then paired with no other: a trail
// byte of a double-byte character is no ASCII letter.
std::optional<std::string> letterCaseKey(std::string_view name, const std::string& encoding);
ChangeReason explainChange(std::int64_t oldSeconds, std::int64_t newSeconds, std::int64_t oldSize,
                           std::int64_t newSize);

// A process that touched an entry, as far as the kernel told: its name and program file
// are empty when it had gone before it could be asked.
struct ProgramSeen {
    int pid = 0;
    std::string_view command;
    std::string_view executable;
};

// What a recording between the snapshots saw of an entry.
struct EntryActivity {
    // Time texts of its first and last event (of a transient entry: when it was created
    // and removed; of a replaced one: when it was renamed over).
    std::string_view firstSeen;
    std::string_view lastSeen;
    std::vector<ProgramSeen> programs;
};

// What the recording itself came to, told once after its sections.
struct RecordingSummary {
    std::string_view mechanism;  // "fanotify" or "inotify"
    bool programsKnown = false;
    const Failure* fallback = nullptr;  // why not fanotify, when not
    std::uint64_t events = 0;
    bool lost = false;
    std::string_view lostFrom;  // time text of the first loss
    // Watches on every folder: events in a folder made while recording, before its watch
    // was in place, can go unseen. Whether any did is not known once a folder was watched
    // late (lossUnknown, with lost false): never told as nothing lost.
    bool newFoldersMissable = false;
    bool lossUnknown = false;
    std::uint64_t lateWatches = 0;
    std::uint64_t goneBeforeRead = 0;   // what a new folder's reading found already gone
    std::uint64_t seenOnlyRemoved = 0;  // transient files whose creation went unseen
    std::string_view boundedFrom;       // time text from which events were kept per path only
    std::string_view started;
    std::string_view stopped;
    std::optional<int> commandStatus;  // the exit status of the command run, if one was
    std::string_view commandEnd;       // how it ended otherwise ("signal 9"), if it did
};

struct Difference {
    Difference() = default;
    Difference(DiffSection section, std::string_view path, std::string_view oldTime = {},
               std::string_view newTime = {})
        : section(section), path(path), oldTime(oldTime), newTime(newTime) {}

    DiffSection section = DiffSection::Added;
    std::string_view path;  // the entry as listed (the new one of a pair): bytes, never converted
    // The time texts that the snapshots hold for it, where they hold one; empty otherwise.
    std::string_view oldTime;
    std::string_view newTime;
    // Sizes in bytes where known, kNoSize otherwise.
    std::int64_t oldSize = kNoSize;
    std::int64_t newSize = kNoSize;
    ChangeReason reason = ChangeReason::None;
    std::string_view oldPath;                 // the paired sections only: the path it had before
                                              // (replaced: the name it was written under)
    const EntryActivity* activity = nullptr;  // when recording and events touched it
    // With attributes: which of them changed, and each side's where known.
    AttributeChanges attributeChanges = 0;
    Attributes oldAttributes{};
    Attributes newAttributes{};
    // Same text: the rules it needed, told after the other reasons.
    TextRules textRulesNeeded = 0;
};

// Every reason of a difference, comma-separated, in a fixed order: the time reason, the
// attribute reasons, then the text rules a same-text pair needed; empty when there is none.
void appendReasons(std::string& out, const Difference& difference);

struct CompareOptions {
    // Same-size entries whose times differ by at most this many seconds move from
    // Modified to ModifiedWithinTolerance; none when unset.
    std::optional<std::int64_t> timeTolerance;
    // Hour shifts move there too.
    bool ignoreHourShifts = false;
    // Pair the leftovers (added against deleted, only-in-B against only-in-A) into the
    // renamed and moved sections. Each rule pairs only a key held by exactly one leftover
    // on each side, so an ambiguous candidate pairs with none. The leftovers are held in
    // memory until the exact sections are written; nothing is kept per unchanged entry.
    bool renames = false;
    // Compare the entries' attributes too, where both sides hold them: a change of
    // attributes alone makes an entry modified, and in two folders an entry both hold
    // whose attributes differ goes to AttributesDiffer (after only-in-A, before the pairs).
    bool attributes = false;
    // Compare the content hashes where both sides hold them (snapshots taken with --hash),
    // and tell a file that one hashing side could not read. Off, the hash fields are not
    // looked at, which saves a look-up per entry and side.
    bool hashes = false;
};

class DifferenceSink {
public:
    virtual ~DifferenceSink() = default;
    // Every section is begun, in report order, even when no entry follows.
    virtual void beginSection(DiffSection section) = 0;
    virtual void entry(const Difference& difference) = 0;
    // When recording: once, after every section.
    virtual void recordingSummary(const RecordingSummary& /*summary*/) {}
};

// Adds to a comparison's report: sees each difference before the writer does (and may
// tell what it knows of it), then writes sections of its own after the comparison's.
class ReportAddition {
public:
    virtual ~ReportAddition() = default;
    virtual void annotate(Difference& difference) = 0;
    virtual void finish(DifferenceSink& sink) = 0;
};

// SourceFailed: what the comparison reads could not be read whole; whoever gave it to the
// comparison knows why.
enum class CompareStatus { Done, Stopped, IndexNotRead, SourceFailed };

// Where the pairing of two folders finds the times and sizes of the leftovers when the
// listings hold none ({kNoTime, kNoSize} for unknown): asked once per leftover, so that
// the walks need not take them of every file. Empty: the listings' own.
struct LeftoverFacts {
    using Of = std::function<std::pair<std::int64_t, std::int64_t>(std::string_view entry)>;
    Of ofA;
    Of ofB;
};

// Two folders: B's entries that slot 1 lacks, then slot 1's sections that slot 2 lacks;
// with renames, the pairs among those after them (their times and sizes from the facts,
// or else the listings). The time options do not apply: nothing is modified.
// Two folders by content, each section only when given, its entries told in their order:
// differ (the entries both hold whose contents differ) after only-in-a; missing-by-content
// and extra-by-content after every other section.
struct ContentSections {
    const std::vector<Difference>* differ = nullptr;
    const std::vector<Difference>* missing = nullptr;
    const std::vector<Difference>* extra = nullptr;
    const std::vector<Difference>* sameText = nullptr;
};

CompareStatus compareTwoFolders(const Snapshot& slotOne, const TextList& bEntries,
                                const Snapshot& slotTwo, DifferenceSink& sink,
                                std::stop_token stop = {}, const CompareOptions& options = {},
                                const LeftoverFacts& facts = {},
                                const ContentSections& content = {});

// Before and after: what the after side holds and the before side lacks; then, walking
// the before side's names, what the after side lacks, and what both hold with two
// different times, each with its reason; then, as the options ask, those within the
// tolerance, and the pairs. With renames the added entries wait, with the deleted ones,
// until the names have been walked. IndexNotRead: the before side's names could not all
// be walked.
CompareStatus compareBeforeAfter(const SnapshotView& before, const SnapshotView& after,
                                 DifferenceSink& sink, std::stop_token stop = {},
                                 const CompareOptions& options = {});

}  // namespace moheng
