#pragma once
// Two tasks side by side on two threads, or one after the other when no thread can be had.

#include <functional>
#include <system_error>
#include <thread>

namespace moheng {

inline void inParallel(const std::function<void()>& first, const std::function<void()>& second) {
    std::thread helper;
    try {
        helper = std::thread(second);
    } catch (const std::system_error&) {
        second();
    }
    first();
    if (helper.joinable()) helper.join();
}

}  // namespace moheng
