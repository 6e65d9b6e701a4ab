// Plans made from two folders and from the two snapshots, applied with their journal, and
// undone; the faults a run may meet on the way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/acting/apply.h"
#include "engine/acting/journal.h"
#include "engine/acting/plan.h"
#include "engine/acting/planning.h"
#include "engine/jobs/jobs.h"
#include "engine/platform/trash.h"
#include "tests/engine/jobs_test_util.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// What a test compares of a tree: per entry its type, mode, size, time, link target and bytes.
std::map<std::string, std::string> treeState(const std::string& root) {
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode)) {
            facts += std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + " " + testing::readFile(it->path());
        } else if (S_ISLNK(st.st_mode)) {
            facts += fs::read_symlink(it->path()).string();
        }
        state[fs::relative(it->path(), root).string()] = facts;
    }
    return state;
}

std::string describe(const Plan& plan) {
    std::string out;
    for (const Action& action : plan.actions) {
        out += std::string(actionKindName(action.kind)) + " ";
        if (action.from != 0) out += std::string(1, action.from) + ">";
        out += std::string(1, action.to) + " " + action.path + "\n";
    }
    return out;
}

// Runs fn in a child that is killed at its k-th step; true when it was.
bool killedAtStep(unsigned k, const std::function<void(const ActingHooks&)>& fn) {
    const pid_t child = ::fork();
    if (child == 0) {
        unsigned steps = 0;
        ActingHooks hooks;
        hooks.afterStep = [&] {
            if (++steps == k) ::raise(SIGKILL);
        };
        fn(hooks);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class ActingTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.folder("a");
        tree.folder("b");
        places.homeTrash = tree.path("home/Trash");
        places.uid = ::getuid();
    }

    std::string a() const { return tree.path("a"); }
    std::string b() const { return tree.path("b"); }
    std::string planPath() const { return tree.path("the.plan"); }

    Plan makePlan(PlanMode mode, bool content = false) {
        PlanMade made = planTwoFolders({a(), b(), mode, true, content});
        EXPECT_TRUE(made.made) << made.why;
        EXPECT_TRUE(writePlan(planPath(), made.plan));
        return made.plan;
    }

    ActingResult apply(const ActingHooks& hooks = {}) {
        return applyPlan({planPath(), "", places}, hooks);
    }
    ActingResult undo(const ActingHooks& hooks = {}) {
        return undoJournal({planPath() + ".journal"}, hooks);
    }

    // A file only in a (one of them a folder deep), one only in b, and one both hold alike.
    void onlyInEachAndOneAlike() {
        tree.file("a/x", "x");
        tree.file("a/only-a/f", "f");
        tree.file("b/y", "y");
        tree.file("a/same", "s");
        tree.file("b/same", "s");
        tree.setTime("a/same", 1000);
        tree.setTime("b/same", 1000);
    }
    bool applyKilledAtStep(unsigned k) {
        return killedAtStep(k, [&](const ActingHooks& hooks) { apply(hooks); });
    }

    TempTree tree;
    platform::TrashPlaces places;
};

// ---- Planning, per direction ----

TEST_F(ActingTest, PlansEachModeFromTheDifferences) {
    struct Case {
        const char* name;
        PlanMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {"copy to b", PlanMode::CopyMissingToB,
         "mkdir a>b only-a\ncopy a>b only-a/f\ncopy a>b x\n"},
        {"copy to a", PlanMode::CopyMissingToA, "copy b>a y\n"},
        {"copy both", PlanMode::CopyMissingToBoth,
         "mkdir a>b only-a\ncopy a>b only-a/f\ncopy a>b x\ncopy b>a y\n"},
        {"update: the newer wins", PlanMode::Update,
         "replace b>a newer-in-b\nreplace a>b older-in-b\n"},
        {"mirror a to b", PlanMode::MirrorAToB,
         "trash b y\nmkdir a>b only-a\nreplace a>b newer-in-b\nreplace a>b older-in-b\n"
         "copy a>b only-a/f\ncopy a>b x\n"},
        {"mirror b to a", PlanMode::MirrorBToA,
         "trash a only-a/f\ntrash a x\nrmdir a only-a\nreplace b>a newer-in-b\n"
         "replace b>a older-in-b\ncopy b>a y\n"},
    };
    onlyInEachAndOneAlike();
    tree.file("a/newer-in-b", "old");
    tree.file("b/newer-in-b", "new!");
    tree.setTime("a/newer-in-b", 1000);
    tree.setTime("b/newer-in-b", 2000);
    tree.file("a/older-in-b", "new");
    tree.file("b/older-in-b", "old");
    tree.setTime("a/older-in-b", 2000);
    tree.setTime("b/older-in-b", 1000);
    for (const Case& c : cases) {
        PlanMade made = planTwoFolders({a(), b(), c.mode, true, false});
        ASSERT_TRUE(made.made) << c.name << ": " << made.why;
        EXPECT_EQ(describe(made.plan), c.expected) << c.name;
    }
}

