#pragma once
// The options dialog: one tab per mode, the current mode's first, and the choice of a
// results window below them. It edits a copy of the options; 确定 keeps them only when
// every pattern list can be used, 取消 drops them.

#include <QDialog>

#include "window/control_sets.h"
#include "window/window_options.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QTabWidget;

namespace moheng {

class OptionsDialog final : public QDialog {
    Q_OBJECT

public:
    // snapshotOptionsLocked: snapshot [1] is taken (or a job runs), so what decides what
    // a snapshot holds stays as it is until the comparison.
    // offersSavedSnapshots: the mode-one tab has the two buttons of a saved snapshot.
    OptionsDialog(const WindowOptions& options, Mode current, bool snapshotOptionsLocked,
                  bool offersSavedSnapshots, QWidget* parent = nullptr);

    // What the dialog was closed for, besides keeping the options.
    enum class Then { Nothing, SaveSnapshot, CompareWithSaved };
    Then then() const { return m_then; }

    // What the dialog shows now.
    WindowOptions options() const;
    // Why 确定 was refused: which list, which line and why; empty when it was not.
    QString problem() const;

    void accept() override;

private:
    struct ModeControls {
        QCheckBox* attributes = nullptr;
        QCheckBox* renames = nullptr;
        QSpinBox* tolerance = nullptr;
        QPlainTextEdit* exclude = nullptr;
        QCheckBox* versionControl = nullptr;
    };
    QWidget* buildModePage(const char* prefix, const ModeOptions& options, ModeControls& controls,
                           QWidget* extras);
    static ModeOptions modeOptions(const ModeControls& controls);

    QTabWidget* m_tabs;
    ModeControls m_twoFolders;
    ModeControls m_beforeAndAfter;
    QCheckBox* m_compareContents;
    QCheckBox* m_byContent;
    QCheckBox* m_fingerprints;
    QCheckBox* m_readAllAgain;
    QCheckBox* m_recordBetween;
    QCheckBox* m_showResults;
    QLabel* m_problem;
    Then m_then = Then::Nothing;
};

// The lines of a pattern editor as a pattern list: blank lines and "#" comments skipped,
// each kept pattern with its line number (from 1).
struct NumberedPatterns {
    std::vector<std::string> patterns;
    std::vector<std::size_t> lines;
};
NumberedPatterns patternsOfEditor(const QString& text);

}  // namespace moheng
