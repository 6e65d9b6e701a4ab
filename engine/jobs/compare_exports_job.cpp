// Two exports compared as their snapshots are, read once side by side.

#include "engine/jobs/compare_exports_job.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/messages.h"
#include "engine/jobs/job_kit.h"
#include "engine/listings/export_compare.h"
#include "engine/snapshot/saved_snapshot.h"

namespace moheng {
namespace {

using namespace jobkit;

constexpr std::string_view kWhoOldTable = "旧导出表";
constexpr std::string_view kWhoNewTable = "新导出表";
constexpr std::string_view kWhoScratch = "临时文件";
constexpr std::string_view kWhyNotAnExport = "不是墨衡文件夹比较工具的导出表";
constexpr std::string_view kWhySnapshotNotExport =
    "是快照文件，不是导出表：请先用 export 把它导出为表";
constexpr std::string_view kWhyOtherHashKinds = "与旧导出表的内容哈希种类不同，内容无法比较";

// What the outcome of a comparison of two tables says went wrong, as a failure to tell.
Failure tableFailure(const ExportCompareOutcome& outcome, const CompareExportsRequest& request) {
    const std::string_view who = outcome.side == 0 ? kWhoOldTable : kWhoNewTable;
    const std::string& path = outcome.side == 0 ? request.oldPath : request.newPath;
    const std::string line = "第 " + std::to_string(outcome.line) + " 行";
    switch (outcome.fault) {
        case ExportTableFault::NotAnExport:
            return found(who, path, kWhyNotAnExport);
        case ExportTableFault::Damaged:
            return found(who, path, line + std::string(text::kWhyDamaged));
        case ExportTableFault::NotSorted:
            return found(who, path, line + "未按路径排序，不能逐行合并比较");
        case ExportTableFault::OtherHashes:
            return found(who, path, kWhyOtherHashKinds);
        case ExportTableFault::ScratchFull:
            return notWritten(kWhoScratch, {}, outcome.error);
        case ExportTableFault::Unreadable:
        case ExportTableFault::None:
            break;
    }
    Failure failure{who, path, FailedAccess::Read, outcome.error};
    if (outcome.error == 0) failure.why = text::kWhyUnreadable;
    return failure;
}

}  // namespace

JobResult compareExports(CompareExportsRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Comparison);
    return guarded(ending, [&]() -> JobResult {
        if (context.stop.stop_requested()) return ending.stop();
        // Neither table is read in full before the report: one that is not a table at all
        // is told before anything is written.
        for (const auto& [who, path] :
             {std::pair{kWhoOldTable, &request.oldPath}, {kWhoNewTable, &request.newPath}}) {
            const ExportTableCheck table = checkExportTable(*path);
            if (table.fault == ExportTableFault::None) continue;
            if (table.fault == ExportTableFault::Unreadable)
                return ending.fail(text::kSnapshotsIncomplete,
                                   Failure{who, *path, FailedAccess::Read, table.error});
            SavedSnapshotInfo info;
            const bool saved = readSavedSnapshotHeader(*path, info) == SavedHeaderStatus::Read;
            return ending.fail(text::kSnapshotsIncomplete,
                               found(who, *path, saved ? kWhySnapshotNotExport : kWhyNotAnExport));
        }
        if (auto failure = resultLocationProblem(request.resultPath))
            return ending.fail(text::kReportNotWritten, std::move(*failure));
        context.host.lock();
        ReportFile report;
        if (auto failure = openReport(report, request.resultPath, context))
            return ending.fail(text::kReportNotWritten, std::move(*failure));
        ReportJob job;
        job.facts = {{"job", "compare"}, {"old", request.oldPath}, {"new", request.newPath}};
        const CompareOptions options = optionsFor(request.format, request.options);
        addOptionFacts(job, options, {});
        job.columns = columnsFor(request.format, options);
        std::optional<Failure> failure;
        ReportPlan plan{report, request.resultPath, request.format, job};
        plan.sourceFailure = &failure;
        return finishReport(ending, plan, [&](DifferenceSink& sink) {
            const ExportCompareOutcome outcome = moheng::compareExports(
                request.oldPath, request.newPath, sink, context.stop, options);
            if (outcome.status == ExportCompareStatus::Done) return CompareStatus::Done;
            if (outcome.status == ExportCompareStatus::Stopped) return CompareStatus::Stopped;
            failure = tableFailure(outcome, request);
            return CompareStatus::SourceFailed;
        });
    });
}

}  // namespace moheng
