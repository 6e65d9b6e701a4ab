#include "engine/acting/planning.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/acting/beneath.h"
#include "engine/base/time_text.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/walk/exclude_rules.h"
#include "engine/walk/folder_listing.h"

namespace moheng {
namespace {

using platform::FileDescriptor;

std::string nowText() { return timeText(static_cast<std::int64_t>(std::time(nullptr))) + " UTC"; }

struct Side {
    std::string folder;  // absolute
    FileDescriptor top;
    FolderIdentity identity;
    // Entries by relative path: files and folders.
    std::map<std::string, SeenStat> files;
    std::map<std::string, SeenStat> folders;
    std::vector<std::string> folderOrder;  // breadth-first, as the walk listed them
};

std::string relativeTo(std::string_view base, std::string_view full) {
    return std::string(full.substr(base.size()));
}

// Whether the folder is the top of its file system, where the trash of that file system
// lives (".Trash-UID"): a plan never acts on the trash itself.
bool topOfFileSystem(const std::string& folder, const struct stat& st) {
    struct stat parent;
    return folder == "/" || sys::stat((folder + "/..").c_str(), &parent) != 0 ||
           parent.st_dev != st.st_dev;
}

// Why a side could not be listed, and errno of the call that failed (0 when none did).
struct SideNotListed {
    std::string why;
    int error = 0;
};

// Lists one side with the stat data the plan keeps; why not on failure.
std::optional<SideNotListed> listSide(Side& side, const TwoFolderPlanRequest& request,
                                      ExcludeRules rules, std::stop_token stop) {
    side.top.reset(openTopFolder(side.folder));
    // errno is taken before the message's allocations can touch it.
    if (!side.top.valid()) {
        const int error = errno;
        return SideNotListed{"the folder " + side.folder + " cannot be opened", error};
    }
    struct stat st;
    if (sys::fstat(side.top.get(), &st) != 0) {
        const int error = errno;
        return SideNotListed{"the folder " + side.folder + " cannot be read", error};
    }
    side.identity = {st.st_dev, st.st_ino};
    if (topOfFileSystem(side.folder, st)) {
        rules.add("/.Trash/");
        rules.add("/.Trash-*/");
    }
    ListingOptions options;
    options.recursive = request.recursive;
    options.form = EntryForm::Relative;
    options.withTimes = true;
    options.withIdentity = true;
    if (!rules.empty()) {
        options.exclude = [&rules](std::string_view path, bool isFolder) {
            return rules.excludes(path, isFolder);
        };
    }
    const Listing listing = listFolder(side.folder, options, stop);
    if (listing.stopped) return SideNotListed{"stopped"};
    if (listing.failure || listing.top != Listing::TopFolderState::Read)
        return SideNotListed{"the folder " + side.folder + " could not be listed whole",
                             listing.failure ? listing.failure->error : 0};
    if (listing.foldersNotRead > 0) {
        const FolderNotRead& first = listing.firstFoldersNotRead.front();
        return SideNotListed{
            "a folder below " + side.folder + " could not be read: " + first.folder, first.error};
    }
    for (std::size_t i = 0; i < listing.entries.count(); ++i) {
        const StatIdentity& identity = listing.identities[i];
        SeenStat seen{listing.sizes[i], identity.modifiedNs, identity.changedNs, identity.inode,
                      identity.mode};
        if (seen.size < 0 || identity.mode == 0)
            return SideNotListed{"a file below " + side.folder + " vanished while it was listed: " +
                                     std::string(listing.entries.item(i)),
                                 EIO};
        side.files.emplace(std::string(listing.entries.item(i)), seen);
    }
    const std::string base = folderBase(side.folder);
    for (std::size_t i = 0; i + 1 < listing.folders.count(); ++i) {
        const std::string relative = relativeTo(base, listing.folders.item(i));
        const std::optional<SeenStat> seen = statBeneath(side.top.get(), relative);
        if (!seen || !seen->present()) continue;
        side.folders.emplace(relative, *seen);
        side.folderOrder.push_back(relative);
    }
    return std::nullopt;
}

bool isLink(const SeenStat& stat) { return S_ISLNK(stat.mode); }

std::optional<std::string> hashOf(const Side& side, const std::string& relative,
                                  const SeenStat& stat) {
    std::string name;
    const FileDescriptor parent = openParentBeneath(side.top.get(), relative, name);
    if (!parent.valid()) return std::nullopt;
    return hashOfEntry(parent.get(), name, isLink(stat));
}

class TwoFolderPlanner {
public:
    TwoFolderPlanner(const TwoFolderPlanRequest& request, PlanMade& made)
        : m_request(request), m_made(made) {}

