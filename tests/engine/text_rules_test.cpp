// When two texts are the same under the rules asked for, and which rules they needed.

#include "engine/content/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace moheng {
namespace {

constexpr TextRules kAll = kTextRuleEol | kTextRuleSpace | kTextRuleBom | kTextRuleEncoding;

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
    };
    for (const Row& row : rows)
        EXPECT_EQ(named(sameTextUnder(row.a, row.b, row.rules)), row.expected) << row.name;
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
