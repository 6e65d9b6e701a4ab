// The JSON string reader that plans, journals and rclone listings share.

#include "engine/base/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace moheng {
namespace {

TEST(ReadJsonString, UndoesEveryEscapeAndStopsAfterTheClosingQuote) {
    struct Row {
        std::string_view text;
        std::string bytes;
        std::size_t end;
    };
    const Row rows[] = {
        {R"("")", "", 2},
        {R"("a\"b\\c\/d",1)", "a\"b\\c/d", 12},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t", 12},
        {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9", 14},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", 14},  // a surrogate pair
        {"\"\xff\xfe\"", "\xff\xfe", 4},                // bytes kept as they are
    };
    for (const Row& row : rows) {
        std::size_t at = 0;
        std::string out = "left over";
        ASSERT_TRUE(readJsonString(row.text, at, out)) << row.text;
        EXPECT_EQ(out, row.bytes) << row.text;
        EXPECT_EQ(at, row.end) << row.text;
    }
}

TEST(ReadJsonString, RefusesAMalformedStringAndLeavesThePlace) {
    const std::string_view rows[] = {
        "",
        " \"a\"",             // no quote where it starts
        "\"abc",              // no closing quote
        "\"a\\",              // an escape cut off
        "\"a\tb\"",           // a control character
        R"("\x")",            // an unknown escape
        R"("\u12")",          // too few hex digits
        R"("\u12g4")",        // not hex
        R"("\ud83d")",        // a high surrogate alone
        R"("\ud83dx")",       // a high surrogate without its low one
        R"("\ud83d\u0041")",  // a high surrogate and no low one
        R"("\ude00")",        // a low surrogate alone
    };
    for (const std::string_view text : rows) {
        std::size_t at = 0;
        std::string out;
        EXPECT_FALSE(readJsonString(text, at, out)) << text;
        EXPECT_EQ(at, 0u) << text;
    }
}

}  // namespace
}  // namespace moheng
