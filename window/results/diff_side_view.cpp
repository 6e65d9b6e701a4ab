#include "window/results/diff_side_view.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace moheng {
namespace {

const QColor kChangedLine(255, 244, 204);
const QColor kRemovedLine(255, 221, 221);
const QColor kAddedLine(221, 255, 221);
const QColor kBlankLine(232, 232, 232);
const QColor kChangedPart(255, 170, 90);
const QColor kGutter(246, 246, 246);

QString endMark(LineEnd end) {
    switch (end) {
        case LineEnd::Lf:
            return QStringLiteral("␊");
        case LineEnd::CrLf:
            return QStringLiteral("␍␊");
        case LineEnd::Cr:
            return QStringLiteral("␍");
        case LineEnd::None:
            return QStringLiteral("⊘");
    }
    return {};
}

// A line as painted: tabs as spaces, other control characters as their pictures.
QString painted(const QString& line) {
    QString out = line;
    for (QChar& c : out) {
        if (c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c.unicode() < 0x20)
            c = QChar(static_cast<char16_t>(0x2400 + c.unicode()));
    }
    return out;
}

}  // namespace

DiffSideView::DiffSideView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
}

void DiffSideView::setContent(const std::vector<DiffRow>* rows, const DecodedText* text,
                              bool before, const std::unordered_map<int, LineSpans>* spans) {
    m_rows = rows;
    m_text = text;
    m_before = before;
    m_spans = spans;
    m_current = -1;
    m_longestLine = 0;
    for (const QString& line : text->lines)
        m_longestLine = std::max(m_longestLine, static_cast<int>(line.size()) + 2);
    updateScrollBars();
    viewport()->update();
}

int DiffSideView::rowCount() const { return m_rows ? static_cast<int>(m_rows->size()) : 0; }

QString DiffSideView::rowText(int row) const {
    const DiffRow& at = (*m_rows)[static_cast<std::size_t>(row)];
    const int line = m_before ? at.oldLine : at.newLine;
    if (line < 0) return {};
    QString text = painted(m_text->lines[line]);
    if (at.kind != RowKind::Same) text += endMark(m_text->ends[static_cast<std::size_t>(line)]);
    return text;
}

std::vector<std::pair<int, int>> DiffSideView::rowMarks(int row) const {
    if (m_spans == nullptr) return {};
    const auto found = m_spans->find(row);
    if (found == m_spans->end()) return {};
    return m_before ? found->second.before : found->second.after;
}

int DiffSideView::firstShownRow() const { return verticalScrollBar()->value(); }

void DiffSideView::setCurrentRow(int row) {
    m_current = row;
    const int shown = std::max(1, viewport()->height() / lineHeight());
    verticalScrollBar()->setValue(std::max(0, row - shown / 2));
    viewport()->update();
}

int DiffSideView::lineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

void DiffSideView::updateScrollBars() {
    const int shown = std::max(1, viewport()->height() / lineHeight());
    verticalScrollBar()->setRange(0, std::max(0, rowCount() - shown));
    verticalScrollBar()->setPageStep(shown);
    const int width = m_longestLine * fontMetrics().averageCharWidth();
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width() / 2));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().averageCharWidth() * 4);
}

void DiffSideView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void DiffSideView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().base());
    if (m_rows == nullptr) return;
    const QFontMetrics metrics = fontMetrics();
    const int height = lineHeight();
    const int first = firstShownRow();
    const int last = std::min(rowCount(), first + viewport()->height() / height + 2);
    const int gutter = metrics.horizontalAdvance(QString::number(m_text->lines.size() + 1)) + 12;
    const int left = gutter - horizontalScrollBar()->value();
    for (int row = first; row < last; ++row) {
        const int y = (row - first) * height;
        const QRect line(0, y, viewport()->width(), height);
        const DiffRow& at = (*m_rows)[static_cast<std::size_t>(row)];
        const int number = m_before ? at.oldLine : at.newLine;
        switch (at.kind) {
            case RowKind::Same:
                break;
            case RowKind::Changed:
                painter.fillRect(line, kChangedLine);
                break;
            case RowKind::Removed:
                painter.fillRect(line, number < 0 ? kBlankLine : kRemovedLine);
                break;
            case RowKind::Added:
                painter.fillRect(line, number < 0 ? kBlankLine : kAddedLine);
                break;
        }
        const QString text = rowText(row);
        painter.setClipRect(QRect(gutter, y, viewport()->width() - gutter, height));
        for (const auto& [begin, end] : rowMarks(row)) {
            const int x0 = left + metrics.horizontalAdvance(text.left(begin));
            const int x1 = left + metrics.horizontalAdvance(text.left(end));
            painter.fillRect(QRect(x0, y, std::max(2, x1 - x0), height), kChangedPart);
        }
        painter.setPen(palette().text().color());
        painter.drawText(QPoint(left, y + metrics.ascent()), text);
        painter.setClipping(false);
        painter.fillRect(QRect(0, y, gutter - 4, height), kGutter);
        if (number >= 0) {
            painter.setPen(palette().placeholderText().color());
            painter.drawText(QRect(0, y, gutter - 8, height), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(number + 1));
        }
        if (row == m_current) {
            painter.setPen(palette().highlight().color());
            painter.drawRect(line.adjusted(0, 0, -1, -1));
        }
    }
}

}  // namespace moheng
