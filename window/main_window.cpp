#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <algorithm>
#include <system_error>
#include <type_traits>
#include <variant>

#include "engine/base/messages.h"
#include "window/options_dialog.h"
#include "window/window_texts.h"

namespace moheng {
namespace {

constexpr char kKaiTi[] = "楷体_GB2312";

QFont kaiTi(int pixelSize) {
    // Registered once per process; the second and later calls add nothing.
    static const bool registered = [] {
        QFont::insertSubstitutions(QString::fromUtf8(kKaiTi), {"KaiTi", "AR PL UKai CN"});
        return true;
    }();
    (void)registered;
    QFont font(QString::fromUtf8(kKaiTi));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

using Controls = std::initializer_list<QWidget*>;

// Paths go to the engine as the file system's bytes.
std::string localPath(const QLineEdit* box) { return QFile::encodeName(box->text()).toStdString(); }

// The local path that a drag carries, when it carries exactly one of the kind the box
// takes (a folder or an archive, or a file for the result box); empty text otherwise.
QString droppedLocalPath(const QMimeData* data, bool wantFolder) {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile() || !urls.front().host().isEmpty())
        return {};
    QString path = urls.front().toLocalFile();
    // "/data/" would read as the folder "/data//": the separator goes, except for the root.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.isEmpty()) return {};
    const bool folder = QFileInfo(path).isDir();
    if (folder == wantFolder) return path;
    if (wantFolder && WindowPresenter::takesAsFolder(QFile::encodeName(path).toStdString()))
        return path;
    return {};
}

}  // namespace

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    : QWidget(parent),
      单选框1(new QRadioButton(this)),
      单选框2(new QRadioButton(this)),
      按钮2(new QPushButton(this)),
      标签1(new QLabel(this)),
      目标编辑框(new QLineEdit(this)),
      目标选择按钮(new QPushButton(this)),
      标签2(new QLabel(this)),
      结果存放框(new QLineEdit(this)),
      结果存放按钮(new QPushButton(this)),
      目标编辑框1(new QLineEdit(this)),
      结果存放按钮1(new QPushButton(this)),
      标签3(new QLabel(this)),
      快照1按钮(new QPushButton(this)),
      快照2按钮(new QPushButton(this)),
      对比按钮(new QPushButton(this)),
      选择框1(new QCheckBox(this)),
      按钮1(new QPushButton(this)),
      选项按钮(new QPushButton(this)),
      m_services(std::move(services)),
      m_host(*this),
      m_progressText(new QLabel(this)),
      m_progressFolder(new QLabel(this)),
      m_stopButton(new QPushButton(this)) {
    setObjectName(QStringLiteral("主窗口"));
    setWindowTitle(qtext(text::kWindowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/moheng/icon.png")));
    // Fixed size: no maximise button, no resizing edge.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The design's positions leave room for a 12-pixel default font, whatever the desktop's.
    QFont standard = font();
    standard.setPixelSize(12);
    setFont(standard);
    buildControls();
    buildOptionsButton();
    buildFeedback();
    if (m_services.options != nullptr) m_presenter.setOptions(m_services.options->load());
    connectCommands();
    move(50, 50);
    fitOuterSize();
    if (m_services.editorFailures != nullptr)
        m_services.editorFailures->attach(
            [this](const std::string& path) { m_host.editorFailed(path); });
}

MainWindow::~MainWindow() {
    if (m_services.editorFailures != nullptr) m_services.editorFailures->detach();
    shutDown();
}

void MainWindow::buildControls() {
    struct Design {
        QWidget* control;
        const char* name;
        const char* caption;
        QRect geometry;
        int kaiTiPixels;  // 0: the default font
    };
    const Design design[] = {
        {单选框1, "单选框1", "模式一", {8, 3, 72, 16}, 0},
        {单选框2, "单选框2", "模式二", {83, 3, 72, 16}, 0},
        {按钮2, "按钮2", "关于", {272, 3, 56, 24}, 0},
        {标签1, "标签1", "待对比文件夹", {8, 19, 88, 24}, 0},
        {目标编辑框, "目标编辑框", "", {8, 44, 256, 32}, 20},
        {目标选择按钮, "目标选择按钮", "浏览", {272, 45, 56, 32}, 0},
        {标签2, "标签2", "结果保存位置", {8, 81, 88, 24}, 0},
        {结果存放框, "结果存放框", "", {8, 106, 256, 32}, 20},
        {结果存放按钮, "结果存放按钮", "浏览", {272, 107, 56, 32}, 0},
        {目标编辑框1, "目标编辑框1", "", {8, 106, 256, 32}, 20},
        {结果存放按钮1, "结果存放按钮1", "浏览", {272, 108, 56, 32}, 0},
        {标签3, "标签3", "结果保存位置", {8, 142, 88, 24}, 0},
        {快照1按钮, "快照1按钮", "快照[1]", {26, 168, 72, 48}, 16},
        {快照2按钮, "快照2按钮", "快照[2]", {122, 168, 72, 48}, 16},
        {对比按钮, "对比按钮", "开始比较", {218, 168, 72, 48}, 16},
        {选择框1, "选择框1", "及所有子文件夹", {8, 204, 120, 16}, 0},
        {按钮1, "按钮1", "开始比较", {95, 226, 104, 56}, 20},
    };
    for (const Design& row : design) {
        row.control->setObjectName(qtext(row.name));
        row.control->setGeometry(row.geometry);
        if (row.kaiTiPixels != 0) row.control->setFont(kaiTi(row.kaiTiPixels));
        const QString caption = qtext(row.caption);
        // A screen reader reads a control by its visible text; a box by its label's (in
        // applyLayout).
        if (!caption.isEmpty()) row.control->setAccessibleName(caption);
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            button->setText(caption);
            if (qobject_cast<QPushButton*>(button)) button->setCursor(Qt::PointingHandCursor);
        } else if (auto* label = qobject_cast<QLabel*>(row.control)) {
            label->setText(caption);
        }
    }
    单选框1->setChecked(true);
    选择框1->setChecked(true);
    // Three buttons read 浏览: what each one picks tells them apart.
    目标选择按钮->setAccessibleDescription(QStringLiteral("选择文件夹（A文件夹）"));
    结果存放按钮1->setAccessibleDescription(QStringLiteral("选择B文件夹"));
    结果存放按钮->setAccessibleDescription(QStringLiteral("选择结果保存位置"));

    // Tab follows the screen, row by row; each layout hides what it does not show, so one
    // chain serves both.
    QWidget* previous = nullptr;
    for (QWidget* control :
         Controls{单选框1, 单选框2, 按钮2, 目标编辑框, 目标选择按钮, 目标编辑框1, 结果存放按钮1,
                  结果存放框, 结果存放按钮, 选择框1, 快照1按钮, 快照2按钮, 对比按钮, 按钮1}) {
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
    for (QLineEdit* box : {目标编辑框, 目标编辑框1, 结果存放框}) {
        box->installEventFilter(this);
        connect(box, &QLineEdit::textChanged, this, [this, box] { updatePathTip(box); });
    }
    for (QPushButton* button : findChildren<QPushButton*>()) button->installEventFilter(this);
}

void MainWindow::buildOptionsButton() {
    选项按钮->setObjectName(QStringLiteral("选项按钮"));
    选项按钮->setText(qtext(text::kOptions));
    选项按钮->setAccessibleName(qtext(text::kOptions));
    选项按钮->setToolTip(qtext(text::kOptionsTip));
    选项按钮->setCursor(Qt::PointingHandCursor);
    选项按钮->setGeometry(210, 3, 56, 24);
    // Reached by its shortcut, so that Tab still goes through the design's controls only.
    选项按钮->setFocusPolicy(Qt::ClickFocus);
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::showOptions);
    connect(选项按钮, &QPushButton::clicked, this, &MainWindow::showOptions);
}

void MainWindow::buildFeedback() {
    m_progressText->setObjectName(QStringLiteral("进度文字"));
    m_progressFolder->setObjectName(QStringLiteral("读取位置"));
    m_stopButton->setObjectName(QStringLiteral("停止按钮"));
    m_stopButton->setText(qtext(text::kStop));
    m_stopButton->setAccessibleName(qtext(text::kStop));
    m_stopButton->setToolTip(qtext(text::kStopTip));
    m_stopButton->setCursor(Qt::PointingHandCursor);
    setTabOrder(按钮1, m_stopButton);
    for (QWidget* widget : Controls{m_progressText, m_progressFolder, m_stopButton}) widget->hide();
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopJobs);
    m_feedbackTimer.setSingleShot(true);
    m_feedbackTimer.setInterval(300);
    // A job that is waiting on its box is waiting on the person, not working.
    connect(&m_feedbackTimer, &QTimer::timeout, this, [this] {
        if (m_jobs.empty() || m_openBoxes != 0) return;
        showFeedback(true);
        if (isActiveWindow() && !m_stopping) m_stopButton->setFocus(Qt::OtherFocusReason);
    });
    m_stoppedTimer.setSingleShot(true);
    m_stoppedTimer.setInterval(1500);
    connect(&m_stoppedTimer, &QTimer::timeout, this, [this] {
        if (m_jobs.empty()) showFeedback(false);
    });
}

void MainWindow::connectCommands() {
    connect(目标选择按钮, &QPushButton::clicked, this, &MainWindow::chooseFolderA);
    connect(结果存放按钮1, &QPushButton::clicked, this, &MainWindow::chooseFolderB);
    connect(结果存放按钮, &QPushButton::clicked, this, &MainWindow::chooseResultFile);
    connect(按钮2, &QPushButton::clicked, this, &MainWindow::showAbout);
    connect(单选框1, &QRadioButton::clicked, this, &MainWindow::applyModeOneLayout);
    connect(单选框2, &QRadioButton::clicked, this, &MainWindow::applyModeTwoLayout);
    // A screen reader toggles a radio button without a click; the mode follows all the same.
    connect(单选框1, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) applyModeOneLayout();
    });
    connect(单选框2, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) applyModeTwoLayout();
    });
    connect(按钮1, &QPushButton::clicked, this, &MainWindow::startTwoFolderJob);
    connect(快照1按钮, &QPushButton::clicked, this, [this] { startSnapshot(Slot::One); });
    connect(快照2按钮, &QPushButton::clicked, this, [this] { startSnapshot(Slot::Two); });
    connect(对比按钮, &QPushButton::clicked, this, &MainWindow::compareSnapshotFiles);
    // No control of the design: a key and the window's context menu.
    auto* lastResult = new QAction(QStringLiteral("显示上次的比较结果"), this);
    lastResult->setObjectName(QStringLiteral("上次结果"));
    lastResult->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(lastResult, &QAction::triggered, this, &MainWindow::showLastResult);
    addAction(lastResult);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// --- Layouts -----------------------------------------------------------------------------

