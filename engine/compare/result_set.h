#pragma once
// A comparison's differences kept as values, for a view that shows them after the job:
// every entry the sink is handed, in report order, with what the reports carry of it
// (section, reasons, times, sizes, attributes, the path it had before, what a recording
// saw). Paths and the other texts are copied into one arena, so that an entry costs a
// fixed record plus its bytes; the differences' own texts need not outlive the job.
//
// The job fills it on its own thread; whoever reads it waits until the job has ended.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/time_text.h"
#include "engine/compare/differences.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

// One side's facts of a kept entry.
struct ResultSide {
    std::int64_t time = kNoTime;  // seconds since 1970
    std::int64_t size = kNoSize;  // bytes
    std::uint32_t mode = 0;       // st_mode with its type bits; 0 when unknown
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// A span of the arena.
struct ArenaText {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// The texts few entries have, kept apart so that the others do not pay for them.
struct ResultExtras {
    ArenaText oldPath;    // the paired sections: the path it had before
    ArenaText oldTarget;  // link targets, with attributes
    ArenaText newTarget;
    ArenaText activity;  // recording: "first seen – last seen; PID COMMAND EXECUTABLE; ..."
};

struct ResultEntry {
    static constexpr std::uint32_t kNoExtras = 0xFFFF'FFFFu;

    ArenaText path;
    std::uint32_t extras = kNoExtras;  // into the set's extras
    ResultSide before;                 // the old side (snapshot [1], folder A)
    ResultSide after;                  // the new side (snapshot [2], folder B)
    DiffSection section = DiffSection::Added;
    ChangeReason reason = ChangeReason::None;
    AttributeChanges attributeChanges = 0;
};

// Which of the two modes the entries come from, for the words a view puts on the sides.
enum class ResultMode { TwoFolders, BeforeAfter };

class ResultSet final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override;
    void entry(const Difference& difference) override;

    // What the job says of itself (the report's facts: "a", "b", "folder", ...).
    void setFacts(std::vector<std::pair<std::string, std::string>> facts);
    const std::vector<std::pair<std::string, std::string>>& facts() const { return m_facts; }
    // The value of a fact, empty when the job gave none.
    std::string_view fact(std::string_view key) const;
    ResultMode mode() const;

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const ResultEntry& operator[](std::size_t i) const { return m_entries[i]; }
    const std::vector<ResultEntry>& entries() const { return m_entries; }

    std::string_view text(ArenaText span) const {
        return std::string_view(m_arena).substr(span.offset, span.length);
    }
    std::string_view path(std::size_t i) const { return text(m_entries[i].path); }
    // The few texts an entry may have besides; empty when it has none.
    std::string_view oldPath(std::size_t i) const { return extra(i, &ResultExtras::oldPath); }
    std::string_view oldTarget(std::size_t i) const { return extra(i, &ResultExtras::oldTarget); }
    std::string_view newTarget(std::size_t i) const { return extra(i, &ResultExtras::newTarget); }
    std::string_view activity(std::size_t i) const { return extra(i, &ResultExtras::activity); }
    // Every reason of an entry, as the reports write them ("touched,mode").
    std::string reasons(std::size_t i) const;

    // Where an entry is on disk on one side (A or snapshot [1]: old; B or the folder now:
    // new), empty when that side does not hold it. Two folders' paths are relative to A
    // and B; a snapshot comparison's are whole already.
    enum class Side { Old, New };
    std::string fullPath(std::size_t i, Side side) const;

    // Bytes held: the records and the arena.
    std::size_t bytesHeld() const;
    void reserve(std::size_t entries, std::size_t arenaBytes);

private:
    ArenaText keep(std::string_view bytes);
    std::string_view extra(std::size_t i, ArenaText ResultExtras::*which) const {
        const std::uint32_t at = m_entries[i].extras;
        return at == ResultEntry::kNoExtras ? std::string_view() : text(m_extras[at].*which);
    }

    std::vector<ResultEntry> m_entries;
    std::vector<ResultExtras> m_extras;
    std::string m_arena;
    std::vector<std::pair<std::string, std::string>> m_facts;
};

}  // namespace moheng
