#include "engine/platform.h"

// ---- Read-only file mappings ----
#include <sys/mman.h>

namespace moheng::platform {

const char* mapReadOnly(int fd, std::size_t size) {
    // Populated at once: the reader walks the whole file straight away, and one call
    // costs less than a fault per page.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<const char*>(mapped);
}

void unmapReadOnly(const char* data, std::size_t size) {
    ::munmap(const_cast<char*>(data), size);
}

}  // namespace moheng::platform
// ---- end of read-only file mappings ----
