#pragma once
// The command line's plan, apply and undo: acting on a comparison (engine/acting).

#include <optional>
#include <stop_token>
#include <string>

#include "app/cli_options.h"

namespace moheng {

// Whether the call needs the snapshot files of a run folder (a plan of what appeared
// between the two snapshots); the other acting calls run without one.
bool actingNeedsRunFolder(const Call& call);

// Runs plan, apply or undo; the exit status. runFolder: where the snapshot files are, for
// plan --remove-added only.
int runActing(const Call& call, const std::optional<std::string>& runFolder, std::stop_token stop);

}  // namespace moheng
