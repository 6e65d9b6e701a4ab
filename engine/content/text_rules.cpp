#include "engine/content/text_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/locale_text.h"
#include "engine/base/unicode_text.h"

namespace moheng {
namespace {

constexpr std::array<std::pair<std::string_view, TextRules>, 4> kRuleNames{{
    {"eol", kTextRuleEol},
    {"space", kTextRuleSpace},
    {"bom", kTextRuleBom},
    {"encoding", kTextRuleEncoding},
}};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Decoded {
    // UTF-8 with the encoding rule, the bytes otherwise: converted into owned, or a view of
    // the bytes when nothing had to be converted.
    bool converted = false;
    std::string owned;
    std::string_view bytes;
    std::string_view text() const { return converted ? std::string_view(owned) : bytes; }
    bool utf8Bom = false;         // stripped from text
    std::string_view encoding{};  // what it was decoded from; empty without the rule
};

// Texts are read a block at a time, with one bit a byte (the lowest for the first byte).
constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
__m128i loadBlock(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

unsigned equalBytes(const char* x, const char* y) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(loadBlock(x), loadBlock(y))));
}

// The bytes that are a NUL or not ASCII.
unsigned nulOrHigh(const char* at) {
    const __m128i a = loadBlock(at);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(a, _mm_cmpeq_epi8(a, _mm_setzero_si128()))));
}

// Whether the four blocks at at hold only ASCII and no NUL: the commonest text, in one test.
bool plainRun(const char* at) {
    const __m128i a = loadBlock(at);
    const __m128i b = loadBlock(at + kBlock);
    const __m128i c = loadBlock(at + 2 * kBlock);
    const __m128i d = loadBlock(at + 3 * kBlock);
    const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    return _mm_movemask_epi8(_mm_or_si128(high, _mm_cmpeq_epi8(least, _mm_setzero_si128()))) == 0;
}
#else
template <typename Test>
unsigned maskOf(const Test& test) {
    unsigned mask = 0;
    for (std::size_t k = 0; k < kBlock; ++k) mask |= test(k) ? 1U << k : 0U;
    return mask;
}
unsigned equalBytes(const char* x, const char* y) {
    return maskOf([&](std::size_t k) { return x[k] == y[k]; });
}
unsigned nulOrHigh(const char* at) {
    return maskOf([&](std::size_t k) { return static_cast<unsigned char>(at[k] - 1) >= 0x7F; });
}
bool plainRun(const char* at) {
    for (std::size_t k = 0; k < 4; ++k) {
        if (nulOrHigh(at + k * kBlock) != 0) return false;
    }
    return true;
}
#endif

constexpr unsigned kAllOfBlock = (1U << kBlock) - 1;

// From k on, the first place below n where x and y differ; n if none. Two blocks a turn,
// since most runs of equal bytes are lines, of a few blocks.
std::size_t equalUpTo(const char* x, const char* y, std::size_t k, std::size_t n) {
    for (; k + 2 * kBlock <= n; k += 2 * kBlock) {
        const unsigned first = equalBytes(x + k, y + k);
        const unsigned second = equalBytes(x + k + kBlock, y + k + kBlock);
        const unsigned equal = first | second << kBlock;
        if (equal != 0xFFFFFFFFU) return k + static_cast<std::size_t>(std::countr_one(equal));
    }
    if (k + kBlock <= n) {
        const unsigned equal = equalBytes(x + k, y + k);
        if (equal != kAllOfBlock) return k + static_cast<std::size_t>(std::countr_one(equal));
        k += kBlock;
    }
    while (k < n && x[k] == y[k]) ++k;
    return k;
}

struct ByteScan {
    bool nul = false;
    bool utf8 = true;
};

// Whether bytes hold a NUL, and whether they are valid UTF-8, in one pass: ASCII a block at
// a time, the rest a sequence at a time.
ByteScan scanBytes(std::string_view bytes) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    // The bytes from at up to end, one sequence at a time; false at a NUL or an invalid
    // sequence. A sequence may run past end.
    const auto sequences = [&](std::size_t end) {
        while (at < end) {
            const auto byte = static_cast<unsigned char>(data[at]);
            if (byte == 0) return false;
            if (byte < 0x80) {
                ++at;
                continue;
            }
            const std::size_t length = utf8SequenceLength(bytes.substr(at));
            if (length == 0) return false;
            at += length;
        }
        return true;
    };
    ByteScan scan;
    while (at + kBlock <= size) {
        if (at + 4 * kBlock <= size && plainRun(data + at)) {
            at += 4 * kBlock;
            continue;
        }
        const unsigned odd = nulOrHigh(data + at);
        if (odd == 0) {
            at += kBlock;
            continue;
        }
        at += static_cast<std::size_t>(std::countr_zero(odd));
        if (!sequences(at + 1)) break;
    }
    if (at + kBlock > size && sequences(size)) return scan;
    // Stopped at a NUL or at what is not UTF-8; then only a NUL is left to look for.
    scan.utf8 = false;
    scan.nul = std::memchr(data + at, '\0', size - at) != nullptr;
    return scan;
}

