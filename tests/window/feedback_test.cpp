// While a job runs: its progress under the designed controls, a way to stop it that
// puts the controls back, and the report's place when the editor cannot be started.

#include <sys/stat.h>

#include <QTimer>
#include <cstdlib>

#include "engine/snapshot/snapshot_files.h"
#include "tests/support/path_override.h"
#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

// Counts the calls queued to an object that it then carries out.
class QueuedCallCounter final : public QObject {
public:
    explicit QueuedCallCounter(QObject* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return false;
    }
    int calls = 0;
};

class FeedbackTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window->setFeedbackDelay(0);
        tree.build({"F/a.txt", "F/sub/b.txt"});
        type(window->目标编辑框, tree.path("F"));
        type(window->目标编辑框1, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
    }
    QLabel* label(const char* name) { return qobject_cast<QLabel*>(control(name)); }
    bool slotExists(Slot slot) const { return SnapshotFiles(tree.path("run")).exists(slot); }
    // Calls the host's progress from a job's thread, as a job does.
    void progressFromAThread(const std::function<void(JobHost&)>& calls) {
        std::thread job([&] { calls(window->host()); });
        job.join();
    }
};

TEST_F(FeedbackTest, ProgressShowsUnderTheControlsWhileAJobRunsAndCoalesces) {
    const std::set<QString> visibleBefore = visibleControls();
    std::map<QString, QRect> placesBefore;
    for (const QString& name : controlNames()) placesBefore[name] = control(name)->geometry();
    gate.close();  // the job is running, held before its first step
    click(window->快照1按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));

    // The window grows below the designed controls, which stay where they are.
    EXPECT_EQ(window->frameGeometry().height(), 252 + MainWindow::kFeedbackHeight);
    EXPECT_EQ(visibleControls(), visibleBefore);
    for (const QString& name : controlNames()) {
        EXPECT_EQ(control(name)->geometry(), placesBefore[name]) << name.toStdString();
        if (control(name)->isVisible()) {
            EXPECT_LE(control(name)->geometry().bottom(), label("进度文字")->y());
        }
    }
    EXPECT_EQ(label("进度文字")->text(), q(text::kWorking));
    EXPECT_TRUE(control("停止按钮")->isVisible());

    // A thousand updates while the window is busy come as one, with the latest counts.
    QueuedCallCounter counter(window.get());
    progressFromAThread([](JobHost& host) {
        for (std::uint64_t i = 1; i <= 1000; ++i) host.progress({i * 7, i, 0, "/x"});
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(label("进度文字")->text(), q("已读取 7,000 个文件，1,000 个文件夹"));

    // Snapshot [2]'s count against the total, and a long folder elided in the middle.
    const std::string deep = "/home/someone/" + std::string(300, 'd') + "/the-end";
    progressFromAThread([&](JobHost& host) { host.progress({12, 3, 40, deep}); });
    QCoreApplication::processEvents();
    EXPECT_EQ(label("进度文字")->text(), q("已读取 12 / 40 个文件，3 个文件夹"));
    QLabel* folder = label("读取位置");
    EXPECT_TRUE(folder->text().startsWith(q(text::kReadingFolder)));
    EXPECT_TRUE(folder->text().endsWith("the-end"));
    EXPECT_LE(QFontMetrics(folder->font()).horizontalAdvance(folder->text()), folder->width());
    EXPECT_EQ(folder->toolTip(), q(deep));

    gate.open();
    waitForJobs();
    EXPECT_FALSE(window->feedbackShown());
    EXPECT_FALSE(control("停止按钮")->isVisible());
    EXPECT_EQ(window->frameGeometry().height(), 252);
    EXPECT_EQ(visibleControls(), visibleBefore);
}

TEST_F(FeedbackTest, AJobThatEndsBeforeTheDelayShowsNoProgressLine) {
    window->setFeedbackDelay(60 * 1000);
    click(window->快照1按钮);
    waitForJobs();
    EXPECT_FALSE(window->feedbackShown());
    EXPECT_EQ(window->frameGeometry().height(), 252);
}

TEST_F(FeedbackTest, StoppingPutsTheControlsBackAndLeavesNoSnapshotOrReport) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* button;
        bool byMouse;  // the stop button; otherwise Esc
        Slot written;  // the slot the job would have written
    };
    const Case cases[] = {
        {"snapshot [1] by Esc", [] {}, "快照1按钮", false, Slot::One},
        {"snapshot [1] by the stop button", [] {}, "快照1按钮", true, Slot::One},
        {"snapshot [2] after snapshot [1]",
         [this] {
             click(window->快照1按钮);
             waitForJobs();
         },
         "快照2按钮", true, Slot::Two},
        {"two folders", [this] { click(window->单选框2); }, "按钮1", false, Slot::Two},
        {"comparison", [] {}, "对比按钮", false, Slot::Index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeWindow();
        window->setFeedbackDelay(0);
        window->setStoppedNoticeTime(60 * 1000);
        type(window->目标编辑框, tree.path("F"));
        type(window->目标编辑框1, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
        SnapshotFiles(tree.path("run")).deleteAll();
        c.prepare();
        boxes.shown.clear();
        const std::set<QString> before = enabledControls();

        gate.close();
        click(control(c.button));
        ASSERT_TRUE(window->jobRunning());
        if (c.byMouse) {
            ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
            click(control("停止按钮"));
        } else {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        }
        EXPECT_FALSE(control("停止按钮")->isEnabled());
        gate.open();
        waitForJobs();

        EXPECT_EQ(enabledControls(), before);
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_FALSE(slotExists(c.written));
        EXPECT_FALSE(fileExists(tree.path("report.txt")));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The line says so for a moment, then goes.
        EXPECT_TRUE(window->feedbackShown());
        EXPECT_EQ(label("进度文字")->text(), q(text::kStopped));
        EXPECT_TRUE(label("读取位置")->text().isEmpty());
        window->setStoppedNoticeTime(0);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->feedbackShown(); }, 10000));
        EXPECT_EQ(window->frameGeometry().height(), window->outerHeight());
    }
}

