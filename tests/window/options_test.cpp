// The options dialog on the real window, offscreen: where its button sits, that its values
// reach the job, that it is locked between the snapshots, remembered, and that a pattern
// that cannot be used is refused in the dialog.

#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>

#include "tests/window/window_fixture.h"
#include "window/options_dialog.h"
#include "window/options_store.h"

namespace moheng::testing {
namespace {

class OptionsTest : public WindowTest {
protected:
    OptionsDialog* openOptions() {
        click(window->选项按钮);
        OptionsDialog* dialog = window->optionsDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    template <class Widget>
    Widget* in(OptionsDialog* dialog, const char* name) {
        auto* found = dialog->findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void check(OptionsDialog* dialog, const char* name, bool on = true) {
        auto* box = in<QCheckBox>(dialog, name);
        // As a click, also on the tab that is not in front.
        if (box->isChecked() != on) box->click();
    }
    void press(OptionsDialog* dialog, const char* name) {
        click(in<QPushButton>(dialog, name));
        QCoreApplication::processEvents();
    }
    void waitForJobs() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->jobRunning(); }, 20000));
        QCoreApplication::processEvents();
    }
};

TEST_F(OptionsTest, TheButtonSitsBesideAboutInBothLayoutsAndCoversNothing) {
    for (const bool modeTwo : {false, true}) {
        SCOPED_TRACE(modeTwo ? "mode two" : "mode one");
        click(modeTwo ? window->单选框2 : window->单选框1);
        EXPECT_TRUE(window->选项按钮->isVisible());
        EXPECT_EQ(window->选项按钮->text(), q("选项…"));
        EXPECT_EQ(window->选项按钮->accessibleName(), q("选项…"));
        for (const QString& name : controlNames()) {
            const QWidget* other = control(name);
            if (!other->isVisible()) continue;
            EXPECT_FALSE(other->geometry().intersects(window->选项按钮->geometry()))
                << name.toStdString();
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(window->选项按钮->geometry()));
    }
    // The keyboard reaches it by its shortcut.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_NE(window->optionsDialog(), nullptr);
}

TEST_F(OptionsTest, TheCurrentModesTabComesFirst) {
    for (const bool modeTwo : {false, true}) {
        SCOPED_TRACE(modeTwo ? "mode two" : "mode one");
        click(modeTwo ? window->单选框2 : window->单选框1);
        OptionsDialog* dialog = openOptions();
        auto* tabs = in<QTabWidget>(dialog, "选项页");
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->tabText(0),
                  q(modeTwo ? text::kOptionsModeTwoTab : text::kOptionsModeOneTab));
        for (QWidget* child : dialog->findChildren<QCheckBox*>())
            EXPECT_FALSE(child->toolTip().isEmpty()) << child->objectName().toStdString();
        press(dialog, "取消");
    }
}

// Same size, same second: only reading the files tells them apart.
TEST_F(OptionsTest, CompareContentsReachesTheTwoFolderJob) {
    tree.file("A/same.txt", "abcd");
    tree.file("B/same.txt", "abcd");
    tree.file("A/rewritten.txt", "1234");
    tree.file("B/rewritten.txt", "9876");
    for (const char* file : {"A/same.txt", "B/same.txt", "A/rewritten.txt", "B/rewritten.txt"})
        tree.setTime(file, 1700000000);
    click(window->单选框2);
    type(window->目标编辑框, tree.path("A"));
    type(window->目标编辑框1, tree.path("B"));
    const std::string result = tree.path("report.txt");
    type(window->结果存放框, result);

    click(window->按钮1);
    waitForJobs();
    EXPECT_EQ(readFile(result).find("rewritten.txt"), std::string::npos);

    OptionsDialog* dialog = openOptions();
    check(dialog, "比较文件内容");
    press(dialog, "确定");
    EXPECT_TRUE(window->presenter().options().compareContents);
    click(window->按钮1);
    waitForJobs();
    const std::string report = readFile(result);
    // The box counts what the command line's summary counts.
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_NE(boxes.shown.back().find("B有A无 0，A有B无 0，内容不同 1，读取文件 "),
              std::string::npos)
        << boxes.shown.back();
    const std::size_t heading = report.find(std::string(text::kHeadingDiffer));
    ASSERT_NE(heading, std::string::npos);
    EXPECT_NE(report.find("rewritten.txt", heading), std::string::npos);
    EXPECT_EQ(report.find("same.txt"), std::string::npos);
}

// A rewrite that keeps its size and its time is told only by its fingerprint.
TEST_F(OptionsTest, FingerprintsFindARewriteThatKeepsItsTime) {
    tree.file("folder/kept.txt", "same");
    tree.file("folder/rewritten.txt", "1234");
    tree.setTime("folder/kept.txt", 1700000000);
    tree.setTime("folder/rewritten.txt", 1700000000);
    type(window->目标编辑框, tree.path("folder"));
    const std::string result = tree.path("report.txt");
    type(window->结果存放框, result);
    OptionsDialog* dialog = openOptions();
    check(dialog, "记录内容指纹");
    press(dialog, "确定");

    click(window->快照1按钮);
    waitForJobs();
    tree.file("folder/rewritten.txt", "9876");
    tree.setTime("folder/rewritten.txt", 1700000000);
    click(window->快照2按钮);
    waitForJobs();
    boxes.shown.clear();
    click(window->对比按钮);
    waitForJobs();
    const std::string report = readFile(result);
    const std::size_t modified = report.find(std::string(text::kHeadingModified));
    ASSERT_NE(modified, std::string::npos) << report;
    EXPECT_NE(report.find("rewritten.txt", modified), std::string::npos) << report;
    EXPECT_EQ(report.find("kept.txt"), std::string::npos) << report;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find("新增 0，删除 0，修改 1"), std::string::npos) << boxes.shown[0];
}

