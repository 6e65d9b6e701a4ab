#pragma once
// A plan: what acting on a comparison will do, action by action, written to a file that
// the user can read (plan --show) before anything is done, and sealed as saved snapshots
// are, so that a plan edited or damaged since is refused:
//
//   ; moheng-dircmp plan v1
//   {"plan":"mirror","a":"/srv/site","a_dev":..,"a_ino":..,"b":...,"recursive":1,...}
//   {"do":"copy","from":"a","to":"b","path":"sub/x.txt","size":12,"mtime_ns":..,...}
//   ...                            (one action a line, in the order they are done)
//   ; actions=2
//   ; xxh3=0123456789abcdef       (XXH3-64 of every byte before this line)
//
// Each action keeps the stat data its entries had when the plan was made, so that applying
// it acts only on files that are still as the user saw them.
//
// Threads: the functions work on their arguments and the files they name, from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/file_output.h"

namespace moheng {

inline constexpr std::string_view kPlanMagic = "; moheng-dircmp plan v1";

enum class ActionKind {
    MakeFolder,    // make the folder the source has (mode kept)
    Copy,          // copy a file or link that the target lacks
    Replace,       // copy over a differing file; the old one goes to the trash
    Trash,         // move the file or link to the trash
    RemoveFolder,  // remove a folder left empty (its mode is kept for undo)
};

std::string_view actionKindName(ActionKind kind);  // "mkdir", "copy", ...

// What one stat said of an entry; size -1 when there is no entry.
struct SeenStat {
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  // type bits included

    bool present() const { return size >= 0; }
    bool operator==(const SeenStat&) const = default;
};

class JsonLineWriter;
// The stat data under prefix + "size", "mtime_ns", ..., as plans and journals write it.
void addStat(JsonLineWriter& line, std::string_view prefix, const SeenStat& stat);

struct Action {
    ActionKind kind = ActionKind::Copy;
    char from = 0;     // 'a' or 'b', for a copy or a folder made; 0 otherwise
    char to = 'b';     // the side acted on
    std::string path;  // relative to both folders
    SeenStat source;   // the entry copied (or the folder whose mode is taken)
    SeenStat target;   // the entry replaced, trashed or removed; absent for a copy
    std::string hash;  // "xxh128:HEX" of the source, where the plan read it
};

struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

struct Plan {
    std::string mode;     // "copy-missing-to-b", "update", "mirror-a-to-b", "remove-added", ...
    std::string folderA;  // absolute
    std::string folderB;  // empty for a plan of one folder (remove-added)
    FolderIdentity identityA;
    FolderIdentity identityB;
    bool recursive = false;
    bool content = false;
    std::string made;  // "YYYY-MM-DD HH:MM:SS UTC"
    std::vector<Action> actions;
    // The seal of the plan as written or read: what its journal is bound to.
    std::string seal;

    const std::string& folder(char side) const { return side == 'a' ? folderA : folderB; }
};

// Whether a path from a plan is one the plan may name: relative, no empty part, no "." or
// "..", no NUL.
bool isPlainRelativePath(std::string_view path);

// Writes the plan whole through a temporary file, or leaves what was there; sets its seal.
FileWrite writePlan(const std::string& path, Plan& plan);

enum class PlanReadStatus { Read, Missing, Unreadable, Foreign, Damaged };
struct PlanRead {
    PlanReadStatus status = PlanReadStatus::Unreadable;
    int error = 0;    // of the read that failed
    std::string why;  // what is wrong with a damaged plan, for the user
    Plan plan;
};
PlanRead readPlan(const std::string& path);

// The plan as a person reads it: what and where, counts and bytes, then every action.
std::string planText(const Plan& plan);

// Bytes that the plan's copies write, and that its removals send to the trash.
std::uint64_t bytesToCopy(const Plan& plan);
std::uint64_t bytesToTrash(const Plan& plan);

}  // namespace moheng
