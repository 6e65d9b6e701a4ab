// The results window offscreen: its title and accessible names, the kind switches and
// the filter bar acting on the tree, next and previous from the keyboard, and the entry
// menu opening files and folders, copying paths and showing the pair.

#include "window/results/results_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"
#include "window/results/entry_windows.h"

namespace moheng {
namespace {

// The tests below use these entries by number, in the order entered: 0 is docs/new.txt, 1 the odd
// name, 2 docs/old.txt and 3 src/main.c. The odd name's 10 bytes hold a line break and a byte that
// is not valid UTF-8. A new set is built on each call, so no test sees another's.
std::shared_ptr<ResultSet> twoFolderResult() {
    auto results = std::make_shared<ResultSet>();
    results->setFacts({{"job", "folders"}, {"a", "/data/a"}, {"b", "/data/b"}, {"recursive", "1"}});
    for (const auto& [section, path] : std::vector<std::pair<DiffSection, std::string>>{
             {DiffSection::OnlyInB, "docs/new.txt"},
             {DiffSection::OnlyInB, std::string("odd\r\nname\xff", 10)},
             {DiffSection::OnlyInA, "docs/old.txt"},
             {DiffSection::Differ, "src/main.c"}})
        results->entry(Difference(section, path));
    return results;
}

// Finds an action by its exact text. A miss is recorded with ADD_FAILURE because the ASSERT macros
// return without a value and so cannot be used in a function that returns a pointer.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* each : menu->actions())
        if (each->text() == text) return each;
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

TEST(ResultsWindow, IsASecondWindowWithItsPartsNamedForAssistiveTechnology) {
    testing::RecordingLauncher opener;
    ResultsWindow window(twoFolderResult(), opener);
    window.show();
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("比较结果")));
    // The casts give the list one element type; the three parts are of different widget classes.
    for (QWidget* part :
         {static_cast<QWidget*>(window.tree()), static_cast<QWidget*>(window.filterBox()),
          static_cast<QWidget*>(window.flatSwitch())})
        EXPECT_FALSE(part->accessibleName().isEmpty()) << part->objectName().toStdString();
    // The two are docs/new.txt and the odd name.
    EXPECT_EQ(window.kindSwitch(ResultKind::OnlyInB)->text(), QStringLiteral("仅B有 (2)"));
    // isVisible() is true only once the window itself is shown, so show() has to come before these
    // two checks.
    EXPECT_TRUE(window.kindSwitch(ResultKind::OnlyInB)->isVisible());
    EXPECT_FALSE(window.kindSwitch(ResultKind::Added)->isVisible());  // none in this result
    // Every folder holds a change and the result is small: all are open.
    EXPECT_TRUE(window.tree()->isExpanded(window.model().index(0, 0)));
    // The hostile name is one line of text.
    bool found = false;
    // The odd name has no folder in its path, so it is enough to look through the top rows.
    for (int r = 0; r < window.model().rowCount(); ++r)
        found = found || window.model().index(r, 0).data().toString() ==
                             QString::fromUtf8("odd\u240D\u240Aname\uFFFD");
    EXPECT_TRUE(found);
}

TEST(ResultsWindow, SwitchesFilterAndKeysMoveThroughTheShownEntries) {
    testing::RecordingLauncher opener;
    ResultsWindow window(twoFolderResult(), opener);
    window.show();
    // The click switches the kind off and hides docs/old.txt, leaving 3 of 4 entries; typing MAIN
    // then leaves src/main.c alone.
    window.kindSwitch(ResultKind::OnlyInA)->click();
    EXPECT_EQ(window.model().shownEntries(), 3u);
    QTest::keyClicks(window.filterBox(), QStringLiteral("MAIN"));
    EXPECT_EQ(window.model().shownEntries(), 1u);
    // Filter and switch are both put back, because the walk below expects all four entries.
    window.filterBox()->clear();
    window.kindSwitch(ResultKind::OnlyInA)->click();
    ASSERT_EQ(window.model().shownEntries(), 4u);

    window.activateWindow();
    // Keyboard shortcuts work in the active window, and activation may arrive later, so the test
    // waits for it before pressing keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.tree()->setFocus();
    std::vector<QString> visited;
    // Four presses reach four entries: the rows of docs/ and src/ are passed over, and the odd
    // name comes last because folders sort before files.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(window.tree(), Qt::Key_F8);
        visited.push_back(window.model().shownPath(
            static_cast<std::size_t>(window.model().entryAt(window.tree()->currentIndex()))));
    }
    EXPECT_EQ(visited, (std::vector<QString>{"docs/new.txt", "docs/old.txt", "src/main.c",
                                             QString::fromUtf8("odd\u240D\u240Aname\uFFFD")}));
    QTest::keyClick(window.tree(), Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(window.model().entryAt(window.tree()->currentIndex()), 3);  // src/main.c
}