// The completion box is not shown over the last folder read, which is no news by then.
TEST_F(FeedbackTest, TheLastFolderReadIsGoneUnderTheCompletionBox) {
    gate.close();
    click(window->快照1按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
    progressFromAThread([](JobHost& host) { host.progress({1, 1, 0, "/somewhere/else"}); });
    QCoreApplication::processEvents();
    ASSERT_FALSE(label("读取位置")->text().isEmpty());
    QString underTheBox = "not shown";
    boxes.onShown = [&] { underTheBox = label("读取位置")->text(); };
    gate.open();
    waitForJobs();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(underTheBox, QString());
}

// A job whose box comes after it gave the controls back (a snapshot of all subfolders)
// shows no 正在处理…… and 停止 under that box: only the telling is left of it.
TEST_F(FeedbackTest, NoProgressLineUnderABoxThatComesAfterTheControlsAreBack) {
    window->选择框1->setChecked(true);
    gate.close();
    click(window->快照1按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
    bool lineUnderTheBox = true;
    bool buttonsBack = false;
    boxes.onShown = [&] {
        lineUnderTheBox = window->feedbackShown();
        buttonsBack = window->快照2按钮->isEnabled();
    };
    gate.open();
    waitForJobs();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], boxText(text::kDoneRecursiveSnapshot, text::kRefusalTitle));
    EXPECT_TRUE(buttonsBack);
    EXPECT_FALSE(lineUnderTheBox);
}

