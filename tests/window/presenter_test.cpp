// The window's logic without widgets: what each button starts or why it refuses, which
// controls a job gives back, when the snapshot options are locked, the progress text.

#include "window/presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/messages.h"
#include "engine/walk/exclude_rules.h"
#include "tests/support/temp_tree.h"

namespace moheng::testing {
namespace {

std::set<Control> enabledOf(const WindowPresenter& presenter) {
    std::set<Control> out;
    for (const Control control : lockedControls())
        if (presenter.enabled(control)) out.insert(control);
    return out;
}

std::set<Control> setOf(const std::vector<Control>& controls) {
    return {controls.begin(), controls.end()};
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(PresenterTest, TwoFolderInputsGiveARequestOrTheRefusal) {
    TempTree tree;
    struct Case {
        const char* name;
        WindowInputs inputs;
        bool refused;
        ReportFormat format;
    };
    const std::string result = tree.path("r.txt");
    const Case cases[] = {
        {"all given", {"/a", "/b", result, true}, false, ReportFormat::Text},
        {"a web page, any case",
         {"/a", "/b", tree.path("r.HTM"), false},
         false,
         ReportFormat::Html},
        {"html only in a folder name",
         {"/a", "/b", tree.path("x.html/r"), false},
         false,
         ReportFormat::Text},
        {"A empty", {"", "/b", result, true}, true, ReportFormat::Text},
        {"B empty", {"/a", "", result, true}, true, ReportFormat::Text},
        {"result empty", {"/a", "/b", "", true}, true, ReportFormat::Text},
    };
    const WindowPresenter presenter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = presenter.twoFolderJob(c.inputs);
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<Refusal>(start));
            EXPECT_EQ(std::get<Refusal>(start), (Refusal{std::string(text::kInputMissing),
                                                         std::string(text::kRefusalTitle)}));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<TwoFolderRequest>(start));
        const auto& request = std::get<TwoFolderRequest>(start);
        EXPECT_EQ(request.folderA, c.inputs.folder);
        EXPECT_EQ(request.folderB, c.inputs.folderB);
        EXPECT_EQ(request.resultPath, c.inputs.resultPath);
        EXPECT_EQ(request.recursive, c.inputs.recursive);
        EXPECT_EQ(request.format, c.format);
        // No option chosen: the request is the window's plain one.
        EXPECT_FALSE(request.content);
        EXPECT_FALSE(request.byContent);
        EXPECT_TRUE(request.exclude.empty());
        EXPECT_FALSE(request.options.renames || request.options.attributes ||
                     request.options.timeTolerance);
    }
}

TEST(PresenterTest, SnapshotOneChecksTheResultLocationBeforeAnyFolderIsRead) {
    TempTree tree;
    tree.folder("folder");
    struct Case {
        const char* name;
        Slot slot;
        WindowInputs inputs;
        std::string refusal;  // first line; empty: started
    };
    const std::string folder = tree.path("folder");
    const std::string notWritten(text::kReportNotWritten);
    const std::string missing(text::kInputMissing);
    const Case cases[] = {
        {"[1] writable", Slot::One, {folder, "", tree.path("r.txt"), false}, ""},
        {"[1] result in a missing folder",
         Slot::One,
         {folder, "", tree.path("no/r.txt"), false},
         notWritten},
        {"[1] result is a folder", Slot::One, {folder, "", folder, false}, notWritten},
        {"[2] is not asked again", Slot::Two, {folder, "", tree.path("no/r.txt"), false}, ""},
        {"[1] result empty", Slot::One, {folder, "", "", false}, missing},
        {"[2] folder empty", Slot::Two, {"", "", tree.path("r.txt"), false}, missing},
    };
    const WindowPresenter presenter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = presenter.snapshotJob(c.slot, c.inputs);
        if (c.refusal.empty()) {
            ASSERT_TRUE(std::holds_alternative<SnapshotRequest>(start));
            const auto& request = std::get<SnapshotRequest>(start);
            EXPECT_EQ(request.slot, c.slot);
            EXPECT_EQ(request.folder, c.inputs.folder);
            EXPECT_FALSE(request.hash);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Refusal>(start));
        const Refusal& refusal = std::get<Refusal>(start);
        EXPECT_EQ(firstLine(refusal.text), c.refusal);
        EXPECT_EQ(refusal.title, text::kRefusalTitle);
        // The reason comes below the fixed text, as the command line gives it.
        if (c.refusal == notWritten) {
            EXPECT_NE(refusal.text.find('\n'), std::string::npos);
        }
    }
}

