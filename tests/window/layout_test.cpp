// The window as designed: every control's place, caption and font, the two layouts and
// the control sets.

#include <QFontInfo>
#include <QIcon>

#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

TEST_F(WindowTest, DesignTableGivesEveryControlItsNameCaptionPlaceAndFont) {
    struct Row {
        const char* name;
        const char* caption;
        QRect geometry;
        int kaiTiPixels;  // 0: the default font
    };
    const Row design[] = {
        {"单选框1", "模式一", {8, 3, 72, 16}, 0},
        {"单选框2", "模式二", {83, 3, 72, 16}, 0},
        {"按钮2", "关于", {272, 3, 56, 24}, 0},
        {"标签1", "待对比文件夹", {8, 19, 88, 24}, 0},
        {"目标编辑框", "", {8, 44, 256, 32}, 20},
        {"目标选择按钮", "浏览", {272, 45, 56, 32}, 0},
        {"标签2", "结果保存位置", {8, 81, 88, 24}, 0},
        {"结果存放框", "", {8, 106, 256, 32}, 20},
        {"结果存放按钮", "浏览", {272, 107, 56, 32}, 0},
        {"目标编辑框1", "", {8, 106, 256, 32}, 20},
        {"结果存放按钮1", "浏览", {272, 108, 56, 32}, 0},
        {"标签3", "结果保存位置", {8, 142, 88, 24}, 0},
        {"快照1按钮", "快照[1]", {26, 168, 72, 48}, 16},
        {"快照2按钮", "快照[2]", {122, 168, 72, 48}, 16},
        {"对比按钮", "开始比较", {218, 168, 72, 48}, 16},
        {"选择框1", "及所有子文件夹", {8, 204, 120, 16}, 0},
        {"按钮1", "开始比较", {95, 226, 104, 56}, 20},
    };
    // The design state, before the created handler moves anything.
    MainWindow fresh(WindowServices{folders, resultFile, boxes, editor, gate.starter()});
    for (const Row& row : design) {
        SCOPED_TRACE(row.name);
        auto* widget = fresh.findChild<QWidget*>(QString::fromUtf8(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_TRUE(widget->isEnabled());
        QString caption;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) caption = edit->text();
        EXPECT_EQ(caption.toStdString(), row.caption);
        if (qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
        }
        if (row.kaiTiPixels != 0) {
            EXPECT_EQ(widget->font().family().toStdString(), "楷体_GB2312");
            EXPECT_EQ(widget->font().pixelSize(), row.kaiTiPixels);
            // The substitute is what is really drawn: a Kai face, not the default font.
            const QString drawn = QFontInfo(widget->font()).family();
            EXPECT_TRUE(drawn == "AR PL UKai CN" || drawn == "KaiTi") << drawn.toStdString();
        } else {
            EXPECT_NE(widget->font().family().toStdString(), "楷体_GB2312");
        }
    }
    EXPECT_EQ(fresh.单选框1->objectName(), q("单选框1"));
    EXPECT_EQ(fresh.按钮1->objectName(), q("按钮1"));
    EXPECT_TRUE(fresh.单选框1->isChecked());
    EXPECT_FALSE(fresh.单选框2->isChecked());
    EXPECT_TRUE(fresh.选择框1->isChecked());
}

TEST_F(WindowTest, WindowIsFixedAt50By50WithTitleIconAndNoMaximiseButton) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->windowTitle(), q("墨衡文件夹比较工具 V1.0"));
    // Offscreen draws no frame, so the outer size is the client size.
    EXPECT_EQ(window->frameGeometry(), QRect(50, 50, 342, 252));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(136, 136)));
}