TEST_F(ActingTest, APlanOfChosenEntriesHoldsOnlyThemAndWhatTheyNeed) {
    struct Case {
        const char* name;
        ChosenAct act;
        std::vector<std::string> chosen;
        const char* expected;
        std::size_t leftOut;
    };
    const Case cases[] = {
        {"one file deep: its folder made too",
         ChosenAct::CopyToB,
         {"only-a/f"},
         "mkdir a>b only-a\ncopy a>b only-a/f\n",
         0},
        {"a folder stands for all below it",
         ChosenAct::CopyToB,
         {"only-a"},
         "mkdir a>b only-a\ncopy a>b only-a/f\ncopy a>b only-a/g\n",
         0},
        {"a file both have is left out", ChosenAct::CopyToB, {"x", "same"}, "copy a>b x\n", 1},
        {"copy to a", ChosenAct::CopyToA, {"y", "x"}, "copy b>a y\n", 1},
        {"trash a file, its folder stays",
         ChosenAct::TrashFromA,
         {"only-a/f"},
         "trash a only-a/f\n",
         0},
        {"trash a folder whole",
         ChosenAct::TrashFromA,
         {"only-a"},
         "trash a only-a/f\ntrash a only-a/g\nrmdir a only-a\n",
         0},
        {"trash from b only what only b has",
         ChosenAct::TrashFromB,
         {"y", "same"},
         "trash b y\n",
         1},
    };
    onlyInEachAndOneAlike();
    tree.file("a/only-a/g", "g");
    for (const Case& c : cases) {
        PlanMade made = planChosen({a(), b(), c.act, true, {}, c.chosen});
        ASSERT_TRUE(made.made) << c.name << ": " << made.why;
        EXPECT_EQ(describe(made.plan), c.expected) << c.name;
        EXPECT_EQ(made.leftOut.size(), c.leftOut) << c.name;
    }
}

TEST_F(ActingTest, ContentTellsFilesOfTheSameSizeAndTimeApart) {
    tree.file("a/f", "abc");
    tree.file("b/f", "abd");
    tree.file("a/g", "same");
    tree.file("b/g", "same");
    for (const char* path : {"a/f", "b/f", "a/g", "b/g"}) tree.setTime(path, 5000);
    EXPECT_EQ(describe(planTwoFolders({a(), b(), PlanMode::MirrorAToB, true, false}).plan), "");
    const PlanMade byContent = planTwoFolders({a(), b(), PlanMode::MirrorAToB, true, true});
    EXPECT_EQ(describe(byContent.plan), "replace a>b f\n");
    EXPECT_TRUE(byContent.plan.actions[0].hash.starts_with("xxh128:"));
    // Neither is newer: update leaves them alone and says so.
    const PlanMade update = planTwoFolders({a(), b(), PlanMode::Update, true, true});
    EXPECT_EQ(describe(update.plan), "");
    ASSERT_EQ(update.leftOut.size(), 1u);
    EXPECT_NE(update.leftOut[0].find("neither is newer"), std::string::npos);
}

