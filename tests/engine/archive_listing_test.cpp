// An archive listed as the walk lists the folder it was made of, and its files' bytes read
// against a folder's, so that the two-folder reports read alike.

#include "engine/archive/archive_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/archive/archive_hash.h"
#include "tests/support/archive_pairs.h"
#include "tests/support/listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::TempTree;

std::vector<std::string> itemsOf(const TextList& list) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < list.count(); ++i) items.emplace_back(list.item(i));
    return items;
}

// tar of the folder's contents, as "./a/b" names, the way packages hold them.
std::string tarOf(const TempTree& tree, const std::string& folder, const std::string& flags) {
    const std::string archive = tree.path(folder + ".tar");
    const std::string command =
        "tar -c" + flags + "f '" + archive + "' -C '" + tree.path(folder) + "' . 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
}

TEST(ArchiveListing, ListsAsTheWalkListsTheFolder) {
    TempTree tree;
    tree.build({"T/z.txt", "T/a.txt", "T/b/y", "T/b/c/x", "T/a/q", "T/empty/", "T/b/c/d/w"});
    tree.link("T/b/link", "../z.txt");
    ::chmod(tree.path("T/a.txt").c_str(), 0640);
    tree.setTime("T/a.txt", 1'600'000'000);
    for (const bool recursive : {true, false}) {
        SCOPED_TRACE(recursive ? "recursive" : "flat");
        ListingOptions options;
        options.recursive = recursive;
        options.form = recursive ? EntryForm::Relative : EntryForm::Name;
        options.withTimes = true;
        options.withAttributes = true;
        const Listing walked = listFolder(tree.path("T"), options);
        for (const std::string& flags : {std::string(), std::string("z")}) {
            const std::string archive = tarOf(tree, "T", flags);
            Listing listed;
            const ArchiveListing found = listArchive(archive, options, listed);
            ASSERT_FALSE(listed.failure) << found.error;
            EXPECT_EQ(itemsOf(listed.entries), itemsOf(walked.entries));
            EXPECT_EQ(listed.sizes, walked.sizes);
            EXPECT_EQ(listed.modifiedSeconds, walked.modifiedSeconds);
            ASSERT_EQ(listed.attributes.size(), walked.attributes.size());
            for (std::size_t i = 0; i < walked.entries.count(); ++i) {
                const Attributes a = listed.attributesOf(i);
                const Attributes b = walked.attributesOf(i);
                EXPECT_EQ(a.mode, b.mode) << walked.entries[i];
                EXPECT_EQ(a.linkTarget, b.linkTarget) << walked.entries[i];
            }
            // Folders below the top in the walk's order, the top itself last.
            std::vector<std::string> folders = itemsOf(listed.folders);
            std::vector<std::string> walkedFolders = itemsOf(walked.folders);
            ASSERT_EQ(folders.size(), walkedFolders.size());
            for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
                EXPECT_EQ(folders[i].substr(archive.size()),
                          walkedFolders[i].substr(tree.path("T").size()));
            }
        }
    }
}

