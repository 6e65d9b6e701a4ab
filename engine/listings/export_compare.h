#pragma once
// Two exports (docs/export-format.md) compared as compare compares the snapshots they were
// made of: added, deleted and modified with the same reasons, the sections in the report's
// order, each in the tables' path order. Both tables are read once, side by side, a row
// at a time; the rows of the later sections wait in scratch files, so memory stays the
// same however many rows the tables hold. docs/compare.sql computes the same rows in a
// query engine.
//
// Threads: on the caller's thread; tables and sink are its own while it runs.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/compare/differences.h"

namespace moheng {

enum class ExportTableFault {
    None,
    Unreadable,   // the file cannot be opened or read; error says why
    NotAnExport,  // its first row is not the export's header row
    Damaged,      // a row without the fourteen fields, or a field no export writes
    NotSorted,    // a path not after the one before it: the table is not one merge can read
    OtherHashes,  // the two tables hash with different kinds: no content is compared
    ScratchFull,  // a scratch file could not be written; error says why
};

enum class ExportCompareStatus { Done, Stopped, Failed };

struct ExportCompareOutcome {
    ExportCompareStatus status = ExportCompareStatus::Done;
    ExportTableFault fault = ExportTableFault::None;
    int side = 0;            // 0 the old table, 1 the new one
    std::uint64_t line = 0;  // the line of the fault, from 1; 0 when none applies
    int error = 0;           // errno of the call that failed, 0 when none
};

// The tables at the two paths, old first. The options apply as compare applies them:
// renames are not paired (their leftovers would have to be held), the time tolerance and
// hour shifts move modified rows to their section. Attributes are compared where both
// tables hold them; hashes where both rows hold one of the same kind.
ExportCompareOutcome compareExports(const std::string& oldPath, const std::string& newPath,
                                    DifferenceSink& sink, const std::stop_token& stop,
                                    const CompareOptions& options);

// A table's first line checked, as FileRead is a read: when Unreadable, errno of the call
// that failed.
struct ExportTableCheck {
    ExportTableFault fault = ExportTableFault::Unreadable;
    int error = 0;
};

// Whether the file's first line is the export's header row: None when it is, NotAnExport
// when it is not, Unreadable when the file cannot be opened or read.
ExportTableCheck checkExportTable(const std::string& path);

// A path or link target of an export given back as bytes; false for an escape no export
// writes.
bool unescapeExportText(std::string_view escaped, std::string& out);

}  // namespace moheng
