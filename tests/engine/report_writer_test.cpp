// The report writers on hostile names: the text report stays the window's, and every
// name comes back exactly from the TSV and JSON outputs.

#include "engine/report/report_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

// Writes text, TSV, JSON and HTML reports into files of a temporary tree, then reads the bytes
// back and checks them. Names pass through the writer and return through small decoders written
// here, for TSV, for JSON with base64 and for the page, so a name counts as kept only if its exact
// bytes come back. Lines whose form is fixed are compared as literals instead. A section is begun
// before its entries, and the file is closed before it is read.
const Strings kHostileNames = {
    "plain.txt",
    "new\nline.txt",
    "cr\r.txt",
    "tab\there.txt",
    "back\\slash\\t.txt",
    "a]b[c].txt",
    "quote\"d.txt",
    "\xff\xfe invalid.txt",
    "\xe4\xb8\xad\xe6\x96\x87.txt",  // 中文 in UTF-8
    "\xd6\xd0\xce\xc4.txt",          // 中文 in GBK: not valid UTF-8
    "\xed\xa0\x80 surrogate.txt",    // an encoded surrogate is not UTF-8 either
    "\x01\x1f control.txt",
};

// A paired entry's old path, with bytes to escape and one that is not UTF-8.
const std::string kMovedFrom = "old\t\xff/m.txt";

// Shared input of the TSV and JSON tests: an Added entry for each hostile name in list order, then
// one Modified and one Moved. The readers rely on that order, since line i must belong to
// kHostileNames[i].
std::string writeAll(ReportFormat format, const std::string& path) {
    BufferedFile file;
    EXPECT_TRUE(file.openTruncating(path));
    {
        const auto writer = makeReportWriter(format, file);
        writer->beginSection(DiffSection::Added);
        for (const std::string& name : kHostileNames)
            writer->entry({DiffSection::Added, name, {}, "2024-01-02 03:04:05"});
        writer->beginSection(DiffSection::Modified);
        Difference modified{DiffSection::Modified, "m.txt", "2024-01-01 00:00:00",
                            "2024-01-01 01:00:00"};
        modified.oldSize = 10;
        modified.newSize = 10;
        modified.reason = ChangeReason::HourShift;
        writer->entry(modified);
        writer->beginSection(DiffSection::Moved);
        Difference moved{DiffSection::Moved, "new/m.txt", "2024-01-01 00:00:00",
                         "2024-01-01 00:00:00"};
        moved.oldPath = kMovedFrom;
        // Both sizes are a real zero, which has to come out as 0 and not as a missing value. No
        // reason is set, so TSV must leave it empty and JSON must write null.
        moved.oldSize = 0;
        moved.newSize = 0;
        writer->entry(moved);
    }
    EXPECT_TRUE(file.close());
    return testing::readFile(path);
}

// Expects the last line to end in a line feed too: that one moves at to text.size() and so ends
// the loop. "a\nb\n" gives a and b with no empty line after them; empty text gives no lines.
Strings splitLines(const std::string& text) {
    Strings lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Keeps empty fields, so that columns can be counted: a line without a tab is one field, and
// "a\t\t" gives three. When no tab is left, end is npos and substr takes the rest.
Strings splitTabs(const std::string& line) {
    Strings fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = line.find('\t', at);
        fields.push_back(line.substr(at, end - at));
        if (end == std::string::npos) return fields;
        at = end + 1;
    }
}

// Undoes the TSV escapes in one pass from the left, so an escaped backslash is used up before the
// letter after it is read. Two backslashes and a t give one backslash and a t, not a tab.
std::string unescapeTsv(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char c = field[++i];
        // i is now on the x, and both hex digits must still lie inside the field. \xFF gives the
        // byte 0xFF; a cut-off \x4 falls through to the last line and gives x4.
        if (c == 'x' && i + 2 < field.size()) {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
            i += 2;
            continue;
        }
        out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
    }
    return out;
}

