#include "window/window_options.h"

#include <iterator>

#include "engine/walk/exclude_rules.h"

namespace moheng {

std::optional<PatternProblem> patternProblem(const std::vector<std::string>& patterns) {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        switch (patternFault(patterns[i])) {
            case PatternFault::None:
                break;
            case PatternFault::TooLong:
                return PatternProblem{i + 1, "长于 " + std::to_string(kMaxPatternBytes) + " 字节"};
            case PatternFault::MatchesNothing:
                return PatternProblem{i + 1, "不能匹配任何文件或文件夹"};
        }
    }
    return std::nullopt;
}

std::vector<std::string> excludePatterns(const ModeOptions& options) {
    std::vector<std::string> patterns;
    if (options.excludeVersionControl)
        patterns.assign(std::begin(kVersionControlPatterns), std::end(kVersionControlPatterns));
    patterns.insert(patterns.end(), options.exclude.begin(), options.exclude.end());
    return patterns;
}

CompareOptions compareOptions(const ModeOptions& options) {
    CompareOptions compare;
    compare.renames = options.renames;
    compare.attributes = options.attributes;
    if (options.toleranceSeconds > 0) compare.timeTolerance = options.toleranceSeconds;
    return compare;
}

void applyOptions(const WindowOptions& options, TwoFolderRequest& request) {
    request.exclude = excludePatterns(options.twoFolders);
    request.options = compareOptions(options.twoFolders);
    request.content = options.compareContents;
    request.byContent = options.byContent;
}

void applyOptions(const WindowOptions& options, SnapshotRequest& request) {
    request.exclude = excludePatterns(options.beforeAndAfter);
    request.attributes = options.beforeAndAfter.attributes;
    // The fast hash, as the command line's --hash gives by default.
    if (options.fingerprints) request.hash = HashKind::Xxh128;
    request.verifyAll = options.fingerprints && options.readAllAgain;
}

void applyOptions(const WindowOptions& options, CompareRequest& request) {
    request.options = compareOptions(options.beforeAndAfter);
}

void applyOptions(const WindowOptions& options, SaveSnapshotRequest& request) {
    request.exclude = excludePatterns(options.beforeAndAfter);
    request.attributes = options.beforeAndAfter.attributes;
    if (options.fingerprints) request.hash = HashKind::Xxh128;
}

void applyOptions(const WindowOptions& options, SinceRequest& request) {
    request.options = compareOptions(options.beforeAndAfter);
    request.verifyAll = options.readAllAgain;
}

}  // namespace moheng
