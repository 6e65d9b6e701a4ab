#include "window/results/acting_flow.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>

#include "engine/snapshot/run_folder.h"
#include "engine/snapshot/snapshot_files.h"

namespace moheng {
namespace {

QString text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString bytesText(std::uint64_t bytes) {
    return QLocale::system().formattedDataSize(static_cast<qint64>(bytes)) + QStringLiteral(" (") +
           QString::number(bytes) + QStringLiteral(" 字节)");
}

char targetSide(const Plan& plan) { return plan.actions.empty() ? 'b' : plan.actions.front().to; }

std::int64_t freeBytesAt(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

QString actionLine(const Action& action) {
    switch (action.kind) {
        case ActionKind::MakeFolder:
            return QStringLiteral("新建文件夹  ") + text(action.path);
        case ActionKind::Copy:
            return QStringLiteral("复制  ") + text(action.path);
        case ActionKind::Replace:
            return QStringLiteral("替换  ") + text(action.path);
        case ActionKind::Trash:
            return QStringLiteral("移入回收站  ") + text(action.path);
        case ActionKind::RemoveFolder:
            return QStringLiteral("移除空文件夹  ") + text(action.path);
    }
    return {};
}

std::string newPlanPath(const std::string& folder) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    for (int n = 0;; ++n) {
        std::string path = folder + "/" + stamp + "-" + std::to_string(n) + ".plan";
        struct stat seen {};
        if (::lstat(path.c_str(), &seen) != 0 && errno == ENOENT) return path;
    }
}

}  // namespace

QString previewText(const Plan& plan, std::int64_t freeBytes, const platform::TrashPlaces& trash,
                    const std::vector<std::string>& leftOut) {
    std::uint64_t copies = 0;
    std::uint64_t folders = 0;
    std::uint64_t removals = 0;
    for (const Action& action : plan.actions) {
        if (action.kind == ActionKind::Copy || action.kind == ActionKind::Replace) ++copies;
        if (action.kind == ActionKind::MakeFolder) ++folders;
        if (action.kind == ActionKind::Trash || action.kind == ActionKind::RemoveFolder) ++removals;
    }
    const char side = targetSide(plan);
    const QString sideName = side == 'a' ? QStringLiteral("A") : QStringLiteral("B");
    QStringList lines;
    // A plan of one folder (what appeared between its snapshots) names no side.
    const bool oneFolder = plan.folderB.empty();
    lines << (oneFolder
                  ? QStringLiteral("目标：文件夹：%1").arg(text(plan.folderA))
                  : QStringLiteral("目标：文件夹 %1：%2").arg(sideName, text(plan.folder(side))));
    if (copies + folders != 0) {
        lines << QStringLiteral("复制 %1 个文件，新建 %2 个文件夹，共 %3")
                     .arg(copies)
                     .arg(folders)
                     .arg(bytesText(bytesToCopy(plan)));
        lines << QStringLiteral("目标的可用空间：") +
                     (freeBytes < 0 ? QStringLiteral("无法得知")
                                    : bytesText(static_cast<std::uint64_t>(freeBytes)));
    }
    if (removals != 0) {
        lines
            << QStringLiteral("移除 %1 项，共 %2").arg(removals).arg(bytesText(bytesToTrash(plan)));
        lines << QStringLiteral(
                     "移除的文件放入回收站：%1（不在同一文件系统时，放入该文件系统顶层的 "
                     ".Trash-%2），可从回收站还原，也可撤销")
                     .arg(trash.homeTrash.empty() ? QStringLiteral("（主目录未知）")
                                                  : text(trash.homeTrash))
                     .arg(trash.uid);
    }
    if (plan.actions.empty()) lines << QStringLiteral("所选条目中没有可以这样处理的。");
    if (!leftOut.empty())
        lines << (oneFolder
                      ? QStringLiteral("不处理 %1 个所选条目（快照[2]之后有改动，或已不在）。")
                      : QStringLiteral("不处理 %1 个所选条目（另一边已有，或不只在这一边）。"))
                     .arg(leftOut.size());
    return lines.join(QLatin1Char('\n'));
}

QString completionText(const ActingResult& result, bool undo) {
    QStringList lines;
    lines << (undo ? QStringLiteral("已撤销：%1") : QStringLiteral("已完成：%1")).arg(result.done);
    if (result.already != 0) lines << QStringLiteral("之前已完成：%1").arg(result.already);
    lines << QStringLiteral("跳过：%1").arg(result.skipped);
    if (result.failed != 0) lines << QStringLiteral("失败：%1").arg(result.failed);
    if (result.outcome == ActingOutcome::Stopped) lines << QStringLiteral("已按要求停止。");
    for (const std::string& told : result.told) lines << text(told);
    return lines.join(QLatin1Char('\n'));
}

ActingFlow::ActingFlow(std::shared_ptr<const ResultSet> results, QWidget* window)
    : QObject(window),
      m_results(std::move(results)),
      m_window(window),
      m_trash(platform::TrashPlaces::ofThisProcess()) {
    const std::string state = stateFolderPath(RunFolderPlaces::ofThisProcess());
    if (!state.empty()) m_folder = state + "/acting";
    m_confirm = [](QDialog& preview) { return preview.exec() == QDialog::Accepted; };
    m_inform = [this](const QString& title, const QString& words) {
        QMessageBox::information(m_window, title, words);
    };
}

ActingFlow::~ActingFlow() {
    // Stop between two files, and wait: nothing is left half done.
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void ActingFlow::runOff(std::function<void(std::stop_token)> work, std::function<void()> then) {
    if (m_worker.joinable()) m_worker.join();
    m_worker = std::jthread(
        [this, work = std::move(work), then = std::move(then)](std::stop_token stop) mutable {
            work(stop);
            QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        });
}

void ActingFlow::finish(const QString& title, const QString& words) {
    if (m_progress) {
        m_progress->deleteLater();
        m_progress = nullptr;
    }
    m_busy = false;
    if (!title.isEmpty()) m_inform(title, words);
    emit ended();
}

void ActingFlow::act(ChosenAct act, std::vector<std::string> chosen) {
    if (m_busy || !canAct()) return;
    m_busy = true;
    ChosenPlanRequest request;
    request.folderA = std::string(m_results->fact("a"));
    request.folderB = std::string(m_results->fact("b"));
    request.recursive = m_results->fact("recursive") == "1";
    request.act = act;
    request.chosen = std::move(chosen);
    auto made = std::make_shared<PlanMade>();
    const char side = (act == ChosenAct::CopyToA || act == ChosenAct::TrashFromA) ? 'a' : 'b';
    runOff([request, made](std::stop_token stop) { *made = planChosen(request, stop); },
           [this, side, made] { planned(side, made); });
}

void ActingFlow::removeAdded(std::vector<std::string> chosen) {
    if (m_busy || !canRemoveAdded()) return;
    m_busy = true;
    auto made = std::make_shared<PlanMade>();
    const std::set<std::string, std::less<>> names(chosen.begin(), chosen.end());
    runOff(
        [snapshots = m_snapshots, names, made](std::stop_token stop) {
            *made = planRemoveAdded(SnapshotFiles(snapshots), stop,
                                    [&](std::string_view name) { return names.contains(name); });
        },
        [this, made] { planned('a', made); });
}

void ActingFlow::planned(char side, std::shared_ptr<PlanMade> made) {
    if (!made->made) {
        finish(QStringLiteral("无法处理"), QStringLiteral("无法制定操作计划：") + text(made->why));
        return;
    }
    Plan& plan = made->plan;
    const std::int64_t freeBytes = freeBytesAt(plan.folder(side));

    QDialog preview(m_window);
    preview.setObjectName(QStringLiteral("操作预览"));
    preview.setWindowTitle(QStringLiteral("操作预览 - 墨衡文件夹比较工具"));
    preview.setAccessibleName(QStringLiteral("操作预览"));
    auto* layout = new QVBoxLayout(&preview);
    auto* summary = new QLabel(previewText(plan, freeBytes, m_trash, made->leftOut), &preview);
    summary->setObjectName(QStringLiteral("预览摘要"));
    summary->setAccessibleName(QStringLiteral("预览摘要"));
    summary->setTextFormat(Qt::PlainText);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);
    auto* list = new QPlainTextEdit(&preview);
    list->setObjectName(QStringLiteral("预览列表"));
    list->setAccessibleName(QStringLiteral("将要进行的操作"));
    list->setReadOnly(true);
    QStringList lines;
    for (const Action& action : plan.actions) lines << actionLine(action);
    list->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &preview);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!plan.actions.empty());
    QObject::connect(buttons, &QDialogButtonBox::accepted, &preview, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &preview, &QDialog::reject);
    layout->addWidget(buttons);
    preview.resize(640, 480);
    if (!m_confirm(preview) || plan.actions.empty()) {
        finish({}, {});
        return;
    }

    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    const std::string planPath = m_folder.empty() ? std::string() : newPlanPath(m_folder);
    if (m_folder.empty() || error || !writePlan(planPath, plan)) {
        finish(QStringLiteral("无法处理"),
               QStringLiteral("无法在状态文件夹中写下操作计划：") + text(m_folder));
        return;
    }
    m_progress =
        new QProgressDialog(QStringLiteral("正在处理…"), QStringLiteral("停止"), 0, 1000, m_window);
    m_progress->setObjectName(QStringLiteral("操作进度"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(500);
    connect(m_progress, &QProgressDialog::canceled, this, [this] { m_worker.request_stop(); });

    ApplyRequest request{planPath, planPath + ".journal", m_trash};
    auto result = std::make_shared<ActingResult>();
    ActingHooks hooks;
    hooks.progress = [this](const ActingProgress& at) {
        const std::uint64_t total = at.bytesTotal != 0 ? at.bytesTotal : at.filesTotal;
        const std::uint64_t done = at.bytesTotal != 0 ? at.bytesDone : at.filesDone;
        const int permille = total == 0 ? 1000 : static_cast<int>(done * 1000 / total);
        const QString label =
            QStringLiteral("正在处理：%1 / %2 个文件").arg(at.filesDone).arg(at.filesTotal);
        QMetaObject::invokeMethod(
            this,
            [this, permille, label] {
                if (!m_progress) return;
                m_progress->setValue(permille);
                m_progress->setLabelText(label);
            },
            Qt::QueuedConnection);
    };
    runOff([request, result,
            hooks](std::stop_token stop) { *result = applyPlan(request, hooks, stop); },
           [this, result, journal = request.journalPath] {
               m_lastJournal = journal;
               finish(QStringLiteral("操作完成"), completionText(*result, false));
           });
}

void ActingFlow::undoLast() {
    if (!canUndo()) return;
    m_busy = true;
    auto result = std::make_shared<ActingResult>();
    const std::string journal = m_lastJournal;
    runOff([journal, result](std::stop_token stop) { *result = undoJournal({journal}, {}, stop); },
           [this, result] {
               // An undo done whole leaves nothing to undo again.
               if (result->outcome == ActingOutcome::Done) m_lastJournal.clear();
               finish(QStringLiteral("撤销完成"), completionText(*result, true));
           });
}

}  // namespace moheng
