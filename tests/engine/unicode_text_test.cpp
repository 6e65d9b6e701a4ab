// The two keys that tell renames apart: canonical decomposition and lower case.

#include "engine/base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace moheng {
namespace {

TEST(CanonicalDecomposition, EqualExactlyWhenTheNfcFormsAre) {
    struct Row {
        std::string left;
        std::string right;
        bool equal;
    };
    const Row rows[] = {
        {"caf\xc3\xa9", "cafe\xcc\x81", true},  // é: one code point or two
        {"\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", true},  // 한 by rule
        {"\xea\xb0\x80", "\xe1\x84\x80\xe1\x85\xa1", true},              // 가: no trailing jamo
        // a, dot below (class 220), circumflex (230) in either order, and ệ precomposed.
        {"a\xcc\xa3\xcc\x82", "a\xcc\x82\xcc\xa3", true},
        {"e\xcc\xa3\xcc\x82", "\xe1\xbb\x87", true},
        {"\xe2\x84\xab", "\xc3\x85", true},  // Angstrom sign is A with ring
        // Two marks of one class keep their order.
        {"a\xcc\x81\xcc\x80", "a\xcc\x80\xcc\x81", false},
        {"e\xcc\x81", "e\xcc\x80", false},
        {"A", "a", false},
        {"\xef\xac\x81", "fi", false},    // a ligature is only a compatibility form
        {"\xff", "\xef\xbf\xbd", false},  // a byte that is not UTF-8 stays itself
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left + " / " + row.right);
        EXPECT_EQ(canonicalDecomposition(row.left) == canonicalDecomposition(row.right), row.equal);
    }
    EXPECT_EQ(canonicalDecomposition("x\xffy\xc3"), "x\xffy\xc3");
}

TEST(LowerCase, LowersAsciiAndOtherScriptsAndKeepsTheRest) {
    EXPECT_EQ(lowerCase("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(lowerCase("\xc3\x84"
                        "BC"),
              "\xc3\xa4"
              "bc");                                                               // Ä
    EXPECT_EQ(lowerCase("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x83");  // ΣΑΣ
    EXPECT_EQ(lowerCase("\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"),
              "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0");  // Папка
    // İ: its full lower-case form is two characters, so it keeps itself.
    EXPECT_EQ(lowerCase("\xc4\xb0"), "\xc4\xb0");
    EXPECT_EQ(lowerCase("\xe6\x96\x87\xe4\xbb\xb6 \xff\xfe"), "\xe6\x96\x87\xe4\xbb\xb6 \xff\xfe");
}

TEST(DecodeUtf8, TakesShortestFormsOnly) {
    struct Row {
        std::string bytes;
        char32_t code;
        std::size_t length;
    };
    const Row rows[] = {
        {"A", U'A', 1},
        {"\xc3\xa9", U'\u00e9', 2},
        {"\xe6\x96\x87x", U'\u6587', 3},
        {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
        {"", 0, 0},
        {"\xc0\xaf", 0, 0},          // overlong "/"
        {"\xc1\xbf", 0, 0},          // overlong
        {"\xe0\x80\xaf", 0, 0},      // overlong, three bytes
        {"\xf0\x80\x80\xaf", 0, 0},  // overlong, four bytes
        {"\xed\xa0\x80", 0, 0},      // a surrogate
        {"\xed\xbf\xbf", 0, 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xe6\x96", 0, 0},          // cut short
        {"\x80", 0, 0},              // a continuation byte first
        {"\xff", 0, 0},
    };
    for (const Row& row : rows) {
        const Utf8Char c = decodeUtf8(row.bytes);
        EXPECT_EQ(c.length, row.length) << testing::PrintToString(row.bytes);
        if (row.length != 0) {
            EXPECT_EQ(static_cast<unsigned>(c.code), static_cast<unsigned>(row.code));
        }
    }
}

}  // namespace
}  // namespace moheng
