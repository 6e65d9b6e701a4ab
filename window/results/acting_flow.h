#pragma once
// Acting from the results window: the chosen entries of a comparison of two folders become
// a plan (engine/acting/planning.h), shown in a preview to confirm, applied with its
// journal, and the last action undone. The engine's work runs on a thread of its own; its
// progress and end come back to the window's thread. Plans and journals are kept in the
// program's state folder, never in the compared folders.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/acting/apply.h"
#include "engine/acting/plan.h"
#include "engine/acting/planning.h"
#include "engine/compare/result_set.h"
#include "engine/platform/trash.h"

class QDialog;
class QProgressDialog;
class QWidget;

namespace moheng {

// The preview's words: counts, bytes, free space of the target, where removals go, and
// every action. freeBytes < 0 when it cannot be told.
QString previewText(const Plan& plan, std::int64_t freeBytes, const platform::TrashPlaces& trash,
                    const std::vector<std::string>& leftOut);
// The completion box's words: what was done, already done, skipped and failed, and why.
QString completionText(const ActingResult& result, bool undo);

class ActingFlow final : public QObject {
    Q_OBJECT

public:
    // Shows the preview; true when the user confirms.
    using Confirm = std::function<bool(QDialog& preview)>;
    // Shows the completion box.
    using Inform = std::function<void(const QString& title, const QString& text)>;

    ActingFlow(std::shared_ptr<const ResultSet> results, QWidget* window);
    ~ActingFlow() override;

    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setInform(Inform inform) { m_inform = std::move(inform); }
    // Where plans and journals are written (made when missing).
    void setFolder(std::string folder) { m_folder = std::move(folder); }
    void setTrashPlaces(platform::TrashPlaces places) { m_trash = std::move(places); }

    // Where the snapshot files of a comparison of snapshots are, for removing what appeared.
    void setSnapshotFolder(std::string folder) { m_snapshots = std::move(folder); }

    bool canAct() const { return m_results->mode() == ResultMode::TwoFolders; }
    // A comparison of snapshot [1] with snapshot [2] of one folder, whose files are known.
    bool canRemoveAdded() const {
        return m_results->mode() == ResultMode::BeforeAfter &&
               m_results->fact("job") == "compare" && !m_snapshots.empty();
    }
    bool busy() const { return m_busy; }
    bool canUndo() const { return !m_busy && !m_lastJournal.empty(); }
    const std::string& lastJournal() const { return m_lastJournal; }

    // Plans the act for the entries (relative paths), then previews, applies and tells.
    void act(ChosenAct act, std::vector<std::string> chosen);
    // The same for the chosen files that appeared between the snapshots (their names as the
    // result has them), to the trash: only those the snapshot files still say appeared, each
    // still as snapshot [2] saw it.
    void removeAdded(std::vector<std::string> chosen);
    void undoLast();

signals:
    // Each act or undo ends with this, confirmed or not.
    void ended();

private:
    void runOff(std::function<void(std::stop_token)> work, std::function<void()> then);
    void planned(char side, std::shared_ptr<PlanMade> made);
    void finish(const QString& title, const QString& text);

    std::shared_ptr<const ResultSet> m_results;
    QWidget* m_window;
    Confirm m_confirm;
    Inform m_inform;
    std::string m_folder;
    std::string m_snapshots;
    platform::TrashPlaces m_trash;
    std::string m_lastJournal;
    bool m_busy = false;
    QProgressDialog* m_progress = nullptr;
    std::jthread m_worker;
};

}  // namespace moheng
