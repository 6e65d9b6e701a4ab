#pragma once
// The window that shows one job's differences: the kind switches with their counts, a
// filter bar, the tree (or flat list) of the model, next and previous difference from the
// keyboard, and per entry a menu that opens the file or its folder, copies its paths and
// compares the pair. A top-level window of its own; the main window stays as it is.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/acting/planning.h"
#include "engine/compare/result_set.h"
#include "engine/platform/editor_launcher.h"
#include "window/results/results_model.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace moheng {

class ActingFlow;

class ResultsWindow final : public QWidget {
    Q_OBJECT

public:
    // Opens a file or a folder with the desktop's program (tests record it).
    using Opener = EditorLauncher;
    // Shows one entry on its own: the pair side by side, or its facts before and after.
    using EntryShower = std::function<void(std::size_t entry)>;

    // Folders open at the start when at most this many entries are shown, else only the
    // way down to the first.
    static constexpr std::size_t kOpenAllBudget = 2000;

    ResultsWindow(std::shared_ptr<const ResultSet> results, Opener& opener,
                  QWidget* parent = nullptr);
    ~ResultsWindow() override;

    // Replaces what opening an entry does (by default a window of its own).
    void setEntryShower(EntryShower shower) { m_showEntry = std::move(shower); }

    ResultsModel& model() { return *m_model; }
    QTreeView* tree() const { return m_tree; }
    QLineEdit* filterBox() const { return m_filter; }
    QCheckBox* kindSwitch(ResultKind kind) const { return m_switches[static_cast<int>(kind)]; }
    QCheckBox* flatSwitch() const { return m_flat; }
    // The entry menu, as the context menu shows it for the current entry.
    QMenu* entryMenu();

    // The commands behind the menu and the keys, on the current entry.
    void goToDifference(bool forward);
    void openCurrentFile();
    void openCurrentFolder();
    void copyCurrentPaths();
    void showCurrentEntry();

    // Acting on the result (two folders): the menu of the acts, and the flow behind them.
    QMenu* actingMenu() const { return m_actingMenu; }
    ActingFlow& acting() { return *m_acting; }
    // The act on the selected entries, or on every entry of the kind it fits.
    void actOnSelection(ChosenAct act);
    void actOnWholeKind(ChosenAct act);
    // Acting on a comparison of snapshot [1] with snapshot [2]: the files they are in, and
    // the removal of the selected files that appeared, or of all of them.
    void setSnapshotFolder(std::string folder);
    void removeAdded(bool all);

private:
    void openFolders();
    std::int64_t currentEntry() const;
    // The current entry's file on each side, for opening: the new side's first.
    std::vector<std::string> currentFiles() const;
    void updateMenu();
    QString switchText(ResultKind kind) const;
    void buildActing(QLayout* layout);
    std::vector<std::string> chosenPaths(ChosenAct act, bool wholeKind) const;
    void updateActing();

    std::shared_ptr<const ResultSet> m_results;
    Opener& m_opener;
    std::unique_ptr<ResultsModel> m_model;
    EntryShower m_showEntry;
    QLabel* m_facts = nullptr;
    QLineEdit* m_filter = nullptr;
    QCheckBox* m_flat = nullptr;
    std::array<QCheckBox*, kResultKindCount> m_switches{};
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QTreeView* m_tree = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_openFile = nullptr;
    QAction* m_openFolder = nullptr;
    QAction* m_copyPaths = nullptr;
    QAction* m_comparePair = nullptr;
    ActingFlow* m_acting = nullptr;
    QMenu* m_actingMenu = nullptr;
    std::vector<QAction*> m_actingActions;
    std::vector<QAction*> m_removeAddedActions;
    QToolButton* m_actingButton = nullptr;
    QAction* m_undo = nullptr;
};

// The job's facts in words, one line each ("文件夹 A：/data/a"), for a header.
QString jobFactsText(const ResultSet& results);

}  // namespace moheng
