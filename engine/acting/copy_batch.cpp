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
#include "engine/platform/file_system.h"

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

// The copies of one group: written in order by the workers; meanwhile a finisher takes
// each run of copies written so far, flushes their file systems and reads them back, so
// that the disk writes and reads while the next copies are being written.
class BatchRun {
public:
    BatchRun(const std::vector<BatchCopy>& copies, const std::stop_token& stop)
        : m_copies(copies),
          m_stop(stop),
          m_written(copies.size()),
          m_results(copies.size()),
          m_isWritten(copies.size(), false) {}

    std::vector<std::optional<Copied>> run(const std::function<void(std::uint64_t)>& progress) {
        std::thread finisher;
        try {
            finisher = std::thread([this] { finishAll(); });
        } catch (const std::system_error&) {
            // No thread: each run is finished once all are written.
        }
        forEachOnWorkers(
            m_copies.size(), [this](std::size_t i) { write(i); },
            [&] {
                if (progress) progress(m_bytesRead.load());
            });
        if (finisher.joinable()) {
            finisher.join();
        } else {
            finishAll();
        }
        return std::move(m_results);
    }

private:
    void write(std::size_t i) {
        if (!m_stop.stop_requested() && !m_ended.load()) {
            const BatchCopy& copy = m_copies[i];
            m_written[i] = writeCopy(copy.from, copy.sourceName, copy.to, copy.temporary,
                                     *copy.action, &m_bytesRead);
            if (!m_written[i]->copied.ok && endsTheRun(m_written[i]->copied.error)) m_ended = true;
        }
        const std::lock_guard lock(m_mutex);
        m_isWritten[i] = true;
        while (m_prefix < m_isWritten.size() && m_isWritten[m_prefix]) ++m_prefix;
        m_more.notify_one();
    }

    void finishAll() {
        for (std::size_t from = 0; from < m_copies.size();) {
            std::size_t to = 0;
            {
                std::unique_lock lock(m_mutex);
                m_more.wait(lock, [&] { return m_prefix > from; });
                to = m_prefix;
            }
            finish(from, to);
            from = to;
        }
    }

    // Flushes the file systems of the copies [from, to) once each, then reads them back.
    void finish(std::size_t from, std::size_t to) {
        std::map<dev_t, int> folderOn;
        std::map<int, dev_t> deviceOf;
        for (std::size_t i = from; i < to; ++i) {
            if (!m_written[i] || !m_written[i]->copied.ok) continue;
            const int folder = m_copies[i].to;
            if (!deviceOf.contains(folder)) {
                struct stat st;
                deviceOf[folder] = sys::fstat(folder, &st) == 0 ? st.st_dev : 0;
            }
            folderOn.try_emplace(deviceOf[folder], folder);
        }
        std::map<dev_t, int> failures;
        for (const auto& [device, folder] : folderOn) {
            if (sys::syncfs(folder) != 0) failures[device] = errno;
        }
        for (std::size_t i = from; i < to; ++i) {
            if (!m_written[i]) continue;
            WrittenCopy& copy = *m_written[i];
            const BatchCopy& where = m_copies[i];
            const auto failure =
                copy.copied.ok ? failures.find(deviceOf.at(where.to)) : failures.end();
            if (failure != failures.end()) {
                copy.file.reset();
                removeTemporary(where.to, where.temporary);
                m_results[i] = Copied{false, false, "cannot be written", failure->second, 0, 0};
                continue;
            }
            m_results[i] = checkCopy(copy, where.to, where.temporary);
        }
    }

    const std::vector<BatchCopy>& m_copies;
    const std::stop_token& m_stop;
    std::vector<std::optional<WrittenCopy>> m_written;
    std::vector<std::optional<Copied>> m_results;
    std::atomic<std::uint64_t> m_bytesRead{0};
    std::atomic<bool> m_ended{false};
    std::mutex m_mutex;
    std::condition_variable m_more;
    std::vector<bool> m_isWritten;  // by the mutex
    std::size_t m_prefix = 0;       // the copies [0, m_prefix) are written; by the mutex
};

}  // namespace

std::vector<std::optional<Copied>> copyBatch(const std::vector<BatchCopy>& copies,
                                             const std::stop_token& stop,
                                             const std::function<void(std::uint64_t)>& progress) {
    return BatchRun(copies, stop).run(progress);
}

}  // namespace moheng::acting
