#include "engine/recording/activity.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace moheng::recording {
namespace {

void addProgram(std::vector<ProgramIndex>& programs, ProgramIndex program) {
    if (program == kNoProgram) return;
    if (std::find(programs.begin(), programs.end(), program) == programs.end())
        programs.push_back(program);
}

void addPrograms(std::vector<ProgramIndex>& programs, const std::vector<ProgramIndex>& more) {
    for (const ProgramIndex program : more) addProgram(programs, program);
}

// What is known of the file that holds a name now.
struct LiveFile {
    bool folder = false;
    bool createdHere = false;  // created, or moved in, while recording
    bool written = false;      // written while recording
    std::int64_t created = 0;
    std::vector<ProgramIndex> programs;
};

bool below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

class Fold {
public:
    explicit Fold(const ExistedBefore& existedBefore) : m_existedBefore(existedBefore) {}

    void add(const FileEvent& event) {
        if (event.kind == EventKind::Lost) {
            settlePendingMove();
            if (!m_activity.lost) m_activity.lostFrom = event.time;
            m_activity.lost = true;
            return;
        }
        ++m_activity.events;
        if (event.kind == EventKind::MovedTo && m_pendingMove &&
            (event.cookie == m_pendingMove->cookie)) {
            FileEvent renamed = event;
            renamed.kind = EventKind::Renamed;
            renamed.fromPath = std::move(m_pendingMove->path);
            m_pendingMove.reset();
            rename(renamed);
            return;
        }
        settlePendingMove();
        switch (event.kind) {
            case EventKind::Created:
                create(event);
                break;
            case EventKind::MovedTo:  // from outside: it appears here as if created
                create(event);
                break;
            case EventKind::Deleted:
                remove(event);
                break;
            case EventKind::MovedFrom:
                m_pendingMove = event;
                break;
            case EventKind::Renamed:
                rename(event);
                break;
            case EventKind::Written:
            case EventKind::Modified:
                liveAt(event.path, event).written = true;
                touch(event.path, event);
                break;
            case EventKind::AttributesChanged:
                liveAt(event.path, event);
                touch(event.path, event);
                break;
            case EventKind::Lost:
                break;
        }
    }

    Activity finish() {
        settlePendingMove();
        for (auto& [path, entry] : m_replaced) m_activity.replaced.push_back(std::move(entry));
        return std::move(m_activity);
    }

private:
    // A move whose other half never came: the file left the folder.
    void settlePendingMove() {
        if (!m_pendingMove) return;
        FileEvent event = std::move(*m_pendingMove);
        m_pendingMove.reset();
        remove(event);
    }

    void touch(const std::string& path, const FileEvent& event) {
        PathTouch& touch = m_activity.touched[path];
        if (touch.events == 0) touch.first = event.time;
        touch.last = event.time;
        ++touch.events;
        addProgram(touch.programs, event.program);
    }

    // The file at path, known from now on; one that existed before starts here.
    LiveFile& liveAt(const std::string& path, const FileEvent& event) {
        auto [it, added] = m_live.try_emplace(path);
        if (added) {
            it->second.folder = event.folder;
            it->second.created = event.time;
        }
        addProgram(it->second.programs, event.program);
        return it->second;
    }

    bool holdsFile(const std::string& path) const {
        if (m_live.contains(path)) return true;
        return !m_removed.contains(path) && m_existedBefore && m_existedBefore(path);
    }

    void create(const FileEvent& event) {
        m_removed.erase(event.path);
        LiveFile file;
        file.folder = event.folder;
        file.createdHere = true;
        file.created = event.time;
        addProgram(file.programs, event.program);
        m_live[event.path] = std::move(file);
        touch(event.path, event);
    }

    void remove(const FileEvent& event) {
        touch(event.path, event);
        auto it = m_live.find(event.path);
        if (it != m_live.end()) {
            LiveFile& file = it->second;
            if (file.createdHere && !file.folder) {
                addProgram(file.programs, event.program);
                m_activity.transient.push_back(
                    {event.path, file.created, event.time, std::move(file.programs)});
            }
            m_live.erase(it);
        } else if (!event.folder && cameUnseen(event.path)) {
            ++m_activity.seenOnlyRemoved;
            std::vector<ProgramIndex> programs;
            addProgram(programs, event.program);
            m_activity.transient.push_back(
                {event.path, event.time, event.time, std::move(programs)});
        }
        m_removed.insert(event.path);
        if (event.folder) forgetBelow(event.path);
    }

