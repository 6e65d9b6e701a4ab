#pragma once
// The file a report goes to. A regular file, or a path where none exists yet, is written
// through a temporary file beside it that replaces it only once the report is whole: a
// report that fails or is stopped leaves the earlier file as it was. Anything else (a
// pipe, a terminal, a device) is opened and written directly. Where no temporary file
// can be made beside it (a folder the user may not write), the file itself is written,
// emptied only once the report's first bytes go out. Standard output ("/dev/stdout") is
// written where it stands, whatever it is.
//
// Threads: a ReportFile belongs to one thread at a time.

#include <memory>
#include <string>

#include "engine/platform/file_output.h"

namespace moheng {

class ReportFile {
public:
    FileWrite open(const std::string& path);
    BufferedFile& out() { return m_atomic ? m_atomic->file() : m_direct; }
    // Ends the report; Failed when any write failed, with its errno.
    FileWrite commit();
    // Gives the report up: a temporary file goes, the earlier file stays.
    void abandon();

private:
    std::unique_ptr<AtomicFile> m_atomic;
    BufferedFile m_direct;
};

}  // namespace moheng
