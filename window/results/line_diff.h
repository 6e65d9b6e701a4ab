#pragma once
// Two texts side by side: each side's bytes decoded (its encoding and line ends found),
// the lines compared by dtl's O(NP) diff, and the changed parts within a changed line.
// No widgets: the pair view only shows what this finds.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

class QByteArray;

namespace moheng {

enum class LineEnd : std::uint8_t { None, Lf, CrLf, Cr };

struct DecodedText {
    QString encoding;  // "UTF-8", "UTF-8 BOM", "UTF-16LE BOM", "GB18030", ...
    QStringList lines;
    std::vector<LineEnd> ends;  // one per line; None only for a last line without one
    // "LF", "CRLF", "CR", "混合" (several), "无" (no line end at all).
    QString lineEndsText() const;
};

// The text the bytes hold: a byte order mark decides; else strict UTF-8; else the
// encoding uchardet guesses (GBK and its kin read as GB18030), taken only when it decodes
// every byte. Nothing for bytes that decode as no text (binary: NUL bytes, or errors).
std::optional<DecodedText> decodeText(const QByteArray& bytes);

enum class RowKind : std::uint8_t { Same, Removed, Added, Changed };

// One row of the side-by-side view: a line of each side, or -1 where that side has none.
struct DiffRow {
    int oldLine = -1;
    int newLine = -1;
    RowKind kind = RowKind::Same;
};

struct LineDiffOptions {
    // Lines equal but for white space (any amount, anywhere) or their line end count as
    // the same.
    bool ignoreWhitespace = false;
};

// The rows, in order: common lines as Same; within each run of changes, removed and added
// lines paired in order as Changed, the rest Removed or Added.
std::vector<DiffRow> diffLines(const DecodedText& before, const DecodedText& after,
                               const LineDiffOptions& options = {});

// The rows where a change begins (after a row that is not one), for next and previous.
std::vector<int> changeStarts(const std::vector<DiffRow>& rows);

// The parts of two lines that differ, as [begin, end) ranges of each, found by a diff of
// their characters; a line too long for that is changed whole.
struct LineSpans {
    std::vector<std::pair<int, int>> before;
    std::vector<std::pair<int, int>> after;
};
LineSpans changedSpans(const QString& before, const QString& after);

}  // namespace moheng
