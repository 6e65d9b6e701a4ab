#pragma once
// Two tasks side by side on two threads, or one after the other when no thread can be had.
// An exception either task meets is thrown again on the caller's thread once both ended.

#include <cstddef>
#include <exception>
#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>

namespace moheng {

inline void inParallel(const std::function<void()>& first, const std::function<void()>& second) {
    std::exception_ptr secondFault;
    const auto runSecond = [&] {
        try {
            second();
        } catch (...) {
            secondFault = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(runSecond);
    } catch (const std::system_error&) {
        runSecond();
    }
    std::exception_ptr firstFault;
    try {
        first();
    } catch (...) {
        firstFault = std::current_exception();
    }
    if (helper.joinable()) helper.join();
    if (firstFault) std::rethrow_exception(firstFault);
    if (secondFault) std::rethrow_exception(secondFault);
}

// Tasks begin .. end-1 side by side: the range is halved, each half on a thread of its own.
inline void inParallelEach(std::size_t begin, std::size_t end,
                           const std::function<void(std::size_t)>& task) {
    if (begin >= end) return;
    if (end - begin == 1) return task(begin);
    const std::size_t middle = begin + (end - begin) / 2;
    inParallel([&] { inParallelEach(begin, middle, task); },
               [&] { inParallelEach(middle, end, task); });
}

// The same for a reader whose work is wanted only while the main task goes well: main
// keeps the caller's thread, and the reader gets a stop of its own, asked for when stop is
// or when main returns false.
inline void inParallelWhileWanted(const std::stop_token& stop, const std::function<bool()>& main,
                                  const std::function<void(std::stop_token)>& reader) {
    std::stop_source readerStop;
    const std::stop_callback followStop(stop, [&] { readerStop.request_stop(); });
    inParallel(
        [&] {
            if (!main()) readerStop.request_stop();
        },
        [&] { reader(readerStop.get_token()); });
}

}  // namespace moheng
