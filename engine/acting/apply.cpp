#include "engine/acting/apply.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/acting/acting_state.h"
#include "engine/acting/beneath.h"
#include "engine/acting/copy_batch.h"
#include "engine/acting/copy_file.h"
#include "engine/acting/journal.h"
#include "engine/acting/plan.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

using namespace acting;
using platform::FileDescriptor;
using platform::TrashFolder;
using State = JournalAction::State;

// Removals, and copies (of files the target lacks or replacing one), whose journal lines are
// flushed together; a group of copies also reaches the disk with one flush, and its files are
// open together.
constexpr std::uint64_t kTrashGroup = 256;
constexpr std::uint64_t kCopyGroupMost = 1024;
constexpr std::uint64_t kCopyGroupBytes = std::uint64_t{1024} << 20;
// Folders made together: their lines flushed once, the folders with the copies made in them.
constexpr std::uint64_t kFolderGroup = 1024;

// A group's copies are open together until they are read back, with a folder or two each:
// a quarter of the descriptors this process may have leaves room for the rest.
std::uint64_t copyGroupMost() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
    return std::clamp<std::uint64_t>(limit.rlim_cur / 4, 16, kCopyGroupMost);
}

std::string temporaryName(std::string_view seal, std::uint64_t id) {
    return ".unfinished-moheng-dircmp-" + std::string(seal.substr(0, 8)) + "-" + std::to_string(id);
}

class Applier {
public:
    Applier(Plan plan, const ApplyRequest& request, const ActingHooks& hooks)
        : m_plan(std::move(plan)), m_trashes(request.trash), m_hooks(hooks) {}

    ActingResult run(const std::string& journalPath, std::stop_token stop) {
        const JournalHead head{m_plan.seal, m_plan.folderA, m_plan.folderB, m_plan.identityA,
                               m_plan.identityB};
        if (auto why = openFolders(head, m_folders)) return trouble(*why);
        const JournalRead earlier = readJournal(journalPath);
        if (earlier.status == JournalReadStatus::Damaged)
            return trouble("the journal " + journalPath + " cannot be used: " + earlier.why);
        if (earlier.status == JournalReadStatus::Unreadable)
            return trouble("the journal " + journalPath +
                           " cannot be read: " + errorText(earlier.error));
        if (earlier.status == JournalReadStatus::Read && earlier.head.seal != m_plan.seal)
            return trouble("the journal " + journalPath + " belongs to another plan");
        if (auto why = freeSpaceProblem(earlier)) return trouble(*why);
        if (const FileWrite opened = m_journal.open(journalPath, head); !opened)
            return trouble("the journal " + journalPath +
                           " cannot be written: " + errorText(opened.error));
        step();

        ActingProgress progress;
        progress.filesTotal = m_plan.actions.size();
        progress.bytesTotal = bytesToCopy(m_plan);
        const auto fresh = [&](std::uint64_t id, Group group) {
            return groupOf(m_plan.actions[id].kind) == group && !earlier.actions.contains(id);
        };
        for (std::uint64_t id = 0; id < m_plan.actions.size() || stop.stop_requested();) {
            if (stop.stop_requested()) {
                syncAll();
                m_journal.flush();
                m_result.outcome = ActingOutcome::Stopped;
                return m_result;
            }
            // Removals, copies and folders not begun before go in groups, whose lines reach
            // the disk at once.
            const Group group = groupOf(m_plan.actions[id].kind);
            if (group != Group::None && fresh(id, group)) {
                std::uint64_t bytes = 0;
                const std::uint64_t end = groupEnd(id, fresh, bytes);
                const std::uint64_t filesBefore = progress.filesDone;
                const std::uint64_t bytesBefore = progress.bytesDone;
                const bool ended = group == Group::Removals ? !trashGroup(id, end, progress)
                                   : group == Group::Copies
                                       ? !copyGroup(id, end, progress, stop)
                                       : !makeFolderGroup(id, end, progress, stop);
                // Those skipped or failed count as handled too.
                if (!stop.stop_requested()) {
                    progress.filesDone = filesBefore + (end - id);
                    progress.bytesDone = bytesBefore + bytes;
                    if (m_hooks.progress) m_hooks.progress(progress);
                }
                id = end;
                if (ended) break;
                continue;
            }
            const Action& action = m_plan.actions[id];
            const auto known = earlier.actions.find(id);
            const bool copies =
                action.kind == ActionKind::Copy || action.kind == ActionKind::Replace;
            const bool ended =
                !actOn(id, action, known == earlier.actions.end() ? nullptr : &known->second);
            ++progress.filesDone;
            if (copies) progress.bytesDone += static_cast<std::uint64_t>(action.source.size);
            if (m_hooks.progress) m_hooks.progress(progress);
            ++id;
            if (ended) break;
        }
        // The names moved and made reach the disk together, once: until then the journal
        // lines that say what was done may be lost, and settle reads it from the entries.
        const int unsynced = syncAll();
        if (m_journalFailed == 0) m_journalFailed = m_journal.flush().error;
        if (m_journalFailed != 0)
            return trouble("the journal " + journalPath + " cannot be written: " +
                           errorText(m_journalFailed) + "; the run ended there");
        if (unsynced != 0) return trouble(notOnTheDisk(unsynced));
        m_result.outcome = endOutcome(m_result);
        return m_result;
    }

private:
    // The kinds of action done in groups: copies of files the target lacks and replacements
    // go together, as a plan interleaves them by path.
    enum class Group { None, Removals, Copies, Folders };
    static Group groupOf(ActionKind kind) {
        switch (kind) {
            case ActionKind::Trash:
                return Group::Removals;
            case ActionKind::Copy:
            case ActionKind::Replace:
                return Group::Copies;
            case ActionKind::MakeFolder:
                return Group::Folders;
            case ActionKind::RemoveFolder:
                return Group::None;
        }
        return Group::None;
    }