// Counts that make the line longer than its place take a shorter form; the line is never
// cut, whatever the counts.
TEST_F(FeedbackTest, TheProgressLineAlwaysFits) {
    gate.close();
    click(window->快照2按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
    QLabel* line = label("进度文字");
    const QFontMetrics metrics(line->font());
    const JobProgress rows[] = {
        {142'566, 16'220, 149'405, "/usr"},
        {142'566, 16'220, 0, "/usr"},
        {12'345'678'901, 1'234'567'890, 98'765'432'109, "/"},
    };
    for (const JobProgress& row : rows) {
        SCOPED_TRACE(row.filesRead);
        progressFromAThread([&](JobHost& host) { host.progress(row); });
        QCoreApplication::processEvents();
        EXPECT_LE(metrics.horizontalAdvance(line->text()), line->width())
            << line->text().toStdString();
    }
    // The whole count is in the tooltip when the line had to be shortened.
    EXPECT_TRUE(line->toolTip().contains(q("98,765,432,109")));
    gate.open();
    waitForJobs();
}

// Grown by its progress line, the window stays on the screen: low on a small screen it
// moves up rather than reach below the screen's bottom.
TEST_F(FeedbackTest, TheGrownWindowStaysOnTheScreen) {
    const QRect room = window->screen()->availableGeometry();
    window->move(50, room.bottom() - window->frameGeometry().height() - 4);
    QCoreApplication::processEvents();
    ASSERT_LE(window->frameGeometry().bottom(), room.bottom());
    gate.close();
    click(window->快照1按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->feedbackShown(); }, 10000));
    EXPECT_LE(window->frameGeometry().bottom(), room.bottom());
    EXPECT_GE(window->frameGeometry().top(), room.top());
    gate.open();
    waitForJobs();
}

// A path longer than its box shows whole in the box's tooltip; a short one needs none.
TEST_F(FeedbackTest, ALongPathShowsWholeAsTheBoxTooltip) {
    const std::string longPath = "/home/someone/" + std::string(120, 'x') + "/the-end";
    for (QLineEdit* box : {window->目标编辑框, window->结果存放框, window->目标编辑框1}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->setText(q(longPath));
        EXPECT_EQ(box->toolTip(), q(longPath));
        box->setText(q("/tmp/a"));
        EXPECT_TRUE(box->toolTip().isEmpty());
    }
}

TEST_F(FeedbackTest, EscWithoutAJobChangesNothing) {
    const std::set<QString> before = enabledControls();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(enabledControls(), before);
    EXPECT_TRUE(window->isVisible());
}

// Threads that are joined at the latest when the object goes.
class JoinedThreads {
public:
    void start(std::function<void()> routine) { m_threads.emplace_back(std::move(routine)); }
    void join() {
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    ~JoinedThreads() { join(); }

private:
    std::vector<std::thread> m_threads;
};

TEST_F(FeedbackTest, WhenTheEditorFailsTheBoxSaysWhereTheReportIs) {
    struct Case {
        const char* name;
        const char* standIn;  // nullptr: no editor on PATH at all
    };
    const Case cases[] = {
        {"no editor", nullptr},
        {"no handler for text files", "exit 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.remove("bin");
        tree.folder("bin");
        if (c.standIn != nullptr) {
            tree.file("bin/xdg-open", std::string("#!/bin/sh\n") + c.standIn);
            ::chmod(tree.path("bin/xdg-open").c_str(), 0755);
        }
        PathOverride path(tree.path("bin"));
        EditorFailureRelay relay;
        JoinedThreads waiters;  // declared after the relay: none outlives it
        DesktopEditorLauncher launcher(
            [&relay](const std::string& report) { relay.tell(report); },
            [&waiters](std::function<void()> wait) { waiters.start(std::move(wait)); });
        boxes.shown.clear();
        auto real = std::make_unique<MainWindow>(
            WindowServices{folders, resultFile, boxes, launcher, gate.starter(), &relay});
        real->applyModeTwoLayout();
        real->setRunDirectory(q(tree.path("run")));
        real->show();
        real->目标编辑框->setText(q(tree.path("F")));
        real->目标编辑框1->setText(q(tree.path("F")));
        real->结果存放框->setText(q(tree.path("报告 1.txt")));
        click(real->按钮1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() == 2; }, 20000));
        EXPECT_EQ(boxes.shown[0], boxText(std::string(text::kDone) + "\nB有A无 0，A有B无 0",
                                          text::kCompletionTitle));
        EXPECT_EQ(boxes.shown[1],
                  boxText(std::string(text::kEditorNotStarted) + "\n" + tree.path("报告 1.txt"),
                          text::kRefusalTitle));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !real->jobRunning(); }, 20000));
        waiters.join();
        real.reset();
        // A failure told once the window is gone finds nobody and shows nothing.
        relay.tell("/late.txt");
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.shown.size(), 2u);
    }
}

}  // namespace
}  // namespace moheng::testing