TEST(ArchiveListing, ADamagedArchiveFailsTheListing) {
    TempTree tree;
    tree.file("T/big", std::string(200'000, 'b') + "end");
    tree.file("T/small", "s");
    const std::string archive = tarOf(tree, "T", "z");
    struct stat st;
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    ASSERT_EQ(::truncate(archive.c_str(), st.st_size / 2), 0);
    Listing listed;
    const ArchiveListing found = listArchive(archive, {}, listed);
    ASSERT_TRUE(listed.failure);
    EXPECT_EQ(listed.failure->path, archive);
    EXPECT_FALSE(found.error.empty());
    EXPECT_TRUE(isArchiveFile(archive));
    tree.file("plain.txt", "no archive");
    EXPECT_FALSE(isArchiveFile(tree.path("plain.txt")));
    EXPECT_FALSE(isArchiveFile(tree.path("T")));
}

TEST(ArchiveListing, ContentStreamsEachEntryAgainstTheFolderFile) {
    TempTree tree;
    const std::string big(700'000, 'q');  // several chunks
    tree.file("A/same", big);
    tree.file("A/other", big);
    tree.file("A/shorter", "abc");
    tree.file("A/x/link-same", "");
    tree.remove("A/x/link-same");
    tree.link("A/x/link-same", "../same");
    tree.file("B/same", big);
    std::string other = big;
    other[600'000] = 'r';
    tree.file("B/other", other);
    tree.file("B/shorter", "ab");
    tree.folder("B/x");
    tree.link("B/x/link-same", "../same");
    const std::string archive = tarOf(tree, "A", "J");
    const ListingOptions options = testing::optionsForContent(true, false);
    Listing listed;
    const ArchiveListing found = listArchive(archive, options, listed);
    ASSERT_FALSE(listed.failure) << found.error;
    const Listing folder = testing::listedForContent(tree.path("B"), true, false);
    const auto [names, pairs, got] = testing::compareByName(archive, found, listed, folder);
    ASSERT_EQ(pairs.size(), 4u);
    ASSERT_TRUE(got.error.empty()) << got.error;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const ContentVerdict expected = names[p] == "same" || names[p] == "x/link-same"
                                            ? ContentVerdict::Equal
                                        : names[p] == "other" ? ContentVerdict::ContentDiffers
                                                              : ContentVerdict::SizeDiffers;
        EXPECT_EQ(got.verdicts[p], expected) << names[p];
    }
    EXPECT_EQ(got.pairsRead, 2u);  // the link and the sizes that differ are decided unread
}

TEST(ArchiveListing, ComparedWhileListedAsInASecondPassHardLinksAndTextIncluded) {
    TempTree tree;
    const std::string big(700'000, 'q');
    tree.file("A/same", big);
    ASSERT_EQ(::link(tree.path("A/same").c_str(), tree.path("A/hard").c_str()), 0);
    tree.file("A/crlf.txt", "one\r\ntwo\r\n");
    tree.file("A/other", "abc");
    tree.file("B/same", big);
    std::string changed = big;
    changed[500'000] = 'r';
    tree.file("B/hard", changed);
    tree.file("B/crlf.txt", "one\ntwo\n");
    tree.file("B/other", "abd");
    const Listing folder = testing::listedForContent(tree.path("B"), true, false);
    const ListingOptions options = testing::optionsForContent(true, false);
    // One of same and hard is a hard link to the other: each is compared with its own file.
    const std::map<std::string, std::pair<ContentVerdict, ContentVerdict>> expected = {
        {"same", {ContentVerdict::Equal, ContentVerdict::Equal}},
        {"hard", {ContentVerdict::ContentDiffers, ContentVerdict::ContentDiffers}},
        {"crlf.txt", {ContentVerdict::SizeDiffers, ContentVerdict::SameText}},
        {"other", {ContentVerdict::ContentDiffers, ContentVerdict::ContentDiffers}},
    };
    for (const std::string& flags : {std::string(), std::string("z")}) {
        for (const TextRules rules : {TextRules{0}, kTextRuleEol}) {
            for (const bool whileListed : {true, false}) {
                SCOPED_TRACE(flags + (rules != 0 ? " eol" : "") +
                             (whileListed ? " while listed" : " second pass"));
                const std::string archive = tarOf(tree, "A", flags);
                const ArchiveComparedWith with{folder, rules};
                Listing listed;
                const ArchiveListing found =
                    listArchive(archive, options, listed, {}, whileListed ? &with : nullptr);
                ASSERT_FALSE(listed.failure) << found.error;
                const auto [names, pairs, got] =
                    testing::compareByName(archive, found, listed, folder, rules);
                ASSERT_EQ(pairs.size(), expected.size());
                ASSERT_TRUE(got.error.empty()) << got.error;
                for (std::size_t p = 0; p < pairs.size(); ++p) {
                    const auto& [withoutRules, withRules] = expected.at(names[p]);
                    EXPECT_EQ(got.verdicts[p], rules != 0 ? withRules : withoutRules) << names[p];
                    EXPECT_EQ(got.textRulesNeeded[p],
                              got.verdicts[p] == ContentVerdict::SameText ? kTextRuleEol : 0)
                        << names[p];
                }
            }
        }
    }
}

TEST(ArchiveListing, ComparedWhileListedTheArchiveIsNotReadAgain) {
    TempTree tree;
    tree.file("A/x", std::string(300'000, 'x'));
    tree.file("A/y", "y");
    tree.file("B/x", std::string(300'000, 'x'));
    tree.file("B/y", "z");
    const Listing folder = testing::listedForContent(tree.path("B"), true, false);
    const ListingOptions options = testing::optionsForContent(true, false);
    const std::string archive = tarOf(tree, "A", "J");
    const ArchiveComparedWith with{folder, 0};
    Listing listed;
    const ArchiveListing found = listArchive(archive, options, listed, {}, &with);
    ASSERT_FALSE(listed.failure) << found.error;
    // Gone: had the comparison to read it again, it would fail.
    ASSERT_EQ(::unlink(archive.c_str()), 0);
    const auto [names, pairs, got] = testing::compareByName(archive, found, listed, folder);
    EXPECT_TRUE(got.error.empty()) << got.error;
    ASSERT_EQ(names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(got.verdicts,
              (std::vector<ContentVerdict>{ContentVerdict::Equal, ContentVerdict::ContentDiffers}));
    EXPECT_EQ(got.pairsRead, 2u);
}

TEST(ArchiveListing, HashesAreThoseOfTheFolderItWasMadeOf) {
    TempTree tree;
    tree.file("T/big", std::string(600'000, 'b') + "end");
    tree.file("T/sub/small", "s");
    tree.file("T/empty", "");
    ASSERT_EQ(::link(tree.path("T/big").c_str(), tree.path("T/sub/hard").c_str()), 0);
    tree.link("T/sub/link", "../big");
    const ListingOptions options = testing::optionsForContent(true, true);
    Listing walked = listFolder(tree.path("T"), options);
    for (const HashKind kind : {HashKind::Xxh128, HashKind::Sha256}) {
        HashOptions hashOptions;
        hashOptions.kind = kind;
        ASSERT_EQ(hashFiles(tree.path("T"), walked, hashOptions).unreadable, 0u);
        for (const std::string& flags : {std::string(), std::string("z")}) {
            SCOPED_TRACE(std::string(hashKindName(kind)) + " " + flags);
            Listing listed;
            const ArchiveListing found = listArchive(tarOf(tree, "T", flags), options, listed);
            ASSERT_FALSE(listed.failure) << found.error;
            const ArchiveHashCounts got = hashArchiveFiles(tree.path("T.tar"), listed, kind, {});
            EXPECT_TRUE(got.error.empty()) << got.error;
            EXPECT_EQ(got.counts.unreadable, 0u);
            ASSERT_EQ(itemsOf(listed.entries), itemsOf(walked.entries));
            for (std::size_t i = 0; i < walked.entries.count(); ++i) {
                EXPECT_FALSE(listed.hashes.digest(i).empty()) << walked.entries[i];
                EXPECT_EQ(listed.hashes.digest(i), walked.hashes.digest(i)) << walked.entries[i];
            }
        }
    }
}

TEST(ArchiveListing, TwoArchivesComparedByContent) {
    TempTree tree;
    const std::string big(400'000, 'q');
    std::string changed = big;
    changed[300'000] = 'r';
    for (const auto& [name, a, b] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"same", big, big}, {"other", big, changed}, {"size", "ab", "abc"}}) {
        tree.file("A/" + name, a);
        tree.file("B/" + name, b);
    }
    tree.link("A/link", "same");
    tree.link("B/link", "other");
    // A hard link to a file whose pair is decided unread: its bytes are read all the same.
    ASSERT_EQ(::link(tree.path("A/size").c_str(), tree.path("A/linked").c_str()), 0);
    tree.file("B/linked", "ab");
    const ListingOptions options = testing::optionsForContent(true, false);
    Listing listedA;
    Listing listedB;
    const std::string pathA = tree.path("A.tar.xz");
    const std::string command =
        "tar -cJf '" + pathA + "' -C '" + tree.path("A") + "' size same other link linked";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string pathB = tarOf(tree, "B", "");
    const ArchiveListing archiveA = listArchive(pathA, options, listedA);
    const ArchiveListing archiveB = listArchive(pathB, options, listedB);
    std::vector<std::string> names;
    const std::vector<EntryPair> pairs = testing::pairsByName(listedA, listedB, names);
    const ArchiveContentComparison got = compareArchives(pathA, listedA, pathB, listedB, pairs);
    EXPECT_TRUE(got.error.empty()) << got.error;
    const std::map<std::string, ContentVerdict> expected = {
        {"same", ContentVerdict::Equal},
        {"other", ContentVerdict::ContentDiffers},
        {"size", ContentVerdict::SizeDiffers},
        {"link", ContentVerdict::LinkTargetDiffers},
        {"linked", ContentVerdict::Equal}};
    ASSERT_EQ(pairs.size(), expected.size());
    for (std::size_t p = 0; p < pairs.size(); ++p)
        EXPECT_EQ(got.verdicts[p], expected.at(names[p])) << names[p];
}

TEST(ArchiveListing, OnlyListedLooksUpNothingThatLeadsOut) {
    TempTree tree;
    tree.file("outside/x", "out");
    tree.file("evil", "out");
    tree.file("B/kept", "k");
    tree.file("B/real/y", "y");
    tree.link("B/sub", "../outside");  // a folder swapped for a link
    tree.file("B/unlisted", "u");
    Listing names;
    for (const char* name :
         {"kept", "sub/x", "../evil", "/etc/passwd", "real/./y", "real/y", "gone"})
        names.entries.append(name);
    ListingOptions options;
    options.withTimes = true;
    options.withAttributes = true;
    const Listing found = listNamedIn(tree.path("B"), names, options);
    EXPECT_EQ(itemsOf(found.entries), (std::vector<std::string>{"kept", "real/y"}));
    EXPECT_EQ(found.sizes, (FileNumbers{1, 1}));
    ASSERT_TRUE(found.topFolder);
    EXPECT_EQ(listNamedIn(tree.path("nothing"), names, options).top,
              Listing::TopFolderState::Missing);
}

}  // namespace
}  // namespace moheng
