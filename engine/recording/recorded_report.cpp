#include "engine/recording/recorded_report.h"

#include <utility>
#include <vector>

namespace moheng::recording {
namespace {

class RecordedReport final : public ReportAddition {
public:
    explicit RecordedReport(RecordedFacts facts) : m_facts(std::move(facts)) {}

    void annotate(Difference& difference) override {
        if (!difference.path.starts_with(m_facts.entryBase)) return;
        const PathTouch* touch =
            m_facts.activity.touchOf(difference.path.substr(m_facts.entryBase.size()));
        if (touch == nullptr) return;
        tell(touch->first, touch->last, touch->programs);
        difference.activity = &m_told;
    }

    void finish(DifferenceSink& sink) override {
        sink.beginSection(DiffSection::Transient);
        for (const TransientEntry& entry : m_facts.activity.transient) {
            if (m_facts.leftOut && m_facts.leftOut(entry.path)) continue;
            const std::string path = m_facts.entryBase + entry.path;
            Difference difference(DiffSection::Transient, path);
            tell(entry.created, entry.removed, entry.programs);
            difference.activity = &m_told;
            sink.entry(difference);
        }
        sink.beginSection(DiffSection::Replaced);
        for (const ReplacedEntry& entry : m_facts.activity.replaced) {
            if (m_facts.leftOut && m_facts.leftOut(entry.path)) continue;
            const std::string path = m_facts.entryBase + entry.path;
            const std::string writtenAs = m_facts.entryBase + entry.writtenAs;
            Difference difference(DiffSection::Replaced, path);
            difference.oldPath = writtenAs;
            tell(entry.replacedAt, entry.replacedAt, entry.programs);
            difference.activity = &m_told;
            sink.entry(difference);
        }
        sink.recordingSummary(summary());
    }

private:
    void tell(std::int64_t first, std::int64_t last, const std::vector<ProgramIndex>& programs) {
        m_first = eventTimeText(first);
        m_last = eventTimeText(last);
        m_told.firstSeen = m_first;
        m_told.lastSeen = m_last;
        m_told.programs.clear();
        for (const ProgramIndex index : programs) {
            const Program& program = m_facts.recording.programs.at(index);
            m_told.programs.push_back({program.pid, program.command, program.executable});
        }
    }

    RecordingSummary summary() {
        const Recording& recording = m_facts.recording;
        const bool mark = recording.mechanism == Mechanism::FileSystemMark;
        m_started = eventTimeText(recording.started);
        m_stopped = eventTimeText(recording.stopped);
        m_lostFrom =
            m_facts.activity.lost ? eventTimeText(m_facts.activity.lostFrom) : std::string();
        RecordingSummary summary;
        summary.mechanism = mark ? "fanotify" : "inotify";
        summary.programsKnown = mark;
        if (recording.fallback) summary.fallback = &*recording.fallback;
        summary.events = m_facts.activity.events;
        summary.lost = m_facts.activity.lost;
        summary.lostFrom = m_lostFrom;
        summary.newFoldersMissable = recording.newFoldersMissable;
        summary.lateWatches = recording.lateWatches;
        summary.lossUnknown = lossUnknown(recording, m_facts.activity);
        summary.goneBeforeRead = recording.goneBeforeRead;
        summary.seenOnlyRemoved = m_facts.activity.seenOnlyRemoved;
        m_boundedFrom = m_facts.activity.boundedFrom != 0
                            ? eventTimeText(m_facts.activity.boundedFrom)
                            : std::string();
        summary.boundedFrom = m_boundedFrom;
        summary.started = m_started;
        summary.stopped = m_stopped;
        summary.commandStatus = m_facts.commandStatus;
        summary.commandEnd = m_facts.commandEnd;
        return summary;
    }

    RecordedFacts m_facts;
    EntryActivity m_told;  // what the last entry was told, valid until the next
    std::string m_first;
    std::string m_last;
    std::string m_started;
    std::string m_stopped;
    std::string m_lostFrom;
    std::string m_boundedFrom;
};

}  // namespace

std::shared_ptr<ReportAddition> makeRecordedReport(RecordedFacts facts) {
    return std::make_shared<RecordedReport>(std::move(facts));
}

}  // namespace moheng::recording
