/*
 * Checks ASCII-only case folding from the bottom up: eight bytes at a time in one word, then whole
 * names through equality and hash, then an index built on them. The index is given entry numbers
 * and a callback that turns a number into its name, so the list of names must outlive its use.
 */
#include "engine/case_fold_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moheng {
namespace {

TEST(CaseFold, LowersExactlyTheAsciiCapitalsOfEveryByteValue) {
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const std::string word(8, byte);
        const unsigned char expected =
            (value >= 'A' && value <= 'Z') ? static_cast<unsigned char>(value + 32) : value;
        std::uint64_t lowered = asciiLowerWord(loadWord(word, 0, 8));
        // With the same byte in all eight places, a carry leaking from one byte into the next
        // would show here.
        for (int i = 0; i < 8; ++i, lowered >>= 8)
            ASSERT_EQ(lowered & 0xff, expected) << "byte " << value;
    }
}

TEST(CaseFold, MatchesNamesThatDifferOnlyInAsciiCase) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"a.TXT", "A.txt", true},
        {"", "", true},
        {"Sub/Deep/FILE-with-a-long-name.Dat", "sub/deep/file-WITH-A-long-name.dat", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"@[`{", "`{@[", false},  // the bytes beside 'A'..'Z' are not letters
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: only ASCII letters fold
        {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Equal names must share a hash, or a look-up could miss them; unequal names may collide,
        // so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(hashIgnoringAsciiCase(c.a), hashIgnoringAsciiCase(c.b)) << c.a;
        }
    }
}

TEST(CaseFold, IndexFindsTheFirstHolderAcrossGrowth) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("Name" + std::to_string(i));
    names.push_back("NAME42");  // matches an earlier one
    CaseFoldIndex index;  // no reservation, so the table grows many times
    const auto nameOf = [&](std::uint32_t i) { return std::string_view(names[i]); };
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        const std::uint32_t holder = index.insert(i, nameOf);
        // Entry 5000 is "NAME42", so its insert hands back 42.
        EXPECT_EQ(holder, i == 5000 ? 42u : i);
    }
    EXPECT_EQ(index.find("name4999", nameOf), 4999u);
    EXPECT_EQ(index.find("nAmE42", nameOf), 42u);
    EXPECT_FALSE(index.find("Name5000", nameOf).has_value());
}

}  // namespace
}  // namespace moheng
