#include "window/results/results_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "window/results/acting_flow.h"
#include "window/results/entry_windows.h"

namespace moheng {
namespace {

QString factText(std::string_view value) { return shownText(value); }

}  // namespace

QString jobFactsText(const ResultSet& results) {
    QStringList lines;
    const bool twoFolders = results.mode() == ResultMode::TwoFolders;
    for (const auto& [key, value] : results.facts()) {
        if (key == "job") {
            if (value == "folders")
                lines << QStringLiteral("比较两个文件夹");
            else if (value == "since")
                lines << QStringLiteral("文件夹与保存的快照比较");
            else
                lines << QStringLiteral("快照[1]与快照[2]比较");
        } else if (key == "a") {
            lines << QStringLiteral("文件夹 A：") + factText(value);
        } else if (key == "b") {
            lines << QStringLiteral("文件夹 B：") + factText(value);
        } else if (key == "folder") {
            lines << QStringLiteral("文件夹：") + factText(value);
        } else if (key == "saved") {
            lines << QStringLiteral("保存的快照：") + factText(value);
        } else if (key == "taken1" && !value.empty()) {
            lines << (twoFolders ? QStringLiteral("读取 A 于：")
                                 : QStringLiteral("快照[1]拍摄于：")) +
                         factText(value);
        } else if (key == "taken2" && !value.empty()) {
            lines << (twoFolders ? QStringLiteral("读取 B 于：")
                                 : QStringLiteral("快照[2]拍摄于：")) +
                         factText(value);
        } else if (key == "recursive") {
            lines << (value == "1" ? QStringLiteral("包括所有子文件夹")
                                   : QStringLiteral("不包括子文件夹"));
        } else if (key == "exclude") {
            lines << QStringLiteral("排除：") + factText(value);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

ResultsWindow::ResultsWindow(std::shared_ptr<const ResultSet> results, Opener& opener,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_results(std::move(results)),
      m_opener(opener),
      m_model(std::make_unique<ResultsModel>(m_results)) {
    setObjectName(QStringLiteral("结果窗口"));
    setWindowTitle(QStringLiteral("比较结果 - 墨衡文件夹比较工具"));
    setAccessibleName(QStringLiteral("比较结果"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_showEntry = [this](std::size_t entry) { openEntryWindow(m_results, entry, m_opener, this); };

    auto* layout = new QVBoxLayout(this);
    QString facts = jobFactsText(*m_results);
    // Whole paths are shown below the folder they share, which is told once here.
    if (!m_model->rootText().isEmpty())
        facts += QStringLiteral("\n路径均在：") + m_model->rootText();
    m_facts = new QLabel(facts, this);
    m_facts->setObjectName(QStringLiteral("任务说明"));
    m_facts->setAccessibleName(QStringLiteral("任务说明"));
    m_facts->setTextFormat(Qt::PlainText);
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_facts);

    auto* switches = new QHBoxLayout;
    for (int k = 0; k < kResultKindCount; ++k) {
        const auto kind = static_cast<ResultKind>(k);
        auto* box = new QCheckBox(switchText(kind), this);
        box->setObjectName(QStringLiteral("类别开关") + QString::number(k));
        box->setAccessibleName(switchText(kind));
        box->setChecked(true);
        box->setVisible(m_model->totalOf(kind) != 0);
        connect(box, &QCheckBox::toggled, this,
                [this, kind](bool shown) { m_model->setKindShown(kind, shown); });
        m_switches[static_cast<std::size_t>(k)] = box;
        switches->addWidget(box);
    }
    switches->addStretch();
    layout->addLayout(switches);

    auto* bar = new QHBoxLayout;
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("筛选框"));
    m_filter->setAccessibleName(QStringLiteral("按名称或路径筛选"));
    m_filter->setPlaceholderText(QStringLiteral("按名称或路径筛选"));
    m_filter->setClearButtonEnabled(true);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilterText(text); });
    m_flat = new QCheckBox(QStringLiteral("平铺列表"), this);
    m_flat->setObjectName(QStringLiteral("平铺开关"));
    m_flat->setAccessibleName(QStringLiteral("平铺列表"));
    connect(m_flat, &QCheckBox::toggled, this, [this](bool flat) { m_model->setFlat(flat); });
    m_previous = new QPushButton(QStringLiteral("上一个差异"), this);
    m_previous->setObjectName(QStringLiteral("上一个按钮"));
    m_previous->setAccessibleName(QStringLiteral("上一个差异"));
    m_previous->setToolTip(QStringLiteral("Shift+F8"));
    m_next = new QPushButton(QStringLiteral("下一个差异"), this);
    m_next->setObjectName(QStringLiteral("下一个按钮"));
    m_next->setAccessibleName(QStringLiteral("下一个差异"));
    m_next->setToolTip(QStringLiteral("F8"));
    connect(m_previous, &QPushButton::clicked, this, [this] { goToDifference(false); });
    connect(m_next, &QPushButton::clicked, this, [this] { goToDifference(true); });
    bar->addWidget(m_filter, 1);
    bar->addWidget(m_flat);
    bar->addWidget(m_previous);
    bar->addWidget(m_next);
    layout->addLayout(bar);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("结果树"));
    m_tree->setAccessibleName(QStringLiteral("差异列表"));
    m_tree->setModel(m_model.get());
    m_tree->setUniformRowHeights(true);
    m_tree->setSortingEnabled(true);
    m_tree->header()->setSortIndicator(ResultsModel::NameColumn, Qt::AscendingOrder);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->setColumnWidth(ResultsModel::NameColumn, 320);
    m_tree->setColumnWidth(ResultsModel::KindColumn, 160);
    layout->addWidget(m_tree, 1);
    connect(m_model.get(), &QAbstractItemModel::modelReset, this, &ResultsWindow::openFolders);
    connect(m_tree, &QTreeView::activated, this, [this] { showCurrentEntry(); });
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { entryMenu()->popup(m_tree->viewport()->mapToGlobal(at)); });

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("条目菜单"));
    m_menu->setAccessibleName(QStringLiteral("条目菜单"));
    m_openFile =
        m_menu->addAction(QStringLiteral("打开文件"), this, &ResultsWindow::openCurrentFile);
    m_openFolder = m_menu->addAction(QStringLiteral("打开所在文件夹"), this,
                                     &ResultsWindow::openCurrentFolder);
    m_copyPaths =
        m_menu->addAction(QStringLiteral("复制路径"), this, &ResultsWindow::copyCurrentPaths);
    m_comparePair = m_menu->addAction(m_results->mode() == ResultMode::TwoFolders
                                          ? QStringLiteral("比较这一对文件")
                                          : QStringLiteral("查看之前与之后"),
                                      this, &ResultsWindow::showCurrentEntry);
    m_copyPaths->setShortcut(QKeySequence::Copy);
    m_copyPaths->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_tree->addAction(m_copyPaths);
    buildActing(bar);

