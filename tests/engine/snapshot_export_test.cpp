#include "engine/listings/snapshot_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_view.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

const std::string kHeaderRow =
    "path\ttype\tsize\tmtime_ns\tctime_ns\tmode\tuid\tgid\tinode\tdevice\tlink_count\t"
    "link_target\thash_kind\thash\n";

// One section of a snapshot file, its name already escaped as the file holds it.
std::string section(const SnapshotKeys& keys, std::string_view storedName,
                    std::string_view fields) {
    std::string text = "[" + std::string(storedName) + "]\n";
    text += keys.markerKey + "=" + keys.marker + "\n";
    text += keys.timeKey + "=2026-12-01 10:00:00\n";
    text += std::string(fields);
    return text;
}

std::string exported(const std::string& snapshotText, std::string_view prefix = {}) {
    const ProfileFile file = ProfileFile::parse(snapshotText);
    EXPECT_EQ(file.status(), ReadStatus::Read);
    const SnapshotKeys keys;
    const MappedSnapshotView view(file, {}, keys);
    testing::TempTree tree;
    const std::string out = tree.path("export.tsv");
    const ExportWrite written = writeSnapshotExport(view, prefix, out, {});
    EXPECT_EQ(written.status, ExportStatus::Written);
    EXPECT_EQ(written.error, 0);
    return testing::readFile(out);
}

// Hostile names come out escaped as the TSV report escapes them, one row each, sorted by
// their bytes (not the walk's order); every column the snapshot holds is filled, the rest
// left empty.
TEST(SnapshotExport, RowsAreByteSortedEscapedAndCarryWhatTheSnapshotHolds) {
    const SnapshotKeys keys;
    const std::string size = keys.sizeKey + "=";
    const std::string text =
        "; moheng-dircmp snapshot v2\n; folder=/x\n; recursive=1\n" +
        section(keys, "sub/line%0Abreak%0Dcr",
                size +
                    "3\nattributes=file 0644 10 20\nhash=xxh128:00ff\n"
                    "stat=1796119200123456789 1796119201000000001 77 65024\n") +
        section(keys, "a/b", size + "1\nattributes=link 0777 0 0\nlink-target=t%25\\x%09\n") +
        section(keys, "a-", size + "\nattributes=other 4755 0 0\nhash=unreadable\n") +
        section(keys, "tab\there\\back", size + "5\n") +
        section(keys, "\xff\xfe-not-utf8", size + "2\n") + section(keys, "B", size + "0\n") +
        "[gone]\n" + keys.markerKey + "=other\n";
    EXPECT_EQ(exported(text),
              kHeaderRow +
                  "B\t\t0\t1796119200000000000\t\t\t\t\t\t\t\t\t\t\n"
                  "a-\tother\t\t1796119200000000000\t\t4755\t0\t0\t\t\t\t\t\tunreadable\n"
                  "a/b\tlink\t1\t1796119200000000000\t\t0777\t0\t0\t\t\t\tt%\\\\x\\t\t\t\n"
                  "sub/line\\nbreak\\rcr\tfile\t3\t1796119200123456789\t1796119201000000001\t"
                  "0644\t10\t20\t77\t65024\t\t\txxh128\t00ff\n"
                  "tab\\there\\\\back\t\t5\t1796119200000000000\t\t\t\t\t\t\t\t\t\t\n"
                  "\xff\xfe-not-utf8\t\t2\t1796119200000000000\t\t\t\t\t\t\t\t\t\t\n");
}

// The rows sort as their path column is written, so that sort, join and ORDER BY find the
// table sorted: an escaped byte sorts as its escape, not as itself.
TEST(SnapshotExport, RowsSortAsTheirEscapedPaths) {
    const SnapshotKeys keys;
    const std::string size = keys.sizeKey + "=1\n";
    std::string text;
    for (const char* name : {"a\tb", "a\\b", "a b", "a\x01", "a]", "a~"})
        text += section(keys, escapeSectionName(name), size);
    std::string paths;
    const std::string table = exported(text);
    for (std::size_t at = table.find('\n') + 1; at < table.size(); at = table.find('\n', at) + 1)
        paths += table.substr(at, table.find('\t', at) - at) + " ";
    EXPECT_EQ(paths, "a b a\\\\b a\\tb a\\x01 a] a~ ");
}

// A slot file's names carry the folder; the export gives them relative to it, and a name
// that merely shares the folder's first letters keeps them.
TEST(SnapshotExport, SlotNamesLoseTheirFolderOnly) {
    const SnapshotKeys keys;
    const std::string size = keys.sizeKey + "=1\n";
    const std::string text = section(keys, "/d/top/a", size) + section(keys, "/d/topper", size);
    EXPECT_EQ(exported(text, "/d/top"),
              kHeaderRow +
                  "/d/topper\t\t1\t1796119200000000000\t\t\t\t\t\t\t\t\t\t\n"
                  "a\t\t1\t1796119200000000000\t\t\t\t\t\t\t\t\t\t\n");
}

// A table that cannot be written is told with its errno and leaves nothing behind.
TEST(SnapshotExport, AnUnwritablePlaceIsToldNotPassedOver) {
    const ProfileFile file = ProfileFile::parse("");
    const MappedSnapshotView view(file, {}, SnapshotKeys());
    testing::TempTree tree;
    const ExportWrite written =
        writeSnapshotExport(view, {}, tree.path("no/such/folder/x.tsv"), {});
    EXPECT_EQ(written.status, ExportStatus::NotWritten);
    EXPECT_EQ(written.error, ENOENT);
}

}  // namespace
}  // namespace moheng
