#include "engine/platform.h"

// ---- Read-only file mappings ----
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace moheng::platform {

const char* mapReadOnly(int fd, std::size_t size) {
    // Not populated: the reader lets go of the pages behind it, so that a large file is
    // never mapped whole at once; read ahead into the page cache instead.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    ::madvise(mapped, size, MADV_WILLNEED);
    return static_cast<const char*>(mapped);
}

void unmapReadOnly(const char* data, std::size_t size) {
    ::munmap(const_cast<char*>(data), size);
}

void releaseReadOnly(const char* data, std::size_t size) {
    // Whole pages within the range only. The mapping is never written, so its pages are
    // the file's and come back unchanged.
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace moheng::platform
// ---- end of read-only file mappings ----
