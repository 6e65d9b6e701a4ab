#include "engine/listings/export_compare.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/number_text.h"
#include "engine/base/time_text.h"
#include "engine/listings/snapshot_export.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"
#include "engine/walk/attributes.h"
#include "engine/walk/folder_listing.h"

namespace moheng {
namespace {

enum Column : std::size_t {
    kPath,
    kType,
    kSize,
    kMtime,
    kCtime,
    kMode,
    kUid,
    kGid,
    kInode,
    kDevice,
    kLinkCount,
    kLinkTarget,
    kHashKind,
    kHash,
    kColumnCount
};
static_assert(kColumnCount == kExportColumns.size());

constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::size_t kStopCheckEvery = 4096;

// Lines of a descriptor, read in blocks; a line is valid until the next call.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) { m_buffer.resize(kReadBlock); }

    // False at the end, or on a failed read (error() then says why).
    bool next(std::string_view& line) {
        for (;;) {
            const char* start = m_buffer.data() + m_begin;
            if (const void* end = std::memchr(start, '\n', m_end - m_begin)) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - start);
                line = {start, length};
                m_begin += length + 1;
                return true;
            }
            if (m_ended) {
                if (m_begin == m_end) return false;
                line = {start, m_end - m_begin};  // a last line without its line end
                m_begin = m_end;
                return true;
            }
            refill();
        }
    }
    int error() const { return m_error; }

private:
    void refill() {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
        // A line longer than the buffer makes it grow: memory follows the longest line.
        if (m_end == m_buffer.size()) m_buffer.resize(m_buffer.size() * 2);
        const ssize_t got = sys::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            if (got < 0) m_error = errno;
            m_ended = true;
            return;
        }
        m_end += static_cast<std::size_t>(got);
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
    int m_error = 0;
};

using Fields = std::array<std::string_view, kColumnCount>;

bool splitRow(std::string_view line, Fields& fields) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        const std::size_t tab = line.find('\t', at);
        const bool last = i + 1 == kColumnCount;
        if (last != (tab == std::string_view::npos)) return false;
        fields[i] = line.substr(at, last ? std::string_view::npos : tab - at);
        at = tab + 1;
    }
    return !fields[kPath].empty();
}

std::optional<std::int64_t> number(std::string_view text) {
    return wholeNumber<std::int64_t>(text);
}

// Whole seconds of a time in nanoseconds, rounded down as the snapshot's time text is.
std::int64_t secondsOf(std::string_view nanoseconds) {
    const std::optional<std::int64_t> ns = number(nanoseconds);
    if (!ns) return kNoTime;
    constexpr std::int64_t kBillion = 1000000000;
    return *ns / kBillion - (*ns % kBillion < 0 ? 1 : 0);
}

// A row's fields that a comparison reads, parsed.
struct RowFacts {
    std::int64_t seconds = kNoTime;
    std::int64_t size = kNoSize;
};

bool validRow(const Fields& fields) {
    const std::string_view type = fields[kType];
    if (!type.empty() && type != "file" && type != "link" && type != "other") return false;
    return (fields[kSize].empty() || number(fields[kSize])) &&
           (fields[kMtime].empty() || number(fields[kMtime]));
}

RowFacts factsOf(const Fields& fields) {
    return {secondsOf(fields[kMtime]), number(fields[kSize]).value_or(kNoSize)};
}

// The attributes of a row, or unknown ones; the target is unescaped into storage.
Attributes attributesOf(const Fields& fields, std::string& targetStorage) {
    if (fields[kType].empty()) return {};
    std::string value(fields[kType]);
    for (const Column column : {kMode, kUid, kGid}) value.append(" ").append(fields[column]);
    std::optional<Attributes> parsed = parseAttributesValue(value);
    if (!parsed) return {};
    if (parsed->type() == EntryType::Link && unescapeExportText(fields[kLinkTarget], targetStorage))
        parsed->linkTarget = targetStorage;
    return *parsed;
}

