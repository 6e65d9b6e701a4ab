#pragma once
// Writing whole files: one stream of writes per file, buffered in large blocks.
//
// Threads: a BufferedFile or an AtomicFile belongs to one thread at a time; files of
// their own may be written on several threads at once.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/file_system.h"

namespace moheng {

// The path that a write to path reaches: path itself, or where the links at it lead (a
// relative link read against its own folder), the last one possibly not there yet.
// nullopt for a loop of links, or one that cannot be read.
std::optional<std::string> followLinks(const std::string& path);

enum class FileWriteStatus {
    Written,  // opened, or written whole and closed
    Failed,   // error says why
};

// What a write gives, as FileRead is what a read gives; true when written.
struct FileWrite {
    FileWriteStatus status = FileWriteStatus::Failed;
    int error = 0;  // errno of the call that failed; 0 when none did or it had none

    static FileWrite written() { return {FileWriteStatus::Written, 0}; }
    static FileWrite failed(int error) { return {FileWriteStatus::Failed, error}; }
    explicit operator bool() const { return status == FileWriteStatus::Written; }
};

// A file written in large blocks. Errors are remembered, not thrown.
class BufferedFile {
public:
    BufferedFile() = default;
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Creates the file, or empties it when it exists. A pipe that nobody reads fails at
    // once instead of blocking; once open, writes block as usual.
    FileWrite openTruncating(const std::string& path);
    // Opens an existing file for writing without emptying it yet: it is emptied when the
    // first bytes go out, or at close, so that a discarded write leaves it as it was while
    // everything still fits in the buffer.
    FileWrite openReplacing(const std::string& path);
    // Adopts an open descriptor, as from mkstemp.
    void adopt(int fd);
    bool isOpen() const { return m_fd >= 0; }

    // The buffer that callers append to; flushed when it grows large.
    std::string& buffer() { return m_buffer; }
    void flushIfLarge();
    // Writes what is left and closes; Failed when any write failed.
    FileWrite close();
    // Writes what is left and has the kernel put it on the disk (sync, as fdatasync does;
    // left out when sync is empty); Failed when any write or the sync failed.
    FileWrite writeToDisk(const std::function<int(int fd)>& sync);
    // Closes without writing what is buffered.
    void discard();

private:
    FileWrite openBlocking(const std::string& path, int flags);
    void flush();
    FileWrite outcome() const;
    void fail() {
        if (!m_failed) m_error = errno;
        m_failed = true;
    }

    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;  // of the first call that failed, given by close and writeToDisk
    bool m_emptyPending = false;
    std::string m_buffer;
};

// What a temporary file's name adds to its target's: "report.txt.unfinished-moheng-dircmp-Ab12Cd",
// so that one a kill left behind says what it is.
inline constexpr std::string_view kUnfinishedMark = ".unfinished-moheng-dircmp-";
// Whether the name is that of a temporary file for a target named base.
bool isUnfinishedNameOf(std::string_view name, std::string_view base);

// Writes a file through a temporary file in the same folder ("<target><kUnfinishedMark>
// and six letters") that is then renamed over the target, so that the target is either
// complete or untouched. The temporary file is put on the disk before the rename, and
// the folder after it, so that a power cut too leaves the earlier file or the whole new
// one under the name, never a new one that is empty. Opening removes the temporary files
// of the same target that an earlier write, killed, left behind.
class AtomicFile {
public:
    // The new file gets the mode, less the process's umask.
    explicit AtomicFile(std::string target, mode_t mode = 0600)
        : m_target(std::move(target)), m_mode(mode) {}
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    FileWrite open();
    BufferedFile& file() { return m_file; }
    // Closes and renames over the target; on failure the temporary file is removed.
    FileWrite commit();
    // What puts the file on the disk: fdatasync unless a test gives another; none for a
    // scratch file that is removed when its job ends, whatever power cut follows. The
    // folder is put on the disk by the same call.
    void setSync(std::function<int(int fd)> sync) { m_sync = std::move(sync); }
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

private:
    std::string m_target;
    mode_t m_mode;
    std::string m_temporary;
    BufferedFile m_file;
    std::function<int(int fd)> m_sync = sys::fdatasync;
    int m_error = 0;  // of the last call that failed: a commit after a failed open gives it
    bool m_done = false;
};

}  // namespace moheng
