#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <system_error>

#include "engine/messages.h"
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
      m_services(std::move(services)),
      m_host(*this) {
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
    connectCommands();
    move(50, 50);
    fitOuterSize();
}

MainWindow::~MainWindow() { shutDown(); }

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
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            button->setText(caption);
            if (qobject_cast<QPushButton*>(button)) button->setCursor(Qt::PointingHandCursor);
        } else if (auto* label = qobject_cast<QLabel*>(row.control)) {
            label->setText(caption);
        }
    }
    单选框1->setChecked(true);
    选择框1->setChecked(true);
}

void MainWindow::connectCommands() {
    connect(目标选择按钮, &QPushButton::clicked, this, &MainWindow::chooseFolderA);
    connect(结果存放按钮1, &QPushButton::clicked, this, &MainWindow::chooseFolderB);
    connect(结果存放按钮, &QPushButton::clicked, this, &MainWindow::chooseResultFile);
    connect(按钮2, &QPushButton::clicked, this, &MainWindow::showAbout);
    connect(单选框1, &QRadioButton::clicked, this, &MainWindow::applyModeOneLayout);
    connect(单选框2, &QRadioButton::clicked, this, &MainWindow::applyModeTwoLayout);
    connect(按钮1, &QPushButton::clicked, this, &MainWindow::startTwoFolderJob);
    connect(快照1按钮, &QPushButton::clicked, this, [this] { startSnapshot(Slot::One); });
    connect(快照2按钮, &QPushButton::clicked, this, [this] { startSnapshot(Slot::Two); });
    connect(对比按钮, &QPushButton::clicked, this, &MainWindow::compareSnapshotFiles);
}

// --- Layouts -----------------------------------------------------------------------------

void MainWindow::applyModeOneLayout() {
    applyLayout({"待对比文件夹", "结果保存位置", 142, 107, 108, kModeOneHeight,
                 {目标选择按钮, 结果存放按钮, 快照1按钮, 快照2按钮, 对比按钮, 单选框1, 单选框2,
                  目标编辑框, 选择框1},
                 {标签3, 目标编辑框1, 结果存放按钮1, 按钮1},
                 {快照1按钮, 快照2按钮, 对比按钮}});
}

void MainWindow::applyModeTwoLayout() {
    applyLayout({"A文件夹", "B文件夹", 204, 167, 168, kModeTwoHeight,
                 {目标选择按钮, 结果存放按钮, 结果存放按钮1, 单选框1, 单选框2, 目标编辑框,
                  结果存放框, 目标编辑框1, 按钮1, 选择框1},
                 {快照1按钮, 快照2按钮, 对比按钮},
                 {标签3, 目标编辑框1, 结果存放按钮1, 按钮1}});
}