// A name holding CR or LF is written after a mark with visible escapes, its backslashes
// doubled, so that it can neither break a line, forge a heading nor pass for a name that
// holds a backslash and an n; so is a name that begins with the mark. Every other name, a
// backslash or a control byte in it included, stays byte for byte.
TEST(ReportWriter, TextIsTheWindowsReport) {
    testing::TempTree tree;
    BufferedFile file;
    ASSERT_TRUE(file.openTruncating(tree.path("r.txt")));
    {
        const auto writer = makeReportWriter(ReportFormat::Text, file);
        writer->beginSection(DiffSection::OnlyInB);
        writer->entry({DiffSection::OnlyInB, "z\n.txt", {}, {}});
        // Written raw, this name would end its line and put a second heading into the report.
        writer->entry({DiffSection::OnlyInB, "x\r\n**A文件夹有B文件夹无的文件**\r\nfake", {}, {}});
        writer->entry({DiffSection::OnlyInB, "a\\b\r", {}, {}});
        writer->entry({DiffSection::OnlyInB, "a\\n\t\x1b.txt", {}, {}});
        writer->entry({DiffSection::OnlyInB, "z\\n.txt", {}, {}});
        // This is the very text the first entry is written as. A second mark and a doubled
        // backslash keep the two lines apart.
        writer->entry({DiffSection::OnlyInB, "（转义）z\\n.txt", {}, {}});
        // The mark counts only at the start of the whole path, not at the start of a file name
        // inside it.
        writer->entry({DiffSection::OnlyInB, "sub/（转义）", {}, {}});
        writer->beginSection(DiffSection::OnlyInA);
    }
    ASSERT_TRUE(file.close());
    EXPECT_EQ(testing::readFile(tree.path("r.txt")),
              "**B文件夹有A文件夹无的文件**\r\n"
              "（转义）z\\n.txt\r\n"
              "（转义）x\\r\\n**A文件夹有B文件夹无的文件**\\r\\nfake\r\n"
              "（转义）a\\\\b\\r\r\n"
              "a\\n\t\x1b.txt\r\n"
              "z\\n.txt\r\n"
              "（转义）（转义）z\\\\n.txt\r\n"
              "sub/（转义）\r\n"
              "**A文件夹有B文件夹无的文件**\r\n");
}

TEST(ReportWriter, TsvGivesEveryNameBackExactly) {
    testing::TempTree tree;
    const Strings lines = splitLines(writeAll(ReportFormat::Tsv, tree.path("r.tsv")));
    // Twelve names and two paired entries make 14 lines; a line feed let through from a name would
    // raise the count.
    ASSERT_EQ(lines.size(), kHostileNames.size() + 2);
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        const Strings fields = splitTabs(lines[i]);
        // The columns are section, path, old time, new time, old size, new size, reason and old
        // path. An unescaped tab in a name would add a ninth.
        ASSERT_EQ(fields.size(), 8u) << lines[i];
        // No control byte but the separators reaches a terminal.
        EXPECT_EQ(std::count_if(lines[i].begin(), lines[i].end(),
                                [](char c) {
                                    // Where char is signed, 0xFF is negative and so less than
                                    // 0x20. The cast keeps bytes above 0x7F out of the count, as
                                    // TSV may carry them raw.
                                    return c != '\t' &&
                                           (static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
                                }),
                  0)
            << lines[i];
        EXPECT_EQ(fields[0], "added");
        EXPECT_EQ(unescapeTsv(fields[1]), kHostileNames[i]);
        EXPECT_EQ(fields[2], "");
        EXPECT_EQ(fields[3], "2024-01-02 03:04:05");
        EXPECT_EQ(fields[7], "");
    }
    EXPECT_EQ(lines[kHostileNames.size()],
              "modified\tm.txt\t2024-01-01 00:00:00\t2024-01-01 01:00:00\t10\t10\thour-shift\t");
    const Strings moved = splitTabs(lines.back());
    ASSERT_EQ(moved.size(), 8u);
    EXPECT_EQ(moved[0], "moved");
    EXPECT_EQ(moved[1], "new/m.txt");
    EXPECT_EQ(moved[4], "0");
    EXPECT_EQ(moved[6], "");
    EXPECT_EQ(unescapeTsv(moved[7]), kMovedFrom);
}