bool sameAttributeTexts(const Fields& a, const Fields& b) {
    for (const Column column : {kType, kMode, kUid, kGid, kLinkTarget}) {
        if (a[column] != b[column]) return false;
    }
    return true;
}

bool unreadableHash(const Fields& row) {
    return row[kHashKind].empty() && row[kHash] == "unreadable";
}

// One table read row after row, each path checked to come after the one before.
class Table {
public:
    Table(int side, ExportCompareOutcome& outcome) : m_side(side), m_outcome(outcome) {}

    bool open(const std::string& path) {
        errno = 0;
        const platform::FileRead opened = platform::openRegularFile(path, m_file);
        if (opened.status != platform::FileReadStatus::Read)
            return fail(ExportTableFault::Unreadable, opened.error != 0 ? opened.error : ENOENT);
        m_reader = std::make_unique<LineReader>(m_file.get());
        std::string_view header;
        if (!m_reader->next(header)) {
            if (m_reader->error() != 0)
                return fail(ExportTableFault::Unreadable, m_reader->error());
            return fail(ExportTableFault::NotAnExport, 0);
        }
        m_line = 1;
        if (!isHeader(header)) return fail(ExportTableFault::NotAnExport, 0);
        return advance();
    }

    // Moves to the next row; false on a fault, which the outcome then holds.
    bool advance() {
        if (m_has) m_previous.assign(m_fields[kPath]);
        std::string_view line;
        m_has = m_reader->next(line);
        if (!m_has) {
            if (m_reader->error() != 0)
                return fail(ExportTableFault::Unreadable, m_reader->error());
            return true;
        }
        ++m_line;
        if (!splitRow(line, m_fields) || !validRow(m_fields))
            return fail(ExportTableFault::Damaged, 0);
        if (m_line > 2 && m_fields[kPath] <= m_previous)
            return fail(ExportTableFault::NotSorted, 0);
        m_row = line;
        return true;
    }

    bool has() const { return m_has; }
    const Fields& fields() const { return m_fields; }
    std::string_view row() const { return m_row; }
    std::uint64_t line() const { return m_line; }

    static bool isHeader(std::string_view line) {
        std::string header;
        for (const std::string_view column : kExportColumns) {
            if (!header.empty()) header.push_back('\t');
            header.append(column);
        }
        return line == header;
    }

private:
    bool fail(ExportTableFault fault, int error) {
        m_outcome = {ExportCompareStatus::Failed, fault, m_side, m_line, error};
        return false;
    }

    int m_side;
    ExportCompareOutcome& m_outcome;
    platform::FileDescriptor m_file;
    std::unique_ptr<LineReader> m_reader;
    Fields m_fields{};
    std::string_view m_row;
    std::string m_previous;
    std::uint64_t m_line = 0;
    bool m_has = false;
};

// A file of its own in $TMPDIR (else /tmp), gone once closed; nullptr when none can be made.
std::FILE* scratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : P_tmpdir;
    path += "/moheng-dircmp-compare-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    sys::unlink(path.c_str());
    std::FILE* file = ::fdopen(fd, "w+");
    if (file == nullptr) platform::closeKeepingErrno(fd);
    return file;
}

// Rows that wait for their section, in a scratch file.
class Scratch {
public:
    Scratch() : m_file(scratchFile()), m_madeError(m_file == nullptr ? errno : 0) {}
    ~Scratch() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Failed with errno of the call that failed, or of making the file.
    FileWrite put(std::string_view row) {
        if (m_file == nullptr) return FileWrite::failed(m_madeError);
        if (std::fwrite(row.data(), 1, row.size(), m_file) == row.size() &&
            std::fputc('\n', m_file) != EOF)
            return FileWrite::written();
        return FileWrite::failed(errno);
    }
    // The rows put, from the first; nothing once a put has failed.
    std::unique_ptr<LineReader> reread() {
        if (m_file == nullptr || std::fflush(m_file) != 0) return nullptr;
        if (::lseek(::fileno(m_file), 0, SEEK_SET) != 0) return nullptr;
        return std::make_unique<LineReader>(::fileno(m_file));
    }

private:
    std::FILE* m_file;
    int m_madeError;  // why no scratch file could be made
};

