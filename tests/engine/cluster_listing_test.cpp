// The listings of the line formats that name each entry by its whole path or key: lfs
// find, a policy scan's LIST file and an object store's inventory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/base/time_text.h"
#include "engine/listings/lfs_listing.h"
#include "engine/listings/policy_listing.h"
#include "engine/listings/s3_inventory_listing.h"

namespace moheng {
namespace {

using Reader = std::optional<ListingRefusal> (*)(std::string_view, std::string_view, Listing&);

std::optional<ListingRefusal> lfsUnderSite(std::string_view bytes, std::string_view base,
                                           Listing& listing) {
    return readLfsListing(bytes, "/lustre/site", base, listing);
}

std::optional<ListingRefusal> policyUnderSite(std::string_view bytes, std::string_view base,
                                              Listing& listing) {
    return readPolicyListing(bytes, "/gpfs/fs1/site/", base, listing);
}

// The third line of good + good + bad is refused as line 3, whatever is wrong with it.
void expectRefusedAtLineThree(Reader read, const std::string& good, const char* name,
                              const std::string& bad) {
    SCOPED_TRACE(name);
    Listing listing;
    const auto refusal = read(good + good + bad, "", listing);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->entry, 3u);
    EXPECT_TRUE(refusal->countsLines);
    EXPECT_FALSE(refusal->why.empty());
}

TEST(LfsListing, ReadsThePathsBelowTheFolderWithTheirFacts) {
    const std::string bytes =
        "d\t4096\t1700000000\t1700000000\t755\t0\t0\t1\t3\t/lustre/site\n"
        "d\t4096\t1700000000\t1700000000\t2775\t0\t50\t2\t2\t/lustre/site/sub\n"
        "f\t12\t1700000001\t1700000002\t4755\t1000\t100\t3\t1\t/lustre/site/sub/tab\there\n"
        "l\t6\t1700000003.5\t1700000003\t777\t0\t0\t4\t1\t/lustre/site/link\n"
        "p\t0\t5\t5\t644\t0\t0\t5\t1\t/lustre/site/fifo\n";
    Listing listing;
    ASSERT_EQ(readLfsListing(bytes, "/lustre/site/", "/top/", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 3u);
    EXPECT_EQ(listing.entries.item(0), "/top/sub/tab\there");
    EXPECT_EQ(listing.modifiedSeconds[0], 1700000001);
    EXPECT_EQ(listing.sizes[0], 12);
    EXPECT_EQ(listing.attributesOf(0).mode, S_IFREG | 04755u);
    EXPECT_EQ(listing.attributesOf(0).gid, 100u);
    // A link keeps its time and size; its attributes stay unknown without its target.
    EXPECT_EQ(listing.entries.item(1), "/top/link");
    EXPECT_EQ(listing.modifiedSeconds[1], 1700000003);
    EXPECT_FALSE(listing.attributesOf(1).known());
    EXPECT_EQ(listing.attributesOf(2).type(), EntryType::Other);
}

TEST(LfsListing, RefusesABadLineWithItsNumber) {
    const std::string good = "f\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/site/a\n";
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"no line end", "f\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/site/b"},
        {"too few fields", "f\t1\t1\t1\t644\t0\t0\t1\t/lustre/site/b\n"},
        {"unknown type", "x\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/site/b\n"},
        {"size not a number", "f\t1k\t1\t1\t644\t0\t0\t1\t1\t/lustre/site/b\n"},
        {"time as ctime text", "f\t1\tMon Jan 1\t1\t644\t0\t0\t1\t1\t/lustre/site/b\n"},
        {"mode not octal", "f\t1\t1\t1\t-rw-r--r--\t0\t0\t1\t1\t/lustre/site/b\n"},
        {"owner by name", "f\t1\t1\t1\t644\troot\t0\t1\t1\t/lustre/site/b\n"},
        {"another folder", "f\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/other/b\n"},
        {"a longer name", "f\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/site2/b\n"},
        {"climbs out", "f\t1\t1\t1\t644\t0\t0\t1\t1\t/lustre/site/../x\n"},
        {"a name's line feed", "b\n"},
    };
    for (const auto& c : cases) expectRefusedAtLineThree(lfsUnderSite, good, c.name, c.bad);
}