    // A file removed that was neither in snapshot [1] nor seen coming since it last went.
    bool cameUnseen(const std::string& path) const {
        if (m_removed.contains(path)) return true;
        return m_existedBefore && !m_existedBefore(nameBeforeFolderRenames(path));
    }

    // The name a path had before the folders above it were renamed.
    std::string nameBeforeFolderRenames(std::string path) const {
        for (auto it = m_folderRenames.rbegin(); it != m_folderRenames.rend(); ++it) {
            const auto& [to, from] = *it;
            if (path == to || below(path, to)) path = from + path.substr(to.size());
        }
        return path;
    }

    void forgetBelow(const std::string& folder) {
        for (auto it = m_live.upper_bound(folder); it != m_live.end() && below(it->first, folder);)
            it = m_live.erase(it);
    }

    void rename(const FileEvent& event) {
        const std::string& from = event.fromPath;
        const std::string& to = event.path;
        FileEvent atFrom = event;
        atFrom.path = from;
        touch(from, atFrom);

        LiveFile moving;
        if (auto it = m_live.find(from); it != m_live.end()) {
            moving = std::move(it->second);
            m_live.erase(it);
        } else {
            moving.folder = event.folder;
            moving.created = event.time;
        }
        addProgram(moving.programs, event.program);
        m_removed.insert(from);

        if (!event.folder && (moving.createdHere || moving.written) && holdsFile(to)) {
            ReplacedEntry entry{to, from, event.time, moving.programs};
            m_replaced[to] = std::move(entry);
        }
        m_removed.erase(to);

        PathTouch& touched = m_activity.touched[to];
        addPrograms(touched.programs, moving.programs);
        touch(to, event);
        if (event.folder) {
            moveBelow(from, to, event);
            m_folderRenames.emplace_back(to, from);
        }
        m_live[to] = std::move(moving);
    }

    // A folder renamed takes what is known below it along.
    void moveBelow(const std::string& from, const std::string& to, const FileEvent& event) {
        std::vector<std::pair<std::string, LiveFile>> moved;
        for (auto it = m_live.upper_bound(from); it != m_live.end() && below(it->first, from);) {
            moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
            it = m_live.erase(it);
        }
        for (auto& [path, file] : moved) {
            PathTouch& touched = m_activity.touched[path];
            if (touched.events == 0) touched.first = event.time;
            touched.last = event.time;
            addPrograms(touched.programs, file.programs);
            m_live[path] = std::move(file);
        }
    }

    const ExistedBefore& m_existedBefore;
    Activity m_activity;
    std::map<std::string, LiveFile, std::less<>> m_live;
    std::set<std::string, std::less<>> m_removed;  // gone and not back since
    std::map<std::string, ReplacedEntry, std::less<>> m_replaced;
    std::optional<FileEvent> m_pendingMove;
    std::vector<std::pair<std::string, std::string>> m_folderRenames;  // to, from
};

}  // namespace

const PathTouch* Activity::touchOf(std::string_view path) const {
    const auto it = touched.find(path);
    return it == touched.end() ? nullptr : &it->second;
}

Activity foldEvents(const std::vector<FileEvent>& events, const ExistedBefore& existedBefore) {
    Fold fold(existedBefore);
    for (const FileEvent& event : events) fold.add(event);
    return fold.finish();
}

void addTouchesPastBound(Activity& activity,
                         const std::map<std::string, PathTouch, std::less<>>& touches,
                         std::int64_t from, std::uint64_t events) {
    if (from == 0) return;
    activity.boundedFrom = from;
    activity.events += events;
    for (const auto& [path, more] : touches) {
        PathTouch& touch = activity.touched[path];
        if (touch.events == 0) touch.first = more.first;
        touch.last = more.last;
        touch.events += more.events;
        addPrograms(touch.programs, more.programs);
    }
}

}  // namespace moheng::recording
