#include "engine/report/html_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/time_text.h"
#include "engine/base/unicode_text.h"
#include "engine/report/report_page_assets.h"

namespace moheng {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

// A fresh value for the page's Content-Security-Policy, so that only its own style and
// script run.
std::string makeNonce() {
    std::random_device random;
    std::string nonce;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = random();
        for (int shift = 0; shift < 32; shift += 4) nonce.push_back(kHex[(word >> shift) & 15]);
    }
    return nonce;
}

// Appends text as the data block writes it: \\, \L for "<", \xHH for control bytes and
// bytes outside valid UTF-8; everything else as it is.
void appendEscaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\') {
                out.append("\\\\");
            } else if (c == '<') {
                out.append("\\L");
            } else {
                out.push_back(static_cast<char>(c));
            }
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = c >= 0x80 ? utf8SequenceLength(text) : 0;
        if (length == 0) {
            out.append("\\x");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
}

void appendBase36(std::string& out, std::int64_t value) {
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::array<char, 16> digits{};
    std::size_t count = 0;
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[count++] = kDigits[magnitude % 36];
        magnitude /= 36;
    } while (magnitude != 0);
    if (value < 0) out.push_back('-');
    while (count > 0) out.push_back(digits[--count]);
}

void appendTime(std::string& out, std::string_view time) {
    if (time.empty()) return;
    if (const std::optional<std::int64_t> seconds = parseTimeText(time)) {
        appendBase36(out, *seconds);
        return;
    }
    out.push_back('\'');
    appendEscaped(out, time);
}

// How many UTF-16 units the UTF-8 text makes in the browser: one per character, two for
// those beyond U+FFFF.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

class HtmlWriter final : public ReportWriter {
public:
    HtmlWriter(BufferedFile& out, const ReportJob& job) : m_out(out), m_started(job.started) {
        const std::string nonce = makeNonce();
        std::string& buffer = m_out.buffer();
        buffer.append(
            "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'nonce-");
        buffer.append(nonce);
        buffer.append("'; style-src 'nonce-");
        buffer.append(nonce);
        buffer.append(
            "'; base-uri 'none'; form-action 'none'\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>墨衡文件夹比较工具 · 对比报告</title>\n<style nonce=\"");
        buffer.append(nonce);
        buffer.append("\">\n");
        buffer.append(kReportPageStyle);
        buffer.append("</style>\n</head>\n<body>\n");
        buffer.append(kReportPageBody);
        buffer.append("<script type=\"text/x-moheng-job\" id=\"job-data\">\n");
        for (const auto& [key, value] : job.facts) {
            appendEscaped(buffer, key);
            buffer.push_back('\t');
            appendEscaped(buffer, value);
            buffer.push_back('\n');
        }
        buffer.append("</script>\n<script type=\"text/x-moheng-entries\" id=\"entries\">\n");
        m_nonce = nonce;
        m_out.flushIfLarge();
    }

    void beginSection(DiffSection section) override { switchTo(section); }