// Just enough JSON for one flat object of strings and nulls per line.
std::optional<std::string> jsonField(const std::string& line, const std::string& key) {
    // With both quotes and the colon in the search, path finds neither path_bytes nor old_path.
    const std::string quoted = "\"" + key + "\":";
    std::size_t at = line.find(quoted);
    if (at == std::string::npos) return std::nullopt;
    at += quoted.size();
    // A null and a missing key look the same to the caller; where the difference matters, the
    // tests search the raw line.
    if (line.compare(at, 4, "null") == 0) return std::nullopt;
    EXPECT_EQ(line[at], '"');
    std::string out;
    for (++at; line[at] != '"'; ++at) {
        if (line[at] != '\\') {
            out.push_back(line[at]);
            continue;
        }
        const char c = line[++at];
        if (c == 'u') {
            out.push_back(static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16)));
            at += 4;
        } else {
            out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
        }
    }
    return out;
}

// Collects six bits a character and gives out the top eight once that many are held. Cf8= holds 2,
// 31 and 60, in bits 000010 011111 111100: that is 0x09, then 0xFF, and the two bits left over are
// dropped at the padding.
std::string fromBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<unsigned>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// Steps from lead byte to lead byte by the length each announces. A byte from 0x80 to 0xC1 cannot
// begin a character and fails, as does a character that runs past the end; the bytes after a lead
// are not looked at.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > s.size()) return false;
        i += n;
    }
    return true;
}

TEST(ReportWriter, JsonGivesEveryNameBackExactly) {
    testing::TempTree tree;
    const Strings lines = splitLines(writeAll(ReportFormat::Json, tree.path("r.json")));
    ASSERT_EQ(lines.size(), kHostileNames.size() + 2);
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        const std::string& line = lines[i];
        // An entry that was not moved has no old_path key at all. jsonField would accept a null as
        // well, so the raw line is searched.
        EXPECT_EQ(line.find("old_path"), std::string::npos) << line;
        EXPECT_EQ(jsonField(line, "section"), "added");
        EXPECT_EQ(jsonField(line, "old_time"), std::nullopt);
        EXPECT_EQ(jsonField(line, "new_time"), "2024-01-02 03:04:05");
        const std::optional<std::string> path = jsonField(line, "path");
        ASSERT_TRUE(path) << line;
        EXPECT_TRUE(validUtf8(*path)) << line;
        const std::optional<std::string> bytes = jsonField(line, "path_bytes");
        // The exact bytes come from path_bytes when it is there, from path otherwise.
        EXPECT_EQ(bytes ? fromBase64(*bytes) : *path, kHostileNames[i]) << line;
    }
    EXPECT_EQ(lines[kHostileNames.size()],
              "{\"section\":\"modified\",\"path\":\"m.txt\",\"old_time\":\"2024-01-01 "
              "00:00:00\",\"new_time\":\"2024-01-01 01:00:00\",\"old_size\":10,\"new_size\":10,"
              "\"reason\":\"hour-shift\"}");
    const std::string& moved = lines.back();
    EXPECT_EQ(jsonField(moved, "section"), "moved");
    EXPECT_EQ(jsonField(moved, "path"), "new/m.txt");
    // 0xFF cannot stand in UTF-8, so old_path shows U+FFFD, the bytes EF BF BD, in its place; only
    // old_path_bytes still has the original.
    EXPECT_EQ(jsonField(moved, "old_path"), "old\t\xEF\xBF\xBD/m.txt");
    const std::optional<std::string> oldBytes = jsonField(moved, "old_path_bytes");
    ASSERT_TRUE(oldBytes) << moved;
    EXPECT_EQ(fromBase64(*oldBytes), kMovedFrom);
    EXPECT_NE(moved.find("\"reason\":null"), std::string::npos) << moved;
}

