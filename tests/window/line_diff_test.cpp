// The line diff against diff -u on a table of pairs: both find the same number of removed
// and added lines (both are minimal), and the rows give back each side whole, in order.
// Each side's encoding and line ends are found on the way.

#include "window/results/line_diff.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

namespace moheng {
namespace {

struct Pair {
    std::string name;
    std::string before;
    std::string after;
    QString beforeEncoding;
    QString afterLineEnds;
    // What diff -u is run on when the bytes are no text it reads line by line (UTF-16).
    std::string oracleBefore = {};
    std::string oracleAfter = {};
    bool ignoreWhitespace = false;
};

void PrintTo(const Pair& pair, std::ostream* out) { *out << pair.name; }

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf16le(const std::u16string& text) {
    std::string out("\xFF\xFE", 2);
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The lines diff -u removes and adds.
std::pair<int, int> unifiedCounts(const std::string& before, const std::string& after,
                                  bool ignoreWhitespace) {
    QTemporaryDir dir;
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir.filePath(name).toStdString(), std::ios::binary) << bytes;
        return dir.filePath(name);
    };
    QStringList arguments{QStringLiteral("-u")};
    if (ignoreWhitespace) arguments << QStringLiteral("-w");
    arguments << write("a", before) << write("b", after);
    QProcess diff;
    diff.start(QStringLiteral("diff"), arguments);
    EXPECT_TRUE(diff.waitForFinished(10000));
    const QList<QByteArray> lines = diff.readAllStandardOutput().split('\n');
    int removed = 0;
    int added = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {  // past the two file headings
        if (lines[i].startsWith('-')) ++removed;
        if (lines[i].startsWith('+')) ++added;
    }
    return {removed, added};
}

class LineDiffAgainstDiffU : public ::testing::TestWithParam<Pair> {};

TEST_P(LineDiffAgainstDiffU, FindsAsManyChangesAndKeepsBothSidesWhole) {
    const Pair& pair = GetParam();
    const std::optional<DecodedText> before = decodeText(bytesOf(pair.before));
    const std::optional<DecodedText> after = decodeText(bytesOf(pair.after));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->encoding, pair.beforeEncoding);
    EXPECT_EQ(after->lineEndsText(), pair.afterLineEnds);

