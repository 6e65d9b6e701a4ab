#pragma once
// A temporary folder that tests build small trees in; removed with everything in it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moheng::testing {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return m_root; }
    // root + "/" + relative
    std::string path(std::string_view relative) const;

    // Creates the file (and its parent folders) with the given content.
    void file(std::string_view relative, std::string_view content = "x");
    void folder(std::string_view relative);
    void link(std::string_view relative, std::string_view target);
    // Sets a file's modification time, in seconds since the epoch.
    void setTime(std::string_view relative, std::int64_t seconds);
    void remove(std::string_view relative);

    // Builds every path: a trailing "/" makes a folder, anything else a file.
    void build(const std::vector<std::string>& paths);

private:
    std::string m_root;
};

// The whole content of a file, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> folderContents(const std::string& folder);

}  // namespace moheng::testing
