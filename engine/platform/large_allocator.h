#pragma once
// An allocator for the tables that grow with the tree (a slot or an offset per file):
// from kLargePage bytes up they get memory of their own in huge pages, smaller ones the
// usual heap.
//
// Threads: the allocator holds no state; any thread.

#include <cstddef>
#include <memory>
#include <new>

#include "engine/platform/platform.h"

namespace moheng {

template <typename T>
class LargeAllocator {
public:
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < platform::kLargePage) return std::allocator<T>().allocate(count);
        char* data = platform::reserveLargeMemory(roundUp(bytes));
        if (data == nullptr) throw std::bad_alloc();
        return reinterpret_cast<T*>(data);
    }
    void deallocate(T* data, std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < platform::kLargePage)
            std::allocator<T>().deallocate(data, count);
        else
            platform::releaseMemory(reinterpret_cast<char*>(data), roundUp(bytes));
    }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }

private:
    static std::size_t roundUp(std::size_t bytes) {
        return (bytes + platform::kLargePage - 1) / platform::kLargePage * platform::kLargePage;
    }
};

}  // namespace moheng
