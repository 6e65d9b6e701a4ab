/*
 * Appends each line and its CR LF to the file's buffer, which is flushed when it grows large.
 */
#include "engine/report_file.h"

#include "engine/locale_text.h"

namespace moheng {

void ReportFile::writeHeading(std::string_view utf8Heading) { writeLine(toLocaleText(utf8Heading)); }

void ReportFile::writeLine(std::string_view bytes) {
    std::string& out = m_file.buffer();
    out.append(bytes);
    out.append("\r\n");
    m_file.flushIfLarge();
}

}  // namespace moheng
