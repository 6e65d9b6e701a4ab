// Start-up and shutdown in the test's own process: the created handler with the skin,
// a skin that cannot be written, and what closing the window deletes.

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <algorithm>
#include <filesystem>

#include "app/program.h"
#include "app/skin.h"
#include "engine/walk/folder_listing.h"
#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

const std::string kSkinFailureBox =
    boxText("写出皮肤文件失败！请重新启动本程序。", text::kCompletionTitle);

class LifecycleTest : public WindowTest {
protected:
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST(Skin, CompiledSkinIsAStyleSheetThatDeclaresItsBackground) {
    const QByteArray skin = skin::skinData();
    EXPECT_GT(skin.size(), 100);
    EXPECT_TRUE(skin::declaredBackground(skin).isValid());
    EXPECT_EQ(skin::declaredBackground("/* skin-background: #123456 */"), QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(skin::declaredBackground("QWidget { color: red; }").isValid());
}

TEST_F(LifecycleTest, CreatedHandlerWritesLoadsAndAppliesTheSkin) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> contents;  // of the current folder afterwards
    };
    const Case cases[] = {
        {"no skin file yet", [] {}, {"pf.skn"}},
        {"a stale skin file", [this] { tree.file("cwd/pf.skn", "stale"); }, {"pf.skn"}},
        // The link itself is replaced; the file it points to is left alone.
        {"a link to another file",
         [this] {
             tree.file("cwd/victim", "keep me");
             tree.link("cwd/pf.skn", "victim");
         },
         {"pf.skn", "victim"}},
    };
    const QByteArray skin = skin::skinData();
    const QColor background = skin::declaredBackground(skin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.remove("cwd");
        tree.folder("cwd");
        c.prepare();
        CurrentDirectory cwd(tree.path("cwd"));
        MainWindow fresh(WindowServices{folders, resultFile, boxes, editor, gate.starter()});
        ASSERT_TRUE(onWindowCreated(fresh, boxes, q(tree.path("run"))));

        struct stat st {};
        ASSERT_EQ(::lstat("pf.skn", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(tree.path("cwd/pf.skn")), skin.toStdString());
        EXPECT_EQ(folderContents(tree.path("cwd")), c.contents);
        if (fileExists(tree.path("cwd/victim"))) {
            EXPECT_EQ(readFile(tree.path("cwd/victim")), "keep me");
        }
        EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(skin));
        EXPECT_TRUE(boxes.shown.empty());

        // Mode one, and the run directory as given.
        EXPECT_EQ(fresh.outerHeight(), 252);
        EXPECT_TRUE(fresh.标签3->isHidden());
        EXPECT_EQ(fresh.runDirectory(), q(tree.path("run")));

        // The background, as set and as drawn beside each control's text.
        fresh.show();
        for (QWidget* control :
             std::initializer_list<QWidget*>{&fresh, fresh.单选框1, fresh.单选框2, fresh.标签1,
                                             fresh.标签2, fresh.标签3, fresh.选择框1}) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_EQ(control->palette().color(control->backgroundRole()), background);
            const QImage drawn = control->grab().toImage();
            EXPECT_EQ(drawn.pixelColor(drawn.width() - 2, drawn.height() / 2), background);
        }
    }
}

TEST_F(LifecycleTest, SkinThatCannotBeWrittenIsToldAndEndsTheProgramWithCodeZero) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"pf.skn is a folder", [this] { tree.folder("cwd/pf.skn"); }},
        {"the current folder was deleted", [this] { tree.remove("cwd"); }},
    };
    window.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.remove("cwd");
        tree.folder("cwd");
        CurrentDirectory cwd(tree.path("cwd"));
        c.prepare();
        boxes.shown.clear();
        bool windowVisibleAtBox = true;
        boxes.onShown = [&] {
            windowVisibleAtBox = false;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<MainWindow*>(widget) && widget->isVisible())
                    windowVisibleAtBox = true;
        };
        EXPECT_EQ(
            runProgram(*qApp, WindowServices{folders, resultFile, boxes, editor, gate.starter()}),
            0);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{kSkinFailureBox});
        EXPECT_FALSE(windowVisibleAtBox);
        // Nothing of ours is left behind.
        if (fileExists(tree.path("cwd"))) {
            EXPECT_EQ(folderContents(tree.path("cwd")), std::vector<std::string>{"pf.skn"});
        }
    }
}

TEST_F(LifecycleTest, ClosingAfterAComparisonDeletesTheSnapshotFilesOnly) {
    CurrentDirectory cwd(tree.path("run"));
    ASSERT_TRUE(onWindowCreated(*window, boxes, q(tree.path("run"))));
    tree.build({"A/x.txt"});
    type(window->目标编辑框, tree.path("A"));
    type(window->结果存放框, tree.path("run/report.txt"));
    for (QPushButton* button : {window->快照1按钮, window->快照2按钮, window->对比按钮}) {
        click(button);
        waitForJobs();
    }
    EXPECT_EQ(folderContents(tree.path("run")),
              (std::vector<std::string>{"dirsnap1.ini", "dirsnap2.ini", "dirsnap3.ini", "pf.skn",
                                        "report.txt"}));
    window->close();
    EXPECT_EQ(folderContents(tree.path("run")), (std::vector<std::string>{"pf.skn", "report.txt"}));
}

TEST_F(LifecycleTest, ClosingBeforeAnyScanDeletesNothingAndTellsNothing) {
    tree.file("run/notes.txt");
    tree.file("run/dirsnap4.ini");
    tree.file("run/pf.skn");
    const std::vector<std::string> before = folderContents(tree.path("run"));
    window->close();
    EXPECT_EQ(folderContents(tree.path("run")), before);
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace moheng::testing
