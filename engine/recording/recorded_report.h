#pragma once
// What a recording adds to the before-and-after report: the programs and times of each
// entry the comparison reports, then the transient and replaced sections and the
// recording's summary. The comparison of the snapshots decides every entry it reports;
// events never add one to its sections.
//
// Threads: belongs to the job's thread.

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

// Whether events may have gone unseen though none was known lost: a folder watched only
// after it was made, or one gone before it could be read.
inline bool lossUnknown(const Recording& recording, const Activity& activity) {
    return !activity.lost && (recording.lateWatches > 0 || recording.goneBeforeRead > 0);
}

}  // namespace moheng::recording
