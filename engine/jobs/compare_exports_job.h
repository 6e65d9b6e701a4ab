#pragma once
// Two exports compared as the snapshots they were made of (engine/listings/export_compare.h).
//
// Threads: runs on the job's thread, as the other jobs do.

#include <string>

#include "engine/jobs/jobs.h"

namespace moheng {

struct CompareExportsRequest {
    std::string oldPath;
    std::string newPath;
    std::string resultPath;
    ReportFormat format = ReportFormat::Text;
    // As for compare, without renames; with the text format they are not used.
    CompareOptions options = {};
};

// Reports the rows added, deleted and modified between two exports, reading both once in
// path order; memory does not grow with their rows. A table that is not an export is
// refused before the report is opened; one found damaged or unsorted on the way leaves no
// report.
JobResult compareExports(CompareExportsRequest request, const JobContext& context);

}  // namespace moheng