void MainWindow::applyModeOneLayout() {
    applyLayout({Mode::BeforeAndAfter,
                 "待对比文件夹",
                 "结果保存位置",
                 142,
                 107,
                 108,
                 kModeOneHeight,
                 {标签3, 目标编辑框1, 结果存放按钮1, 按钮1},
                 {快照1按钮, 快照2按钮, 对比按钮}});
}

void MainWindow::applyModeTwoLayout() {
    applyLayout({Mode::TwoFolders,
                 "A文件夹",
                 "B文件夹",
                 204,
                 167,
                 168,
                 kModeTwoHeight,
                 {快照1按钮, 快照2按钮, 对比按钮},
                 {标签3, 目标编辑框1, 结果存放按钮1, 按钮1}});
}

void MainWindow::applyLayout(const Layout& layout) {
    m_presenter.applyLayout(layout.mode);
    标签1->setText(qtext(layout.caption1));
    标签2->setText(qtext(layout.caption2));
    for (QLabel* label : {标签1, 标签2}) label->setAccessibleName(label->text());
    // Each box is named by the label above it in this layout.
    目标编辑框->setAccessibleName(标签1->text());
    if (layout.mode == Mode::TwoFolders) {
        目标编辑框1->setAccessibleName(标签2->text());
        结果存放框->setAccessibleName(标签3->text());
    } else {
        结果存放框->setAccessibleName(标签2->text());
    }
    选择框1->move(选择框1->x(), layout.checkBoxTop);
    结果存放框->move(结果存放框->x(), layout.resultBoxTop);
    结果存放按钮->move(结果存放按钮->x(), layout.resultButtonTop);
    setOuterHeight(layout.height);
    showEnabledStates();
    for (QWidget* control : layout.hidden) control->hide();
    for (QWidget* control : layout.shown) control->show();
}

