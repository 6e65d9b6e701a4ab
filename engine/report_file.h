#pragma once
// A report: created or emptied, every line ending in CR LF. Headings are fixed texts in
// the locale's character set; entries are written as the bytes they are.

#include <string>
#include <string_view>

#include "engine/file_output.h"

namespace moheng {

class ReportFile {
public:
    bool open(const std::string& path) { return m_file.openTruncating(path); }
    void writeHeading(std::string_view utf8Heading);
    void writeLine(std::string_view bytes);
    bool close() { return m_file.close(); }

private:
    BufferedFile m_file;
};

}  // namespace moheng
