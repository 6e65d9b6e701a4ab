#include "engine/content/text_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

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

bool validUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // Plain ASCII, eight bytes at a time.
        std::uint64_t word = 0;
        if (at + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += sizeof word;
                continue;
            }
        }
        const std::size_t length = utf8SequenceLength(bytes.substr(at));
        if (length == 0) return false;
        at += length;
    }
    return true;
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
    if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return std::nullopt;
    if (bytes.starts_with(kUtf8Bom)) {
        decoded.utf8Bom = true;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    if ((rules & kTextRuleEncoding) == 0) {
        decoded.bytes = bytes;
        return decoded;
    }
    for (const std::string_view encoding :
         {std::string_view("UTF-8"), std::string_view("GB18030")}) {
        if (encoding == "UTF-8" ? validUtf8(bytes) : false) {
            decoded.bytes = bytes;
            decoded.encoding = encoding;
            return decoded;
        }
        if (std::optional<std::string> text = fromEncodingText(bytes, std::string(encoding))) {
            decoded.owned = std::move(*text);
            decoded.converted = true;
            decoded.encoding = encoding;
            return decoded;
        }
    }
    return std::nullopt;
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
    TextRules changed = 0;
    if (!sameNormalized(decodedA->text(), decodedB->text(), rules, &changed)) return std::nullopt;

    TextRules needed = 0;
    if (bomDiffers) needed |= kTextRuleBom;
    if (decodedA->encoding != decodedB->encoding) needed |= kTextRuleEncoding;
    // A line-end or space rule was needed when the texts differ without it; without
    // either, the decoded texts themselves are compared. A rule that changed neither text
    // was not needed.
    for (const TextRules rule : {kTextRuleEol, kTextRuleSpace}) {
        if ((rules & rule & changed) == 0) continue;
        const TextRules without = rules & static_cast<TextRules>(~rule);
        if (!sameNormalized(decodedA->text(), decodedB->text(), without)) needed |= rule;
    }
    return needed;
}

}  // namespace moheng
