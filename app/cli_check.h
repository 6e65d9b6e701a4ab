// check BASELINE: the folder a baseline was taken of, checked against it unattended.
#pragma once

#include <string>
#include <vector>

#include "app/cli_options.h"
#include "engine/jobs/jobs.h"

namespace moheng {

// Runs the check and gives the exit status: 0 nothing changed (and nothing printed), 1
// changes (the report on standard output, the summary on standard error), 2 trouble, 130
// stopped.
int runCheck(const Call& call, const std::vector<std::string>& exclude, const JobContext& context);

}  // namespace moheng