// A difference with the texts it points to.
struct Told {
    Difference difference;
    std::string path;
    std::string oldTime;
    std::string newTime;
    std::string oldTarget;
    std::string newTarget;
};

class ExportComparison {
public:
    ExportComparison(DifferenceSink& sink, const std::stop_token& stop,
                     const CompareOptions& options, ExportCompareOutcome& outcome)
        : m_sink(sink),
          m_stop(stop),
          m_options(options),
          m_outcome(outcome),
          m_old(0, outcome),
          m_new(1, outcome) {}

    void run(const std::string& oldPath, const std::string& newPath) {
        if (!m_old.open(oldPath) || !m_new.open(newPath)) return;
        // Each table tells by its first row whether it holds attributes; an empty one holds
        // nothing to tell apart, as an empty snapshot file.
        m_attributes = holdsAttributes(m_old) && holdsAttributes(m_new);
        m_sink.beginSection(DiffSection::Added);
        if (!merge()) return;
        if (!replay(m_deleted, DiffSection::Deleted, false)) return;
        if (!replay(m_modified, DiffSection::Modified, true)) return;
        if ((m_options.timeTolerance || m_options.ignoreHourShifts) &&
            !replay(m_forgiven, DiffSection::ModifiedWithinTolerance, true))
            return;
    }

private:
    static bool holdsAttributes(const Table& table) {
        return !table.has() || !table.fields()[kType].empty();
    }

    bool merge() {
        for (std::size_t i = 0; m_old.has() || m_new.has(); ++i) {
            if (i % kStopCheckEvery == 0 && m_stop.stop_requested()) return stopped();
            const int order = !m_old.has()   ? 1
                              : !m_new.has() ? -1
                                             : m_old.fields()[kPath].compare(m_new.fields()[kPath]);
            if (order > 0) {
                if (!tellAdded(m_new.fields()) || !m_new.advance()) return false;
            } else if (order < 0) {
                if (!spill(m_deleted, m_old.row()) || !m_old.advance()) return false;
            } else {
                if (!judgePair() || !m_old.advance() || !m_new.advance()) return false;
            }
        }
        return true;
    }

    bool tellAdded(const Fields& row) {
        Told told;
        if (!tell(told, DiffSection::Added, row, false)) return false;
        m_sink.entry(told.difference);
        return true;
    }

    // Fills the side's half of the difference; false for a path no export writes.
    bool tell(Told& told, DiffSection section, const Fields& row, bool old) {
        told.difference.section = section;
        if (!unescapeExportText(row[kPath], told.path)) return damaged(old ? 0 : 1);
        told.difference.path = told.path;
        const RowFacts facts = factsOf(row);
        std::string& time = old ? told.oldTime : told.newTime;
        time = timeText(facts.seconds);
        (old ? told.difference.oldTime : told.difference.newTime) = time;
        (old ? told.difference.oldSize : told.difference.newSize) = facts.size;
        if (m_attributes)
            (old ? told.difference.oldAttributes : told.difference.newAttributes) =
                attributesOf(row, old ? told.oldTarget : told.newTarget);
        return true;
    }

