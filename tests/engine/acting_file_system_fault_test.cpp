// Applying a plan while a call of the file system fails, without root or a real mount: the
// run ends in trouble with the action's path and the errno in words, nothing is left under
// a final name half written, and once the fault is gone applying again does the rest. An
// interrupted or short write is carried on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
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
        {Fault::always(Call::Write, "journal", ENOSPC), ActingOutcome::Trouble, "ENOSPC"},
        {Fault::always(Call::Read, "the.plan", EIO), ActingOutcome::Trouble, "the.plan"},
        {Fault::always(Call::Attributes, "b/.unfinished", EPERM), ActingOutcome::Trouble, "EPERM"},
        {{Call::Write, "b/.unfinished", EINTR, 0, 3}, ActingOutcome::Done, ""},
        {{Call::Write, "b/.unfinished", 0, 0, 0, 4096}, ActingOutcome::Done, ""},
        {{Call::Read, "a/new.txt", 0, 0, 0, 1000}, ActingOutcome::Done, ""},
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

// A plan that cannot be made or written says why; none is left half written.
TEST(ActingFileSystemFaults, PlanningToldWhenACallFails) {
    struct PlanRow {
        Fault fault;
        bool written;
        int error;  // of the plan not made; 0 when none is known
    };
    const PlanRow rows[] = {
        {Fault::always(Call::ReadFolder, "/b", EIO), false, EIO},
        {Fault::always(Call::Open, "/a", EACCES), false, EACCES},
        {Fault::always(Call::Write, "the.plan", ENOSPC), false, 0},
        {Fault::always(Call::Rename, "the.plan", EIO), false, 0},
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
        bool written = false;
        {
            const ScopedFileSystem installed(faulty);
            made = planTwoFolders({tree.path("a"), tree.path("b"), PlanMode::MirrorAToB});
            written = made.made && writePlan(tree.path("the.plan"), made.plan);
        }
        EXPECT_GT(faulty.injected(), 0u);
        EXPECT_EQ(written, row.written) << made.why;
        if (row.error != 0) {
            EXPECT_FALSE(made.made);
            EXPECT_EQ(made.error, row.error) << made.why;
            EXPECT_FALSE(made.why.empty());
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
        {Fault::always(Call::Read, "journal", EIO), ActingOutcome::Trouble, "journal"},
        {{Call::Read, "journal", EINTR}, ActingOutcome::Done, ""},
        {Fault::shortRead("journal", 7), ActingOutcome::Done, ""},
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
