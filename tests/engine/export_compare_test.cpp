#include "engine/listings/export_compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/time_text.h"
#include "engine/listings/snapshot_export.h"
#include "engine/platform/file_output.h"
#include "engine/report/report_writer.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_view.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

constexpr std::int64_t kT0 = 1796119200;  // 2026-12-01 10:00:00 UTC

// One entry of a snapshot file: what it holds, as the file writes it.
struct Entry {
    Entry(std::string storedName, std::int64_t seconds, std::string size = "1",
          std::string attributes = {}, std::string linkTarget = {}, std::string hash = {})
        : storedName(std::move(storedName)),
          seconds(seconds),
          size(std::move(size)),
          attributes(std::move(attributes)),
          linkTarget(std::move(linkTarget)),
          hash(std::move(hash)) {}

    std::string storedName;  // escaped as section names are
    std::int64_t seconds;
    std::string size;
    std::string attributes;  // "file 0644 0 0", or none
    std::string linkTarget;
    std::string hash;  // "xxh128:..", "unreadable", or none; with it the stat data
};

std::string snapshotText(const std::vector<Entry>& entries) {
    const SnapshotKeys keys;
    std::string text = "; moheng-dircmp snapshot v2\n; folder=/x\n; recursive=1\n";
    for (const Entry& e : entries) {
        text += "[" + e.storedName + "]\n" + keys.markerKey + "=" + keys.marker + "\n";
        text +=
            keys.timeKey + "=" + timeText(e.seconds) + "\n" + keys.sizeKey + "=" + e.size + "\n";
        if (!e.attributes.empty()) text += "attributes=" + e.attributes + "\n";
        if (!e.linkTarget.empty()) text += "link-target=" + e.linkTarget + "\n";
        if (e.hash.empty()) continue;
        // The nanoseconds a hashed snapshot keeps: a fraction the report rounds down.
        text += "hash=" + e.hash + "\nstat=" + std::to_string(e.seconds) + "250000000 " +
                std::to_string(e.seconds) + "000000000 7 8\n";
    }
    return text;
}

std::string tsvOf(const std::function<void(DifferenceSink&)>& compare, const std::string& path,
                  bool attributeColumns) {
    BufferedFile out;
    EXPECT_TRUE(out.openTruncating(path));
    ReportJob job;
    job.columns.attributes = attributeColumns;
    const std::unique_ptr<ReportWriter> writer = makeReportWriter(ReportFormat::Tsv, out, job);
    compare(*writer);
    writer->finish();
    EXPECT_TRUE(out.close());
    return testing::readFile(path);
}

// The report of two snapshots (entries given in path order, so that the walk's order is
// the tables' too) and the report of their exports, the same options for both.
struct Reports {
    std::string ofSnapshots;
    std::string ofExports;
};

Reports bothReports(const std::vector<Entry>& before, const std::vector<Entry>& after,
                    CompareOptions options, bool attributeColumns = false) {
    testing::TempTree tree;
    const ProfileFile oldFile = ProfileFile::parse(snapshotText(before));
    const ProfileFile newFile = ProfileFile::parse(snapshotText(after));
    const SnapshotKeys keys;
    const MappedSnapshotView oldView(oldFile, {}, keys);
    const MappedSnapshotView newView(newFile, {}, keys);
    EXPECT_EQ(writeSnapshotExport(oldView, {}, tree.path("old.tsv"), {}).status,
              ExportStatus::Written);
    EXPECT_EQ(writeSnapshotExport(newView, {}, tree.path("new.tsv"), {}).status,
              ExportStatus::Written);
    // As compare runs it: attributes and hashes compared where the snapshots hold them.
    options.attributes = true;
    options.hashes = true;
    Reports reports;
    reports.ofSnapshots = tsvOf(
        [&](DifferenceSink& sink) {
            EXPECT_EQ(compareBeforeAfter(oldView, newView, sink, {}, options), CompareStatus::Done);
        },
        tree.path("a.tsv"), attributeColumns);
    reports.ofExports = tsvOf(
        [&](DifferenceSink& sink) {
            const ExportCompareOutcome outcome =
                compareExports(tree.path("old.tsv"), tree.path("new.tsv"), sink, {}, options);
            EXPECT_EQ(outcome.status, ExportCompareStatus::Done);
        },
        tree.path("b.tsv"), attributeColumns);
    return reports;
}