    // The end of the group of fresh actions that starts at begin; bytes gets what its copies
    // hold.
    template <typename Fresh>
    std::uint64_t groupEnd(std::uint64_t begin, const Fresh& fresh, std::uint64_t& bytes) const {
        const Group group = groupOf(m_plan.actions[begin].kind);
        const std::uint64_t most = group == Group::Removals ? kTrashGroup
                                   : group == Group::Copies ? copyGroupMost()
                                                            : kFolderGroup;
        std::uint64_t end = begin;
        while (end < m_plan.actions.size() && end - begin < most && fresh(end, group) &&
               (group != Group::Copies || end == begin || bytes < kCopyGroupBytes))
            bytes += static_cast<std::uint64_t>(
                std::max<std::int64_t>(m_plan.actions[end++].source.size, 0));
        if (group != Group::Copies) bytes = 0;
        return end;
    }

    ActingResult trouble(std::string why) { return endInTrouble(m_result, std::move(why)); }

    void step() {
        if (m_hooks.afterStep) m_hooks.afterStep();
    }

    int syncAll() { return syncToDisk(m_folders, m_trashes); }

    // A journal line; a failure to write one ends the run, since nothing may be done that
    // the journal does not know of.
    bool record(const JsonLineWriter& line) {
        if (const FileWrite written = m_journal.append(line); !written) {
            m_journalFailed = written.error;
            return false;
        }
        step();
        return true;
    }

    std::optional<std::string> freeSpaceProblem(const JournalRead& earlier) {
        for (const char side : {'a', 'b'}) {
            if (m_folders.path(side).empty()) continue;
            std::uint64_t needed = 0;
            for (std::uint64_t id = 0; id < m_plan.actions.size(); ++id) {
                const Action& action = m_plan.actions[id];
                const auto known = earlier.actions.find(id);
                if (action.to != side ||
                    (known != earlier.actions.end() && known->second.state == State::Done))
                    continue;
                if (action.kind == ActionKind::Copy || action.kind == ActionKind::Replace)
                    needed += (static_cast<std::uint64_t>(action.source.size) + 4095) / 4096 * 4096;
            }
            if (needed == 0) continue;
            struct statvfs vfs;
            if (::fstatvfs(m_folders.top(side), &vfs) != 0) continue;
            const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
            if (needed > free)
                return "not enough free space in " + m_folders.path(side) + ": the copies need " +
                       std::to_string(needed) + " bytes, " + std::to_string(free) + " are free";
        }
        return std::nullopt;
    }

