// Present anywhere by content: what one folder holds that the other holds nowhere.

#include "engine/content/by_content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/listing.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyFileSystem;
using testing::TempTree;

Listing listed(const std::string& folder) { return testing::listedForContent(folder, false, true); }

std::vector<std::string> named(const Listing& listing, const std::vector<ContentAbsence>& absent) {
    std::vector<std::string> names;
    for (const ContentAbsence& a : absent)
        names.push_back(std::string(listing.entries[a.entry]) +
                        (a.unreadable ? " (unreadable)" : ""));
    return names;
}

TEST(ByContent, FindsWhatIsNowhereOnTheOtherSideWhateverThePath) {
    TempTree tree;
    // The same bytes under other names and folders are found.
    tree.file("A/photos/img1.jpg", "picture one");
    tree.file("B/backup/2024/renamed.jpg", "picture one");
    // Duplicates on one side: both copies are found in the one copy of the other.
    tree.file("A/dup1", "twin");
    tree.file("A/deep/dup2", "twin");
    tree.file("B/twin", "twin");
    // Same size, other bytes: missing one way, extra the other.
    tree.file("A/edited", "version 1");
    tree.file("B/edited", "version 2");
    // A size the other side lacks: decided without reading.
    tree.file("A/only-size", "a size found nowhere in B");
    // Empty files are one content.
    tree.file("A/empty", "");
    tree.file("B/sub/also-empty", "");
    // A link is no file here.
    tree.link("A/link", "img1.jpg");

    Listing a = listed(tree.path("A"));
    Listing b = listed(tree.path("B"));
    const ByContentResult found = findByContent(tree.path("A"), a, tree.path("B"), b, {});
    EXPECT_EQ(named(a, found.missing), (std::vector<std::string>{"edited", "only-size"}));
    EXPECT_EQ(named(b, found.extra), (std::vector<std::string>{"edited"}));
    // Ten regular files (the link is none), all read but the one of a size B lacks.
    EXPECT_EQ(found.filesRead, 9u);
}

TEST(ByContent, AFileThatCannotBeReadIsNeverFound) {
    TempTree tree;
    tree.file("A/secret", "same");
    tree.file("B/copy", "same");
    Listing a = listed(tree.path("A"));
    Listing b = listed(tree.path("B"));
    FaultyFileSystem faulty(Fault::always(Call::Open, "secret", EACCES));
    faulty.add(Fault::vanished(Call::Open, "copy"));
    ByContentResult found;
    {
        const ScopedFileSystem installed(faulty);
        found = findByContent(tree.path("A"), a, tree.path("B"), b, {});
    }
    EXPECT_EQ(faulty.injected(), 2u);
    EXPECT_EQ(named(a, found.missing), (std::vector<std::string>{"secret (unreadable)"}));
    EXPECT_EQ(named(b, found.extra), (std::vector<std::string>{"copy (unreadable)"}));
}

}  // namespace
}  // namespace moheng