// Attribute columns: both sides, every reason in order, a link target escaped as paths are.
std::string writeWithAttributes(ReportFormat format, const std::string& path) {
    BufferedFile file;
    EXPECT_TRUE(file.openTruncating(path));
    ReportJob job;
    job.columns.attributes = true;
    {
        const auto writer = makeReportWriter(format, file, job);
        writer->beginSection(DiffSection::Modified);
        Difference tool{DiffSection::Modified, "bin/tool", "2024-01-01 00:00:00",
                        "2024-01-01 00:05:00"};
        tool.oldSize = 3;
        tool.newSize = 3;
        tool.reason = ChangeReason::Touched;
        // Mode, owner and group. From 0100644 to 0104755 a regular file gains execute bits and
        // set-user-ID, and its owner goes from 1000 to 0, so attributeChanges has a mode and an
        // owner change to find.
        tool.oldAttributes = {0100644, 1000, 100};
        tool.newAttributes = {0104755, 0, 100};
        tool.attributeChanges = attributeChanges(tool.oldAttributes, tool.newAttributes);
        writer->entry(tool);
        // Same time, new target: the attribute reason alone.
        Difference link{DiffSection::Modified, "l", "2024-01-01 00:00:00", "2024-01-01 00:00:00"};
        // 0120777 is a symbolic link. Only the target differs, and the new one has a tab, a line
        // feed and a byte that is not UTF-8.
        link.oldAttributes = {0120777, 0, 0, "a\tb"};
        link.newAttributes = {0120777, 0, 0, "t\tab\n\xff"};
        link.attributeChanges = attributeChanges(link.oldAttributes, link.newAttributes);
        writer->entry(link);
        writer->beginSection(DiffSection::Deleted);
        Difference gone{DiffSection::Deleted, "old", "2024-01-01 00:00:00"};
        // 0010600 is a pipe, neither file nor link, which the reports call other. Only the old
        // side is filled in, so the new half of the columns must stay blank.
        gone.oldAttributes = {0010600, 7, 8};
        writer->entry(gone);
    }
    EXPECT_TRUE(file.close());
    return testing::readFile(path);
}

TEST(ReportWriter, TsvAttributeColumnsFollowTheEight) {
    testing::TempTree tree;
    const Strings lines = splitLines(writeWithAttributes(ReportFormat::Tsv, tree.path("r.tsv")));
    ASSERT_EQ(lines.size(), 3u);
    // The change reason comes first, then the attribute reasons, joined by commas in one field.
    // The new owner 0 is written out, as root is a value and not a gap.
    EXPECT_EQ(lines[0],
              "modified\tbin/tool\t2024-01-01 00:00:00\t2024-01-01 00:05:00\t3\t3\t"
              "touched,mode,owner\t\tfile\tfile\t0644\t4755\t1000\t0\t100\t100\t\t");
    const Strings link = splitTabs(lines[1]);
    // Eight columns and ten more: type, mode, owner, group and link target, each old then new. So
    // 16 is the old target and 17 the new one.
    ASSERT_EQ(link.size(), 18u) << lines[1];
    EXPECT_EQ(link[6], "link-target");
    EXPECT_EQ(link[8], "link");
    EXPECT_EQ(link[10], "0777");
    EXPECT_EQ(unescapeTsv(link[16]), "a\tb");
    EXPECT_EQ(unescapeTsv(link[17]), "t\tab\n\xff");
    EXPECT_EQ(lines[2],
              "deleted\told\t2024-01-01 00:00:00\t\t\t\t\t\tother\t\t0600\t\t7\t\t8\t\t\t");
}

