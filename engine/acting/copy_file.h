#pragma once
// Copying one file or link under a temporary name in its target folder: read once, hashed
// as it is read, flushed, read back from the disk and compared, with mode, times and (as
// root) owner kept. The caller renames it into place.
//
// Threads: called on the thread that applies the plan; it shares nothing with other calls.

#include <cstdint>
#include <string>

#include "engine/acting/apply.h"
#include "engine/acting/plan.h"

namespace moheng::acting {

struct Copied {
    bool ok = false;
    bool changed = false;  // the source was not as the plan saw it: skipped, not failed
    std::string why;
    int error = 0;
    std::uint64_t inode = 0;
    std::uint64_t bytes = 0;
};

// from: the source's folder, name its name there; to: the target's folder. A source that is
// not as the plan saw it (or, with a hash in the plan, holds other bytes) is changed; the
// temporary file is gone whenever the copy is not ok.
Copied copyEntry(int from, const std::string& name, int to, const std::string& temporary,
                 const Action& action, const ActingHooks& hooks);

}  // namespace moheng::acting