    auto* next = new QAction(this);
    next->setShortcuts({QKeySequence(Qt::Key_F8), QKeySequence(Qt::ALT | Qt::Key_Down)});
    connect(next, &QAction::triggered, this, [this] { goToDifference(true); });
    auto* previous = new QAction(this);
    previous->setShortcuts(
        {QKeySequence(Qt::SHIFT | Qt::Key_F8), QKeySequence(Qt::ALT | Qt::Key_Up)});
    connect(previous, &QAction::triggered, this, [this] { goToDifference(false); });
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] { m_filter->setFocus(); });
    addActions({next, previous, find});

    resize(980, 640);
    openFolders();
}

ResultsWindow::~ResultsWindow() {
    // The view lets go of the model before the model goes.
    m_tree->setModel(nullptr);
}

QString ResultsWindow::switchText(ResultKind kind) const {
    return kindName(kind) + QStringLiteral(" (") + QString::number(m_model->totalOf(kind)) +
           QLatin1Char(')');
}

void ResultsWindow::openFolders() {
    for (const QModelIndex& folder : m_model->foldersToOpen(kOpenAllBudget)) m_tree->expand(folder);
}

std::int64_t ResultsWindow::currentEntry() const {
    return m_model->entryAt(m_tree->currentIndex().siblingAtColumn(0));
}