void MainWindow::setOuterHeight(int height) {
    m_outerHeight = height;
    fitOuterSize();
}

// The design gives the outer size; the frame is known only once the window is shown,
// and not at all where the platform draws none.
void MainWindow::fitOuterSize() {
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const int designedBottom = m_outerHeight - frame.height();
    m_progressText->setGeometry(8, designedBottom + 2, 256, 18);
    m_progressFolder->setGeometry(8, designedBottom + 21, 256, 18);
    m_stopButton->setGeometry(272, designedBottom + 4, 56, 32);
    const QSize client(kOuterWidth - frame.width(),
                       designedBottom + (m_feedbackShown ? kFeedbackHeight : 0));
    if (size() != client || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
    keepOnScreen();
}

// A window grown by its progress line moves up rather than reach below the screen (scale 2
// on a small screen).
void MainWindow::keepOnScreen() {
    const QScreen* shownOn = isVisible() ? screen() : nullptr;
    if (shownOn == nullptr) return;
    const QRect room = shownOn->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.bottom() <= room.bottom()) return;
    const int top = std::max(room.top(), frame.top() - (frame.bottom() - room.bottom()));
    if (top != frame.top()) move(frame.left(), top);
}

// A path longer than its box shows whole as the box's tooltip.
void MainWindow::updatePathTip(QLineEdit* box) {
    const QString text = box->text();
    const int room = box->contentsRect().width() - 8;  // the frame's and the text's margins
    box->setToolTip(box->fontMetrics().horizontalAdvance(text) > room ? text : QString());
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOuterSize();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitOuterSize();
}