    void run(Side& a, Side& b) {
        m_sides[0] = &a;
        m_sides[1] = &b;
        switch (m_request.mode) {
            case PlanMode::CopyMissingToA:
                copyMissing('b', 'a');
                break;
            case PlanMode::CopyMissingToB:
                copyMissing('a', 'b');
                break;
            case PlanMode::CopyMissingToBoth:
                copyMissing('a', 'b');
                copyMissing('b', 'a');
                break;
            case PlanMode::Update:
                update();
                break;
            case PlanMode::MirrorAToB:
                mirror('a', 'b');
                break;
            case PlanMode::MirrorBToA:
                mirror('b', 'a');
                break;
        }
    }

private:
    Side& side(char s) { return *m_sides[s == 'a' ? 0 : 1]; }

    void leaveOut(const std::string& path, std::string_view why) {
        m_made.leftOut.push_back(path + " (" + std::string(why) + ")");
    }

    void add(ActionKind kind, char from, char to, const std::string& path, const SeenStat& source,
             const SeenStat& target, std::string hash = {}) {
        m_made.plan.actions.push_back({kind, from, to, path, source, target, std::move(hash)});
    }

    // The source's hash, when the plan reads contents; empty when not asked for. False when
    // the file cannot be read, which leaves it out.
    bool sourceHash(char from, const std::string& path, const SeenStat& stat, std::string& hash) {
        if (!m_request.content) return true;
        const std::optional<std::string> digest = hashOf(side(from), path, stat);
        if (!digest) {
            leaveOut(path, "cannot be read");
            return false;
        }
        hash = *digest;
        return true;
    }

    // The folders the source has and the target lacks, parents first; false for a path
    // where the target has a file, which leaves everything below it out.
    void makeFolders(char from, char to) {
        for (const std::string& folder : side(from).folderOrder) {
            if (side(to).folders.contains(folder)) continue;
            if (side(to).files.contains(folder)) {
                leaveOut(folder, "a folder on one side, a file on the other");
                m_blocked[to == 'a' ? 0 : 1].push_back(folder + "/");
                continue;
            }
            if (blocked(to, folder)) continue;
            add(ActionKind::MakeFolder, from, to, folder, side(from).folders.at(folder), {});
        }
    }

    bool blocked(char to, const std::string& path) {
        for (const std::string& prefix : m_blocked[to == 'a' ? 0 : 1]) {
            if (path.starts_with(prefix)) return true;
        }
        return false;
    }

    void copyMissing(char from, char to) {
        makeFolders(from, to);
        for (const auto& [path, stat] : side(from).files) {
            if (side(to).files.contains(path) || blocked(to, path)) continue;
            if (side(to).folders.contains(path)) {
                leaveOut(path, "a file on one side, a folder on the other");
                continue;
            }
            std::string hash;
            if (sourceHash(from, path, stat, hash))
                add(ActionKind::Copy, from, to, path, stat, {}, hash);
        }
    }

    // Whether two files that both sides hold differ: type, size or time, and with contents,
    // their bytes when size and time are the same.
    std::optional<bool> differ(const std::string& path, const SeenStat& a, const SeenStat& b) {
        if ((a.mode & S_IFMT) != (b.mode & S_IFMT) || a.size != b.size) return true;
        if (a.modifiedNs != b.modifiedNs) return true;
        if (!m_request.content) return false;
        const auto hashA = hashOf(side('a'), path, a);
        const auto hashB = hashOf(side('b'), path, b);
        if (!hashA || !hashB) {
            leaveOut(path, "cannot be read");
            return std::nullopt;
        }
        return *hashA != *hashB;
    }

    void replace(char from, char to, const std::string& path) {
        const SeenStat& source = side(from).files.at(path);
        std::string hash;
        if (sourceHash(from, path, source, hash))
            add(ActionKind::Replace, from, to, path, source, side(to).files.at(path), hash);
    }

    void update() {
        for (const auto& [path, a] : side('a').files) {
            const auto other = side('b').files.find(path);
            if (other == side('b').files.end()) continue;
            const SeenStat& b = other->second;
            const std::optional<bool> differs = differ(path, a, b);
            if (!differs || !*differs) continue;
            if (a.modifiedNs == b.modifiedNs) {
                leaveOut(path, "same time, other bytes: neither is newer");
                continue;
            }
            if (a.modifiedNs > b.modifiedNs) {
                replace('a', 'b', path);
            } else {
                replace('b', 'a', path);
            }
        }
    }

