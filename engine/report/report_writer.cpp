#include "engine/report/report_writer.h"

#include <array>
#include <string>
#include <utility>

#include "engine/base/failure.h"
#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/base/unicode_text.h"
#include "engine/report/html_report.h"

namespace moheng {

void appendTsvEscaped(std::string& out, std::string_view path) {
    for (const char c : path) {
        switch (c) {
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\n':
                out.append("\\n");
                break;
            default:
                // No other control byte either: an escape sequence from a crafted
                // snapshot must not reach a terminal.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out.append("\\x");
                    out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

namespace {

class TextWriter final : public ReportWriter {
public:
    TextWriter(BufferedFile& out, bool recording)
        : m_out(out), m_recording(recording), m_escapedMark(toLocaleText(text::kEscapedNameMark)) {}

    // The report knows the five sections, and the recording's when recording; the jobs
    // never ask for the others with it.
    void beginSection(DiffSection section) override {
        m_section = section;
        if (section <= DiffSection::Modified) line(heading(section));
        if (section == DiffSection::Differ) line(toLocaleText(text::kHeadingDiffer));
        if (section == DiffSection::MissingByContent)
            line(toLocaleText(text::kHeadingMissingByContent));
        if (section == DiffSection::ExtraByContent)
            line(toLocaleText(text::kHeadingExtraByContent));
        if (m_recording && section == DiffSection::Transient)
            line(toLocaleText(text::kHeadingTransient));
        if (m_recording && section == DiffSection::Replaced)
            line(toLocaleText(text::kHeadingReplaced));
    }
    void entry(const Difference& difference) override {
        std::string shown;
        const std::string_view path = shownPath(difference.path, shown);
        if (m_section == DiffSection::Differ || m_section == DiffSection::MissingByContent ||
            m_section == DiffSection::ExtraByContent) {
            // Why, after a tab: an unreadable file must not pass for a changed or a missing
            // one.
            std::string text(path);
            const std::size_t pathEnd = text.size();
            text.push_back('\t');
            appendReasons(text, difference);
            if (text.size() == pathEnd + 1) text.resize(pathEnd);
            line(text);
            return;
        }
        if (!m_recording) {
            line(path);
            return;
        }
        std::string text(path);
        if (m_section == DiffSection::Transient && difference.activity) {
            text.append("\t").append(difference.activity->firstSeen);
            text.append("\t").append(difference.activity->lastSeen);
        } else if (m_section == DiffSection::Replaced) {
            std::string oldShown;
            text.append("\t").append(shownPath(difference.oldPath, oldShown));
        }
        line(text);
        if (difference.activity && !difference.activity->programs.empty() &&
            m_section != DiffSection::Replaced) {
            m_programLines.append(path).append("\t");
            m_programLines.append(programsText(*difference.activity)).append("\r\n");
        }
    }
    void recordingSummary(const RecordingSummary& summary) override {
        line(toLocaleText(text::kHeadingPrograms));
        if (!summary.programsKnown) line(toLocaleText(text::kRecordingNoPrograms));
        m_out.buffer().append(m_programLines);
        line(toLocaleText(text::kHeadingRecording));
        std::string mechanism = toLocaleText(text::kRecordingMechanism);
        mechanism.append(summary.mechanism);
        if (summary.fallback)
            mechanism.append(" (").append(failureLine(*summary.fallback, toLocaleText)).append(")");
        line(mechanism);
        if (summary.newFoldersMissable) line(toLocaleText(text::kRecordingWatchesMiss));
        line(toLocaleText(text::kRecordingPeriod) + std::string(summary.started) + " - " +
             std::string(summary.stopped));
        line(toLocaleText(text::kRecordingEvents) + std::to_string(summary.events));
        if (summary.lost) {
            line(toLocaleText(text::kRecordingLostFrom) + std::string(summary.lostFrom));
            line(toLocaleText(text::kRecordingSnapshotsRule));
        } else if (summary.lossUnknown) {
            line(toLocaleText(text::kRecordingLossUnknown) + std::to_string(summary.lateWatches));
            line(toLocaleText(text::kRecordingSnapshotsRule));
        } else {
            line(toLocaleText(text::kRecordingNothingLost));
        }
        if (summary.goneBeforeRead > 0)
            line(toLocaleText(text::kRecordingGoneBeforeRead) +
                 std::to_string(summary.goneBeforeRead));
        if (summary.seenOnlyRemoved > 0)
            line(toLocaleText(text::kRecordingSeenOnlyRemoved) +
                 std::to_string(summary.seenOnlyRemoved));
        if (!summary.boundedFrom.empty())
            line(toLocaleText(text::kRecordingBoundedFrom) + std::string(summary.boundedFrom));
        if (summary.commandStatus)
            line(toLocaleText(text::kRecordingCommandStatus) +
                 std::to_string(*summary.commandStatus));
        if (!summary.commandEnd.empty())
            line(toLocaleText(text::kRecordingCommandEnded) + std::string(summary.commandEnd));
        m_out.flushIfLarge();
    }

private:
    // The programs of an entry, as one text: "PID COMMAND EXECUTABLE; ..." (the name and
    // the program file left out where unknown). Both are names like any other: a program
    // in a folder whose name holds a line break must not forge a line of the report.
    std::string programsText(const EntryActivity& activity) const {
        std::string text;
        std::string shown;
        for (const ProgramSeen& program : activity.programs) {
            if (!text.empty()) text.append("; ");
            text.append(std::to_string(program.pid));
            if (!program.command.empty())
                text.append(" ").append(shownPath(program.command, shown));
            if (!program.executable.empty())
                text.append(" ").append(shownPath(program.executable, shown));
        }
        return text;
    }
    // A name holding CR or LF would break the report's lines, and could forge a heading:
    // such a name alone is written after a mark, with \r, \n and \\ for its
    // backslashes, so that it cannot pass for a name that holds those two characters. A
    // name that begins with the mark itself is written so too; every other name stays byte
    // for byte.
    std::string_view shownPath(std::string_view path, std::string& shown) const {
        if (path.find_first_of("\r\n") == std::string_view::npos &&
            !path.starts_with(m_escapedMark))
            return path;
        shown.assign(m_escapedMark);
        for (const char c : path) {
            if (c == '\r')
                shown.append("\\r");
            else if (c == '\n')
                shown.append("\\n");
            else if (c == '\\')
                shown.append("\\\\");
            else
                shown.push_back(c);
        }
        return shown;
    }
    static std::string heading(DiffSection section) {
        switch (section) {
            case DiffSection::OnlyInB:
                return toLocaleText(text::kHeadingOnlyInB);
            case DiffSection::OnlyInA:
                return toLocaleText(text::kHeadingOnlyInA);
            case DiffSection::Added:
                return toLocaleText(text::kHeadingAdded);
            case DiffSection::Deleted:
                return toLocaleText(text::kHeadingDeleted);
            case DiffSection::Modified:
                return toLocaleText(text::kHeadingModified);
            default:
                break;
        }
        return {};
    }
    void line(std::string_view bytes) {
        std::string& buffer = m_out.buffer();
        buffer.append(bytes);
        buffer.append("\r\n");
        m_out.flushIfLarge();
    }

    BufferedFile& m_out;
    const bool m_recording;
    const std::string m_escapedMark;
    DiffSection m_section = DiffSection::OnlyInB;
    std::string m_programLines;  // the programs section, gathered from the entries
};

// TSV's escape of a path, and of the programs' names, where %, : and ; separate too.
void appendProgramPart(std::string& out, std::string_view part) {
    for (const char c : part) {
        switch (c) {
            case '%':
                out.append("%25");
                break;
            case ':':
                out.append("%3A");
                break;
            case ';':
                out.append("%3B");
                break;
            default:
                out.push_back(c);
        }
    }
}

// The text of a known side's attribute, or nothing.
void appendTypeText(std::string& out, const Attributes& attributes) {
    if (attributes.known()) out.append(typeKey(attributes.type()));
}
void appendModeOf(std::string& out, const Attributes& attributes) {
    if (attributes.known()) appendModeText(out, attributes.mode);
}
void appendIdText(std::string& out, const Attributes& attributes, std::uint32_t id) {
    if (attributes.known()) out.append(std::to_string(id));
}

class TsvWriter final : public ReportWriter {
public:
    TsvWriter(BufferedFile& out, const ReportJob& job)
        : m_out(out), m_recording(job.recording), m_columns(job.columns) {}

    void beginSection(DiffSection) override {}
    void entry(const Difference& difference) override {
        std::string& buffer = m_out.buffer();
        buffer.append(sectionKey(difference.section));
        buffer.push_back('\t');
        appendEscaped(buffer, difference.path);
        buffer.push_back('\t');
        appendEscaped(buffer, difference.oldTime);
        buffer.push_back('\t');
        appendEscaped(buffer, difference.newTime);
        buffer.push_back('\t');
        buffer.append(sizeText(difference.oldSize));
        buffer.push_back('\t');
        buffer.append(sizeText(difference.newSize));
        buffer.push_back('\t');
        appendReasons(buffer, difference);
        buffer.push_back('\t');
        appendEscaped(buffer, difference.oldPath);
        if (m_columns.attributes) appendAttributeColumns(buffer, difference);
        if (m_recording) appendRecording(buffer, difference.activity);
        buffer.push_back('\n');
        m_out.flushIfLarge();
    }
    // section "recording": the times it ran in the time columns, the facts in the
    // reason column as key=value pairs.
    void recordingSummary(const RecordingSummary& summary) override {
        std::string& buffer = m_out.buffer();
        buffer.append("recording\t\t");
        buffer.append(summary.started).append("\t").append(summary.stopped).append("\t\t\t");
        buffer.append("mechanism=").append(summary.mechanism);
        buffer.append(summary.programsKnown ? ",programs=yes" : ",programs=no");
        if (summary.fallback && summary.fallback->error != 0)
            buffer.append(",fallback-error=").append(errorName(summary.fallback->error));
        buffer.append(",events=").append(std::to_string(summary.events));
        buffer.append(summary.lost          ? ",lost=yes"
                      : summary.lossUnknown ? ",lost=unknown"
                                            : ",lost=no");
        if (summary.newFoldersMissable) {
            buffer.append(",late-watches=").append(std::to_string(summary.lateWatches));
            buffer.append(",gone-before-read=").append(std::to_string(summary.goneBeforeRead));
        }
        if (summary.seenOnlyRemoved > 0)
            buffer.append(",seen-only-removed=").append(std::to_string(summary.seenOnlyRemoved));
        if (!summary.boundedFrom.empty())
            buffer.append(",bounded-from=").append(summary.boundedFrom);
        if (summary.commandStatus)
            buffer.append(",command-status=").append(std::to_string(*summary.commandStatus));
        buffer.append("\t\t");
        buffer.append(summary.lostFrom).append("\t\t\n");
        m_out.flushIfLarge();
    }
    void foldersNotRead(const std::vector<FolderNotRead>& first, std::uint64_t count) override {
        std::string& buffer = m_out.buffer();
        for (const FolderNotRead& folder : first) {
            buffer.append("not-read\t");
            appendEscaped(buffer, folder.folder);
            buffer.append("\t\t\t\t\t").append(errorName(folder.error)).push_back('\t');
            endLine(buffer);
            m_out.flushIfLarge();
        }
        buffer.append("folders-not-read\t\t\t\t\t\tcount=").append(std::to_string(count));
        buffer.append(",listed=").append(std::to_string(first.size())).push_back('\t');
        endLine(buffer);
        m_out.flushIfLarge();
    }

private:
    // The empty columns that make a line of the report's own as wide as an entry's.
    void endLine(std::string& out) const {
        if (m_columns.attributes) out.append(10, '\t');
        if (m_recording) out.append(3, '\t');
        out.push_back('\n');
    }

    // Old and new of each attribute, side by side.
    static void appendAttributeColumns(std::string& out, const Difference& difference) {
        const Attributes* const sides[] = {&difference.oldAttributes, &difference.newAttributes};
        for (const Attributes* side : sides) {
            out.push_back('\t');
            appendTypeText(out, *side);
        }
        for (const Attributes* side : sides) {
            out.push_back('\t');
            appendModeOf(out, *side);
        }
        for (const Attributes* side : sides) {
            out.push_back('\t');
            appendIdText(out, *side, side->uid);
        }
        for (const Attributes* side : sides) {
            out.push_back('\t');
            appendIdText(out, *side, side->gid);
        }
        for (const Attributes* side : sides) {
            out.push_back('\t');
            appendEscaped(out, side->linkTarget);
        }
    }

    static void appendEscaped(std::string& out, std::string_view path) {
        appendTsvEscaped(out, path);
    }

    // The recording columns: first event, last event, programs (PID:COMMAND:EXECUTABLE,
    // separated by ";", with %, : and ; in the names written as %25, %3A and %3B).
    static void appendRecording(std::string& out, const EntryActivity* activity) {
        out.push_back('\t');
        if (activity == nullptr) {
            out.append("\t\t");
            return;
        }
        appendEscaped(out, activity->firstSeen);
        out.push_back('\t');
        appendEscaped(out, activity->lastSeen);
        out.push_back('\t');
        std::string programs;
        for (const ProgramSeen& program : activity->programs) {
            if (!programs.empty()) programs.push_back(';');
            programs.append(std::to_string(program.pid)).push_back(':');
            appendProgramPart(programs, program.command);
            programs.push_back(':');
            appendProgramPart(programs, program.executable);
        }
        appendEscaped(out, programs);
    }

    BufferedFile& m_out;
    const bool m_recording;
    ReportColumns m_columns;
};

void appendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (const int shift : {18, 12, 6, 0}) out.push_back(kDigits[(group >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kDigits[(group >> 6) & 63] : '=');
    out.push_back('=');
}

class JsonWriter final : public ReportWriter {
public:
    JsonWriter(BufferedFile& out, const ReportJob& job)
        : m_out(out), m_recording(job.recording), m_columns(job.columns) {}

    void beginSection(DiffSection) override {}
    void entry(const Difference& difference) override {
        std::string& buffer = m_out.buffer();
        buffer.append("{\"section\":\"");
        buffer.append(sectionKey(difference.section));
        buffer.append("\",\"path\":\"");
        const bool valid = appendJsonString(buffer, difference.path);
        buffer.append("\",");
        if (!valid) {
            buffer.append("\"path_bytes\":\"");
            appendBase64(buffer, difference.path);
            buffer.append("\",");
        }
        if (!difference.oldPath.empty()) {
            buffer.append("\"old_path\":\"");
            const bool oldValid = appendJsonString(buffer, difference.oldPath);
            buffer.append("\",");
            if (!oldValid) {
                buffer.append("\"old_path_bytes\":\"");
                appendBase64(buffer, difference.oldPath);
                buffer.append("\",");
            }
        }
        buffer.append("\"old_time\":");
        appendTime(buffer, difference.oldTime);
        buffer.append(",\"new_time\":");
        appendTime(buffer, difference.newTime);
        buffer.append(",\"old_size\":");
        appendSize(buffer, difference.oldSize);
        buffer.append(",\"new_size\":");
        appendSize(buffer, difference.newSize);
        buffer.append(",\"reason\":");
        m_reasons.clear();
        appendReasons(m_reasons, difference);
        if (m_reasons.empty()) {
            buffer.append("null");
        } else {
            buffer.push_back('"');
            buffer.append(m_reasons);
            buffer.push_back('"');
        }
        if (m_columns.attributes) appendAttributeKeys(buffer, difference);
        if (m_recording) appendRecording(buffer, difference.activity);
        buffer.append("}\n");
        m_out.flushIfLarge();
    }
    void recordingSummary(const RecordingSummary& summary) override {
        std::string& buffer = m_out.buffer();
        buffer.append("{\"section\":\"recording\",\"mechanism\":\"");
        buffer.append(summary.mechanism);
        buffer.append("\",\"programs_known\":").append(summary.programsKnown ? "true" : "false");
        if (summary.fallback) {
            buffer.append(",\"fallback_reason\":\"");
            appendJsonString(buffer, failureLine(*summary.fallback));
            buffer.push_back('"');
            if (summary.fallback->error != 0)
                buffer.append(",\"fallback_error\":\"")
                    .append(errorName(summary.fallback->error))
                    .push_back('"');
        }
        buffer.append(",\"started\":");
        appendTime(buffer, summary.started);
        buffer.append(",\"stopped\":");
        appendTime(buffer, summary.stopped);
        buffer.append(",\"events\":").append(std::to_string(summary.events));
        // null: whether events were lost is not known.
        buffer.append(",\"lost\":")
            .append(summary.lost          ? "true"
                    : summary.lossUnknown ? "null"
                                          : "false");
        buffer.append(",\"lost_from\":");
        appendTime(buffer, summary.lostFrom);
        buffer.append(",\"command_status\":");
        buffer.append(summary.commandStatus ? std::to_string(*summary.commandStatus) : "null");
        if (!summary.commandEnd.empty()) {
            buffer.append(",\"command_end\":\"");
            appendJsonString(buffer, summary.commandEnd);
            buffer.push_back('"');
        }
        buffer.append(",\"new_folders_missable\":")
            .append(summary.newFoldersMissable ? "true" : "false");
        buffer.append(",\"late_watches\":").append(std::to_string(summary.lateWatches));
        buffer.append(",\"gone_before_read\":").append(std::to_string(summary.goneBeforeRead));
        buffer.append(",\"seen_only_removed\":").append(std::to_string(summary.seenOnlyRemoved));
        buffer.append(",\"bounded_from\":");
        appendTime(buffer, summary.boundedFrom);
        buffer.append("}\n");
        m_out.flushIfLarge();
    }
    void foldersNotRead(const std::vector<FolderNotRead>& first, std::uint64_t count) override {
        std::string& buffer = m_out.buffer();
        for (const FolderNotRead& folder : first) {
            buffer.append("{\"section\":\"not-read\",\"path\":\"");
            if (!appendJsonString(buffer, folder.folder)) {
                buffer.append("\",\"path_bytes\":\"");
                appendBase64(buffer, folder.folder);
            }
            buffer.append("\",\"error\":\"").append(errorName(folder.error)).append("\"}\n");
            m_out.flushIfLarge();
        }
        buffer.append("{\"section\":\"folders-not-read\",\"count\":");
        buffer.append(std::to_string(count)).append(",\"listed\":");
        buffer.append(std::to_string(first.size())).append("}\n");
        m_out.flushIfLarge();
    }

private:
    // Appends the text's characters escaped for a JSON string; false when some bytes were
    // not valid UTF-8 and were replaced.
    static bool appendJsonString(std::string& out, std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        bool valid = true;
        while (!text.empty()) {
            const auto c = static_cast<unsigned char>(text.front());
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20) {
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                const std::size_t length = utf8SequenceLength(text);
                if (length == 0) {
                    out.append("\xEF\xBF\xBD");  // U+FFFD
                    valid = false;
                    text.remove_prefix(1);
                    continue;
                }
                out.append(text.substr(0, length));
                text.remove_prefix(length);
                continue;
            }
            text.remove_prefix(1);
        }
        return valid;
    }
    // "first_seen", "last_seen" and "programs": [{"pid", "command", "executable"}], the
    // names null where unknown; all null without an event.
    static void appendRecording(std::string& out, const EntryActivity* activity) {
        out.append(",\"first_seen\":");
        appendTime(out, activity ? activity->firstSeen : std::string_view());
        out.append(",\"last_seen\":");
        appendTime(out, activity ? activity->lastSeen : std::string_view());
        out.append(",\"programs\":[");
        if (activity != nullptr) {
            bool first = true;
            for (const ProgramSeen& program : activity->programs) {
                if (!std::exchange(first, false)) out.push_back(',');
                out.append("{\"pid\":").append(std::to_string(program.pid)).append(",\"command\":");
                appendTime(out, program.command);
                out.append(",\"executable\":");
                appendTime(out, program.executable);
                out.push_back('}');
            }
        }
        out.push_back(']');
    }

    static void appendAttributeKeys(std::string& out, const Difference& difference) {
        const auto text = [&out](std::string_view key, const Attributes& side, const auto& append) {
            out.append(",\"");
            out.append(key);
            out.append("\":");
            if (!side.known()) {
                out.append("null");
                return;
            }
            out.push_back('"');
            append(side);
            out.push_back('"');
        };
        const auto number = [&out](std::string_view key, const Attributes& side, std::uint32_t id) {
            out.append(",\"");
            out.append(key);
            out.append("\":");
            out.append(side.known() ? std::to_string(id) : std::string("null"));
        };
        const auto target = [&out](std::string_view key, const Attributes& side) {
            out.append(",\"");
            out.append(key);
            out.append("\":");
            if (side.linkTarget.empty()) {
                out.append("null");
                return;
            }
            out.push_back('"');
            const bool valid = appendJsonString(out, side.linkTarget);
            out.push_back('"');
            if (valid) return;
            out.append(",\"");
            out.append(key);
            out.append("_bytes\":\"");
            appendBase64(out, side.linkTarget);
            out.push_back('"');
        };
        const Attributes& before = difference.oldAttributes;
        const Attributes& after = difference.newAttributes;
        text("old_type", before, [&](const Attributes& a) { appendTypeText(out, a); });
        text("new_type", after, [&](const Attributes& a) { appendTypeText(out, a); });
        text("old_mode", before, [&](const Attributes& a) { appendModeOf(out, a); });
        text("new_mode", after, [&](const Attributes& a) { appendModeOf(out, a); });
        number("old_uid", before, before.uid);
        number("new_uid", after, after.uid);
        number("old_gid", before, before.gid);
        number("new_gid", after, after.gid);
        target("old_target", before);
        target("new_target", after);
    }
    static void appendSize(std::string& out, std::int64_t size) {
        out.append(size == kNoSize ? std::string("null") : std::to_string(size));
    }
    static void appendTime(std::string& out, std::string_view time) {
        if (time.empty()) {
            out.append("null");
            return;
        }
        out.push_back('"');
        appendJsonString(out, time);
        out.push_back('"');
    }

    BufferedFile& m_out;
    const bool m_recording;
    ReportColumns m_columns;
    std::string m_reasons;
};

}  // namespace

std::optional<ReportFormat> reportFormatNamed(std::string_view name) {
    if (name == "text") return ReportFormat::Text;
    if (name == "tsv") return ReportFormat::Tsv;
    if (name == "json") return ReportFormat::Json;
    if (name == "html") return ReportFormat::Html;
    return std::nullopt;
}

std::unique_ptr<ReportWriter> makeReportWriter(ReportFormat format, BufferedFile& out,
                                               const ReportJob& job) {
    switch (format) {
        case ReportFormat::Html:
            return makeHtmlReportWriter(out, job);
        case ReportFormat::Tsv:
            return std::make_unique<TsvWriter>(out, job);
        case ReportFormat::Json:
            return std::make_unique<JsonWriter>(out, job);
        case ReportFormat::Text:
            break;
    }
    return std::make_unique<TextWriter>(out, job.recording);
}

}  // namespace moheng