TEST(ResultsWindow, TheEntryMenuOpensCopiesAndShowsThePair) {
    testing::RecordingLauncher opener;
    ResultsWindow window(twoFolderResult(), opener);
    std::vector<std::size_t> shown;
    // Notes the number of each entry the window asks to have shown, so the test can check the
    // request itself.
    window.setEntryShower([&shown](std::size_t entry) { shown.push_back(entry); });
    window.show();

    window.tree()->setCurrentIndex(window.model().indexOfEntry(2));  // docs/old.txt, A only
    QMenu* menu = window.entryMenu();
    // A file found only in A has no partner to compare with.
    EXPECT_FALSE(action(menu, QStringLiteral("比较这一对文件"))->isEnabled());
    action(menu, QStringLiteral("打开文件"))->trigger();
    action(menu, QStringLiteral("打开所在文件夹"))->trigger();
    // The path is the folder from fact "a" joined to the entry's own path; the second action opens
    // the folder just above the file.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"/data/a/docs/old.txt", "/data/a/docs"}));

    window.tree()->setCurrentIndex(window.model().indexOfEntry(3));  // src/main.c, both
    // The menu depends on the current row, so it is asked for again after each move.
    menu = window.entryMenu();
    action(menu, QStringLiteral("复制路径"))->trigger();
    // An entry that is in both folders copies two paths, A's first, one to a line.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("/data/a/src/main.c\n/data/b/src/main.c"));
    ASSERT_TRUE(action(menu, QStringLiteral("比较这一对文件"))->isEnabled());
    action(menu, QStringLiteral("比较这一对文件"))->trigger();
    QTest::keyClick(window.tree(), Qt::Key_Return);
    // The menu action and the Return key lead to the same request, hence entry 3 twice.
    EXPECT_EQ(shown, (std::vector<std::size_t>{3, 3}));

    // A folder row is no entry: nothing to open or compare.
    window.tree()->setCurrentIndex(window.model().index(0, 0));
    menu = window.entryMenu();
    EXPECT_FALSE(action(menu, QStringLiteral("打开文件"))->isEnabled());
    EXPECT_FALSE(action(menu, QStringLiteral("复制路径"))->isEnabled());
}

TEST(ResultsWindow, AnEntryOpensItsPairOrItsFactsInAWindowOfItsOwn) {
    // This test needs real files, since the pair window shows their contents; facts "a" and "b"
    // therefore point into the temporary tree.
    testing::TempTree tree;
    tree.file("A/both.txt", "one\n");
    tree.file("B/both.txt", "two\n");
    auto results = std::make_shared<ResultSet>();
    results->setFacts({{"job", "folders"}, {"a", tree.path("A")}, {"b", tree.path("B")}});
    results->entry(Difference(DiffSection::Differ, "both.txt"));
    results->entry(Difference(DiffSection::OnlyInB, "only.txt"));
    testing::RecordingLauncher opener;
    ResultsWindow window(results, opener);
    window.show();
    window.tree()->setCurrentIndex(window.model().indexOfEntry(0));
    window.showCurrentEntry();
    // The pair window is a child of the results window, which is how findChild() reaches it, and
    // yet a window of its own.
    auto* pair = window.findChild<PairWindow*>();
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->isWindow());
    EXPECT_EQ(pair->kind(), PairKind::Text);
    // Each file has a single line, "one" against "two", which makes one change.
    EXPECT_EQ(pair->textView()->changeCount(), 1);
    window.tree()->setCurrentIndex(window.model().indexOfEntry(1));
    window.showCurrentEntry();
    // An entry on one side only has no pair, so its facts are shown instead.
    EXPECT_NE(window.findChild<EntryFactsWindow*>(), nullptr);
}

TEST(ResultsWindow, WholePathsAreToldOnceAboveTheTree) {
    auto results = std::make_shared<ResultSet>();
    results->setFacts({{"job", "compare"}});
    results->entry(Difference(DiffSection::Added, "/data/run/new.txt"));
    testing::RecordingLauncher opener;
    ResultsWindow window(results, opener);
    // The label is found by its object name, so renaming it in the window breaks this test.
    const auto* facts = window.findChild<QLabel*>(QStringLiteral("任务说明"));
    ASSERT_NE(facts, nullptr);
    EXPECT_TRUE(facts->text().endsWith(QStringLiteral("\n路径均在：/data/run/")));
    // The row holds only what lies below the shared folder, since the label already tells the
    // rest.
    EXPECT_EQ(window.model().index(0, 0).data().toString(), QStringLiteral("new.txt"));
}

TEST(ResultsWindow, JobFactsAreInWords) {
    const QString facts = jobFactsText(*twoFolderResult());
    // Each fact gives one line, in this order; the last one comes from "recursive" being "1".
    EXPECT_EQ(facts, QStringLiteral(
                         "比较两个文件夹\n文件夹 A：/data/a\n文件夹 B：/data/b\n包括所有子文件夹"));
}

}  // namespace
}  // namespace moheng
