#pragma once
// One entry of a result on its own: a pair of files side by side (text, hex, image, or
// the first differing region of files too large to hold), or an entry's facts before and
// after. Each is a top-level window of its own.

#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/compare/result_set.h"
#include "engine/platform/editor_launcher.h"
#include "window/results/diff_side_view.h"
#include "window/results/line_diff.h"
#include "window/results/pair_bytes.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace moheng {

// Side by side text with its changed lines and the changed parts within them marked.
class TextPairView final : public QWidget {
    Q_OBJECT

public:
    TextPairView(DecodedText before, DecodedText after, QWidget* parent = nullptr);

    void setIgnoreWhitespace(bool ignore);
    // Moves both sides to the next (or previous) change; false past either end.
    bool goToChange(bool forward);
    const std::vector<DiffRow>& rows() const { return m_rows; }
    int changeCount() const { return static_cast<int>(m_starts.size()); }
    int currentChange() const { return m_current; }
    DiffSideView* side(int which) const { return which == 0 ? m_before : m_after; }
    QLabel* sideFacts(int which) const { return which == 0 ? m_beforeFacts : m_afterFacts; }

private:
    void render();

    DecodedText m_beforeText;
    DecodedText m_afterText;
    std::vector<DiffRow> m_rows;
    std::unordered_map<int, LineSpans> m_spans;  // of each changed row
    std::vector<int> m_starts;
    int m_current = -1;
    bool m_ignoreWhitespace = false;
    QLabel* m_beforeFacts = nullptr;
    QLabel* m_afterFacts = nullptr;
    QLabel* m_summary = nullptr;
    DiffSideView* m_before = nullptr;
    DiffSideView* m_after = nullptr;
};

// Both files in hex, from the first differing offset; next and previous differing block.
// Reads only the region it shows, so that files of any size can be looked at.
class HexPairView final : public QWidget {
    Q_OBJECT

public:
    // Bytes shown per block, from the start of its row of 16.
    static constexpr std::int64_t kShownBytes = 1024;

    HexPairView(const std::string& before, const std::string& after, QWidget* parent = nullptr);

    // The offset of the differing block shown; nothing when the files are equal.
    std::optional<std::int64_t> blockStart() const { return m_block; }
    bool goToBlock(bool forward);
    QPlainTextEdit* side(int which) const { return which == 0 ? m_before : m_after; }
    QString summary() const;

private:
    void render();

    PairFile m_beforeFile;
    PairFile m_afterFile;
    std::optional<std::int64_t> m_block;
    std::vector<std::int64_t> m_visited;  // the blocks before the one shown, for previous
    bool m_readFailed = false;
    QLabel* m_summary = nullptr;
    QPlainTextEdit* m_before = nullptr;
    QPlainTextEdit* m_after = nullptr;
};

// The pixels of two images that differ: black where equal, the difference amplified
// elsewhere; over the area both cover when their sizes differ.
QImage differenceImage(const QImage& before, const QImage& after, std::int64_t* differing);

class ImagePairView final : public QWidget {
    Q_OBJECT

public:
    ImagePairView(QImage before, QImage after, QWidget* parent = nullptr);
    std::int64_t differingPixels() const { return m_differing; }

private:
    std::int64_t m_differing = 0;
};

enum class PairKind { Text, Binary, Image, Large, Unreadable };

// A pair of files in a window titled with both names.
class PairWindow final : public QWidget {
    Q_OBJECT

public:
    PairWindow(const std::string& before, const std::string& after, QWidget* parent = nullptr);
    PairKind kind() const { return m_kind; }
    TextPairView* textView() const { return m_text; }
    HexPairView* hexView() const { return m_hex; }
    ImagePairView* imageView() const { return m_image; }
    QCheckBox* whitespaceSwitch() const { return m_whitespace; }

    bool goToChange(bool forward);

private:
    PairKind m_kind = PairKind::Unreadable;
    TextPairView* m_text = nullptr;
    HexPairView* m_hex = nullptr;
    ImagePairView* m_image = nullptr;
    QCheckBox* m_whitespace = nullptr;
};

// An entry's facts before and after, side by side, with open file and open folder.
class EntryFactsWindow final : public QWidget {
    Q_OBJECT

public:
    EntryFactsWindow(std::shared_ptr<const ResultSet> results, std::size_t entry,
                     EditorLauncher& opener, QWidget* parent = nullptr);
    QTableWidget* table() const { return m_table; }
    // The text of a row's cell (0 before, 1 after), by the row's heading.
    QString fact(const QString& heading, int side) const;

private:
    QTableWidget* m_table = nullptr;
};

// The window one entry opens in: its pair when both sides are files of two folders, else
// its facts. Deleted with its parent, or when closed.
QWidget* openEntryWindow(const std::shared_ptr<const ResultSet>& results, std::size_t entry,
                         EditorLauncher& opener, QWidget* parent);

}  // namespace moheng
