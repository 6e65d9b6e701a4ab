#include "engine/content/text_rules.h"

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

// The text with line ends made LF (eol) and the spaces and tabs before each line end cut
// (space); a CRLF stays one line end when only spaces are cut. Whole runs without a line
// end are copied at once.
std::string normalized(std::string_view text, TextRules rules) {
    const bool eol = (rules & kTextRuleEol) != 0;
    const bool space = (rules & kTextRuleSpace) != 0;
    if (!eol && !space) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto appendLine = [&](std::string_view line, std::string_view ending) {
        if (space) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
        }
        out.append(line);
        out.append(ending);
    };
    // With eol a lone CR ends a line too.
    const std::string_view ends = eol ? std::string_view("\r\n") : std::string_view("\n");
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(ends);
        if (end == std::string_view::npos) {
            appendLine(text, {});
            break;
        }
        std::string_view line = text.substr(0, end);
        const bool crlf = text[end] == '\r' ? end + 1 < text.size() && text[end + 1] == '\n'
                                            : !line.empty() && line.back() == '\r';
        if (text[end] == '\n' && crlf) line.remove_suffix(1);  // without eol: CR LF kept
        appendLine(line, eol ? "\n" : (crlf ? "\r\n" : "\n"));
        text.remove_prefix(end + (text[end] == '\r' && crlf ? 2 : 1));
    }
    return out;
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
    if (normalized(decodedA->text(), rules) != normalized(decodedB->text(), rules))
        return std::nullopt;

    TextRules needed = 0;
    if (bomDiffers) needed |= kTextRuleBom;
    if (decodedA->encoding != decodedB->encoding) needed |= kTextRuleEncoding;
    // A line-end or space rule was needed when the texts differ without it; without
    // either, the decoded texts themselves are compared.
    for (const TextRules rule : {kTextRuleEol, kTextRuleSpace}) {
        if ((rules & rule) == 0) continue;
        const TextRules without = rules & static_cast<TextRules>(~rule);
        const bool differ =
            (without & (kTextRuleEol | kTextRuleSpace)) == 0
                ? decodedA->text() != decodedB->text()
                : normalized(decodedA->text(), without) != normalized(decodedB->text(), without);
        if (differ) needed |= rule;
    }
    return needed;
}

}  // namespace moheng
