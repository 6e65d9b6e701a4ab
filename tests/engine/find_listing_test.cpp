#include "engine/listings/find_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace moheng {
namespace {

using namespace std::string_literals;

// One entry as the recipe prints it.
std::string entry(std::string_view facts, std::string_view path) {
    return std::string(facts) + '\0' + std::string(path) + '\0';
}

// Every name and target is read as its bytes, the folder itself and the folders are passed
// over, times are rounded down to whole seconds as a walk's are, and the slot's base is put
// before each path.
TEST(FindListing, ReadsEveryKindOfEntryAndAnyName) {
    const std::string bytes =
        entry("d\t4096\t1700000000.5\t1700000000.5\t755\t0\t0\t2\t64\t3\t", "") +
        entry("d\t4096\t1700000000.5\t1700000000.5\t755\t0\t0\t3\t64\t2\t", "sub") +
        entry("f\t12\t1700000001.9999999990\t1700000002.0\t4755\t1000\t100\t4\t64\t1\t",
              "sub/tab\tnew\nline\\\xff") +
        entry("l\t7\t-1.5\t0\t777\t0\t0\t5\t64\t1\ttarget\twith tab", "link") +
        entry("p\t0\t5\t5\t644\t0\t0\t6\t64\t1\t", "fifo");
    Listing listing;
    ASSERT_EQ(readFindListing(bytes, "/top/", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 3u);
    EXPECT_EQ(listing.entries.item(0), "/top/sub/tab\tnew\nline\\\xff");
    EXPECT_EQ(listing.entries.item(1), "/top/link");
    EXPECT_EQ(listing.entries.item(2), "/top/fifo");
    EXPECT_EQ(listing.modifiedSeconds[0], 1700000001);
    EXPECT_EQ(listing.modifiedSeconds[1], -2);
    EXPECT_EQ(listing.sizes[0], 12);
    const Attributes file = listing.attributesOf(0);
    EXPECT_EQ(file.mode, S_IFREG | 04755u);
    EXPECT_EQ(file.uid, 1000u);
    EXPECT_EQ(file.gid, 100u);
    EXPECT_EQ(listing.attributesOf(1).linkTarget, "target\twith tab");
    EXPECT_EQ(listing.attributesOf(1).type(), EntryType::Link);
    EXPECT_EQ(listing.attributesOf(2).type(), EntryType::Other);
}

// A listing that could not have come from the recipe is refused at its first bad entry,
// counted from 1.
TEST(FindListing, RefusesABadEntryWithItsNumber) {
    const std::string good = entry("f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t", "a");
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"cut short", "f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t\0b"s},
        {"no path at all", "f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t"},
        {"too few fields", entry("f\t1\t1\t1\t644\t0\t0\t1\t1", "b")},
        {"unknown type", entry("x\t1\t1\t1\t644\t0\t0\t1\t1\t1\t", "b")},
        {"negative size", entry("f\t-1\t1\t1\t644\t0\t0\t1\t1\t1\t", "b")},
        {"time with no digits after the point", entry("f\t1\t1.\t1\t644\t0\t0\t1\t1\t1\t", "b")},
        {"mode not octal", entry("f\t1\t1\t1\t648\t0\t0\t1\t1\t1\t", "b")},
        {"mode with type bits", entry("f\t1\t1\t1\t100644\t0\t0\t1\t1\t1\t", "b")},
        {"owner by name", entry("f\t1\t1\t1\t644\troot\t0\t1\t1\t1\t", "b")},
        {"inode not a number", entry("f\t1\t1\t1\t644\t0\t0\tx\t1\t1\t", "b")},
        {"absolute path", entry("f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t", "/etc/passwd")},
        {"climbs out", entry("f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t", "a/../../x")},
        {"empty part", entry("f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t", "a//x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing;
        const auto refusal = readFindListing(good + good + c.bad, "", listing);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->entry, 3u);
        EXPECT_FALSE(refusal->why.empty());
    }
}

}  // namespace
}  // namespace moheng
