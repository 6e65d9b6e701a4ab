// Input the way a person gives it: folders dropped from a file manager, Tab through the
// controls in screen order, Enter on a focused button.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <map>

#include "tests/window/window_fixture.h"

namespace moheng::testing {
namespace {

class InputTest : public WindowTest {
protected:
    // Sends a drag's entry and then its drop to the box, as a file manager's drag would;
    // gives whether each was accepted.
    std::pair<bool, bool> drop(QWidget* box, QMimeData& data) {
        const QPoint middle = box->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
        QDropEvent dropped(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &dropped);
        return {enter.isAccepted(), dropped.isAccepted()};
    }
};

TEST_F(InputTest, ADroppedLocalPathReplacesTheBoxTextAndAnythingElseIsRefused) {
    tree.build({"photos/a.jpg", "notes.txt"});
    const QString folder = q(tree.path("photos"));
    const QString file = q(tree.path("notes.txt"));
    const QString archive = q(tree.path("photos.tar"));
    const std::string made =
        "tar -cf '" + tree.path("photos.tar") + "' -C '" + tree.path("photos") + "' .";
    ASSERT_EQ(std::system(made.c_str()), 0);
    struct Case {
        const char* name;
        const char* box;
        QList<QUrl> urls;
        QString plainText;  // offered beside the addresses, as file managers do
        QString expected;   // empty: refused, the box keeps its text
    };
    const Case cases[] = {
        {"a folder on folder A", "目标编辑框", {QUrl::fromLocalFile(folder)}, "", folder},
        {"a folder with a trailing slash on folder B",
         "目标编辑框1",
         {QUrl::fromLocalFile(folder + "/")},
         "",
         folder},
        {"the root on folder A", "目标编辑框", {QUrl("file:///")}, "", "/"},
        {"a file on the result box", "结果存放框", {QUrl::fromLocalFile(file)}, "", file},
        {"a file on a folder box", "目标编辑框", {QUrl::fromLocalFile(file)}, "", ""},
        {"an archive on a folder box", "目标编辑框1", {QUrl::fromLocalFile(archive)}, "", archive},
        {"a folder on the result box", "结果存放框", {QUrl::fromLocalFile(folder)}, "", ""},
        {"a web address", "目标编辑框", {QUrl("https://example.org/photos")}, "", ""},
        {"a folder on another host", "目标编辑框", {QUrl("file://server/share")}, "", ""},
        {"two folders",
         "目标编辑框",
         {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(q(tree.root()))},
         "",
         ""},
        {"plain text", "目标编辑框", {}, folder, ""},
    };
    click(window->单选框2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = qobject_cast<QLineEdit*>(control(c.box));
        type(box, "/typed");
        QMimeData data;
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (!c.plainText.isEmpty()) data.setText(c.plainText);
        const auto [entered, dropped] = drop(box, data);
        const bool accepted = !c.expected.isEmpty();
        EXPECT_EQ(entered, accepted);
        EXPECT_EQ(dropped, accepted);
        EXPECT_EQ(box->text(), accepted ? c.expected : q("/typed"));
    }
}

TEST_F(InputTest, TabFollowsTheScreenInBothLayouts) {
    struct Case {
        const char* name;
        QRadioButton* mode;
        std::vector<const char*> order;
    };
    const Case cases[] = {
        {"mode one",
         window->单选框1,
         {"单选框1", "按钮2", "目标编辑框", "目标选择按钮", "结果存放框", "结果存放按钮", "选择框1",
          "快照1按钮", "快照2按钮", "对比按钮"}},
        {"mode two",
         window->单选框2,
         {"单选框2", "按钮2", "目标编辑框", "目标选择按钮", "目标编辑框1", "结果存放按钮1",
          "结果存放框", "结果存放按钮", "选择框1", "按钮1"}},
    };
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.mode);
        c.mode->setFocus(Qt::TabFocusReason);
        std::vector<std::string> visited;
        for (std::size_t i = 0; i <= c.order.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            visited.push_back(focused->objectName().toStdString());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        std::vector<std::string> expected(c.order.begin(), c.order.end());
        expected.push_back(c.order.front());  // and round again
        EXPECT_EQ(visited, expected);
    }
}

TEST_F(InputTest, EnterOnAFocusedButtonPressesIt) {
    struct Case {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> pressed;
    };
    folders.answer = "/chosen";
    resultFile.answer = QString("/chosen.txt");
    const Case cases[] = {
        {"按钮2", Qt::Key_Return, Qt::NoModifier, [this] { return boxes.shown.size() == 1; }},
        {"目标选择按钮", Qt::Key_Enter, Qt::KeypadModifier,
         [this] { return window->目标编辑框->text() == "/chosen"; }},
        {"结果存放按钮", Qt::Key_Return, Qt::NoModifier, [this] { return resultFile.calls == 1; }},
        // With the inputs empty, the refusal shows that the start command ran.
        {"快照1按钮", Qt::Key_Return, Qt::NoModifier,
         [this] {
             return boxes.shown ==
                    std::vector<std::string>{boxText(text::kInputMissing, text::kRefusalTitle)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        window->目标编辑框->clear();
        window->结果存放框->clear();
        boxes.shown.clear();
        resultFile.calls = 0;
        QWidget* button = control(c.button);
        button->setFocus();
        QTest::keyClick(button, c.key, c.modifiers);
        EXPECT_TRUE(c.pressed());
    }
}

}  // namespace
}  // namespace moheng::testing

namespace moheng::testing {
namespace {

// A screen reader toggles a radio button rather than clicking it.
TEST_F(InputTest, ARadioButtonToggledWithoutAClickChangesTheMode) {
    window->单选框2->toggle();
    EXPECT_EQ(window->outerHeight(), MainWindow::kModeTwoHeight);
    EXPECT_TRUE(window->按钮1->isVisible());
    window->单选框1->toggle();
    EXPECT_EQ(window->outerHeight(), MainWindow::kModeOneHeight);
    EXPECT_TRUE(window->快照1按钮->isVisible());
}

// What a screen reader reads: a control's visible text, a box its label's in the layout.
TEST_F(InputTest, EveryControlCarriesTheNameAScreenReaderReads) {
    struct Case {
        const char* name;
        QRadioButton* mode;
        std::map<std::string, std::string> boxes;  // box, its name
    };
    const Case cases[] = {
        {"mode one",
         window->单选框1,
         {{"目标编辑框", "待对比文件夹"}, {"结果存放框", "结果保存位置"}}},
        {"mode two",
         window->单选框2,
         {{"目标编辑框", "A文件夹"}, {"目标编辑框1", "B文件夹"}, {"结果存放框", "结果保存位置"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.mode);
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->parentWidget() != window.get()) continue;
            const std::string name = widget->objectName().toStdString();
            SCOPED_TRACE(name);
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                EXPECT_EQ(button->accessibleName(), button->text());
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                if (!label->text().isEmpty()) {
                    EXPECT_EQ(label->accessibleName(), label->text());
                }
            } else if (qobject_cast<QLineEdit*>(widget)) {
                ASSERT_TRUE(c.boxes.count(name));
                EXPECT_EQ(widget->accessibleName().toStdString(), c.boxes.at(name));
            }
        }
    }
}

}  // namespace
}  // namespace moheng::testing