    const std::vector<DiffRow> rows = diffLines(*before, *after, {pair.ignoreWhitespace});
    int removed = 0;
    int added = 0;
    int nextOld = 0;
    int nextNew = 0;
    for (const DiffRow& row : rows) {
        if (row.oldLine >= 0) {
            EXPECT_EQ(row.oldLine, nextOld++);
        }
        if (row.newLine >= 0) {
            EXPECT_EQ(row.newLine, nextNew++);
        }
        if (row.kind == RowKind::Removed || row.kind == RowKind::Changed) ++removed;
        if (row.kind == RowKind::Added || row.kind == RowKind::Changed) ++added;
        if (row.kind == RowKind::Same && !pair.ignoreWhitespace) {
            EXPECT_EQ(before->lines[row.oldLine], after->lines[row.newLine]);
        }
    }
    EXPECT_EQ(nextOld, before->lines.size());
    EXPECT_EQ(nextNew, after->lines.size());
    const bool oracle = !pair.oracleBefore.empty() || !pair.oracleAfter.empty();
    EXPECT_EQ((std::pair{removed, added}),
              unifiedCounts(oracle ? pair.oracleBefore : pair.before,
                            oracle ? pair.oracleAfter : pair.after, pair.ignoreWhitespace));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LineDiffAgainstDiffU,
    ::testing::Values(
        Pair{"OneLineChanged", "a\nb\nc\n", "a\nB\nc\n", "UTF-8", "LF"},
        Pair{"InsertedAndRemoved", "1\n2\n3\n4\n5\n", "0\n1\n3\n4\n5\n6\n", "UTF-8", "LF"},
        Pair{"BothEmpty", "", "", "UTF-8", "无"}, Pair{"EmptyBefore", "", "x\ny\n", "UTF-8", "LF"},
        Pair{"EmptyAfter", "x\ny\n", "", "UTF-8", "无"},
        Pair{"NoFinalNewlineAfter", "a\nb\n", "a\nb", "UTF-8", "LF，末行无行尾"},
        Pair{"NoFinalNewlineEither", "a\nb", "a\nc", "UTF-8", "LF，末行无行尾"},
        Pair{"CrLfAgainstLf", "a\r\nb\r\n", "a\nb\n", "UTF-8", "LF"},
        Pair{"MixedEnds", "a\nb\r\nc\n", "a\nb\nc\r\n", "UTF-8", "混合"},
        Pair{"RepeatedLines", "x\nx\nx\ny\n", "x\ny\nx\nx\n", "UTF-8", "LF"},
        Pair{"Utf8Chinese", "中文\n第二行\n", "中文\n第三行\n", "UTF-8", "LF"},
        Pair{"Gbk",
             "\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\n\xb5\xda\xb6\xfe\xd0\xd0\n"
             "\xb5\xda\xc8\xfd\xd0\xd0\xca\xc7\xd6\xd0\xce\xc4\n",
             "\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\n\xb5\xda\xc8\xfd\xd0\xd0\xca\xc7\xd6\xd0\xce\xc4\n",
             "GB18030", "LF"},
        Pair{"Utf16WithBom", utf16le(u"one\ntwo\nthree\n"), utf16le(u"one\n2\nthree\nfour\n"),
             "UTF-16LE BOM", "LF", "one\ntwo\nthree\n", "one\n2\nthree\nfour\n"},
        Pair{"Utf8Bom", "\xEF\xBB\xBFone\ntwo\n", "\xEF\xBB\xBFone\n", "UTF-8 BOM", "LF"},
        Pair{"WhitespaceHidden", "a b\nc\n", "a  b\n c\nd\n", "UTF-8", "LF", {}, {}, true}),
    [](const ::testing::TestParamInfo<Pair>& info) { return info.param.name; });

TEST(LineDiff, BinaryBytesAreNoText) {
    EXPECT_FALSE(decodeText(QByteArray("PK\x03\x04\0\0", 6)));
    EXPECT_FALSE(decodeText(QByteArray("\x01\x02\x03 abc", 7)));
    // Not UTF-8, yet a single-byte set reads it: text, with the set told.
    const std::optional<DecodedText> latin = decodeText(QByteArray("caf\xe9 cr\xe8me\n", 11));
    ASSERT_TRUE(latin);
    EXPECT_NE(latin->encoding, QStringLiteral("UTF-8"));
    EXPECT_EQ(latin->lines, QStringList{QStringLiteral("café crème")});
}

TEST(LineDiff, ChangedPartsOfALineAreFoundByCharacter) {
    const LineSpans spans =
        changedSpans(QStringLiteral("int count = 10;"), QStringLiteral("int total = 12;"));
    EXPECT_EQ(spans.before, (std::vector<std::pair<int, int>>{{4, 8}, {13, 14}}));
    EXPECT_EQ(spans.after, (std::vector<std::pair<int, int>>{{4, 9}, {13, 14}}));
    const LineSpans whole = changedSpans(QString(20'000, QLatin1Char('a')), QStringLiteral("b"));
    EXPECT_EQ(whole.before, (std::vector<std::pair<int, int>>{{0, 20'000}}));
}

TEST(LineDiff, ChangeStartsMarkEachRunOnce) {
    const std::vector<DiffRow> rows = {{0, 0, RowKind::Same},
                                       {1, -1, RowKind::Removed},
                                       {2, 1, RowKind::Changed},
                                       {3, 2, RowKind::Same},
                                       {-1, 3, RowKind::Added}};
    EXPECT_EQ(changeStarts(rows), (std::vector<int>{1, 4}));
}

}  // namespace
}  // namespace moheng
