#include "engine/listings/rclone_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/time_text.h"

namespace moheng {
namespace {

TEST(RcloneListing, TimesInAnyZoneBecomeWholeSecondsUtc) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2017-05-31T16:15:57.034468261+01:00", 1496243757},
        {"2017-05-31T15:15:57.999Z", 1496243757},
        {"1969-12-31T23:59:59.5Z", -1},
        {"2000-02-29T00:00:00-05:30", 951802200},
        {"2017-05-31 16:15:57Z", std::nullopt},
        {"2017-13-01T00:00:00Z", std::nullopt},
        {"2017-05-31T16:15:57", std::nullopt},
        {"2017-05-31T16:15:57.Z", std::nullopt},
        {"2017-05-31T16:15:57+0100", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseRfc3339Seconds(c.text), c.seconds);
    }
}

// The entries of rclone's array, with its escapes undone and the keys it adds passed
// over; folders are left out and an unknown size stays unknown.
TEST(RcloneListing, ReadsTheArrayRcloneWrites) {
    const std::string json =
        "[\n"
        R"({"Path":"docs","Name":"docs","Size":-1,"MimeType":"inode/directory",)"
        R"("ModTime":"2017-05-31T16:15:57Z","IsDir":true,"ID":"x"},)"
        "\n"
        R"({"Path":"docs/tab\there\n\u00e9\ud83d\ude00\\\"q","Name":"n","Size":6,)"
        R"("MimeType":"text/plain","ModTime":"2017-05-31T16:15:57.03+01:00","IsDir":false,)"
        R"("Hashes":{"MD5":"abc","SHA-1":"def"},"Metadata":{"a":[1,2,{"b":null}]}},)"
        "\n"
        R"({"Path":"blob","Size":-1,"ModTime":"2017-05-31T15:15:58Z","IsDir":false})"
        "\n]\n";
    Listing listing;
    ASSERT_EQ(readRcloneListing(json, "", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 2u);
    EXPECT_EQ(listing.entries.item(0), "docs/tab\there\n\xc3\xa9\xf0\x9f\x98\x80\\\"q");
    EXPECT_EQ(listing.sizes[0], 6);
    EXPECT_EQ(listing.modifiedSeconds[0], 1496243757);
    EXPECT_EQ(listing.entries.item(1), "blob");
    EXPECT_EQ(listing.sizes[1], kNoSize);
    EXPECT_TRUE(listing.attributes.empty());
}

// A listing that could not have come from rclone is refused with the line it went wrong
// on.
TEST(RcloneListing, RefusesWithTheLine) {
    const std::string good = R"({"Path":"a","Size":1,"ModTime":"2017-05-31T15:15:58Z"})";
    const struct {
        const char* name;
        std::string third;
    } cases[] = {
        {"no path", R"({"Size":1})"},
        {"path outside", R"({"Path":"../x"})"},
        {"bad time", R"({"Path":"b","ModTime":"yesterday"})"},
        {"bad size", R"({"Path":"b","Size":1.5})"},
        {"lone surrogate", R"({"Path":"\udc00"})"},
        {"raw line break in a string", "{\"Path\":\"a\nb\"}"},
        {"not an object", "42"},
        {"a key without its value", R"({"Path":"b","Size":})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing;
        const auto refusal =
            readRcloneListing("[\n" + good + ",\n" + good + ",\n" + c.third + "\n]\n", "", listing);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_TRUE(refusal->countsLines);
        EXPECT_EQ(refusal->entry, 4u);
    }
    Listing listing;
    // Cut short: the fault shows where the array should have gone on.
    const auto cut = readRcloneListing("[\n" + good + ",\n" + good, "", listing);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->entry, 3u);
    const auto trailing = readRcloneListing("[\n" + good + "\n]\n[]", "", listing);
    ASSERT_TRUE(trailing.has_value());
    EXPECT_EQ(trailing->entry, 4u);
}

}  // namespace
}  // namespace moheng
