#pragma once
// What a recording adds to the before-and-after report: the programs and times of each
// entry the comparison reports, then the transient and replaced sections and the
// recording's summary. The comparison of the snapshots decides every entry it reports;
// events never add one to its sections.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/compare/differences.h"
#include "engine/recording/activity.h"
#include "engine/recording/recorder.h"

namespace moheng::recording {

struct RecordedFacts {
    Recording recording;
    Activity activity;
    // The text that the snapshots' entries start with (the folder and the separator), so
    // that an entry is found by its path below the folder.
    std::string entryBase;
    // Entries left out of the snapshots are left out of the recording's sections too.
    std::function<bool(std::string_view path)> leftOut;
    std::optional<int> commandStatus;
    std::string commandEnd;
};

std::shared_ptr<ReportAddition> makeRecordedReport(RecordedFacts facts);

}  // namespace moheng::recording