// --- Control sets ------------------------------------------------------------------------

QWidget* MainWindow::widgetOf(Control control) const {
    QWidget* const widgets[kLockSetSize] = {
        目标选择按钮, 结果存放按钮, 快照1按钮,  快照2按钮,   对比按钮, 结果存放按钮1, 单选框1,
        单选框2,      目标编辑框,   结果存放框, 目标编辑框1, 按钮1,    选择框1};
    return widgets[indexOf(control)];
}

std::vector<QWidget*> MainWindow::lockSet() const {
    std::vector<QWidget*> controls;
    for (const Control control : lockedControls()) controls.push_back(widgetOf(control));
    return controls;
}

std::vector<QWidget*> MainWindow::controlSet(ControlSet set) const {
    std::vector<QWidget*> controls;
    for (const Control control : controlsOf(set)) controls.push_back(widgetOf(control));
    return controls;
}

void MainWindow::showEnabledStates() {
    for (const Control control : lockedControls())
        widgetOf(control)->setEnabled(m_presenter.enabled(control));
}

void MainWindow::lock() {
    m_presenter.lock();
    showEnabledStates();
}

void MainWindow::unlock(ControlSet set) {
    m_presenter.unlock(set);
    showEnabledStates();
    // A job gives the controls back once its work is done; what is left of it is a box
    // telling how it ended, under which 正在处理…… and 停止 would be no longer true.
    if (m_jobs.size() == 1 && !m_stopping) {
        m_feedbackTimer.stop();
        showFeedback(false);
    }
}

EnabledStates MainWindow::lockForJob() {
    // Locking moves the focus off a disabled control; it goes back when the job ends.
    m_focusBeforeJob = focusWidget();
    const EnabledStates states = m_presenter.enabledStates();
    lock();
    // Not on to 关于 or 选项…, where Space or Enter would open a box: the window holds it
    // (Esc stops the job) until 停止 shows.
    if (QWidget* focused = focusWidget(); focused == 按钮2 || focused == 选项按钮)
        setFocus(Qt::OtherFocusReason);
    return states;
}

void MainWindow::restoreEnabled(const EnabledStates& states) {
    m_presenter.restore(states);
    showEnabledStates();
}

// --- Skin, run directory, boxes ----------------------------------------------------------

void MainWindow::setRunDirectory(const QString& directory) {
    m_runDirectory = QFile::encodeName(directory).toStdString();
}

QString MainWindow::runDirectory() const {
    return QFile::decodeName(QByteArray::fromStdString(m_runDirectory));
}

void MainWindow::applySkinBackground(const QColor& colour) {
    for (QWidget* control : Controls{this, 单选框1, 单选框2, 标签1, 标签2, 标签3, 选择框1}) {
        // Polished first, so that the style sheet does not put its own palette back later.
        control->ensurePolished();
        QPalette palette = control->palette();
        // Radio buttons and check boxes fill with the button role, the rest with the window's.
        palette.setColor(control->backgroundRole(), colour);
        control->setPalette(palette);
        control->setAutoFillBackground(true);
    }
}

void MainWindow::inform(const QString& text, const QString& title) {
    // A box is answered with the usual pointer even while a job runs.
    ++m_openBoxes;
    updateBusyCursor();
    // A job's box tells how it ended; the folder it last read is no news under it.
    if (!m_jobs.empty() && !m_stopping) {
        m_progressFolder->clear();
        m_progressFolder->setToolTip(QString());
    }
    m_services.boxes.present(isVisible() ? this : nullptr, text, title);
    --m_openBoxes;
    updateBusyCursor();
}

