/*
 * Makes a scratch folder under the system's temporary directory, fills it on request and deletes
 * it when the object dies. The methods that take a relative path resolve it through path(), so the
 * one shared piece of state is the root set by the constructor. build() only sorts names into
 * folder() and file() calls. The free functions at the end take full paths instead, to look at
 * what a test produced.
 */
#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace moheng::testing {

TempTree::TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moheng-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be writable and holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
}

TempTree::~TempTree() {
    std::error_code ignored;
    // Give back any permission a test took away, so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // This runs before increment() descends, so a locked folder is opened in time to be
        // entered. Links are skipped because chmod would follow them out of the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(m_root, ignored);
}

std::string TempTree::path(std::string_view relative) const {
    return m_root + "/" + std::string(relative);
}

void TempTree::file(std::string_view relative, std::string_view content) {
    const std::filesystem::path full = path(relative);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + full.string());
}

void TempTree::folder(std::string_view relative) {
    std::filesystem::create_directories(path(relative));
}

void TempTree::link(std::string_view relative, std::string_view target) {
    const std::filesystem::path full = path(relative);
    std::filesystem::create_directories(full.parent_path());
    // The target is stored as given, not joined to the root, and need not exist.
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0)
        throw std::runtime_error("symlink failed");
}

void TempTree::setTime(std::string_view relative, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                      {static_cast<time_t>(seconds), 0}};
    // A link gets the time itself, not its target.
    if (::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed");
}

void TempTree::remove(std::string_view relative) { std::filesystem::remove_all(path(relative)); }

void TempTree::build(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        if (!p.empty() && p.back() == '/')
            folder(p);
        else
            file(p);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folderContents(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace moheng::testing
