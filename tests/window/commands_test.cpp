// The window's commands end to end: folders and result paths typed into the real
// window, its buttons clicked, its boxes answered, the report's bytes and the enabled
// controls checked afterwards.

#include <QComboBox>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "engine/snapshot/snapshot_files.h"
#include "engine/walk/folder_listing.h"
#include "tests/window/window_fixture.h"
#include "window/desktop_services.h"

namespace moheng::testing {
namespace {

std::string reportOf(const std::vector<std::string_view>& lines) {
    std::string out;
    for (const std::string_view line : lines) out.append(line).append("\r\n");
    return out;
}

const std::string kInputMissingBox = boxText(text::kInputMissing, text::kRefusalTitle);
const std::string kDoneBox = boxText(text::kDone, text::kCompletionTitle);
// A report's completion says what the report holds.
std::string reportDoneBox(std::string_view counts) {
    return boxText(std::string(text::kDone) + "\n" + std::string(counts), text::kCompletionTitle);
}
const std::string kIncompleteBox = boxText(text::kSnapshotsIncomplete, text::kRefusalTitle);

class CommandsTest : public WindowTest {
protected:
    bool snapshotFileExists(Slot slot) const {
        return SnapshotFiles(tree.path("run")).exists(slot);
    }
    bool anySnapshotFile() const {
        return snapshotFileExists(Slot::One) || snapshotFileExists(Slot::Two) ||
               snapshotFileExists(Slot::Index);
    }
    void clickAndWait(QWidget* button) {
        click(button);
        waitForJobs();
    }
};

TEST_F(CommandsTest, TwoFolderComparisonFlatAndRecursive) {
    struct Case {
        const char* name;
        bool recursive;
        std::vector<std::string> a, b;
        std::vector<std::string_view> report;
    };
    const Case cases[] = {
        {"flat",
         false,
         {"x.txt", "y.txt", "sub/deep.txt"},
         {"y.txt", "z.txt"},
         {text::kHeadingOnlyInB, "z.txt", text::kHeadingOnlyInA, "x.txt"}},
        {"recursive",
         true,
         {"sub/k.txt", "same.txt"},
         {"k.txt", "same.txt"},
         {text::kHeadingOnlyInB, "k.txt", text::kHeadingOnlyInA, "sub/k.txt"}},
    };
    click(window->单选框2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = std::string(c.name) + "-A/", b = std::string(c.name) + "-B/";
        for (const std::string& file : c.a) tree.file(a + file);
        for (const std::string& file : c.b) tree.file(b + file);
        const std::string result = tree.path(std::string(c.name) + "-report.txt");
        boxes.shown.clear();
        editor.opened.clear();

        type(window->目标编辑框, tree.path(c.name) + "-A");
        type(window->目标编辑框1, tree.path(c.name) + "-B");
        type(window->结果存放框, result);
        setRecursive(c.recursive);
        clickAndWait(window->按钮1);

        EXPECT_EQ(boxes.shown, std::vector<std::string>{reportDoneBox("B有A无 1，A有B无 1")});
        EXPECT_EQ(readFile(result), reportOf(c.report));
        EXPECT_EQ(editor.opened, std::vector<std::string>{result});
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeTwoUnlockSet()));
        // The job's snapshot files are scratch files.
        EXPECT_FALSE(snapshotFileExists(Slot::One) || snapshotFileExists(Slot::Two) ||
                     snapshotFileExists(Slot::Index));
    }
}

