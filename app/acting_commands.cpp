#include "app/acting_commands.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/acting/apply.h"
#include "engine/acting/plan.h"
#include "engine/acting/planning.h"
#include "engine/base/failure.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitTrouble = 2;
constexpr int kExitStopped = 130;

void say(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

PlanMode modeOf(const Call& call) {
    if (call.copyMissingTo) {
        if (*call.copyMissingTo == "a") return PlanMode::CopyMissingToA;
        if (*call.copyMissingTo == "b") return PlanMode::CopyMissingToB;
        return PlanMode::CopyMissingToBoth;
    }
    if (call.mirror) return *call.mirror == "a-to-b" ? PlanMode::MirrorAToB : PlanMode::MirrorBToA;
    return PlanMode::Update;
}

int showPlan(const std::string& path) {
    const PlanRead read = readPlan(path);
    if (read.status != PlanReadStatus::Read) {
        say(stderr, "moheng-dircmp-cli: the plan " + path + " cannot be shown" +
                        (read.why.empty() ? "" : ": " + read.why));
        return kExitTrouble;
    }
    const std::string text = planText(read.plan);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitDone;
}

int makePlan(const Call& call, const std::optional<std::string>& runFolder, std::stop_token stop) {
    PlanMade made;
    if (call.removeAdded) {
        made = planRemoveAdded(SnapshotFiles(runFolder.value_or(".")), stop);
    } else {
        std::vector<std::string> exclude;
        if (call.excludeVcs)
            exclude.assign(std::begin(kVersionControlPatterns), std::end(kVersionControlPatterns));
        exclude.insert(exclude.end(), call.exclude.begin(), call.exclude.end());
        made = planTwoFolders({call.operands[0], call.operands[1], modeOf(call), call.recursive,
                               call.content, exclude},
                              stop);
    }
    if (stop.stop_requested()) return kExitStopped;
    if (!made.made) {
        say(stderr, "moheng-dircmp-cli: no plan was made: " + made.why);
        return kExitTrouble;
    }
    const std::string& path = call.operands.back();
    if (const FileWrite written = writePlan(path, made.plan); !written) {
        say(stderr, "moheng-dircmp-cli: the plan " + path +
                        " cannot be written: " + errorName(written.error));
        return kExitTrouble;
    }
    for (const std::string& line : made.leftOut)
        say(stderr, "moheng-dircmp-cli: left out: " + line);
    if (!call.quiet) {
        say(stderr, "moheng-dircmp-cli: " + std::to_string(made.plan.actions.size()) +
                        " actions planned in " + path + ", " +
                        std::to_string(bytesToCopy(made.plan)) + " bytes to copy, " +
                        std::to_string(bytesToTrash(made.plan)) +
                        " bytes to the trash; see them with plan --show");
    }
    return kExitDone;
}

// A progress line on a terminal, a few times a second.
class ProgressLine {
public:
    // Only on a terminal that erases lines: not without a TERM, nor with TERM=dumb.
    explicit ProgressLine(std::string_view verb) : m_verb(verb) {
        const char* term = std::getenv("TERM");
        m_shown = ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
                  std::string_view(term) != "dumb";
    }
    ~ProgressLine() {
        if (m_drawn) std::fputs("\r\033[K", stderr);
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const ActingProgress& progress) {
        if (!m_shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (m_drawn && now - m_last < std::chrono::milliseconds(200)) return;
        m_last = now;
        m_drawn = true;
        std::fprintf(stderr, "\r\033[K%s %llu/%llu actions, %llu/%llu bytes", m_verb.c_str(),
                     static_cast<unsigned long long>(progress.filesDone),
                     static_cast<unsigned long long>(progress.filesTotal),
                     static_cast<unsigned long long>(progress.bytesDone),
                     static_cast<unsigned long long>(progress.bytesTotal));
        std::fflush(stderr);
    }

private:
    std::string m_verb;
    bool m_shown = false;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_last{};
};

int ending(const Call& call, const ActingResult& result, std::string_view done) {
    for (const std::string& line : result.told) say(stderr, "moheng-dircmp-cli: " + line);
    if (!call.quiet || result.outcome != ActingOutcome::Done) {
        say(stderr, "moheng-dircmp-cli: " + std::to_string(result.done) + " " + std::string(done) +
                        ", " + std::to_string(result.already) + " already, " +
                        std::to_string(result.skipped) + " skipped, " +
                        std::to_string(result.failed) + " failed" +
                        (call.command == Command::Apply
                             ? ", " + std::to_string(result.bytesCopied) + " bytes copied"
                             : ""));
    }
    switch (result.outcome) {
        case ActingOutcome::Done:
            return kExitDone;
        case ActingOutcome::SomeSkipped:
            return kExitSkipped;
        case ActingOutcome::Trouble:
            return kExitTrouble;
        case ActingOutcome::Stopped:
            return kExitStopped;
    }
    return kExitTrouble;
}

}  // namespace

bool actingNeedsRunFolder(const Call& call) {
    return call.command == Command::Plan && call.removeAdded;
}

int runActing(const Call& call, const std::optional<std::string>& runFolder, std::stop_token stop) {
    switch (call.command) {
        case Command::Plan:
            if (call.show) return showPlan(call.operands[0]);
            return makePlan(call, runFolder, stop);
        case Command::Apply: {
            ProgressLine line("applying");
            ActingHooks hooks;
            hooks.progress = [&](const ActingProgress& progress) { line.show(progress); };
            const ActingResult result = applyPlan({call.operands[0], call.journal.value_or(""),
                                                   platform::TrashPlaces::ofThisProcess()},
                                                  hooks, stop);
            return ending(call, result, "done");
        }
        case Command::Undo: {
            ProgressLine line("undoing");
            ActingHooks hooks;
            hooks.progress = [&](const ActingProgress& progress) { line.show(progress); };
            return ending(call, undoJournal({call.operands[0]}, hooks, stop), "undone");
        }
        default:
            return kExitTrouble;
    }
}

}  // namespace moheng
