#pragma once
// The differences that the two comparisons find, as values: each comparison hands its
// sections to a sink in report order, one entry at a time, and keeps nothing of its own
// beyond what the order needs. Writers (engine/report_writer.h) only format them.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/profile_file.h"
#include "engine/snapshot_files.h"
#include "engine/text_list.h"

namespace moheng {

enum class DiffSection {
    OnlyInB,   // two folders: B has it, A lacks it
    OnlyInA,   // two folders: A has it, B lacks it
    Added,     // before and after: snapshot [2] has it, snapshot [1] lacks it
    Deleted,   // snapshot [1] has it, snapshot [2] lacks it
    Modified,  // in both, with two different known times
};
inline constexpr int kDiffSectionCount = 5;

// The name scripts see ("only-in-b", "added", ...).
std::string_view sectionKey(DiffSection section);

struct Difference {
    DiffSection section = DiffSection::Added;
    std::string_view path;  // the entry as listed: bytes, never converted
    // The time texts that the snapshots hold for it, where they hold one; empty otherwise.
    std::string_view oldTime;
    std::string_view newTime;
};

class DifferenceSink {
public:
    virtual ~DifferenceSink() = default;
    // Every section is begun, in report order, even when no entry follows.
    virtual void beginSection(DiffSection section) = 0;
    virtual void entry(const Difference& difference) = 0;
};

enum class CompareStatus { Done, Stopped, IndexNotRead };

// Two folders: B's entries that slot 1 lacks, then slot 1's sections that slot 2 lacks.
CompareStatus compareTwoFolders(const Snapshot& slotOne, const TextList& bEntries,
                                const Snapshot& slotTwo, DifferenceSink& sink,
                                std::stop_token stop = {});

// Before and after: what slot 2 holds and slot 1 lacks; then, walking the index file,
// what slot 2 lacks, and what both hold with two different times.
CompareStatus compareSnapshotFiles(const ProfileFile& slotOne, const ProfileFile& slotTwo,
                                   const std::string& indexPath, DifferenceSink& sink,
                                   std::stop_token stop = {});

}  // namespace moheng