TEST(PolicyListing, ModeStringsAsTheyArePrinted) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> mode;
    } cases[] = {
        {"-rw-r--r--", S_IFREG | 0644u},  {"drwxrwsr-t", S_IFDIR | 03775u},
        {"-rwSr-Sr-T", S_IFREG | 07644u}, {"lrwxrwxrwx", S_IFLNK | 0777u},
        {"crw-rw----", S_IFCHR | 0660u},  {"-rwxr-xr-", std::nullopt},
        {"frw-r--r--", std::nullopt},     {"-rwxr-xr-s", std::nullopt},
        {"-wrxr-xr-x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseModeString(c.text), c.mode);
    }
}

TEST(PolicyListing, ReadsTheRecipesLinesWithTheEscapesUndone) {
    const std::string bytes =
        "1 1 0  drwxr-xr-x 4096 0 0 2026-12-14 09:30:00.000000 -- /gpfs/fs1/site\n"
        "17 3 0  -rwsr-xr-x 12 1000 100 2026-12-14 09:30:01.999999 -- "
        "/gpfs/fs1/site/a%20b/%25%0Aline -- c\n"
        "18 1 0  lrwxrwxrwx 5 0 0 2026-12-14 09:30:02 -- /gpfs/fs1/site/link\n";
    Listing listing;
    ASSERT_EQ(readPolicyListing(bytes, "/gpfs/fs1/site", "", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 2u);
    EXPECT_EQ(listing.entries.item(0), "a b/%\nline -- c");
    EXPECT_EQ(listing.modifiedSeconds[0], *parseTimeText("2026-12-14 09:30:01"));
    EXPECT_EQ(listing.sizes[0], 12);
    EXPECT_EQ(listing.attributesOf(0).mode, S_IFREG | 04755u);
    EXPECT_EQ(listing.attributesOf(0).uid, 1000u);
    EXPECT_EQ(listing.entries.item(1), "link");
    EXPECT_FALSE(listing.attributesOf(1).known());
}

TEST(PolicyListing, RefusesABadLineWithItsNumber) {
    const std::string good = "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/a\n";
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"no line end", "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/b"},
        {"no delimiter", "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 /gpfs/fs1/site/b\n"},
        {"no SHOW fields", "5 1 0 -- /gpfs/fs1/site/b\n"},
        {"a field more", "5 1 0  -rw-r--r-- 1 0 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/b\n"},
        {"inode not a number", "x 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/b\n"},
        {"octal mode", "5 1 0  0644 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/b\n"},
        {"size not a number", "5 1 0  -rw-r--r-- 1K 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/b\n"},
        {"no real date", "5 1 0  -rw-r--r-- 1 0 0 2026-02-30 09:30:00 -- /gpfs/fs1/site/b\n"},
        {"bad escape", "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/%zz\n"},
        {"another folder", "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/other/b\n"},
        {"escaped climb",
         "5 1 0  -rw-r--r-- 1 0 0 2026-12-14 09:30:00 -- /gpfs/fs1/site/%2E%2E/x\n"},
    };
    for (const auto& c : cases) expectRefusedAtLineThree(policyUnderSite, good, c.name, c.bad);
}

constexpr std::string_view kSchema =
    "Bucket, Key, VersionId, IsLatest, IsDeleteMarker, Size, LastModifiedDate, ETag\n";