TEST_F(OptionsTest, SnapshotOptionsAreLockedFromSnapshotOneToTheComparison) {
    tree.file("folder/f.txt");
    type(window->目标编辑框, tree.path("folder"));
    type(window->结果存放框, tree.path("report.txt"));
    const auto lockedState = [&] {
        OptionsDialog* dialog = openOptions();
        const bool fingerprints = in<QCheckBox>(dialog, "记录内容指纹")->isEnabled();
        const bool record = in<QCheckBox>(dialog, "记录快照之间的变化")->isEnabled();
        const bool exclude = in<QPlainTextEdit>(dialog, "模式一排除")->isEnabled();
        const bool renames = in<QCheckBox>(dialog, "模式一识别改名")->isEnabled();
        const bool twoFolders = in<QCheckBox>(dialog, "比较文件内容")->isEnabled();
        press(dialog, "取消");
        EXPECT_TRUE(renames);     // compared, not snapshotted
        EXPECT_TRUE(twoFolders);  // the other mode's
        EXPECT_EQ(fingerprints, record);
        EXPECT_EQ(fingerprints, exclude);
        return !fingerprints;
    };
    EXPECT_FALSE(lockedState());
    click(window->快照1按钮);
    waitForJobs();
    EXPECT_TRUE(lockedState());
    click(window->快照2按钮);
    waitForJobs();
    EXPECT_TRUE(lockedState());
    click(window->对比按钮);
    waitForJobs();
    EXPECT_FALSE(lockedState());
}

TEST_F(OptionsTest, ABadPatternIsRefusedInTheDialogWithItsLine) {
    click(window->单选框2);
    OptionsDialog* dialog = openOptions();
    check(dialog, "比较文件内容");
    in<QPlainTextEdit>(dialog, "模式二排除")->setPlainText(q("# comment\n*.log\n!\ncache/"));
    press(dialog, "确定");
    ASSERT_EQ(window->optionsDialog(), dialog);  // still open
    EXPECT_TRUE(dialog->problem().contains(q("第 3 行"))) << dialog->problem().toStdString();
    EXPECT_TRUE(dialog->problem().contains(q(text::kOptionsModeTwoTab)));
    EXPECT_FALSE(window->presenter().options().compareContents);  // nothing kept yet
    in<QPlainTextEdit>(dialog, "模式二排除")->setPlainText(q("# comment\n*.log\n\ncache/"));
    press(dialog, "确定");
    EXPECT_TRUE(window->presenter().options().compareContents);
    EXPECT_EQ(window->presenter().options().twoFolders.exclude,
              (std::vector<std::string>{"*.log", "cache/"}));
}

TEST_F(OptionsTest, CancelDropsTheChanges) {
    OptionsDialog* dialog = openOptions();
    check(dialog, "记录内容指纹");
    in<QSpinBox>(dialog, "模式一时间容差")->setValue(3);
    press(dialog, "取消");
    EXPECT_EQ(window->presenter().options(), WindowOptions{});
}

TEST_F(OptionsTest, OptionsAreRememberedAndTheInputsAreNot) {
    const QString file = q(tree.path("settings.ini"));
    SettingsOptionsMemory memory(file);
    const auto windowWithMemory = [&] {
        window = std::make_unique<MainWindow>(
            WindowServices{folders, resultFile, boxes, editor, gate.starter(), nullptr, &memory});
        window->applyModeOneLayout();
        window->show();
    };
    windowWithMemory();
    type(window->目标编辑框, "/typed");
    OptionsDialog* dialog = openOptions();
    check(dialog, "记录内容指纹");
    check(dialog, "全部重新读取");
    check(dialog, "模式二识别改名");
    check(dialog, "模式二排除版本控制文件夹");
    check(dialog, "在窗口中显示结果");
    in<QSpinBox>(dialog, "模式二时间容差")->setValue(2);
    in<QPlainTextEdit>(dialog, "模式一排除")->setPlainText(q("*.tmp\n缓存/"));
    press(dialog, "确定");
    const WindowOptions kept = window->presenter().options();

    windowWithMemory();
    EXPECT_EQ(window->presenter().options(), kept);
    EXPECT_TRUE(kept.fingerprints && kept.readAllAgain && kept.twoFolders.renames &&
                kept.twoFolders.excludeVersionControl && kept.showResultsInWindow);
    EXPECT_EQ(kept.twoFolders.toleranceSeconds, 2);
    EXPECT_EQ(kept.beforeAndAfter.exclude, (std::vector<std::string>{"*.tmp", "缓存/"}));
    EXPECT_TRUE(window->目标编辑框->text().isEmpty());
    // The key the results window reads.
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).value(q("results/showInWindow")).toBool());
}

}  // namespace
}  // namespace moheng::testing