void MainWindow::updateBusyCursor() {
    const bool busy = !m_jobs.empty() && m_openBoxes == 0;
    if (busy == m_busyCursorShown) return;
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    m_busyCursorShown = busy;
}

// --- Commands ----------------------------------------------------------------------------

// A cancelled picker leaves the box as it was: what was typed is not lost.
void MainWindow::chooseFolderA() {
    const QString chosen = m_services.folders.chooseFolder(this, qtext(text::kChooseFolderAPrompt),
                                                           目标编辑框->text());
    if (!chosen.isEmpty()) 目标编辑框->setText(chosen);
}

void MainWindow::chooseFolderB() {
    const QString chosen = m_services.folders.chooseFolder(this, qtext(text::kChooseFolderBPrompt),
                                                           目标编辑框1->text());
    if (!chosen.isEmpty()) 目标编辑框1->setText(chosen);
}

void MainWindow::chooseResultFile() {
    if (const std::optional<QString> chosen =
            m_services.resultFile.chooseResultFile(this, 结果存放框->text()))
        结果存放框->setText(*chosen);
}

void MainWindow::showOptions() {
    if (m_optionsDialog != nullptr) {
        m_optionsDialog->raise();
        m_optionsDialog->activateWindow();
        return;
    }
    m_optionsDialog = new OptionsDialog(m_presenter.options(), m_presenter.mode(),
                                        m_presenter.snapshotOptionsLocked(),
                                        m_services.savedSnapshots != nullptr, this);
    m_optionsDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_optionsDialog, &QDialog::accepted, this, [this] {
        m_presenter.setOptions(m_optionsDialog->options());
        if (m_services.options != nullptr) m_services.options->save(m_presenter.options());
        const OptionsDialog::Then then = m_optionsDialog->then();
        // After the dialog has gone, so that a picker does not open over it.
        QMetaObject::invokeMethod(
            this,
            [this, then] {
                if (then == OptionsDialog::Then::SaveSnapshot) saveSnapshotToFile();
                if (then == OptionsDialog::Then::CompareWithSaved) compareWithSavedSnapshot();
            },
            Qt::QueuedConnection);
    });
    m_optionsDialog->open();
}

void MainWindow::showAbout() { inform(qtext(text::kAboutText), qtext(text::kAboutTitle)); }

WindowInputs MainWindow::inputs() const {
    return {localPath(目标编辑框), localPath(目标编辑框1), localPath(结果存放框),
            选择框1->checkState() == Qt::Checked};
}

bool MainWindow::refused(const Refusal* refusal) {
    if (refusal == nullptr) return false;
    inform(qtext(refusal->text), qtext(refusal->title));
    return true;
}

void MainWindow::startTwoFolderJob() {
    const StartOrRefusal<TwoFolderRequest> start = m_presenter.twoFolderJob(inputs());
    if (refused(std::get_if<Refusal>(&start))) return;
    const EnabledStates before = lockForJob();
    // The inputs stay locked until the job ends, so the job works on what the window shows.
    const TwoFolderRequest request = std::get<TwoFolderRequest>(start);
    startJob(keepingResult(request, runTwoFolderJob), JobKind::TwoFolders, before);
}

void MainWindow::startSnapshot(Slot slot) {
    const StartOrRefusal<SnapshotRequest> start = m_presenter.snapshotJob(slot, inputs());
    if (refused(std::get_if<Refusal>(&start))) return;
    // Locked here, before the thread exists, so that a second click cannot start a
    // second job; the job's own lock then finds everything locked already.
    const EnabledStates before = lockForJob();
    const SnapshotRequest request = std::get<SnapshotRequest>(start);
    const bool record = m_presenter.options().recordBetween;
    startJob(
        [request, record, recording = m_recording](const JobContext& context) {
            // Snapshot [2] reads the folder as the recording left it; a new snapshot [1]
            // begins a new one.
            if (request.slot == Slot::Two) recording->end();
            if (request.slot == Slot::One) recording->discard();
            JobResult result = runSnapshotJob(request, context);
            if (request.slot == Slot::One && record && result.outcome == JobOutcome::Completed &&
                !context.stop.stop_requested()) {
                const std::vector<Failure> failures =
                    recording->start(request.folder, request.recursive, request.exclude);
                if (!failures.empty())
                    context.host.inform(
                        std::string(text::kRecordingUnavailable) + "\n" + failureLines(failures),
                        text::kRefusalTitle);
            }
            return result;
        },
        JobKind::Snapshot, before, true);
}

