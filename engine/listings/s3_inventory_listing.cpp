#include "engine/listings/s3_inventory_listing.h"

#include <string>
#include <vector>

#include "engine/listings/rclone_listing.h"

namespace moheng {

namespace {

// Where the columns that are read stand in a line; npos for one the report lacks.
struct InventoryColumns {
    std::size_t count = 0;
    std::size_t bucket = std::string_view::npos;
    std::size_t key = std::string_view::npos;
    std::size_t size = std::string_view::npos;
    std::size_t modified = std::string_view::npos;
    std::size_t isLatest = std::string_view::npos;
    std::size_t isDeleteMarker = std::string_view::npos;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<InventoryColumns> columnsOf(std::string_view schema) {
    InventoryColumns columns;
    std::size_t at = 0;
    for (std::size_t index = 0; at <= schema.size(); ++index) {
        std::size_t comma = schema.find(',', at);
        if (comma == std::string_view::npos) comma = schema.size();
        const std::string_view name = trimmed(schema.substr(at, comma - at));
        at = comma + 1;
        columns.count = index + 1;
        std::size_t* slot = name == "Bucket"             ? &columns.bucket
                            : name == "Key"              ? &columns.key
                            : name == "Size"             ? &columns.size
                            : name == "LastModifiedDate" ? &columns.modified
                            : name == "IsLatest"         ? &columns.isLatest
                            : name == "IsDeleteMarker"   ? &columns.isDeleteMarker
                                                         : nullptr;
        if (name.empty() || (slot != nullptr && *slot != std::string_view::npos))
            return std::nullopt;
        if (slot != nullptr) *slot = index;
    }
    if (columns.key == std::string_view::npos || columns.size == std::string_view::npos ||
        columns.modified == std::string_view::npos)
        return std::nullopt;
    return columns;
}

// The fields of one CSV line (RFC 4180): quoted, a quote inside doubled, or bare.
bool splitCsvLine(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t at = 0;
    for (;;) {
        std::string& field = fields.emplace_back();
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at >= line.size()) return false;
                if (line[at] != '"') {
                    field.push_back(line[at]);
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    field.push_back('"');
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
        } else {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            field.assign(line.substr(at, comma - at));
            if (field.find('"') != std::string::npos) return false;
            at = comma;
        }
        if (at == line.size()) return true;
        if (line[at] != ',') return false;
        ++at;
    }
}

// A flag column's value; the given default for a column the report lacks.
std::optional<bool> flagOf(const std::vector<std::string>& fields, std::size_t column,
                           bool absent) {
    if (column == std::string_view::npos) return absent;
    if (fields[column] == "true") return true;
    if (fields[column] == "false") return false;
    return std::nullopt;
}

}  // namespace

std::optional<ListingRefusal> readS3InventoryListing(std::string_view bytes, std::string_view base,
                                                     Listing& listing) {
    std::optional<InventoryColumns> columns;
    std::optional<std::string> bucket;
    std::vector<std::string> fields;
    const auto readLine = [&](std::string_view text) -> std::optional<std::string> {
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (!columns) {
            columns = columnsOf(text);
            if (!columns) return "不是清单的 fileSchema（需有 Key、Size、LastModifiedDate）";
            return std::nullopt;
        }
        if (!splitCsvLine(text, fields)) return "不是 CSV 的一行";
        if (fields.size() != columns->count) return "列数与 fileSchema 不符";
        if (columns->bucket != std::string_view::npos) {
            if (!bucket) bucket = fields[columns->bucket];
            if (fields[columns->bucket] != *bucket) return "属于另一个存储桶";
        }
        const std::optional<bool> latest = flagOf(fields, columns->isLatest, true);
        const std::optional<bool> deleted = flagOf(fields, columns->isDeleteMarker, false);
        if (!latest || !deleted) return "IsLatest 或 IsDeleteMarker 不是 true 或 false";
        const std::optional<std::string> key = percentDecoded(fields[columns->key], true);
        if (!key) return "Key 中的 % 之后不是两位十六进制数";
        // Earlier versions and deleted objects are no files of the bucket now.
        if (!*latest || *deleted) return std::nullopt;
        std::int64_t size = 0;
        if (!parseListedNumber(fields[columns->size], size) || size < 0) return "Size 不是字节数";
        const std::optional<std::int64_t> modified = parseRfc3339Seconds(fields[columns->modified]);
        if (!modified) return "LastModifiedDate 不是 ISO 8601 时间";
        if (key->ends_with('/')) return std::nullopt;  // a folder placeholder
        if (!isInsidePath(*key)) return "Key 不是存储桶之内的路径";
        listing.entries.append(base, *key);
        listing.modifiedSeconds.push_back(*modified);
        listing.sizes.push_back(size);
        return std::nullopt;
    };
    if (auto refusal = forEachListedLine(bytes, true, readLine)) return refusal;
    if (!columns) return ListingRefusal{1, "是空的：没有 fileSchema 行", true};
    return std::nullopt;
}

}  // namespace moheng