std::optional<Decoded> decode(std::string_view bytes, TextRules rules) {
    Decoded decoded;
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    if ((rules & kTextRuleEncoding) != 0 && utf16) {
        // The BOM is what tells UTF-16 at all: part of the encoding, not a mark of its own.
        std::optional<std::string> text = fromEncodingText(bytes, "UTF-16");
        if (!text) return std::nullopt;
        decoded.owned = std::move(*text);
        decoded.converted = true;
        decoded.encoding = "UTF-16";
        return decoded;
    }
    if (bytes.starts_with(kUtf8Bom)) {
        decoded.utf8Bom = true;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    if ((rules & kTextRuleEncoding) == 0) {
        if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return std::nullopt;
        decoded.bytes = bytes;
        return decoded;
    }
    const ByteScan scan = scanBytes(bytes);
    if (scan.nul) return std::nullopt;
    if (scan.utf8) {
        decoded.bytes = bytes;
        decoded.encoding = "UTF-8";
        return decoded;
    }
    std::optional<std::string> text = fromEncodingText(bytes, "GB18030");
    if (!text) return std::nullopt;
    decoded.owned = std::move(*text);
    decoded.converted = true;
    decoded.encoding = "GB18030";
    return decoded;
}

// The text as the rules see it, given piece by piece without copying: line ends made LF
// (eol) and the spaces and tabs before each line end cut (space); a CRLF stays one line
// end when only spaces are cut. Line ends are found with memchr, so that runs without one
// cost a single call.
class NormalizedPieces {
public:
    NormalizedPieces(std::string_view text, TextRules rules)
        : m_rest(text),
          m_eol((rules & kTextRuleEol) != 0),
          m_space((rules & kTextRuleSpace) != 0) {}

    // The rules that changed anything so far: a CR taken as a line end (eol), blanks cut
    // (space).
    TextRules changed() const { return m_changed; }

    // The next piece, possibly empty; false at the end.
    bool next(std::string_view& piece) {
        if (!m_ending.empty()) {
            piece = std::exchange(m_ending, {});
            return true;
        }
        if (m_rest.empty()) return false;
        if (!m_space) return nextRun(piece);
        nextLine(piece);
        return true;
    }

private:
    static std::size_t find(std::string_view text, char c) {
        const void* at = std::memchr(text.data(), c, text.size());
        return at == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    }

    // Without the space rule: the text up to the next CR, which ends a line (eol).
    bool nextRun(std::string_view& piece) {
        const std::size_t cr = m_eol ? find(m_rest, '\r') : std::string_view::npos;
        if (cr == std::string_view::npos) {
            piece = std::exchange(m_rest, {});
            return true;
        }
        piece = m_rest.substr(0, cr);
        m_changed |= kTextRuleEol;
        const bool crlf = cr + 1 < m_rest.size() && m_rest[cr + 1] == '\n';
        m_rest.remove_prefix(cr + (crlf ? 2 : 1));
        m_ending = "\n";
        return true;
    }

    // With the space rule: one line, its trailing blanks cut, its ending held for next.
    void nextLine(std::string_view& piece) {
        std::size_t end = find(m_rest, '\n');
        if (m_eol) {
            // With eol a lone CR ends a line too.
            const std::size_t cr = find(m_rest.substr(0, end), '\r');
            if (cr != std::string_view::npos) end = cr;
        }
        std::string_view line = m_rest.substr(0, end);
        if (end == std::string_view::npos) {
            m_rest = {};
        } else {
            const bool atCr = m_rest[end] == '\r';
            if (atCr) m_changed |= kTextRuleEol;
            const bool crlf = atCr ? end + 1 < m_rest.size() && m_rest[end + 1] == '\n'
                                   : !line.empty() && line.back() == '\r';
            if (!atCr && crlf) line.remove_suffix(1);  // without eol: CR LF kept
            m_ending = m_eol ? "\n" : (crlf ? "\r\n" : "\n");
            m_rest.remove_prefix(end + (atCr && crlf ? 2 : 1));
        }
        const std::size_t full = line.size();
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.size() != full) m_changed |= kTextRuleSpace;
        piece = line;
    }

    std::string_view m_rest;
    std::string_view m_ending;
    bool m_eol;
    bool m_space;
    TextRules m_changed = 0;
};

