// Whole files written through a temporary file beside them.

#include "engine/platform/file_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::folderContents;
using testing::readFile;

// A temporary file says what it is, and the next write of the same target removes those
// that a killed write left; look-alikes of other files stay.
TEST(AtomicFile, TemporaryNamesSayWhatTheyAreAndTheNextWriteRemovesTheStaleOnes) {
    testing::TempTree tree;
    const std::vector<std::string> stale = {"r.txt.unfinished-moheng-dircmp-Ab12Cd",
                                            "r.txt.unfinished-moheng-dircmp-000000"};
    const std::vector<std::string> kept = {"r.txt.backup",  // an old-style name, maybe a user's
                                           "r.txt.unfinished-moheng-dircmp-Ab12C",
                                           "other.txt.unfinished-moheng-dircmp-Ab12Cd",
                                           "xr.txt.unfinished-moheng-dircmp-Ab12Cd"};
    for (const std::string& name : stale) tree.file(name, "half");
    for (const std::string& name : kept) tree.file(name, "mine");

    AtomicFile file(tree.path("r.txt"));
    ASSERT_TRUE(file.open());
    std::vector<std::string> during = folderContents(tree.root());
    std::vector<std::string> expected = kept;
    ASSERT_EQ(during.size(), kept.size() + 1);
    // Only the write's own temporary file is new.
    for (const std::string& name : during) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
            EXPECT_TRUE(isUnfinishedNameOf(name, "r.txt")) << name;
        }
    }
    file.file().buffer() = "whole";
    ASSERT_TRUE(file.commit());
    expected.push_back("r.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderContents(tree.root()), expected);
    EXPECT_EQ(readFile(tree.path("r.txt")), "whole");
}

}  // namespace
}  // namespace moheng
