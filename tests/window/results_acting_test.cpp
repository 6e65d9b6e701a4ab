// Acting from the results window offscreen: the preview of a chosen set, copying on
// confirm, undoing the last action, removing to the trash, and cancelling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTreeView>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "engine/jobs/jobs.h"
#include "engine/snapshot/snapshot_files.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"
#include "window/results/acting_flow.h"
#include "window/results/results_window.h"

namespace moheng {
namespace {

namespace fs = std::filesystem;

// Each entry below root with its type and bytes.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[relative] = "folder";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            tree[relative] = bytes.str();
        }
    }
    return tree;
}

// A results window whose acting flow works in the tree, with its trash there, and records
// what it tells and what its preview shows.
class ActingWindow : public ::testing::Test {
protected:
    void openWindow() {
        window = std::make_unique<ResultsWindow>(results, opener);
        ActingFlow& flow = window->acting();
        flow.setFolder(tree.path("state"));
        flow.setTrashPlaces({tree.path("home/Trash"), ::getuid()});
        flow.setInform([this](const QString& title, const QString& text) {
            told << title + QLatin1Char('\n') + text;
        });
        flow.setConfirm([this](QDialog& preview) {
            summary = preview.findChild<QLabel*>(QStringLiteral("预览摘要"))->text();
            list = preview.findChild<QPlainTextEdit*>(QStringLiteral("预览列表"))->toPlainText();
            return confirm;
        });
    }

    // Runs one act or undo to its end, off the window's thread.
    void waitForEnd(const std::function<void()>& start) {
        QSignalSpy ended(&window->acting(), &ActingFlow::ended);
        start();
        ASSERT_TRUE(ended.count() == 1 || ended.wait(20000));
    }

    testing::TempTree tree;
    testing::RecordingLauncher opener;
    std::shared_ptr<ResultSet> results;
    std::unique_ptr<ResultsWindow> window;
    bool confirm = true;
    QString summary;
    QString list;
    QStringList told;
};

class ResultsActing : public ActingWindow {
protected:
    void SetUp() override {
        tree.file("a/one.txt", "one");
        tree.file("a/sub/two.txt", "two!");
        tree.file("a/three.txt", "three");
        tree.file("a/same.txt", "s");
        tree.file("b/same.txt", "s");
        tree.file("b/extra.txt", "extra");
        tree.setTime("a/same.txt", 1000);
        tree.setTime("b/same.txt", 1000);
        tree.folder("state");
        tree.folder("home/Trash");
        results = std::make_shared<ResultSet>();
        results->setFacts(
            {{"job", "folders"}, {"a", tree.path("a")}, {"b", tree.path("b")}, {"recursive", "1"}});
        for (const auto& [section, path] :
             std::vector<std::pair<DiffSection, std::string>>{{DiffSection::OnlyInA, "one.txt"},
                                                              {DiffSection::OnlyInA, "sub/two.txt"},
                                                              {DiffSection::OnlyInA, "three.txt"},
                                                              {DiffSection::OnlyInB, "extra.txt"}})
            results->entry(Difference(section, path));
        openWindow();
    }

