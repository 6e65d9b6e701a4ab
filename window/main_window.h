#pragma once
// The program's only window: the inputs of both modes, the buttons that start the work,
// and the job host that the jobs talk to. Controls sit at the fixed positions of the
// design and keep its names, both as members and as objectName().

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs/jobs.h"
#include "window/control_sets.h"
#include "window/options_dialog.h"
#include "window/presenter.h"
#include "window/results/results_window.h"
#include "window/services.h"
#include "window/snapshot_recording.h"
#include "window/window_host.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace moheng {

class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kOuterWidth = 342;
    static constexpr int kModeOneHeight = 252;
    static constexpr int kModeTwoHeight = 320;
    static constexpr int kLockSetSize = 13;
    // While a job runs, the window grows by this much for the line that tells its progress.
    static constexpr int kFeedbackHeight = 44;

    explicit MainWindow(WindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    void applyModeOneLayout();
    void applyModeTwoLayout();

    // The control sets that the jobs lock and unlock; call on the window's thread.
    void lock();
    void unlock(ControlSet set);
    // Every control of the lock set, in the order in which it is applied.
    std::vector<QWidget*> lockSet() const;
    std::vector<QWidget*> controlSet(ControlSet set) const;

    // Height of the window frame included, where the platform draws one.
    void setOuterHeight(int height);
    int outerHeight() const { return m_outerHeight; }

    // The folder that holds the snapshot files. Until it is set, closing deletes nothing.
    void setRunDirectory(const QString& directory);
    QString runDirectory() const;

    // The window, the radio buttons, the labels and the check box take the skin's
    // background, in that order.
    void applySkinBackground(const QColor& colour);

    // A modal box on the window's thread; returns once it is closed.
    void inform(const QString& text, const QString& title);

    WindowHost& host() { return m_host; }
    bool jobRunning() const { return !m_jobs.empty(); }

    // Asks every running job to stop; the controls return to what they were before it.
    void stopJobs();
    // Shows a running job's counts and the folder it reads (window's thread).
    void showProgress(const JobProgress& progress);
    // Tells where the report is when the editor could not be started on it.
    void tellEditorFailed(const QString& path);
    // How long a job runs before its progress line appears; short jobs never show it.
    void setFeedbackDelay(int milliseconds) { m_feedbackTimer.setInterval(milliseconds); }
    // How long "已停止" stays after a job stopped on request (restarts a running notice).
    void setStoppedNoticeTime(int milliseconds) { m_stoppedTimer.setInterval(milliseconds); }
    bool feedbackShown() const { return m_feedbackShown; }

    // The commands behind the controls.
    void chooseFolderA();
    void chooseFolderB();
    void chooseResultFile();
    void showAbout();
    // Opens the options dialog (window-modal; returns at once). 确定 keeps its values for
    // the next job and remembers them.
    void showOptions();
    // The dialog while it is open, else null.
    OptionsDialog* optionsDialog() const { return m_optionsDialog; }
    void startTwoFolderJob();
    void startSnapshot(Slot slot);
    void compareSnapshotFiles();
    // Snapshot [1] into a file of the user's choice; the folder now against such a file.
    void saveSnapshotToFile();
    void compareWithSavedSnapshot();

    // Stops a running job, waits for it and deletes the snapshot files; runs once.
    void shutDown();
    // The next close does not ask first (a signal ends the program).
    void closeWithoutAsking() { m_askBeforeClosing = false; }

    // The differences of the last comparison that completed, in the results window (Ctrl+R,
    // or the window's context menu); nothing before the first.
    void showLastResult();
    ResultsWindow* resultsWindow() const { return m_resultsWindow; }
    // Whether a comparison shows its result in that window instead of opening the report;
    // asked as each comparison starts. By default the setting results/showInWindow.
    void setResultsInWindow(std::function<bool()> asked) { m_resultsInWindow = std::move(asked); }

    QRadioButton* const 单选框1;
    QRadioButton* const 单选框2;
    QPushButton* const 按钮2;
    QLabel* const 标签1;
    QLineEdit* const 目标编辑框;
    QPushButton* const 目标选择按钮;
    QLabel* const 标签2;
    QLineEdit* const 结果存放框;
    QPushButton* const 结果存放按钮;
    QLineEdit* const 目标编辑框1;
    QPushButton* const 结果存放按钮1;
    QLabel* const 标签3;
    QPushButton* const 快照1按钮;
    QPushButton* const 快照2按钮;
    QPushButton* const 对比按钮;
    QCheckBox* const 选择框1;
    QPushButton* const 按钮1;
    // Not a control of the design: beside 关于, where the two layouts leave room.
    QPushButton* const 选项按钮;

    // A job's thread has ended its work (the host carries this over); joins it and, for a
    // job stopped on request or a snapshot that failed, puts the controls back as they
    // were before it started.
    void jobEnded(int id, const JobResult& result);

    const WindowPresenter& presenter() const { return m_presenter; }
    SnapshotRecording& recording() { return *m_recording; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // What a mode changes: the mode, two captions, three tops, the height, and which controls it
    // enables, hides and shows, in that order.
    struct Layout {
        Mode mode;
        const char* caption1;
        const char* caption2;
        int checkBoxTop;
        int resultBoxTop;
        int resultButtonTop;
        int height;
        std::vector<QWidget*> hidden;
        std::vector<QWidget*> shown;
    };

    struct Job {
        std::thread thread;
        std::stop_source stop;
        JobKind kind;
        EnabledStates before;  // put back when the job stops on request
        // A snapshot that failed took nothing: the controls go back as well, so that
        // the folder can be put right.
        bool failureRestores = false;
        // A job beside the two slots (a saved snapshot) leaves the window as it found it.
        bool alwaysRestores = false;
    };
    // Runs a job and tells how it ended.
    using JobWork = std::function<JobResult(const JobContext&)>;

    void applyLayout(const Layout& layout);
    void buildControls();
    void buildOptionsButton();
    void buildFeedback();
    void connectCommands();
    void fitOuterSize();
    WindowInputs inputs() const;
    bool closingIsWanted();
    // Snapshot [1] taken and waiting for its comparison.
    bool slotOneWaits() const;
    // Starts saving snapshot [1] as taken; false when no job started.
    bool startSavingSlotOne(const QString& path);
    // Tells the refusal, when there is one; true then.
    bool refused(const Refusal* refusal);
    QWidget* widgetOf(Control control) const;
    // Enables and disables the controls as the presenter holds them.
    void showEnabledStates();
    // Notes the control that has the focus and what is enabled, then locks.
    EnabledStates lockForJob();
    void keepOnScreen();
    void updatePathTip(QLineEdit* box);
    void restoreEnabled(const EnabledStates& states);
    void startJob(JobWork work, JobKind kind, const EnabledStates& before,
                  bool failureRestores = false, bool alwaysRestores = false);
    // A comparison's work, keeping its differences for the results window and, when they
    // are to be shown there, not opening the report.
    template <typename Request, typename Run>
    JobWork keepingResult(Request request, Run run);
    void updateBusyCursor();
    void showFeedback(bool shown);
    bool dropPath(QLineEdit* box, QEvent* event);

    WindowServices m_services;
    WindowPresenter m_presenter;
    // 记录快照之间的变化, shared with the jobs that start, end and read it.
    std::shared_ptr<SnapshotRecording> m_recording = std::make_shared<SnapshotRecording>();
    WindowHost m_host;
    std::string m_runDirectory;
    int m_outerHeight = kModeOneHeight;
    // The control that had the focus when the last job started; it gets it back.
    QPointer<QWidget> m_focusBeforeJob;
    QPointer<OptionsDialog> m_optionsDialog;
    std::map<int, Job> m_jobs;
    int m_nextJobId = 0;
    int m_openBoxes = 0;
    bool m_busyCursorShown = false;
    bool m_shutDown = false;
    bool m_askBeforeClosing = true;
    // The window closes once the save that its closing asked for is written.
    bool m_closeWhenSaved = false;

    // The progress line: not a control of the design, shown only while a job runs.
    QLabel* const m_progressText;
    QLabel* const m_progressFolder;
    QPushButton* const m_stopButton;
    QTimer m_feedbackTimer;
    QTimer m_stoppedTimer;
    bool m_feedbackShown = false;
    bool m_stopping = false;

    std::function<bool()> m_resultsInWindow;
    std::shared_ptr<ResultSet> m_pendingResult;  // the running comparison's
    bool m_pendingShown = false;
    std::shared_ptr<const ResultSet> m_lastResult;
    QPointer<ResultsWindow> m_resultsWindow;
};

}  // namespace moheng
