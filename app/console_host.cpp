#include "app/console_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace moheng {
namespace {

std::size_t terminalWidth(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

std::string ConsoleHost::lineStart() const {
    if (m_erases) return "\r\033[K";
    std::string start = "\r";  // appended: GCC 12 warns falsely of a joined literal
    start.append(m_shownWidth, ' ');
    start.push_back('\r');
    return start;
}

void ConsoleHost::progress(const JobProgress& progress) {
    if (m_terminal == nullptr) return;
    // Appended piece by piece: a literal joined to a temporary string sets off a false
    // -Wrestrict in GCC 12 under Debian's hardening flags.
    const std::string start = lineStart();
    std::string line = start;
    line += std::to_string(progress.filesRead);
    if (progress.filesExpected > 0) {
        line += '/';
        line += std::to_string(progress.filesExpected);
    }
    line += " files, " + std::to_string(progress.foldersRead) + " folders ";
    if (progress.bytesExpected > 0) {
        line += std::to_string(progress.bytesRead >> 20) + "/" +
                std::to_string(progress.bytesExpected >> 20) + " MiB read ";
    }
    // The folder's tail says most about where the walk is; its bytes are shown as they are.
    const std::size_t shown = line.size() - start.size();
    const std::size_t room =
        terminalWidth(m_terminal) > shown + 1 ? terminalWidth(m_terminal) - shown - 1 : 0;
    std::string_view folder = progress.currentFolder;
    if (folder.size() > room) {
        folder.remove_prefix(folder.size() - room + (room >= 3 ? 3 : room));
        if (room >= 3) line += "...";
    }
    line += folder;
    std::fwrite(line.data(), 1, line.size(), m_terminal);
    std::fflush(m_terminal);
    m_shown = true;
    // Bytes, not columns: a wide name is overwritten with more spaces than it needs.
    m_shownWidth = line.size() - start.size();
}

void ConsoleHost::endProgress() {
    if (!m_shown) return;
    const std::string start = lineStart();
    std::fwrite(start.data(), 1, start.size(), m_terminal);
    std::fflush(m_terminal);
    m_shown = false;
    m_shownWidth = 0;
}

}  // namespace moheng