TEST_F(CommandsTest, BeforeAndAfterFlatAndRecursive) {
    struct Case {
        const char* name;
        bool recursive;
        std::string doneBox;
        std::vector<std::string> before;
        std::function<void(const std::string& folder)> change;
        std::vector<std::string> added, deleted, modified;
    };
    const Case cases[] = {
        {"flat",
         false,
         kDoneBox,
         {"a.txt", "b.txt", "sub/ignored.txt"},
         [this](const std::string& folder) {
             tree.remove(folder + "/a.txt");
             tree.setTime(folder + "/b.txt", 1'600'000'100);
             tree.file(folder + "/c.txt");
         },
         {"c.txt"},
         {"a.txt"},
         {"b.txt"}},
        {"recursive",
         true,
         boxText(text::kDoneRecursiveSnapshot, text::kRefusalTitle),
         {"top.txt", "sub/b.txt", "sub/gone.txt"},
         [this](const std::string& folder) {
             tree.remove(folder + "/sub/gone.txt");
             tree.setTime(folder + "/sub/b.txt", 1'600'000'100);
             tree.file(folder + "/sub/deep/c.txt");
         },
         {"sub/deep/c.txt"},
         {"sub/gone.txt"},
         {"sub/b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.name;
        for (const std::string& file : c.before) {
            tree.file(folder + "/" + file);
            tree.setTime(folder + "/" + file, 1'600'000'000);
        }
        const std::string result = tree.path(folder + "-report.txt");
        boxes.shown.clear();
        editor.opened.clear();

        type(window->目标编辑框, tree.path(folder));
        type(window->结果存放框, result);
        setRecursive(c.recursive);
        clickAndWait(window->快照1按钮);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{c.doneBox});
        // Only the three mode-one buttons and About until a comparison ends.
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), snapshotUnlockSet()));

        c.change(folder);
        clickAndWait(window->快照2按钮);
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), snapshotUnlockSet()));
        clickAndWait(window->对比按钮);

        std::string expected;
        const auto section = [&](std::string_view heading, const std::vector<std::string>& files) {
            expected.append(heading).append("\r\n");
            for (const std::string& file : files)
                expected += tree.path(folder) + "/" + file + "\r\n";
        };
        section(text::kHeadingAdded, c.added);
        section(text::kHeadingDeleted, c.deleted);
        section(text::kHeadingModified, c.modified);
        EXPECT_EQ(readFile(result), expected);
        EXPECT_EQ(boxes.shown, (std::vector<std::string>{c.doneBox, c.doneBox,
                                                         reportDoneBox("新增 1，删除 1，修改 1")}));
        EXPECT_EQ(editor.opened, std::vector<std::string>{result});
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
    }
}

TEST_F(CommandsTest, AResultFileNamedAsAWebPageGetsThePageAnyOtherNameTheTextReport) {
    constexpr std::string_view kPageStart = "<!DOCTYPE html>";
    struct Case {
        const char* name;
        bool page;
    };
    const Case cases[] = {
        {"r.html", true},      {"r.htm", true},    {"r.HTML", true}, {"r.txt", false},
        {"r.html.txt", false}, {"r.xhtml", false}, {"html", false},
    };
    tree.file("A/x.txt");
    tree.file("B/z.txt");
    click(window->单选框2);
    type(window->目标编辑框, tree.path("A"));
    type(window->目标编辑框1, tree.path("B"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = tree.path(c.name);
        boxes.shown.clear();
        editor.opened.clear();
        type(window->结果存放框, result);
        clickAndWait(window->按钮1);

        const std::string written = readFile(result);
        if (c.page) {
            EXPECT_EQ(written.substr(0, kPageStart.size()), kPageStart);
            EXPECT_NE(written.find("z.txt"), std::string::npos);
            EXPECT_NE(written.find("x.txt"), std::string::npos);
        } else {
            EXPECT_EQ(written,
                      reportOf({text::kHeadingOnlyInB, "z.txt", text::kHeadingOnlyInA, "x.txt"}));
        }
        // The page goes to the desktop's program for it the way the text goes to the editor.
        EXPECT_EQ(editor.opened, std::vector<std::string>{result});
        EXPECT_EQ(boxes.shown, std::vector<std::string>{reportDoneBox("B有A无 1，A有B无 1")});
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeTwoUnlockSet()));
    }

    // The comparison of two snapshots too.
    click(window->单选框1);
    tree.file("M/old.txt");
    type(window->目标编辑框, tree.path("M"));
    type(window->结果存放框, tree.path("cycle.htm"));
    clickAndWait(window->快照1按钮);
    tree.file("M/new.txt");
    clickAndWait(window->快照2按钮);
    editor.opened.clear();
    clickAndWait(window->对比按钮);
    const std::string page = readFile(tree.path("cycle.htm"));
    EXPECT_EQ(page.substr(0, kPageStart.size()), kPageStart);
    EXPECT_NE(page.find("new.txt"), std::string::npos);
    EXPECT_EQ(editor.opened, std::vector<std::string>{tree.path("cycle.htm")});
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
}