void MainWindow::compareSnapshotFiles() {
    const CompareRequest request = m_presenter.compareJob(inputs());
    const EnabledStates before = lockForJob();
    startJob(
        keepingResult(
            request,
            [recording = m_recording](CompareRequest withRecording, const JobContext& context) {
                const std::optional<SnapshotRecording::ForComparison> recorded =
                    recording->take(context.snapshots, context.stop);
                if (recorded) withRecording.addition = recorded->addition;
                JobResult result = compareSnapshots(std::move(withRecording), context);
                if (recorded && result.outcome == JobOutcome::Completed &&
                    !context.stop.stop_requested())
                    context.host.inform(recorded->note, text::kRecordingTitle);
                return result;
            }),
        JobKind::Comparison, before);
}

namespace {

// Opens nothing: the report of a comparison shown in the results window stays closed.
class NoReportOpened final : public EditorLauncher {
public:
    void open(const std::string& /*path*/) override {}
};

}  // namespace

template <typename Request, typename Run>
MainWindow::JobWork MainWindow::keepingResult(Request request, Run run) {
    m_pendingResult = std::make_shared<ResultSet>();
    // 在窗口中显示结果, as the options dialog keeps it (results/showInWindow).
    m_pendingShown =
        m_resultsInWindow ? m_resultsInWindow() : m_presenter.options().showResultsInWindow;
    return [request = std::move(request), run, kept = m_pendingResult,
            shown = m_pendingShown](const JobContext& context) {
        static NoReportOpened noReport;
        const JobContext keeping{
            .snapshots = context.snapshots,
            .host = context.host,
            .editor = shown ? static_cast<EditorLauncher&>(noReport) : context.editor,
            .stop = context.stop,
            .afterWalk = context.afterWalk,
            .results = kept};
        return run(request, keeping);
    };
}

void MainWindow::showLastResult() {
    if (m_lastResult == nullptr) return;
    if (m_resultsWindow != nullptr) m_resultsWindow->deleteLater();
    m_resultsWindow = new ResultsWindow(m_lastResult, m_services.editor, this);
    m_resultsWindow->setSnapshotFolder(m_runDirectory);
    m_resultsWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_resultsWindow->show();
    m_resultsWindow->raise();
    m_resultsWindow->activateWindow();
}

void MainWindow::saveSnapshotToFile() {
    if (m_services.savedSnapshots == nullptr || !m_jobs.empty()) return;
    // The folder first: no picker for a snapshot of nothing.
    if (目标编辑框->text().isEmpty()) {
        inform(qtext(text::kInputMissing), qtext(text::kRefusalTitle));
        return;
    }
    const std::optional<QString> path = m_services.savedSnapshots->chooseSaveFile(this);
    if (!path) return;
    // Between the snapshots it is snapshot [1] that is saved, as taken: a new walk would
    // hide what changed since.
    if (slotOneWaits()) {
        startSavingSlotOne(*path);
        return;
    }
    const StartOrRefusal<SaveSnapshotRequest> start =
        m_presenter.saveSnapshotJob(inputs(), QFile::encodeName(*path).toStdString());
    if (refused(std::get_if<Refusal>(&start))) return;
    const SaveSnapshotRequest request = std::get<SaveSnapshotRequest>(start);
    const EnabledStates before = lockForJob();
    startJob([request](const JobContext& context) { return saveSnapshot(request, context); },
             JobKind::Snapshot, before, false, true);
}

void MainWindow::compareWithSavedSnapshot() {
    if (m_services.savedSnapshots == nullptr || !m_jobs.empty()) return;
    if (目标编辑框->text().isEmpty() || 结果存放框->text().isEmpty()) {
        inform(qtext(text::kInputMissing), qtext(text::kRefusalTitle));
        return;
    }
    const std::optional<QString> path = m_services.savedSnapshots->chooseSavedFile(this);
    if (!path) return;
    const StartOrRefusal<SinceRequest> start =
        m_presenter.sinceJob(inputs(), QFile::encodeName(*path).toStdString());
    if (refused(std::get_if<Refusal>(&start))) return;
    const SinceRequest request = std::get<SinceRequest>(start);
    const EnabledStates before = lockForJob();
    startJob(keepingResult(request, compareWithSaved), JobKind::Comparison, before);
}