    void tell(const Action& action, std::string_view what, const std::string& why) {
        m_result.told.push_back(std::string(what) + " " + std::string(actionKindName(action.kind)) +
                                " " + fullPath(m_folders, action.to, action.path) + ": " + why);
    }

    // Skipped: told and journaled; false only when the journal cannot be written.
    bool skip(std::uint64_t id, const Action& action, const std::string& why) {
        ++m_result.skipped;
        tell(action, "skipped", why);
        return record(stepLine("skipped", id).text("why", why));
    }

    bool fail(std::uint64_t id, const Action& action, const std::string& why, int error) {
        ++m_result.failed;
        const std::string text = why + (error != 0 ? ": " + errorText(error) : "");
        tell(action, "failed", text);
        if (!record(stepLine("failed", id).text("why", text))) return false;
        return !endsTheRun(error);
    }

    // What an action left is plain from the entries themselves (settle reads it there), so
    // its line need not reach the disk before the next action's first line takes it along.
    bool done(std::uint64_t id, const SeenStat& result) {
        ++m_result.done;
        JsonLineWriter line = stepLine("done", id);
        addStat(line, "", result);
        if (const FileWrite written = m_journal.appendLater(line); !written) {
            m_journalFailed = written.error;
            return false;
        }
        step();
        return true;
    }

    // A replacement cut short after the file replaced got its second name in the trash: taking
    // that name back changed the file's ctime, and nothing else of it.
    static bool sameButForCtime(const Action& action, SeenStat now) {
        if (action.kind != ActionKind::Replace) return false;
        now.changedNs = action.target.changedNs;
        return sameEntry(action.target, now);
    }

    static Action withCtimeOf(Action action, const SeenStat& now) {
        action.target.changedNs = now.changedNs;
        return action;
    }

    // One action; false when the run must end (the journal cannot be written, or the disk
    // is full or read-only).
    bool actOn(std::uint64_t id, const Action& action, const JournalAction* known) {
        bool takenBack = false;
        if (known != nullptr) {
            switch (known->state) {
                case State::Done:
                case State::Skipped:
                    ++m_result.already;
                    return true;
                case State::Undone:
                case State::Kept:
                    ++m_result.skipped;
                    tell(action, "skipped", "it was undone; make a new plan");
                    return true;
                case State::Failed:
                    break;  // tried again
                case State::Begun: {
                    SeenStat result;
                    std::string why;
                    switch (settle(*known, m_folders, m_trashes, result, why)) {
                        case Settled::Completed:
                            return done(id, result);
                        case Settled::RolledBack:
                            takenBack = true;
                            break;
                        case Settled::Unknown:
                            return fail(id, action, why, 0);
                    }
                    break;
                }
            }
        }
        const int top = m_folders.top(action.to);
        std::string name;
        const FileDescriptor parent = openParentBeneath(top, action.path, name);
        if (!parent.valid()) {
            return folderNotOpened(id, action);
        }
        const std::optional<SeenStat> now = statAt(parent.get(), name);
        if (!now) return fail(id, action, "it cannot be looked at", errno);
        switch (action.kind) {
            case ActionKind::Copy:
            case ActionKind::MakeFolder:
                if (now->present()) return skip(id, action, "it appeared since the plan was made");
                break;
            case ActionKind::Replace:
            case ActionKind::Trash:
                if (!now->present()) return skip(id, action, "it vanished since the plan was made");
                if (!sameEntry(action.target, *now) &&
                    !(takenBack && sameButForCtime(action, *now)))
                    return skip(id, action, "it changed since the plan was made");
                break;
            case ActionKind::RemoveFolder:
                if (!now->present()) return skip(id, action, "it vanished since the plan was made");
                if (!S_ISDIR(now->mode) || now->inode != action.target.inode)
                    return skip(id, action, "it changed since the plan was made");
                break;
        }
        switch (action.kind) {
            case ActionKind::Copy:
            case ActionKind::Replace:
                return copy(id, takenBack ? withCtimeOf(action, *now) : action, parent.get(), name);
            case ActionKind::Trash:
                return trash(id, action, parent.get(), name);
            case ActionKind::MakeFolder:
                return makeFolder(id, action, parent.get(), name);
            case ActionKind::RemoveFolder:
                return removeFolder(id, action, parent.get(), name);
        }
        return true;
    }