    void select(const std::vector<std::size_t>& entries) {
        QItemSelectionModel* selection = window->tree()->selectionModel();
        selection->clearSelection();
        for (const std::size_t entry : entries)
            selection->select(window->model().indexOfEntry(entry),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST_F(ResultsActing, ThePreviewCountsTheChosenSetAndCancellingDoesNothing) {
    const auto before = treeOf(tree.path("b"));
    confirm = false;
    select({0, 1});  // one.txt and sub/two.txt, not three.txt
    waitForEnd([this] { window->actOnSelection(ChosenAct::CopyToB); });
    EXPECT_TRUE(summary.contains(QStringLiteral("复制 2 个文件，新建 1 个文件夹")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("(7 字节)"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("可用空间"))) << summary.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("sub/two.txt")));
    EXPECT_FALSE(list.contains(QStringLiteral("three.txt")));
    EXPECT_EQ(treeOf(tree.path("b")), before);
    EXPECT_TRUE(fs::is_empty(tree.path("state")));  // no plan written
    EXPECT_TRUE(told.isEmpty());
    EXPECT_FALSE(window->acting().canUndo());
}

TEST_F(ResultsActing, ConfirmingCopiesTheChosenFilesAndUndoTakesThemAway) {
    const auto beforeA = treeOf(tree.path("a"));
    const auto beforeB = treeOf(tree.path("b"));
    select({0, 1});
    waitForEnd([this] { window->actOnSelection(ChosenAct::CopyToB); });
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("已完成：3"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("跳过：0")));
    auto expected = beforeB;
    expected["one.txt"] = "one";
    expected["sub"] = "folder";
    expected["sub/two.txt"] = "two!";
    EXPECT_EQ(treeOf(tree.path("b")), expected);
    EXPECT_EQ(treeOf(tree.path("a")), beforeA);
    // The plan and its journal are in the state folder, nothing more in the compared ones.
    EXPECT_FALSE(fs::is_empty(tree.path("state")));
    ASSERT_TRUE(window->acting().canUndo());
    EXPECT_TRUE(window->acting().lastJournal().starts_with(tree.path("state") + "/"));

    waitForEnd([this] { window->acting().undoLast(); });
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].contains(QStringLiteral("已撤销：3"))) << told[1].toStdString();
    EXPECT_EQ(treeOf(tree.path("b")), beforeB);
    EXPECT_FALSE(window->acting().canUndo());
}