TEST_F(ActingTest, NoPlanOfAFolderWithItselfOrWithOneInsideIt) {
    tree.folder("a/inner");
    for (const auto& [first, second] :
         {std::pair{a(), a()}, {a(), a() + "/inner"}, {a() + "/inner", a()}, {a(), a() + "/."}}) {
        const PlanMade made = planTwoFolders({first, second, PlanMode::MirrorAToB, true, false});
        EXPECT_FALSE(made.made) << first << " " << second;
        EXPECT_FALSE(made.why.empty());
    }
    EXPECT_TRUE(planTwoFolders({a(), b(), PlanMode::MirrorAToB, true, false}).made);
}

TEST_F(ActingTest, AFileWhereTheOtherSideHasAFolderIsLeftOut) {
    tree.file("a/p/inner", "i");
    tree.file("b/p", "a file");
    const PlanMade made = planTwoFolders({a(), b(), PlanMode::CopyMissingToB, true, false});
    EXPECT_EQ(describe(made.plan), "");
    EXPECT_EQ(made.leftOut.size(), 1u);
}

TEST_F(ActingTest, RemoveAddedPlansWhatAppearedBetweenTheSnapshotsAndUndoRestoresIt) {
    tree.file("a/kept", "k");
    testing::JobRig rig(tree);
    ASSERT_EQ(runSnapshotJob({Slot::One, a(), true}, rig.context).outcome, JobOutcome::Completed);
    // Snapshot 1 was taken a while before the install: the clock of the file times is
    // coarser than the few steps of this test.
    const struct timespec earlier[2] = {{std::time(nullptr) - 3600, 0},
                                        {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, rig.context.snapshots.path(Slot::One).c_str(), earlier, 0), 0);
    tree.file("a/installed/lib.so", "library");
    tree.file("a/installed/edited-later", "e");
    tree.file("a/config", "c");
    ASSERT_EQ(runSnapshotJob({Slot::Two, a(), true}, rig.context).outcome, JobOutcome::Completed);
    const auto installed = treeState(a());
    tree.file("a/installed/edited-later", "edited after snapshot 2");

    PlanMade made = planRemoveAdded(rig.context.snapshots);
    ASSERT_TRUE(made.made) << made.why;
    EXPECT_EQ(describe(made.plan), "trash a installed/lib.so\ntrash a config\nrmdir a installed\n");
    EXPECT_EQ(made.leftOut,
              std::vector<std::string>{"installed/edited-later (changed since snapshot 2)"});
    ASSERT_TRUE(writePlan(planPath(), made.plan));
    // The folder that appeared still holds the file changed since: it stays, and is told.
    EXPECT_EQ(apply().outcome, ActingOutcome::SomeSkipped);
    EXPECT_FALSE(testing::fileExists(a() + "/config"));
    EXPECT_EQ(testing::folderContents(a()), (std::vector<std::string>{"installed", "kept"}));
    EXPECT_EQ(testing::readFile(places.homeTrash + "/files/lib.so"), "library");
    tree.file("a/installed/edited-later", "e");
    tree.setTime("a/installed/edited-later", 0);
    ASSERT_EQ(undo().outcome, ActingOutcome::Done);
    auto restored = treeState(a());
    restored.erase("installed/edited-later");
    auto expected = installed;
    expected.erase("installed/edited-later");
    EXPECT_EQ(restored, expected);
}

