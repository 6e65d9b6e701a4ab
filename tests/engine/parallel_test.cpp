// Two tasks side by side: what either throws reaches the caller once both ended, and a
// reader beside a main task is stopped when that task fails or the caller stops.

#include "engine/base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace moheng {
namespace {

TEST(Parallel, AnExceptionOfEitherTaskReachesTheCallerAfterBothEnded) {
    struct Row {
        const char* name;
        bool firstThrows;
        bool secondThrows;
        const char* expected;  // what the caller catches; the first task's when both throw
    };
    const Row rows[] = {{"first", true, false, "first"},
                        {"second", false, true, "second"},
                        {"both", true, true, "first"}};
    for (const Row& row : rows) {
        std::atomic<int> ended{0};
        const auto task = [&](bool throws, const char* what) {
            return [&ended, throws, what] {
                ++ended;
                if (throws) throw std::runtime_error(what);
            };
        };
        try {
            inParallel(task(row.firstThrows, "first"), task(row.secondThrows, "second"));
            ADD_FAILURE() << row.name << ": nothing was thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.expected) << row.name;
        }
        EXPECT_EQ(ended.load(), 2) << row.name;
    }
}

// Waits for the reader's stop; false when it did not come within a long while.
bool stopCame(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; }) ||
           stop.stop_requested();
}

TEST(Parallel, TheReaderIsStoppedWhenTheMainTaskFailsOrTheCallerStops) {
    bool stopped = false;
    inParallelWhileWanted(
        {}, [] { return false; }, [&](std::stop_token stop) { stopped = stopCame(stop); });
    EXPECT_TRUE(stopped);

    std::stop_source caller;
    stopped = false;
    inParallelWhileWanted(
        caller.get_token(),
        [&] {
            caller.request_stop();
            return true;
        },
        [&](std::stop_token stop) { stopped = stopCame(stop); });
    EXPECT_TRUE(stopped);

    // A main task that went well leaves the reader to finish its work.
    bool askedToStop = true;
    inParallelWhileWanted(
        {}, [] { return true; },
        [&](std::stop_token stop) { askedToStop = stop.stop_requested(); });
    EXPECT_FALSE(askedToStop);
}

}  // namespace
}  // namespace moheng
