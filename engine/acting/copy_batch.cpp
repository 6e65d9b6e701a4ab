#include "engine/acting/copy_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/acting/acting_state.h"

namespace moheng::acting {
namespace {

// Enough to keep the disk and the hashing busy; more only contend for the same disk.
constexpr unsigned kMostWorkers = 8;

// Runs task(0) .. task(count - 1) on worker threads, and tick on the caller's thread a few
// times a second until all are done; on the caller's thread alone when no thread can be had.
void forEachOnWorkers(std::size_t count, const std::function<void(std::size_t)>& task,
                      const std::function<void()>& tick) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t finished = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
            const std::lock_guard lock(mutex);
            if (++finished == count) allDone.notify_one();
        }
    };
    const unsigned wanted = std::min<std::size_t>(
        count, std::clamp(std::thread::hardware_concurrency(), 1U, kMostWorkers));
    std::vector<std::jthread> workers;
    try {
        for (unsigned i = 0; i < wanted; ++i) workers.emplace_back(work);
    } catch (const std::system_error&) {
        if (workers.empty()) work();
    }
    std::unique_lock lock(mutex);
    while (finished < count) {
        allDone.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        tick();
        lock.lock();
    }
}

// Flushes each file system written to once; the error of each one whose flush failed.
std::map<dev_t, int> flushFileSystems(const std::vector<BatchCopy>& copies,
                                      const std::vector<std::optional<WrittenCopy>>& written,
                                      std::map<int, dev_t>& deviceOf) {
    std::map<dev_t, int> failures;
    std::map<dev_t, int> folderOn;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!written[i] || !written[i]->copied.ok) continue;
        if (!deviceOf.contains(copies[i].to)) {
            struct stat st;
            deviceOf[copies[i].to] = ::fstat(copies[i].to, &st) == 0 ? st.st_dev : 0;
        }
        folderOn.try_emplace(deviceOf[copies[i].to], copies[i].to);
    }
    for (const auto& [device, folder] : folderOn) {
        if (::syncfs(folder) != 0) failures[device] = errno;
    }
    return failures;
}

}  // namespace

std::vector<std::optional<Copied>> copyBatch(const std::vector<BatchCopy>& copies,
                                             const std::stop_token& stop,
                                             const std::function<void(std::uint64_t)>& progress) {
    std::vector<std::optional<WrittenCopy>> written(copies.size());
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<bool> ended{false};
    const auto tick = [&] {
        if (progress) progress(bytesRead.load());
    };
    forEachOnWorkers(
        copies.size(),
        [&](std::size_t i) {
            if (stop.stop_requested() || ended.load()) return;
            const BatchCopy& copy = copies[i];
            written[i] = writeCopy(copy.from, copy.sourceName, copy.to, copy.temporary,
                                   *copy.action, &bytesRead);
            if (!written[i]->copied.ok && endsTheRun(written[i]->copied.error)) ended = true;
        },
        tick);
    std::map<int, dev_t> deviceOf;
    const std::map<dev_t, int> flushFailures = flushFileSystems(copies, written, deviceOf);
    std::vector<std::optional<Copied>> results(copies.size());
    forEachOnWorkers(
        copies.size(),
        [&](std::size_t i) {
            if (!written[i]) return;
            WrittenCopy& copy = *written[i];
            const auto failure = copy.copied.ok ? flushFailures.find(deviceOf.at(copies[i].to))
                                                : flushFailures.end();
            if (failure != flushFailures.end()) {
                copy.file.reset();
                removeTemporary(copies[i].to, copies[i].temporary);
                results[i] = Copied{false, false, "cannot be written", failure->second, 0, 0};
                return;
            }
            results[i] = checkCopy(copy, copies[i].to, copies[i].temporary);
        },
        [] {});
    return results;
}

}  // namespace moheng::acting
