// The main window and the results window: a comparison keeps its differences, shows them
// in the results window instead of opening the report when asked to, and the last result
// comes back with Ctrl+R; the report is written either way.

#include <QAction>
#include <QTest>
#include <QTreeView>

#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

class ResultsInMainTest : public WindowTest {
protected:
    void compareTwoFolders() {
        tree.file("A/same.txt");
        tree.file("B/same.txt");
        tree.file("B/new.txt");
        QTest::mouseClick(window->单选框2, Qt::LeftButton);
        type(window->目标编辑框, tree.path("A"));
        type(window->目标编辑框1, tree.path("B"));
        type(window->结果存放框, tree.path("report.txt"));
        boxes.onShown = [this] { boxes.answer(); };
        QTest::mouseClick(window->按钮1, Qt::LeftButton);
        waitForJobs();
    }
};

TEST_F(ResultsInMainTest, OffTheReportOpensAndTheLastResultWaitsForCtrlR) {
    window->setResultsInWindow([] { return false; });
    compareTwoFolders();
    EXPECT_EQ(editor.opened, std::vector<std::string>{tree.path("report.txt")});
    EXPECT_EQ(window->resultsWindow(), nullptr);

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_NE(window->resultsWindow(), nullptr);
    EXPECT_TRUE(window->resultsWindow()->isVisible());
    EXPECT_EQ(window->resultsWindow()->model().shownEntries(), 1u);
    EXPECT_EQ(window->resultsWindow()->model().shownPath(0), QStringLiteral("new.txt"));
}

TEST_F(ResultsInMainTest, OnTheResultIsShownInItsWindowAndTheReportStillWritten) {
    window->setResultsInWindow([] { return true; });
    compareTwoFolders();
    EXPECT_TRUE(editor.opened.empty());
    EXPECT_NE(readFile(tree.path("report.txt")).find("new.txt"), std::string::npos);
    ASSERT_NE(window->resultsWindow(), nullptr);
    EXPECT_TRUE(window->resultsWindow()->windowTitle().contains(QStringLiteral("比较结果")));
    EXPECT_EQ(window->resultsWindow()->model().totalOf(ResultKind::OnlyInB), 1u);
}

TEST_F(ResultsInMainTest, BeforeAnyComparisonThereIsNothingToShow) {
    window->showLastResult();
    EXPECT_EQ(window->resultsWindow(), nullptr);
}

}  // namespace
}  // namespace moheng::testing
