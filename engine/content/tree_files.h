#pragma once
// Opens the files of a listed folder for reading, as the walk reached them: each file
// relative to its own folder, that folder reached from the top folder the walk held open
// without following any link on the way, and the file itself not followed either. No path
// is looked up from the folder's name again, so a folder swapped for a link meanwhile
// leads nowhere else. Consecutive files of one folder open it once. One per thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace moheng {

class TreeFiles {
public:
    // topFd stays the caller's (-1: nothing can be opened).
    explicit TreeFiles(int topFd) : m_top(topFd) {}
    ~TreeFiles();
    TreeFiles(const TreeFiles&) = delete;
    TreeFiles& operator=(const TreeFiles&) = delete;

    // A descriptor of the regular file at relative ("sub/x.txt"), or -1 with errno: ELOOP
    // for a link, EINVAL for any other thing that is no regular file (it is never read,
    // so a fifo cannot block), or what the open met. st is filled on success.
    int openRegular(std::string_view relative, struct stat& st);

    // The open folder holding relative, and its last name; -1 when it cannot be opened.
    int folderOf(std::string_view relative, std::string& name);

private:
    int m_top;
    std::string m_folder;  // relative to the top; m_folderFd is open on it
    int m_folderFd = -1;
};

// Reads up to size bytes, fewer only at the end of the file; -1 on failure. With endAt
// below size, a read that brings the bytes in hand to endAt is taken as the end: the
// caller that knows the size asks for one byte past it, so a file that grew still fills
// more, and the read that would return 0 is spared.
inline constexpr std::size_t kUnknownEnd = SIZE_MAX;
ssize_t readFull(int fd, char* buffer, std::size_t size, std::size_t endAt = kUnknownEnd);

// Whether the file has holes: fewer blocks than its size needs.
bool hasHoles(const struct stat& st);
// Where the first bytes that are no hole begin at or after offset (SEEK_DATA), end when
// only a hole follows, offset itself when the file system cannot tell. Moves the file's
// offset: the caller seeks where it goes on.
std::uint64_t dataFrom(int fd, std::uint64_t offset, std::uint64_t end);

}  // namespace moheng
