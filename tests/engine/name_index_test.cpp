#include "engine/base/name_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace moheng {

namespace {

using namespace std::string_literals;

TEST(NameIndex, NamesMatchByteForByte) {
    // Pairs that a looser match would take for one name; each must stay two items.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"xt_MARK.h", "xt_mark.h"},
        {"a.TXT", "a.txt"},
        {"Sub/Deep/FILE-with-a-long-name.Dat", "sub/deep/file-WITH-A-long-name.dat"},
        {"\xC3\x89", "\xC3\xA9"},
        {"abc", "abc "},
        {"abcdefgh", "abcdefgh\0"s},  // the padding of a short last word is no byte
        {"", "\0"s},
    };
    std::vector<std::string> names;
    for (const auto& [a, b] : pairs) {
        names.push_back(a);
        names.push_back(b);
    }
    NameIndex index;
    const auto nameOf = [&](std::uint32_t i) { return std::string_view(names[i]); };
    for (std::uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.insert(i, nameOf), i);
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(index.find(names[i], nameOf), i);
        EXPECT_EQ(index.find(std::string(names[i]), nameOf), i);  // not by address
    }
    EXPECT_FALSE(index.find("XT_MARK.H", nameOf).has_value());
}

TEST(NameIndex, FindsTheFirstHolderAcrossGrowth) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("Name" + std::to_string(i));
    names.push_back("Name42");  // equal to an earlier one
    names.push_back("NAME42");  // differs from it in letter case only
    NameIndex index;            // no reservation, so the table grows many times
    const auto nameOf = [&](std::uint32_t i) { return std::string_view(names[i]); };
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        const std::uint32_t holder = index.insert(i, nameOf);
        EXPECT_EQ(holder, i == 5000 ? 42u : i);
    }
    EXPECT_EQ(index.find("Name4999", nameOf), 4999u);
    EXPECT_EQ(index.find("Name42", nameOf), 42u);
    EXPECT_EQ(index.find("NAME42", nameOf), 5001u);
    EXPECT_FALSE(index.find("name42", nameOf).has_value());
    EXPECT_FALSE(index.find("Name5000", nameOf).has_value());

    // The batched look-up answers as single look-ups do.
    const std::vector<std::string> probes = {"Name7", "name7", "NAME42", "", "Name4999"};
    std::vector<std::optional<std::uint32_t>> found(probes.size());
    index.findAll(
        static_cast<std::uint32_t>(probes.size()),
        [&](std::uint32_t i) { return std::string_view(probes[i]); }, nameOf,
        [&](std::uint32_t i, std::optional<std::uint32_t> item) { found[i] = item; });
    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(found[i], index.find(probes[i], nameOf)) << probes[i];
}

// Names asked in the order of the items, with some missing, some added and some out of
// place, and in reverse (a run of misses hands the rest to the hashed look-up): the
// answers are those of single look-ups.
TEST(NameIndex, InOrderLookUpAnswersAsSingleLookUps) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("dir/file-" + std::to_string(i));
    NameIndex index;
    const auto nameOf = [&](std::uint32_t i) { return std::string_view(names[i]); };
    for (std::uint32_t i = 0; i < names.size(); ++i) index.insert(i, nameOf);
    std::vector<std::string> shifted;
    for (int i = 0; i < 200; ++i) {
        if (i % 17 == 3) continue;                                       // deleted
        if (i % 23 == 5) shifted.push_back("new-" + std::to_string(i));  // added
        shifted.push_back(names[static_cast<std::size_t>(i)]);
    }
    std::swap(shifted[10], shifted[150]);  // moved
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    std::vector<std::string> absent;
    for (int i = 0; i < 40; ++i) absent.push_back("gone-" + std::to_string(i));
    absent.push_back(names[0]);
    for (const std::vector<std::string>* probes : {&names, &shifted, &reversed, &absent}) {
        std::vector<std::optional<std::uint32_t>> found(probes->size(), 99999u);
        index.findAllInOrder(
            static_cast<std::uint32_t>(probes->size()), static_cast<std::uint32_t>(names.size()),
            [&](std::uint32_t i) { return std::string_view((*probes)[i]); }, nameOf,
            [&](std::uint32_t i, std::optional<std::uint32_t> item) { found[i] = item; });
        for (std::size_t i = 0; i < probes->size(); ++i)
            EXPECT_EQ(found[i], index.find((*probes)[i], nameOf)) << (*probes)[i];
    }
}

}  // namespace
}  // namespace moheng