    void mirror(char from, char to) {
        // The target's extras go first, so that a file standing where a folder comes (or a
        // folder where a file comes) is out of the way.
        for (const auto& [path, stat] : side(to).files) {
            if (!side(from).files.contains(path)) add(ActionKind::Trash, 0, to, path, {}, stat);
        }
        const std::vector<std::string>& order = side(to).folderOrder;
        for (auto folder = order.rbegin(); folder != order.rend(); ++folder) {
            if (!side(from).folders.contains(*folder))
                add(ActionKind::RemoveFolder, 0, to, *folder, {}, side(to).folders.at(*folder));
        }
        for (const std::string& folder : side(from).folderOrder) {
            if (!side(to).folders.contains(folder))
                add(ActionKind::MakeFolder, from, to, folder, side(from).folders.at(folder), {});
        }
        for (const auto& [path, stat] : side(from).files) {
            const auto there = side(to).files.find(path);
            if (there == side(to).files.end()) {
                std::string hash;
                if (sourceHash(from, path, stat, hash))
                    add(ActionKind::Copy, from, to, path, stat, {}, hash);
                continue;
            }
            const std::optional<bool> differs =
                from == 'a' ? differ(path, stat, there->second) : differ(path, there->second, stat);
            if (differs && *differs) replace(from, to, path);
        }
    }