void MainWindow::startJob(JobWork work, JobKind kind, const EnabledStates& before,
                          bool failureRestores, bool alwaysRestores) {
    const int id = m_nextJobId++;
    const std::string runDirectory = m_runDirectory;
    std::stop_source stop;
    std::thread thread;
    try {
        thread = m_services.startThread([this, id, runDirectory, token = stop.get_token(),
                                         work = std::move(work)] {
            const JobContext context{SnapshotFiles(runDirectory), m_host, m_services.editor, token};
            m_host.jobEnded(id, work(context));
        });
    } catch (const std::system_error&) {
        restoreEnabled(before);
        inform(qtext(text::kThreadNotStarted), qtext(text::kRefusalTitle));
        return;
    }
    m_jobs.emplace(
        id, Job{std::move(thread), std::move(stop), kind, before, failureRestores, alwaysRestores});
    // The last job's 已停止 goes; this one's line comes with its stop button.
    if (m_stoppedTimer.isActive()) {
        m_stoppedTimer.stop();
        showFeedback(false);
    }
    m_stopping = false;
    m_stopButton->setEnabled(true);
    m_progressText->setText(qtext(text::kWorking));
    m_progressFolder->clear();
    m_progressFolder->setToolTip(QString());
    m_feedbackTimer.start();
    updateBusyCursor();
}

void MainWindow::jobEnded(int id, const JobResult& result) {
    const JobOutcome outcome = result.outcome;
    const auto job = m_jobs.find(id);
    if (job == m_jobs.end()) return;
    // The job posts this as its very last step, so the join is immediate.
    job->second.thread.join();
    // Its own requests came before this one, so what is put back here stays.
    if (job->second.alwaysRestores ||
        WindowPresenter::restoresControls(outcome, job->second.failureRestores))
        restoreEnabled(job->second.before);
    m_jobs.erase(job);
    if (m_closeWhenSaved) {
        m_closeWhenSaved = false;
        if (outcome == JobOutcome::Completed && !m_shutDown) {
            m_askBeforeClosing = false;
            QTimer::singleShot(0, this, [this] { close(); });
        }
    }
    if (m_pendingResult != nullptr) {
        std::shared_ptr<ResultSet> kept = std::move(m_pendingResult);
        m_pendingResult.reset();
        if (outcome == JobOutcome::Completed) {
            m_lastResult = std::move(kept);
            if (m_pendingShown && !m_shutDown) showLastResult();
        }
    }
    if (m_jobs.empty()) {
        m_feedbackTimer.stop();
        if (outcome == JobOutcome::Stopped && !m_shutDown) {
            // Said for a moment, so that a stop is not told by nothing at all.
            m_progressText->setText(qtext(text::kStopped));
            m_progressFolder->clear();
            m_progressFolder->setToolTip(QString());
            showFeedback(true);
            m_stopButton->hide();
            m_stoppedTimer.start();
        } else {
            showFeedback(false);
        }
        if (m_focusBeforeJob != nullptr && m_focusBeforeJob->isEnabled() &&
            m_focusBeforeJob->isVisible())
            m_focusBeforeJob->setFocus(Qt::OtherFocusReason);
    }
    updateBusyCursor();
}

void MainWindow::stopJobs() {
    if (m_jobs.empty()) return;
    for (auto& [id, job] : m_jobs) job.stop.request_stop();
    m_stopping = true;
    m_stopButton->setEnabled(false);
    m_progressFolder->setText(qtext(text::kStopping));
}

// --- Progress and the editor's failure ---------------------------------------------------

void MainWindow::showFeedback(bool shown) {
    if (shown == m_feedbackShown) return;
    m_feedbackShown = shown;
    for (QWidget* widget : Controls{m_progressText, m_progressFolder, m_stopButton})
        widget->setVisible(shown);
    fitOuterSize();
}

