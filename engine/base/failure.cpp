#include "engine/base/failure.h"

#include <cerrno>
#include <cstring>

#include "engine/base/messages.h"

namespace moheng {
namespace {

std::string withPrefix(FailedAccess access, std::string_view reason) {
    std::string text(access == FailedAccess::Read ? text::kWhyFailedReading
                                                  : text::kWhyFailedWriting);
    text.append(reason);
    return text;
}

}  // namespace

std::string errorName(int error) {
    if (const char* name = ::strerrorname_np(error)) return name;
    std::string number = "E";  // appended, not joined: GCC 12 warns falsely (-Wrestrict)
    number += std::to_string(error);
    return number;
}

std::string reasonOfError(int error, FailedAccess access) {
    const bool reading = access == FailedAccess::Read;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return std::string(reading ? text::kWhyMissing : text::kWhyFolderMissing);
        case EACCES:
        case EPERM:
            return reading ? withPrefix(access, text::kReasonNoReadPermission)
                           : std::string(text::kWhyNotPermitted);
        case EROFS:
            return std::string(text::kWhyOnReadOnlySystem);
        case EISDIR:
            return std::string(text::kWhyIsAFolder);
        case ENOSPC:
            return std::string(text::kWhyDiskFull);
        case EDQUOT:
            return std::string(text::kWhyOverQuota);
        case EFBIG:
            return std::string(text::kWhyTooLarge);
        case EIO:
            return reading ? withPrefix(access, text::kReasonIoError)
                           : std::string(text::kWhyIoError);
        case EMFILE:
        case ENFILE:
            return reading ? std::string(text::kWhyNoHandlesToRead)
                           : withPrefix(access, text::kReasonNoHandles);
        case ENOMEM:
            return withPrefix(access, text::kReasonNoMemory);
        case ELOOP:
            return withPrefix(access, text::kReasonLinkLoop);
    }
    // Not the system's text, which is English in most locales: the name, the same in all.
    return withPrefix(access, errorName(error));
}

std::string failureLine(const Failure& failure, FixedText fixed) {
    // A report that could not be opened for want of handles: no fault of its path.
    if (failure.why.empty() && failure.who == text::kWhoResult &&
        failure.access == FailedAccess::Write &&
        (failure.error == EMFILE || failure.error == ENFILE))
        return fixed(text::kWhyOutOfHandles);
    std::string why = failure.why;
    if (why.empty() && failure.error != 0) why = reasonOfError(failure.error, failure.access);
    if (why.empty()) return {};
    // "结果保存位置为空" rather than an empty pair of quotes.
    if (failure.path.empty()) return fixed(std::string(failure.who) + why);
    std::string line = fixed(std::string(failure.who) + "“");
    line.append(failure.path);
    line.append(fixed("”" + why));
    return line;
}

std::string failureLine(const Failure& failure) {
    return failureLine(failure, [](std::string_view utf8) { return std::string(utf8); });
}

std::string failureLines(std::span<const Failure> failures) {
    std::string lines;
    for (const Failure& failure : failures) {
        if (!lines.empty()) lines.push_back('\n');
        lines.append(failureLine(failure));
    }
    return lines;
}

}  // namespace moheng
