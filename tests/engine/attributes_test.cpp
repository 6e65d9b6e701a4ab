// Attributes: their text in snapshot files, the reasons two sides give, setuid and setgid
// appearing, and how the walk takes them.

#include "engine/walk/attributes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/walk/folder_listing.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

Attributes make(std::uint32_t mode, std::uint32_t uid = 1000, std::uint32_t gid = 1000,
                std::string_view target = {}) {
    return Attributes{mode, uid, gid, target};
}

std::string reasonsOf(const Attributes& before, const Attributes& after) {
    std::string out;
    appendAttributeReasons(out, attributeChanges(before, after), false);
    return out;
}

TEST(AttributeText, ValueRoundTripsForEachTypeAndSpecialBit) {
    struct Row {
        const char* name;
        Attributes attributes;
        const char* text;
    };
    const Row rows[] = {
        {"plain file", make(S_IFREG | 0644), "file 0644 1000 1000"},
        {"setuid root", make(S_IFREG | 04755, 0, 0), "file 4755 0 0"},
        {"setgid and sticky", make(S_IFREG | 03770, 7, 8), "file 3770 7 8"},
        {"every bit", make(S_IFREG | 07777, 4294967294u, 4294967295u),
         "file 7777 4294967294 4294967295"},
        {"link", make(S_IFLNK | 0777, 1, 2), "link 0777 1 2"},
        {"fifo", make(S_IFIFO | 0600), "other 0600 1000 1000"},
        {"device", make(S_IFCHR | 0660, 0, 6), "other 0660 0 6"},
    };
    for (const Row& row : rows) {
        std::string value;
        appendAttributesValue(value, row.attributes);
        EXPECT_EQ(value, row.text) << row.name;
        const auto back = parseAttributesValue(value);
        ASSERT_TRUE(back.has_value()) << row.name;
        EXPECT_EQ(back->type(), row.attributes.type()) << row.name;
        EXPECT_EQ(back->permissions(), row.attributes.permissions()) << row.name;
        EXPECT_EQ(back->uid, row.attributes.uid) << row.name;
        EXPECT_EQ(back->gid, row.attributes.gid) << row.name;
        EXPECT_EQ(reasonsOf(row.attributes, *back), "") << row.name;
    }
}

TEST(AttributeText, DamagedValuesAreUnknown) {
    for (const char* damaged :
         {"", "file", "file 0644 0", "file 0644 0 0 9", "dir 0644 0 0", "file 644 0 0",
          "file 0648 0 0", "file 10644 0 0", "file 0644 -1 0", "file 0644 0 4294967296",
          "file  0644 0 0", "FILE 0644 0 0", "file 0644 0x1 0"}) {
        EXPECT_FALSE(parseAttributesValue(damaged).has_value()) << '"' << damaged << '"';
    }
}