    JsonLineWriter beginLine(std::uint64_t id, const Action& action, const std::string& temporary,
                             const TrashFolder* trash, const std::string& trashName) {
        JsonLineWriter line = stepLine("begin", id);
        line.text("do", actionKindName(action.kind))
            .text("to", std::string(1, action.to))
            .text("path", action.path);
        if (!temporary.empty()) line.text("temp", temporary);
        if (trash != nullptr) line.text("trash_dir", trash->path).text("trash_name", trashName);
        addStat(line, "target_", action.target);
        return line;
    }

    TrashFolder* trashFor(int parent, const Action& action) {
        struct stat st;
        if (sys::fstat(parent, &st) != 0) return nullptr;
        const std::size_t slash = action.path.rfind('/');
        std::string folder = m_folders.path(action.to);
        if (slash != std::string::npos) folder.append("/").append(action.path, 0, slash);
        return m_trashes.forDevice(st.st_dev, folder);
    }

    static std::string leafName(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    bool copy(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        std::string sourceName;
        const FileDescriptor source =
            openParentBeneath(m_folders.top(action.from), action.path, sourceName);
        if (!source.valid()) return skip(id, action, "the source vanished");
        TrashFolder* trash = nullptr;
        std::string trashName;
        if (action.kind == ActionKind::Replace) {
            trash = trashFor(parent, action);
            if (trash == nullptr)
                return fail(id, action, "the trash of its file system cannot be had", errno);
            const std::optional<std::string> free = platform::freeTrashName(*trash, name);
            if (!free) return fail(id, action, "the trash cannot be looked into", errno);
            trashName = *free;
        }
        const std::string temporary = temporaryName(m_plan.seal, id);
        removeTemporary(parent, temporary);
        if (!record(beginLine(id, action, temporary, trash, trashName))) return false;
        const Copied copied =
            copyEntry(source.get(), sourceName, parent, temporary, action, m_hooks);
        if (copied.changed) return skip(id, action, copied.why);
        if (!copied.ok) return fail(id, action, copied.why, copied.error);
        if (!record(
                stepLine("staged", id).number("inode", static_cast<std::int64_t>(copied.inode))))
            return false;
        return placeCopy(id, action, parent, temporary, name, trash, trashName, copied.bytes);
    }

    // Renames a staged copy into place; a replacement first gives the file it replaces a
    // second name in the trash, once it is seen to be as the plan saw it still. false when
    // the run must end.
    bool placeCopy(std::uint64_t id, const Action& action, int parent, const std::string& temporary,
                   const std::string& name, TrashFolder* trash, const std::string& trashName,
                   std::uint64_t bytes) {
        if (action.kind == ActionKind::Replace) {
            const std::optional<SeenStat> now = statAt(parent, name);
            if (!now || !sameEntry(action.target, *now)) {
                removeTemporary(parent, temporary);
                return skip(id, action, "it changed while the copy was made");
            }
            if (const FileWrite info = platform::writeTrashInfo(
                    *trash, trashName, fullPath(m_folders, action.to, action.path), nowSeconds());
                !info) {
                removeTemporary(parent, temporary);
                return fail(id, action, "it cannot go to the trash", info.error);
            }
            step();
            // A second name in the trash first, so that the path is never without a file.
            if (sys::linkat(parent, name.c_str(), trash->files.get(), trashName.c_str(), 0) != 0 &&
                sys::renameat(parent, name.c_str(), trash->files.get(), trashName.c_str()) != 0) {
                const int error = errno;
                removeTemporary(parent, temporary);
                platform::removeTrashInfo(*trash, trashName);
                return fail(id, action, "it cannot go to the trash", error);
            }
            step();
            if (sys::renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
                const int error = errno;
                std::string why;
                SeenStat ignored;
                JournalAction begun;
                begun.kind = action.kind;
                begun.to = action.to;
                begun.path = action.path;
                begun.temporary = temporary;
                begun.trashPath = trash->path;
                begun.trashName = trashName;
                begun.target = action.target;
                settle(begun, m_folders, m_trashes, ignored, why);
                return fail(id, action, "the copy cannot be put in its place", error);
            }
        } else if (sys::renameat2(parent, temporary.c_str(), parent, name.c_str(),
                                  RENAME_NOREPLACE) != 0) {
            const int error = errno;
            removeTemporary(parent, temporary);
            if (error == EEXIST) return skip(id, action, "it appeared while the copy was made");
            return fail(id, action, "the copy cannot be put in its place", error);
        }
        step();
        m_result.bytesCopied += bytes;
        const std::optional<SeenStat> result = statAt(parent, name);
        return done(id, result.value_or(SeenStat{}));
    }

    bool trash(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        TrashFolder* trash = trashFor(parent, action);
        if (trash == nullptr)
            return fail(id, action, "the trash of its file system cannot be had", errno);
        const std::optional<std::string> free = platform::freeTrashName(*trash, name);
        if (!free) return fail(id, action, "the trash cannot be looked into", errno);
        const std::string& trashName = *free;
        if (!record(beginLine(id, action, {}, trash, trashName))) return false;
        if (const FileWrite info = platform::writeTrashInfo(
                *trash, trashName, fullPath(m_folders, action.to, action.path), nowSeconds());
            !info)
            return fail(id, action, "it cannot go to the trash", info.error);
        step();
        if (sys::renameat(parent, name.c_str(), trash->files.get(), trashName.c_str()) != 0) {
            const int error = errno;
            platform::removeTrashInfo(*trash, trashName);
            return fail(id, action, "it cannot go to the trash", error);
        }
        step();
        return done(id, {});
    }

    struct CachedFolder {
        std::shared_ptr<FileDescriptor> fd;
        int error = 0;  // why it could not be opened
    };
    using FolderCache = std::map<std::pair<char, std::string>, CachedFolder>;

    struct ReadyCopy {
        std::uint64_t id;
        std::shared_ptr<FileDescriptor> parent;
        std::shared_ptr<FileDescriptor> source;
        std::string name;
        std::string temporary;
        TrashFolder* trash;  // a replacement's, where the file it replaces goes
        std::string trashName;
    };
    // The names in the trash that a group's actions have chosen and not yet taken.
    using HeldTrashNames = std::set<std::pair<const TrashFolder*, std::string>>;

    // The target's folder could not be opened (errno says why): a skip when a folder on the
    // way is gone, else a failure. Whether the run goes on.
    bool folderNotOpened(std::uint64_t id, const Action& action) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return skip(id, action, "a folder on its way vanished or is no folder now");
        return fail(id, action, "its folder cannot be opened", errno);
    }

