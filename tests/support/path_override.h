#pragma once
// Sets PATH for one test and puts the old value back, so that a stand-in for a desktop
// command is found first.

#include <cstdlib>
#include <string>

namespace moheng::testing {

class PathOverride {
public:
    explicit PathOverride(const std::string& path) {
        if (const char* old = std::getenv("PATH")) m_old = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", m_old.c_str(), 1); }
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    std::string m_old;
};

}  // namespace moheng::testing
