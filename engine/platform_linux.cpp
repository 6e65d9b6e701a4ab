// The Linux side of engine/platform.h.

#include <unistd.h>

#include "engine/platform.h"

namespace moheng::platform {

std::string programFolder() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.rfind(kSeparator);
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

}  // namespace moheng::platform
