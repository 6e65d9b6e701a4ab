#pragma once
// The journal of applying a plan: one line per step, appended before the step's effect can
// be seen (and flushed to the disk by then) and after it is complete (flushed with the
// next line that must be, since the entries themselves tell a step that was completed),
// so that after a crash the next apply (or undo) knows how far each action got. It holds
// all that undo needs, so that the plan itself may be gone by then:
//
//   ; moheng-dircmp journal v1
//   {"seal":"<the plan's>","a":"/srv/a","a_dev":..,"a_ino":..,"b":...} 0123456789abcdef
//   {"step":"begin","id":0,"do":"copy","to":"b","path":"x",...} 0123456789abcdef
//   {"step":"done","id":0,"size":..,...} ...
//
// Each line ends with the XXH3-64 of its object, so that a changed line is told from a
// sound one. Only the last line may be cut short (a crash during its write); it is ignored.
//
// Threads: a Journal is written by one thread; reading a journal file works from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/acting/json_line.h"
#include "engine/acting/plan.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"

namespace moheng {

inline constexpr std::string_view kJournalMagic = "; moheng-dircmp journal v1";

// What the journal knows of one action.
struct JournalAction {
    enum class State { Begun, Done, Skipped, Failed, Undone, Kept };
    State state = State::Begun;
    ActionKind kind = ActionKind::Copy;
    char to = 'b';
    std::string path;
    std::string temporary;                // the copy's name before it is renamed into place
    std::string trashPath;                // the trash folder, for a removal or a replacement
    std::string trashName;                // the name in its files/
    SeenStat target;                      // the entry removed or replaced, as the plan saw it
    std::optional<std::uint64_t> staged;  // inode of the copy, written and checked
    SeenStat result;                      // what the action left at the path (done)
    std::string why;                      // skipped, failed, kept
    std::size_t order = 0;                // the order in which actions began
};

struct JournalHead {
    std::string seal;
    std::string folderA;
    std::string folderB;
    FolderIdentity identityA;
    FolderIdentity identityB;
};

enum class JournalReadStatus { Read, Missing, Unreadable, Damaged };

struct JournalRead {
    JournalReadStatus status = JournalReadStatus::Unreadable;
    int error = 0;
    std::string why;
    JournalHead head;
    std::map<std::uint64_t, JournalAction> actions;  // by the action's number in the plan
};

JournalRead readJournal(const std::string& path);

// Appends lines, each flushed to the disk before append returns.
class JournalWriter {
public:
    // Opens the journal for appending; creates it with the head when missing. Failed, with
    // the errno, when it cannot (EINVAL: no line of it is whole, so it is none of ours).
    FileWrite open(const std::string& path, const JournalHead& head);
    // Failed when the line could not be written whole and flushed.
    FileWrite append(const JsonLineWriter& line);
    // Appends a line whose loss a crash could not hurt (what was done, when the entries
    // themselves tell it): it reaches the disk with the next append, or with flush.
    FileWrite appendLater(const JsonLineWriter& line);
    FileWrite flush();

private:
    platform::FileDescriptor m_file;
};

}  // namespace moheng