TEST_F(WindowTest, LayoutsSetCaptionsTopsHeightAndVisibility) {
    struct Layout {
        const char* name;
        std::function<void()> apply;
        const char* caption1;
        const char* caption2;
        int checkBoxTop, resultBoxTop, resultButtonTop, height;
        std::set<QString> hidden;
    };
    const std::set<QString> modeOneHidden =
        names({"标签3", "目标编辑框1", "结果存放按钮1", "按钮1"});
    const std::set<QString> modeTwoHidden = names({"快照1按钮", "快照2按钮", "对比按钮"});
    const Layout layouts[] = {
        {"mode one at start", [] {}, "待对比文件夹", "结果保存位置", 142, 107, 108, 252,
         modeOneHidden},
        {"mode two by its radio button", [this] { click(window->单选框2); }, "A文件夹", "B文件夹",
         204, 167, 168, 320, modeTwoHidden},
        {"mode one by its radio button", [this] { click(window->单选框1); }, "待对比文件夹",
         "结果保存位置", 142, 107, 108, 252, modeOneHidden},
    };
    type(window->目标编辑框, "/kept");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        layout.apply();
        EXPECT_EQ(window->标签1->text().toStdString(), layout.caption1);
        EXPECT_EQ(window->标签2->text().toStdString(), layout.caption2);
        EXPECT_EQ(window->选择框1->y(), layout.checkBoxTop);
        EXPECT_EQ(window->结果存放框->y(), layout.resultBoxTop);
        EXPECT_EQ(window->结果存放按钮->y(), layout.resultButtonTop);
        EXPECT_EQ(window->outerHeight(), layout.height);
        EXPECT_EQ(window->frameGeometry().height(), layout.height);
        std::set<QString> visible;
        for (const QString& name : controlNames())
            if (!layout.hidden.count(name)) visible.insert(name);
        EXPECT_EQ(visibleControls(), visible);
        EXPECT_EQ(enabledControls(),
                  plus(alwaysEnabled(), plus(modeOneUnlockSet(), modeTwoUnlockSet())));
        EXPECT_EQ(window->目标编辑框->text(), "/kept");  // layouts leave the boxes alone
    }
}

TEST_F(WindowTest, LayoutsEnableExactlyTheirOwnControls) {
    // From a locked window each layout enables its own list and nothing else; the mode-one
    // list leaves the result box out, as designed.
    window->lock();
    window->applyModeOneLayout();
    EXPECT_EQ(
        enabledControls(),
        plus(alwaysEnabled(), names({"目标选择按钮", "结果存放按钮", "快照1按钮", "快照2按钮",
                                     "对比按钮", "单选框1", "单选框2", "目标编辑框", "选择框1"})));
    window->lock();
    window->applyModeTwoLayout();
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeTwoUnlockSet()));
}

TEST_F(WindowTest, ControlSetsLockAndUnlockExactlyTheirControls) {
    struct Case {
        const char* name;
        std::function<void()> apply;
        std::set<QString> enabled;
    };
    const Case cases[] = {
        {"lock", [] {}, alwaysEnabled()},
        {"mode-one unlock", [this] { window->unlock(ControlSet::ModeOneUnlock); },
         plus(alwaysEnabled(), modeOneUnlockSet())},
        {"mode-two unlock", [this] { window->unlock(ControlSet::ModeTwoUnlock); },
         plus(alwaysEnabled(), modeTwoUnlockSet())},
        {"snapshot unlock", [this] { window->unlock(ControlSet::SnapshotUnlock); },
         plus(alwaysEnabled(), snapshotUnlockSet())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->applyModeTwoLayout();
        window->unlock(ControlSet::ModeOneUnlock);  // everything enabled
        window->lock();
        c.apply();
        EXPECT_EQ(enabledControls(), c.enabled);
    }
    // The lock set in its order of application.
    std::vector<QString> order;
    for (const QWidget* control : window->lockSet()) order.push_back(control->objectName());
    const std::vector<QString> expected = {
        q("目标选择按钮"),  q("结果存放按钮"), q("快照1按钮"), q("快照2按钮"),  q("对比按钮"),
        q("结果存放按钮1"), q("单选框1"),      q("单选框2"),   q("目标编辑框"), q("结果存放框"),
        q("目标编辑框1"),   q("按钮1"),        q("选择框1")};
    EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace moheng::testing
