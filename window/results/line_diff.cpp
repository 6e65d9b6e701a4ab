/*
 * Turns the raw bytes of a file into lines of text, and two such texts into rows for a side by
 * side view. decodeText settles the encoding, refuses what looks binary, and splits the text into
 * lines and their ends, two lists that share one index. diffLines gives each distinct line a
 * number, lets dtl compare the numbers, and pairs removed with added lines; its rows hold indices
 * into those lists, not copies. From the rows, changeStarts finds where each run of changes
 * begins. changedSpans works apart from this, on the characters of one pair of lines.
 */
#include "window/results/line_diff.h"

#include <uchardet/uchardet.h>

#include <QByteArray>
#include <QStringDecoder>
#include <dtl/dtl.hpp>
#include <string>
#include <unordered_map>

namespace moheng {
namespace {

// Characters beyond which two lines are marked changed whole: dtl's work grows with the
// product of length and differences.
constexpr qsizetype kLongestSpannedLine = 10'000;

// Takes the decoder by value because decoding alters its state; each attempt starts with a fresh
// one. An encoding Qt does not know gives an invalid decoder and so no text.
std::optional<QString> decodeStrictly(QStringDecoder decoder, QByteArrayView bytes) {
    if (!decoder.isValid()) return std::nullopt;
    // decode() only returns a proxy, and the work happens on conversion to QString. The named type
    // matters: with auto, hasError() would be asked before anything was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// A decoder outside Qt's own (GB18030 and the like) may put U+FFFD for a byte it cannot
// read without saying so: only text that encodes back to the very bytes is taken.
std::optional<QString> decodeRoundTrip(const char* name, QByteArrayView bytes) {
    std::optional<QString> text = decodeStrictly(QStringDecoder(name), bytes);
    if (!text) return std::nullopt;
    QStringEncoder encoder(name);
    // Stored as a QByteArray for the same reason, so that the encoding has run before the
    // encoder's error state is read.
    const QByteArray back = encoder.encode(*text);
    if (encoder.hasError() || QByteArrayView(back) != bytes) return std::nullopt;
    return text;
}

// Called once strict UTF-8 has failed. The detector's answer is tried first, then GB18030, and
// either must survive the round trip. encoding is written only on success, so on failure it keeps
// the caller's value.
std::optional<QString> guessed(const QByteArray& bytes, QString& encoding) {
    uchardet_t detector = uchardet_new();
    std::optional<QString> text;
    if (uchardet_handle_data(detector, bytes.constData(), static_cast<size_t>(bytes.size())) == 0) {
        uchardet_data_end(detector);
        // The name is copied into a QString here, as the detector owns the returned characters and
        // is deleted below. It is empty when nothing was recognised.
        QString name = QString::fromLatin1(uchardet_get_charset(detector));
        // GB2312 and GBK are subsets of GB18030, which also reads their every file.
        if (name.compare(QLatin1String("GB2312"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("GBK"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("HZ-GB-2312"), Qt::CaseInsensitive) == 0)
            name = QStringLiteral("GB18030");
        // Pure ASCII would have passed as UTF-8 already, so that answer cannot be right here.
        if (!name.isEmpty() && name.compare(QLatin1String("ASCII"), Qt::CaseInsensitive) != 0) {
            text = decodeRoundTrip(name.toLatin1().constData(), bytes);
            if (text) encoding = name;
        }
    }
    uchardet_delete(detector);
    if (!text) {
        text = decodeRoundTrip("GB18030", bytes);
        if (text) encoding = QStringLiteral("GB18030");
    }
    return text;
}

// Appends to lines and ends together, keeping them the same length. "a\r\nb" gives "a" with CrLf
// and "b" with None; empty text gives no lines at all.
void splitLines(const QString& text, DecodedText& out) {
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        out.lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n')) {
            out.ends.push_back(LineEnd::CrLf);
            // Steps over the LF of a CRLF, which would otherwise count as an empty line of its
            // own.
            ++i;
        } else {
            out.ends.push_back(c == QLatin1Char('\n') ? LineEnd::Lf : LineEnd::Cr);
        }
        start = i + 1;
    }
    // Text that ends in a line break leaves nothing here, so "a\n" is one line, not two.
    if (start < size) {
        out.lines << text.mid(start);
        out.ends.push_back(LineEnd::None);
    }
}

QString keyOf(const DecodedText& text, qsizetype line, const LineDiffOptions& options) {
    if (!options.ignoreWhitespace) {
        // The line end is added to the key as one private use character, so "a" with LF and "a"
        // with CRLF count as different lines.
        QString key = text.lines[line];
        key.append(QChar(static_cast<char16_t>(0xE000 + static_cast<int>(text.ends[line]))));
        return key;
    }
    // Without white space the line end is left out too: "a b" with LF equals "ab" with CRLF, and a
    // blank line equals an empty one.
    QString key;
    key.reserve(text.lines[line].size());
    for (const QChar c : text.lines[line])
        if (!c.isSpace()) key.append(c);
    return key;
}

// Each distinct line as one number, so that the diff compares numbers.
std::vector<int> keyed(const DecodedText& text, const LineDiffOptions& options,
                       std::unordered_map<QString, int>& ids) {
    // Both texts must be keyed through the same ids, or equal lines would get unrelated numbers. A
    // known line keeps its first number: x, y, x becomes 0, 1, 0.
    std::vector<int> keys;
    keys.reserve(static_cast<std::size_t>(text.lines.size()));
    for (qsizetype i = 0; i < text.lines.size(); ++i)
        keys.push_back(
            ids.try_emplace(keyOf(text, i, options), static_cast<int>(ids.size())).first->second);
    return keys;
}

// Changed characters as ranges; two ranges with fewer than three equal characters
// between them are one, so that a changed word is marked whole, not letter by letter.
std::vector<std::pair<int, int>> ranges(const std::vector<int>& positions) {
    // Positions must ascend; ranges are half open. 0 and 3 have two equal characters between them
    // and give 0 to 4, while 0 and 4 have three and stay apart.
    constexpr int kJoinedGap = 3;
    std::vector<std::pair<int, int>> out;
    for (const int at : positions) {
        if (!out.empty() && at - out.back().second < kJoinedGap)
            out.back().second = at + 1;
        else
            out.emplace_back(at, at + 1);
    }
    return out;
}

}  // namespace

QString DecodedText::lineEndsText() const {
    bool lf = false;
    bool crlf = false;
    bool cr = false;
    for (const LineEnd end : ends) {
        lf = lf || end == LineEnd::Lf;
        crlf = crlf || end == LineEnd::CrLf;
        cr = cr || end == LineEnd::Cr;
    }
    const int kinds = int(lf) + int(crlf) + int(cr);
    // Reached with no lines, or with a single line that has no end. Past this point ends is not
    // empty, which back() below relies on.
    if (kinds == 0) return QStringLiteral("无");
    QString text = kinds > 1 ? QStringLiteral("混合")
                   : lf      ? QStringLiteral("LF")
                   : crlf    ? QStringLiteral("CRLF")
                             : QStringLiteral("CR");
    if (ends.back() == LineEnd::None) text += QStringLiteral("，末行无行尾");
    return text;
}

std::optional<DecodedText> decodeText(const QByteArray& bytes) {
    DecodedText out;
    std::optional<QString> text;
    // A byte order mark decides the encoding alone: if the rest does not decode, nothing else is
    // guessed. The mark itself is cut off before decoding.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = decodeStrictly(QStringDecoder(QStringConverter::Utf8), bytes.sliced(3));
        out.encoding = QStringLiteral("UTF-8 BOM");
    } else if (bytes.startsWith("\xFF\xFE")) {
        text = decodeStrictly(QStringDecoder(QStringConverter::Utf16LE), bytes.sliced(2));
        out.encoding = QStringLiteral("UTF-16LE BOM");
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = decodeStrictly(QStringDecoder(QStringConverter::Utf16BE), bytes.sliced(2));
        out.encoding = QStringLiteral("UTF-16BE BOM");
    } else {
        // Checked only without a mark, since UTF-16 holds zero bytes for plain Latin letters. A
        // decoded U+0000 is still refused by the loop below.
        if (bytes.contains('\0')) return std::nullopt;
        // UTF-8 goes before the guess because its bytes can often be read as valid GB18030 too,
        // giving wrong characters without an error.
        text = decodeStrictly(QStringDecoder(QStringConverter::Utf8), bytes);
        out.encoding = QStringLiteral("UTF-8");
        if (!text) text = guessed(bytes, out.encoding);
    }
    if (!text) return std::nullopt;
    // A control character other than the usual white space says binary.
    for (const QChar c : *text) {
        const char16_t code = c.unicode();
        if (code < 0x20 && code != '\t' && code != '\n' && code != '\r' && code != '\f' &&
            code != '\v' && code != 0x1B)
            return std::nullopt;
    }
    splitLines(*text, out);
    return out;
}

std::vector<DiffRow> diffLines(const DecodedText& before, const DecodedText& after,
                               const LineDiffOptions& options) {
    std::unordered_map<QString, int> ids;
    const std::vector<int> a = keyed(before, options, ids);
    const std::vector<int> b = keyed(after, options, ids);
    dtl::Diff<int> diff(a, b);
    // Has to precede compose(), which does the comparison with the settings made so far.
    diff.onHuge();
    diff.compose();
    std::vector<DiffRow> rows;
    rows.reserve(a.size() + b.size());
    std::vector<int> removed;
    std::vector<int> added;
    // Turns the changes gathered since the last equal line into rows, pairing them by order, not
    // by likeness. Removed 4, 5, 6 and added 4 give one Changed row (4, 4), then Removed rows for
    // 5 and 6 with -1 on the other side.
    const auto flush = [&] {
        const std::size_t paired = std::min(removed.size(), added.size());
        for (std::size_t i = 0; i < paired; ++i)
            rows.push_back({removed[i], added[i], RowKind::Changed});
        for (std::size_t i = paired; i < removed.size(); ++i)
            rows.push_back({removed[i], -1, RowKind::Removed});
        for (std::size_t i = paired; i < added.size(); ++i)
            rows.push_back({-1, added[i], RowKind::Added});
        removed.clear();
        added.clear();
    };
    for (const auto& [element, info] : diff.getSes().getSequence()) {
        (void)element;
        if (info.type == dtl::SES_DELETE) {
            // dtl counts positions from 1, the rows from 0.
            removed.push_back(static_cast<int>(info.beforeIdx - 1));
        } else if (info.type == dtl::SES_ADD) {
            added.push_back(static_cast<int>(info.afterIdx - 1));
        } else {
            // The pending changes come before this equal line, so they must be written first to
            // keep the rows in file order.
            flush();
            rows.push_back({static_cast<int>(info.beforeIdx - 1),
                            static_cast<int>(info.afterIdx - 1), RowKind::Same});
        }
    }
    // Changes at the very end have no equal line after them to trigger the flush.
    flush();
    return rows;
}

// Returns row indices, not line numbers. Same, Changed, Removed, Same, Added gives 1 and 4:
// neighbouring changes of different kinds are one stop.
std::vector<int> changeStarts(const std::vector<DiffRow>& rows) {
    std::vector<int> starts;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind != RowKind::Same && (i == 0 || rows[i - 1].kind == RowKind::Same))
            starts.push_back(static_cast<int>(i));
    return starts;
}