    const TwoFolderPlanRequest& m_request;
    PlanMade& m_made;
    Side* m_sides[2] = {};
    std::vector<std::string> m_blocked[2];
};

// The folders that hold the files to remove and were made after snapshot 1 was taken (the
// snapshots list no folders; a folder's birth time tells), removed once empty, deepest
// first. Where the file system keeps no birth time they stay, and the user is told.
// The number of entries in the folder at relative below top; nullopt when it cannot be read.
std::optional<std::size_t> entriesIn(int top, const std::string& relative) {
    std::string name;
    const FileDescriptor parent = openParentBeneath(top, relative, name);
    if (!parent.valid()) return std::nullopt;
    const int fd = sys::openat(parent.get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        sys::close(fd);
        return std::nullopt;
    }
    std::size_t count = 0;
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(folder);
    return count;
}

// Drops the removals of folders that would keep entries the plan leaves (a part of what
// appeared was chosen): removing them could only be skipped as not empty. The folders come
// deepest first, so a folder's own folders are judged before it.
void keepFoldersLeftEmpty(int top, Plan& plan) {
    std::map<std::string, std::size_t> going;  // entries that go, by the folder they are in
    const auto parentOf = [](const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    for (const Action& action : plan.actions)
        if (action.kind == ActionKind::Trash) ++going[parentOf(action.path)];
    std::vector<Action> kept;
    for (Action& action : plan.actions) {
        if (action.kind == ActionKind::RemoveFolder) {
            const std::optional<std::size_t> held = entriesIn(top, action.path);
            if (!held || *held > going[action.path]) continue;
            ++going[parentOf(action.path)];
        }
        kept.push_back(std::move(action));
    }
    plan.actions = std::move(kept);
}

void addFoldersBornSince(int top, PlanMade& made, const std::string& snapshotOne) {
    struct stat one;
    if (sys::stat(snapshotOne.c_str(), &one) != 0) return;
    const std::int64_t takenNs =
        static_cast<std::int64_t>(one.st_mtim.tv_sec) * 1000000000 + one.st_mtim.tv_nsec;
    std::set<std::string> folders;
    for (const Action& action : made.plan.actions) {
        for (std::size_t slash = action.path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = action.path.rfind('/', slash - 1)) {
            folders.insert(action.path.substr(0, slash));
        }
    }
    std::vector<std::string> deepestFirst(folders.begin(), folders.end());
    std::stable_sort(deepestFirst.begin(), deepestFirst.end(), [](const auto& x, const auto& y) {
        return std::count(x.begin(), x.end(), '/') > std::count(y.begin(), y.end(), '/');
    });
    bool unknownBirth = false;
    for (const std::string& folder : deepestFirst) {
        std::string name;
        const FileDescriptor parent = openParentBeneath(top, folder, name);
        struct statx sx;
        if (!parent.valid() ||
            sys::statx(parent.get(), name.c_str(), AT_SYMLINK_NOFOLLOW,
                       STATX_BTIME | STATX_BASIC_STATS, &sx) != 0 ||
            !S_ISDIR(sx.stx_mode))
            continue;
        if ((sx.stx_mask & STATX_BTIME) == 0) {
            unknownBirth = true;
            continue;
        }
        const std::int64_t bornNs =
            static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
        if (bornNs <= takenNs) continue;
        const std::optional<SeenStat> seen = statBeneath(top, folder);
        if (!seen || !seen->present()) continue;
        made.plan.actions.push_back({ActionKind::RemoveFolder, 0, 'a', folder, {}, *seen, {}});
    }
    if (unknownBirth)
        made.leftOut.push_back("the folders that appeared (the file system keeps no birth time)");
}

}  // namespace

std::string_view planModeName(PlanMode mode) {
    switch (mode) {
        case PlanMode::CopyMissingToA:
            return "copy-missing-to-a";
        case PlanMode::CopyMissingToB:
            return "copy-missing-to-b";
        case PlanMode::CopyMissingToBoth:
            return "copy-missing-to-both";
        case PlanMode::Update:
            return "update";
        case PlanMode::MirrorAToB:
            return "mirror-a-to-b";
        case PlanMode::MirrorBToA:
            return "mirror-b-to-a";
    }
    return "";
}

PlanMade planTwoFolders(const TwoFolderPlanRequest& request, std::stop_token stop) {
    PlanMade made;
    ExcludeRules rules;
    for (const std::string& pattern : request.exclude) rules.add(pattern);
    Side a;
    Side b;
    a.folder = absoluteFolder(request.folderA);
    b.folder = absoluteFolder(request.folderB);
    for (Side* side : {&a, &b}) {
        if (auto notListed = listSide(*side, request, rules, stop)) {
            made.why = std::move(notListed->why);
            made.error = notListed->error;
            return made;
        }
    }
    if (a.identity == b.identity) {
        made.why = "A and B are the same folder";
        return made;
    }
    // One inside the other would copy a folder into itself, level after level.
    if ((b.folder + "/").starts_with(folderBase(a.folder)) ||
        (a.folder + "/").starts_with(folderBase(b.folder))) {
        made.why = "one of A and B is inside the other";
        return made;
    }
    TwoFolderPlanner(request, made).run(a, b);
    Plan& plan = made.plan;
    plan.mode = std::string(planModeName(request.mode));
    plan.folderA = a.folder;
    plan.folderB = b.folder;
    plan.identityA = a.identity;
    plan.identityB = b.identity;
    plan.recursive = request.recursive;
    plan.content = request.content;
    plan.made = nowText();
    made.made = true;
    return made;
}

PlanMade planChosen(const ChosenPlanRequest& request, std::stop_token stop) {
    TwoFolderPlanRequest whole;
    whole.folderA = request.folderA;
    whole.folderB = request.folderB;
    whole.recursive = request.recursive;
    whole.exclude = request.exclude;
    // The mirror of the other side is the one mode that trashes what only one side has.
    switch (request.act) {
        case ChosenAct::CopyToA:
            whole.mode = PlanMode::CopyMissingToA;
            break;
        case ChosenAct::CopyToB:
            whole.mode = PlanMode::CopyMissingToB;
            break;
        case ChosenAct::TrashFromA:
            whole.mode = PlanMode::MirrorBToA;
            break;
        case ChosenAct::TrashFromB:
            whole.mode = PlanMode::MirrorAToB;
            break;
    }
    const bool trashing =
        request.act == ChosenAct::TrashFromA || request.act == ChosenAct::TrashFromB;
    PlanMade made = planTwoFolders(whole, stop);
    if (!made.made) return made;

    std::set<std::string> chosen(request.chosen.begin(), request.chosen.end());
    const auto isChosen = [&chosen](const std::string& path) {
        // The path itself or a folder above it.
        for (std::string at = path;;) {
            if (chosen.contains(at)) return true;
            const std::size_t slash = at.rfind('/');
            if (slash == std::string::npos) return false;
            at.resize(slash);
        }
    };
    // A chosen entry deep in a folder the target lacks needs the folders above it made.
    const auto leadsToChosen = [&chosen](const std::string& folder) {
        const std::string base = folder + "/";
        const auto from = chosen.lower_bound(base);
        return from != chosen.end() && from->starts_with(base);
    };
    std::set<std::string> planned;
    std::vector<Action> kept;
    for (Action& action : made.plan.actions) {
        const bool fits =
            trashing ? action.kind == ActionKind::Trash || action.kind == ActionKind::RemoveFolder
                     : action.kind == ActionKind::Copy || action.kind == ActionKind::MakeFolder;
        if (!fits) continue;
        const bool wanted =
            isChosen(action.path) ||
            (!trashing && action.kind == ActionKind::MakeFolder && leadsToChosen(action.path));
        if (!wanted) continue;
        planned.insert(action.path);
        kept.push_back(std::move(action));
    }
    made.plan.actions = std::move(kept);
    made.plan.mode = std::string(trashing ? "trash-chosen" : "copy-chosen");
    for (const std::string& path : request.chosen) {
        if (planned.contains(path)) continue;
        made.leftOut.push_back(path + ": " +
                               (trashing ? "not only on the side to remove from"
                                         : "the other side has it, or it changed"));
    }
    return made;
}

PlanMade planRemoveAdded(const SnapshotFiles& slots, std::stop_token stop,
                         const std::function<bool(std::string_view name)>& chosen) {
    PlanMade made;
    const SnapshotOrigin one = readSnapshotOrigin(slots.path(Slot::One));
    const SnapshotOrigin two = readSnapshotOrigin(slots.path(Slot::Two));
    if (!slots.exists(Slot::One) || !slots.exists(Slot::Two)) {
        made.why = "snapshot 1 and snapshot 2 are needed";
        made.error = ENOENT;
        return made;
    }
    if (!two.folder || !one.folder || *one.folder != *two.folder) {
        made.why = "snapshot 1 and snapshot 2 are not of one named folder";
        return made;
    }
    const ProfileFile before = slots.read(Slot::One, stop);
    const ProfileFile after = slots.read(Slot::Two, stop);
    for (const ProfileFile* file : {&before, &after}) {
        if (file->status() != ReadStatus::Read) {
            made.why = "a snapshot file cannot be read";
            made.error = file->outcome().error;
            return made;
        }
    }
    const std::optional<SnapshotKeys> keys =
        SnapshotKeys::inEncoding(recordedEncoding(after.bytes()));
    const std::string folder = absoluteFolder(*two.folder);
    const std::string base = folderBase(*two.folder);
    FileDescriptor top(openTopFolder(folder));
    struct stat st;
    if (!top.valid() || sys::fstat(top.get(), &st) != 0) {
        made.error = errno;
        made.why = "the folder " + folder + " cannot be opened";
        return made;
    }
    for (std::uint32_t i = 0; i < after.sectionCount(); ++i) {
        if (stop.stop_requested()) {
            made.why = "stopped";
            return made;
        }
        const std::string_view name = after.sectionName(i);
        if (before.findSection(name)) continue;
        if (!name.starts_with(base) || !isPlainRelativePath(name.substr(base.size()))) continue;
        if (chosen && !chosen(name)) continue;
        const std::string relative(name.substr(base.size()));
        const std::optional<SeenStat> now = statBeneath(top.get(), relative);
        if (!now || !now->present()) {
            made.leftOut.push_back(relative + " (gone since snapshot 2)");
            continue;
        }
        if (S_ISDIR(now->mode)) continue;
        if (keys) {
            const std::string_view time = after.value(i, keys->timeKey);
            const std::string_view size = after.value(i, keys->sizeKey);
            const std::optional<std::int64_t> seconds = parseTimeText(time);
            const bool timeChanged = seconds && *seconds != now->modifiedNs / 1000000000;
            const bool sizeChanged = !size.empty() && size != std::to_string(now->size);
            if (timeChanged || sizeChanged) {
                made.leftOut.push_back(relative + " (changed since snapshot 2)");
                continue;
            }
        }
        made.plan.actions.push_back({ActionKind::Trash, 0, 'a', relative, {}, *now, {}});
    }
    addFoldersBornSince(top.get(), made, slots.path(Slot::One));
    if (chosen) keepFoldersLeftEmpty(top.get(), made.plan);
    Plan& plan = made.plan;
    plan.mode = "remove-added";
    plan.folderA = folder;
    plan.identityA = {st.st_dev, st.st_ino};
    plan.recursive = two.recursive.value_or(false);
    plan.made = nowText();
    made.made = true;
    return made;
}

}  // namespace moheng
