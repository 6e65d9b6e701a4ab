#include "engine/acting/apply.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/acting/beneath.h"
#include "engine/acting/journal.h"
#include "engine/acting/plan.h"
#include "engine/walk/folder_listing.h"

namespace moheng {
namespace {

using platform::FileDescriptor;
using platform::TrashFolder;
using State = JournalAction::State;

std::string errorText(int error) { return error == 0 ? "unknown error" : std::strerror(error); }

// Errors after which no later action could succeed either.
bool endsTheRun(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

// Removals whose journal lines are flushed together.
constexpr std::uint64_t kTrashGroup = 256;

std::string temporaryName(std::string_view seal, std::uint64_t id) {
    return ".unfinished-moheng-dircmp-" + std::string(seal.substr(0, 8)) + "-" + std::to_string(id);
}

struct Folders {
    std::string pathA;
    std::string pathB;
    FileDescriptor a;
    FileDescriptor b;

    int top(char side) const { return side == 'a' ? a.get() : b.get(); }
    const std::string& path(char side) const { return side == 'a' ? pathA : pathB; }
};

// Opens the folders the plan was made of; the reason when one is gone or another now.
std::optional<std::string> openFolders(const JournalHead& head, Folders& folders) {
    folders.pathA = head.folderA;
    folders.pathB = head.folderB;
    for (const char side : {'a', 'b'}) {
        const std::string& path = folders.path(side);
        if (path.empty()) continue;
        FileDescriptor fd(openTopFolder(path));
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return "the folder " + path + " cannot be opened: " + errorText(errno);
        const FolderIdentity& expected = side == 'a' ? head.identityA : head.identityB;
        if (FolderIdentity{st.st_dev, st.st_ino} != expected)
            return "the plan was made for another folder: " + path +
                   " is not the folder it was made of";
        (side == 'a' ? folders.a : folders.b) = std::move(fd);
    }
    return std::nullopt;
}

std::string fullPath(const Folders& folders, char side, const std::string& relative) {
    return folders.path(side) + "/" + relative;
}

// The trash folders in use, by device for new removals and by path for the journal's.
class Trashes {
public:
    explicit Trashes(platform::TrashPlaces places) : m_places(std::move(places)) {}

    TrashFolder* forDevice(dev_t dev, const std::string& folder) {
        if (const auto found = m_byDevice.find(dev); found != m_byDevice.end())
            return found->second;
        std::optional<TrashFolder> trash = platform::openTrashFor(folder, dev, m_places);
        if (!trash) return nullptr;
        TrashFolder* kept = keep(std::move(*trash));
        m_byDevice[dev] = kept;
        return kept;
    }

    TrashFolder* atPath(const std::string& path) {
        if (const auto found = m_byPath.find(path); found != m_byPath.end())
            return found->second.get();
        std::optional<TrashFolder> trash = platform::openTrashFolder(path);
        return trash ? keep(std::move(*trash)) : nullptr;
    }

    void syncAll() {
        for (const auto& [path, trash] : m_byPath) ::syncfs(trash->files.get());
    }

private:
    TrashFolder* keep(TrashFolder trash) {
        std::string path = trash.path;
        auto& slot = m_byPath[path];
        if (!slot) slot = std::make_unique<TrashFolder>(std::move(trash));
        return slot.get();
    }

    platform::TrashPlaces m_places;
    std::map<dev_t, TrashFolder*> m_byDevice;
    std::map<std::string, std::unique_ptr<TrashFolder>> m_byPath;
};

std::optional<SeenStat> statAt(int folder, const std::string& name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::optional(SeenStat{}) : std::nullopt;
    return seenStatOf(st);
}

void fsyncFolder(int folder) { ::fsync(folder); }

// Removes our temporary file when it is there.
void removeTemporary(int folder, const std::string& name) {
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
}

// ---- What an action begun and never ended came to ----

enum class Settled { Completed, RolledBack, Unknown };

// Looks at the entries of an action that a crash cut short and makes it whole or undone:
// Completed when its effect is all there (result then says what it left), RolledBack when
// what it had done is taken back; Unknown (why says) when neither can be told.
Settled settle(const JournalAction& action, const Folders& folders, Trashes& trashes,
               SeenStat& result, std::string& why) {
    std::string name;
    const FileDescriptor parent = openParentBeneath(folders.top(action.to), action.path, name);
    if (!parent.valid()) {
        // The folder on the way is gone: nothing of the action can be there.
        if (action.kind == ActionKind::RemoveFolder) return Settled::Completed;
        if (errno == ENOENT) return Settled::RolledBack;
        why = "its folder cannot be opened: " + errorText(errno);
        return Settled::Unknown;
    }
    const std::optional<SeenStat> now = statAt(parent.get(), name);
    if (!now) {
        why = "it cannot be looked at: " + errorText(errno);
        return Settled::Unknown;
    }
    TrashFolder* trash = action.trashPath.empty() ? nullptr : trashes.atPath(action.trashPath);
    const std::optional<SeenStat> trashed = trash != nullptr && !action.trashName.empty()
                                                ? statAt(trash->files.get(), action.trashName)
                                                : std::optional(SeenStat{});
    switch (action.kind) {
        case ActionKind::Copy:
        case ActionKind::Replace:
            if (action.staged && now->present() && now->inode == *action.staged) {
                result = *now;
                return Settled::Completed;
            }
            removeTemporary(parent.get(), action.temporary);
            if (action.kind == ActionKind::Replace && trash != nullptr && trashed &&
                trashed->present() && trashed->inode == action.target.inode) {
                if (now->present() && now->inode == trashed->inode) {
                    // Linked into the trash, never replaced: the link goes.
                    ::unlinkat(trash->files.get(), action.trashName.c_str(), 0);
                } else if (!now->present()) {
                    if (::renameat(trash->files.get(), action.trashName.c_str(), parent.get(),
                                   name.c_str()) != 0) {
                        why = "it cannot be put back from the trash: " + errorText(errno);
                        return Settled::Unknown;
                    }
                }
            }
            if (trash != nullptr && !action.trashName.empty())
                platform::removeTrashInfo(*trash, action.trashName);
            return Settled::RolledBack;
        case ActionKind::Trash:
            if (!now->present() && trashed && trashed->present() &&
                trashed->inode == action.target.inode) {
                result = {};
                return Settled::Completed;
            }
            if (trash != nullptr && !action.trashName.empty() && trashed && !trashed->present())
                platform::removeTrashInfo(*trash, action.trashName);
            return Settled::RolledBack;
        case ActionKind::MakeFolder:
            if (now->present() && S_ISDIR(now->mode)) {
                result = *now;
                return Settled::Completed;
            }
            return Settled::RolledBack;
        case ActionKind::RemoveFolder:
            if (!now->present()) return Settled::Completed;
            return Settled::RolledBack;
    }
    return Settled::Unknown;
}

// ---- Copying one file or link ----

struct Copied {
    bool ok = false;
    bool changed = false;  // the source was not as the plan saw it: skipped, not failed
    std::string why;
    int error = 0;
    std::uint64_t inode = 0;
    std::uint64_t bytes = 0;
};

Copied failed(std::string why, int error) {
    Copied copied;
    copied.why = std::move(why);
    copied.error = error;
    return copied;
}

Copied changed(std::string why) {
    Copied copied;
    copied.changed = true;
    copied.why = std::move(why);
    return copied;
}

bool keepOwner() { return ::geteuid() == 0; }

constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

std::string digestText(const XXH128_hash_t& digest) {
    char hex[40];
    std::snprintf(hex, sizeof hex, "xxh128:%016llx%016llx",
                  static_cast<unsigned long long>(digest.high64),
                  static_cast<unsigned long long>(digest.low64));
    return hex;
}

Copied copyLink(int from, const std::string& name, int to, const std::string& temporary,
                const Action& action) {
    struct stat st;
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? changed("the source vanished") : failed("cannot be read", errno);
    if (!sameEntry(action.source, seenStatOf(st)))
        return changed("the source changed since the plan was made");
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 2);
    const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size())
        return changed("the source changed since the plan was made");
    const std::string text(target.data(), static_cast<std::size_t>(n));
    if (!action.hash.empty() && digestText(XXH3_128bits(text.data(), text.size())) != action.hash)
        return changed("the link's target changed since the plan was made");
    if (::symlinkat(text.c_str(), to, temporary.c_str()) != 0)
        return failed("cannot be written", errno);
    std::vector<char> back(text.size() + 2);
    const ssize_t m = ::readlinkat(to, temporary.c_str(), back.data(), back.size());
    if (m < 0 || std::string(back.data(), static_cast<std::size_t>(m)) != text) {
        removeTemporary(to, temporary);
        return failed("the copy read back differs from the source", EIO);
    }
    if (keepOwner()) ::fchownat(to, temporary.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(to, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    struct stat made;
    if (::fstatat(to, temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
        removeTemporary(to, temporary);
        return failed("cannot be written", errno);
    }
    Copied copied;
    copied.ok = true;
    copied.inode = made.st_ino;
    return copied;
}

Copied copyFile(int from, const std::string& name, int to, const std::string& temporary,
                const Action& action, const ActingHooks& hooks) {
    if (S_ISLNK(action.source.mode)) return copyLink(from, name, to, temporary, action);
    const FileDescriptor in(
        ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid())
        return errno == ENOENT || errno == ELOOP ? changed("the source vanished")
                                                 : failed("cannot be read", errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return failed("cannot be read", errno);
    if (!S_ISREG(st.st_mode) || !sameEntry(action.source, seenStatOf(st)))
        return changed("the source changed since the plan was made");
    FileDescriptor out(
        ::openat(to, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return failed("cannot be written", errno);
    const auto fail = [&](std::string why, int error) {
        out.reset();
        removeTemporary(to, temporary);
        return failed(std::move(why), error);
    };
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                                XXH3_freeState);
    if (!state) return fail("cannot be copied", ENOMEM);
    XXH3_128bits_reset(state.get());
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t bytes = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot be read", errno);
        if (n == 0) break;
        XXH3_128bits_update(state.get(), block.data(), static_cast<std::size_t>(n));
        for (ssize_t written = 0; written < n;) {
            const ssize_t w =
                ::write(out.get(), block.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail("cannot be written", errno);
            written += w;
        }
        bytes += static_cast<std::uint64_t>(n);
        // The disk starts writing now, while the rest is read, rather than all at the flush.
        if (bytes % kWritebackStep < block.size())
            ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    const std::string readHash = digestText(XXH3_128bits_digest(state.get()));
    struct stat after;
    if (::fstat(in.get(), &after) != 0 || !sameEntry(action.source, seenStatOf(after)) ||
        (!action.hash.empty() && readHash != action.hash)) {
        out.reset();
        removeTemporary(to, temporary);
        return changed("the source changed since the plan was made");
    }
    if (keepOwner() && ::fchown(out.get(), st.st_uid, st.st_gid) != 0)
        return fail("its owner cannot be kept", errno);
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail("its mode cannot be kept", errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail("its times cannot be kept", errno);
    if (::fsync(out.get()) != 0) return fail("cannot be written", errno);
    // Read back from the disk, not from what the cache still holds of the writes.
    ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    const std::optional<std::string> backHash = hashOfOpenFile(out.get());
    if (!backHash) return fail("the copy cannot be read back", errno);
    if (*backHash != readHash) return fail("the copy read back differs from the source", EIO);
    struct stat made;
    if (::fstat(out.get(), &made) != 0) return fail("cannot be written", errno);
    if (hooks.afterStep) hooks.afterStep();
    Copied copied;
    copied.ok = true;
    copied.inode = made.st_ino;
    copied.bytes = bytes;
    return copied;
}

JsonLineWriter stepLine(std::string_view step, std::uint64_t id) {
    JsonLineWriter line;
    line.text("step", step).number("id", static_cast<std::int64_t>(id));
    return line;
}

void addStat(JsonLineWriter& line, std::string_view prefix, const SeenStat& stat) {
    const std::string p(prefix);
    line.number(p + "size", stat.size)
        .number(p + "mtime_ns", stat.modifiedNs)
        .number(p + "ctime_ns", stat.changedNs)
        .number(p + "inode", static_cast<std::int64_t>(stat.inode))
        .number(p + "mode", stat.mode);
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// ---- Applying ----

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
        if (!m_journal.open(journalPath, head))
            return trouble("the journal " + journalPath +
                           " cannot be written: " + errorText(errno));
        step();

        ActingProgress progress;
        progress.filesTotal = m_plan.actions.size();
        progress.bytesTotal = bytesToCopy(m_plan);
        const auto fresh = [&](std::uint64_t id) {
            return m_plan.actions[id].kind == ActionKind::Trash && !earlier.actions.contains(id);
        };
        for (std::uint64_t id = 0; id < m_plan.actions.size();) {
            if (stop.stop_requested()) {
                syncAll();
                m_journal.flush();
                m_result.outcome = ActingOutcome::Stopped;
                return m_result;
            }
            // Removals not begun before go in groups, whose first lines reach the disk at once.
            if (fresh(id)) {
                std::uint64_t end = id;
                while (end < m_plan.actions.size() && end - id < kTrashGroup && fresh(end)) ++end;
                const bool ended = !trashGroup(id, end);
                progress.filesDone += end - id;
                if (m_hooks.progress) m_hooks.progress(progress);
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
        syncAll();
        if (m_journalFailed == 0 && !m_journal.flush()) m_journalFailed = errno;
        if (m_journalFailed != 0)
            return trouble("the journal " + journalPath + " cannot be written: " +
                           errorText(m_journalFailed) + "; the run ended there");
        m_result.outcome = m_result.failed > 0    ? ActingOutcome::Trouble
                           : m_result.skipped > 0 ? ActingOutcome::SomeSkipped
                                                  : ActingOutcome::Done;
        return m_result;
    }

private:
    ActingResult trouble(std::string why) {
        m_result.outcome = ActingOutcome::Trouble;
        m_result.told.push_back(std::move(why));
        return m_result;
    }

    void step() {
        if (m_hooks.afterStep) m_hooks.afterStep();
    }

    void syncAll() {
        for (const char side : {'a', 'b'}) {
            if (!m_folders.path(side).empty()) ::syncfs(m_folders.top(side));
        }
        m_trashes.syncAll();
    }

    // A journal line; a failure to write one ends the run, since nothing may be done that
    // the journal does not know of.
    bool record(const JsonLineWriter& line) {
        if (!m_journal.append(line)) {
            m_journalFailed = errno;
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
        if (!m_journal.appendLater(line)) {
            m_journalFailed = errno;
            return false;
        }
        step();
        return true;
    }

    // One action; false when the run must end (the journal cannot be written, or the disk
    // is full or read-only).
    bool actOn(std::uint64_t id, const Action& action, const JournalAction* known) {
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
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return skip(id, action, "a folder on its way vanished or is no folder now");
            return fail(id, action, "its folder cannot be opened", errno);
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
                if (!sameEntry(action.target, *now))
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
                return copy(id, action, parent.get(), name);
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
        if (::fstat(parent, &st) != 0) return nullptr;
        const std::size_t slash = action.path.rfind('/');
        const std::string folder =
            m_folders.path(action.to) +
            (slash == std::string::npos ? "" : "/" + action.path.substr(0, slash));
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
            copyFile(source.get(), sourceName, parent, temporary, action, m_hooks);
        if (copied.changed) return skip(id, action, copied.why);
        if (!copied.ok) return fail(id, action, copied.why, copied.error);
        if (!record(
                stepLine("staged", id).number("inode", static_cast<std::int64_t>(copied.inode))))
            return false;
        if (action.kind == ActionKind::Replace) {
            const std::optional<SeenStat> now = statAt(parent, name);
            if (!now || !sameEntry(action.target, *now)) {
                removeTemporary(parent, temporary);
                return skip(id, action, "it changed while the copy was made");
            }
            if (!platform::writeTrashInfo(
                    *trash, trashName, fullPath(m_folders, action.to, action.path), nowSeconds())) {
                const int error = errno;
                removeTemporary(parent, temporary);
                return fail(id, action, "it cannot go to the trash", error);
            }
            step();
            // A second name in the trash first, so that the path is never without a file.
            if (::linkat(parent, name.c_str(), trash->files.get(), trashName.c_str(), 0) != 0 &&
                ::renameat(parent, name.c_str(), trash->files.get(), trashName.c_str()) != 0) {
                const int error = errno;
                removeTemporary(parent, temporary);
                platform::removeTrashInfo(*trash, trashName);
                return fail(id, action, "it cannot go to the trash", error);
            }
            step();
            if (::renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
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
        } else if (::renameat2(parent, temporary.c_str(), parent, name.c_str(), RENAME_NOREPLACE) !=
                   0) {
            const int error = errno;
            removeTemporary(parent, temporary);
            if (error == EEXIST) return skip(id, action, "it appeared while the copy was made");
            return fail(id, action, "the copy cannot be put in its place", error);
        }
        step();
        m_result.bytesCopied += copied.bytes;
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
        if (!platform::writeTrashInfo(*trash, trashName,
                                      fullPath(m_folders, action.to, action.path), nowSeconds()))
            return fail(id, action, "it cannot go to the trash", errno);
        step();
        if (::renameat(parent, name.c_str(), trash->files.get(), trashName.c_str()) != 0) {
            const int error = errno;
            platform::removeTrashInfo(*trash, trashName);
            return fail(id, action, "it cannot go to the trash", error);
        }
        step();
        return done(id, {});
    }

    // The removals [begin, end): each checked and its line written, the lines flushed once,
    // then each moved to the trash. false when the run must end.
    bool trashGroup(std::uint64_t begin, std::uint64_t end) {
        struct Ready {
            std::uint64_t id;
            std::shared_ptr<FileDescriptor> parent;
            std::string name;
            TrashFolder* trash;
            std::string trashName;
        };
        std::map<std::string, std::shared_ptr<FileDescriptor>> parents;
        std::set<std::pair<const TrashFolder*, std::string>> held;
        std::vector<Ready> ready;
        bool going = true;
        for (std::uint64_t id = begin; id < end && going; ++id) {
            const Action& action = m_plan.actions[id];
            const std::size_t slash = action.path.rfind('/');
            const std::string folder =
                slash == std::string::npos ? "" : action.path.substr(0, slash);
            const std::string name =
                slash == std::string::npos ? action.path : action.path.substr(slash + 1);
            std::shared_ptr<FileDescriptor>& parent = parents[folder];
            if (!parent) {
                std::string ignored;
                parent = std::make_shared<FileDescriptor>(
                    openParentBeneath(m_folders.top(action.to), action.path, ignored));
            }
            if (!parent->valid()) {
                going = errno == ENOENT || errno == ENOTDIR || errno == ELOOP
                            ? skip(id, action, "a folder on its way vanished or is no folder now")
                            : fail(id, action, "its folder cannot be opened", errno);
                continue;
            }
            const std::optional<SeenStat> now = statAt(parent->get(), name);
            if (!now) {
                going = fail(id, action, "it cannot be looked at", errno);
                continue;
            }
            if (!now->present()) {
                going = skip(id, action, "it vanished since the plan was made");
                continue;
            }
            if (!sameEntry(action.target, *now)) {
                going = skip(id, action, "it changed since the plan was made");
                continue;
            }
            TrashFolder* trash = trashFor(parent->get(), action);
            if (trash == nullptr) {
                going = fail(id, action, "the trash of its file system cannot be had", errno);
                continue;
            }
            const std::optional<std::string> trashName =
                platform::freeTrashName(*trash, name, [&](const std::string& n) {
                    return held.contains({trash, n});
                });
            if (!trashName) {
                going = fail(id, action, "the trash cannot be looked into", errno);
                continue;
            }
            held.insert({trash, *trashName});
            if (!m_journal.appendLater(beginLine(id, action, {}, trash, *trashName))) {
                m_journalFailed = errno;
                return false;
            }
            ready.push_back({id, parent, name, trash, *trashName});
        }
        if (!m_journal.flush()) {
            m_journalFailed = errno;
            return false;
        }
        step();
        for (const Ready& entry : ready) {
            const Action& action = m_plan.actions[entry.id];
            if (!platform::writeTrashInfo(*entry.trash, entry.trashName,
                                          fullPath(m_folders, action.to, action.path),
                                          nowSeconds())) {
                if (!fail(entry.id, action, "it cannot go to the trash", errno)) return false;
                continue;
            }
            step();
            if (::renameat(entry.parent->get(), entry.name.c_str(), entry.trash->files.get(),
                           entry.trashName.c_str()) != 0) {
                const int error = errno;
                platform::removeTrashInfo(*entry.trash, entry.trashName);
                if (!fail(entry.id, action, "it cannot go to the trash", error)) return false;
                continue;
            }
            step();
            if (!done(entry.id, {})) return false;
        }
        return going;
    }

    bool makeFolder(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        if (!record(beginLine(id, action, {}, nullptr, {}))) return false;
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) return skip(id, action, "it appeared since the plan was made");
            return fail(id, action, "it cannot be made", error);
        }
        const FileDescriptor made(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid()) {
            if (keepOwner()) {
                struct stat st;
                std::string sourceName;
                const FileDescriptor source =
                    openParentBeneath(m_folders.top(action.from), action.path, sourceName);
                if (source.valid() &&
                    ::fstatat(source.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    ::fchown(made.get(), st.st_uid, st.st_gid);
            }
            ::fchmod(made.get(), action.source.mode & 07777);
        }
        fsyncFolder(parent);
        step();
        const std::optional<SeenStat> result = statAt(parent, name);
        return done(id, result.value_or(SeenStat{}));
    }

    bool removeFolder(std::uint64_t id, const Action& action, int parent, const std::string& name) {
        if (!record(beginLine(id, action, {}, nullptr, {}))) return false;
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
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

// ---- Undoing ----

class Undoer {
public:
    Undoer(const JournalRead& journal, const ActingHooks& hooks)
        : m_journal(journal), m_trashes(platform::TrashPlaces{}), m_hooks(hooks) {}

    ActingResult run(const std::string& journalPath, std::stop_token stop) {
        if (auto why = openFolders(m_journal.head, m_folders)) return trouble(*why);
        if (!m_writer.open(journalPath, m_journal.head))
            return trouble("the journal " + journalPath +
                           " cannot be written: " + errorText(errno));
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
        syncAll();
        if (m_writeFailed != 0)
            return trouble("the journal " + journalPath + " cannot be written: " +
                           errorText(m_writeFailed) + "; undo ended there");
        m_result.outcome = m_result.failed > 0    ? ActingOutcome::Trouble
                           : m_result.skipped > 0 ? ActingOutcome::SomeSkipped
                                                  : ActingOutcome::Done;
        return m_result;
    }

private:
    ActingResult trouble(std::string why) {
        m_result.outcome = ActingOutcome::Trouble;
        m_result.told.push_back(std::move(why));
        return m_result;
    }

    void step() {
        if (m_hooks.afterStep) m_hooks.afterStep();
    }

    bool record(const JsonLineWriter& line) {
        if (!m_writer.append(line)) {
            m_writeFailed = errno;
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
        if (!m_writer.appendLater(stepLine("undone", id))) {
            m_writeFailed = errno;
            return false;
        }
        step();
        return true;
    }

    void syncAll() {
        for (const char side : {'a', 'b'}) {
            if (!m_folders.path(side).empty()) ::syncfs(m_folders.top(side));
        }
        m_trashes.syncAll();
        if (!m_writer.flush() && m_writeFailed == 0) m_writeFailed = errno;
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
            if (::renameat2(trash->files.get(), action.trashName.c_str(), parent.get(),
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
                if (::unlinkat(parent.get(), name.c_str(), 0) != 0)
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
                if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
                    if (errno == ENOTEMPTY || errno == EEXIST)
                        return kept(id, action, "it is not empty");
                    return failed(action, "it cannot be removed", errno);
                }
                step();
                return undone(id);
            case ActionKind::RemoveFolder:
                if (now->present()) return undone(id);
                if (::mkdirat(parent.get(), name.c_str(), 0700) != 0)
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