// Whether a and b are the same text under the line-end and space rules; when they are,
// changed gets the rules that changed either of them.
bool sameNormalized(std::string_view a, std::string_view b, TextRules rules,
                    TextRules* changed = nullptr) {
    if ((rules & (kTextRuleEol | kTextRuleSpace)) == 0) return a == b;
    NormalizedPieces x(a, rules);
    NormalizedPieces y(b, rules);
    // Pieces may be empty (a line of blanks only): the next non-empty one, false at the end.
    const auto fill = [](NormalizedPieces& pieces, std::string_view& piece) {
        while (piece.empty()) {
            if (!pieces.next(piece)) return false;
        }
        return true;
    };
    std::string_view pieceX;
    std::string_view pieceY;
    for (;;) {
        const bool moreX = fill(x, pieceX);
        const bool moreY = fill(y, pieceY);
        if (!moreX || !moreY) {
            if (changed != nullptr) *changed = x.changed() | y.changed();
            return moreX == moreY;
        }
        const std::size_t n = std::min(pieceX.size(), pieceY.size());
        if (std::memcmp(pieceX.data(), pieceY.data(), n) != 0) return false;
        pieceX.remove_prefix(n);
        pieceY.remove_prefix(n);
    }
}

// One line of a text as a set of rules keeps it: its body (trailing blanks cut with space)
// and its ending. The line runs up to and including its LF, or is the text's last piece;
// it holds no CR that ends a line under eol but the one before its LF.
struct KeptLine {
    std::string_view body;
    std::string_view ending;

    KeptLine(std::string_view line, bool eol, bool space) : body(line) {
        if (body.ends_with('\n')) {
            body.remove_suffix(1);
            const bool crlf = body.ends_with('\r');
            if (crlf) body.remove_suffix(1);
            ending = eol || !crlf ? std::string_view("\n") : std::string_view("\r\n");
        }
        if (space) {
            while (body.ends_with(' ') || body.ends_with('\t')) body.remove_suffix(1);
        }
    }

    std::size_t size() const { return body.size() + ending.size(); }
    char operator[](std::size_t k) const {
        return k < body.size() ? body[k] : ending[k - body.size()];
    }
};

// Body and ending taken as one: without eol "a\r" + LF is "a" + CR LF.
bool sameKept(const KeptLine& x, const KeptLine& y) {
    if (x.size() != y.size()) return false;
    const std::size_t n = std::min(x.body.size(), y.body.size());
    if (std::memcmp(x.body.data(), y.body.data(), n) != 0) return false;
    for (std::size_t k = n; k < x.size(); ++k) {
        if (x[k] != y[k]) return false;
    }
    return true;
}

// A CR that is not the first of a CR LF: a line end under eol inside a line taken to end
// at its LF.
bool holdsLoneCr(std::string_view line) {
    for (std::size_t at = 0;; ++at) {
        const void* found = std::memchr(line.data() + at, '\r', line.size() - at);
        if (found == nullptr) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        if (at + 1 == line.size() || line[at + 1] != '\n') return true;
    }
}

// The line that starts at start and holds no LF before from: up to and including its LF,
// or to the end of the text.
std::string_view lineFrom(std::string_view text, std::size_t start, std::size_t from) {
    const void* lf = std::memchr(text.data() + from, '\n', text.size() - from);
    const std::size_t end =
        lf == nullptr ? text.size()
                      : static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    return text.substr(start, end - start);
}

enum class LineWalk { Differ, Same, AskLineByLine };

