// The pair views offscreen, on real files: which view a pair gets, the text view's rows,
// marks, synchronized scrolling and changes, the hex view's blocks (a file too large to
// hold streamed to its first difference), the image difference, and an entry's facts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <string>

#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"
#include "window/results/entry_windows.h"

namespace moheng {
namespace {

using testing::TempTree;

std::string numberedLines(int count, int changedEvery) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i);
        if (changedEvery > 0 && i % changedEvery == 0) text += " changed";
        text += "\n";
    }
    return text;
}

TEST(PairViews, TextPairsAreComparedLineByLineWithBothSidesInStep) {
    TempTree tree;
    tree.file("a.txt", numberedLines(400, 0));
    tree.file("b.txt", numberedLines(400, 100));
    PairWindow window(tree.path("a.txt"), tree.path("b.txt"));
    window.show();
    ASSERT_EQ(window.kind(), PairKind::Text);
    TextPairView* view = window.textView();
    EXPECT_EQ(view->changeCount(), 4);
    EXPECT_EQ(view->side(0)->rowCount(), 400);
    EXPECT_EQ(view->side(1)->rowCount(), 400);
    // The changed part inside the line is marked on the new side: " changed".
    const QString changed = view->side(1)->rowText(100);
    ASSERT_EQ(view->side(1)->rowMarks(100).size(), 1u);
    const auto [begin, end] = view->side(1)->rowMarks(100).front();
    EXPECT_EQ(changed.mid(begin, end - begin), QStringLiteral(" changed"));
    EXPECT_TRUE(view->side(0)->rowMarks(100).empty());
    EXPECT_TRUE(view->side(0)->rowMarks(101).empty());

    ASSERT_TRUE(window.goToChange(true));
    ASSERT_TRUE(window.goToChange(true));
    EXPECT_EQ(view->side(0)->currentRow(), 100);
    EXPECT_EQ(view->side(1)->currentRow(), 100);
    EXPECT_LE(view->side(1)->firstShownRow(), 100);
    EXPECT_GT(view->side(1)->firstShownRow(), 0);
    view->side(0)->verticalScrollBar()->setValue(250);
    EXPECT_EQ(view->side(1)->verticalScrollBar()->value(), 250);
    EXPECT_TRUE(window.goToChange(false));
    EXPECT_FALSE(window.goToChange(false));
    EXPECT_EQ(view->currentChange(), 0);
    EXPECT_TRUE(view->sideFacts(0)->text().contains(QStringLiteral("UTF-8")));
    EXPECT_TRUE(view->sideFacts(0)->text().contains(QStringLiteral("LF")));
}

TEST(PairViews, WhitespaceAndLineEndsCanBeHidden) {
    TempTree tree;
    tree.file("a.txt", "int x = 1;\r\nint y;\r\n");
    tree.file("b.txt", "int  x = 1;\nint y;\n");
    PairWindow window(tree.path("a.txt"), tree.path("b.txt"));
    ASSERT_EQ(window.kind(), PairKind::Text);
    EXPECT_EQ(window.textView()->changeCount(), 1);
    EXPECT_TRUE(window.textView()->sideFacts(0)->text().contains(QStringLiteral("CRLF")));
    // The line ends of changed lines are shown.
    EXPECT_EQ(window.textView()->side(0)->rowText(0), QStringLiteral("int x = 1;␍␊"));
    EXPECT_EQ(window.textView()->side(1)->rowText(0), QStringLiteral("int  x = 1;␊"));
    window.whitespaceSwitch()->click();
    EXPECT_EQ(window.textView()->changeCount(), 0);
}

TEST(PairViews, EachSideIsDecodedInItsOwnEncoding) {
    TempTree tree;
    tree.file("utf8.txt", "中文文本\n第二行\n");
    tree.file("gbk.txt", "\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\n\xb5\xda\xb6\xfe\xd0\xd0\n");
    PairWindow window(tree.path("utf8.txt"), tree.path("gbk.txt"));
    ASSERT_EQ(window.kind(), PairKind::Text);
    EXPECT_EQ(window.textView()->changeCount(), 0);
    EXPECT_TRUE(window.textView()->sideFacts(1)->text().contains(QStringLiteral("GB18030")));
}

std::string binary(std::size_t size, std::initializer_list<std::size_t> changedAt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 7);
    for (const std::size_t at : changedAt) bytes[at] = static_cast<char>(0xEE);
    return bytes;
}