TEST(ReportWriter, JsonAttributeKeysFollowTheReason) {
    testing::TempTree tree;
    const Strings lines = splitLines(writeWithAttributes(ReportFormat::Json, tree.path("r.json")));
    ASSERT_EQ(lines.size(), 3u);
    // Modes are strings, which keeps the leading zero of 0644; owner and group ids are plain
    // numbers.
    EXPECT_EQ(lines[0],
              "{\"section\":\"modified\",\"path\":\"bin/tool\",\"old_time\":\"2024-01-01 "
              "00:00:00\",\"new_time\":\"2024-01-01 00:05:00\",\"old_size\":3,\"new_size\":3,"
              "\"reason\":\"touched,mode,owner\",\"old_type\":\"file\",\"new_type\":\"file\","
              "\"old_mode\":\"0644\",\"new_mode\":\"4755\",\"old_uid\":1000,\"new_uid\":0,"
              "\"old_gid\":100,\"new_gid\":100,\"old_target\":null,\"new_target\":null}");
    EXPECT_EQ(jsonField(lines[1], "reason"), "link-target");
    EXPECT_EQ(jsonField(lines[1], "old_target"), "a\tb");
    // A tab is valid UTF-8, so the old target needs no bytes key; the 0xFF in the new one calls
    // for it.
    EXPECT_EQ(jsonField(lines[1], "old_target_bytes"), std::nullopt);
    const std::optional<std::string> bytes = jsonField(lines[1], "new_target_bytes");
    ASSERT_TRUE(bytes) << lines[1];
    EXPECT_EQ(fromBase64(*bytes), "t\tab\n\xff");
    EXPECT_EQ(jsonField(lines[2], "new_type"), std::nullopt);
    EXPECT_NE(lines[2].find("\"new_uid\":null"), std::string::npos) << lines[2];
    EXPECT_EQ(jsonField(lines[2], "old_type"), "other");
}

// The page's data block, read as its header describes it (engine/html_report.h).
struct PageEntry {
    std::string section;
    std::string path;
    Strings fields;  // old time, new time, old size, new size, reason, old path
};

// Undoes the page's escapes: \xHH is a byte, \L is <, and another character after a backslash
// stands for itself. \L/script> gives </script>.
std::string unescapePage(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
        } else if (field[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            // The condition moves i before either branch runs, so field[i] is already the
            // character after the backslash.
            out.push_back(field[++i] == 'L' ? '<' : field[i]);
        }
    }
    return out;
}

// The bytes of the first `units` UTF-16 units of UTF-8 text.
std::size_t bytesOfUnits(const std::string& text, std::size_t units) {
    // Characters up to U+FFFF are one unit; those beyond are two units and four bytes. In U+1F600
    // followed by a, 2 units are 4 bytes and 3 units are 5. The count must not end inside such a
    // pair: units is unsigned, and taking 2 from 1 would wrap.
    std::size_t at = 0;
    while (units > 0 && at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units -= lead >= 0xF0 ? 2 : 1;
        at += length;
    }
    return at;
}

// Rebuilds the paths of the data block. A line that begins with # names the section; another line
// begins with the number of UTF-16 units its escaped path shares with the escaped path before it,
// followed by the rest of that path and the other fields.
std::vector<PageEntry> readPageEntries(const std::string& page) {
    const std::string open = "id=\"entries\">\n";
    const std::size_t begin = page.find(open) + open.size();
    const std::string block = page.substr(begin, page.find("</script>", begin) - begin);
    // Nothing in it can end the block, start a comment or lose a line end.
    EXPECT_EQ(block.find('<'), std::string::npos);
    EXPECT_EQ(block.find('\r'), std::string::npos);
    std::vector<PageEntry> entries;
    std::string section;
    std::string previous;
    for (const std::string& line : splitLines(block)) {
        if (line[0] == '#') {
            section = line.substr(1);
            continue;
        }
        Strings fields = splitTabs(line);
        // The shared start is counted in escaped text, so previous keeps the escaped form, and it
        // carries over a section line. After U+1F600 and a, a line of 2 and b takes four bytes and
        // adds b.
        const std::string escaped =
            previous.substr(0, bytesOfUnits(previous, std::stoul(fields[0]))) + fields.at(1);
        previous = escaped;
        fields.erase(fields.begin(), fields.begin() + 2);
        // A line may stop before its last fields; the missing ones are filled in as empty.
        fields.resize(6);
        entries.push_back({section, unescapePage(escaped), fields});
    }
    return entries;
}