void MainWindow::applyLayout(const Layout& layout) {
    标签1->setText(qtext(layout.caption1));
    标签2->setText(qtext(layout.caption2));
    选择框1->move(选择框1->x(), layout.checkBoxTop);
    结果存放框->move(结果存放框->x(), layout.resultBoxTop);
    结果存放按钮->move(结果存放按钮->x(), layout.resultButtonTop);
    setOuterHeight(layout.height);
    for (QWidget* control : layout.enabled) control->setEnabled(true);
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
    const QSize client(kOuterWidth - frame.width(), m_outerHeight - frame.height());
    if (size() != client || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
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

std::vector<QWidget*> MainWindow::lockSet() const {
    return {目标选择按钮, 结果存放按钮, 快照1按钮,  快照2按钮,   对比按钮, 结果存放按钮1, 单选框1,
            单选框2,      目标编辑框,   结果存放框, 目标编辑框1, 按钮1,    选择框1};
}

std::vector<QWidget*> MainWindow::controlSet(ControlSet set) const {
    switch (set) {
        case ControlSet::ModeTwoUnlock:
            return {目标选择按钮, 结果存放按钮, 结果存放按钮1, 单选框1, 单选框2,
                    目标编辑框,   结果存放框,   目标编辑框1,   按钮1,   选择框1};
        case ControlSet::ModeOneUnlock:
            return {目标选择按钮, 结果存放按钮, 快照1按钮,  快照2按钮, 对比按钮,
                    单选框1,      单选框2,      目标编辑框, 选择框1,   结果存放框};
        case ControlSet::SnapshotUnlock:
            return {快照1按钮, 快照2按钮, 对比按钮};
    }
    return {};
}

void MainWindow::lock() {
    for (QWidget* control : lockSet()) control->setEnabled(false);
}

void MainWindow::unlock(ControlSet set) {
    for (QWidget* control : controlSet(set)) control->setEnabled(true);
}

MainWindow::EnabledStates MainWindow::enabledStates() const {
    EnabledStates states{};
    const std::vector<QWidget*> controls = lockSet();
    for (std::size_t i = 0; i < states.size(); ++i) states[i] = controls[i]->isEnabled();
    return states;
}

void MainWindow::restoreEnabled(const EnabledStates& states) {
    const std::vector<QWidget*> controls = lockSet();
    for (std::size_t i = 0; i < states.size(); ++i) controls[i]->setEnabled(states[i]);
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

void MainWindow::chooseFolderA() {
    目标编辑框->setText(m_services.folders.chooseFolder(this, qtext(text::kChooseFolderAPrompt)));
}

void MainWindow::chooseFolderB() {
    目标编辑框1->setText(m_services.folders.chooseFolder(this, qtext(text::kChooseFolderBPrompt)));
}

void MainWindow::chooseResultFile() {
    // Confirmed or not, the box gets the dialog's file name: after a cancel that is the
    // last confirmed choice, or empty text before any.
    if (const std::optional<QString> chosen = m_services.resultFile.chooseResultFile(this))
        m_resultDialogFileName = *chosen;
    结果存放框->setText(m_resultDialogFileName);
}

void MainWindow::showAbout() { inform(qtext(text::kAboutText), qtext(text::kAboutTitle)); }

bool MainWindow::refuseMissing(std::initializer_list<QLineEdit*> fields) {
    for (const QLineEdit* field : fields) {
        if (field->text().isEmpty()) {
            inform(qtext(text::kInputMissing), qtext(text::kRefusalTitle));
            return true;
        }
    }
    return false;
}

void MainWindow::startTwoFolderJob() {
    if (refuseMissing({目标编辑框, 结果存放框, 目标编辑框1})) return;
    const EnabledStates before = enabledStates();
    lock();
    // The inputs stay locked until the job ends, so the job works on what the window shows.
    TwoFolderRequest request{localPath(目标编辑框), localPath(目标编辑框1), localPath(结果存放框),
                             选择框1->checkState() == Qt::Checked};
    startJob([request](const JobContext& context) { runTwoFolderJob(request, context); }, before);
}

void MainWindow::startSnapshot(Slot slot) {
    if (refuseMissing({目标编辑框, 结果存放框})) return;
    SnapshotRequest request{slot, localPath(目标编辑框), 选择框1->checkState() == Qt::Checked};
    // Locked here, before the thread exists, so that a second click cannot start a
    // second job; the job's own lock then finds everything locked already.
    const EnabledStates before = enabledStates();
    lock();
    startJob([request](const JobContext& context) { runSnapshotJob(request, context); }, before);
}

void MainWindow::compareSnapshotFiles() {
    CompareRequest request{localPath(结果存放框)};
    const EnabledStates before = enabledStates();
    lock();
    startJob([request](const JobContext& context) { compareSnapshots(request, context); }, before);
}

void MainWindow::startJob(std::function<void(const JobContext&)> work,
                          const EnabledStates& before) {
    const int id = m_nextJobId++;
    const std::string runDirectory = m_runDirectory;
    std::thread thread;
    try {
        thread = m_services.startThread([this, id, runDirectory, work = std::move(work)] {
            const JobContext context{SnapshotFiles(runDirectory), m_host, m_services.editor,
                                     m_host.closingToken()};
            work(context);
            QMetaObject::invokeMethod(
                this, [this, id] { jobEnded(id); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        restoreEnabled(before);
        inform(qtext(text::kThreadNotStarted), qtext(text::kRefusalTitle));
        return;
    }
    m_jobs.emplace(id, std::move(thread));
    updateBusyCursor();
}

void MainWindow::jobEnded(int id) {
    const auto job = m_jobs.find(id);
    if (job == m_jobs.end()) return;
    // The job posts this as its very last step, so the join is immediate.
    job->second.join();
    m_jobs.erase(job);
    updateBusyCursor();
}

// --- Closing -----------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    shutDown();
    event->accept();
}

void MainWindow::shutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // Stop first: a job waiting on a box is woken by the request, not by the box.
    m_host.beginClosing();
    m_services.boxes.dismissAll();
    for (auto& [id, thread] : m_jobs) thread.join();
    m_jobs.clear();
    updateBusyCursor();
    // Before the run directory is known there is nothing of ours to delete.
    if (!m_runDirectory.empty()) SnapshotFiles(m_runDirectory).deleteAll();
}

}  // namespace moheng
