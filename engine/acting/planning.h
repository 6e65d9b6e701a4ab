#pragma once
// Making plans from a comparison: of two folders (what one lacks, what differs) or of the
// two snapshots of one folder (what appeared between them).
//
// Threads: each call runs on the caller's thread and walks the folders there; the stop
// token may be asked from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/acting/plan.h"
#include "engine/snapshot/snapshot_files.h"

namespace moheng {

enum class PlanMode {
    CopyMissingToA,     // copy what B has and A lacks into A
    CopyMissingToB,     // ... what A has and B lacks into B
    CopyMissingToBoth,  // both
    Update,             // of the files that differ, the newer one wins
    MirrorAToB,         // B becomes A: copy, replace what differs, trash B's extras
    MirrorBToA,
};

std::string_view planModeName(PlanMode mode);

struct TwoFolderPlanRequest {
    std::string folderA;
    std::string folderB;
    PlanMode mode = PlanMode::CopyMissingToB;
    bool recursive = false;
    // Files of the same size and time are read and compared by their bytes; the hash of
    // each file to copy is kept in the plan, and applying checks the source against it.
    bool content = false;
    std::vector<std::string> exclude{};
};

struct PlanMade {
    bool made = false;
    std::string why;  // why no plan was made
    int error = 0;
    Plan plan;
    // Entries the plan leaves alone, each with why ("a folder on one side, a file on the
    // other", "same time, other bytes", "changed since snapshot 2").
    std::vector<std::string> leftOut;
};

PlanMade planTwoFolders(const TwoFolderPlanRequest& request, std::stop_token stop = {});

// What to do with entries the user picked from a comparison of two folders.
enum class ChosenAct {
    CopyToA,     // copy the chosen entries that A lacks from B
    CopyToB,     // ... that B lacks from A
    TrashFromA,  // the chosen entries that only A has, to the trash
    TrashFromB,
};

struct ChosenPlanRequest {
    std::string folderA;
    std::string folderB;
    ChosenAct act = ChosenAct::CopyToB;
    bool recursive = false;
    std::vector<std::string> exclude{};
    // Paths relative to both folders; a chosen folder stands for all below it.
    std::vector<std::string> chosen{};
};

// A plan for just the chosen entries, made by the same walk and stat checks as
// planTwoFolders, so that applying it acts only on entries still as they were read.
// Chosen entries the act does not fit (a file both sides have, for a copy) are left out
// and said so.
PlanMade planChosen(const ChosenPlanRequest& request, std::stop_token stop = {});

// What snapshot 2 has and snapshot 1 lacks, to the trash; each file as it is now (an entry
// whose time or size changed since snapshot 2 is left out). With chosen, only the files
// whose names (as the snapshots hold them) it takes, and only the folders born since that
// nothing else keeps from becoming empty.
PlanMade planRemoveAdded(const SnapshotFiles& slots, std::stop_token stop = {},
                         const std::function<bool(std::string_view name)>& chosen = {});

}  // namespace moheng