TEST(ReportWriter, PageDataGivesEveryNameBackExactly) {
    testing::TempTree tree;
    // Besides the hostile names: names that share the first bytes of a character, or a
    // character beyond U+FFFF, with the name before them.
    Strings names = kHostileNames;
    // The two Chinese characters share two of three bytes, and U+1F600 and U+1F601 three of four:
    // a prefix cut there would split a character. x\x41 must not come back as xA. Some literals
    // are split because a and b are hex digits and would join the escape before them.
    for (const char* name :
         {"</script><script>alert(1)</script>", "<!--<script>", "\xe4\xb8\xad", "\xe4\xb8\xae",
          "\xf0\x9f\x98\x80"
          "a",
          "\xf0\x9f\x98\x80"
          "b",
          "\xf0\x9f\x98\x81", "x\\x41"})
        names.emplace_back(name);
    BufferedFile file;
    ASSERT_TRUE(file.openTruncating(tree.path("r.html")));
    ReportJob job;
    job.facts = {{"a", "/srv/</script>\xff"}};
    const auto writer = makeReportWriter(ReportFormat::Html, file, job);
    writer->beginSection(DiffSection::Added);
    for (const std::string& name : names)
        writer->entry({DiffSection::Added, name, {}, "2024-01-02 03:04:05"});
    writer->beginSection(DiffSection::Deleted);
    writer->beginSection(DiffSection::Moved);
    Difference moved{DiffSection::Moved, "new/m.txt", "1969-12-31 23:59:59", "not a time"};
    moved.oldPath = kMovedFrom;
    moved.oldSize = 0;
    moved.newSize = 36;
    moved.reason = ChangeReason::Content;
    writer->entry(moved);
    writer->finish();
    ASSERT_TRUE(file.close());
    const std::string page = testing::readFile(tree.path("r.html"));

    const std::vector<PageEntry> entries = readPageEntries(page);
    ASSERT_EQ(entries.size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i].path, names[i]) << i;
        EXPECT_EQ(entries[i].section, "added");
        // Times are seconds since 1970 in base 36, the clock time taken as UTC: 2024-01-02
        // 03:04:05 is 1704164645, which is s6m5ut.
        EXPECT_EQ(entries[i].fields, (Strings{"", "s6m5ut", "", "", "", ""})) << i;
    }
    EXPECT_EQ(entries.back().section, "moved");
    EXPECT_EQ(entries.back().path, "new/m.txt");
    // The second before 1970 is -1, the text that is no time is kept behind an apostrophe, and the
    // size 36 is 10 in base 36.
    EXPECT_EQ(entries.back().fields,
              (Strings{"-1", "'not a time", "0", "10", "content", "old\\x09\\xFF/m.txt"}));
    EXPECT_EQ(unescapePage(entries.back().fields[5]), kMovedFrom);
    // Every section begun is counted, an empty one too; the job's facts are data as well.
    const std::size_t end = page.find("id=\"end-data\">");
    ASSERT_NE(end, std::string::npos);
    // Searching from end keeps a match among the entries from counting. The sections stand in the
    // order they were begun, the empty one with 0.
    EXPECT_NE(page.find("count\tadded\t" + std::to_string(names.size()) +
                            "\ncount\tdeleted\t0\n"
                            "count\tmoved\t1\n</script>",
                        end),
              std::string::npos);
    EXPECT_NE(page.find("a\t/srv/\\L/script>\\xFF\n"), std::string::npos);
    // Only the page's own style and script may run, and nothing may be fetched.
    EXPECT_NE(page.find("content=\"default-src 'none'; script-src 'nonce-"), std::string::npos);
}