    // Which section the pair of rows goes to, if any: the rules of the snapshots' compare.
    bool judgePair() {
        const Fields& before = m_old.fields();
        const Fields& after = m_new.fields();
        if (!before[kHashKind].empty() && !after[kHashKind].empty() &&
            before[kHashKind] != after[kHashKind]) {
            m_outcome = {ExportCompareStatus::Failed, ExportTableFault::OtherHashes, 1,
                         m_new.line(), 0};
            return false;
        }
        const std::int64_t oldSeconds = secondsOf(before[kMtime]);
        const std::int64_t newSeconds = secondsOf(after[kMtime]);
        const bool timeChanged =
            oldSeconds != kNoTime && newSeconds != kNoTime && oldSeconds != newSeconds;
        const bool attributesChanged =
            m_attributes && !sameAttributeTexts(before, after) && attributesDiffer(before, after);
        if (!timeChanged && !attributesChanged && !hashChanged(before, after) &&
            !unreadable(before, after))
            return true;
        std::string pair(m_old.row());
        pair.push_back('\n');
        pair.append(m_new.row());
        return spill(sectionOf(before, after) == DiffSection::Modified ? m_modified : m_forgiven,
                     pair);
    }

    static bool attributesDiffer(const Fields& before, const Fields& after) {
        std::string oldTarget;
        std::string newTarget;
        return attributeChanges(attributesOf(before, oldTarget), attributesOf(after, newTarget)) !=
               0;
    }

    // Two digests of one kind that differ.
    static bool hashChanged(const Fields& before, const Fields& after) {
        return !before[kHashKind].empty() && before[kHashKind] == after[kHashKind] &&
               before[kHash] != after[kHash];
    }

    // A file one hashing side could not read, or neither could: it may have changed unseen.
    static bool unreadable(const Fields& before, const Fields& after) {
        const bool unread = unreadableHash(before) || unreadableHash(after);
        if (!unread && before[kHash].empty() == after[kHash].empty()) return false;
        const auto hashing = [](const Fields& row) {
            return !row[kHash].empty() || !row[kCtime].empty();
        };
        return hashing(before) && hashing(after);
    }

    DiffSection sectionOf(const Fields& before, const Fields& after) const {
        Told told;
        explain(told, before, after);
        return told.difference.section;
    }

    // The modified difference of a pair, with its reason, as the snapshots' compare gives it.
    void explain(Told& told, const Fields& before, const Fields& after) const {
        Difference& d = told.difference;
        d.section = DiffSection::Modified;
        const RowFacts oldFacts = factsOf(before);
        const RowFacts newFacts = factsOf(after);
        told.oldTime = timeText(oldFacts.seconds);
        told.newTime = timeText(newFacts.seconds);
        d.oldTime = told.oldTime;
        d.newTime = told.newTime;
        d.oldSize = oldFacts.size;
        d.newSize = newFacts.size;
        const bool timeChanged = oldFacts.seconds != kNoTime && newFacts.seconds != kNoTime &&
                                 oldFacts.seconds != newFacts.seconds;
        // Both sides' attributes are told where they differ, or beside a change of time.
        const bool bothHeld = m_attributes && !before[kType].empty() && !after[kType].empty();
        if (bothHeld && (!sameAttributeTexts(before, after) || timeChanged)) {
            d.oldAttributes = attributesOf(before, told.oldTarget);
            d.newAttributes = attributesOf(after, told.newTarget);
        }
        d.attributeChanges = attributeChanges(d.oldAttributes, d.newAttributes);
        const bool hashed = hashChanged(before, after);
        if (unreadable(before, after)) {
            d.reason = ChangeReason::Unreadable;
            return;
        }
        if (told.oldTime == told.newTime) {
            if (hashed) d.reason = ChangeReason::ContentTimeKept;
            return;
        }
        d.reason = explainChange(oldFacts.seconds, newFacts.seconds, d.oldSize, d.newSize);
        if (hashed) d.reason = ChangeReason::Content;
        if (d.attributeChanges != 0 || hashed) return;
        if (forgiven(d, oldFacts.seconds, newFacts.seconds))
            d.section = DiffSection::ModifiedWithinTolerance;
    }

    bool forgiven(const Difference& d, std::int64_t oldSeconds, std::int64_t newSeconds) const {
        const bool sameSize = d.oldSize != kNoSize && d.oldSize == d.newSize;
        const bool known = oldSeconds != kNoTime && newSeconds != kNoTime;
        const std::int64_t apart =
            oldSeconds > newSeconds ? oldSeconds - newSeconds : newSeconds - oldSeconds;
        const bool withinTolerance =
            m_options.timeTolerance && sameSize && known && apart <= *m_options.timeTolerance;
        return withinTolerance ||
               (m_options.ignoreHourShifts && d.reason == ChangeReason::HourShift);
    }