// The real dialog, answered as a person would: a file type picked from its list, a name
// typed, then confirmed.
TEST(ResultDialog, OffersTheWebPageBesideTheTextAndABareNameTakesTheChosenTypesSuffix) {
    TempTree tree;
    tree.folder("reports");
    QWidget parent;
    SaveDialogChooser chooser;
    struct Case {
        const char* name;
        Qt::Key fileType;  // Home: the text, End: the page
        const char* typed;
        const char* chosen;
    };
    const Case cases[] = {
        {"text", Qt::Key_Home, "a", "a.ini"},
        {"page", Qt::Key_End, "b", "b.html"},
        {"page, a suffix typed", Qt::Key_End, "c.htm", "c.htm"},
        {"back to the text", Qt::Key_Home, "d", "d.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList offered;
        QTimer::singleShot(0, &parent, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), QStringLiteral("通用对话框1"));
            offered = dialog->nameFilters();
            auto* fileTypes = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            if (fileTypes == nullptr) {
                ADD_FAILURE() << "no list of file types";
                dialog->reject();
                return;
            }
            QTest::keyClick(fileTypes, c.fileType);
            dialog->setDirectory(q(tree.path("reports")));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                ADD_FAILURE() << "no file name box";
                dialog->reject();
                return;
            }
            name->clear();
            QTest::keyClicks(name, q(c.typed));
            static_cast<QDialog*>(dialog)->accept();  // as the Save button does
        });
        const std::optional<QString> chosen = chooser.chooseResultFile(&parent, QString());
        EXPECT_EQ(offered, QStringList({q(text::kResultFileFilter), q(text::kReportPageFilter)}));
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->toStdString(), tree.path(std::string("reports/") + c.chosen));
    }
}

TEST_F(CommandsTest, MissingInputIsRefusedAndNothingStarts) {
    struct Case {
        const char* name;
        bool modeTwo;
        std::string folderA, result, folderB;
        const char* button;
    };
    const Case cases[] = {
        {"two folders, B empty", true, "/a", "/r.txt", "", "按钮1"},
        {"two folders, A empty", true, "", "/r.txt", "/b", "按钮1"},
        {"two folders, result empty", true, "/a", "", "/b", "按钮1"},
        {"snapshot [1], result empty", false, "/a", "", "", "快照1按钮"},
        {"snapshot [2], folder empty", false, "", "/r.txt", "", "快照2按钮"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.modeTwo ? window->单选框2 : window->单选框1);
        type(window->目标编辑框, c.folderA);
        type(window->结果存放框, c.result);
        type(window->目标编辑框1, c.folderB);
        boxes.shown.clear();
        const std::set<QString> before = enabledControls();
        click(control(c.button));
        EXPECT_EQ(boxes.shown, std::vector<std::string>{kInputMissingBox});
        EXPECT_EQ(enabledControls(), before);
        EXPECT_FALSE(window->jobRunning());
    }
    EXPECT_EQ(gate.started, 0);
    EXPECT_FALSE(anySnapshotFile());
}

TEST_F(CommandsTest, BlanksAreNotMissingInput) {
    tree.file("A/x.txt");
    click(window->单选框2);
    type(window->目标编辑框, tree.path("A"));
    type(window->结果存放框, tree.path("report.txt"));
    type(window->目标编辑框1, " ");
    clickAndWait(window->按钮1);
    // The job ran: folder " " lists nothing, so its snapshot is missing.
    EXPECT_EQ(gate.started, 1);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{boxText(
                               std::string(text::kSnapshotsIncomplete) + "\nB文件夹“ ”不存在",
                               text::kRefusalTitle)});
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeTwoUnlockSet()));
}

TEST_F(CommandsTest, FolderPickersStartAtTheBoxAndPutTheirAnswerInItACancelLeavesIt) {
    struct Case {
        const char* name;
        const char* button;
        const char* box;
        QString answer;
        const char* prompt;
    };
    const Case cases[] = {
        {"folder A chosen", "目标选择按钮", "目标编辑框", "/chosen/a", text::kChooseFolderAPrompt},
        {"folder A cancelled", "目标选择按钮", "目标编辑框", "", text::kChooseFolderAPrompt},
        {"folder B chosen", "结果存放按钮1", "目标编辑框1", "/chosen/b",
         text::kChooseFolderBPrompt},
        {"folder B cancelled", "结果存放按钮1", "目标编辑框1", "", text::kChooseFolderBPrompt},
    };
    click(window->单选框2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = qobject_cast<QLineEdit*>(control(c.box));
        type(box, "/typed/before");
        folders.answer = c.answer;
        click(control(c.button));
        // A cancel leaves what was typed.
        EXPECT_EQ(box->text(), c.answer.isEmpty() ? q("/typed/before") : c.answer);
        EXPECT_EQ(folders.prompts.back(), c.prompt);
        // The picker opens where the box points.
        EXPECT_EQ(folders.startFolders.back(), q("/typed/before"));
    }
}