TEST_F(ActingTest, RemoveAddedOfChosenFilesRemovesOnlyThemAndTheFoldersTheyEmpty) {
    testing::JobRig rig(tree);
    tree.file("a/kept", "k");
    ASSERT_EQ(runSnapshotJob({Slot::One, a(), true}, rig.context).outcome, JobOutcome::Completed);
    const struct timespec earlier[2] = {{std::time(nullptr) - 3600, 0},
                                        {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, rig.context.snapshots.path(Slot::One).c_str(), earlier, 0), 0);
    tree.file("a/pkg/bin/tool", "t");
    tree.file("a/pkg/doc/readme", "r");
    tree.file("a/pkg/doc/changes", "c");
    tree.file("a/other", "o");
    ASSERT_EQ(runSnapshotJob({Slot::Two, a(), true}, rig.context).outcome, JobOutcome::Completed);
    struct Case {
        std::vector<std::string> chosen;
        std::string plan;
    };
    const std::vector<Case> cases = {
        // All of pkg/doc: it goes too, pkg keeps bin.
        {{"pkg/doc/readme", "pkg/doc/changes"},
         "trash a pkg/doc/changes\ntrash a pkg/doc/readme\nrmdir a pkg/doc\n"},
        // All of pkg: its folders go, deepest first.
        {{"pkg/bin/tool", "pkg/doc/readme", "pkg/doc/changes"},
         "trash a pkg/bin/tool\ntrash a pkg/doc/changes\ntrash a pkg/doc/readme\n"
         "rmdir a pkg/bin\nrmdir a pkg/doc\nrmdir a pkg\n"},
        // A part of pkg/doc: no folder goes; a file shown before is no choice of a file.
        {{"pkg/doc/readme", "kept"}, "trash a pkg/doc/readme\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        const PlanMade made =
            planRemoveAdded(rig.context.snapshots, {}, [&](std::string_view name) {
                return std::any_of(c.chosen.begin(), c.chosen.end(), [&](const std::string& one) {
                    return name.ends_with("/" + one);
                });
            });
        ASSERT_TRUE(made.made) << made.why;
        EXPECT_EQ(describe(made.plan), c.plan);
    }
}

// ---- The plan file ----

TEST_F(ActingTest, APlanReadsBackAsWrittenAndAnEditIsRefused) {
    const std::string odd = std::string("na\xff") + "me\n\"q\"";
    tree.file("a/" + odd, "bytes");
    tree.link("a/link", "../elsewhere");
    Plan written = makePlan(PlanMode::CopyMissingToB, true);
    const PlanRead read = readPlan(planPath());
    ASSERT_EQ(read.status, PlanReadStatus::Read) << read.why;
    EXPECT_EQ(describe(read.plan), describe(written));
    EXPECT_EQ(read.plan.actions[1].path, odd);
    EXPECT_EQ(read.plan.actions[1].source, written.actions[1].source);
    EXPECT_EQ(read.plan.seal, written.seal);
    EXPECT_NE(planText(read.plan).find("actions: 2 (copy 2"), std::string::npos);

    std::string bytes = testing::readFile(planPath());
    const std::size_t at = bytes.find("\"link\"");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 6, "\"../x\"");
    std::ofstream(planPath(), std::ios::trunc) << bytes;
    const PlanRead edited = readPlan(planPath());
    EXPECT_EQ(edited.status, PlanReadStatus::Damaged);
    const ActingResult result = apply();
    EXPECT_EQ(result.outcome, ActingOutcome::Trouble);
    EXPECT_FALSE(testing::fileExists(b() + "/link"));
    EXPECT_FALSE(testing::fileExists(planPath() + ".journal"));
}

// ---- Applying ----