    bool spill(Scratch& scratch, std::string_view row) {
        const FileWrite put = scratch.put(row);
        if (put) return true;
        m_outcome = {ExportCompareStatus::Failed, ExportTableFault::ScratchFull, 0, 0, put.error};
        return false;
    }

    // The section's rows from its scratch file: one row each, or a pair of rows.
    bool replay(Scratch& scratch, DiffSection section, bool pairs) {
        m_sink.beginSection(section);
        const std::unique_ptr<LineReader> rows = scratch.reread();
        if (!rows) {
            m_outcome = {ExportCompareStatus::Failed, ExportTableFault::ScratchFull, 0, 0, errno};
            return false;
        }
        std::string_view line;
        std::string first;
        Fields before{};
        Fields after{};
        for (std::size_t i = 0; rows->next(line); ++i) {
            if (i % kStopCheckEvery == 0 && m_stop.stop_requested()) return stopped();
            Told told;
            if (!pairs) {
                splitRow(line, before);
                if (!tell(told, section, before, true)) return false;
                m_sink.entry(told.difference);
                continue;
            }
            first.assign(line);
            if (!rows->next(line)) break;
            splitRow(first, before);
            splitRow(line, after);
            explain(told, before, after);
            if (!unescapeExportText(after[kPath], told.path)) return damaged(1);
            told.difference.path = told.path;
            if (told.difference.section == section) m_sink.entry(told.difference);
        }
        if (rows->error() == 0) return true;
        m_outcome = {ExportCompareStatus::Failed, ExportTableFault::ScratchFull, 0, 0,
                     rows->error()};
        return false;
    }

    bool damaged(int side) {
        m_outcome = {ExportCompareStatus::Failed, ExportTableFault::Damaged, side, 0, 0};
        return false;
    }
    bool stopped() {
        m_outcome = {ExportCompareStatus::Stopped, ExportTableFault::None, 0, 0, 0};
        return false;
    }

    DifferenceSink& m_sink;
    const std::stop_token& m_stop;
    const CompareOptions& m_options;
    ExportCompareOutcome& m_outcome;
    Table m_old;
    Table m_new;
    bool m_attributes = false;
    Scratch m_deleted;
    Scratch m_modified;
    Scratch m_forgiven;
};

}  // namespace

bool unescapeExportText(std::string_view escaped, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == escaped.size()) return false;
        switch (escaped[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'x': {
                unsigned value = 0;
                const char* digits = escaped.data() + i + 1;
                if (i + 2 >= escaped.size() ||
                    std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2)
                    return false;
                out.push_back(static_cast<char>(value));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

ExportTableCheck checkExportTable(const std::string& path) {
    platform::FileDescriptor file;
    const platform::FileRead opened = platform::openRegularFile(path, file);
    if (opened.status == platform::FileReadStatus::NotRegular)
        return {ExportTableFault::NotAnExport};
    if (opened.status != platform::FileReadStatus::Read)
        return {ExportTableFault::Unreadable, opened.error};
    LineReader reader(file.get());
    std::string_view first;
    if (reader.next(first))
        return {Table::isHeader(first) ? ExportTableFault::None : ExportTableFault::NotAnExport};
    if (reader.error() == 0) return {ExportTableFault::NotAnExport};
    return {ExportTableFault::Unreadable, reader.error()};
}

ExportCompareOutcome compareExports(const std::string& oldPath, const std::string& newPath,
                                    DifferenceSink& sink, const std::stop_token& stop,
                                    const CompareOptions& options) {
    ExportCompareOutcome outcome;
    ExportComparison(sink, stop, options, outcome).run(oldPath, newPath);
    return outcome;
}

}  // namespace moheng