TEST_F(ResultsActing, RemovingAWholeKindGoesToTheTrashAndUndoPutsItBack) {
    const auto beforeB = treeOf(tree.path("b"));
    waitForEnd([this] { window->actOnWholeKind(ChosenAct::TrashFromB); });
    EXPECT_TRUE(summary.contains(QStringLiteral("移除 1 项"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString::fromStdString(tree.path("home/Trash"))));
    EXPECT_FALSE(fs::exists(tree.path("b/extra.txt")));
    EXPECT_TRUE(fs::exists(tree.path("home/Trash/files/extra.txt")));
    EXPECT_TRUE(fs::exists(tree.path("home/Trash/info/extra.txt.trashinfo")));
    waitForEnd([this] { window->acting().undoLast(); });
    EXPECT_EQ(treeOf(tree.path("b")), beforeB);
}

TEST_F(ResultsActing, TheActsAreInTheEntryMenuAndTheActingMenu) {
    QStringList entryMenu;
    for (QAction* each : window->entryMenu()->actions()) entryMenu << each->text();
    for (const char* text : {"复制到B…", "复制到A…", "从A移除…", "从B移除…", "撤销上次操作"})
        EXPECT_TRUE(entryMenu.contains(QString::fromUtf8(text))) << text;
    QStringList actingMenu;
    for (QAction* each : window->actingMenu()->actions()) actingMenu << each->text();
    EXPECT_TRUE(actingMenu.contains(QStringLiteral("把仅A有的全部复制到B…")));
}

// ---- A comparison of snapshot [1] with snapshot [2]: what appeared is removed ----

class RemovingAdded : public ActingWindow {
protected:
    void SetUp() override {
        tree.file("doc/old.txt", "old");
        tree.folder("run");
        tree.folder("state");
        tree.folder("home/Trash");
        ASSERT_EQ(snapshot(Slot::One), JobOutcome::Completed);
        // Snapshot [1] a while before: the folders born since are told by their birth time.
        const struct timespec earlier[2] = {{std::time(nullptr) - 3600, 0},
                                            {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, SnapshotFiles(tree.path("run")).path(Slot::One).c_str(), earlier, 0);
        tree.file("doc/pkg/README", "read me");
        tree.file("doc/pkg/copyright", "c");
        tree.file("doc/added.txt", "new");
        ASSERT_EQ(snapshot(Slot::Two), JobOutcome::Completed);
        results = std::make_shared<ResultSet>();
        testing::RecordingHost host;
        testing::RecordingLauncher editor;
        const JobContext context{SnapshotFiles(tree.path("run")), host, editor, {}, {}, results};
        ASSERT_EQ(compareSnapshots({tree.path("report.txt")}, context).outcome,
                  JobOutcome::Completed);
        openWindow();
    }

    JobOutcome snapshot(Slot slot) {
        testing::RecordingHost host;
        testing::RecordingLauncher editor;
        const JobContext context{SnapshotFiles(tree.path("run")), host, editor};
        return runSnapshotJob({slot, tree.path("doc"), true}, context).outcome;
    }

    // The entry whose path ends so.
    std::size_t entryEnding(const std::string& tail) const {
        for (std::size_t i = 0; i < results->size(); ++i)
            if (results->path(i).ends_with(tail)) return i;
        ADD_FAILURE() << "no entry " << tail;
        return 0;
    }
};

TEST_F(RemovingAdded, TheActsShowOnlyOnceTheSnapshotFilesAreKnown) {
    QStringList menu;
    for (QAction* each : window->actingMenu()->actions())
        if (each->isVisible()) menu << each->text();
    EXPECT_FALSE(menu.contains(QStringLiteral("移除全部新增文件…")));
    EXPECT_FALSE(menu.contains(QStringLiteral("复制到B…")));
    window->setSnapshotFolder(tree.path("run"));
    menu.clear();
    for (QAction* each : window->actingMenu()->actions())
        if (each->isVisible()) menu << each->text();
    EXPECT_TRUE(menu.contains(QStringLiteral("移除所选新增文件…")));
    EXPECT_TRUE(menu.contains(QStringLiteral("移除全部新增文件…")));
    EXPECT_FALSE(menu.contains(QStringLiteral("复制到B…")));
    QStringList entryMenu;
    for (QAction* each : window->entryMenu()->actions())
        if (each->isVisible()) entryMenu << each->text();
    EXPECT_TRUE(entryMenu.contains(QStringLiteral("移除所选新增文件…")));
}

TEST_F(RemovingAdded, AllThatAppearedGoesToTheTrashAndUndoPutsItBack) {
    window->setSnapshotFolder(tree.path("run"));
    const auto installed = treeOf(tree.path("doc"));
    waitForEnd([this] { window->removeAdded(true); });
    EXPECT_TRUE(summary.contains(QStringLiteral("目标：文件夹：") +
                                 QString::fromStdString(tree.path("doc"))))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("移除 4 项"))) << summary.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("移除空文件夹  pkg"))) << list.toStdString();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("已完成：4"))) << told[0].toStdString();
    EXPECT_EQ(treeOf(tree.path("doc")), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    EXPECT_EQ(testing::readFile(tree.path("home/Trash/files/README")), "read me");
    ASSERT_TRUE(window->acting().canUndo());
    waitForEnd([this] { window->acting().undoLast(); });
    EXPECT_TRUE(told[1].contains(QStringLiteral("已撤销：4"))) << told[1].toStdString();
    EXPECT_EQ(treeOf(tree.path("doc")), installed);
}

TEST_F(RemovingAdded, OnlyTheSelectedFilesGoAndTheirFolderStaysWhileItHoldsOthers) {
    window->setSnapshotFolder(tree.path("run"));
    window->tree()->selectionModel()->select(
        window->model().indexOfEntry(entryEnding("/pkg/README")),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    waitForEnd([this] { window->removeAdded(false); });
    EXPECT_EQ(list, QStringLiteral("移入回收站  pkg/README"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("已完成：1"))) << told[0].toStdString();
    EXPECT_FALSE(fs::exists(tree.path("doc/pkg/README")));
    EXPECT_TRUE(fs::exists(tree.path("doc/pkg/copyright")));
    EXPECT_TRUE(fs::exists(tree.path("doc/added.txt")));
}

}  // namespace
}  // namespace moheng