// Every reason, the attribute columns and the tolerance's section come out of two exports
// exactly as out of the snapshots they were made of (every entry with its attributes, as a
// snapshot taken with them holds).
TEST(ExportCompare, GivesTheRowsOfTheSnapshotsCompare) {
    const std::string file = "file 0644 1 2";
    const std::vector<Entry> before = {
        {"content", kT0, "1", file},
        {"gone\there", kT0, "1", file},
        {"hash-and-time", kT0, "4", file, {}, "xxh128:aa"},
        {"hour", kT0, "1", file},
        {"kept-time", kT0, "4", file, {}, "xxh128:aa"},
        {"link", kT0, "3", "link 0777 1 2", "old"},
        {"mode", kT0, "1", file},
        {"no-size", kT0, "", file},
        {"owner", kT0, "1", file},
        {"round", kT0, "1", file},
        {"same", kT0, "1", file, {}, "xxh128:bb"},
        {"tolerated", kT0, "1", file},
        {"touched", kT0, "1", file},
        {"type", kT0, "1", file},
        {"unreadable", kT0, "4", file, {}, "xxh128:aa"},
    };
    const std::vector<Entry> after = {
        {"a\\back%0Aslash", kT0 + 5, "1", file},
        {"content", kT0 + 50, "2", file},
        {"hash-and-time", kT0 + 1, "4", file, {}, "xxh128:cc"},
        {"hour", kT0 + 3600, "1", file},
        {"kept-time", kT0, "4", file, {}, "xxh128:cc"},
        {"link", kT0, "3", "link 0777 1 2", "new"},
        {"mode", kT0, "1", "file 0600 1 2"},
        {"new", kT0, "9", file},
        {"no-size", kT0 + 9, "", file},
        {"owner", kT0 + 100, "1", "file 0644 3 4"},
        {"round", kT0 - 2, "1", file},
        {"same", kT0, "1", file, {}, "xxh128:bb"},
        {"tolerated", kT0 + 4, "1", file},
        {"touched", kT0 + 100, "1", file},
        {"type", kT0, "1", "link 0777 1 2", "x"},
        {"unreadable", kT0, "4", file, {}, "unreadable"},
    };
    CompareOptions options;
    options.timeTolerance = 4;
    for (const bool columns : {false, true}) {
        const Reports reports = bothReports(before, after, options, columns);
        EXPECT_EQ(reports.ofExports, reports.ofSnapshots) << "attribute columns " << columns;
        for (const std::string_view reason :
             {"\trounding\t", "\thour-shift\t", "\ttouched\t", "\tcontent\t",
              "\tcontent-time-kept\t", "\tunreadable\t", "\tmode\t", "\ttouched,owner,group\t",
              "\ttype\t", "\tlink-target\t", "modified-within-tolerance\ttolerated"})
            EXPECT_NE(reports.ofExports.find(reason), std::string::npos) << reason;
    }
}

std::string header() {
    std::string text;
    for (const std::string_view column : kExportColumns)
        text.append(text.empty() ? "" : "\t").append(column);
    return text + "\n";
}

std::string row(std::string_view path, std::string_view size = "1") {
    return std::string(path) + "\t\t" + std::string(size) + "\t1796119200000000000" +
           std::string(10, '\t') + "\n";
}

// A table that a merge cannot read is refused at the line where that shows, on its side;
// nothing after the fault is believed.
TEST(ExportCompare, RefusesWhatIsNoSortedExport) {
    const std::string good = header() + row("a") + row("b");
    struct Case {
        const char* name;
        std::string newTable;
        ExportTableFault fault;
        std::uint64_t line;
    };
    const std::vector<Case> cases = {
        {"no header", row("a"), ExportTableFault::NotAnExport, 1},
        {"empty file", "", ExportTableFault::NotAnExport, 0},
        {"a field short", header() + row("a") + "b\t\t1\n", ExportTableFault::Damaged, 3},
        {"a size no export writes", header() + row("a", "-x"), ExportTableFault::Damaged, 2},
        {"out of order", header() + row("b") + row("a"), ExportTableFault::NotSorted, 3},
        {"a path twice", header() + row("a") + row("a"), ExportTableFault::NotSorted, 3},
        {"sorted by the bytes, not the escapes", header() + row("a\\tb") + row("a b"),
         ExportTableFault::NotSorted, 3},
    };
    for (const Case& c : cases) {
        testing::TempTree tree;
        tree.file("old.tsv", good);
        tree.file("new.tsv", c.newTable);
        BufferedFile out;
        ASSERT_TRUE(out.openTruncating(tree.path("r.tsv")));
        const std::unique_ptr<ReportWriter> writer = makeReportWriter(ReportFormat::Tsv, out);
        const ExportCompareOutcome outcome =
            compareExports(tree.path("old.tsv"), tree.path("new.tsv"), *writer, {}, {});
        EXPECT_EQ(outcome.status, ExportCompareStatus::Failed) << c.name;
        EXPECT_EQ(outcome.fault, c.fault) << c.name;
        EXPECT_EQ(outcome.side, 1) << c.name;
        EXPECT_EQ(outcome.line, c.line) << c.name;
    }
}

TEST(ExportCompare, TellsAMissingTableAndAStop) {
    testing::TempTree tree;
    tree.file("old.tsv", header() + row("a"));
    BufferedFile out;
    ASSERT_TRUE(out.openTruncating(tree.path("r.tsv")));
    const std::unique_ptr<ReportWriter> writer = makeReportWriter(ReportFormat::Tsv, out);
    ExportCompareOutcome outcome =
        compareExports(tree.path("old.tsv"), tree.path("none.tsv"), *writer, {}, {});
    EXPECT_EQ(outcome.fault, ExportTableFault::Unreadable);
    EXPECT_EQ(outcome.error, ENOENT);
    std::stop_source stop;
    stop.request_stop();
    outcome =
        compareExports(tree.path("old.tsv"), tree.path("old.tsv"), *writer, stop.get_token(), {});
    EXPECT_EQ(outcome.status, ExportCompareStatus::Stopped);
}

TEST(ExportCompare, EscapesComeBackAsTheBytesTheyStandFor) {
    std::string bytes;
    EXPECT_TRUE(unescapeExportText("a\\\\b\\tc\\rd\\ne\\x01\\x7f\xff", bytes));
    EXPECT_EQ(bytes, std::string("a\\b\tc\rd\ne\x01\x7f\xff"));
    for (const std::string_view bad : {"a\\", "\\q", "\\x1", "\\xg0"})
        EXPECT_FALSE(unescapeExportText(bad, bytes)) << bad;
}

}  // namespace
}  // namespace moheng
