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

void ConsoleHost::progress(const JobProgress& progress) {
    if (m_terminal == nullptr) return;
    std::string line = "\r\033[K" + std::to_string(progress.filesRead);
    if (progress.filesExpected > 0) line += "/" + std::to_string(progress.filesExpected);
    line += " files, " + std::to_string(progress.foldersRead) + " folders ";
    if (progress.bytesExpected > 0) {
        line += std::to_string(progress.bytesRead >> 20) + "/" +
                std::to_string(progress.bytesExpected >> 20) + " MiB read ";
    }
    // The folder's tail says most about where the walk is; its bytes are shown as they are.
    const std::size_t shown = line.size() - 4;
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
}

void ConsoleHost::endProgress() {
    if (!m_shown) return;
    std::fputs("\r\033[K", m_terminal);
    std::fflush(m_terminal);
    m_shown = false;
}

}  // namespace moheng
