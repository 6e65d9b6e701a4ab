// Undoing what a journal says was done, last first.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/acting/acting_state.h"
#include "engine/acting/apply.h"
#include "engine/acting/beneath.h"
#include "engine/acting/journal.h"
#include "engine/acting/plan.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

using namespace acting;
using platform::FileDescriptor;
using platform::TrashFolder;
using State = JournalAction::State;

class Undoer {
public:
    Undoer(const JournalRead& journal, const ActingHooks& hooks)
        : m_journal(journal), m_trashes(platform::TrashPlaces{}), m_hooks(hooks) {}

    ActingResult run(const std::string& journalPath, std::stop_token stop) {
        if (auto why = openFolders(m_journal.head, m_folders)) return trouble(*why);
        if (const FileWrite opened = m_writer.open(journalPath, m_journal.head); !opened)
            return trouble("the journal " + journalPath +
                           " cannot be written: " + errorText(opened.error));
        std::vector<std::pair<std::uint64_t, const JournalAction*>> order;
        for (const auto& [id, action] : m_journal.actions) order.emplace_back(id, &action);
        std::sort(order.begin(), order.end(),
                  [](const auto& x, const auto& y) { return x.second->order > y.second->order; });
        ActingProgress progress;
        progress.filesTotal = order.size();
        for (const auto& [id, action] : order) {
            if (stop.stop_requested()) {
                syncAll();
                m_result.outcome = ActingOutcome::Stopped;
                return m_result;
            }
            const bool ended = !undoOne(id, *action);
            ++progress.filesDone;
            if (m_hooks.progress) m_hooks.progress(progress);
            if (ended) break;
        }
        const int unsynced = syncAll();
        if (m_writeFailed != 0)
            return trouble("the journal " + journalPath + " cannot be written: " +
                           errorText(m_writeFailed) + "; undo ended there");
        if (unsynced != 0) return trouble(notOnTheDisk(unsynced));
        m_result.outcome = endOutcome(m_result);
        return m_result;
    }

private:
    ActingResult trouble(std::string why) { return endInTrouble(m_result, std::move(why)); }

    void step() {
        if (m_hooks.afterStep) m_hooks.afterStep();
    }

    bool record(const JsonLineWriter& line) {
        if (const FileWrite written = m_writer.append(line); !written) {
            m_writeFailed = written.error;
            return false;
        }
        step();
        return true;
    }

    std::string where(const JournalAction& action) const {
        return std::string(actionKindName(action.kind)) + " " +
               fullPath(m_folders, action.to, action.path);
    }

    // Whether an action is undone is plain from the entries (undoOne looks before it acts),
    // so its line goes to the disk with the next one that must, or at the end.
    bool undone(std::uint64_t id) {
        ++m_result.done;
        if (const FileWrite written = m_writer.appendLater(stepLine("undone", id)); !written) {
            m_writeFailed = written.error;
            return false;
        }
        step();
        return true;
    }

    int syncAll() {
        const int unsynced = syncToDisk(m_folders, m_trashes);
        const FileWrite flushed = m_writer.flush();
        if (!flushed && m_writeFailed == 0) m_writeFailed = flushed.error;
        return unsynced;
    }

    bool kept(std::uint64_t id, const JournalAction& action, const std::string& why) {
        ++m_result.skipped;
        m_result.told.push_back("cannot be undone: " + where(action) + ": " + why);
        return record(stepLine("kept", id).text("why", why));
    }

    bool failed(const JournalAction& action, const std::string& why, int error) {
        ++m_result.failed;
        m_result.told.push_back("failed to undo " + where(action) + ": " + why + ": " +
                                errorText(error));
        return !endsTheRun(error);
    }