void MainWindow::showProgress(const JobProgress& progress) {
    if (m_jobs.empty()) return;
    const ProgressText counts = progressText(progress);
    const QString line = qtext(counts.line);
    // Large counts make the line longer than its place: a shorter form, and never a cut.
    const QFontMetrics countMetrics(m_progressText->font());
    const int width = m_progressText->width();
    QString shown = line;
    if (countMetrics.horizontalAdvance(shown) > width)
        shown = countMetrics.elidedText(qtext(counts.shortLine), Qt::ElideRight, width);
    m_progressText->setText(shown);
    m_progressText->setToolTip(shown == line ? QString() : line);
    if (m_stopping) return;
    const QString folder = QFile::decodeName(QByteArray::fromStdString(progress.currentFolder));
    const QString prefix = qtext(text::kReadingFolder);
    const QFontMetrics metrics(m_progressFolder->font());
    const int room = m_progressFolder->width() - metrics.horizontalAdvance(prefix);
    m_progressFolder->setText(
        folder.isEmpty() ? QString() : prefix + metrics.elidedText(folder, Qt::ElideMiddle, room));
    m_progressFolder->setToolTip(folder);
}

void MainWindow::tellEditorFailed(const QString& path) {
    inform(qtext(text::kEditorNotStarted) + QLatin1Char('\n') + path, qtext(text::kRefusalTitle));
}

// --- Keys and drops ----------------------------------------------------------------------

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !m_jobs.empty()) {
        stopJobs();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        // Enter presses the focused button, as Space does.
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
                !key->isAutoRepeat() && button->isEnabled()) {
                button->click();
                return true;
            }
        }
        return false;
    }
    if (auto* box = qobject_cast<QLineEdit*>(watched)) return dropPath(box, event);
    return false;
}

// A box takes a dropped local folder or archive (the result box: a local file) as its
// whole new text; every other drop, a web address or plain text among them, is refused.
bool MainWindow::dropPath(QLineEdit* box, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = droppedLocalPath(drop->mimeData(), box != 结果存放框);
    if (path.isEmpty()) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) box->setText(path);
    return true;
}

// --- Closing -----------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_askBeforeClosing && !m_shutDown && !closingIsWanted()) {
        event->ignore();
        return;
    }
    shutDown();
    event->accept();
}

// Snapshot [1] taken and not yet compared would go without a word: the person is asked
// first, and may keep the window.
bool MainWindow::closingIsWanted() {
    if (m_services.questions == nullptr || !m_jobs.empty() || !slotOneWaits()) return true;
    if (m_services.savedSnapshots == nullptr) {
        const int answer = m_services.questions->ask(
            this, qtext(text::kCloseWithSnapshotOne), qtext(text::kRefusalTitle),
            {qtext(text::kCloseAnyway), qtext(text::kKeepWindow)});
        return answer == 0;
    }
    const int answer = m_services.questions->ask(
        this, qtext(text::kCloseOfferingToSave), qtext(text::kRefusalTitle),
        {qtext(text::kCloseSave), qtext(text::kCloseWithoutSaving), qtext(text::kKeepWindow)});
    if (answer == 1) return true;
    if (answer != 0) return false;
    const std::optional<QString> path = m_services.savedSnapshots->chooseSaveFile(this);
    // The window stays until the file is written: a save that fails keeps snapshot [1].
    if (path && startSavingSlotOne(*path)) m_closeWhenSaved = true;
    return false;
}

bool MainWindow::slotOneWaits() const {
    return !m_runDirectory.empty() && m_presenter.betweenSnapshots() &&
           SnapshotFiles(m_runDirectory).exists(Slot::One);
}

bool MainWindow::startSavingSlotOne(const QString& path) {
    const StartOrRefusal<SaveSlotOneRequest> start =
        m_presenter.saveSlotOneJob(QFile::encodeName(path).toStdString());
    if (refused(std::get_if<Refusal>(&start))) return false;
    const SaveSlotOneRequest request = std::get<SaveSlotOneRequest>(start);
    const EnabledStates before = lockForJob();
    startJob([request](const JobContext& context) { return saveSlotOne(request, context); },
             JobKind::Snapshot, before, false, true);
    return !m_jobs.empty();
}

void MainWindow::shutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // Stop first: a job waiting on a box is woken by the request, not by the box.
    m_host.beginClosing();
    for (auto& [id, job] : m_jobs) job.stop.request_stop();
    m_services.boxes.dismissAll();
    for (auto& [id, job] : m_jobs) job.thread.join();
    m_jobs.clear();
    // Nothing keeps watching the folder once the window is gone.
    m_recording->discard();
    m_feedbackTimer.stop();
    updateBusyCursor();
    // Before the run directory is known there is nothing of ours to delete.
    if (!m_runDirectory.empty()) SnapshotFiles(m_runDirectory).deleteAll();
}

}  // namespace moheng
