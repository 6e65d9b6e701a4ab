#pragma once
// A snapshot as one tab-separated table for query engines (docs/export-format.md): a
// header row, then one row per present entry, sorted by the path column as written (escaped),
// in byte order, with the columns of kExportColumns. A field the snapshot does not hold is empty.
//
// Threads: on the caller's thread, reading the view as one reader (engine/snapshot/
// snapshot_view.h).

#include <array>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/snapshot/snapshot_view.h"

namespace moheng {

inline constexpr std::array<std::string_view, 14> kExportColumns = {
    "path", "type",  "size",   "mtime_ns",   "ctime_ns",    "mode",      "uid",
    "gid",  "inode", "device", "link_count", "link_target", "hash_kind", "hash"};

enum class ExportStatus { Written, NotWritten, Stopped };

// A table written, as FileWrite is a write: when NotWritten, errno of the call that failed
// (0 when none is known).
struct ExportWrite {
    ExportStatus status = ExportStatus::NotWritten;
    int error = 0;
};

// Which fields the snapshot can hold, as its header says: the others are not looked up,
// which costs a pass over the entry's lines each.
struct ExportFields {
    bool attributes = true;
    bool hashes = true;
};

// Writes the table of the view's entries to the path through a temporary file, whole or
// not at all. Entry names that start with entryPrefix and a slash (a slot file's, which
// carry the folder) are given without them.
ExportWrite writeSnapshotExport(const SnapshotView& view, std::string_view entryPrefix,
                                const std::string& path, const std::stop_token& stop,
                                ExportFields fields = {});

// Whether path a comes before path b in the table: as their escaped texts compare byte by
// byte (unsigned), so that the path column as written is sorted.
bool escapedPathLess(std::string_view a, std::string_view b);

// One row, without its line end, for the entry; the path relative as given.
void appendExportRow(std::string& out, const SnapshotView& view, std::uint32_t entry,
                     std::string_view path, ExportFields fields = {});

}  // namespace moheng