TEST(PresenterTest, OptionsReachEachRequestAsTheCommandLineGivesThem) {
    TempTree tree;
    WindowOptions options;
    options.twoFolders = {true, true, 2, {"*.log", "!keep.log"}, true};
    options.compareContents = true;
    options.byContent = true;
    options.beforeAndAfter = {true, false, 0, {"cache/"}, false};
    options.fingerprints = true;
    options.readAllAgain = true;
    WindowPresenter presenter;
    presenter.setOptions(options);
    const WindowInputs inputs{tree.root(), "/b", tree.path("r.txt"), true};

    const auto two = std::get<TwoFolderRequest>(presenter.twoFolderJob(inputs));
    EXPECT_TRUE(two.content);
    EXPECT_TRUE(two.byContent);
    EXPECT_TRUE(two.options.renames);
    EXPECT_TRUE(two.options.attributes);
    EXPECT_EQ(two.options.timeTolerance, std::optional<std::int64_t>(2));
    // The version-control group first, so that a "!" given after it may take one back.
    std::vector<std::string> expected(std::begin(kVersionControlPatterns),
                                      std::end(kVersionControlPatterns));
    expected.insert(expected.end(), {"*.log", "!keep.log"});
    EXPECT_EQ(two.exclude, expected);

    const auto snapshot = std::get<SnapshotRequest>(presenter.snapshotJob(Slot::Two, inputs));
    EXPECT_EQ(snapshot.hash, std::optional(HashKind::Xxh128));
    EXPECT_TRUE(snapshot.verifyAll);
    EXPECT_TRUE(snapshot.attributes);
    EXPECT_EQ(snapshot.exclude, std::vector<std::string>{"cache/"});
    // Snapshot [1] saved as taken keeps the patterns it was taken with.
    const auto slotOne = std::get<SaveSlotOneRequest>(presenter.saveSlotOneJob(tree.path("s")));
    EXPECT_EQ(slotOne.exclude, snapshot.exclude);
    EXPECT_TRUE(std::holds_alternative<Refusal>(presenter.saveSlotOneJob("")));

    const CompareRequest compare = presenter.compareJob(inputs);
    EXPECT_TRUE(compare.options.attributes);
    EXPECT_FALSE(compare.options.renames);
    EXPECT_FALSE(compare.options.timeTolerance);  // 0 is none

    // Read everything again means nothing without fingerprints.
    options.fingerprints = false;
    presenter.setOptions(options);
    const auto plain = std::get<SnapshotRequest>(presenter.snapshotJob(Slot::Two, inputs));
    EXPECT_FALSE(plain.hash);
    EXPECT_FALSE(plain.verifyAll);
}

