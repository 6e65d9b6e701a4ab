#pragma once
// A failure as a value: what failed, where, and the system's error, carried from the call
// that failed to the job's result. Only its second line (failureLine) is for the user;
// the job chooses the first.
//
// Threads: plain values and functions of them; any thread.

#include <span>
#include <string>
#include <string_view>

namespace moheng {

// What the failed call was doing with the path: the same errno reads differently
// (ENOENT: a file to read is missing, but a file to write lacks its folder).
enum class FailedAccess { Read, Write };

struct Failure {
    // Which thing: one of the fixed texts text::kWho... (engine/base/messages.h).
    std::string_view who;
    std::string path;
    FailedAccess access = FailedAccess::Write;
    // errno of the call that failed; 0 when none did (a check found the fault).
    int error = 0;
    // The reason when it is not the errno's: a fault found by a check, or one whose words
    // the job knows better. Empty: the errno says why.
    std::string why = {};
};

// The words for errno error (never 0) met while reading or writing: one of the fixed texts,
// or for an errno without one, "无法读取：" / "无法写入：" and its name ("ENXIO").
std::string reasonOfError(int error, FailedAccess access);

// The errno's symbolic name ("EACCES") for machine-read reports, the same in every locale;
// "E" and the number for one the C library does not name.
std::string errorName(int error);

// "结果保存位置“/x/r.txt”无法写完：磁盘空间不足": who, the path in quotes, and why; who
// and why alone for an empty path. Empty when nothing is known of why (no errno, no why).
std::string failureLine(const Failure& failure);
// The same with its fixed parts passed through fixed (toLocaleText, for a file or a
// terminal in the locale's character set) and the path kept as its bytes are.
using FixedText = std::string (*)(std::string_view utf8);
std::string failureLine(const Failure& failure, FixedText fixed);

// failureLine of each, one a line, in order.
std::string failureLines(std::span<const Failure> failures);

}  // namespace moheng
