#include "engine/acting/journal.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>

#include "engine/base/number_text.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

constexpr std::size_t kLongestJournal = std::size_t{1} << 32;

std::string checkOf(std::string_view object) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(object.data(), object.size())));
    return hex;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = sys::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Fills size bytes from at, as a read may give fewer or be interrupted; false with errno
// when a read fails, or with EINVAL when the file ends first (cut meanwhile).
bool readAllAt(int fd, char* buffer, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = sys::pread(fd, buffer, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EINVAL;
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

std::optional<ActionKind> kindNamed(std::string_view name) {
    for (const ActionKind kind : {ActionKind::MakeFolder, ActionKind::Copy, ActionKind::Replace,
                                  ActionKind::Trash, ActionKind::RemoveFolder}) {
        if (actionKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

SeenStat statFrom(const JsonLine& line, const std::string& prefix) {
    SeenStat stat;
    stat.size = line.number(prefix + "size").value_or(-1);
    stat.modifiedNs = line.number(prefix + "mtime_ns").value_or(0);
    stat.changedNs = line.number(prefix + "ctime_ns").value_or(0);
    stat.inode = static_cast<std::uint64_t>(line.number(prefix + "inode").value_or(0));
    stat.mode = static_cast<std::uint32_t>(line.number(prefix + "mode").value_or(0));
    return stat;
}

// Applies one step line to what is known; false when it makes no sense there.
bool takeStep(const JsonLine& line, JournalRead& read, std::size_t order) {
    const auto step = line.text("step");
    const auto id = line.number("id");
    if (!step || !id || *id < 0) return false;
    const auto number = static_cast<std::uint64_t>(*id);
    if (*step == "begin") {
        JournalAction action;
        const auto kind = line.text("do");
        const auto to = line.text("to");
        const auto path = line.text("path");
        if (!kind || !kindNamed(*kind) || !to || (*to != "a" && *to != "b") || !path ||
            !isPlainRelativePath(*path))
            return false;
        action.kind = *kindNamed(*kind);
        action.to = (*to)[0];
        action.path = *path;
        action.temporary = line.text("temp").value_or("");
        action.trashPath = line.text("trash_dir").value_or("");
        action.trashName = line.text("trash_name").value_or("");
        if (action.temporary.find('/') != std::string::npos ||
            action.trashName.find('/') != std::string::npos)
            return false;
        action.target = statFrom(line, "target_");
        action.order = order;
        // A second begin (apply run again after a failure) starts the action afresh.
        read.actions[number] = std::move(action);
        return true;
    }
    auto found = read.actions.find(number);
    if (found == read.actions.end()) {
        // An action found changed (or failing) before it was begun: nothing of it was done.
        if (*step != "skipped" && *step != "failed") return false;
        JournalAction never;
        never.order = order;
        found = read.actions.emplace(number, std::move(never)).first;
    }
    JournalAction& action = found->second;
    action.why = line.text("why").value_or("");
    if (*step == "staged") {
        const auto inode = line.number("inode");
        if (!inode) return false;
        action.staged = static_cast<std::uint64_t>(*inode);
    } else if (*step == "done") {
        action.state = JournalAction::State::Done;
        action.result = statFrom(line, "");
    } else if (*step == "skipped") {
        action.state = JournalAction::State::Skipped;
    } else if (*step == "failed") {
        action.state = JournalAction::State::Failed;
    } else if (*step == "undone") {
        action.state = JournalAction::State::Undone;
    } else if (*step == "kept") {
        action.state = JournalAction::State::Kept;
    } else {
        return false;
    }
    return true;
}

}  // namespace

JournalRead readJournal(const std::string& path) {
    JournalRead read;
    std::string bytes;
    const platform::FileRead file = platform::readRegularFile(path, [&](std::string_view block) {
        bytes.append(block);
        return bytes.size() < kLongestJournal;
    });
    read.error = file.error;
    if (file.status == platform::FileReadStatus::Missing) {
        read.status = JournalReadStatus::Missing;
        return read;
    }
    if (file.status != platform::FileReadStatus::Read) return read;
    read.status = JournalReadStatus::Damaged;
    if (!bytes.starts_with(std::string(kJournalMagic) + "\n")) {
        read.why = "it is no journal of ours";
        return read;
    }
    std::string_view rest = std::string_view(bytes).substr(kJournalMagic.size() + 1);
    std::size_t lineNumber = 1;
    bool headRead = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // cut short by a crash: never acted on
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        ++lineNumber;
        const std::size_t space = line.rfind(' ');
        const std::string_view object = line.substr(0, space == std::string_view::npos ? 0 : space);
        const std::optional<JsonLine> parsed =
            space != std::string_view::npos && line.substr(space + 1) == checkOf(object)
                ? parseJsonLine(object)
                : std::nullopt;
        if (!parsed) {
            read.why = "line " + std::to_string(lineNumber) + " was changed or damaged";
            return read;
        }
        if (!headRead) {
            JournalHead& head = read.head;
            head.seal = parsed->text("seal").value_or("");
            head.folderA = parsed->text("a").value_or("");
            head.folderB = parsed->text("b").value_or("");
            head.identityA = {static_cast<std::uint64_t>(parsed->number("a_dev").value_or(0)),
                              static_cast<std::uint64_t>(parsed->number("a_ino").value_or(0))};
            head.identityB = {static_cast<std::uint64_t>(parsed->number("b_dev").value_or(0)),
                              static_cast<std::uint64_t>(parsed->number("b_ino").value_or(0))};
            if (head.seal.empty() || !head.folderA.starts_with('/')) {
                read.why = "its head names no plan";
                return read;
            }
            headRead = true;
            continue;
        }
        if (!takeStep(*parsed, read, lineNumber)) {
            read.why = "line " + std::to_string(lineNumber) + " is no step of an action begun";
            return read;
        }
    }
    if (!headRead) {
        read.why = "its head is missing";
        return read;
    }
    read.status = JournalReadStatus::Read;
    return read;
}

FileWrite JournalWriter::open(const std::string& path, const JournalHead& head) {
    const auto failedNow = [] { return FileWrite::failed(errno); };
    m_file.reset(sys::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (m_file.valid()) {
        JsonLineWriter line;
        line.text("seal", head.seal)
            .text("a", head.folderA)
            .number("a_dev", static_cast<std::int64_t>(head.identityA.device))
            .number("a_ino", static_cast<std::int64_t>(head.identityA.inode))
            .text("b", head.folderB)
            .number("b_dev", static_cast<std::int64_t>(head.identityB.device))
            .number("b_ino", static_cast<std::int64_t>(head.identityB.inode));
        const std::string object = line.done();
        if (!writeAll(m_file.get(),
                      std::string(kJournalMagic) + "\n" + object + " " + checkOf(object) + "\n") ||
            sys::fsync(m_file.get()) != 0) {
            // Made just now and holding no whole head, it would refuse every later run.
            const int error = errno;
            m_file.reset();
            sys::unlink(path.c_str());
            return FileWrite::failed(error);
        }
        // The journal's own name is on the disk before any action is begun.
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const platform::FileDescriptor parent(
            sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid() || sys::fsync(parent.get()) != 0) return failedNow();
        return FileWrite::written();
    }
    if (errno != EEXIST) return failedNow();
    m_file.reset(sys::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!m_file.valid()) return failedNow();
    // A line cut short by a crash is cut off, so that the next one starts a line of its own.
    off_t end = ::lseek(m_file.get(), 0, SEEK_END);
    if (end < 0) return failedNow();
    char block[4096];
    while (end > 0) {
        const off_t from = end > static_cast<off_t>(sizeof block) ? end - sizeof block : 0;
        const auto n = static_cast<std::size_t>(end - from);
        if (!readAllAt(m_file.get(), block, n, from)) return failedNow();
        std::size_t at = n;
        while (at > 0 && block[at - 1] != '\n') --at;
        if (at > 0) {
            const off_t whole = from + static_cast<off_t>(at);
            const off_t size = ::lseek(m_file.get(), 0, SEEK_END);
            if (whole != size &&
                (sys::ftruncate(m_file.get(), whole) != 0 || sys::fsync(m_file.get()) != 0))
                return failedNow();
            return FileWrite::written();
        }
        end = from;
    }
    return FileWrite::failed(EINVAL);  // not even the first line is whole: no journal of ours
}

FileWrite JournalWriter::append(const JsonLineWriter& line) {
    if (const FileWrite written = appendLater(line); !written) return written;
    return flush();
}

FileWrite JournalWriter::appendLater(const JsonLineWriter& line) {
    const std::string object = line.done();
    if (!writeAll(m_file.get(), object + " " + checkOf(object) + "\n"))
        return FileWrite::failed(errno);
    return FileWrite::written();
}

FileWrite JournalWriter::flush() {
    if (sys::fdatasync(m_file.get()) != 0) return FileWrite::failed(errno);
    return FileWrite::written();
}

}  // namespace moheng