// Whether x and y are the same text under rules (eol, space or both), and which of the two
// they needed, reading them as bytes and taking the rules only where their lines part.
// Lines of equal bytes are the same under any rules, so a rule is needed exactly when a
// pair of lines that part matches no longer without it. That holds while each line is one
// line under all the rules at once: a lone CR in lines that part is left to the walk line
// by line.
LineWalk walkLines(std::string_view x, std::string_view y, TextRules rules, TextRules& needed) {
    const bool eol = (rules & kTextRuleEol) != 0;
    const bool space = (rules & kTextRuleSpace) != 0;
    // i and j start a line; the k bytes from each are equal.
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t k = 0;
    for (;;) {
        const std::size_t n = std::min(x.size() - i, y.size() - j);
        k = equalUpTo(x.data() + i, y.data() + j, k, n);
        if (k == n && i + k == x.size() && j + k == y.size()) return LineWalk::Same;
        // The commonest way to part: CR LF against LF, after equal bytes that do not end
        // in a CR (which would pair with the LF).
        if (eol && k < n && (k == 0 || x[i + k - 1] != '\r')) {
            const char a = x[i + k];
            const char b = y[j + k];
            if (a == '\r' && b == '\n' && i + k + 1 < x.size() && x[i + k + 1] == '\n') {
                needed |= kTextRuleEol;
                i += k + 2;
                j += k + 1;
                k = 0;
                continue;
            }
            if (b == '\r' && a == '\n' && j + k + 1 < y.size() && y[j + k + 1] == '\n') {
                needed |= kTextRuleEol;
                i += k + 1;
                j += k + 2;
                k = 0;
                continue;
            }
        }
        // Lines of equal bytes before the one where they part are the same under any rules.
        if (const void* lf = memrchr(x.data() + i, '\n', k)) {
            const std::size_t lines =
                static_cast<std::size_t>(static_cast<const char*>(lf) - (x.data() + i)) + 1;
            i += lines;
            j += lines;
            k -= lines;
        }
        const std::string_view lineX = lineFrom(x, i, i + k);
        const std::string_view lineY = lineFrom(y, j, j + k);
        if (eol && (holdsLoneCr(lineX) || holdsLoneCr(lineY))) return LineWalk::AskLineByLine;
        if (!sameKept(KeptLine(lineX, eol, space), KeptLine(lineY, eol, space)))
            return LineWalk::Differ;
        if (eol && !sameKept(KeptLine(lineX, false, space), KeptLine(lineY, false, space)))
            needed |= kTextRuleEol;
        if (space && !sameKept(KeptLine(lineX, eol, false), KeptLine(lineY, eol, false)))
            needed |= kTextRuleSpace;
        i += lineX.size();
        j += lineY.size();
        k = 0;
    }
}

// The line-end and space rules the texts needed, by the walk line by line; nullopt when
// they are not the same.
std::optional<TextRules> neededLineByLine(std::string_view a, std::string_view b, TextRules rules) {
    TextRules changed = 0;
    if (!sameNormalized(a, b, rules, &changed)) return std::nullopt;
    // A rule was needed when the texts differ without it; a rule that changed neither text
    // was not needed.
    TextRules needed = 0;
    for (const TextRules rule : {kTextRuleEol, kTextRuleSpace}) {
        if ((rules & rule & changed) == 0) continue;
        const TextRules without = rules & static_cast<TextRules>(~rule);
        if (!sameNormalized(a, b, without)) needed |= rule;
    }
    return needed;
}

}  // namespace

std::optional<TextRules> textRulesNamed(std::string_view list) {
    TextRules rules = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        TextRules named = 0;
        for (const auto& [name, rule] : kRuleNames) {
            if (word == name) named = rule;
        }
        if (named == 0) return std::nullopt;
        rules |= named;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        if (list.empty()) return std::nullopt;  // "eol," names nothing after the comma
    }
    if (rules == 0) return std::nullopt;
    return rules;
}

void appendTextRuleNames(std::string& out, TextRules rules, bool commaFirst) {
    for (const auto& [name, rule] : kRuleNames) {
        if ((rules & rule) == 0) continue;
        if (commaFirst) out.push_back(',');
        out.append(name);
        commaFirst = true;
    }
}

std::optional<TextRules> sameTextUnder(std::string_view a, std::string_view b, TextRules rules) {
    if (a == b) return TextRules{0};
    const std::optional<Decoded> decodedA = decode(a, rules);
    if (!decodedA) return std::nullopt;
    const std::optional<Decoded> decodedB = decode(b, rules);
    if (!decodedB) return std::nullopt;
    const bool bomDiffers = decodedA->utf8Bom != decodedB->utf8Bom;
    if (bomDiffers && (rules & kTextRuleBom) == 0) return std::nullopt;
    const std::string_view textA = decodedA->text();
    const std::string_view textB = decodedB->text();
    TextRules needed = 0;
    if ((rules & (kTextRuleEol | kTextRuleSpace)) == 0) {
        if (textA != textB) return std::nullopt;
    } else {
        switch (walkLines(textA, textB, rules, needed)) {
            case LineWalk::Differ:
                return std::nullopt;
            case LineWalk::Same:
                break;
            case LineWalk::AskLineByLine: {
                const std::optional<TextRules> byLine = neededLineByLine(textA, textB, rules);
                if (!byLine) return std::nullopt;
                needed = *byLine;
                break;
            }
        }
    }
    if (bomDiffers) needed |= kTextRuleBom;
    if (decodedA->encoding != decodedB->encoding) needed |= kTextRuleEncoding;
    return needed;
}

}  // namespace moheng