    // Whether the target is there as the plan saw it; a skip told when not (going says
    // whether the run goes on).
    bool stillAsPlanned(std::uint64_t id, const Action& action, const SeenStat& now, bool& going) {
        if (!now.present()) {
            going = skip(id, action, "it vanished since the plan was made");
            return false;
        }
        if (!sameEntry(action.target, now)) {
            going = skip(id, action, "it changed since the plan was made");
            return false;
        }
        return true;
    }

    struct HeldTrashName {
        TrashFolder* trash;
        std::string name;
    };

    // The trash of the target's file system and a free name in it that no other action of
    // the group holds, now held; nothing once the failure is told (going says whether the
    // run goes on).
    std::optional<HeldTrashName> holdTrashName(std::uint64_t id, const Action& action, int parent,
                                               const std::string& name, HeldTrashNames& held,
                                               bool& going) {
        TrashFolder* trash = trashFor(parent, action);
        if (trash == nullptr) {
            going = fail(id, action, "the trash of its file system cannot be had", errno);
            return std::nullopt;
        }
        std::optional<std::string> free =
            platform::freeTrashName(*trash, name, [&](const std::string& n) {
                return held.contains({trash, n});
            });
        if (!free) {
            going = fail(id, action, "the trash cannot be looked into", errno);
            return std::nullopt;
        }
        held.insert({trash, *free});
        return HeldTrashName{trash, std::move(*free)};
    }

