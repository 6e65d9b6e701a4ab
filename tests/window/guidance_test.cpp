// What a person met in the window and what it now does: the focus while a job runs, the
// result location told before snapshot [1], the counts of a content job in its box.

#include "engine/snapshot/snapshot_files.h"
#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

class GuidanceTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
};

// Space or Enter while a job runs reaches 停止, never the About box.
TEST_F(GuidanceTest, WhileAJobRunsTheFocusIsOnStopNotOnAbout) {
    tree.file("F/a.txt");
    window->setFeedbackDelay(0);
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    gate.close();
    window->快照1按钮->setFocus();
    QTest::keyClick(window->快照1按钮, Qt::Key_Space);
    ASSERT_TRUE(window->jobRunning());
    EXPECT_NE(QApplication::focusWidget(), window->按钮2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
    EXPECT_EQ(QApplication::focusWidget(), control("停止按钮"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    gate.open();
    waitForJobs();
    EXPECT_TRUE(boxes.shown.empty());  // stopped: neither the About box nor a completion
    EXPECT_FALSE(SnapshotFiles(tree.path("run")).exists(Slot::One));
    EXPECT_EQ(QApplication::focusWidget(), window->快照1按钮);
}

TEST_F(GuidanceTest, SnapshotOneTellsAResultThatCannotBeWrittenBeforeReading) {
    tree.file("F/a.txt");
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("no-such-folder/report.txt"));
    const std::set<QString> before = enabledControls();
    click(window->快照1按钮);
    EXPECT_FALSE(window->jobRunning());
    EXPECT_EQ(gate.started.load(), 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].starts_with(std::string(text::kReportNotWritten) + "\n"))
        << boxes.shown[0];
    EXPECT_EQ(enabledControls(), before);
    EXPECT_FALSE(SnapshotFiles(tree.path("run")).exists(Slot::One));
}

}  // namespace
}  // namespace moheng::testing
