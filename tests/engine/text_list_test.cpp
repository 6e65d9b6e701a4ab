#include "engine/base/text_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace moheng {
namespace {

// Texts of every awkward length around the storage blocks (a huge page each): empty ones,
// ones that end exactly on a boundary, ones that do not fit the rest of a block, and ones
// larger than a block.
TEST(TextList, KeepsEveryTextAcrossStorageBlocks) {
    constexpr std::size_t kBlock = platform::kLargePage;
    constexpr std::size_t kTwoThirds = kBlock / 3 * 2;
    std::vector<std::size_t> lengths = {
        0,          5,          kBlock - 5,      0, 0,      1, kBlock - 1, 0,
        kTwoThirds, kTwoThirds, 3 * kBlock + 17, 0, kBlock, 2, kBlock,     0};
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) lengths.push_back(random() % 2000);

    // Filled twice: the second time into the storage the first one left.
    TextList list;
    for (std::size_t fill = 0; fill < 2; ++fill) {
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            std::string text(lengths[i], '\0');
            for (std::size_t j = 0; j < text.size(); j += 4093)
                text[j] = static_cast<char>('a' + (i + fill) % 26);
            if (!text.empty()) text.back() = static_cast<char>('A' + (i + fill) % 26);
            if (i % 2 == fill) {
                list.append(text);
            } else {
                const std::size_t cut = text.size() / 3;
                list.append(std::string_view(text).substr(0, cut),
                            std::string_view(text).substr(cut));
            }
            expected.push_back(std::move(text));
        }
        ASSERT_EQ(list.count(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(list.item(i), expected[i])
                << "fill " << fill << ", text " << i << " of length " << lengths[i];
        EXPECT_EQ(list.item(expected.size()), "");  // outside the list
        if (fill == 0) {
            list.clearKeepingStorage();
            EXPECT_TRUE(list.empty());
            EXPECT_EQ(list.item(0), "");
            // Longer texts first this time, so that kept blocks are taken in another order.
            std::reverse(lengths.begin(), lengths.end());
        }
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    list.append("again");
    EXPECT_EQ(list.item(0), "again");
}

}  // namespace
}  // namespace moheng
