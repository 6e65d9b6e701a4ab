// Applying a plan while a call of the file system fails, without root or a real mount: the
// run ends in trouble with the action's path and the errno in words, nothing is left under
// a final name half written, and once the fault is gone applying again does the rest. An
// interrupted or short write is carried on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/acting/apply.h"
#include "engine/acting/plan.h"
#include "engine/acting/planning.h"
#include "engine/platform/file_output.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::Call;
using testing::Fault;
using testing::TempTree;

struct Row {
    Fault fault;
    ActingOutcome outcome;
    std::string told;  // a part of the line told; empty: nothing told
};

// a holds a new file to copy; b a file that a mirror moves to the trash.
struct Scene {
    Scene() {
        tree.file("a/new.txt", std::string(200 << 10, 'n'));
        tree.file("b/extra.txt", "e");
        places.homeTrash = tree.path("home/Trash");
        places.uid = ::getuid();
        PlanMade made = planTwoFolders({tree.path("a"), tree.path("b"), PlanMode::MirrorAToB});
        planned = made.made && writePlan(tree.path("the.plan"), made.plan);
    }
    ActingResult apply() const { return applyPlan({tree.path("the.plan"), "", places}); }

    TempTree tree;
    platform::TrashPlaces places;
    bool planned = false;
};

std::string toldText(const ActingResult& result) {
    std::string text;
    for (const std::string& line : result.told) text += line + "\n";
    return text;
}

// The run made while the fault is in place; the fault must have been reached.
ActingResult underFault(const Fault& fault, const std::function<ActingResult()>& run) {
    testing::FaultyFileSystem faulty(fault);
    ActingResult result;
    {
        const ScopedFileSystem installed(faulty);
        result = run();
    }
    EXPECT_GT(faulty.injected(), 0u);
    return result;
}

// The run ended as the row says, telling its part or nothing at all.
void expectEnded(const ActingResult& result, const Row& row) {
    EXPECT_EQ(result.outcome, row.outcome) << toldText(result);
    if (row.told.empty()) {
        EXPECT_TRUE(result.told.empty()) << toldText(result);
    } else {
        EXPECT_NE(toldText(result).find(row.told), std::string::npos) << toldText(result);
    }
}

