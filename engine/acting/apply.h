#pragma once
// Applying a plan and undoing it. Every entry is reached below the compared folder's open
// descriptor (engine/acting/beneath.h), so nothing outside the compared folders is written
// or removed but the trash. Each action is checked against the stat data the plan saw
// first: a file changed since is skipped and told, never acted on. A copy is written under
// a temporary name in the target folder, flushed, read back and compared by hash with what
// was read of the source, and only then renamed into place; what is removed or replaced
// goes to the trash of its own file system. Each step is in the journal before and after it
// is done, so that applying again after a crash resumes, and undo restores.
//
// Threads: applyPlan and undoJournal run on the caller's thread, which alone gets their
// progress and hook calls; the stop token may be asked from any thread.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/trash.h"

namespace moheng {

struct ActingProgress {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

struct ActingHooks {
    // Called between actions, a few times a second at most, and once at the end.
    std::function<void(const ActingProgress&)> progress{};
    // Called after each step that the disk keeps (a journal line, a file written, renamed or
    // moved to the trash): tests end the process there to stand for a crash at that point.
    std::function<void()> afterStep{};
};

enum class ActingOutcome {
    Done,         // every action done (or undone)
    SomeSkipped,  // some were skipped (changed since the plan) or cannot be undone; told
    Trouble,      // the plan or journal could not be used, or an action failed; told
    Stopped,      // asked to stop, between two actions
};

struct ActingResult {
    ActingOutcome outcome = ActingOutcome::Trouble;
    std::uint64_t done = 0;     // done (or undone) by this run
    std::uint64_t already = 0;  // done (or undone) by an earlier run, as the journal says
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t bytesCopied = 0;
    // What the user is told, one line each: the trouble, and each action skipped or failed
    // with its path and why.
    std::vector<std::string> told;
};

struct ApplyRequest {
    std::string planPath;
    std::string journalPath;  // empty: planPath + ".journal"
    platform::TrashPlaces trash;
};

ActingResult applyPlan(const ApplyRequest& request, const ActingHooks& hooks = {},
                       std::stop_token stop = {});

struct UndoRequest {
    std::string journalPath;
};

// Undoes what the journal says was done, last first: restores what went to the trash and
// removes the copies made, each only when it is still as the action left it.
ActingResult undoJournal(const UndoRequest& request, const ActingHooks& hooks = {},
                         std::stop_token stop = {});

}  // namespace moheng