TEST(PresenterTest, AJobsEndingGivesBackItsSetOrWhatWasBefore) {
    struct Case {
        const char* name;
        JobKind kind;
        JobOutcome outcome;
        bool failureRestores;
        std::set<Control> enabled;  // from a window with everything of mode one enabled
    };
    const std::set<Control> modeOne = setOf(controlsOf(ControlSet::ModeOneUnlock));
    const Case cases[] = {
        {"snapshot completed", JobKind::Snapshot, JobOutcome::Completed, true,
         setOf(controlsOf(ControlSet::SnapshotUnlock))},
        {"snapshot failed: nothing taken", JobKind::Snapshot, JobOutcome::Failed, true, modeOne},
        {"snapshot stopped", JobKind::Snapshot, JobOutcome::Stopped, true, modeOne},
        {"comparison completed", JobKind::Comparison, JobOutcome::Completed, false, modeOne},
        {"comparison failed", JobKind::Comparison, JobOutcome::Failed, false, modeOne},
        {"two folders completed", JobKind::TwoFolders, JobOutcome::Completed, false,
         setOf(controlsOf(ControlSet::ModeTwoUnlock))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPresenter presenter;
        presenter.lock();
        presenter.unlock(ControlSet::ModeOneUnlock);
        const EnabledStates before = presenter.enabledStates();
        presenter.lock();
        presenter.unlock(controlSetAfter(c.kind));  // the job's own last request
        if (WindowPresenter::restoresControls(c.outcome, c.failureRestores))
            presenter.restore(before);
        EXPECT_EQ(enabledOf(presenter), c.enabled);
    }
}

TEST(PresenterTest, SnapshotOptionsAreLockedAsTheFolderBoxIs) {
    WindowPresenter presenter;
    struct Step {
        const char* name;
        std::function<void()> apply;
        bool locked;
    };
    const Step steps[] = {
        {"at start", [] {}, false},
        {"snapshot [1] running", [&] { presenter.lock(); }, true},
        {"between the snapshots", [&] { presenter.unlock(ControlSet::SnapshotUnlock); }, true},
        {"snapshot [2] running", [&] { presenter.lock(); }, true},
        {"compared", [&] { presenter.unlock(ControlSet::ModeOneUnlock); }, false},
        {"mode two", [&] { presenter.applyLayout(Mode::TwoFolders); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        EXPECT_EQ(presenter.snapshotOptionsLocked(), step.locked);
    }
}

TEST(PresenterTest, ProgressTellsFilesFoldersAndBytes) {
    struct Case {
        const char* name;
        JobProgress progress;
        const char* line;
        const char* shortLine;
    };
    const Case cases[] = {
        {"listing",
         {7000, 1000, 0, "", 0, 0},
         "已读取 7,000 个文件，1,000 个文件夹",
         "文件 7,000，文件夹 1,000"},
        {"of expected",
         {12, 3, 40, "", 0, 0},
         "已读取 12 / 40 个文件，3 个文件夹",
         "文件 12/40，文件夹 3"},
        {"reading contents",
         {5, 1, 0, "", 1536, 3u << 20},
         "已读取 5 个文件，1 个文件夹，1.5 KB / 3.0 MB",
         "文件 5，文件夹 1，1.5 KB / 3.0 MB"},
        {"bytes without a bound",
         {1, 1, 0, "", 1000, 0},
         "已读取 1 个文件，1 个文件夹，1000 字节",
         "文件 1，文件夹 1，1000 字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgressText text = progressText(c.progress);
        EXPECT_EQ(text.line, c.line);
        EXPECT_EQ(text.shortLine, c.shortLine);
    }
    EXPECT_EQ(groupedCount(0), "0");
    EXPECT_EQ(groupedCount(999), "999");
    EXPECT_EQ(groupedCount(1000), "1,000");
    EXPECT_EQ(groupedCount(1234567), "1,234,567");
}

TEST(PresenterTest, APatternListNamesItsFirstBadLineAndWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        std::size_t line;  // 0: accepted
    };
    const Case cases[] = {
        {"good", {"*.log", "!keep.log", "cache/"}, 0},
        {"empty list", {}, 0},
        {"a lone !", {"*.log", "!"}, 2},
        {"a lone /", {"/"}, 1},
        {"empty line", {"a", "", "b"}, 2},
        {"too long", {std::string(kMaxPatternBytes + 1, 'a')}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PatternProblem> problem = patternProblem(c.patterns);
        if (c.line == 0) {
            EXPECT_FALSE(problem);
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->line, c.line);
        EXPECT_FALSE(problem->why.empty());
    }
}

}  // namespace
}  // namespace moheng::testing
