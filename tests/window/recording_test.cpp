// 记录快照之间的变化 from the window: snapshot [1] starts recording the folder, snapshot [2]
// ends it, and the comparison's report carries the transient files and their programs.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/window/window_fixture.h"
#include "window/options_dialog.h"

namespace moheng::testing {
namespace {

class RecordingTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        tree.file("F/kept.txt");
        type(window->目标编辑框, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
        click(window->选项按钮);
        OptionsDialog* dialog = window->optionsDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QCheckBox*>(q("记录快照之间的变化"))->click();
        dialog->accept();
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->presenter().options().recordBetween);
    }
    void takeSnapshot(QWidget* button) {
        click(button);
        waitForJobs();
    }
    // A program of its own makes and removes the file, as an installer's helper would.
    static void runShell(const std::string& script) {
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
    }
};

TEST_F(RecordingTest, ATransientFileAndItsProgramReachTheReport) {
    if (::geteuid() != 0) window->recording().recorderOptions.foldersOnly = true;
    takeSnapshot(window->快照1按钮);
    ASSERT_TRUE(window->recording().running()) << (boxes.shown.empty() ? "" : boxes.shown.back());
    runShell("sh -c 'echo x > " + tree.path("F/brief.tmp") + "; rm " + tree.path("F/brief.tmp") +
             "; echo y > " + tree.path("F/new.txt") + "'");
    takeSnapshot(window->快照2按钮);
    EXPECT_FALSE(window->recording().running());  // snapshot [2] ended it
    boxes.shown.clear();
    takeSnapshot(window->对比按钮);
    const std::string report = readFile(tree.path("report.txt"));
    const std::size_t transient = report.find(std::string(text::kHeadingTransient));
    ASSERT_NE(transient, std::string::npos) << report;
    EXPECT_NE(report.find("brief.tmp", transient), std::string::npos) << report;
    EXPECT_NE(report.find("new.txt"), std::string::npos) << report;
    // The completion, then how it was recorded.
    ASSERT_EQ(boxes.shown.size(), 2u);
    const std::string& note = boxes.shown[1];
    EXPECT_TRUE(note.ends_with(std::string(" | ") + text::kRecordingTitle)) << note;
    if (note.find("fanotify") != std::string::npos) {
        const std::size_t programs = report.find(std::string(text::kHeadingPrograms));
        ASSERT_NE(programs, std::string::npos) << report;
        // By name, or by process id when it had exited before it could be named.
        EXPECT_NE(report.find("brief.tmp", programs), std::string::npos) << report;
    } else {
        EXPECT_NE(note.find("inotify"), std::string::npos) << note;
    }
}

TEST_F(RecordingTest, AStoppedOrClosedWindowLeavesNothingRecording) {
    window->recording().recorderOptions.foldersOnly = true;
    takeSnapshot(window->快照1按钮);
    ASSERT_TRUE(window->recording().running());
    // A new snapshot [1] starts over; the old recording is gone, not leaked.
    takeSnapshot(window->快照1按钮);
    EXPECT_TRUE(window->recording().running());
    window->close();
    EXPECT_FALSE(window->recording().running());
}

// The kernel's refusals, through the recorder's seams: a mark refused is told below the
// note of the comparison; both refused, the box after snapshot [1] says why each.
TEST_F(RecordingTest, SaysWhyTheMarkOrBothMechanismsCouldNotBeHad) {
    const std::string markLine =
        "文件系统标记（fanotify）“" + tree.path("F") + "”需要 root 权限（CAP_SYS_ADMIN）";
    window->recording().recorderOptions.markRefusal = EPERM;
    takeSnapshot(window->快照1按钮);
    ASSERT_TRUE(window->recording().running());
    takeSnapshot(window->快照2按钮);
    boxes.shown.clear();
    takeSnapshot(window->对比按钮);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_NE(boxes.shown[1].find("（inotify，不含程序）\n" + markLine + " | "), std::string::npos)
        << boxes.shown[1];

    window->recording().recorderOptions.watchRefusal = ENOSPC;
    boxes.shown.clear();
    takeSnapshot(window->快照1按钮);
    EXPECT_FALSE(window->recording().running());
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_NE(
        boxes.shown.back().find("无法记录文件夹的变化！\n" + markLine + "\n文件夹监视（inotify）“" +
                                tree.path("F") + "”已达监视数上限"),
        std::string::npos)
        << boxes.shown.back();
}

}  // namespace
}  // namespace moheng::testing
