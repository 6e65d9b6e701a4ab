// Whole files written through a temporary file beside them.

#include "engine/platform/file_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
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

// The new file goes to the disk before it replaces the earlier one, and the folder after,
// so that a power cut cannot leave an empty file under the name; a sync that fails is a
// failed write, told with its errno, and before the rename the earlier file stays.
TEST(AtomicFile, TheFileIsOnTheDiskBeforeTheRenameAndTheFolderAfterIt) {
    struct Row {
        const char* name;
        int failingCall;  // 1: the file's sync, 2: the folder's; 0: none
        bool committed;
        const char* left;  // what the target holds afterwards
    };
    const Row rows[] = {
        {"both synced", 0, true, "new"},
        {"the file's sync fails", 1, false, "old"},
        {"the folder's sync fails", 2, false, "new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempTree tree;
        tree.file("r.txt", "old");
        AtomicFile file(tree.path("r.txt"));
        std::vector<std::string> seen;  // at each sync: what it syncs, and the target then
        file.setSync([&](int fd) {
            struct stat st;
            if (::fstat(fd, &st) != 0) return -1;
            seen.push_back(std::string(S_ISDIR(st.st_mode) ? "folder" : "file of ") +
                           (S_ISDIR(st.st_mode) ? "" : std::to_string(st.st_size)) + " over " +
                           readFile(tree.path("r.txt")));
            if (static_cast<int>(seen.size()) != row.failingCall) return ::fsync(fd);
            errno = EIO;
            return -1;
        });
        ASSERT_TRUE(file.open());
        file.file().buffer() = "new";
        const FileWrite committed = file.commit();
        EXPECT_EQ(static_cast<bool>(committed), row.committed);
        EXPECT_EQ(committed.error, row.committed ? 0 : EIO);
        const std::vector<std::string> all = {"file of 3 over old", "folder over new"};
        EXPECT_EQ(seen, std::vector<std::string>(all.begin(),
                                                 all.begin() + (row.failingCall == 1 ? 1 : 2)));
        EXPECT_EQ(readFile(tree.path("r.txt")), row.left);
        EXPECT_EQ(folderContents(tree.root()), std::vector<std::string>{"r.txt"});
    }
}

// Each call of a whole-file write that fails gives Failed with its errno, and leaves the earlier
// file and no temporary one; an interrupted or short write is carried on.
TEST(AtomicFile, AFailedCallGivesItsErrnoAndLeavesTheEarlierFile) {
    struct Row {
        Fault fault;
        int error;  // 0: written
    };
    const Row rows[] = {
        {Fault::always(Call::Open, "r.txt", EACCES), EACCES},
        {Fault::always(Call::Open, "r.txt", ENOSPC), ENOSPC},
        {Fault::always(Call::Write, "r.txt", ENOSPC), ENOSPC},
        {Fault::always(Call::Write, "r.txt", EIO), EIO},
        {{Call::Write, "r.txt", EIO, 1}, EIO},  // the second block
        {Fault::always(Call::Sync, "unfinished", EIO), EIO},
        {Fault::always(Call::Rename, "r.txt", EXDEV), EXDEV},
        {{Call::Write, "r.txt", EINTR, 0, 3}, 0},
        {{Call::Write, "r.txt", 0, 0, 0, 1000}, 0},
    };
    const std::string written = std::string(1 << 20, 'n') + "new";  // two blocks
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(testing::callName(row.fault.call)) + " " +
                     std::to_string(row.fault.error));
        testing::TempTree tree;
        tree.file("r.txt", "old");
        testing::FaultyFileSystem faulty(row.fault);
        FileWrite opened;
        FileWrite committed;
        {
            const ScopedFileSystem installed(faulty);
            AtomicFile file(tree.path("r.txt"));
            opened = file.open();
            if (opened) {
                file.file().buffer() = written.substr(0, 1 << 20);
                file.file().flushIfLarge();
                file.file().buffer().append(written.substr(1 << 20));
                committed = file.commit();
            }
        }
        EXPECT_GT(faulty.injected(), 0u);
        const FileWrite outcome = opened ? committed : opened;
        EXPECT_EQ(outcome.status,
                  row.error == 0 ? FileWriteStatus::Written : FileWriteStatus::Failed);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(readFile(tree.path("r.txt")), row.error == 0 ? written : "old");
        EXPECT_EQ(folderContents(tree.root()), std::vector<std::string>{"r.txt"});
    }
}

// A file written in place: the failed write's errno, from the open to the close.
TEST(BufferedFile, AFailedCallGivesItsErrno) {
    const Fault faults[] = {
        Fault::always(Call::Open, "r.txt", EACCES),
        Fault::always(Call::Write, "r.txt", ENOSPC),
        Fault::always(Call::Truncate, "r.txt", EIO),
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(testing::callName(fault.call));
        testing::TempTree tree;
        tree.file("r.txt", "old");
        testing::FaultyFileSystem faulty(fault);
        const ScopedFileSystem installed(faulty);
        BufferedFile file;
        const FileWrite opened = file.openReplacing(tree.path("r.txt"));
        file.buffer() = "new";
        const FileWrite closed = file.close();
        EXPECT_EQ(closed.status, FileWriteStatus::Failed);
        EXPECT_EQ(closed.error, fault.error);
        EXPECT_EQ(static_cast<bool>(opened), fault.call != Call::Open);
    }
}

}  // namespace
}  // namespace moheng