    // The folder that holds the entry at path on side, opened once for the whole group;
    // invalid with errno when it cannot be.
    std::shared_ptr<FileDescriptor> folderOf(FolderCache& folders, char side,
                                             const std::string& path) {
        const std::size_t slash = path.rfind('/');
        CachedFolder& folder =
            folders[{side, slash == std::string::npos ? "" : path.substr(0, slash)}];
        if (!folder.fd) {
            std::string ignored;
            folder.fd = std::make_shared<FileDescriptor>(
                openParentBeneath(m_folders.top(side), path, ignored));
            folder.error = folder.fd->valid() ? 0 : errno;
        }
        errno = folder.error;
        return folder.fd;
    }

    bool flushJournal() {
        const FileWrite flushed = m_journal.flush();
        if (flushed) return true;
        m_journalFailed = flushed.error;
        return false;
    }

    // Checks each copy of [begin, end) and writes its begin line, not yet flushed, with the
    // name in the trash a replacement's target is to have; going turns false when the run
    // must end.
    void beginCopies(std::uint64_t begin, std::uint64_t end, FolderCache& folders,
                     HeldTrashNames& held, std::vector<ReadyCopy>& ready, bool& going) {
        for (std::uint64_t id = begin; id < end && going; ++id) {
            const Action& action = m_plan.actions[id];
            const std::string name = leafName(action.path);
            const std::shared_ptr<FileDescriptor> parent =
                folderOf(folders, action.to, action.path);
            if (!parent->valid()) {
                going = folderNotOpened(id, action);
                continue;
            }
            const std::shared_ptr<FileDescriptor> source =
                folderOf(folders, action.from, action.path);
            if (!source->valid()) {
                going = skip(id, action, "the source vanished");
                continue;
            }
            const std::optional<SeenStat> now = statAt(parent->get(), name);
            if (!now) {
                going = fail(id, action, "it cannot be looked at", errno);
                continue;
            }
            TrashFolder* trash = nullptr;
            std::string trashName;
            if (action.kind == ActionKind::Copy) {
                if (now->present()) {
                    going = skip(id, action, "it appeared since the plan was made");
                    continue;
                }
            } else {
                if (!stillAsPlanned(id, action, *now, going)) continue;
                std::optional<HeldTrashName> kept =
                    holdTrashName(id, action, parent->get(), name, held, going);
                if (!kept) continue;
                trash = kept->trash;
                trashName = std::move(kept->name);
            }
            const std::string temporary = temporaryName(m_plan.seal, id);
            removeTemporary(parent->get(), temporary);
            if (const FileWrite written =
                    m_journal.appendLater(beginLine(id, action, temporary, trash, trashName));
                !written) {
                m_journalFailed = written.error;
                going = false;
                return;
            }
            ready.push_back({id, parent, source, name, temporary, trash, trashName});
        }
    }

