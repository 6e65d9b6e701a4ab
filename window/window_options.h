#pragma once
// The choices of the options dialog, as plain values, and what they add to a job's
// request. The window remembers them between runs; the folders, the result path, the mode
// and the check box are not among them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/jobs.h"

namespace moheng {

// What both modes offer, each mode keeping its own.
struct ModeOptions {
    bool attributes = false;  // 权限与属主
    bool renames = false;     // 识别改名
    // 时间容差: times this many seconds apart count as the same; 0 for none.
    std::int64_t toleranceSeconds = 0;
    std::vector<std::string> exclude{};  // 排除, in the order given
    bool excludeVersionControl = false;  // the version-control group as one switch

    bool operator==(const ModeOptions&) const = default;
};

struct WindowOptions {
    // Mode two.
    ModeOptions twoFolders{};
    bool compareContents = false;  // 比较文件内容
    bool byContent = false;        // 按内容查找
    // Mode one.
    ModeOptions beforeAndAfter{};
    bool fingerprints = false;   // 记录内容指纹
    bool readAllAgain = false;   // 全部重新读取
    bool recordBetween = false;  // 记录快照之间的变化
    // Both: the results in a window of their own besides the report.
    bool showResultsInWindow = false;  // 在窗口中显示结果

    bool operator==(const WindowOptions&) const = default;
};

// Why a pattern list cannot be used: the first bad line (from 1) and the reason (UTF-8).
struct PatternProblem {
    std::size_t line = 0;
    std::string why;
};
std::optional<PatternProblem> patternProblem(const std::vector<std::string>& patterns);

// The patterns a job gets: the version-control group first, so that a "!" pattern after
// it can take one of its folders back (as on the command line).
std::vector<std::string> excludePatterns(const ModeOptions& options);
CompareOptions compareOptions(const ModeOptions& options);

// The options' share of each request; the rest comes from the window's boxes.
void applyOptions(const WindowOptions& options, TwoFolderRequest& request);
void applyOptions(const WindowOptions& options, SnapshotRequest& request);
void applyOptions(const WindowOptions& options, CompareRequest& request);
void applyOptions(const WindowOptions& options, SaveSnapshotRequest& request);
void applyOptions(const WindowOptions& options, SinceRequest& request);

}  // namespace moheng
