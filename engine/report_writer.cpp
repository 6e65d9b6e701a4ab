/*
 * Turns the differences of a comparison into report bytes, with one sink class per format, chosen
 * by makeReportWriter. The text writer puts out a heading when a section begins, while the TSV and
 * JSON writers ignore that call and take the section from each entry. All three append directly to
 * the buffer of the BufferedFile they were given and ask for a flush only after a complete line.
 * The page format is made by a writer of its own, which also receives the job.
 */
#include "engine/report_writer.h"

#include <array>
#include <string>

#include "engine/html_report.h"
#include "engine/locale_text.h"
#include "engine/messages.h"
#include "engine/unicode_text.h"

namespace moheng {
namespace {

class TextWriter final : public ReportWriter {
public:
    explicit TextWriter(BufferedFile& out) : m_out(out) {}

    // The report knows the five sections only; the jobs never ask for the others with it.
    void beginSection(DiffSection section) override {
        // Relies on the order of the enum: whatever comes after Modified gets no heading. A new
        // section with a heading needs both a place before that bound and a case in heading().
        if (section <= DiffSection::Modified) line(heading(section));
    }
    // The path goes out unescaped, so a line break inside a name also breaks the line in this
    // format.
    void entry(const Difference& difference) override { line(difference.path); }

private:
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
};

class TsvWriter final : public ReportWriter {
public:
    explicit TsvWriter(BufferedFile& out) : m_out(out) {}

    // Nothing to write here: each row names its own section, so rows stay complete when sorted or
    // filtered.
    void beginSection(DiffSection) override {}
    // The tabs are written even around empty fields, which keeps every column in its place. With
    // an unknown old time, for example, two tabs in a row stand between the path and the new time.
    void entry(const Difference& difference) override {
        std::string& buffer = m_out.buffer();
        buffer.append(sectionKey(difference.section));
        buffer.push_back('\t');
        appendEscaped(buffer, difference.path);
        buffer.push_back('\t');
        buffer.append(difference.oldTime);
        buffer.push_back('\t');
        buffer.append(difference.newTime);
        buffer.push_back('\t');
        buffer.append(sizeText(difference.oldSize));
        buffer.push_back('\t');
        buffer.append(sizeText(difference.newSize));
        buffer.push_back('\t');
        buffer.append(reasonKey(difference.reason));
        buffer.push_back('\t');
        appendEscaped(buffer, difference.oldPath);
        buffer.push_back('\n');
        m_out.flushIfLarge();
    }

private:
    // The backslash has to be escaped too, or the result would be ambiguous: a real tab becomes a
    // backslash and a t, while a backslash followed by a t in the name becomes two backslashes and
    // a t. Working byte by byte does not disturb UTF-8, whose multibyte sequences hold no byte
    // below 0x80.
    static void appendEscaped(std::string& out, std::string_view path) {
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
                    out.push_back(c);
            }
        }
    }

    BufferedFile& m_out;
};

// Standard base64 with padding, appended to out; empty input appends nothing. Three bytes give
// four digits, and the one or two left over are filled up with '='.
void appendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts a byte from 0x80 up could be sign-extended where char is signed, and
        // would spoil the higher bits of the group.
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (const int shift : {18, 12, 6, 0}) out.push_back(kDigits[(group >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // The leftover bytes take the top of the 24-bit group, as in a full one. The single byte 0xFF
    // gives 0xFF0000, so digits 63 and 48, written "/w=="; the two bytes 0xFF 0xFE give "//4=".
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kDigits[(group >> 6) & 63] : '=');
    out.push_back('=');
}

class JsonWriter final : public ReportWriter {
public:
    explicit JsonWriter(BufferedFile& out) : m_out(out) {}

    void beginSection(DiffSection) override {}
    // Builds one object by hand. The optional keys each bring their own trailing comma, so they
    // must stand before "old_time", which is always written.
    void entry(const Difference& difference) override {
        std::string& buffer = m_out.buffer();
        buffer.append("{\"section\":\"");
        buffer.append(sectionKey(difference.section));
        buffer.append("\",\"path\":\"");
        // Whether the path was valid is known only once it has been written, hence the exact bytes
        // follow it as a separate key.
        const bool valid = appendJsonString(buffer, difference.path);
        buffer.append("\",");
        if (!valid) {
            buffer.append("\"path_bytes\":\"");
            appendBase64(buffer, difference.path);
            buffer.append("\",");
        }
        // An empty old path means there is none, and the key is left out rather than given as
        // null.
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
        if (difference.reason == ChangeReason::None) {
            buffer.append("null");
        } else {
            buffer.push_back('"');
            buffer.append(reasonKey(difference.reason));
            buffer.push_back('"');
        }
        buffer.append("}\n");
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
                // Only one byte is dropped, so that a valid character starting at the very next
                // byte is still found. The bytes 'a', 0xFF, 'b' come out as a, U+FFFD, b, with
                // false returned.
                if (length == 0) {
                    out.append("\xEF\xBF\xBD");  // U+FFFD
                    valid = false;
                    text.remove_prefix(1);
                    continue;
                }
                out.append(text.substr(0, length));
                text.remove_prefix(length);
                // The sequence is already removed; falling through to the end of the loop would
                // drop one byte more.
                continue;
            }
            text.remove_prefix(1);
        }
        return valid;
    }
    // Only kNoSize becomes null; an empty file keeps its size of 0.
    static void appendSize(std::string& out, std::int64_t size) {
        out.append(size == kNoSize ? std::string("null") : std::to_string(size));
    }
    // Writes its own quotes, unlike appendJsonString, because null must stand without them.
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
};

}  // namespace

// The match is exact, case included; any other name gives nullopt, which leaves the complaint to
// the caller.
std::optional<ReportFormat> reportFormatNamed(std::string_view name) {
    if (name == "text") return ReportFormat::Text;
    if (name == "tsv") return ReportFormat::Tsv;
    if (name == "json") return ReportFormat::Json;
    if (name == "html") return ReportFormat::Html;
    return std::nullopt;
}

// Text leaves the switch for the last return, so the function has a result on every path.
std::unique_ptr<ReportWriter> makeReportWriter(ReportFormat format, BufferedFile& out,
                                               const ReportJob& job) {
    switch (format) {
        case ReportFormat::Html:
            return makeHtmlReportWriter(out, job);
        case ReportFormat::Tsv:
            return std::make_unique<TsvWriter>(out);
        case ReportFormat::Json:
            return std::make_unique<JsonWriter>(out);
        case ReportFormat::Text:
            break;
    }
    return std::make_unique<TextWriter>(out);
}

}  // namespace moheng
