// When two texts are the same under the rules asked for, and which rules they needed.

#include "engine/content/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace moheng {
namespace {

constexpr TextRules kAll = kTextRuleEol | kTextRuleSpace | kTextRuleBom | kTextRuleEncoding;

// Longer than the blocks the comparison reads at a time, so that texts part past one.
const std::string kLongLine = "plain words of a line, long enough to fill more than a block";

std::string named(std::optional<TextRules> rules) {
    if (!rules) return "differs";
    std::string out;
    appendTextRuleNames(out, *rules, false);
    return out.empty() ? "bytes" : out;
}

TEST(TextRules, SameTextAndTheRulesNeeded) {
    // "中文" in UTF-8, GBK and UTF-16 (little and big end, each with its BOM).
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\n";
    const std::string gbk = "\xD6\xD0\xCE\xC4\n";
    const std::string utf16le = std::string("\xFF\xFE\x2D\x4E\x87\x65\x0A\x00", 8);
    const std::string utf16be = std::string("\xFE\xFF\x4E\x2D\x65\x87\x00\x0A", 8);
    struct Row {
        const char* name;
        std::string a;
        std::string b;
        TextRules rules;
        const char* expected;  // the rules needed, "bytes" for equal bytes, or "differs"
    };
    const std::vector<Row> rows = {
        {"equal bytes", "a\n", "a\n", kTextRuleEol, "bytes"},
        {"crlf against lf", "a\r\nb\r\n", "a\nb\n", kTextRuleEol, "eol"},
        {"lone cr against lf", "a\rb\r", "a\nb\n", kTextRuleEol, "eol"},
        {"crlf without the rule", "a\r\n", "a\n", kTextRuleSpace, "differs"},
        {"trailing spaces and tabs", "a \t\nb  ", "a\nb", kTextRuleSpace, "space"},
        {"spaces before crlf keep the crlf", "a \r\n", "a\r\n", kTextRuleSpace, "space"},
        {"spaces and crlf together", "a  \r\n", "a\n", kTextRuleEol | kTextRuleSpace, "eol,space"},
        {"empty lines in crlf", "a\r\n\r\n\rb", "a\n\n\nb", kTextRuleEol, "eol"},
        {"a line of blanks only", "a\n \t\n\nb", "a\n\n\nb", kTextRuleSpace, "space"},
        {"blanks between a cr and its lf", "a\r \n", "a\r\n", kTextRuleSpace, "space"},
        {"a line end in place of a space", "a b\n", "a\nb\n", kTextRuleEol | kTextRuleSpace,
         "differs"},
        {"one side longer after the same lines", "a\r\nb\r\n", "a\nb\nc",
         kTextRuleEol | kTextRuleSpace, "differs"},
        {"leading spaces still count", " a\n", "a\n", kAll, "differs"},
        {"a space inside a line still counts", "a b\n", "ab\n", kAll, "differs"},
        {"a missing last line end still counts", "a\n", "a", kAll, "differs"},
        {"utf-8 bom",
         "\xEF\xBB\xBF"
         "a\n",
         "a\n", kTextRuleBom, "bom"},
        {"bom without the rule",
         "\xEF\xBB\xBF"
         "a\n",
         "a\n", kTextRuleEol, "differs"},
        {"gbk against utf-8", gbk, utf8, kTextRuleEncoding, "encoding"},
        {"gbk against utf-8 without the rule", gbk, utf8, kAll & ~kTextRuleEncoding, "differs"},
        {"utf-8 after a run of ascii", "plain ascii, then \xE4\xB8\xAD\n",
         "plain ascii, then \xD6\xD0\n", kTextRuleEncoding, "encoding"},
        {"gbk other text", "\xD6\xD0\n", utf8, kTextRuleEncoding, "differs"},
        {"utf-16le against utf-8", utf16le, utf8, kTextRuleEncoding, "encoding"},
        {"utf-16be against gbk", utf16be, gbk, kTextRuleEncoding, "encoding"},
        {"utf-16 without the rule is binary", utf16le, utf8, kAll & ~kTextRuleEncoding, "differs"},
        {"bom, crlf and gbk at once", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87\r\n", gbk, kAll,
         "eol,bom,encoding"},
        {"a NUL byte is binary", std::string("a\0\r\n", 4), std::string("a\0\n", 3), kAll,
         "differs"},
        // 0x80 alone is neither UTF-8 nor GB18030: the bytes decide.
        {"undecodable side", "\x80\r\n", "\x80\n", kAll, "differs"},
        {"undecodable without the encoding rule is bytes", "\x80\r\n", "\x80\n", kTextRuleEol,
         "eol"},
        {"odd utf-16 is undecodable", std::string("\xFF\xFE\x61", 3), "a", kAll, "differs"},
        // Where texts part after equal bytes, and what each rule changed there.
        {"crlf against lf only at the end", kLongLine + "\n" + kLongLine + "\r\n",
         kLongLine + "\n" + kLongLine + "\n", kAll, "eol"},
        {"a difference after a long equal prefix", kLongLine + kLongLine + "x\r\n",
         kLongLine + kLongLine + "y\n", kAll, "differs"},
        {"the same blanks on both sides were not needed", kLongLine + " \t\r\nb \r\n",
         kLongLine + " \t\nb \n", kAll, "eol"},
        {"trailing spaces before crlf against lf", kLongLine + "  \r\n" + kLongLine,
         kLongLine + "\n" + kLongLine, kAll, "eol,space"},
        {"trailing spaces before crlf without eol", kLongLine + "  \r\n", kLongLine + "\n",
         kAll & ~kTextRuleEol, "differs"},
        {"bom and crlf", "\xEF\xBB\xBF" + kLongLine + "\r\n", kLongLine + "\n", kAll, "eol,bom"},
        {"bom on both sides and crlf", "\xEF\xBB\xBF" + kLongLine + "\r\n",
         "\xEF\xBB\xBF" + kLongLine + "\n", kAll, "eol"},
        {"gbk with crlf against utf-8", "\xD6\xD0\xCE\xC4\r\n", utf8, kAll, "eol,encoding"},
        {"a lone cr after a long equal prefix", kLongLine + "\ra\r\n", kLongLine + "\na\n", kAll,
         "eol"},
        {"a lone cr on one side only", kLongLine + "\ra\n", kLongLine + "\r\na\n", kAll, "eol"},
        {"a lone cr inside equal bytes", "a\rb\r\n", "a\rb\n", kAll, "eol"},
        {"a lone cr without eol is a byte", "a\rb  \n", "a\rb\n", kTextRuleSpace, "space"},
        {"a last line of blanks against none", kLongLine + "\r\n \t", kLongLine + "\n", kAll,
         "eol,space"},
        {"blank lines against none", kLongLine + "\n \n", kLongLine + "\n", kAll, "differs"},
        {"a NUL byte inside a long text", kLongLine + std::string("\0", 1) + kLongLine + "\r\n",
         kLongLine + std::string("\0", 1) + kLongLine + "\n", kAll, "differs"},
        {"utf-8 across the blocks read at a time", std::string(14, 'a') + utf8 + kLongLine + "\r\n",
         std::string(14, 'a') + utf8 + kLongLine + "\n", kAll, "eol"},
        {"undecodable late in a long text", kLongLine + "\x80\r\n", kLongLine + "\x80\n", kAll,
         "differs"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(named(sameTextUnder(row.a, row.b, row.rules)), row.expected) << row.name;
}

// The texts as the line-end and space rules make them, built whole: what the comparison,
// which never builds them, must agree with.
std::string normalized(std::string_view text, bool eol, bool space) {
    std::string out;
    for (;;) {
        const std::size_t end = text.find_first_of(eol ? "\r\n" : "\n");
        std::string_view line = text.substr(0, end);
        std::string_view ending;
        if (end == std::string_view::npos) {
            text = {};
        } else if (text[end] == '\r') {
            ending = "\n";
            text.remove_prefix(text.substr(end, 2) == "\r\n" ? end + 2 : end + 1);
        } else {
            ending = "\n";
            // Without eol a CR LF stays, the CR not part of the line.
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
                ending = "\r\n";
            }
            text.remove_prefix(end + 1);
        }
        if (space) {
            while (line.ends_with(' ') || line.ends_with('\t')) line.remove_suffix(1);
        }
        out.append(line).append(ending);
        if (end == std::string_view::npos) return out;
    }
}

// What the comparison must answer for ASCII texts under eol and space: equal, "bytes"; else
// differs unless the normalized texts match, and a rule was needed when they match no
// longer without it.
std::string expected(const std::string& a, const std::string& b, TextRules rules) {
    if (a == b) return "bytes";
    const bool eol = (rules & kTextRuleEol) != 0;
    const bool space = (rules & kTextRuleSpace) != 0;
    const auto same = [&](bool withEol, bool withSpace) {
        return normalized(a, withEol, withSpace) == normalized(b, withEol, withSpace);
    };
    if (!same(eol, space)) return "differs";
    TextRules needed = 0;
    if (eol && !same(false, space)) needed |= kTextRuleEol;
    if (space && !same(eol, false)) needed |= kTextRuleSpace;
    return named(needed);
}

TEST(TextRules, AgreesWithTheTextsBuiltWhole) {
    // Texts of line ends, blanks and a few letters, and the same texts with their line ends
    // and blanks rewritten (mostly in ways the rules allow), sometimes after a long run of
    // equal bytes: where a comparison that skips equal bytes goes wrong.
    std::mt19937 random(36);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string_view pieces[] = {"a", "b", " ", "\t", "\n", "\r\n", "\r", "ab", "\n\n"};
    int same = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string a = pick(4) == 0 ? kLongLine + kLongLine : std::string();
        const int length = pick(40);
        for (int k = 0; k < length; ++k) a += pieces[pick(9)];
        std::string b;
        for (std::size_t k = 0; k < a.size(); ++k) {
            const char c = a[k];
            const int change = pick(10);
            if (c == '\n' && change == 0) {
                b += "\r\n";
            } else if (c == '\r' && k + 1 < a.size() && a[k + 1] == '\n' && change == 0) {
                b += '\n';
                ++k;
            } else if (c == '\r' && change == 1) {
                b += '\n';
            } else if ((c == '\n' || c == '\r') && change == 2) {
                b += " \t";
                b += c;
            } else if (change == 3 && pick(8) == 0) {
                b += pieces[pick(9)];
            } else {
                b += c;
            }
        }
        if (pick(4) == 0) std::swap(a, b);
        const TextRules rules = static_cast<TextRules>(
            (pick(3) + 1) | (pick(2) == 0 ? kTextRuleEncoding | kTextRuleBom : 0));
        const std::string want = expected(a, b, rules);
        if (want != "differs") ++same;
        ASSERT_EQ(named(sameTextUnder(a, b, rules)), want)
            << "rules " << int(rules) << "\na: " << testing::PrintToString(a)
            << "\nb: " << testing::PrintToString(b);
    }
    // The rewrites keep texts the same often enough for the rules needed to be checked.
    EXPECT_GT(same, 5000);
}

TEST(TextRules, NamedLists) {
    EXPECT_EQ(textRulesNamed("eol"), std::optional<TextRules>(kTextRuleEol));
    EXPECT_EQ(textRulesNamed("encoding,eol,space,bom"), std::optional<TextRules>(kAll));
    for (const char* bad : {"", "eol,", ",eol", "eol,,space", "crlf", "EOL"})
        EXPECT_EQ(textRulesNamed(bad), std::nullopt) << bad;
    std::string out = "size";
    appendTextRuleNames(out, kTextRuleBom | kTextRuleEol, true);
    EXPECT_EQ(out, "size,eol,bom");
}

}  // namespace
}  // namespace moheng
