/*
 * Writes saved snapshots and reads back the header that describes them. A file starts with a magic
 * line, then comment lines with the folder and options, then the sections of the snapshot. Writer
 * and reader share the key constants below, so a changed key makes files written earlier
 * unreadable or loses their setting. The header can be read without indexing the sections.
 */
#include "engine/saved_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "engine/file_output.h"
#include "engine/profile_file.h"

namespace moheng {
namespace {

// The leading semicolon makes these lines comments to the profile reader, which skips them.
constexpr std::string_view kFolderKey = "; folder=";
constexpr std::string_view kRecursiveKey = "; recursive=";
constexpr std::string_view kTakenKey = "; taken=";
constexpr std::string_view kExcludeKey = "; exclude=";
constexpr std::string_view kAttributesLine = "; attributes=1";

// Escaping keeps the value on one line and its outer blanks intact: a folder name with a line feed
// between a and b is stored as a%0Ab.
void appendComment(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    appendEscapedSectionName(out, value);
    out.push_back('\n');
}

}  // namespace

std::string savedSnapshotHeader(const SavedSnapshotInfo& info) {
    std::string out(kSavedSnapshotMagic);
    out.push_back('\n');
    appendComment(out, kFolderKey, info.folder);
    out.append(kRecursiveKey).append(info.recursive ? "1\n" : "0\n");
    appendComment(out, kTakenKey, info.taken);
    for (const std::string& pattern : info.exclude) appendComment(out, kExcludeKey, pattern);
    if (info.attributes) {
        out.append(kAttributesLine);
        out.push_back('\n');
    }
    return out;
}

// Gives the path behind any links, or nullopt when it cannot be resolved or names something other
// than a regular file.
std::optional<std::string> savedSnapshotTarget(const std::string& path) {
    std::optional<std::string> target = followLinks(path);
    if (!target) return std::nullopt;
    struct stat st;
    if (::stat(target->c_str(), &st) != 0) {
        // A target that does not exist yet is a valid answer, as it can still be created.
        if (errno == ENOENT) return target;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return target;
}

bool writeSavedSnapshot(const std::string& path, const SavedSnapshotInfo& info,
                        const Snapshot& snapshot) {
    // Meant to be kept and copied to other machines: readable as any document is.
    AtomicFile file(path, 0644);
    if (!file.open()) return false;
    std::string& out = file.file().buffer();
    // Assigns rather than appends, so it must come before the first section.
    out = savedSnapshotHeader(info);
    const SnapshotKeys keys;
    for (std::size_t section = 0; section < snapshot.sectionCount(); ++section) {
        appendSnapshotSection(out, snapshot, section, keys, true);
        // Flushing between sections keeps a large snapshot from piling up in the buffer.
        file.file().flushIfLarge();
    }
    return file.commit();
}

SavedHeaderStatus readSavedSnapshotHeader(const std::string& path, SavedSnapshotInfo& info) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat below then
    // turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? SavedHeaderStatus::Missing : SavedHeaderStatus::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SavedHeaderStatus::Unreadable;
    }
    // The header is a few lines; a folder path escaped may be long, but not this long.
    constexpr std::size_t kMaxHeader = kMaxLineBytes * 2;
    std::string bytes;
    bool readFailed = false;
    for (;;) {
        char block[1 << 16];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) readFailed = true;
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
        // Enough once a line that is no comment has begun.
        const std::size_t end = bytes.find("\n[");
        // The search covers all bytes so far, so a line feed and bracket split between two blocks
        // are still found. The size bound ends the reading of a file that has no section.
        if (end != std::string::npos || bytes.size() > kMaxHeader) break;
    }
    ::close(fd);
    if (readFailed) return SavedHeaderStatus::Unreadable;

    std::string_view rest(bytes);
    // Takes the next line off rest, without its LF or a CR before it, so a header with CR LF
    // endings reads the same. A last line without LF is taken whole.
    const auto nextLine = [&rest]() {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    if (nextLine() != kSavedSnapshotMagic) return SavedHeaderStatus::Foreign;
    // Cleared only after the magic line matched: for a foreign file the caller's info stays as it
    // was, but with Damaged it may be partly filled.
    info = {};
    bool haveFolder = false;
    bool haveRecursive = false;
    // The header ends at the first line that does not begin with a semicolon, even an empty one.
    while (!rest.empty() && rest.front() == ';') {
        const std::string_view line = nextLine();
        if (line.starts_with(kFolderKey)) {
            info.folder = unescapeSectionName(line.substr(kFolderKey.size()));
            // An empty folder counts as absent and makes the header damaged.
            haveFolder = !info.folder.empty();
        } else if (line.starts_with(kRecursiveKey)) {
            const std::string_view value = line.substr(kRecursiveKey.size());
            if (value != "0" && value != "1") return SavedHeaderStatus::Damaged;
            info.recursive = value == "1";
            haveRecursive = true;
        } else if (line.starts_with(kTakenKey)) {
            info.taken = unescapeSectionName(line.substr(kTakenKey.size()));
        } else if (line.starts_with(kExcludeKey)) {
            info.exclude.push_back(unescapeSectionName(line.substr(kExcludeKey.size())));
        } else if (line == kAttributesLine) {
            info.attributes = true;
        }
        // Other comment lines are a later version's, or a person's notes.
    }
    // Only folder and recursive are required; the time, the patterns and the attributes line may
    // be missing.
    return haveFolder && haveRecursive ? SavedHeaderStatus::Read : SavedHeaderStatus::Damaged;
}

// With /home as the working directory, "docs" becomes /home/docs; ".." and inner dots are not
// resolved. If the directory cannot be had, the folder comes back unchanged.
std::string absoluteFolder(const std::string& folder) {
    if (folder.empty() || folder.front() == '/') return folder;
    std::string current(PATH_MAX, '\0');
    if (::getcwd(current.data(), current.size()) == nullptr) return folder;
    // Cuts the buffer to the text getcwd wrote, dropping the zero bytes behind it.
    current.resize(current.find('\0'));
    if (folder == ".") return current;
    // The root already ends in a slash, so a second one is avoided.
    if (current != "/") current.push_back('/');
    return current + folder;
}

}  // namespace moheng
