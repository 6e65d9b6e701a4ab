/*
 * Runs one body on several threads while the calling thread reports progress, with a count of
 * unfinished bodies shared between them. Each body's end lowers the count under the mutex, and the
 * caller waits for zero, calling tick at every timeout. When no thread starts, the body runs on
 * the caller's thread and the same count ends the wait at once.
 */
#include "engine/content/content_workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/walk/folder_listing.h"

namespace moheng {
namespace {

constexpr unsigned kMaxWorkers = 16;
constexpr std::chrono::milliseconds kProgressInterval{200};

}  // namespace

unsigned contentWorkerCount(unsigned asked, std::size_t work) {
    // hardware_concurrency may return 0 when the number is unknown; the lower bound turns that
    // into 2.
    if (asked == kWorkersByCores)
        asked = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers);
    asked = std::clamp(asked, 1u, kMaxWorkers);
    return static_cast<unsigned>(std::min<std::size_t>(asked, std::max<std::size_t>(work, 1)));
}

void runContentWorkers(unsigned workers, const std::function<void()>& body,
                       const std::function<void()>& tick) {
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = workers;
    const auto work = [&] {
        try {
            body();
        } catch (...) {
            // Out of memory for a worker's buffers: its share stays undone, which the
            // body's owner treats as unread.
        }
        const std::lock_guard<std::mutex> guard(mutex);
        --running;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> guard(mutex);
            // If the third of 8 starts fails, i is 2 and 6 come off the count; otherwise the wait
            // below would never end.
            running -= workers - i;
            break;
        }
    }
    if (threads.empty()) {
        running = 1;
        work();
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, kProgressInterval, [&] { return running == 0; })) {
            // Unlocked during tick, so that a finishing worker can lower the count meanwhile.
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    for (std::thread& thread : threads) thread.join();
    tick();
}

}  // namespace moheng