TEST(AttributeReasons, EachAttributeAndTheirOrder) {
    const Attributes file = make(S_IFREG | 0644);
    struct Row {
        const char* name;
        Attributes before;
        Attributes after;
        const char* reasons;
    };
    const Row rows[] = {
        {"same", file, file, ""},
        {"chmod", file, make(S_IFREG | 0600), "mode"},
        {"setuid appears", make(S_IFREG | 0755), make(S_IFREG | 04755), "mode"},
        {"sticky goes", make(S_IFREG | 01777), make(S_IFREG | 0777), "mode"},
        {"chown", file, make(S_IFREG | 0644, 0), "owner"},
        {"chgrp", file, make(S_IFREG | 0644, 1000, 0), "group"},
        {"chown user:group", file, make(S_IFREG | 0644, 0, 0), "owner,group"},
        {"link retargeted", make(S_IFLNK | 0777, 1000, 1000, "a"),
         make(S_IFLNK | 0777, 1000, 1000, "b"), "link-target"},
        {"link target same", make(S_IFLNK | 0777, 1000, 1000, "a"),
         make(S_IFLNK | 0777, 1000, 1000, "a"), ""},
        // A link's own bits mean nothing; only the kind and the target count.
        {"link bits", make(S_IFLNK | 0777, 1000, 1000, "a"), make(S_IFLNK | 0755, 1000, 1000, "a"),
         ""},
        {"file became link", file, make(S_IFLNK | 0777, 1000, 1000, "x"), "type"},
        {"link became file, chowned", make(S_IFLNK | 0777, 1000, 1000, "x"),
         make(S_IFREG | 0644, 0), "type,owner"},
        {"file became fifo, mode too", file, make(S_IFIFO | 0600), "type,mode"},
        {"everything but the target", file, make(S_IFIFO | 0600, 1, 2), "type,mode,owner,group"},
        {"before unknown", Attributes{}, file, ""},
        {"after unknown", file, Attributes{}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(reasonsOf(row.before, row.after), row.reasons) << row.name;
}

TEST(AttributeReasons, FollowOtherReasonsWithAComma) {
    std::string out = "touched";
    appendAttributeReasons(out, attributeChanges(make(S_IFREG | 0644), make(S_IFREG | 0755, 0)),
                           true);
    EXPECT_EQ(out, "touched,mode,owner");
    out = "touched";
    appendAttributeReasons(out, 0, true);
    EXPECT_EQ(out, "touched");
}

TEST(AttributeReasons, SetIdAppearing) {
    struct Row {
        const char* name;
        Attributes before;
        Attributes after;
        bool gains;
    };
    const Row rows[] = {
        {"setuid added", make(S_IFREG | 0755), make(S_IFREG | 04755), true},
        {"setgid added", make(S_IFREG | 0755), make(S_IFREG | 02755), true},
        {"setgid added to setuid", make(S_IFREG | 04755), make(S_IFREG | 06755), true},
        {"new file with setuid", Attributes{}, make(S_IFREG | 04755), true},
        {"kept", make(S_IFREG | 04755), make(S_IFREG | 04755), false},
        {"removed", make(S_IFREG | 04755), make(S_IFREG | 0755), false},
        {"sticky only", make(S_IFREG | 0755), make(S_IFREG | 01755), false},
        {"new plain file", Attributes{}, make(S_IFREG | 0755), false},
        {"after unknown", make(S_IFREG | 0755), Attributes{}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(gainsSetId(row.before, row.after), row.gains) << row.name;
}

// ---- The walk ----

// An entry and its attributes; the link target points into the listing.
struct Listed {
    std::string entry;
    Attributes attributes;
};

std::vector<Listed> listedOf(const Listing& listing) {
    std::vector<Listed> out;
    for (std::size_t i = 0; i < listing.entries.count(); ++i)
        out.push_back({std::string(listing.entries[i]), listing.attributesOf(i)});
    return out;
}

class WalkAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        tree.file("top/plain.txt");
        tree.file("top/sub/tool");
        ASSERT_EQ(::chmod(tree.path("top/sub/tool").c_str(), 04755), 0);
        tree.link("top/sub/up", "../../outside");  // points out of the folder
        tree.folder("outside");
        ASSERT_EQ(::mkfifo(tree.path("top/pipe").c_str(), 0640), 0);
    }
    static void expectAsLstat(const testing::TempTree& tree, const Listed& listed,
                              std::string_view relative) {
        struct stat st;
        ASSERT_EQ(::lstat(tree.path(relative).c_str(), &st), 0);
        EXPECT_EQ(listed.attributes.mode, st.st_mode) << relative;
        EXPECT_EQ(listed.attributes.uid, st.st_uid) << relative;
        EXPECT_EQ(listed.attributes.gid, st.st_gid) << relative;
    }
    testing::TempTree tree;
};

TEST_F(WalkAttributes, TakesTypeModeOwnerAndLinkTargetWithoutFollowing) {
    for (const unsigned workers : {0u, 3u}) {
        ListingOptions options{true, EntryForm::Relative, false};
        options.withAttributes = true;
        options.workers = workers;
        const Listing listing = listFolder(tree.path("top"), options);
        const std::vector<Listed> listed = listedOf(listing);
        ASSERT_EQ(listed.size(), 4u);
        EXPECT_EQ(listed[0].entry, "sub/tool");
        EXPECT_EQ(listed[0].attributes.type(), EntryType::File);
        EXPECT_EQ(listed[0].attributes.permissions(), 04755u);
        expectAsLstat(tree, listed[0], "top/sub/tool");
        EXPECT_EQ(listed[1].entry, "sub/up");
        EXPECT_EQ(listed[1].attributes.type(), EntryType::Link);
        EXPECT_EQ(listed[1].attributes.linkTarget, "../../outside");
        expectAsLstat(tree, listed[1], "top/sub/up");
        EXPECT_EQ(listed[2].entry, "pipe");
        EXPECT_EQ(listed[2].attributes.type(), EntryType::Other);
        expectAsLstat(tree, listed[2], "top/pipe");
        EXPECT_EQ(listed[3].entry, "plain.txt");
        EXPECT_EQ(listed[3].attributes.linkTarget, "");
        expectAsLstat(tree, listed[3], "top/plain.txt");
    }
}

TEST_F(WalkAttributes, WithoutTheOptionNothingChanges) {
    const Listing listing = listFolder(tree.path("top"), {true, EntryForm::Relative, true});
    EXPECT_EQ(listing.entries.toStrings(),
              (std::vector<std::string>{"sub/tool", "sub/up", "plain.txt"}));
    EXPECT_TRUE(listing.attributes.empty());
    EXPECT_FALSE(listing.attributesOf(0).known());
}

// File systems that give no type in their folder records are read through the stat.
TEST_F(WalkAttributes, TypesUnknownToTheFolderReadComeFromTheStat) {
    ListingOptions options{false, EntryForm::Name, false};
    options.withAttributes = true;
    testing::FaultyFileSystem untyped;
    untyped.afterRead = [](testing::Call call, const std::string&, void* buffer, long got) {
        if (call != testing::Call::ReadFolder) return;
        for (long pos = 0; pos < got;) {
            auto* record =
                reinterpret_cast<platform::FolderRecord*>(static_cast<char*>(buffer) + pos);
            record->type = DT_UNKNOWN;
            pos += record->reclen;
        }
    };
    const ScopedFileSystem installed(untyped);
    const Listing listing = listFolder(tree.path("top"), options);
    const std::vector<Listed> listed = listedOf(listing);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].entry, "pipe");
    EXPECT_EQ(listed[0].attributes.type(), EntryType::Other);
    EXPECT_EQ(listed[1].entry, "plain.txt");
    expectAsLstat(tree, listed[1], "top/plain.txt");
}

TEST_F(WalkAttributes, LongestTargetIsKeptWhole) {
    std::string target;
    while (target.size() + 4 < 4095) target += "abc/";
    target.resize(4095, 'z');
    tree.link("top/long", target);
    ListingOptions options{false, EntryForm::Name, false};
    options.withAttributes = true;
    const Listing listing = listFolder(tree.path("top"), options);
    const std::vector<Listed> listed = listedOf(listing);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].entry, "long");
    EXPECT_EQ(listed[0].attributes.linkTarget, target);
}

}  // namespace
}  // namespace moheng