    bool undoOne(std::uint64_t id, const JournalAction& action) {
        SeenStat result = action.result;
        switch (action.state) {
            case State::Undone:
                ++m_result.already;
                return true;
            case State::Kept:
                ++m_result.skipped;
                m_result.told.push_back("cannot be undone: " + where(action) + ": " + action.why);
                return true;
            case State::Skipped:
            case State::Failed:
                return true;  // nothing was done
            case State::Done:
                break;
            case State::Begun: {
                std::string why;
                switch (settle(action, m_folders, m_trashes, result, why)) {
                    case Settled::Completed:
                        break;
                    case Settled::RolledBack:
                        return undone(id);
                    case Settled::Unknown:
                        return kept(id, action, why);
                }
                break;
            }
        }
        std::string name;
        const FileDescriptor parent =
            openParentBeneath(m_folders.top(action.to), action.path, name);
        if (!parent.valid()) {
            if (action.kind == ActionKind::Copy || action.kind == ActionKind::MakeFolder)
                return undone(id);  // gone with its folder
            return kept(id, action, "its folder is gone");
        }
        const std::optional<SeenStat> now = statAt(parent.get(), name);
        if (!now) return failed(action, "it cannot be looked at", errno);
        TrashFolder* trash =
            action.trashPath.empty() ? nullptr : m_trashes.atPath(action.trashPath);
        const std::optional<SeenStat> trashed =
            trash != nullptr ? statAt(trash->files.get(), action.trashName) : std::nullopt;
        const bool inTrash = trashed && trashed->present() && trashed->inode == action.target.inode;
        const auto putBack = [&](unsigned flags) {
            if (sys::renameat2(trash->files.get(), action.trashName.c_str(), parent.get(),
                               name.c_str(), flags) != 0)
                return false;
            platform::removeTrashInfo(*trash, action.trashName);
            step();
            return true;
        };
        switch (action.kind) {
            case ActionKind::Copy:
                if (!now->present()) return undone(id);
                if (!sameEntry(result, *now))
                    return kept(id, action, "it changed since it was copied");
                if (sys::unlinkat(parent.get(), name.c_str(), 0) != 0)
                    return failed(action, "the copy cannot be removed", errno);
                step();
                return undone(id);
            case ActionKind::Replace:
                if (inTrash) {
                    if (now->present() && !sameEntry(result, *now))
                        return kept(id, action,
                                    "it changed since it was copied; the file it replaced stays "
                                    "in the trash");
                    if (!putBack(now->present() ? 0 : RENAME_NOREPLACE))
                        return failed(action, "it cannot be put back from the trash", errno);
                    return undone(id);
                }
                if (now->present() && now->inode == action.target.inode) {
                    if (trash != nullptr) platform::removeTrashInfo(*trash, action.trashName);
                    return undone(id);
                }
                return kept(id, action, "the file it replaced is gone from the trash");
            case ActionKind::Trash:
                if (inTrash) {
                    if (now->present()) return kept(id, action, "another file stands at its place");
                    if (!putBack(RENAME_NOREPLACE))
                        return failed(action, "it cannot be put back from the trash", errno);
                    return undone(id);
                }
                if (now->present() && now->inode == action.target.inode) {
                    if (trash != nullptr) platform::removeTrashInfo(*trash, action.trashName);
                    return undone(id);
                }
                return kept(id, action, "it is gone from the trash");
            case ActionKind::MakeFolder:
                if (!now->present()) return undone(id);
                if (sys::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
                    if (errno == ENOTEMPTY || errno == EEXIST)
                        return kept(id, action, "it is not empty");
                    return failed(action, "it cannot be removed", errno);
                }
                step();
                return undone(id);
            case ActionKind::RemoveFolder:
                if (now->present()) return undone(id);
                if (sys::mkdirat(parent.get(), name.c_str(), 0700) != 0)
                    return failed(action, "it cannot be made again", errno);
                ::fchmodat(parent.get(), name.c_str(), action.target.mode & 07777, 0);
                step();
                return undone(id);
        }
        return true;
    }

    const JournalRead& m_journal;
    Folders m_folders;
    Trashes m_trashes;
    const ActingHooks& m_hooks;
    JournalWriter m_writer;
    ActingResult m_result;
    int m_writeFailed = 0;
};

}  // namespace

ActingResult undoJournal(const UndoRequest& request, const ActingHooks& hooks,
                         std::stop_token stop) {
    ActingResult result;
    const JournalRead read = readJournal(request.journalPath);
    switch (read.status) {
        case JournalReadStatus::Read:
            break;
        case JournalReadStatus::Missing:
            result.told.push_back("the journal " + request.journalPath + " does not exist");
            return result;
        case JournalReadStatus::Unreadable:
            result.told.push_back("the journal " + request.journalPath +
                                  " cannot be read: " + errorText(read.error));
            return result;
        case JournalReadStatus::Damaged:
            result.told.push_back("the journal " + request.journalPath +
                                  " cannot be used: " + read.why);
            return result;
    }
    Undoer undoer(read, hooks);
    return undoer.run(request.journalPath, stop);
}

}  // namespace moheng