// The result dialog opens where the box points; a confirmed name goes into the box, a
// cancel leaves the box as it was.
TEST_F(CommandsTest, ResultDialogStartsAtTheBoxAndACancelLeavesIt) {
    struct Step {
        const char* name;
        std::optional<QString> answer;  // nothing: cancelled
        QString expected;
    };
    const Step steps[] = {
        {"cancel before any choice", std::nullopt, "/typed/r.txt"},
        {"confirmed", "/reports/r.ini", "/reports/r.ini"},
        {"cancel after a choice", std::nullopt, "/typed/r.txt"},
        {"confirmed again", "/reports/s.txt", "/reports/s.txt"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        type(window->结果存放框, "/typed/r.txt");
        resultFile.answer = step.answer;
        click(window->结果存放按钮);
        EXPECT_EQ(window->结果存放框->text(), step.expected);
        EXPECT_EQ(resultFile.startPaths.back(), q("/typed/r.txt"));
    }
    EXPECT_EQ(resultFile.calls, 4);
}

// After a job the focus is where it was: Enter on a focused button runs it again rather
// than open the About box.
TEST_F(CommandsTest, FocusReturnsToTheControlThatHadItAfterAJob) {
    tree.file("F/a.txt");
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    QApplication::setActiveWindow(window.get());
    for (QPushButton* button : {window->快照1按钮, window->快照2按钮, window->对比按钮}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setFocus();
        ASSERT_EQ(window->focusWidget(), button);
        QTest::keyClick(button, Qt::Key_Return);
        waitForJobs();
        EXPECT_EQ(window->focusWidget(), button);
    }
    EXPECT_EQ(gate.started, 3);
}

TEST_F(CommandsTest, AboutShowsOurNameVersionAndPurpose) {
    click(window->按钮2);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], boxText(text::kAboutText, text::kAboutTitle));
    EXPECT_NE(boxes.shown[0].find("V1.0"), std::string::npos);
    EXPECT_FALSE(window->jobRunning());
}

TEST_F(CommandsTest, ComparisonWithoutSnapshotFilesWritesNoReport) {
    const std::string result = tree.path("report.txt");
    type(window->结果存放框, result);
    clickAndWait(window->对比按钮);
    // The fixed text, then a line that says in words which snapshot to take, not which
    // internal file is missing.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], boxText(std::string(text::kSnapshotsIncomplete) + "\n" +
                                          std::string(text::kTakeSnapshotOneFirst),
                                      text::kRefusalTitle));
    EXPECT_FALSE(fileExists(result));
    EXPECT_TRUE(editor.opened.empty());
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
}

TEST_F(CommandsTest, ComparisonUsesLeftoverFilesAndTakesTheResultPathUnchecked) {
    // Snapshot files left by an earlier run that never closed its window.
    tree.file("F/a.txt");
    const SnapshotFiles files(tree.path("run"));
    files.write(Slot::One, listFolder(tree.path("F"), {false, EntryForm::Full, true}), true);
    tree.file("F/b.txt");
    files.write(Slot::Two, listFolder(tree.path("F"), {false, EntryForm::Full, true}), true);

    const std::string result = tree.path("report.txt");
    type(window->结果存放框, result);
    clickAndWait(window->对比按钮);
    EXPECT_EQ(readFile(result), reportOf({text::kHeadingAdded, tree.path("F/b.txt"),
                                          text::kHeadingDeleted, text::kHeadingModified}));

    // An emptied result box is passed on as it is; the report cannot be opened.
    boxes.shown.clear();
    window->结果存放框->clear();
    clickAndWait(window->对比按钮);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{
                               boxText(std::string(text::kReportNotWritten) + "\n结果保存位置为空",
                                       text::kRefusalTitle)});
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
}