TEST(PairViews, BinaryPairsShowHexFromEachDifferingBlock) {
    TempTree tree;
    tree.file("a.bin", binary(10'000, {}));
    tree.file("b.bin", binary(10'000, {100, 101, 5000}));
    PairWindow window(tree.path("a.bin"), tree.path("b.bin"));
    ASSERT_EQ(window.kind(), PairKind::Binary);
    HexPairView* hex = window.hexView();
    EXPECT_EQ(hex->blockStart(), 100);
    EXPECT_TRUE(hex->side(1)->toPlainText().startsWith(QStringLiteral("0000000060  ")));
    EXPECT_TRUE(hex->summary().contains(QStringLiteral("100")));
    EXPECT_TRUE(window.goToChange(true));
    EXPECT_EQ(hex->blockStart(), 5000);
    EXPECT_FALSE(window.goToChange(true));
    EXPECT_TRUE(window.goToChange(false));
    EXPECT_EQ(hex->blockStart(), 100);

    tree.file("c.bin", binary(10'000, {}));
    PairWindow same(tree.path("a.bin"), tree.path("c.bin"));
    EXPECT_FALSE(same.hexView()->blockStart().has_value());
    EXPECT_TRUE(same.hexView()->summary().contains(QStringLiteral("相同")));
    // One file is the other's start: they differ where the shorter ends.
    tree.file("d.bin", binary(9'000, {}));
    PairWindow shorter(tree.path("a.bin"), tree.path("d.bin"));
    EXPECT_EQ(shorter.hexView()->blockStart(), 9'000);
}

TEST(PairViews, FilesTooLargeToHoldAreStreamedToTheirFirstDifference) {
    TempTree tree;
    const std::int64_t size = kWholeFileLimit + 4096;
    for (const char* name : {"a.big", "b.big"}) {
        const int fd = ::open(tree.path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk used for the zeros
        if (std::string(name) == "b.big") {
            ASSERT_EQ(::pwrite(fd, "x", 1, size - 10), 1);
        }
        ::close(fd);
    }
    PairWindow window(tree.path("a.big"), tree.path("b.big"));
    ASSERT_EQ(window.kind(), PairKind::Large);
    EXPECT_EQ(window.hexView()->blockStart(), size - 10);
    EXPECT_NE(window.findChild<QLabel*>(QStringLiteral("大文件说明")), nullptr);
}

TEST(PairViews, ImagePairsShowBothAndWhatDiffers) {
    TempTree tree;
    QImage before(4, 3, QImage::Format_RGB32);
    before.fill(Qt::white);
    QImage after = before;
    after.setPixel(1, 1, qRgb(0, 0, 0));
    after.setPixel(3, 2, qRgb(255, 0, 0));
    ASSERT_TRUE(before.save(QString::fromStdString(tree.path("a.png"))));
    ASSERT_TRUE(after.save(QString::fromStdString(tree.path("b.png"))));
    PairWindow window(tree.path("a.png"), tree.path("b.png"));
    ASSERT_EQ(window.kind(), PairKind::Image);
    EXPECT_EQ(window.imageView()->differingPixels(), 2);

    std::int64_t differing = 0;
    const QImage wider = QImage(5, 3, QImage::Format_RGB32);
    QImage shown = differenceImage(before, wider.copy(), &differing);
    EXPECT_EQ(shown.size(), QSize(5, 3));
    EXPECT_GE(differing, 3);  // the column only one image has
    shown = differenceImage(before, before, &differing);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
}

TEST(PairViews, AMissingSideIsToldNotShownAsEqual) {
    TempTree tree;
    tree.file("a.txt", "x");
    PairWindow window(tree.path("a.txt"), tree.path("gone.txt"));
    EXPECT_EQ(window.kind(), PairKind::Unreadable);
    // In the program's words, not the system's.
    EXPECT_EQ(window.hexView()->summary(), QStringLiteral("无法读取：不存在"));
}

TEST(PairViews, AnEntryOfModeOneShowsItsFactsBeforeAndAfter) {
    TempTree tree;
    tree.file("F/kept.txt");
    auto results = std::make_shared<ResultSet>();
    results->setFacts({{"job", "compare"}});
    const std::string path = tree.path("F/kept.txt");  // the difference only views it
    Difference difference(DiffSection::Modified, path, "2020-01-01 00:00:00",
                          "2020-01-02 00:00:00");
    difference.oldSize = 4;
    difference.newSize = 9;
    difference.reason = ChangeReason::Content;
    difference.oldAttributes = {0100644, 0, 0, {}};
    difference.newAttributes = {0104755, 0, 0, {}};
    difference.attributeChanges = static_cast<AttributeChanges>(AttributeChange::Mode);
    results->entry(difference);
    testing::RecordingLauncher opener;
    EntryFactsWindow window(results, 0, opener);
    EXPECT_EQ(window.fact(QStringLiteral("时间"), 0), QStringLiteral("2020-01-01 00:00:00 UTC"));
    EXPECT_EQ(window.fact(QStringLiteral("时间"), 1), QStringLiteral("2020-01-02 00:00:00 UTC"));
    EXPECT_EQ(window.fact(QStringLiteral("大小"), 1), QStringLiteral("9"));
    EXPECT_EQ(window.fact(QStringLiteral("权限"), 0), QStringLiteral("0644"));
    EXPECT_EQ(window.fact(QStringLiteral("权限"), 1), QStringLiteral("4755"));
    EXPECT_EQ(window.fact(QStringLiteral("原因"), 0), QStringLiteral("content,mode"));
    window.findChild<QPushButton*>(QStringLiteral("打开文件夹按钮"))->click();
    EXPECT_EQ(opener.opened, std::vector<std::string>{tree.path("F")});
}

}  // namespace
}  // namespace moheng
