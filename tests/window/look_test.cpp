// What a person reads: every box shows its whole text, Qt's own texts are Chinese, and
// under a dark desktop palette every text of the window, its boxes and Qt's dialogs still
// stands out from its background. Run at several scales (QT_SCALE_FACTOR) by ctest.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPalette>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <cmath>
#include <map>

#include "app/qt_translation.h"
#include "app/skin.h"
#include "tests/window/window_fixture.h"
#include "window/desktop_services.h"

namespace moheng::testing {
namespace {

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// As drawn in its window: the most common colour of the widget's area is its background;
// the text is what stands out from it most.
double drawnTextContrast(QWidget* widget) {
    QWidget* window = widget->window();
    const QImage image =
        window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
    std::map<QRgb, int> histogram;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++histogram[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, n] : histogram)
        if (n > most) most = n, background = colour;
    double best = 1;
    for (const auto& [colour, n] : histogram)
        best = std::max(best, contrast(QColor(colour), QColor(background)));
    return best;
}

// The whole text fits the box's text area, which lies within the box.
void expectWholeText(QMessageBox& box) {
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(box.rect().contains(label->geometry())) << "label outside the box";
    const QFontMetrics metrics(label->font());
    if (!label->wordWrap()) {
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
    }
    // Wrapped or not, the text's lines fit the width and their height is there.
    EXPECT_LE(metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text()).width(),
              label->contentsRect().width());
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    EXPECT_LE(metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text()).height(),
              label->contentsRect().height());
}

class LookTest : public WindowTest {
protected:
    void SetUp() override {
        qApp->setStyleSheet(QString::fromUtf8(skin::skinData()));
        WindowTest::SetUp();
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
    }
};

TEST_F(LookTest, EveryBoxShowsItsWholeText) {
    const std::string longFolder =
        "/home/someone/Documents/projects/2024/a-folder-with-a-rather-long-name/and-deeper";
    struct Case {
        std::string text;
        std::string_view title;
    };
    const Case cases[] = {
        {text::kAboutText, text::kAboutTitle},
        {std::string(text::kInputMissing), text::kRefusalTitle},
        {std::string(text::kDone), text::kCompletionTitle},
        {std::string(text::kDoneRecursiveSnapshot), text::kRefusalTitle},
        {std::string(text::kSnapshotsIncomplete), text::kRefusalTitle},
        {std::string(text::kReportNotWritten), text::kRefusalTitle},
        {text::kThreadNotStarted, text::kRefusalTitle},
        {"写出皮肤文件失败！请重新启动本程序。", text::kCompletionTitle},
        // A failure's second line names the folder and why.
        {std::string(text::kSnapshotsIncomplete) + "\n" + longFolder + " 不存在",
         text::kRefusalTitle},
        {std::string(text::kEditorNotStarted) + "\n" + longFolder + "/报告.txt",
         text::kRefusalTitle},
        // A long path with no spaces: lines break after its separators.
        {std::string(text::kEditorNotStarted) +
             "\n/home/someone/Documents/projects/2024/averyveryverylongfoldername/"
             "andthenanotherone/andmore/reports/evenmorefolders/deeper/report.txt",
         text::kRefusalTitle},
    };
    SCOPED_TRACE("scale " + std::to_string(qApp->devicePixelRatio()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<QMessageBox> box =
            MessageBoxPresenter::makeBox(window.get(), q(c.text), q(c.title));
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        expectWholeText(*box);
        // The text can be selected, so that a path can be copied.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        box->close();
    }
}

TEST(QtTranslation, QtsOwnTextsAreChineseWhenTheTranslationIsThere) {
    // The box's button before and after, whatever the system language.
    const auto okText = [] {
        QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok);
        return box.button(QMessageBox::Ok)->text();
    };
    const QString before = okText();
    TempTree empty;
    EXPECT_EQ(installQtTranslation(*qApp, q(empty.root())), nullptr);
    EXPECT_EQ(okText(), before);

    QTranslator* translator = installQtTranslation(*qApp);
    ASSERT_NE(translator, nullptr)
        << "no qtbase_zh_CN.qm in "
        << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    EXPECT_EQ(okText(), q("确定"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), q("查找范围："));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xE8, 0xE8, 0xE8);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x3D, 0x6E, 0xA8));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