TEST_F(ActingTest, CopiesKeepBytesModeTimesAndLinksAndARunAgainDoesNothing) {
    tree.file("a/sub/f", std::string(3 << 20, 'z'));
    ::chmod(a().append("/sub/f").c_str(), 0640);
    tree.setTime("a/sub/f", 123456);
    tree.link("a/l", "sub/f");
    makePlan(PlanMode::CopyMissingToB);
    std::vector<ActingProgress> seen;
    const ActingResult result = apply({[&](const ActingProgress& p) { seen.push_back(p); }, {}});
    ASSERT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    EXPECT_EQ(result.done, 3u);
    EXPECT_EQ(treeState(a()), treeState(b()));
    EXPECT_TRUE(fs::is_symlink(b() + "/l"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().filesDone, 3u);
    EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
    // Nothing of ours is left in the target folder.
    EXPECT_EQ(testing::folderContents(b()), (std::vector<std::string>{"l", "sub"}));

    const ActingResult again = apply();
    EXPECT_EQ(again.outcome, ActingOutcome::Done);
    EXPECT_EQ(again.done, 0u);
    EXPECT_EQ(again.already, 3u);
}

TEST_F(ActingTest, AStopEndsBetweenTwoActionsAndApplyingAgainDoesTheRest) {
    // Folders are made one action at a time; files are copied in groups, written side by
    // side: a stop asked once a group's lines are on the disk begins none of its files.
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        bool stopInTheGroup;
        std::uint64_t doneBeforeTheStop;
        std::vector<std::string> leftInB;
    };
    const std::vector<Case> cases = {
        {"between actions", {"a/1", "a/2", "a/3"}, {}, false, 1, {"1"}},
        {"within a group", {}, {"a/1", "a/2", "a/3"}, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(a());
        fs::remove_all(b());
        fs::remove(planPath() + ".journal");
        tree.folder("a");
        tree.folder("b");
        for (const std::string& folder : c.folders) tree.folder(folder);
        for (const std::string& file : c.files) tree.file(file, file);
        makePlan(PlanMode::CopyMissingToB);
        std::stop_source stop;
        ActingHooks hooks;
        unsigned steps = 0;
        hooks.progress = [&](const ActingProgress& progress) {
            if (!c.stopInTheGroup && progress.filesDone == 1) stop.request_stop();
        };
        // Step 1 opens the journal, step 2 puts the group's lines on the disk.
        hooks.afterStep = [&] {
            if (c.stopInTheGroup && ++steps == 2) stop.request_stop();
        };
        const ActingResult stopped = applyPlan({planPath(), "", places}, hooks, stop.get_token());
        EXPECT_EQ(stopped.outcome, ActingOutcome::Stopped);
        EXPECT_EQ(stopped.done, c.doneBeforeTheStop);
        EXPECT_EQ(testing::folderContents(b()), c.leftInB);
        const ActingResult rest = apply();
        EXPECT_EQ(rest.outcome, ActingOutcome::Done) << ::testing::PrintToString(rest.told);
        EXPECT_EQ(rest.already, c.doneBeforeTheStop);
        EXPECT_EQ(rest.done, 3u - c.doneBeforeTheStop);
        EXPECT_EQ(treeState(a()), treeState(b()));
    }
}

TEST_F(ActingTest, WhatChangedSincePlanningIsSkippedAndTold) {
    tree.file("a/edited", "1");
    tree.file("a/vanishes", "2");
    tree.file("a/appears", "3");
    tree.file("a/fine", "4");
    tree.file("b/trashed-but-edited", "5");
    makePlan(PlanMode::MirrorAToB);
    tree.file("a/edited", "1 and more");
    tree.remove("a/vanishes");
    tree.file("b/appears", "someone else's");
    tree.file("b/trashed-but-edited", "55");
    const ActingResult result = apply();
    EXPECT_EQ(result.outcome, ActingOutcome::SomeSkipped);
    EXPECT_EQ(result.skipped, 4u);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(result.told.size(), 4u);
    EXPECT_EQ(testing::readFile(b() + "/appears"), "someone else's");
    EXPECT_EQ(testing::readFile(b() + "/trashed-but-edited"), "55");
    EXPECT_FALSE(testing::fileExists(b() + "/edited"));
    EXPECT_EQ(testing::readFile(b() + "/fine"), "4");
    // A journal that tells of actions skipped before they were begun is as good as any:
    // applying again has nothing left to do, and undo takes back what was done.
    const ActingResult again = apply();
    EXPECT_EQ(again.outcome, ActingOutcome::Done) << ::testing::PrintToString(again.told);
    EXPECT_EQ(again.already, 5u);
    const ActingResult undone = undo();
    EXPECT_EQ(undone.outcome, ActingOutcome::Done) << ::testing::PrintToString(undone.told);
    EXPECT_EQ(testing::folderContents(b()),
              (std::vector<std::string>{"appears", "trashed-but-edited"}));
}

TEST_F(ActingTest, RemovalsGoToTheTrashWithTheirInfoAndUndoPutsThemBack) {
    const std::string longName(255, 'n');
    tree.file("b/gone", "g");
    tree.file("b/" + longName, "long");
    tree.file("b/deep/er/f", "d");
    tree.file("b/deep/gone", "another of the same name");
    tree.file("a/kept", "new");
    tree.file("b/kept", "old");
    tree.setTime("a/kept", 2000);
    tree.setTime("b/kept", 1000);
    const auto before = treeState(b());
    const auto beforeA = treeState(a());
    makePlan(PlanMode::MirrorAToB);
    const ActingResult result = apply();
    ASSERT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    EXPECT_EQ(treeState(a()), treeState(b()));
    const std::string trash = places.homeTrash;
    const std::string info = testing::readFile(trash + "/info/gone.2.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + platform::trashInfoPath(b() + "/gone") +
                                 "\nDeletionDate="))
        << info;
    EXPECT_EQ(testing::readFile(trash + "/files/gone"), "another of the same name");
    EXPECT_EQ(testing::readFile(trash + "/files/gone.2"), "g");
    EXPECT_EQ(testing::readFile(trash + "/files/kept"), "old");
    EXPECT_EQ(
        testing::readFile(trash + "/files/" + longName.substr(0, platform::kLongestTrashName)),
        "long");

    const ActingResult undone = undo();
    ASSERT_EQ(undone.outcome, ActingOutcome::Done) << ::testing::PrintToString(undone.told);
    EXPECT_EQ(treeState(b()), before);
    EXPECT_EQ(treeState(a()), beforeA);
    EXPECT_TRUE(testing::folderContents(trash + "/files").empty());
    EXPECT_TRUE(testing::folderContents(trash + "/info").empty());
    // Undone twice is undone once.
    EXPECT_EQ(undo().already, undone.done);
}