// A result location that cannot be written is found before any folder is read, and the
// box says why.
TEST_F(CommandsTest, UnwritableResultLocationIsToldBeforeReadingWithItsReason) {
    tree.file("A/x.txt");
    tree.file("B/y.txt");
    tree.folder("out");
    struct Case {
        const char* name;
        std::string result;
        std::string_view why;
    };
    const Case cases[] = {
        {"a folder", tree.path("out"), text::kWhyIsAFolder},
        {"no such folder", tree.path("nowhere/r.txt"), text::kWhyFolderMissing},
    };
    click(window->单选框2);
    type(window->目标编辑框, tree.path("A"));
    type(window->目标编辑框1, tree.path("B"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(window->结果存放框, c.result);
        boxes.shown.clear();
        clickAndWait(window->按钮1);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{boxText(
                                   std::string(text::kReportNotWritten) + "\n结果保存位置“" +
                                       c.result + "”" + std::string(c.why),
                                   text::kRefusalTitle)});
        EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeTwoUnlockSet()));
    }
}

// After a whole cycle on one folder, a snapshot [2] of another folder typed into the box
// is refused by the comparison, which says so; no report is written.
TEST_F(CommandsTest, SnapshotsOfTwoDifferentFoldersAreNotCompared) {
    tree.file("proj2/a.txt");
    tree.file("proj/b.txt");
    const std::string result = tree.path("report.txt");
    type(window->结果存放框, result);
    type(window->目标编辑框, tree.path("proj2"));
    setRecursive(false);
    clickAndWait(window->快照1按钮);
    clickAndWait(window->快照2按钮);
    clickAndWait(window->对比按钮);
    ASSERT_TRUE(fileExists(result));
    tree.remove("report.txt");

    type(window->目标编辑框, tree.path("proj"));
    clickAndWait(window->快照2按钮);
    boxes.shown.clear();
    clickAndWait(window->对比按钮);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{boxText(
                  std::string(text::kSnapshotsIncomplete) + "\n快照[1]“" + tree.path("proj2") +
                      "”与快照[2]“" + tree.path("proj") + "”不是同一个文件夹",
                  text::kRefusalTitle)});
    EXPECT_FALSE(fileExists(result));
    EXPECT_EQ(enabledControls(), plus(alwaysEnabled(), modeOneUnlockSet()));
}

// What an installer put into an empty folder: the empty folder is snapshot [1], and every
// file found in snapshot [2] is reported as added.
TEST_F(CommandsTest, EmptyFolderIsTheBefore) {
    tree.folder("app");
    const std::string result = tree.path("report.txt");
    type(window->目标编辑框, tree.path("app"));
    type(window->结果存放框, result);
    setRecursive(true);
    clickAndWait(window->快照1按钮);
    tree.build({"app/bin/tool", "app/README"});
    clickAndWait(window->快照2按钮);
    boxes.shown.clear();
    clickAndWait(window->对比按钮);
    EXPECT_EQ(readFile(result), reportOf({text::kHeadingAdded, tree.path("app") + "/bin/tool",
                                          tree.path("app") + "/README", text::kHeadingDeleted,
                                          text::kHeadingModified}));
    EXPECT_EQ(boxes.shown, std::vector<std::string>{reportDoneBox("新增 2，删除 0，修改 0")});
}

// A folder that is not there or is a file is a failure that says why,
// and the controls come back as they were before the click, so that it can be put right.
TEST_F(CommandsTest, MistypedFolderFailsAndGivesTheControlsBack) {
    tree.file("file.txt");
    struct Case {
        const char* name;
        std::string folder;
        std::string_view why;
    };
    const Case cases[] = {
        {"missing", "/nonexistent", text::kWhyMissing},
        {"a file", tree.path("file.txt"), text::kWhyNotAFolder},
    };
    type(window->结果存放框, tree.path("report.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(window->目标编辑框, c.folder);
        boxes.shown.clear();
        const std::set<QString> before = enabledControls();
        clickAndWait(window->快照1按钮);
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{boxText(std::string(text::kFolderNotRead) + "\n文件夹“" +
                                                       c.folder + "”" + std::string(c.why),
                                                   text::kRefusalTitle)});
        EXPECT_EQ(enabledControls(), before);
        EXPECT_EQ(window->目标编辑框->text(), q(c.folder));
        EXPECT_FALSE(snapshotFileExists(Slot::One));
    }
}

