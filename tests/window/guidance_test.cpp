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

class ScriptedAsker final : public QuestionAsker {
public:
    int ask(QWidget*, const QString& text, const QString&,
            const std::vector<QString>& answers) override {
        asked.push_back(text.toStdString());
        offered = answers;
        return answer;
    }
    int answer = 0;
    std::vector<std::string> asked;
    std::vector<QString> offered;
};

// Snapshot [1] taken and not compared is not deleted without a word.
TEST_F(GuidanceTest, ClosingAsksFirstWhileSnapshotOneWaitsForItsComparison) {
    ScriptedAsker asker;
    window = std::make_unique<MainWindow>(WindowServices{
        folders, resultFile, boxes, editor, gate.starter(), nullptr, nullptr, nullptr, &asker});
    window->applyModeOneLayout();
    window->setRunDirectory(q(tree.path("run")));
    window->show();
    tree.file("F/a.txt");
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    const SnapshotFiles taken(tree.path("run"));

    click(window->快照1按钮);
    waitForJobs();
    ASSERT_TRUE(taken.exists(Slot::One));
    asker.answer = 1;  // 取消
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asker.asked, std::vector<std::string>{text::kCloseWithSnapshotOne});
    EXPECT_EQ(asker.offered, (std::vector<QString>{q("关闭"), q("取消")}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(taken.exists(Slot::One));

    asker.answer = 0;  // 关闭
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(taken.exists(Slot::One));
    EXPECT_EQ(asker.asked.size(), 2u);

    // Compared: nothing waits, nothing is asked.
    window = std::make_unique<MainWindow>(WindowServices{
        folders, resultFile, boxes, editor, gate.starter(), nullptr, nullptr, nullptr, &asker});
    window->applyModeOneLayout();
    window->setRunDirectory(q(tree.path("run")));
    window->show();
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    for (QPushButton* button : {window->快照1按钮, window->快照2按钮, window->对比按钮}) {
        click(button);
        waitForJobs();
    }
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asker.asked.size(), 2u);
}

}  // namespace
}  // namespace moheng::testing