TEST_F(ActingTest, UndoLeavesWhatWasChangedSinceAndTellsIt) {
    tree.file("a/copied", "c");
    tree.file("b/trashed", "t");
    makePlan(PlanMode::MirrorAToB);
    ASSERT_EQ(apply().outcome, ActingOutcome::Done);
    tree.file("b/copied", "edited by the user");
    tree.file("b/trashed", "a new file in its place");
    const ActingResult result = undo();
    EXPECT_EQ(result.outcome, ActingOutcome::SomeSkipped);
    EXPECT_EQ(result.skipped, 2u);
    EXPECT_EQ(testing::readFile(b() + "/copied"), "edited by the user");
    EXPECT_EQ(testing::readFile(b() + "/trashed"), "a new file in its place");
    EXPECT_EQ(testing::readFile(places.homeTrash + "/files/trashed"), "t");
}

TEST_F(ActingTest, APlanForAnotherFolderOrADamagedJournalIsRefused) {
    tree.file("a/f", "f");
    makePlan(PlanMode::CopyMissingToB);
    // Another folder now stands under B's name.
    fs::rename(b(), tree.path("old-b"));
    tree.folder("b");
    ActingResult result = apply();
    EXPECT_EQ(result.outcome, ActingOutcome::Trouble);
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_NE(result.told[0].find("another folder"), std::string::npos);
    EXPECT_FALSE(testing::fileExists(b() + "/f"));
    fs::remove(b());
    fs::rename(tree.path("old-b"), b());

    ASSERT_EQ(apply().outcome, ActingOutcome::Done);
    std::string journal = testing::readFile(planPath() + ".journal");
    journal[journal.find("\"copy\"") + 1] = 'k';
    std::ofstream(planPath() + ".journal", std::ios::trunc) << journal;
    EXPECT_EQ(undo().outcome, ActingOutcome::Trouble);
    EXPECT_EQ(apply().outcome, ActingOutcome::Trouble);
    EXPECT_TRUE(testing::fileExists(b() + "/f"));
}

TEST_F(ActingTest, ALastLineCutShortByACrashIsNoDamage) {
    tree.file("a/1", "1");
    tree.file("a/2", "2");
    makePlan(PlanMode::CopyMissingToB);
    // A run that wrote its first lines and died inside the next one.
    ASSERT_TRUE(applyKilledAtStep(3));
    std::ofstream(planPath() + ".journal", std::ios::app) << "{\"step\":\"beg";
    const ActingResult result = apply();
    EXPECT_EQ(result.outcome, ActingOutcome::Done) << ::testing::PrintToString(result.told);
    EXPECT_EQ(treeState(a()), treeState(b()));
    const JournalRead journal = readJournal(planPath() + ".journal");
    EXPECT_EQ(journal.status, JournalReadStatus::Read) << journal.why;
    EXPECT_EQ(undo().outcome, ActingOutcome::Done);
    EXPECT_TRUE(testing::folderContents(b()).empty());
}

