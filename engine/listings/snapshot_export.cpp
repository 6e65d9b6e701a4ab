#include "engine/listings/snapshot_export.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/time_text.h"
#include "engine/platform/file_output.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/profile_file.h"
#include "engine/walk/attributes.h"

namespace moheng {

namespace {

std::string_view relativeName(std::string_view name, std::string_view prefix) {
    if (prefix.empty() || !name.starts_with(prefix)) return name;
    std::string_view rest = name.substr(prefix.size());
    if (prefix.back() == '/') return rest;
    if (!rest.starts_with('/')) return name;
    return rest.substr(1);
}

// The byte as the table writes it: itself, or its escape (appendTsvEscaped).
std::string_view escapedByte(char c, std::array<char, 4>& room) {
    std::string out;
    appendTsvEscaped(out, std::string_view(&c, 1));
    std::copy(out.begin(), out.end(), room.begin());
    return {room.data(), out.size()};
}

bool needsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '\\';
}

}  // namespace

bool escapedPathLess(std::string_view a, std::string_view b) {
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (inA == a.end() || inB == b.end()) return inA == a.end() && inB != b.end();
    if (!needsEscape(*inA) && !needsEscape(*inB))
        return static_cast<unsigned char>(*inA) < static_cast<unsigned char>(*inB);
    // No escape is the start of another, so the first bytes that differ decide.
    std::array<char, 4> roomA{};
    std::array<char, 4> roomB{};
    return escapedByte(*inA, roomA) < escapedByte(*inB, roomB);
}

void appendExportRow(std::string& out, const SnapshotView& view, std::uint32_t entry,
                     std::string_view path, ExportFields fields) {
    appendTsvEscaped(out, path);
    const std::optional<Attributes> attributes =
        fields.attributes ? parseAttributesValue(view.field(entry, EntryField::Attributes))
                          : std::nullopt;
    const std::optional<StatIdentity> stat =
        fields.hashes ? parseStatText(view.field(entry, EntryField::Stat)) : std::nullopt;
    out.push_back('\t');
    if (attributes) out.append(typeKey(attributes->type()));
    out.push_back('\t');
    out.append(view.field(entry, EntryField::Size));
    out.push_back('\t');
    // Without stat data the snapshot holds the time in whole seconds only.
    if (stat) {
        out.append(std::to_string(stat->modifiedNs));
    } else if (const auto seconds = parseTimeText(view.field(entry, EntryField::Time))) {
        out.append(std::to_string(*seconds)).append("000000000");
    }
    out.push_back('\t');
    if (stat) out.append(std::to_string(stat->changedNs));
    out.push_back('\t');
    if (attributes) appendModeText(out, attributes->mode);
    out.push_back('\t');
    if (attributes) out.append(std::to_string(attributes->uid));
    out.push_back('\t');
    if (attributes) out.append(std::to_string(attributes->gid));
    out.push_back('\t');
    if (stat) out.append(std::to_string(stat->inode));
    out.push_back('\t');
    if (stat) out.append(std::to_string(stat->device));
    out.push_back('\t');  // no snapshot holds the link count
    out.push_back('\t');
    if (attributes && attributes->type() == EntryType::Link)
        appendTsvEscaped(out, unescapeSectionName(view.field(entry, EntryField::LinkTarget)));
    out.push_back('\t');
    const std::string_view hash = fields.hashes ? view.field(entry, EntryField::Hash) : "";
    if (const std::size_t colon = hash.find(':'); colon != std::string_view::npos) {
        out.append(hash.substr(0, colon)).push_back('\t');
        out.append(hash.substr(colon + 1));
    } else {
        out.push_back('\t');
        out.append(hash);  // "unreadable", or nothing
    }
}

ExportWrite writeSnapshotExport(const SnapshotView& view, std::string_view entryPrefix,
                                const std::string& path, const std::stop_token& stop,
                                ExportFields fields) {
    // Each path found once: the sort compares them many times over.
    struct Row {
        std::string_view path;
        std::uint32_t entry;
        bool escapes;
    };
    std::vector<Row> order;
    order.reserve(view.entryCount());
    for (std::uint32_t entry = 0; entry < view.entryCount(); ++entry) {
        if (!view.present(entry)) continue;
        const std::string_view name = relativeName(view.name(entry), entryPrefix);
        order.push_back({name, entry, std::any_of(name.begin(), name.end(), needsEscape)});
    }
    // In the order of the column as written, which is what sort, join and a query's ORDER BY
    // see: an escaped byte sorts as its escape. Most names escape nothing, and then compare
    // as they are, at memcmp's speed.
    const auto less = [](const Row& a, const Row& b) {
        if (!a.escapes && !b.escapes) return a.path < b.path;
        return escapedPathLess(a.path, b.path);
    };
    // A walk writes most folders' entries in order already.
    if (!std::is_sorted(order.begin(), order.end(), less))
        std::sort(order.begin(), order.end(), less);
    if (stop.stop_requested()) return {ExportStatus::Stopped};

    AtomicFile output(path, 0644);
    if (const FileWrite opened = output.open(); !opened)
        return {ExportStatus::NotWritten, opened.error};
    std::string& buffer = output.file().buffer();
    for (std::size_t i = 0; i < kExportColumns.size(); ++i) {
        if (i > 0) buffer.push_back('\t');
        buffer.append(kExportColumns[i]);
    }
    buffer.push_back('\n');
    std::size_t written = 0;
    for (const Row& row : order) {
        if ((++written & 0xFFF) == 0 && stop.stop_requested()) {
            output.abandon();
            return {ExportStatus::Stopped};
        }
        appendExportRow(buffer, view, row.entry, row.path, fields);
        buffer.push_back('\n');
        output.file().flushIfLarge();
    }
    if (const FileWrite committed = output.commit(); !committed)
        return {ExportStatus::NotWritten, committed.error};
    return {ExportStatus::Written};
}

}  // namespace moheng