// Folders a walk passed over follow the entries in every format but the text report, which
// stays the window's; each format gives the kept ones and how many in all.
TEST(ReportWriter, FoldersNotReadFollowTheEntries) {
    // Two folders are kept out of three passed over, so the total cannot be taken from the length
    // of the list.
    const std::vector<FolderNotRead> first = {{"/t/locked\t\xff", EACCES}, {"/t/link", ELOOP}};
    struct Case {
        const char* name;
        ReportFormat format;
        bool attributes;
        std::string tail;  // what follows the one entry
    };
    // TSV rows fill the table's width, 8 or 18 columns, with the error in the reason column and
    // 0xFF left raw. JSON adds path_bytes only for the folder whose path is not UTF-8.
    const std::vector<Case> cases = {
        {"text", ReportFormat::Text, false, ""},
        {"tsv", ReportFormat::Tsv, false,
         "not-read\t/t/locked\\t\xff\t\t\t\t\tEACCES\t\n"
         "not-read\t/t/link\t\t\t\t\tELOOP\t\n"
         "folders-not-read\t\t\t\t\t\tcount=3,listed=2\t\n"},
        {"tsv, as wide as the attribute columns", ReportFormat::Tsv, true,
         "not-read\t/t/locked\\t\xff\t\t\t\t\tEACCES\t\t\t\t\t\t\t\t\t\t\t\n"
         "not-read\t/t/link\t\t\t\t\tELOOP\t\t\t\t\t\t\t\t\t\t\t\n"
         "folders-not-read\t\t\t\t\t\tcount=3,listed=2\t\t\t\t\t\t\t\t\t\t\t\n"},
        {"json", ReportFormat::Json, false,
         "{\"section\":\"not-read\",\"path\":\"/t/locked\\u0009\xEF\xBF\xBD\","
         "\"path_bytes\":\"L3QvbG9ja2VkCf8=\",\"error\":\"EACCES\"}\n"
         "{\"section\":\"not-read\",\"path\":\"/t/link\",\"error\":\"ELOOP\"}\n"
         "{\"section\":\"folders-not-read\",\"count\":3,\"listed\":2}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempTree tree;
        ReportJob job;
        job.columns.attributes = c.attributes;
        // Writes the same one-entry report with or without the folders, so the tail is the only
        // difference and the entry's own line need not be spelled out. Each call truncates the
        // same path.
        const auto write = [&](bool foldersNotRead) {
            BufferedFile file;
            EXPECT_TRUE(file.openTruncating(tree.path("r")));
            {
                const auto writer = makeReportWriter(c.format, file, job);
                writer->beginSection(DiffSection::Added);
                writer->entry({DiffSection::Added, "a.txt", {}, "2024-01-02 03:04:05"});
                if (foldersNotRead) writer->foldersNotRead(first, 3);
                writer->finish();
            }
            EXPECT_TRUE(file.close());
            return testing::readFile(tree.path("r"));
        };
        EXPECT_EQ(write(true), write(false) + c.tail);
    }

    // The page: in its end block, the folder escaped as every text of its data, and why in
    // the program's words.
    testing::TempTree tree;
    BufferedFile file;
    ASSERT_TRUE(file.openTruncating(tree.path("r.html")));
    {
        const auto writer = makeReportWriter(ReportFormat::Html, file);
        writer->foldersNotRead(first, 3);
        writer->finish();
    }
    ASSERT_TRUE(file.close());
    const std::string page = testing::readFile(tree.path("r.html"));
    const std::size_t end = page.find("id=\"end-data\">");
    ASSERT_NE(end, std::string::npos);
    // In the page the tab is \x09 and 0xFF is \xFF, where TSV has \t and the raw byte. The count
    // is the full 3, not the two listed.
    EXPECT_NE(
        page.find("not-read\t/t/locked\\x09\\xFF\t" + reasonOfError(EACCES, FailedAccess::Read) +
                      "\nnot-read\t/t/link\t" + reasonOfError(ELOOP, FailedAccess::Read) +
                      "\nnot-read-count\t3\n</script>",
                  end),
        std::string::npos);
}

}  // namespace
}  // namespace moheng