TEST_F(ActingTest, NotEnoughFreeSpaceIsToldBeforeAnythingIsDone) {
    tree.file("a/f", "f");
    PlanMade made = planTwoFolders({a(), b(), PlanMode::CopyMissingToB, true, false});
    made.plan.actions[0].source.size = std::int64_t{1} << 60;  // more than any disk holds
    ASSERT_TRUE(writePlan(planPath(), made.plan));
    const ActingResult result = apply();
    EXPECT_EQ(result.outcome, ActingOutcome::Trouble);
    ASSERT_EQ(result.told.size(), 1u);
    EXPECT_NE(result.told[0].find("not enough free space"), std::string::npos);
    EXPECT_TRUE(testing::folderContents(b()).empty());
}

// ---- A crash at any step of apply and of undo ----

TEST_F(ActingTest, AKillAtAnyStepOfApplyAndUndoLeavesBothTreesRestorable) {
    tree.file("a/new", "n");
    tree.file("a/dir/inner", "i");
    tree.link("a/link", "new");
    tree.file("a/newer", "newer");
    tree.file("b/newer", "older");
    tree.setTime("a/newer", 3000);
    tree.setTime("b/newer", 1000);
    // A second replacement in the same group, whose target takes the same name in the trash.
    tree.file("a/keep/newer", "kept newer!");
    tree.file("b/keep/newer", "kept older");
    tree.file("b/extra", "e");
    tree.file("b/gone-dir/x", "x");
    const std::string copyA = tree.path("copy-a");
    const std::string copyB = tree.path("copy-b");
    ASSERT_EQ(
        std::system(("cp -a " + a() + " " + copyA + " && cp -a " + b() + " " + copyB).c_str()), 0);
    const auto stateA = treeState(a());
    const auto stateB = treeState(b());

    // The number of steps of a whole apply and a whole undo.
    makePlan(PlanMode::MirrorAToB);
    unsigned applySteps = 0;
    unsigned undoSteps = 0;
    ASSERT_EQ(apply({{}, [&] { ++applySteps; }}).outcome, ActingOutcome::Done);
    ASSERT_EQ(undo({{}, [&] { ++undoSteps; }}).outcome, ActingOutcome::Done);
    ASSERT_EQ(treeState(b()), stateB);

    std::mt19937 random(34);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(planPath() + ".journal");
        makePlan(PlanMode::MirrorAToB);
        const unsigned k = 1 + random() % applySteps;
        const unsigned j = 1 + random() % undoSteps;
        const bool resume = round % 2 == 0;
        EXPECT_TRUE(killedAtStep(k, [&](const ActingHooks& hooks) { apply(hooks); }));
        if (resume) {
            // Applied again to the end, then undone with a kill in between.
            const ActingResult again = apply();
            ASSERT_EQ(again.outcome, ActingOutcome::Done)
                << "killed at step " << k << ::testing::PrintToString(again.told);
            EXPECT_EQ(treeState(a()), treeState(b()));
            killedAtStep(j, [&](const ActingHooks& hooks) { undo(hooks); });
        }
        const ActingResult undone = undo();
        ASSERT_EQ(undone.outcome, ActingOutcome::Done)
            << "apply killed at step " << k << ", undo at " << j << ": "
            << ::testing::PrintToString(undone.told);
        EXPECT_EQ(
            std::system(
                ("diff -r " + copyA + " " + a() + " && diff -r " + copyB + " " + b()).c_str()),
            0);
        EXPECT_EQ(treeState(a()), stateA);
        ASSERT_EQ(treeState(b()), stateB) << "apply killed at step " << k << ", undo at " << j;
    }
}

}  // namespace
}  // namespace moheng
