// A saved baseline from the window: snapshot [1] into a file, later the folder against it,
// with the command line's refusals and second lines.

#include "engine/snapshot/saved_snapshot.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/options_dialog.h"

namespace moheng::testing {
namespace {

// Answers the file pickers from values set by the test, so no dialog waits for a person. An answer
// left empty stands for a picker that was cancelled, and the counters tell whether a picker was
// asked for at all.
class ScriptedSnapshotChooser final : public SavedSnapshotChooser {
public:
    std::optional<QString> chooseSaveFile(QWidget*) override {
        ++saves;
        return saveAnswer;
    }
    std::optional<QString> chooseSavedFile(QWidget*) override {
        ++opens;
        return openAnswer;
    }
    std::optional<QString> saveAnswer;
    std::optional<QString> openAnswer;
    int saves = 0;
    int opens = 0;
};

class SavedSnapshotTest : public WindowTest {
protected:
    // Builds the window with the scripted chooser among its services. The run folder, where the
    // snapshot slots are kept, is set before the window is shown, and F starts with a.txt as its
    // only file.
    void SetUp() override {
        tree.folder("run");
        window = std::make_unique<MainWindow>(WindowServices{
            folders, resultFile, boxes, editor, gate.starter(), nullptr, nullptr, &chooser});
        window->applyModeOneLayout();
        window->setRunDirectory(q(tree.path("run")));
        window->show();
        tree.file("F/a.txt");
        type(window->目标编辑框, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
    }
    // Through the options dialog, as a person gets there.
    void pressInOptions(const char* button) {
        click(window->选项按钮);
        OptionsDialog* dialog = window->optionsDialog();
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        ASSERT_NE(dialog, nullptr);
        auto* found = dialog->findChild<QPushButton*>(QString::fromUtf8(button));
        ASSERT_NE(found, nullptr);
        // click() on a disabled button does nothing, so without this check the failure would only
        // appear later, as a missing file or box.
        ASSERT_TRUE(found->isEnabled());
        found->click();
        QCoreApplication::processEvents();
        waitForJobs();
    }
    ScriptedSnapshotChooser chooser;
};

TEST_F(SavedSnapshotTest, SavedThenComparedAfterAChangeLeavesTheSlotsAlone) {
    const std::string saved = tree.path("base.snapshot");
    chooser.saveAnswer = q(saved);
    // Taken before saving, to prove below that a saved baseline does not move the window into the
    // state that follows snapshot [1].
    const std::set<QString> before = enabledControls();
    pressInOptions(text::kSaveSnapshotOne);
    EXPECT_EQ(chooser.saves, 1);
    ASSERT_TRUE(fileExists(saved));
    EXPECT_TRUE(readFile(saved).starts_with(std::string(kSavedSnapshotMagic)));
    // The baseline went to the chosen file alone; slot [1] in the run folder was not filled.
    EXPECT_FALSE(SnapshotFiles(tree.path("run")).exists(Slot::One));
    EXPECT_EQ(enabledControls(), before);  // not the state between two snapshots

    tree.file("F/new.txt");
    chooser.openAnswer = q(saved);
    // Only boxes from the comparison should be counted below, not one left from saving.
    boxes.shown.clear();
    pressInOptions(text::kCompareWithSaved);
    const std::string report = readFile(tree.path("report.txt"));
    const std::size_t added = report.find(std::string(text::kHeadingAdded));
    ASSERT_NE(added, std::string::npos) << report;
    // The search starts at the heading for added files, so the name counts only from there on.
    EXPECT_NE(report.find("new.txt", added), std::string::npos);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find("新增 1，删除 0，修改 0"), std::string::npos) << boxes.shown[0];
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
}

TEST_F(SavedSnapshotTest, ASavedSnapshotThatCannotBeUsedIsRefusedWithItsReason) {
    const std::string saved = tree.path("base.snapshot");
    chooser.saveAnswer = q(saved);
    pressInOptions(text::kSaveSnapshotOne);
    ASSERT_TRUE(fileExists(saved));
    // Its seal gone, as a file cut short.
    std::string damaged = readFile(saved);
    // Cuts from the last seal mark to the end of the file. If the mark were not there, rfind()
    // would give npos and erase() would throw, so the test cannot go on with an undamaged copy.
    damaged.erase(damaged.rfind("; xxh3="));
    {
        // The inner block closes the stream, and so writes everything out, before the window reads
        // the file; binary mode keeps the bytes as they are.
        std::ofstream out(tree.path("damaged.snapshot"), std::ios::binary);
        out << damaged;
    }
    struct Case {
        const char* name;
        std::string savedFile;
        std::string folder;
        std::string secondLineHas;
    };
    // Each case has one thing wrong: a cut file with a good folder, a good file with a missing
    // folder, and a plain text file with a good folder. The second line must name the reason or
    // the path at fault.
    const Case cases[] = {
        {"damaged", tree.path("damaged.snapshot"), tree.path("F"), std::string(text::kWhyDamaged)},
        {"missing folder", saved, tree.path("gone"), tree.path("gone")},
        {"not a saved snapshot", tree.path("F/a.txt"), tree.path("F"), tree.path("F/a.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(window->目标编辑框, c.folder);
        chooser.openAnswer = q(c.savedFile);
        boxes.shown.clear();
        pressInOptions(text::kCompareWithSaved);
        ASSERT_EQ(boxes.shown.size(), 1u);
        const std::string& box = boxes.shown[0];
        ASSERT_NE(box.find('\n'), std::string::npos) << box;
        // The search starts at the line break, so a match in the first line does not count.
        EXPECT_NE(box.find(c.secondLineHas, box.find('\n')), std::string::npos) << box;
        EXPECT_TRUE(box.ends_with(" | " + std::string(text::kRefusalTitle))) << box;
        // A refusal must leave the window ready for another try, with the same controls as after a
        // finished job.
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
    }
}

TEST_F(SavedSnapshotTest, NotBetweenTheSnapshotsAndNothingWhenThePickerIsCancelled) {
    // The chooser has no answer yet, so the picker is asked once, nothing is saved and no box
    // appears.
    pressInOptions(text::kSaveSnapshotOne);  // cancelled
    EXPECT_EQ(chooser.saves, 1);
    EXPECT_TRUE(boxes.shown.empty());
    // This fills slot [1], and until the second snapshot is taken both buttons for saved baselines
    // have to be disabled.
    click(window->快照1按钮);
    waitForJobs();
    click(window->选项按钮);
    OptionsDialog* dialog = window->optionsDialog();
    ASSERT_NE(dialog, nullptr);
    for (const char* button : {text::kSaveSnapshotOne, text::kCompareWithSaved})
        EXPECT_FALSE(dialog->findChild<QPushButton*>(QString::fromUtf8(button))->isEnabled());
    dialog->reject();
}

// Gives a scripted answer to the question box: the position of the chosen button in the list
// offered, or -1 for a box closed without choosing. The list is kept so the test can check which
// button each number means.
class ScriptedAsker final : public QuestionAsker {
public:
    int ask(QWidget*, const QString&, const QString&,
            const std::vector<QString>& answers) override {
        offered = answers;
        ++asked;
        return answer;
    }
    int answer = 0;
    int asked = 0;
    std::vector<QString> offered;
};

// Closing with snapshot [1] waiting offers to save it first; what is saved is the slot as
// taken, so a file added after snapshot [1] shows as added when the saved file is compared.
TEST_F(SavedSnapshotTest, ClosingOffersToSaveSnapshotOneAsTaken) {
    // Calling reopen() replaces the window with a new one on the same run folder, as if the
    // program were started again, this time with the asker among its services.
    ScriptedAsker asker;
    const auto reopen = [&] {
        window = std::make_unique<MainWindow>(WindowServices{folders, resultFile, boxes, editor,
                                                             gate.starter(), nullptr, nullptr,
                                                             &chooser, &asker});
        window->applyModeOneLayout();
        window->setRunDirectory(q(tree.path("run")));
        window->show();
        type(window->目标编辑框, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
    };
    // Looks at the slots in the run folder without going through the window.
    const SnapshotFiles taken(tree.path("run"));
    const std::string saved = tree.path("kept.snapshot");
    reopen();
    click(window->快照1按钮);
    waitForJobs();
    ASSERT_TRUE(taken.exists(Slot::One));
    // Added after the snapshot but before closing: if closing scanned the folder afresh, this file
    // would be part of the saved baseline.
    tree.file("F/late.txt");

    struct Step {
        const char* name;
        int answer;
        std::optional<QString> picked;
    };
    // Each leaves the window open and snapshot [1] as it was.
    for (const Step& step : {Step{"取消", 2, std::nullopt}, Step{"box closed", -1, std::nullopt},
                             Step{"保存, picker cancelled", 0, std::nullopt},
                             Step{"保存 onto a folder, which fails", 0, q(tree.path("F"))}}) {
        SCOPED_TRACE(step.name);
        asker.answer = step.answer;
        chooser.saveAnswer = step.picked;
        // close() returns false when the window refuses to close. In the last step the save is
        // tried and fails, so its job is waited for before looking at the window and the slot.
        EXPECT_FALSE(window->close());
        waitForJobs();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(taken.exists(Slot::One));
        EXPECT_FALSE(fileExists(saved));
    }
    // This order fixes the numbers used here: 0 saves, 1 does not save, 2 cancels.
    EXPECT_EQ(asker.offered, (std::vector<QString>{q("保存"), q("不保存"), q("取消")}));

    asker.answer = 0;
    chooser.saveAnswer = q(saved);
    EXPECT_FALSE(window->close());  // only once the file is written
    waitForJobs();
    // The window closes by itself after the save, through the event loop, so the test waits for
    // it, for at most ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 10000));
    ASSERT_TRUE(fileExists(saved));
    // Once the baseline is in its file and the window has closed, the slot is emptied.
    EXPECT_FALSE(taken.exists(Slot::One));

    reopen();
    chooser.openAnswer = q(saved);
    boxes.shown.clear();
    pressInOptions(text::kCompareWithSaved);
    const std::string report = readFile(tree.path("report.txt"));
    const std::size_t added = report.find(std::string(text::kHeadingAdded));
    ASSERT_NE(added, std::string::npos) << report;
    EXPECT_NE(report.find("late.txt", added), std::string::npos) << report;
    // a.txt was in the snapshot and has not changed, so it must not be in the report at all.
    EXPECT_EQ(report.find("a.txt"), std::string::npos) << report;

    // 不保存: closes at once, nothing written.
    click(window->快照1按钮);
    waitForJobs();
    ASSERT_TRUE(taken.exists(Slot::One));
    // The file from the earlier save is removed, so that its absence at the end shows that nothing
    // was written.
    std::filesystem::remove(saved);
    asker.answer = 1;
    EXPECT_TRUE(window->close());
    // Closing without saving gives up the waiting snapshot as well.
    EXPECT_FALSE(taken.exists(Slot::One));
    EXPECT_FALSE(fileExists(saved));
}

}  // namespace
}  // namespace moheng::testing