// "foo(1)" against "foo(23)" gives 4 to 5 before and 4 to 6 after. Positions count UTF-16 units,
// as QString indices do.
LineSpans changedSpans(const QString& before, const QString& after) {
    LineSpans spans;
    if (before.size() > kLongestSpannedLine || after.size() > kLongestSpannedLine) {
        // An empty side gets no range, so a range returned here is never of zero length.
        if (!before.isEmpty()) spans.before.emplace_back(0, static_cast<int>(before.size()));
        if (!after.isEmpty()) spans.after.emplace_back(0, static_cast<int>(after.size()));
        return spans;
    }
    const std::u16string a(reinterpret_cast<const char16_t*>(before.utf16()),
                           static_cast<std::size_t>(before.size()));
    const std::u16string b(reinterpret_cast<const char16_t*>(after.utf16()),
                           static_cast<std::size_t>(after.size()));
    dtl::Diff<char16_t, std::u16string> diff(a, b);
    diff.compose();
    std::vector<int> removed;
    std::vector<int> added;
    for (const auto& [element, info] : diff.getSes().getSequence()) {
        (void)element;
        if (info.type == dtl::SES_DELETE)
            removed.push_back(static_cast<int>(info.beforeIdx - 1));
        else if (info.type == dtl::SES_ADD)
            added.push_back(static_cast<int>(info.afterIdx - 1));
    }
    // The edit script runs from front to back, so both lists are already in the ascending order
    // that ranges() needs.
    spans.before = ranges(removed);
    spans.after = ranges(added);
    return spans;
}

}  // namespace moheng