void ResultsWindow::goToDifference(bool forward) {
    const QModelIndex at =
        m_model->nextDifference(m_tree->currentIndex().siblingAtColumn(0), forward);
    if (!at.isValid()) {
        QApplication::beep();
        return;
    }
    m_tree->setCurrentIndex(at);
    m_tree->scrollTo(at);
}

std::vector<std::string> ResultsWindow::currentFiles() const {
    std::vector<std::string> files;
    const std::int64_t entry = currentEntry();
    if (entry < 0) return files;
    for (const auto side : {ResultSet::Side::New, ResultSet::Side::Old}) {
        std::string path = m_results->fullPath(static_cast<std::size_t>(entry), side);
        if (!path.empty()) files.push_back(std::move(path));
    }
    return files;
}

void ResultsWindow::openCurrentFile() {
    const std::vector<std::string> files = currentFiles();
    if (!files.empty()) m_opener.open(files.front());
}

void ResultsWindow::openCurrentFolder() {
    const std::vector<std::string> files = currentFiles();
    if (files.empty()) return;
    const std::string& file = files.front();
    const std::size_t slash = file.rfind('/');
    m_opener.open(slash == 0 ? std::string("/") : file.substr(0, slash));
}

void ResultsWindow::copyCurrentPaths() {
    QStringList paths;
    const QModelIndexList rows = m_tree->selectionModel()->selectedRows();
    for (const QModelIndex& row : rows) {
        const std::int64_t entry = m_model->entryAt(row);
        if (entry < 0) continue;
        for (const auto side : {ResultSet::Side::Old, ResultSet::Side::New}) {
            const std::string path = m_results->fullPath(static_cast<std::size_t>(entry), side);
            if (!path.empty())
                paths << QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
        }
    }
    if (!paths.isEmpty()) QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void ResultsWindow::showCurrentEntry() {
    const std::int64_t entry = currentEntry();
    if (entry >= 0 && m_showEntry) m_showEntry(static_cast<std::size_t>(entry));
}

void ResultsWindow::updateMenu() {
    const std::int64_t entry = currentEntry();
    const bool isEntry = entry >= 0;
    const bool opens = !currentFiles().empty();
    m_openFile->setEnabled(opens);
    m_openFolder->setEnabled(opens);
    m_copyPaths->setEnabled(isEntry);
    bool pair = isEntry;
    if (isEntry && m_results->mode() == ResultMode::TwoFolders) {
        const auto i = static_cast<std::size_t>(entry);
        pair = !m_results->fullPath(i, ResultSet::Side::Old).empty() &&
               !m_results->fullPath(i, ResultSet::Side::New).empty();
    }
    m_comparePair->setEnabled(pair);
}

QMenu* ResultsWindow::entryMenu() {
    updateMenu();
    updateActing();
    return m_menu;
}

namespace {

struct ActText {
    ChosenAct act;
    ResultKind fits;  // the kind of entry the act takes
    const char* selected;
    const char* whole;
};

constexpr ActText kActs[] = {
    {ChosenAct::CopyToB, ResultKind::OnlyInA, "复制到B…", "把仅A有的全部复制到B…"},
    {ChosenAct::CopyToA, ResultKind::OnlyInB, "复制到A…", "把仅B有的全部复制到A…"},
    {ChosenAct::TrashFromA, ResultKind::OnlyInA, "从A移除…", "从A移除仅A有的全部…"},
    {ChosenAct::TrashFromB, ResultKind::OnlyInB, "从B移除…", "从B移除仅B有的全部…"},
};

ResultKind fitsOf(ChosenAct act) {
    for (const ActText& each : kActs)
        if (each.act == act) return each.fits;
    return ResultKind::Other;
}

}  // namespace

void ResultsWindow::buildActing(QLayout* layout) {
    m_acting = new ActingFlow(m_results, this);
    m_actingMenu = new QMenu(QStringLiteral("操作"), this);
    m_actingMenu->setObjectName(QStringLiteral("操作菜单"));
    m_actingMenu->setAccessibleName(QStringLiteral("操作菜单"));
    // The acts on the selection are in the entry menu too; those on a whole kind only here.
    m_menu->addSeparator();
    for (const ActText& each : kActs) {
        const ChosenAct act = each.act;
        QAction* selected = m_actingMenu->addAction(QString::fromUtf8(each.selected), this,
                                                    [this, act] { actOnSelection(act); });
        m_menu->addAction(selected);
        m_actingActions.push_back(selected);
    }
    m_actingMenu->addSeparator();
    for (const ActText& each : kActs) {
        const ChosenAct act = each.act;
        m_actingActions.push_back(m_actingMenu->addAction(QString::fromUtf8(each.whole), this,
                                                          [this, act] { actOnWholeKind(act); }));
    }
    m_actingMenu->addSeparator();
    // A comparison of snapshots: what appeared is removed, the selected files or all.
    QAction* selectedAdded = m_actingMenu->addAction(QStringLiteral("移除所选新增文件…"), this,
                                                     [this] { removeAdded(false); });
    m_menu->addAction(selectedAdded);
    m_removeAddedActions = {selectedAdded,
                            m_actingMenu->addAction(QStringLiteral("移除全部新增文件…"), this,
                                                    [this] { removeAdded(true); })};
    m_actingMenu->addSeparator();
    m_undo = m_actingMenu->addAction(QStringLiteral("撤销上次操作"), this,
                                     [this] { m_acting->undoLast(); });
    m_menu->addAction(m_undo);
    connect(m_actingMenu, &QMenu::aboutToShow, this, &ResultsWindow::updateActing);
    connect(m_acting, &ActingFlow::ended, this, &ResultsWindow::updateActing);

    m_actingButton = new QToolButton(this);
    m_actingButton->setObjectName(QStringLiteral("操作按钮"));
    m_actingButton->setAccessibleName(QStringLiteral("操作"));
    m_actingButton->setText(QStringLiteral("操作"));
    m_actingButton->setPopupMode(QToolButton::InstantPopup);
    m_actingButton->setMenu(m_actingMenu);
    layout->addWidget(m_actingButton);
    updateActing();
}

void ResultsWindow::updateActing() {
    const bool twoFolders = m_acting->canAct();
    const bool snapshots = m_acting->canRemoveAdded();
    for (QAction* each : m_actingActions) {
        each->setVisible(twoFolders);
        each->setEnabled(twoFolders && !m_acting->busy());
    }
    for (QAction* each : m_removeAddedActions) {
        each->setVisible(snapshots);
        each->setEnabled(snapshots && !m_acting->busy());
    }
    m_actingButton->setVisible(twoFolders || snapshots);
    m_undo->setVisible(twoFolders || snapshots);
    m_undo->setEnabled(m_acting->canUndo());
}

void ResultsWindow::setSnapshotFolder(std::string folder) {
    m_acting->setSnapshotFolder(std::move(folder));
    updateActing();
}

void ResultsWindow::removeAdded(bool all) {
    std::vector<std::string> names;
    const auto take = [&](std::size_t entry) {
        if (kindOf((*m_results)[entry].section) == ResultKind::Added)
            names.emplace_back(m_results->path(entry));
    };
    if (all) {
        for (std::size_t i = 0; i < m_results->size(); ++i) take(i);
    } else {
        for (const QModelIndex& row : m_tree->selectionModel()->selectedRows()) {
            const std::int64_t entry = m_model->entryAt(row);
            if (entry >= 0) take(static_cast<std::size_t>(entry));
        }
    }
    m_acting->removeAdded(std::move(names));
}

std::vector<std::string> ResultsWindow::chosenPaths(ChosenAct act, bool wholeKind) const {
    const ResultKind fits = fitsOf(act);
    std::vector<std::string> paths;
    const auto take = [&](std::size_t entry) {
        if (kindOf((*m_results)[entry].section) == fits) paths.emplace_back(m_results->path(entry));
    };
    if (wholeKind) {
        for (std::size_t i = 0; i < m_results->size(); ++i) take(i);
        return paths;
    }
    for (const QModelIndex& row : m_tree->selectionModel()->selectedRows()) {
        const std::int64_t entry = m_model->entryAt(row);
        if (entry >= 0) take(static_cast<std::size_t>(entry));
    }
    return paths;
}

void ResultsWindow::actOnSelection(ChosenAct act) { m_acting->act(act, chosenPaths(act, false)); }

void ResultsWindow::actOnWholeKind(ChosenAct act) { m_acting->act(act, chosenPaths(act, true)); }

}  // namespace moheng