    // What the group's copies came to, in order: each sound one's inode journaled (not yet
    // flushed) and its index kept in staged. Once the run must end, the copies written
    // after are taken back; going says whether it must.
    void stageCopies(const std::vector<ReadyCopy>& ready,
                     const std::vector<std::optional<Copied>>& results,
                     std::vector<std::size_t>& staged, bool& going) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i]) continue;  // never begun: the next run takes its line back
            const Copied& copied = *results[i];
            const ReadyCopy& entry = ready[i];
            const Action& action = m_plan.actions[entry.id];
            if (!going) {
                if (copied.ok) removeTemporary(entry.parent->get(), entry.temporary);
                continue;
            }
            if (copied.changed) {
                going = skip(entry.id, action, copied.why);
                continue;
            }
            if (!copied.ok) {
                going = fail(entry.id, action, copied.why, copied.error);
                continue;
            }
            step();
            if (const FileWrite written = m_journal.appendLater(
                    stepLine("staged", entry.id)
                        .number("inode", static_cast<std::int64_t>(copied.inode)));
                !written) {
                m_journalFailed = written.error;
                going = false;
                removeTemporary(entry.parent->get(), entry.temporary);
                continue;
            }
            staged.push_back(i);
        }
    }

    // The copies [begin, end), of files the target lacks and replacements: each checked and
    // begun, the lines flushed once; all written under their temporary names, flushed with
    // one flush of their file system and read back (engine/acting/copy_batch.h), their
    // inodes flushed once; then each put in place in the plan's order, a replacement's target
    // checked again and sent to the trash just before. A stop ends the writing between two
    // files; what was begun and not written is taken back by the next run. false when the
    // run must end.
    bool copyGroup(std::uint64_t begin, std::uint64_t end, ActingProgress& progress,
                   const std::stop_token& stop) {
        FolderCache folders;
        HeldTrashNames held;
        std::vector<ReadyCopy> ready;
        bool going = true;
        beginCopies(begin, end, folders, held, ready, going);
        if (m_journalFailed != 0 || !flushJournal()) return false;
        step();
        std::vector<std::optional<Copied>> results;
        if (going) {
            std::vector<BatchCopy> batch;
            batch.reserve(ready.size());
            for (const ReadyCopy& entry : ready)
                batch.push_back({entry.source->get(), entry.name, entry.parent->get(),
                                 entry.temporary, &m_plan.actions[entry.id]});
            const std::uint64_t bytesBefore = progress.bytesDone;
            results = copyBatch(batch, stop, [&](std::uint64_t bytes) {
                progress.bytesDone = bytesBefore + bytes;
                if (m_hooks.progress) m_hooks.progress(progress);
            });
        }
        std::vector<std::size_t> staged;
        stageCopies(ready, results, staged, going);
        if (m_journalFailed != 0 || !flushJournal()) {
            for (const std::size_t i : staged)
                removeTemporary(ready[i].parent->get(), ready[i].temporary);
            return false;
        }
        step();
        for (const std::size_t i : staged) {
            const ReadyCopy& entry = ready[i];
            if (!placeCopy(entry.id, m_plan.actions[entry.id], entry.parent->get(), entry.temporary,
                           entry.name, entry.trash, entry.trashName, results[i]->bytes))
                return false;
        }
        return going;
    }

    // The removals [begin, end): each checked and its line written, the lines flushed once,
    // then each moved to the trash. false when the run must end.
    bool trashGroup(std::uint64_t begin, std::uint64_t end, ActingProgress& progress) {
        struct Ready {
            std::uint64_t id;
            std::shared_ptr<FileDescriptor> parent;
            std::string name;
            TrashFolder* trash;
            std::string trashName;
        };
        FolderCache folders;
        HeldTrashNames held;
        std::vector<Ready> ready;
        bool going = true;
        for (std::uint64_t id = begin; id < end && going; ++id) {
            const Action& action = m_plan.actions[id];
            const std::string name = leafName(action.path);
            const std::shared_ptr<FileDescriptor> parent =
                folderOf(folders, action.to, action.path);
            if (!parent->valid()) {
                going = folderNotOpened(id, action);
                continue;
            }
            const std::optional<SeenStat> now = statAt(parent->get(), name);
            if (!now) {
                going = fail(id, action, "it cannot be looked at", errno);
                continue;
            }
            if (!stillAsPlanned(id, action, *now, going)) continue;
            std::optional<HeldTrashName> kept =
                holdTrashName(id, action, parent->get(), name, held, going);
            if (!kept) continue;
            if (const FileWrite written =
                    m_journal.appendLater(beginLine(id, action, {}, kept->trash, kept->name));
                !written) {
                m_journalFailed = written.error;
                return false;
            }
            ready.push_back({id, parent, name, kept->trash, std::move(kept->name)});
        }
        if (!flushJournal()) return false;
        step();
        for (const Ready& entry : ready) {
            const Action& action = m_plan.actions[entry.id];
            if (const FileWrite info = platform::writeTrashInfo(
                    *entry.trash, entry.trashName, fullPath(m_folders, action.to, action.path),
                    nowSeconds());
                !info) {
                if (!fail(entry.id, action, "it cannot go to the trash", info.error)) return false;
                continue;
            }
            step();
            if (sys::renameat(entry.parent->get(), entry.name.c_str(), entry.trash->files.get(),
                              entry.trashName.c_str()) != 0) {
                const int error = errno;
                platform::removeTrashInfo(*entry.trash, entry.trashName);
                if (!fail(entry.id, action, "it cannot go to the trash", error)) return false;
                continue;
            }
            step();
            if (!done(entry.id, {})) return false;
            ++progress.filesDone;
            if (m_hooks.progress) m_hooks.progress(progress);
        }
        return going;
    }

    // The folders [begin, end) the target lacks: their lines flushed once, then each made in
    // turn (a folder may be in one made just before), with no flush of its own: the entries
    // tell whether a folder was made, and the copies' flush takes the folders to the disk.
    // A stop ends the making between two folders. false when the run must end.
    bool makeFolderGroup(std::uint64_t begin, std::uint64_t end, ActingProgress& progress,
                         const std::stop_token& stop) {
        for (std::uint64_t id = begin; id < end; ++id) {
            if (const FileWrite written =
                    m_journal.appendLater(beginLine(id, m_plan.actions[id], {}, nullptr, {}));
                !written) {
                m_journalFailed = written.error;
                return false;
            }
        }
        if (!flushJournal()) return false;
        step();
        FolderCache folders;
        for (std::uint64_t id = begin; id < end && !stop.stop_requested(); ++id) {
            const Action& action = m_plan.actions[id];
            const std::shared_ptr<FileDescriptor> parent =
                folderOf(folders, action.to, action.path);
            if (!parent->valid()) {
                if (!folderNotOpened(id, action)) return false;
                continue;
            }
            if (!makeOneFolder(id, action, parent->get(), leafName(action.path))) return false;
            ++progress.filesDone;
            if (m_hooks.progress) m_hooks.progress(progress);
        }
        return true;
    }

    // Makes a folder whose line is begun, with its source's mode (and owner, as root).
    bool makeOneFolder(std::uint64_t id, const Action& action, int parent,
                       const std::string& name) {
        if (sys::mkdirat(parent, name.c_str(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) return skip(id, action, "it appeared since the plan was made");
            return fail(id, action, "it cannot be made", error);
        }
        const FileDescriptor made(
            sys::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid()) {
            if (keepOwner()) {
                struct stat st;
                std::string sourceName;
                const FileDescriptor source =
                    openParentBeneath(m_folders.top(action.from), action.path, sourceName);
                if (source.valid() &&
                    sys::fstatat(source.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    ::fchown(made.get(), st.st_uid, st.st_gid);
            }
            sys::fchmod(made.get(), action.source.mode & 07777);
        }
        step();
        const std::optional<SeenStat> result = statAt(parent, name);
        return done(id, result.value_or(SeenStat{}));
    }

    bool makeFolder(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        return record(beginLine(id, action, {}, nullptr, {})) &&
               makeOneFolder(id, action, parent, name);
    }

    bool removeFolder(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        if (!record(beginLine(id, action, {}, nullptr, {}))) return false;
        if (sys::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
            const int error = errno;
            if (error == ENOTEMPTY || error == EEXIST) return skip(id, action, "it is not empty");
            return fail(id, action, "it cannot be removed", error);
        }
        fsyncFolder(parent);
        step();
        return done(id, {});
    }

    Plan m_plan;
    Folders m_folders;
    Trashes m_trashes;
    const ActingHooks& m_hooks;
    JournalWriter m_journal;
    ActingResult m_result;
    int m_journalFailed = 0;
};

}  // namespace

ActingResult applyPlan(const ApplyRequest& request, const ActingHooks& hooks,
                       std::stop_token stop) {
    ActingResult result;
    PlanRead read = readPlan(request.planPath);
    switch (read.status) {
        case PlanReadStatus::Read:
            break;
        case PlanReadStatus::Missing:
            result.told.push_back("the plan " + request.planPath + " does not exist");
            return result;
        case PlanReadStatus::Unreadable:
            result.told.push_back("the plan " + request.planPath +
                                  " cannot be read: " + errorText(read.error));
            return result;
        case PlanReadStatus::Foreign:
            result.told.push_back("the file " + request.planPath + " is no plan");
            return result;
        case PlanReadStatus::Damaged:
            result.told.push_back("the plan " + request.planPath + " is damaged: " + read.why);
            return result;
    }
    const std::string journal =
        request.journalPath.empty() ? request.planPath + ".journal" : request.journalPath;
    Applier applier(std::move(read.plan), request, hooks);
    return applier.run(journal, stop);
}

}  // namespace moheng
