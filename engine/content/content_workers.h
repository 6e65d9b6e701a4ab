#pragma once
// The threads that read file contents: as many as asked, each running the same body
// (which takes its share of the work itself), while the caller's thread tells progress.

#include <functional>

namespace moheng {

// Runs body on workers threads, or on the caller's thread when no thread can be had, and
// calls tick on the caller's thread a few times a second until every body has returned,
// then once more. body must not throw past itself (what it throws ends that thread's share).
void runContentWorkers(unsigned workers, const std::function<void()>& body,
                       const std::function<void()>& tick);

// workers as asked, kWorkersByCores picking by the machine's cores (at least two, so that
// one reads while another compares, even on one core), and never more than the work.
unsigned contentWorkerCount(unsigned asked, std::size_t work);

}  // namespace moheng
