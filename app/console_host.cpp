#include "app/console_host.h"

#include "engine/locale_text.h"
#include "engine/messages.h"

namespace moheng {

void ConsoleHost::inform(std::string_view text, std::string_view /*title*/) {
    const bool completion = text == text::kDone || text == text::kDoneRecursiveSnapshot;
    std::FILE* stream = completion ? m_out : m_err;
    std::string line = toLocaleText(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace moheng
