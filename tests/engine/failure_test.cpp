#include "engine/base/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/base/messages.h"

namespace moheng {
namespace {

constexpr FailedAccess kRead = FailedAccess::Read;
constexpr FailedAccess kWrite = FailedAccess::Write;

// Each errno gives the words the user reads below a failure, for a read and for a write.
TEST(Failure, EachErrnoReadsAsItsReason) {
    struct Case {
        int error;
        FailedAccess access;
        std::string why;
    };
    const auto s = [](std::string_view text) { return std::string(text); };
    const Case cases[] = {
        {ENOSPC, kWrite, s(text::kWhyDiskFull)},
        {EDQUOT, kWrite, s(text::kWhyOverQuota)},
        {EFBIG, kWrite, s(text::kWhyTooLarge)},
        {EIO, kWrite, s(text::kWhyIoError)},
        {EIO, kRead, "无法读取：读写出错"},
        {EACCES, kWrite, s(text::kWhyNotPermitted)},
        {EPERM, kWrite, s(text::kWhyNotPermitted)},
        {EACCES, kRead, "无法读取：没有读取权限"},
        {EROFS, kWrite, s(text::kWhyOnReadOnlySystem)},
        {ENOENT, kWrite, s(text::kWhyFolderMissing)},
        {ENOTDIR, kWrite, s(text::kWhyFolderMissing)},
        {ENOENT, kRead, s(text::kWhyMissing)},
        {ENOTDIR, kRead, s(text::kWhyMissing)},
        {EISDIR, kWrite, s(text::kWhyIsAFolder)},
        {EMFILE, kRead, s(text::kWhyNoHandlesToRead)},
        {ENFILE, kRead, s(text::kWhyNoHandlesToRead)},
        {EMFILE, kWrite, "无法写入：打开的文件太多（文件句柄不足）"},
        {ENOMEM, kRead, "无法读取：内存不足"},
        {ENOMEM, kWrite, "无法写入：内存不足"},
        {ELOOP, kRead, "无法读取：经过的符号链接太多，或成环"},
        // No words of ours: the errno's name, never the system's English text.
        {EINVAL, kWrite, "无法写入：EINVAL"},
        {ENXIO, kRead, "无法读取：ENXIO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(reasonOfError(c.error, c.access), c.why);
        EXPECT_EQ(failureLine({text::kWhoSnapshot1, "/run/dirsnap1.ini", c.access, c.error}),
                  "快照[1]“/run/dirsnap1.ini”" + c.why);
    }
}

// A reason the job found itself wins over the errno; with neither there is no line; an
// empty path is not shown as empty quotes; a report that ran out of handles is not blamed.
TEST(Failure, LineTellsWhoWhereAndWhy) {
    struct Case {
        const char* name;
        Failure failure;
        std::string line;
    };
    const Case cases[] = {
        {"reason found by a check",
         {text::kWhoResult, "/x", kWrite, 0, std::string(text::kWhyIsAFolder)},
         "结果保存位置“/x”是文件夹，不是文件"},
        {"own words over the errno",
         {text::kWhoSavedSnapshot, "/s", kRead, ENOMEM, std::string(text::kWhyTooLargeForMemory)},
         "快照文件“/s”" + std::string(text::kWhyTooLargeForMemory)},
        {"nothing known", {text::kWhoResult, "/x", kWrite, 0}, ""},
        {"empty path",
         {text::kWhoResult, "", kWrite, 0, std::string(text::kWhyEmptyPath)},
         "结果保存位置为空"},
        {"report out of handles",
         {text::kWhoResult, "/x", kWrite, EMFILE},
         std::string(text::kWhyOutOfHandles)},
        {"snapshot out of handles",
         {text::kWhoSnapshot2, "/s", kWrite, ENFILE},
         "快照[2]“/s”无法写入：打开的文件太多（文件句柄不足）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureLine(c.failure), c.line);
    }
}

// For a file or terminal in the locale's set: the fixed parts are converted, the path's
// bytes, which need not be text of any set, never.
TEST(Failure, LineInTheLocaleKeepsThePathsBytes) {
    const auto marked = [](std::string_view fixed) { return "<" + std::string(fixed) + ">"; };
    const struct {
        Failure failure;
        std::string line;
    } cases[] = {
        {{text::kWhoFolder, "/a/\xff\xfe", kRead, ENOENT}, "<文件夹“>/a/\xff\xfe<”不存在>"},
        {{text::kWhoResult, "", kWrite, 0, std::string(text::kWhyEmptyPath)}, "<结果保存位置为空>"},
        {{text::kWhoResult, "/x", kWrite, EMFILE}, "<" + std::string(text::kWhyOutOfHandles) + ">"},
        {{text::kWhoResult, "/x", kWrite, 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failureLine(c.failure, marked), c.line) << c.line;
}

// Machine-read reports name an errno the same in every locale, one the C library does not
// know included.
TEST(Failure, ErrorNameIsTheSymbolicOne) {
    EXPECT_EQ(errorName(EACCES), "EACCES");
    EXPECT_EQ(errorName(ELOOP), "ELOOP");
    EXPECT_EQ(errorName(98765), "E98765");
}

}  // namespace
}  // namespace moheng