TEST(ActingFileSystemFaults, EachFailedCallIsToldAndApplyingAgainDoesTheRest) {
    const Row rows[] = {
        // The copy is written under a temporary name beside its final one.
        {Fault::always(Call::Write, "b/.unfinished", ENOSPC), ActingOutcome::Trouble, "ENOSPC"},
        {Fault::always(Call::Open, "b/.unfinished", EACCES), ActingOutcome::Trouble, "EACCES"},
        // The copies are flushed by their file system's sync, through their folder.
        {{Call::Sync, "/b", EIO, 0, 0, 1, true}, ActingOutcome::Trouble, "EIO"},
        {Fault::always(Call::Read, "a/new.txt", EIO), ActingOutcome::Trouble, "EIO"},
        {Fault::always(Call::Rename, "b/extra.txt", EIO), ActingOutcome::Trouble, "EIO"},
        // extra.txt's info file in the trash.
        {Fault::always(Call::Write, ".trashinfo", ENOSPC), ActingOutcome::Trouble, "ENOSPC"},
        {Fault::always(Call::Write, "journal", ENOSPC), ActingOutcome::Trouble, "ENOSPC"},
        // The journal's head put on the disk, then its first line.
        {Fault::always(Call::Sync, "journal", EIO), ActingOutcome::Trouble, "EIO"},
        {{Call::Sync, "journal", EIO, 1}, ActingOutcome::Trouble, "EIO"},
        {Fault::always(Call::Read, "the.plan", EIO), ActingOutcome::Trouble, "the.plan"},
        {Fault::always(Call::Attributes, "b/.unfinished", EPERM), ActingOutcome::Trouble, "EPERM"},
        {{Call::Write, "b/.unfinished", EINTR, 0, 3}, ActingOutcome::Done, ""},
        {{Call::Write, "b/.unfinished", 0, 0, 0, 4096}, ActingOutcome::Done, ""},
        {{Call::Read, "a/new.txt", 0, 0, 0, 1000}, ActingOutcome::Done, ""},
        // The last flush of b's file system, once every name is in place: pages the kernel
        // could not write may be lost, so the run is not done.
        {{Call::Sync, "/b", EIO, 1, 1, 1, true},
         ActingOutcome::Trouble,
         "what was done may not all be on the disk: EIO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::faultName(row.fault));
        Scene scene;
        ASSERT_TRUE(scene.planned);
        expectEnded(underFault(row.fault, [&] { return scene.apply(); }), row);
        // Under its final name a file is whole or absent.
        const std::vector<std::string> inB = testing::folderContents(scene.tree.path("b"));
        for (const std::string& name : inB) {
            if (name == "new.txt")
                EXPECT_EQ(testing::readFile(scene.tree.path("b/new.txt")),
                          std::string(200 << 10, 'n'));
            else
                EXPECT_EQ(name, "extra.txt");
        }
        const ActingResult again = scene.apply();
        EXPECT_EQ(again.outcome, ActingOutcome::Done) << toldText(again);
        EXPECT_EQ(testing::folderContents(scene.tree.path("b")),
                  std::vector<std::string>{"new.txt"});
    }
}

// Replacements go through the group of copies together: one whose copy fails, or whose
// target changes while the group is written, leaves its target where it was and out of the
// trash, while the others take their places; applying again does it, and undo restores all.
TEST(ActingFileSystemFaults, AReplacementThatFailsInAGroupLeavesItsTargetAndTheOthersGoOn) {
    const std::vector<std::string> names = {"r1", "r2", "r3", "r4"};
    const auto oldBytes = [](const std::string& name) { return "old " + name; };
    const auto newBytes = [](const std::string& name) { return "the new " + name; };
    const std::string edited = "edited meanwhile";
    struct GroupRow {
        const char* name;
        bool editR2;  // r2 in b is written to while the group's copies are made
        std::optional<Fault> fault;
        ActingOutcome outcome;
        std::string told;
        std::set<std::string> untouched;  // what the first apply leaves as it was
        bool r2Retried;                   // applying again replaces r2
    };
    // r2's copy: the temporary file whose name ends in its place in the plan (checked below).
    const std::string r2 = "-1";
    const GroupRow rows[] = {
        {"r2 read back fails",
         false,
         Fault{Call::Read, r2, EIO, 0, 0, 1, true},
         ActingOutcome::Trouble,
         "the copy cannot be read back: EIO",
         {"r2"},
         true},
        {"r2 cannot take its name",
         false,
         Fault{Call::Rename, r2, EIO, 0, 0, 1, true},
         ActingOutcome::Trouble,
         "the copy cannot be put in its place: EIO",
         {"r2"},
         // Its second name in the trash, given and taken back, changed its ctime: the next
         // run cannot tell that from an edit, and skips it.
         false},
        {"the group's flush fails",
         false,
         Fault{Call::Sync, "/b", EIO, 0, 0, 1, true},
         ActingOutcome::Trouble,
         "EIO",
         {"r1", "r2", "r3", "r4"},
         true},
        {"r2 edited meanwhile",
         true,
         std::nullopt,
         ActingOutcome::SomeSkipped,
         "it changed while the copy was made",
         {"r2"},
         false},
    };
    for (const GroupRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        for (const std::string& name : names) {
            tree.file("a/" + name, newBytes(name));
            tree.file("b/" + name, oldBytes(name));
        }
        const platform::TrashPlaces places{tree.path("home/Trash"), ::getuid()};
        PlanMade made = planTwoFolders({tree.path("a"), tree.path("b"), PlanMode::MirrorAToB});
        ASSERT_TRUE(made.made && writePlan(tree.path("the.plan"), made.plan));
        ASSERT_EQ(made.plan.actions.size(), names.size());
        ASSERT_EQ(made.plan.actions[1].path, "r2");
        const ApplyRequest request{tree.path("the.plan"), "", places};

        testing::FaultyFileSystem faulty;
        if (row.fault) faulty.add(*row.fault);
        std::atomic<bool> edit{row.editR2};
        faulty.before = [&](Call call, const std::string& path) {
            if (call == Call::Read && path.ends_with("a/r4") && edit.exchange(false)) {
                const int fd = ::open(tree.path("b/r2").c_str(), O_WRONLY | O_TRUNC);
                ASSERT_EQ(::write(fd, edited.data(), edited.size()),
                          static_cast<ssize_t>(edited.size()));
                ::close(fd);
            }
        };
        ActingResult result;
        {
            const ScopedFileSystem installed(faulty);
            result = applyPlan(request);
        }
        EXPECT_EQ(result.outcome, row.outcome) << toldText(result);
        EXPECT_NE(toldText(result).find(row.told), std::string::npos) << toldText(result);
        EXPECT_FALSE(edit.load());
        const auto r2Now = [&] { return row.editR2 ? edited : oldBytes("r2"); };
        std::vector<std::string> trashed;
        for (const std::string& name : names) {
            const std::string now = testing::readFile(tree.path("b/" + name));
            if (row.untouched.contains(name)) {
                EXPECT_EQ(now, name == "r2" ? r2Now() : oldBytes(name)) << name;
            } else {
                EXPECT_EQ(now, newBytes(name)) << name;
                EXPECT_EQ(testing::readFile(places.homeTrash + "/files/" + name), oldBytes(name));
                trashed.push_back(name);
            }
        }
        // Only what was replaced is in the trash, each with its info; no copy is left over.
        EXPECT_EQ(testing::folderContents(places.homeTrash + "/files"), trashed);
        EXPECT_EQ(testing::folderContents(places.homeTrash + "/info").size(), trashed.size());
        EXPECT_EQ(testing::folderContents(tree.path("b")), names);

        const ActingResult again = applyPlan(request);
        EXPECT_EQ(again.outcome,
                  row.r2Retried || row.editR2 ? ActingOutcome::Done : ActingOutcome::SomeSkipped)
            << toldText(again);
        EXPECT_EQ(testing::readFile(tree.path("b/r2")), row.r2Retried ? newBytes("r2") : r2Now());
        const ActingResult undone = undoJournal({tree.path("the.plan.journal")});
        EXPECT_EQ(undone.outcome, ActingOutcome::Done) << toldText(undone);
        for (const std::string& name : names)
            EXPECT_EQ(testing::readFile(tree.path("b/" + name)),
                      name == "r2" ? r2Now() : oldBytes(name))
                << name;
        EXPECT_TRUE(testing::folderContents(places.homeTrash + "/files").empty());
    }
}

// A plan that cannot be made or written says why; none is left half written.
TEST(ActingFileSystemFaults, PlanningToldWhenACallFails) {
    struct PlanRow {
        Fault fault;
        bool written;
        int error;  // of the plan not made, else of its write; 0 when none is known
    };
    const PlanRow rows[] = {
        {Fault::always(Call::ReadFolder, "/b", EIO), false, EIO},
        {Fault::always(Call::Open, "/a", EACCES), false, EACCES},
        {Fault::always(Call::Write, "the.plan", ENOSPC), false, ENOSPC},
        {Fault::always(Call::Rename, "the.plan", EIO), false, EIO},
        {{Call::Write, "the.plan", EINTR}, true, 0},
        {{Call::ReadFolder, "/a", EINTR}, true, 0},
    };
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(testing::faultName(row.fault));
        TempTree tree;
        tree.file("a/new.txt", "n");
        tree.file("b/extra.txt", "e");
        testing::FaultyFileSystem faulty(row.fault);
        PlanMade made;
        FileWrite written;
        {
            const ScopedFileSystem installed(faulty);
            made = planTwoFolders({tree.path("a"), tree.path("b"), PlanMode::MirrorAToB});
            if (made.made) written = writePlan(tree.path("the.plan"), made.plan);
        }
        EXPECT_GT(faulty.injected(), 0u);
        EXPECT_EQ(static_cast<bool>(written), row.written) << made.why;
        if (row.error != 0 && !made.made) {
            EXPECT_EQ(made.error, row.error) << made.why;
            EXPECT_FALSE(made.why.empty());
        } else if (row.error != 0) {
            EXPECT_EQ(written.error, row.error);
        }
        for (const std::string& name : testing::folderContents(tree.root()))
            EXPECT_EQ(name.find(kUnfinishedMark), std::string::npos) << name;
        EXPECT_EQ(testing::fileExists(tree.path("the.plan")), row.written);
    }
}

