#pragma once
// Stand-ins for the desktop (pickers, boxes, threads) and a fixture that builds the real
// window on them, offscreen, with its run directory in a temporary tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/base/messages.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"
#include "window/main_window.h"
#include "window/window_texts.h"

namespace moheng::testing {

inline QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "text | title", the way the tests compare boxes.
inline std::string boxText(std::string_view text, std::string_view title) {
    return std::string(text) + " | " + std::string(title);
}

// Answers every box at once, or holds it open until answer() when holdOpen is set.
class ScriptedPresenter final : public BoxPresenter {
public:
    void present(QWidget*, const QString& text, const QString& title) override {
        shown.push_back((text + " | " + title).toStdString());
        onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
        if (onShown) onShown();
        if (!holdOpen) return;
        QEventLoop loop;
        m_loops.push_back(&loop);
        loop.exec();
        m_loops.pop_back();
    }
    void dismissAll() override {
        ++dismissals;
        for (QEventLoop* loop : m_loops) loop->quit();
    }
    bool showing() const { return !m_loops.empty(); }
    void answer() {
        if (!m_loops.empty()) m_loops.back()->quit();
    }

    std::vector<std::string> shown;
    bool holdOpen = false;
    bool onWindowThread = true;
    int dismissals = 0;
    std::function<void()> onShown;

private:
    std::vector<QEventLoop*> m_loops;
};

class ScriptedFolderChooser final : public FolderChooser {
public:
    QString chooseFolder(QWidget*, const QString& prompt, const QString& startFolder) override {
        prompts.push_back(prompt.toStdString());
        startFolders.push_back(startFolder);
        return answer;
    }
    QString answer;  // empty: the user cancels
    std::vector<std::string> prompts;
    std::vector<QString> startFolders;
};

class ScriptedResultChooser final : public ResultFileChooser {
public:
    std::optional<QString> chooseResultFile(QWidget*, const QString& startPath) override {
        ++calls;
        startPaths.push_back(startPath);
        return answer;
    }
    std::optional<QString> answer;  // nothing: the user cancels
    int calls = 0;
    std::vector<QString> startPaths;
};

// Starts job threads, counting them; a closed gate holds each new job before it runs,
// and fail makes the start itself fail as a system without threads to spare would.
class ThreadGate {
public:
    ThreadStarter starter() {
        return [this](std::function<void()> routine) {
            if (fail) throw std::system_error(EAGAIN, std::generic_category());
            ++started;
            return std::thread([this, routine = std::move(routine)] {
                {
                    std::unique_lock<std::mutex> guard(m_mutex);
                    m_changed.wait(guard, [this] { return m_open; });
                }
                routine();
            });
        };
    }
    void close() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_open = false;
    }
    void open() {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    std::atomic<int> started{0};
    bool fail = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
};

// Changes the current directory for the life of the object.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) != nullptr) m_previous = buffer;
        if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path;
    }
    ~CurrentDirectory() {
        if (!m_previous.empty() && ::chdir(m_previous.c_str()) != 0) ADD_FAILURE();
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::string m_previous;
};

// The names of the design's controls, in the order of the design table.
inline const std::vector<QString>& controlNames() {
    static const std::vector<QString> names = {
        q("单选框1"),       q("单选框2"), q("按钮2"),      q("标签1"),        q("目标编辑框"),
        q("目标选择按钮"),  q("标签2"),   q("结果存放框"), q("结果存放按钮"), q("目标编辑框1"),
        q("结果存放按钮1"), q("标签3"),   q("快照1按钮"),  q("快照2按钮"),    q("对比按钮"),
        q("选择框1"),       q("按钮1")};
    return names;
}

inline std::set<QString> names(std::initializer_list<const char*> list) {
    std::set<QString> out;
    for (const char* name : list) out.insert(QString::fromUtf8(name));
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.folder("run");
        makeWindow();
    }

    void makeWindow() {
        window = std::make_unique<MainWindow>(
            WindowServices{folders, resultFile, boxes, editor, gate.starter()});
        window->applyModeOneLayout();
        window->setRunDirectory(q(tree.path("run")));
        window->show();
    }

    QWidget* control(const QString& name) const {
        QWidget* found = window->findChild<QWidget*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QWidget* control(const char* name) const { return control(QString::fromUtf8(name)); }

    // Names of the design's controls that are enabled (labels included) or visible.
    std::set<QString> enabledControls() const {
        std::set<QString> out;
        for (const QString& name : controlNames())
            if (control(name)->isEnabled()) out.insert(name);
        return out;
    }
    std::set<QString> visibleControls() const {
        std::set<QString> out;
        for (const QString& name : controlNames())
            if (control(name)->isVisible()) out.insert(name);
        return out;
    }

    void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void type(QLineEdit* box, const std::string& text) {
        box->clear();
        QTest::keyClicks(box, q(text));
    }
    void setRecursive(bool on) {
        if (window->选择框1->isChecked() != on) click(window->选择框1);
    }

    // Lets every job end and the window take in what it asked for.
    void waitForJobs() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->jobRunning(); }, 20000));
        QCoreApplication::processEvents();
    }

    TempTree tree;
    ScriptedPresenter boxes;
    ScriptedFolderChooser folders;
    ScriptedResultChooser resultFile;
    RecordingLauncher editor;
    ThreadGate gate;
    std::unique_ptr<MainWindow> window;
};

// The controls enabled when nothing is locked: every control but the lock set's are
// always enabled (the About button and the labels).
inline std::set<QString> alwaysEnabled() { return names({"按钮2", "标签1", "标签2", "标签3"}); }

inline std::set<QString> plus(std::set<QString> a, const std::set<QString>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

inline std::set<QString> modeOneUnlockSet() {
    return names({"目标选择按钮", "结果存放按钮", "快照1按钮", "快照2按钮", "对比按钮", "单选框1",
                  "单选框2", "目标编辑框", "选择框1", "结果存放框"});
}
inline std::set<QString> modeTwoUnlockSet() {
    return names({"目标选择按钮", "结果存放按钮", "结果存放按钮1", "单选框1", "单选框2",
                  "目标编辑框", "结果存放框", "目标编辑框1", "按钮1", "选择框1"});
}
inline std::set<QString> snapshotUnlockSet() {
    return names({"快照1按钮", "快照2按钮", "对比按钮"});
}

}  // namespace moheng::testing

// Readable failure messages for sets of control names.
inline void PrintTo(const std::set<QString>& set, std::ostream* out) {
    *out << "{";
    for (const QString& name : set) *out << " " << name.toStdString();
    *out << " }";
}