TEST_F(CommandsTest, SecondClickBeforeTheJobRunsStartsNothing) {
    struct Case {
        const char* name;
        bool modeTwo;
        const char* button;
    };
    const Case cases[] = {
        {"snapshot [1]", false, "快照1按钮"},
        {"snapshot [2]", false, "快照2按钮"},
        {"compare", false, "对比按钮"},
        {"two folders", true, "按钮1"},
    };
    tree.file("F/a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.modeTwo ? window->单选框2 : window->单选框1);
        window->unlock(c.modeTwo ? ControlSet::ModeTwoUnlock : ControlSet::ModeOneUnlock);
        type(window->目标编辑框, tree.path("F"));
        type(window->目标编辑框1, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
        boxes.shown.clear();
        gate.started = 0;
        gate.close();

        QWidget* button = control(c.button);
        click(button);
        click(button);
        QTest::mouseDClick(button, Qt::LeftButton);
        EXPECT_EQ(gate.started, 1);
        EXPECT_EQ(enabledControls(), alwaysEnabled());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

        gate.open();
        waitForJobs();
        EXPECT_EQ(gate.started, 1);
        EXPECT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(CommandsTest, AThreadThatCannotStartLeavesTheControlsAsTheyWereAndSaysSo) {
    tree.file("F/a.txt");
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* button;
    };
    const Case cases[] = {
        {"snapshot [1] from idle", [] {}, "快照1按钮"},
        {"comparison after snapshot [1]",
         [this] {
             gate.fail = false;
             click(window->快照1按钮);
             waitForJobs();
             gate.fail = true;
         },
         "对比按钮"},
        {"two folders",
         [this] {
             window->unlock(ControlSet::ModeOneUnlock);  // out of the snapshotted state
             click(window->单选框2);
             type(window->目标编辑框1, tree.path("F"));
         },
         "按钮1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate.fail = true;
        c.prepare();
        boxes.shown.clear();
        const std::set<QString> before = enabledControls();
        click(control(c.button));
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{boxText(text::kThreadNotStarted, text::kRefusalTitle)});
        EXPECT_EQ(enabledControls(), before);
        EXPECT_FALSE(window->jobRunning());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(CommandsTest, ClosingDuringAJobStopsItAndDeletesTheSnapshotFiles) {
    struct Case {
        const char* name;
        bool modeTwo;
        const char* button;
        bool stopsBeforeReport;  // a comparison has no walk to stop
    };
    const Case cases[] = {
        {"snapshot [1]", false, "快照1按钮", true},
        {"comparison", false, "对比按钮", false},
        {"two folders", true, "按钮1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeWindow();
        tree.remove("report.txt");
        tree.build({"F/a.txt", "F/sub/b.txt"});
        // Files of an earlier run, so that there is something to delete in every case.
        for (const char* name : {"run/dirsnap1.ini", "run/dirsnap2.ini", "run/dirsnap3.ini"})
            tree.file(name, "[x]\n");
        if (c.modeTwo) click(window->单选框2);
        type(window->目标编辑框, tree.path("F"));
        type(window->目标编辑框1, tree.path("F"));
        type(window->结果存放框, tree.path("report.txt"));
        boxes.shown.clear();
        gate.close();
        click(control(c.button));
        ASSERT_TRUE(window->jobRunning());
        // The job is let go only once closing has begun.
        std::thread release([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate.open();
        });
        window->close();
        release.join();
        EXPECT_FALSE(window->jobRunning());
        EXPECT_FALSE(anySnapshotFile());
        EXPECT_TRUE(boxes.shown.empty());
        if (c.stopsBeforeReport) {
            EXPECT_FALSE(fileExists(tree.path("report.txt")));
        }
        QCoreApplication::processEvents();
    }
}

TEST_F(CommandsTest, ClosingWhileAJobWaitsOnItsBoxDoesNotHang) {
    tree.file("F/a.txt");
    type(window->目标编辑框, tree.path("F"));
    type(window->结果存放框, tree.path("report.txt"));
    setRecursive(false);
    boxes.holdOpen = true;
    boxes.onShown = [this] { QTimer::singleShot(0, window.get(), [this] { window->close(); }); };
    click(window->快照1按钮);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 10000));
    EXPECT_FALSE(window->jobRunning());
    EXPECT_EQ(boxes.shown, std::vector<std::string>{kDoneBox});
    EXPECT_EQ(boxes.dismissals, 1);
    EXPECT_FALSE(anySnapshotFile());
}

}  // namespace
}  // namespace moheng::testing
