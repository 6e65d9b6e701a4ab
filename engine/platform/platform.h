#pragma once
// Everything that differs between platforms lives here, so that another platform is a
// matter of this file and the source that defines its calls: the path separator, the
// root rule, the editor command, and the calls that are not plain POSIX.
//
// Threads: every call may be made from any thread; what one learns of the system (no
// openat2) it keeps in an atomic flag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moheng::platform {

inline constexpr char kSeparator = '/';

// A folder text that names the root already ends with the separator; every other text
// is taken not to, even when it does ("/data/" gives the base "/data//").
inline bool isRootFolderText(std::string_view folder) { return folder == "/"; }

// The desktop's handler for a text file, started with the report path as its argument.
inline constexpr const char* kEditorCommand = "xdg-open";

// ---- Calls defined per platform (platform_linux.cpp) ----

// One record of a folder read, as readFolderEntries lays them out; records follow each
// other at reclen-byte steps and are 8-byte aligned when the buffer is.
struct FolderRecord {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ... or DT_UNKNOWN
    char name[];         // NUL-terminated
};

// Reads the next records of an open folder into buffer: the number of bytes filled, 0 at
// the end of the folder, -1 with errno on failure.
long readFolderEntries(int folderFd, void* buffer, std::size_t size);

// Opens the folder at relative (names joined by the separator, none of them "." or "..")
// below the open folder dirFd, read-only, without following any link on the way, the last
// name included, and without leaving dirFd's tree. Paths longer than PATH_MAX open too.
// Gives the descriptor, or -1 with errno: ELOOP or ENOTDIR where a name is a link or no
// folder, and whatever the open itself met (ENOENT, EACCES, EMFILE, ...).
// Uses one openat2 call where the kernel has it, openFolderByParts where it does not.
int openFolderBeneath(int dirFd, const std::string& relative);

// The same promise kept one name at a time, each opened with O_NOFOLLOW | O_DIRECTORY.
int openFolderByParts(int dirFd, const std::string& relative);

// Opens what the one name (no separator, not "." or "..") names in the open folder dirFd
// for reading, without following it if it is a link and without blocking if it is a fifo:
// one openat2 resolved beneath dirFd with no link allowed where the kernel has it, openat
// with O_NOFOLLOW where it does not. -1 with errno: ELOOP for a link, EINVAL for a name
// that is no plain name, and whatever the open itself met.
int openFileBeneath(int dirFd, const char* name);

// ---- Read-only file mappings (platform_linux.cpp) ----
// Maps the first size bytes (size > 0) of the open file for reading only, so that its
// pages stay shared with the page cache and can be reclaimed; nullptr on failure.
const char* mapReadOnly(int fd, std::size_t size);
void unmapReadOnly(const char* data, std::size_t size);
// Lets go of the whole pages within [data, data + size) of such a mapping: they stay in
// the page cache, and the next read of them maps them again.
void releaseReadOnly(const char* data, std::size_t size);
// ---- end of read-only file mappings ----

// The size of a huge page, where the kernel has them.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Memory for a large table (size a multiple of kLargePage), aligned to kLargePage and in
// huge pages where the kernel offers them: a page fault per 2 MiB instead of per 4 KiB,
// which on a virtual machine costs more than filling the memory. Pages come as they are
// touched; nullptr when none can be had. Freed by releaseMemory.
char* reserveLargeMemory(std::size_t size);
void releaseMemory(char* data, std::size_t size);

// ---- The file system's own clock (platform_linux.cpp) ----
// The time a file system stamps on a file changed now, in its own granularity (whole
// seconds on ext4 with small inodes, two seconds on vfat), and which file system it is.
struct FileSystemTime {
    std::int64_t ns = 0;  // since the epoch
    std::uint64_t device = 0;
};
// Read from a nameless file made in the folder and gone when closed (O_TMPFILE), so that
// nothing is left there whatever happens; nullopt where the folder cannot hold one.
std::optional<FileSystemTime> fileSystemNow(const std::string& folder);

// ---- The program's own folder (platform_linux.cpp) ----
// The folder that holds this process's program file, without a trailing separator; empty
// when it cannot be found.
std::string programFolder();

}  // namespace moheng::platform
