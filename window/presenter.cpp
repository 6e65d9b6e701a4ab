#include "window/presenter.h"

#include <cstdio>

#include "engine/archive/archive_listing.h"
#include "engine/base/messages.h"
#include "window/window_texts.h"

namespace moheng {
namespace {

ReportFormat reportFormatFor(const std::string& resultPath) {
    // A result file named as a web page gets the page, which the desktop then opens in its
    // browser; any other name keeps the text report.
    const std::size_t slash = resultPath.rfind('/');
    const std::size_t dot = resultPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ReportFormat::Text;
    std::string suffix = resultPath.substr(dot + 1);
    for (char& c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return suffix == "html" || suffix == "htm" ? ReportFormat::Html : ReportFormat::Text;
}

Refusal inputMissing() {
    return {std::string(text::kInputMissing), std::string(text::kRefusalTitle)};
}

// "%1" and the like replaced in order, as QString::arg would.
std::string filled(std::string_view pattern, std::initializer_list<std::string> values) {
    std::string out(pattern);
    int n = 1;
    for (const std::string& value : values) {
        const std::string mark = "%" + std::to_string(n++);
        const std::size_t at = out.find(mark);
        if (at != std::string::npos) out.replace(at, mark.size(), value);
    }
    return out;
}

}  // namespace

std::string groupedCount(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string readableSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " 字节";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return buffer;
}

ProgressText progressText(const JobProgress& progress) {
    const std::string files = groupedCount(progress.filesRead);
    const std::string folders = groupedCount(progress.foldersRead);
    const std::string expected = groupedCount(progress.filesExpected);
    ProgressText text;
    if (progress.filesExpected != 0) {
        text.line = filled(text::kProgressCountsOfExpected, {files, expected, folders});
        text.shortLine = filled(text::kProgressCountsOfExpectedShort, {files, expected, folders});
    } else {
        text.line = filled(text::kProgressCounts, {files, folders});
        text.shortLine = filled(text::kProgressCountsShort, {files, folders});
    }
    // Reading what files hold takes longer than listing them: the bytes tell how far.
    if (progress.bytesRead != 0 || progress.bytesExpected != 0) {
        const std::string read = readableSize(progress.bytesRead);
        const std::string bytes = progress.bytesExpected != 0
                                      ? filled(text::kProgressBytesOfExpected,
                                               {read, readableSize(progress.bytesExpected)})
                                      : filled(text::kProgressBytes, {read});
        text.line += "，" + bytes;
        text.shortLine += "，" + bytes;
    }
    return text;
}

WindowPresenter::WindowPresenter() { m_enabled.fill(true); }

void WindowPresenter::lock() { m_enabled.fill(false); }

void WindowPresenter::unlock(ControlSet set) {
    for (const Control control : controlsOf(set)) m_enabled[indexOf(control)] = true;
}

void WindowPresenter::applyLayout(Mode layout) {
    m_mode = layout;
    for (const Control control : controlsEnabledBy(layout)) m_enabled[indexOf(control)] = true;
}

StartOrRefusal<TwoFolderRequest> WindowPresenter::twoFolderJob(const WindowInputs& inputs) const {
    if (inputs.folder.empty() || inputs.resultPath.empty() || inputs.folderB.empty())
        return inputMissing();
    TwoFolderRequest request{inputs.folder, inputs.folderB, inputs.resultPath, inputs.recursive,
                             reportFormatFor(inputs.resultPath)};
    applyOptions(m_options, request);
    return request;
}

StartOrRefusal<SnapshotRequest> WindowPresenter::snapshotJob(Slot slot,
                                                             const WindowInputs& inputs) const {
    if (inputs.folder.empty() || inputs.resultPath.empty()) return inputMissing();
    if (slot == Slot::One) {
        if (std::optional<std::string> why = resultLocationFailure(inputs.resultPath))
            return Refusal{std::move(*why), std::string(text::kRefusalTitle)};
    }
    SnapshotRequest request{slot, inputs.folder, inputs.recursive};
    applyOptions(m_options, request);
    return request;
}

CompareRequest WindowPresenter::compareJob(const WindowInputs& inputs) const {
    CompareRequest request{inputs.resultPath, reportFormatFor(inputs.resultPath)};
    applyOptions(m_options, request);
    return request;
}

StartOrRefusal<SaveSnapshotRequest> WindowPresenter::saveSnapshotJob(const WindowInputs& inputs,
                                                                     std::string savePath) const {
    if (inputs.folder.empty() || savePath.empty()) return inputMissing();
    SaveSnapshotRequest request{inputs.folder, std::move(savePath), inputs.recursive};
    applyOptions(m_options, request);
    return request;
}

StartOrRefusal<SaveSlotOneRequest> WindowPresenter::saveSlotOneJob(std::string savePath) const {
    if (savePath.empty()) return inputMissing();
    return SaveSlotOneRequest{std::move(savePath), excludePatterns(m_options.beforeAndAfter)};
}

StartOrRefusal<SinceRequest> WindowPresenter::sinceJob(const WindowInputs& inputs,
                                                       std::string savedPath) const {
    if (inputs.folder.empty() || inputs.resultPath.empty() || savedPath.empty())
        return inputMissing();
    SinceRequest request{std::move(savedPath), inputs.folder, inputs.resultPath,
                         reportFormatFor(inputs.resultPath)};
    applyOptions(m_options, request);
    return request;
}

bool WindowPresenter::takesAsFolder(const std::string& path) { return isArchiveFile(path); }

bool WindowPresenter::restoresControls(JobOutcome outcome, bool failureRestores) {
    return outcome == JobOutcome::Stopped || (outcome == JobOutcome::Failed && failureRestores);
}

}  // namespace moheng
