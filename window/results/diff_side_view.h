#pragma once
// One side of a text pair: paints only the rows in sight, so that a pair of files with
// hundreds of thousands of lines shows at once. Each row is a line of this side or a
// blank where only the other side has one, coloured by its kind, with the changed parts
// of a changed line marked and, on changed lines, the line end shown.

#include <QAbstractScrollArea>
#include <unordered_map>
#include <vector>

#include "window/results/line_diff.h"

namespace moheng {

class DiffSideView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit DiffSideView(QWidget* parent = nullptr);

    // What the side shows; the three must outlive it or the next call.
    void setContent(const std::vector<DiffRow>* rows, const DecodedText* text, bool before,
                    const std::unordered_map<int, LineSpans>* spans);

    int rowCount() const;
    // The row's text as shown: the line (with its end, when changed), empty for a blank.
    QString rowText(int row) const;
    // The marked parts of a row, [begin, end) in rowText.
    std::vector<std::pair<int, int>> rowMarks(int row) const;
    int firstShownRow() const;
    int currentRow() const { return m_current; }
    // Makes the row current and brings it to the middle of the view.
    void setCurrentRow(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int lineHeight() const;
    void updateScrollBars();

    const std::vector<DiffRow>* m_rows = nullptr;
    const DecodedText* m_text = nullptr;
    const std::unordered_map<int, LineSpans>* m_spans = nullptr;
    bool m_before = true;
    int m_current = -1;
    int m_longestLine = 0;  // in characters, for the horizontal range
};

}  // namespace moheng