    void entry(const Difference& difference) override {
        switchTo(difference.section);
        ++m_counts[m_current].second;
        std::string& buffer = m_out.buffer();

        m_path.clear();
        appendEscaped(m_path, difference.path);
        std::size_t shared =
            std::mismatch(m_path.begin(),
                          m_path.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(m_path.size(), m_previousPath.size())),
                          m_previousPath.begin())
                .first -
            m_path.begin();
        // Never within a character: the browser counts whole characters.
        while (shared > 0 && shared < m_path.size() &&
               (static_cast<unsigned char>(m_path[shared]) & 0xC0) == 0x80)
            --shared;
        const std::string_view path(m_path);
        buffer.append(std::to_string(utf16Length(path.substr(0, shared))));
        buffer.push_back('\t');
        buffer.append(path.substr(shared));
        buffer.push_back('\t');
        appendTime(buffer, difference.oldTime);
        buffer.push_back('\t');
        appendTime(buffer, difference.newTime);
        buffer.push_back('\t');
        if (difference.oldSize != kNoSize) appendBase36(buffer, difference.oldSize);
        buffer.push_back('\t');
        if (difference.newSize != kNoSize) appendBase36(buffer, difference.newSize);
        buffer.push_back('\t');
        m_reasons.clear();
        appendReasons(m_reasons, difference);
        appendEscaped(buffer, m_reasons);
        buffer.push_back('\t');
        appendEscaped(buffer, difference.oldPath);
        if (difference.activity != nullptr) appendActivity(buffer, *difference.activity);
        while (buffer.back() == '\t') buffer.pop_back();
        buffer.push_back('\n');
        m_path.swap(m_previousPath);
        m_out.flushIfLarge();
    }

    // Kept for the end block, which is written once every section has been.
    void recordingSummary(const RecordingSummary& summary) override {
        const auto fact = [this](std::string_view key, std::string_view value) {
            m_recording.append("recording\t");
            m_recording.append(key);
            m_recording.push_back('\t');
            appendEscaped(m_recording, value);
            m_recording.push_back('\n');
        };
        fact("mechanism", summary.mechanism);
        fact("programs-known", summary.programsKnown ? "1" : "0");
        if (summary.fallback) {
            fact("fallback-reason", failureLine(*summary.fallback));
            if (summary.fallback->error != 0)
                fact("fallback-error", errorName(summary.fallback->error));
        }
        fact("started", summary.started);
        fact("stopped", summary.stopped);
        fact("events", std::to_string(summary.events));
        fact("lost", summary.lost ? "yes" : summary.lossUnknown ? "unknown" : "no");
        if (summary.lost) fact("lost-from", summary.lostFrom);
        if (summary.newFoldersMissable) {
            fact("new-folders-missable", "1");
            fact("late-watches", std::to_string(summary.lateWatches));
            fact("gone-before-read", std::to_string(summary.goneBeforeRead));
        }
        if (summary.seenOnlyRemoved > 0)
            fact("seen-only-removed", std::to_string(summary.seenOnlyRemoved));
        if (!summary.boundedFrom.empty()) fact("bounded-from", summary.boundedFrom);
        if (summary.commandStatus) fact("command-status", std::to_string(*summary.commandStatus));
        if (!summary.commandEnd.empty()) fact("command-end", summary.commandEnd);
    }

    void finish() override {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_started);
        std::string& buffer = m_out.buffer();
        buffer.append("</script>\n<script type=\"text/x-moheng-end\" id=\"end-data\">\nelapsed\t");
        buffer.append(std::to_string(elapsed.count()));
        buffer.push_back('\n');
        for (const auto& [section, count] : m_counts) {
            buffer.append("count\t");
            buffer.append(sectionKey(section));
            buffer.push_back('\t');
            buffer.append(std::to_string(count));
            buffer.push_back('\n');
        }
        buffer.append(m_recording);
        buffer.append(m_foldersNotRead);
        buffer.append("</script>\n<script nonce=\"");
        buffer.append(m_nonce);
        buffer.append("\">\n");
        buffer.append(kReportPageScript);
        buffer.append("</script>\n</body>\n</html>\n");
        m_out.flushIfLarge();
    }

    void foldersNotRead(const std::vector<FolderNotRead>& first, std::uint64_t count) override {
        for (const FolderNotRead& folder : first) {
            m_foldersNotRead.append("not-read\t");
            appendEscaped(m_foldersNotRead, folder.folder);
            m_foldersNotRead.push_back('\t');
            appendEscaped(m_foldersNotRead, reasonOfError(folder.error, FailedAccess::Read));
            m_foldersNotRead.push_back('\n');
        }
        m_foldersNotRead.append("not-read-count\t").append(std::to_string(count)).push_back('\n');
    }

private:
    void switchTo(DiffSection section) {
        if (m_current < m_counts.size() && m_counts[m_current].first == section) return;
        // A section that comes back keeps its one count, in its first place.
        const auto known = std::find_if(m_counts.begin(), m_counts.end(), [&](const auto& counted) {
            return counted.first == section;
        });
        m_current = static_cast<std::size_t>(known - m_counts.begin());
        if (known == m_counts.end()) m_counts.emplace_back(section, 0);
        std::string& buffer = m_out.buffer();
        buffer.push_back('#');
        buffer.append(sectionKey(section));
        buffer.push_back('\n');
    }

    // The recording's fields of an entry: first seen, last seen (as written) and its
    // programs, "PID:COMMAND:EXECUTABLE" joined by ";", with %, : and ; in the names
    // written as %25, %3A and %3B.
    static void appendActivity(std::string& out, const EntryActivity& activity) {
        out.push_back('\t');
        appendEscaped(out, activity.firstSeen);
        out.push_back('\t');
        appendEscaped(out, activity.lastSeen);
        out.push_back('\t');
        std::string programs;
        const auto part = [&programs](std::string_view text) {
            for (const char c : text) {
                if (c == '%')
                    programs.append("%25");
                else if (c == ':')
                    programs.append("%3A");
                else if (c == ';')
                    programs.append("%3B");
                else
                    programs.push_back(c);
            }
        };
        for (const ProgramSeen& program : activity.programs) {
            if (!programs.empty()) programs.push_back(';');
            programs.append(std::to_string(program.pid)).push_back(':');
            part(program.command);
            programs.push_back(':');
            part(program.executable);
        }
        appendEscaped(out, programs);
    }

    BufferedFile& m_out;
    std::chrono::steady_clock::time_point m_started;
    std::string m_recording;  // the recording's lines of the end block
    std::string m_nonce;
    // The sections in the order begun, with their entries so far.
    std::vector<std::pair<DiffSection, std::uint64_t>> m_counts;
    std::size_t m_current = 0;
    std::string m_path;
    std::string m_previousPath;
    std::string m_reasons;         // every reason of the entry at hand
    std::string m_foldersNotRead;  // the end block's lines of the folders passed over
};

}  // namespace

std::unique_ptr<ReportWriter> makeHtmlReportWriter(BufferedFile& out, const ReportJob& job) {
    return std::make_unique<HtmlWriter>(out, job);
}

}  // namespace moheng
