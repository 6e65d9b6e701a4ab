#pragma once
// Writers format the differences of a comparison; they decide nothing.
//
// Text: the report as the window writes it: each section's fixed heading (in the
//   locale's character set), then its entries, every line ending in CR LF.
// TSV: one line per entry, LF-ended: section, path, old time, new time, separated by
//   tabs. In the path a backslash, tab, CR and LF are written as \\, \t, \r and \n;
//   every other byte is written as it is. An unknown time is an empty field.
// JSON: one object per line (JSON Lines): {"section", "path", "old_time", "new_time"},
//   times as text or null. A path that is not valid UTF-8 is given in "path" with each
//   invalid byte replaced by U+FFFD and, exactly, in "path_bytes" as base64.

#include <memory>
#include <optional>
#include <string_view>

#include "engine/differences.h"
#include "engine/file_output.h"

namespace moheng {

enum class ReportFormat { Text, Tsv, Json };

std::optional<ReportFormat> reportFormatNamed(std::string_view name);

// A writer into the file's buffer; it flushes as the buffer grows. The file must
// outlive it.
std::unique_ptr<DifferenceSink> makeReportWriter(ReportFormat format, BufferedFile& out);

}  // namespace moheng