// Undoing while a call fails: the run ends in trouble naming why, and once the fault is gone
// undoing again brings b back as it was.
TEST(ActingFileSystemFaults, UndoingToldWhenACallFailsAndUndoingAgainDoesTheRest) {
    const Row rows[] = {
        // extra.txt comes back from the trash, new.txt goes.
        {Fault::always(Call::Rename, "extra.txt", EIO), ActingOutcome::Trouble, "EIO"},
        {Fault::always(Call::Remove, "b/new.txt", EACCES), ActingOutcome::Trouble, "EACCES"},
        {Fault::always(Call::Write, "journal", ENOSPC), ActingOutcome::Trouble, "ENOSPC"},
        {Fault::always(Call::Sync, "journal", EIO), ActingOutcome::Trouble, "EIO"},
        {Fault::always(Call::Read, "journal", EIO), ActingOutcome::Trouble, "journal"},
        {{Call::Read, "journal", EINTR}, ActingOutcome::Done, ""},
        {Fault::shortRead("journal", 7), ActingOutcome::Done, ""},
        {{Call::Sync, "/b", EIO, 0, 1, 1, true},
         ActingOutcome::Trouble,
         "what was done may not all be on the disk: EIO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::faultName(row.fault));
        Scene scene;
        ASSERT_TRUE(scene.planned);
        ASSERT_EQ(scene.apply().outcome, ActingOutcome::Done);
        const UndoRequest undo{scene.tree.path("the.plan") + ".journal"};
        expectEnded(underFault(row.fault, [&] { return undoJournal(undo); }), row);
        const ActingResult again = undoJournal(undo);
        EXPECT_EQ(again.outcome, ActingOutcome::Done) << toldText(again);
        EXPECT_EQ(testing::folderContents(scene.tree.path("b")),
                  std::vector<std::string>{"extra.txt"});
        EXPECT_EQ(testing::readFile(scene.tree.path("b/extra.txt")), "e");
    }
}

}  // namespace
}  // namespace moheng