TEST_F(LookTest, UnderADarkPaletteEveryTextStandsOut) {
    QApplication::setPalette(darkPalette());
    makeWindow();
    window->applySkinBackground(skin::declaredBackground(skin::skinData()));
    type(window->目标编辑框, "/photos");
    type(window->结果存放框, "/report.txt");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The controls of the window, as drawn.
    for (const QString& name : controlNames()) {
        QWidget* widget = control(name);
        if (!widget->isVisible()) continue;
        SCOPED_TRACE(name.toStdString());
        EXPECT_GE(drawnTextContrast(widget), 4.5);
    }
    // The checked radio button's mark shows: the same button checked and unchecked.
    const QImage checked = window->单选框1->grab().toImage();
    click(window->单选框2);
    const QImage unchecked = window->单选框1->grab().toImage();
    click(window->单选框1);
    ASSERT_EQ(checked.size(), unchecked.size());
    double mark = 1;
    for (int y = 0; y < checked.height(); ++y)
        for (int x = 0; x < checked.width(); ++x)
            mark = std::max(mark, contrast(checked.pixelColor(x, y), unchecked.pixelColor(x, y)));
    EXPECT_GE(mark, 3.0);

    // A box.
    const std::unique_ptr<QMessageBox> box =
        MessageBoxPresenter::makeBox(window.get(), q(text::kDone), q(text::kCompletionTitle));
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    EXPECT_GE(drawnTextContrast(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))), 4.5);
    EXPECT_GE(drawnTextContrast(box->button(QMessageBox::Ok)), 4.5);
    box->close();

    // Qt's file dialog, opened from the window, keeps the desktop's colours throughout.
    QFileDialog dialog(window.get());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto views = dialog.findChildren<QAbstractItemView*>();
    const auto edits = dialog.findChildren<QLineEdit*>();
    const auto labels = dialog.findChildren<QLabel*>();
    ASSERT_FALSE(views.isEmpty());
    ASSERT_FALSE(labels.isEmpty());
    for (QAbstractItemView* view : views) {
        const QPalette palette = view->viewport()->palette();
        EXPECT_GE(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)), 4.5);
    }
    for (QLineEdit* edit : edits)
        EXPECT_GE(
            contrast(edit->palette().color(QPalette::Text), edit->palette().color(QPalette::Base)),
            4.5);
    for (QLabel* label : labels) {
        const QPalette palette = label->palette();
        EXPECT_GE(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)),
                  4.5)
            << label->text().toStdString();
    }
    dialog.close();
}

}  // namespace
}  // namespace moheng::testing

namespace moheng::testing {
namespace {

// Each dialog the window opens, as it opens: wholly on the screen, whatever the scale.
TEST_F(LookTest, EveryDialogFitsTheScreenItOpensOn) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect room = window->screen()->availableGeometry();
    struct Seen {
        QString name;
        QRect frame;
    };
    std::vector<Seen> seen;
    const auto inspectAndClose = [&seen] {
        QTimer::singleShot(0, [&seen] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            seen.push_back({dialog->objectName(), dialog->frameGeometry()});
            dialog->reject();
        });
    };
    DesktopFolderChooser folderChooser;
    inspectAndClose();
    folderChooser.chooseFolder(window.get(), q("请选择一个文件夹"), QString());
    SaveDialogChooser resultChooser;
    inspectAndClose();
    resultChooser.chooseResultFile(window.get(), QString());
    window->showOptions();
    ASSERT_NE(window->optionsDialog(), nullptr);
    QCoreApplication::processEvents();
    seen.push_back(
        {window->optionsDialog()->objectName(), window->optionsDialog()->frameGeometry()});
    window->optionsDialog()->reject();

    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& dialog : seen) {
        SCOPED_TRACE(dialog.name.toStdString());
        EXPECT_TRUE(room.contains(dialog.frame))
            << dialog.frame.x() << "," << dialog.frame.y() << " " << dialog.frame.width() << "x"
            << dialog.frame.height() << " on " << room.width() << "x" << room.height();
    }
}

}  // namespace
}  // namespace moheng::testing
