#include "window/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include "window/screen_fit.h"
#include "window/window_texts.h"

namespace moheng {
namespace {

QString qtext(const char* utf8) { return QString::fromUtf8(utf8); }

// A check box whose visible text is its accessible name, with what it costs as its tooltip.
QCheckBox* checkBox(const char* objectName, const char* caption, const char* cost, bool checked,
                    QWidget* parent) {
    auto* box = new QCheckBox(qtext(caption), parent);
    box->setObjectName(qtext(objectName));
    box->setAccessibleName(qtext(caption));
    box->setToolTip(qtext(cost));
    box->setChecked(checked);
    return box;
}

QString editorText(const std::vector<std::string>& patterns) {
    QStringList lines;
    for (const std::string& pattern : patterns) lines.append(QString::fromStdString(pattern));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

NumberedPatterns patternsOfEditor(const QString& text) {
    NumberedPatterns out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i];
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        out.patterns.push_back(line.toStdString());
        out.lines.push_back(static_cast<std::size_t>(i) + 1);
    }
    return out;
}

OptionsDialog::OptionsDialog(const WindowOptions& options, Mode current, bool snapshotOptionsLocked,
                             bool offersSavedSnapshots, QWidget* parent)
    : QDialog(parent), m_tabs(new QTabWidget(this)), m_problem(new QLabel(this)) {
    setObjectName(QStringLiteral("选项对话框"));
    setWindowTitle(qtext(text::kOptionsTitle));
    setAccessibleName(qtext(text::kOptionsTitle));

    auto* twoFoldersExtras = new QWidget;
    auto* twoLayout = new QVBoxLayout(twoFoldersExtras);
    twoLayout->setContentsMargins(0, 0, 0, 0);
    m_compareContents =
        checkBox("比较文件内容", "比较文件内容",
                 "逐字节比较两边都有的文件：要读取这些文件的全部内容，比只看时间和大小慢得多。",
                 options.compareContents, twoFoldersExtras);
    m_byContent = checkBox("按内容查找", "按内容查找",
                           "找出内容在另一边哪里都没有的文件，不论路径：要读取两边的每个文件。",
                           options.byContent, twoFoldersExtras);
    twoLayout->addWidget(m_compareContents);
    twoLayout->addWidget(m_byContent);

    auto* beforeAndAfterExtras = new QWidget;
    auto* oneLayout = new QVBoxLayout(beforeAndAfterExtras);
    oneLayout->setContentsMargins(0, 0, 0, 0);
    m_fingerprints = checkBox(
        "记录内容指纹", "记录内容指纹",
        "快照记下每个文件内容的指纹，找出时间不变的改写：快照[1]读取每个文件；快照[2]只读取"
        "信息有变的文件。",
        options.fingerprints, beforeAndAfterExtras);
    m_readAllAgain = checkBox(
        "全部重新读取", "全部重新读取",
        "快照[2]不信任未变的文件信息，重新读取每个文件：与快照[1]一样慢，但不放过任何改写。",
        options.readAllAgain, beforeAndAfterExtras);
    m_recordBetween = checkBox(
        "记录快照之间的变化", "记录快照之间的变化",
        "从快照[1]到快照[2]监视文件夹，报告中加上一闪而过和被替换的文件以及改动它们的程序："
        "期间一直占用少量内存与处理器。",
        options.recordBetween, beforeAndAfterExtras);
    oneLayout->addWidget(m_fingerprints);
    oneLayout->addWidget(m_readAllAgain);
    oneLayout->addWidget(m_recordBetween);
    if (offersSavedSnapshots) {
        // A baseline kept in a file outlives the window: checked against the folder later.
        auto* row = new QHBoxLayout;
        const auto action = [&](const char* caption, const char* tip, Then then) {
            auto* button = new QPushButton(qtext(caption), beforeAndAfterExtras);
            button->setObjectName(qtext(caption));
            button->setAccessibleName(qtext(caption));
            button->setToolTip(qtext(tip));
            button->setAutoDefault(false);
            // Not between the snapshots: the folder box is locked then.
            button->setEnabled(!snapshotOptionsLocked);
            connect(button, &QPushButton::clicked, this, [this, then] {
                m_then = then;
                accept();
                if (result() != QDialog::Accepted) m_then = Then::Nothing;
            });
            row->addWidget(button);
        };
        action(
            text::kSaveSnapshotOne,
            "把文件夹现在的样子拍成快照[1]，存入自选的文件，以后再与文件夹比较：读取整个文件夹。",
            Then::SaveSnapshot);
        action(text::kCompareWithSaved,
               "把文件夹现在的样子与保存的快照比较，报告写入结果保存位置：读取整个文件夹。",
               Then::CompareWithSaved);
        oneLayout->addLayout(row);
    }
    connect(m_fingerprints, &QCheckBox::toggled, m_readAllAgain,
            [this](bool on) { m_readAllAgain->setEnabled(on && m_fingerprints->isEnabled()); });
    m_readAllAgain->setEnabled(options.fingerprints);

    QWidget* twoPage = buildModePage("模式二", options.twoFolders, m_twoFolders, twoFoldersExtras);
    QWidget* onePage =
        buildModePage("模式一", options.beforeAndAfter, m_beforeAndAfter, beforeAndAfterExtras);
    const QString twoTitle = qtext(text::kOptionsModeTwoTab);
    const QString oneTitle = qtext(text::kOptionsModeOneTab);
    if (current == Mode::TwoFolders) {
        m_tabs->addTab(twoPage, twoTitle);
        m_tabs->addTab(onePage, oneTitle);
    } else {
        m_tabs->addTab(onePage, oneTitle);
        m_tabs->addTab(twoPage, twoTitle);
    }
    m_tabs->setObjectName(QStringLiteral("选项页"));

    // Both snapshots are taken alike: what decides what one holds waits for the comparison.
    if (snapshotOptionsLocked) {
        for (QWidget* control :
             {static_cast<QWidget*>(m_fingerprints), static_cast<QWidget*>(m_recordBetween),
              static_cast<QWidget*>(m_beforeAndAfter.attributes),
              static_cast<QWidget*>(m_beforeAndAfter.exclude),
              static_cast<QWidget*>(m_beforeAndAfter.versionControl)}) {
            control->setEnabled(false);
            control->setToolTip(control->toolTip() + QLatin1Char('\n') +
                                qtext(text::kOptionsLockedBetweenSnapshots));
        }
    }

    m_showResults =
        checkBox("在窗口中显示结果", "在窗口中显示结果",
                 "比较后在结果窗口中列出差异（报告照样写出，但不打开）：差异要在内存中保留一份。",
                 options.showResultsInWindow, this);

    m_problem->setObjectName(QStringLiteral("选项问题"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #B00020;"));
    m_problem->hide();

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(qtext("确定"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(qtext("取消"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("确定"));
    cancel->setObjectName(QStringLiteral("取消"));
    ok->setAccessibleName(qtext("确定"));
    cancel->setAccessibleName(qtext("取消"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_showResults);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);

    fitOnScreen(this, parent);
}

QWidget* OptionsDialog::buildModePage(const char* prefix, const ModeOptions& options,
                                      ModeControls& controls, QWidget* extras) {
    auto* page = new QWidget;
    const QString name = qtext(prefix);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(extras);
    controls.attributes =
        checkBox("", "权限与属主",
                 "也比较权限、属主与 setuid/setgid 等特殊位：每个条目多记几项，几乎不费时间；"
                 "列在网页报告（.html）中。",
                 options.attributes, page);
    controls.renames = checkBox(
        "", "识别改名",
        "把新增与删除配对成改名或移动：配对前要在内存中保留这些条目；列在网页报告（.html）中。",
        options.renames, page);
    controls.attributes->setObjectName(name + qtext("权限与属主"));
    controls.renames->setObjectName(name + qtext("识别改名"));
    layout->addWidget(controls.attributes);
    layout->addWidget(controls.renames);

    auto* form = new QFormLayout;
    controls.tolerance = new QSpinBox(page);
    controls.tolerance->setObjectName(name + qtext("时间容差"));
    controls.tolerance->setAccessibleName(qtext("时间容差"));
    controls.tolerance->setRange(0, 24 * 3600);
    controls.tolerance->setSuffix(qtext(" 秒"));
    controls.tolerance->setSpecialValueText(qtext("无"));
    controls.tolerance->setValue(static_cast<int>(
        std::min<std::int64_t>(options.toleranceSeconds, controls.tolerance->maximum())));
    controls.tolerance->setToolTip(
        qtext("大小相同、时间相差不超过这么多秒的文件算作未修改（另列一节）：不多费时间；"
              "列在网页报告（.html）中。"));
    form->addRow(qtext("时间容差"), controls.tolerance);

    controls.exclude = new QPlainTextEdit(page);
    controls.exclude->setObjectName(name + qtext("排除"));
    controls.exclude->setAccessibleName(qtext("排除"));
    controls.exclude->setPlainText(editorText(options.exclude));
    controls.exclude->setPlaceholderText(qtext("每行一个，如 *.log 或 cache/；!开头的收回"));
    controls.exclude->setToolTip(qtext(
        "不读取匹配的文件和文件夹，每行一个模式：模式多也几乎不费时间，跳过的文件夹反而省时。"));
    controls.exclude->setTabChangesFocus(true);
    controls.exclude->setMinimumHeight(72);
    form->addRow(qtext("排除"), controls.exclude);
    layout->addLayout(form);

    controls.versionControl =
        checkBox("", "排除版本控制文件夹",
                 "不读取 .git/ .hg/ .svn/ __pycache__/ node_modules/：省下读取它们的时间。",
                 options.excludeVersionControl, page);
    controls.versionControl->setObjectName(name + qtext("排除版本控制文件夹"));
    layout->addWidget(controls.versionControl);
    layout->addStretch();
    return page;
}

ModeOptions OptionsDialog::modeOptions(const ModeControls& controls) {
    ModeOptions options;
    options.attributes = controls.attributes->isChecked();
    options.renames = controls.renames->isChecked();
    options.toleranceSeconds = controls.tolerance->value();
    options.exclude = patternsOfEditor(controls.exclude->toPlainText()).patterns;
    options.excludeVersionControl = controls.versionControl->isChecked();
    return options;
}

WindowOptions OptionsDialog::options() const {
    WindowOptions options;
    options.twoFolders = modeOptions(m_twoFolders);
    options.compareContents = m_compareContents->isChecked();
    options.byContent = m_byContent->isChecked();
    options.beforeAndAfter = modeOptions(m_beforeAndAfter);
    options.fingerprints = m_fingerprints->isChecked();
    options.readAllAgain = m_fingerprints->isChecked() && m_readAllAgain->isChecked();
    options.recordBetween = m_recordBetween->isChecked();
    options.showResultsInWindow = m_showResults->isChecked();
    return options;
}

QString OptionsDialog::problem() const {
    return m_problem->isVisible() ? m_problem->text() : QString();
}

void OptionsDialog::accept() {
    // A pattern that cannot be used is told here, with its line, before any job.
    for (const auto& [controls, tab] : {std::pair{&m_twoFolders, text::kOptionsModeTwoTab},
                                        std::pair{&m_beforeAndAfter, text::kOptionsModeOneTab}}) {
        const NumberedPatterns numbered = patternsOfEditor(controls->exclude->toPlainText());
        const std::optional<PatternProblem> problem = patternProblem(numbered.patterns);
        if (!problem) continue;
        const std::size_t line = numbered.lines[problem->line - 1];
        m_problem->setText(qtext(text::kOptionsBadPattern)
                               .arg(qtext(tab))
                               .arg(line)
                               .arg(QString::fromStdString(problem->why)));
        m_problem->show();
        m_tabs->setCurrentWidget(controls->exclude->parentWidget());
        controls->exclude->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_problem->hide();
    QDialog::accept();
}

}  // namespace moheng