TEST(S3InventoryListing, KeepsTheCurrentObjectsWithTheirKeysDecoded) {
    const std::string bytes =
        std::string(kSchema) +
        R"("b","photos/","v1","true","false","0","2023-01-02T03:04:05.000Z","e")"
        "\n"
        R"("b","photos/a+b%2Bc%25.jpg","v2","true","false","12","2023-01-02T03:04:05.678Z","e")"
        "\r\n"
        R"("b","photos/old.jpg","v3","false","false","7","2022-01-02T03:04:05.000Z","e")"
        "\n"
        R"("b","photos/gone.jpg","v4","true","true","","2023-01-02T03:04:05.000Z","")"
        "\n"
        R"("b","%E5%A2%A8 ""q"".txt","v5","true","false","3","1969-12-31T23:59:59.5Z","e")"
        "\n";
    Listing listing;
    ASSERT_EQ(readS3InventoryListing(bytes, "/top/", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 2u);
    EXPECT_EQ(listing.entries.item(0), "/top/photos/a b+c%.jpg");
    EXPECT_EQ(listing.sizes[0], 12);
    EXPECT_EQ(listing.modifiedSeconds[0], *parseTimeText("2023-01-02 03:04:05"));
    EXPECT_EQ(listing.entries.item(1), "/top/\xe5\xa2\xa8 \"q\".txt");
    EXPECT_EQ(listing.modifiedSeconds[1], -1);
    EXPECT_TRUE(listing.attributes.empty());
}

TEST(S3InventoryListing, ReadsAReportWithoutVersionColumns) {
    const std::string bytes =
        "Key,Size,LastModifiedDate,StorageClass\n"
        R"("a/b.txt","5","2023-01-02T03:04:05Z","STANDARD")"
        "\n";
    Listing listing;
    ASSERT_EQ(readS3InventoryListing(bytes, "", listing), std::nullopt);
    ASSERT_EQ(listing.entries.count(), 1u);
    EXPECT_EQ(listing.entries.item(0), "a/b.txt");
}

TEST(S3InventoryListing, RefusesABadLineWithItsNumber) {
    const std::string good = R"("b","a","v","true","false","1","2023-01-02T03:04:05.000Z","e")"
                             "\n";
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"a column short", R"("b","x","v","true","false","1","2023-01-02T03:04:05Z")"
                           "\n"},
        {"quote not closed", R"("b","x","v","true","false","1","2023-01-02T03:04:05Z","e)"},
        {"text after a quote", R"("b","x"y,"v","true","false","1","2023-01-02T03:04:05Z","e")"},
        {"another bucket", R"("c","x","v","true","false","1","2023-01-02T03:04:05Z","e")"},
        {"a flag not boolean", R"("b","x","v","yes","false","1","2023-01-02T03:04:05Z","e")"},
        {"size not a number", R"("b","x","v","true","false","","2023-01-02T03:04:05Z","e")"},
        {"a date without zone", R"("b","x","v","true","false","1","2023-01-02T03:04:05","e")"},
        {"bad escape", R"("b","x%g1","v","true","false","1","2023-01-02T03:04:05Z","e")"},
        {"key climbing out",
         R"("b","a/%2E%2E/%2E%2E/x","v","true","false","1","2023-01-02T03:04:05Z","e")"},
        {"absolute key", R"("b","/etc/x","v","true","false","1","2023-01-02T03:04:05Z","e")"},
    };
    // The schema is line 1: good, good and the bad line are lines 2 to 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing;
        const auto refusal =
            readS3InventoryListing(std::string(kSchema) + good + good + c.bad, "", listing);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->entry, 4u);
        EXPECT_FALSE(refusal->why.empty());
    }
}

TEST(S3InventoryListing, RefusesAListingWithoutItsSchema) {
    const char* cases[] = {
        "",
        "\"b\",\"a\",\"1\",\"2023-01-02T03:04:05Z\"\n",
        "\n",
        "Bucket, Key, Size\n",
        "Bucket, Key, Key, Size, LastModifiedDate\n",
    };
    for (const char* bytes : cases) {
        SCOPED_TRACE(bytes);
        Listing listing;
        const auto refusal = readS3InventoryListing(bytes, "", listing);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->entry, 1u);
    }
}

}  // namespace
}  // namespace moheng
