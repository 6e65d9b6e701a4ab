// The one reader of small files: regular files only, never blocking on a pipe, and the
// error of a failed call kept.

#include "engine/platform/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "engine/platform/platform.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using platform::FileReadStatus;
using testing::TempTree;

TEST(ReadRegularFile, ReadsRegularFilesOnlyAndNeverBlocks) {
    TempTree tree;
    tree.file("a.txt", std::string(200000, 'x') + "end");
    tree.folder("folder");
    tree.link("link", "a.txt");  // a link to a regular file reads as that file
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);  // no writer: a blocking open hangs
    struct Row {
        const char* name;
        FileReadStatus status;
        std::size_t bytes;
    };
    for (const Row& row :
         {Row{"a.txt", FileReadStatus::Read, 200003}, Row{"link", FileReadStatus::Read, 200003},
          Row{"missing", FileReadStatus::Missing, 0}, Row{"folder", FileReadStatus::NotRegular, 0},
          Row{"fifo", FileReadStatus::NotRegular, 0}}) {
        std::string bytes;
        const platform::FileRead read =
            platform::readRegularFile(tree.path(row.name), [&](std::string_view block) {
                bytes.append(block);
                return true;
            });
        EXPECT_EQ(read.status, row.status) << row.name;
        EXPECT_EQ(bytes.size(), row.bytes) << row.name;
    }
}

// What the content step opens: one name in its open folder, never through a link, never
// out of the folder, never blocking.
TEST(OpenFileBeneath, OpensOnePlainNameOnlyAndNoLink) {
    TempTree tree;
    tree.file("F/a.txt", "a");
    tree.file("outside.txt", "o");
    tree.link("F/link", "a.txt");
    ASSERT_EQ(::mkfifo(tree.path("F/fifo").c_str(), 0600), 0);  // no writer
    const platform::FileDescriptor folder(::open(tree.path("F").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.valid());
    struct Row {
        const char* name;
        int error;  // 0: opens
    };
    for (const Row& row :
         {Row{"a.txt", 0}, Row{"fifo", 0}, Row{"link", ELOOP}, Row{"../outside.txt", EINVAL},
          Row{"..", EINVAL}, Row{".", EINVAL}, Row{"", EINVAL}, Row{"missing", ENOENT}}) {
        errno = 0;
        const platform::FileDescriptor file(platform::openFileBeneath(folder.get(), row.name));
        EXPECT_EQ(file.valid() ? 0 : errno, row.error) << row.name;
    }
}

TEST(ReadRegularFile, StopsWhenTheReaderHasEnough) {
    TempTree tree;
    tree.file("big", std::string(1 << 20, 'x'));
    int blocks = 0;
    const platform::FileRead read =
        platform::readRegularFile(tree.path("big"), [&](std::string_view) { return ++blocks < 2; });
    EXPECT_EQ(read.status, FileReadStatus::Read);
    EXPECT_EQ(blocks, 2);
}

TEST(FileDescriptor, ClosesOnceAndKeepsErrno) {
    TempTree tree;
    tree.file("a");
    int fd = ::open(tree.path("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        platform::FileDescriptor owner(fd);
        platform::FileDescriptor moved(std::move(owner));
        EXPECT_FALSE(owner.valid());  // NOLINT(bugprone-use-after-move): the moved-from state
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
    EXPECT_EQ(errno, EBADF);
}

// A read that fails gives Failed with its errno, a file gone by the open Missing; an
// interrupted or short read is carried on to the same bytes.
TEST(ReadRegularFile, AFailedCallGivesItsErrnoAndAShortOneIsCarriedOn) {
    using testing::Call;
    using testing::Fault;
    struct Row {
        Fault fault;
        FileReadStatus status;
        int error;
    };
    const Row rows[] = {
        {Fault::always(Call::Open, "a.txt", EACCES), FileReadStatus::Failed, EACCES},
        {Fault::vanished(Call::Open, "a.txt"), FileReadStatus::Missing, ENOENT},
        {Fault::always(Call::Stat, "a.txt", EIO), FileReadStatus::Failed, EIO},
        {Fault::always(Call::Read, "a.txt", EIO), FileReadStatus::Failed, EIO},
        {{Call::Read, "a.txt", EIO, 2}, FileReadStatus::Failed, EIO},  // after two blocks
        {{Call::Read, "a.txt", EINTR, 1, 2}, FileReadStatus::Read, 0},
        {Fault::shortRead("a.txt", 999), FileReadStatus::Read, 0},
    };
    const std::string content = std::string(200000, 'x') + "end";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(testing::callName(row.fault.call)) + " " +
                     std::to_string(row.fault.error));
        TempTree tree;
        tree.file("a.txt", content);
        testing::FaultyFileSystem faulty(row.fault);
        std::string bytes;
        platform::FileRead read;
        {
            const ScopedFileSystem installed(faulty);
            read = platform::readRegularFile(tree.path("a.txt"), [&](std::string_view block) {
                bytes.append(block);
                return true;
            });
        }
        EXPECT_GT(faulty.injected(), 0u);
        EXPECT_EQ(read.status, row.status);
        EXPECT_EQ(read.error, row.error);
        if (row.status == FileReadStatus::Read) {
            EXPECT_EQ(bytes, content);
        }
    }
}

}  // namespace
}  // namespace moheng
