#pragma once
// Copies of a group written side by side and made durable together: each is written under
// its temporary name on a worker thread, the file systems they went to are flushed once
// (rather than once per file, which costs the disk a flush of its journal each time), and
// then each is read back from the disk and compared. Nothing is renamed here: the caller
// puts in place only what this found sound.
//
// Threads: copyBatch runs on the caller's thread, which alone gets its progress calls; it
// starts worker threads of its own and ends them before it returns.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/acting/copy_file.h"
#include "engine/acting/plan.h"

namespace moheng::acting {

struct BatchCopy {
    int from = -1;  // the source's folder
    std::string sourceName;
    int to = -1;  // the target's folder, where the temporary file goes
    std::string temporary;
    const Action* action = nullptr;
};

// One result for each copy, in their order: nullopt for a copy never begun (asked to stop,
// or an earlier copy found the disk full or read-only), whose temporary file is not there.
// progress gets the bytes read so far, a few times a second at most.
std::vector<std::optional<Copied>> copyBatch(const std::vector<BatchCopy>& copies,
                                             const std::stop_token& stop,
                                             const std::function<void(std::uint64_t)>& progress);

}  // namespace moheng::acting
