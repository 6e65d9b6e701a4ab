// Each archive format read where a folder is, the archives written here by libarchive's own
// writer so that no other tool is needed: its names listed as given, each file's bytes
// compared with the folder's, and a name that leads out never met by a folder's.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "tests/support/archive_pairs.h"
#include "tests/support/listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::TempTree;

struct Entry {
    std::string name;
    std::string data;
    std::string linkTarget;  // a symbolic link when set
};

// Writes entries into an archive of the format at path; false when the writer refuses.
bool writeArchive(const std::string& path, const std::function<int(struct archive*)>& format,
                  const std::vector<Entry>& entries) {
    struct archive* writer = archive_write_new();
    bool ok = format(writer) == ARCHIVE_OK &&
              archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
    for (const Entry& e : entries) {
        if (!ok) break;
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, 1'600'000'000, 0);
        if (e.linkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.c_str());
            archive_entry_set_size(entry, 0);
        }
        ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
             (e.data.empty() || archive_write_data(writer, e.data.data(), e.data.size()) ==
                                    static_cast<la_ssize_t>(e.data.size()));
        archive_entry_free(entry);
        if (!ok) ADD_FAILURE() << e.name << ": " << archive_error_string(writer);
    }
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

TEST(ArchiveFormats, EachFormatIsListedAndComparedWithTheFolder) {
    struct Format {
        const char* name;
        std::function<int(struct archive*)> set;
        bool folders;  // ar holds no folders, and no links
    };
    const std::vector<Format> formats = {
        {"7z", archive_write_set_format_7zip, true},
        {"cpio", archive_write_set_format_cpio_newc, true},
        {"iso", archive_write_set_format_iso9660, true},
        {"ar", archive_write_set_format_ar_svr4, false},
        {"zip", archive_write_set_format_zip, true},
        {"tar.xz",
         [](struct archive* a) {
             return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK
                        ? archive_write_add_filter_xz(a)
                        : ARCHIVE_FATAL;
         },
         true},
    };
    TempTree tree;
    const std::string big(300'000, 'q');
    std::string changed = big;
    changed[200'000] = 'r';
    tree.file("B/same", big);
    tree.file("B/other", changed);
    tree.file("B/short", "ab");
    tree.file("B/sub/deep", "deep");
    tree.link("B/link", "same");
    tree.file("evil", "outside");
    const Listing folder = testing::listedForContent(tree.path("B"), true, false);
    const ListingOptions options = testing::optionsForContent(true, false);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::vector<Entry> entries = {{"same", big, ""}, {"other", big, ""}, {"short", "abc", ""}};
        std::map<std::string, ContentVerdict> expected = {{"same", ContentVerdict::Equal},
                                                          {"other", ContentVerdict::ContentDiffers},
                                                          {"short", ContentVerdict::SizeDiffers}};
        if (format.folders) {
            entries.push_back({"sub/deep", "deep", ""});
            entries.push_back({"link", "", "same"});
            expected["sub/deep"] = ContentVerdict::Equal;
            expected["link"] = ContentVerdict::Equal;
        }
        const std::string path = tree.path(std::string("A.") + format.name);
        ASSERT_TRUE(writeArchive(path, format.set, entries));
        ASSERT_TRUE(isArchiveFile(path));
        for (const bool whileListed : {true, false}) {
            SCOPED_TRACE(whileListed ? "while listed" : "second pass");
            const ArchiveComparedWith with{folder, 0};
            Listing listed;
            const ArchiveListing found =
                listArchive(path, options, listed, {}, whileListed ? &with : nullptr);
            ASSERT_FALSE(listed.failure) << found.error;
            const auto [names, pairs, compared] =
                testing::compareByName(path, found, listed, folder);
            ASSERT_TRUE(compared.error.empty()) << compared.error;
            std::map<std::string, ContentVerdict> got;
            for (std::size_t p = 0; p < pairs.size(); ++p) got[names[p]] = compared.verdicts[p];
            EXPECT_EQ(got, expected);
            EXPECT_EQ(listed.entries.count(), expected.size());
        }
    }
}

// A name that leads out of the archive stays a name: never paired with the folder's file
// it would reach, nor with the file outside.
TEST(ArchiveFormats, NamesThatLeadOutStayNames) {
    TempTree tree;
    tree.file("B/evil", "evil");
    tree.file("evil", "evil");
    const Listing folder = testing::listedForContent(tree.path("B"), true, false);
    const ListingOptions options = testing::optionsForContent(false, false);
    for (const auto& [name, set] :
         std::vector<std::pair<std::string, std::function<int(struct archive*)>>>{
             {"cpio", archive_write_set_format_cpio_newc}, {"zip", archive_write_set_format_zip}}) {
        SCOPED_TRACE(name);
        const std::string path = tree.path("hostile." + name);
        ASSERT_TRUE(
            writeArchive(path, set, {{"../evil", "evil", ""}, {"sub/../../evil", "evil", ""}}));
        Listing listed;
        const ArchiveComparedWith with{folder, 0};
        const ArchiveListing found = listArchive(path, options, listed, {}, &with);
        ASSERT_FALSE(listed.failure) << found.error;
        for (std::size_t i = 0; i < listed.entries.count(); ++i) {
            EXPECT_NE(listed.entries[i], "evil");
            EXPECT_EQ(found.known[i].folderEntry, KnownContent::kNone) << listed.entries[i];
        }
    }
}

}  // namespace
}  // namespace moheng
