#include "engine/report/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/platform/file_system.h"

namespace moheng {

namespace {

// The process's own standard output, by the names a script gives it.
bool namesStandardOutput(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

}  // namespace

FileWrite ReportFile::open(const std::string& path) {
    abandon();
    if (namesStandardOutput(path)) {
        // Written where it stands, as any program writes there: opening it anew would
        // empty a file that the shell opened for appending, or that holds earlier output.
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return FileWrite::failed(errno);
        m_direct.adopt(fd);
        return FileWrite::written();
    }
    struct stat st;
    const bool exists = sys::lstat(path.c_str(), &st) == 0;
    if (!path.empty() && ((exists && S_ISREG(st.st_mode)) || (!exists && errno == ENOENT))) {
        const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
        m_atomic = std::make_unique<AtomicFile>(path, mode);
        if (m_atomic->open()) return FileWrite::written();
        m_atomic.reset();
        // No temporary file can be made beside it: the file itself is written, emptied
        // only once the report is under way.
        if (exists) return m_direct.openReplacing(path);
    }
    return m_direct.openTruncating(path);
}

FileWrite ReportFile::commit() {
    FileWrite written;
    if (m_atomic) {
        written = m_atomic->commit();
        m_atomic.reset();
    } else {
        written = m_direct.close();
    }
    return written;
}

void ReportFile::abandon() {
    if (m_atomic) {
        m_atomic->abandon();
        m_atomic.reset();
    }
    m_direct.discard();
}

}  // namespace moheng
