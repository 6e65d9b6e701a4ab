#include "window/results/entry_windows.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "engine/base/failure.h"
#include "engine/base/time_text.h"
#include "engine/walk/attributes.h"
#include "window/results/results_model.h"

namespace moheng {
namespace {

const QColor kChangedPart(255, 170, 90);

QPlainTextEdit* makeSide(QWidget* parent, const QString& name) {
    auto* side = new QPlainTextEdit(parent);
    side->setObjectName(name);
    side->setAccessibleName(name);
    side->setReadOnly(true);
    side->setLineWrapMode(QPlainTextEdit::NoWrap);
    side->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    side->setUndoRedoEnabled(false);
    return side;
}

// Both sides move together, down and across.
void syncScrolling(QAbstractScrollArea* a, QAbstractScrollArea* b) {
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        QObject::connect(from->verticalScrollBar(), &QScrollBar::valueChanged,
                         to->verticalScrollBar(), &QScrollBar::setValue);
        QObject::connect(from->horizontalScrollBar(), &QScrollBar::valueChanged,
                         to->horizontalScrollBar(), &QScrollBar::setValue);
    }
}

QString hexRows(const QByteArray& bytes, std::int64_t offset, const QByteArray& other,
                std::vector<std::pair<int, int>>& marks) {
    QString out;
    for (qsizetype row = 0; row < bytes.size(); row += 16) {
        out += QStringLiteral("%1  ").arg(static_cast<qulonglong>(offset + row), 10, 16,
                                          QLatin1Char('0'));
        QString ascii;
        for (qsizetype i = row; i < row + 16; ++i) {
            if (i >= bytes.size()) {
                out += QStringLiteral("   ");
                continue;
            }
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (i >= other.size() || other[i] != bytes[i])
                marks.emplace_back(static_cast<int>(out.size()), static_cast<int>(out.size()) + 2);
            out += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
            ascii += byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar(u'.');
        }
        out += QStringLiteral(" ") + ascii + QLatin1Char('\n');
    }
    return out;
}

QString modeCell(const ResultSide& side) {
    if (side.mode == 0) return {};
    return QString::fromStdString(modeText(side.mode));
}

QString typeCell(const ResultSide& side) {
    if (side.mode == 0) return {};
    const Attributes attributes{side.mode, side.uid, side.gid, {}};
    switch (attributes.type()) {
        case EntryType::File:
            return QStringLiteral("文件");
        case EntryType::Link:
            return QStringLiteral("符号链接");
        case EntryType::Other:
            return QStringLiteral("其他");
    }
    return {};
}

}  // namespace

// ---- Text ----

TextPairView::TextPairView(DecodedText before, DecodedText after, QWidget* parent)
    : QWidget(parent), m_beforeText(std::move(before)), m_afterText(std::move(after)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("差异摘要"));
    layout->addWidget(m_summary);
    auto* sides = new QHBoxLayout;
    for (int which = 0; which < 2; ++which) {
        auto* column = new QVBoxLayout;
        const DecodedText& text = which == 0 ? m_beforeText : m_afterText;
        auto* facts = new QLabel(QStringLiteral("编码：%1　行尾：%2　%3 行")
                                     .arg(text.encoding, text.lineEndsText())
                                     .arg(text.lines.size()),
                                 this);
        facts->setObjectName(which == 0 ? QStringLiteral("左侧编码") : QStringLiteral("右侧编码"));
        facts->setAccessibleName(facts->text());
        auto* side = new DiffSideView(this);
        const QString name = which == 0 ? QStringLiteral("左侧文本") : QStringLiteral("右侧文本");
        side->setObjectName(name);
        side->setAccessibleName(name);
        column->addWidget(facts);
        column->addWidget(side, 1);
        sides->addLayout(column);
        (which == 0 ? m_beforeFacts : m_afterFacts) = facts;
        (which == 0 ? m_before : m_after) = side;
    }
    layout->addLayout(sides, 1);
    syncScrolling(m_before, m_after);
    render();
}

void TextPairView::setIgnoreWhitespace(bool ignore) {
    if (ignore == m_ignoreWhitespace) return;
    m_ignoreWhitespace = ignore;
    render();
}

void TextPairView::render() {
    m_rows = diffLines(m_beforeText, m_afterText, {m_ignoreWhitespace});
    m_starts = changeStarts(m_rows);
    m_current = -1;
    m_spans.clear();
    int changedLines = 0;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const DiffRow& row = m_rows[r];
        if (row.kind == RowKind::Same) continue;
        ++changedLines;
        if (row.kind == RowKind::Changed)
            m_spans.emplace(static_cast<int>(r), changedSpans(m_beforeText.lines[row.oldLine],
                                                              m_afterText.lines[row.newLine]));
    }
    m_before->setContent(&m_rows, &m_beforeText, true, &m_spans);
    m_after->setContent(&m_rows, &m_afterText, false, &m_spans);
    m_summary->setText(
        m_starts.empty()
            ? QStringLiteral("两个文件的文本相同")
            : QStringLiteral("%1 处改动，%2 行不同").arg(m_starts.size()).arg(changedLines));
    m_summary->setAccessibleName(m_summary->text());
}

bool TextPairView::goToChange(bool forward) {
    const int next = m_current + (forward ? 1 : -1);
    if (next < 0 || next >= static_cast<int>(m_starts.size())) return false;
    m_current = next;
    m_before->setCurrentRow(m_starts[static_cast<std::size_t>(m_current)]);
    m_after->setCurrentRow(m_starts[static_cast<std::size_t>(m_current)]);
    return true;
}

// ---- Hex ----

HexPairView::HexPairView(const std::string& before, const std::string& after, QWidget* parent)
    : QWidget(parent), m_beforeFile(before), m_afterFile(after) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("差异摘要"));
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);
    auto* sides = new QHBoxLayout;
    m_before = makeSide(this, QStringLiteral("左侧十六进制"));
    m_after = makeSide(this, QStringLiteral("右侧十六进制"));
    sides->addWidget(m_before);
    sides->addWidget(m_after);
    layout->addLayout(sides, 1);
    syncScrolling(m_before, m_after);
    m_block = firstDifference(m_beforeFile, m_afterFile, 0, &m_readFailed);
    render();
}

QString HexPairView::summary() const { return m_summary->text(); }

bool HexPairView::goToBlock(bool forward) {
    if (!m_block) return false;
    if (!forward) {
        if (m_visited.empty()) return false;
        m_block = m_visited.back();
        m_visited.pop_back();
        render();
        return true;
    }
    // A differing run longer than a MiB goes on as the next block, so that no step reads more.
    constexpr std::int64_t kLongestBlock = 1024 * 1024;
    const std::int64_t end = endOfDifference(m_beforeFile, m_afterFile, *m_block, kLongestBlock);
    bool failed = false;
    const std::optional<std::int64_t> next =
        firstDifference(m_beforeFile, m_afterFile, end, &failed);
    if (!next) return false;
    m_visited.push_back(*m_block);
    m_block = next;
    render();
    return true;
}

void HexPairView::render() {
    if (!m_beforeFile.isOpen() || !m_afterFile.isOpen()) {
        const int error = m_beforeFile.isOpen() ? m_afterFile.error() : m_beforeFile.error();
        // Some reasons say "无法读取：" themselves; "不存在" does not.
        std::string why = error == 0 ? std::string() : reasonOfError(error, FailedAccess::Read);
        if (!why.starts_with("无法读取")) why.insert(0, why.empty() ? "无法读取" : "无法读取：");
        m_summary->setText(QString::fromStdString(why));
        return;
    }
    const QString sizes =
        QStringLiteral("大小 %1 与 %2 字节").arg(m_beforeFile.size()).arg(m_afterFile.size());
    if (!m_block) {
        m_summary->setText(m_readFailed ? QStringLiteral("读取中途失败；") + sizes
                                        : QStringLiteral("两个文件内容相同；") + sizes);
        m_before->clear();
        m_after->clear();
        return;
    }
    const std::int64_t start = *m_block / 16 * 16;
    const QByteArray left = m_beforeFile.read(start, kShownBytes).value_or(QByteArray());
    const QByteArray right = m_afterFile.read(start, kShownBytes).value_or(QByteArray());
    std::vector<std::pair<int, int>> leftMarks;
    std::vector<std::pair<int, int>> rightMarks;
    m_before->setPlainText(hexRows(left, start, right, leftMarks));
    m_after->setPlainText(hexRows(right, start, left, rightMarks));
    for (auto [side, marks] : {std::pair{m_before, &leftMarks}, std::pair{m_after, &rightMarks}}) {
        QList<QTextEdit::ExtraSelection> shown;
        for (const auto& [begin, end] : *marks) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(side->document());
            mark.cursor.setPosition(begin);
            mark.cursor.setPosition(end, QTextCursor::KeepAnchor);
            mark.format.setBackground(kChangedPart);
            shown << mark;
        }
        side->setExtraSelections(shown);
    }
    m_summary->setText(QStringLiteral("第 %1 个不同的块，从偏移 %2（0x%3）起；%4")
                           .arg(m_visited.size() + 1)
                           .arg(*m_block)
                           .arg(static_cast<qulonglong>(*m_block), 0, 16)
                           .arg(sizes));
    m_summary->setAccessibleName(m_summary->text());
}

// ---- Images ----

QImage differenceImage(const QImage& before, const QImage& after, std::int64_t* differing) {
    const QImage a = before.convertToFormat(QImage::Format_ARGB32);
    const QImage b = after.convertToFormat(QImage::Format_ARGB32);
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    QImage out(std::max(a.width(), b.width()), std::max(a.height(), b.height()),
               QImage::Format_ARGB32);
    // Where only one image reaches, everything differs.
    out.fill(QColor(255, 0, 255));
    std::int64_t count =
        static_cast<std::int64_t>(out.width()) * out.height() - std::int64_t{width} * height;
    for (int y = 0; y < height; ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* shown = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (left[x] == right[x]) {
                shown[x] = qRgb(0, 0, 0);
                continue;
            }
            ++count;
            const auto amplified = [](int l, int r) {
                return std::min(255, 64 + 3 * std::abs(l - r));
            };
            shown[x] = qRgb(amplified(qRed(left[x]), qRed(right[x])),
                            amplified(qGreen(left[x]), qGreen(right[x])),
                            amplified(qBlue(left[x]), qBlue(right[x])));
        }
    }
    if (differing != nullptr) *differing = count;
    return out;
}

ImagePairView::ImagePairView(QImage before, QImage after, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QImage difference = differenceImage(before, after, &m_differing);
    auto* summary = new QLabel(QStringLiteral("%1×%2 与 %3×%4 像素；%5 个像素不同")
                                   .arg(before.width())
                                   .arg(before.height())
                                   .arg(after.width())
                                   .arg(after.height())
                                   .arg(m_differing),
                               this);
    summary->setObjectName(QStringLiteral("差异摘要"));
    summary->setAccessibleName(summary->text());
    layout->addWidget(summary);
    auto* row = new QHBoxLayout;
    const std::array<std::pair<const QImage*, QString>, 3> shown = {
        std::pair{&before, QStringLiteral("左侧图像")},
        std::pair{&after, QStringLiteral("右侧图像")},
        std::pair{&difference, QStringLiteral("差异图像")}};
    for (const auto& [image, name] : shown) {
        auto* column = new QVBoxLayout;
        column->addWidget(new QLabel(name, this));
        auto* area = new QScrollArea(this);
        auto* picture = new QLabel(area);
        picture->setObjectName(name);
        picture->setAccessibleName(name);
        picture->setPixmap(QPixmap::fromImage(*image));
        area->setWidget(picture);
        column->addWidget(area, 1);
        row->addLayout(column);
    }
    layout->addLayout(row, 1);
}

// ---- The pair window ----

namespace {

std::optional<QImage> imageOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (QImageReader::imageFormat(&buffer).isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    return image;
}

QString bytesName(const std::string& path) { return shownText(std::string_view(path)); }

}  // namespace

PairWindow::PairWindow(const std::string& before, const std::string& after, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("文件对窗口"));
    setWindowTitle(QStringLiteral("比较结果 - 文件对"));
    setAccessibleName(QStringLiteral("文件对"));
    auto* layout = new QVBoxLayout(this);
    auto* names =
        new QLabel(QStringLiteral("左：%1\n右：%2").arg(bytesName(before), bytesName(after)), this);
    names->setTextFormat(Qt::PlainText);
    names->setObjectName(QStringLiteral("文件名"));
    names->setAccessibleName(names->text());
    layout->addWidget(names);
    auto* bar = new QHBoxLayout;
    auto* previous = new QPushButton(QStringLiteral("上一处"), this);
    previous->setObjectName(QStringLiteral("上一处按钮"));
    previous->setAccessibleName(QStringLiteral("上一处改动"));
    previous->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8));
    auto* next = new QPushButton(QStringLiteral("下一处"), this);
    next->setObjectName(QStringLiteral("下一处按钮"));
    next->setAccessibleName(QStringLiteral("下一处改动"));
    next->setShortcut(QKeySequence(Qt::Key_F8));
    connect(previous, &QPushButton::clicked, this, [this] { goToChange(false); });
    connect(next, &QPushButton::clicked, this, [this] { goToChange(true); });
    bar->addWidget(previous);
    bar->addWidget(next);

    const PairFile left(before);
    const PairFile right(after);
    std::optional<QByteArray> leftBytes;
    std::optional<QByteArray> rightBytes;
    if (left.isOpen() && right.isOpen() && left.size() <= kWholeFileLimit &&
        right.size() <= kWholeFileLimit) {
        leftBytes = left.readAll();
        rightBytes = right.readAll();
    }
    QWidget* view = nullptr;
    if (!left.isOpen() || !right.isOpen()) {
        m_kind = PairKind::Unreadable;
    } else if (!leftBytes || !rightBytes) {
        m_kind = left.size() > kWholeFileLimit || right.size() > kWholeFileLimit
                     ? PairKind::Large
                     : PairKind::Unreadable;
    } else if (auto a = imageOf(*leftBytes), b = imageOf(*rightBytes); a && b) {
        m_kind = PairKind::Image;
        view = m_image = new ImagePairView(*a, *b, this);
    } else if (auto x = decodeText(*leftBytes), y = decodeText(*rightBytes); x && y) {
        m_kind = PairKind::Text;
        view = m_text = new TextPairView(std::move(*x), std::move(*y), this);
        m_whitespace = new QCheckBox(QStringLiteral("忽略空白与行尾"), this);
        m_whitespace->setObjectName(QStringLiteral("忽略空白开关"));
        m_whitespace->setAccessibleName(QStringLiteral("忽略空白与行尾"));
        connect(m_whitespace, &QCheckBox::toggled, m_text, &TextPairView::setIgnoreWhitespace);
        bar->addWidget(m_whitespace);
    } else {
        m_kind = PairKind::Binary;
    }
    if (m_kind == PairKind::Binary || m_kind == PairKind::Large || m_kind == PairKind::Unreadable)
        view = m_hex = new HexPairView(before, after, this);
    if (m_kind == PairKind::Large) {
        auto* note =
            new QLabel(QStringLiteral("文件超过 %1 MiB，不整个读入：逐块读取，显示不同的区域")
                           .arg(kWholeFileLimit / (1024 * 1024)),
                       this);
        note->setObjectName(QStringLiteral("大文件说明"));
        layout->addWidget(note);
    }
    bar->addStretch();
    layout->addLayout(bar);
    layout->addWidget(view, 1);
    resize(1100, 700);
}

bool PairWindow::goToChange(bool forward) {
    if (m_text != nullptr) return m_text->goToChange(forward);
    if (m_hex != nullptr) return m_hex->goToBlock(forward);
    return false;
}

// ---- An entry's facts ----

EntryFactsWindow::EntryFactsWindow(std::shared_ptr<const ResultSet> results, std::size_t entry,
                                   EditorLauncher& opener, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    const ResultSet& set = *results;
    const ResultEntry& kept = set[entry];
    setObjectName(QStringLiteral("条目窗口"));
    setWindowTitle(QStringLiteral("比较结果 - ") + shownText(set.path(entry)));
    setAccessibleName(QStringLiteral("条目详情"));
    const bool twoFolders = set.mode() == ResultMode::TwoFolders;
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        kindName(kindOf(kept.section)) + QStringLiteral("：") + shownText(set.path(entry)), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setAccessibleName(heading->text());
    layout->addWidget(heading);

    const QString reasons = QString::fromStdString(set.reasons(entry));
    struct FactRow {
        QString heading;
        QString before;
        QString after;
    };
    const auto time = [](std::int64_t seconds) {
        return seconds == kNoTime ? QString() : QString::fromStdString(timeText(seconds)) + " UTC";
    };
    const auto size = [](std::int64_t bytes) {
        return bytes == kNoSize ? QString() : QString::number(bytes);
    };
    const auto number = [](const ResultSide& side, std::uint32_t value) {
        return side.mode == 0 ? QString() : QString::number(value);
    };
    const std::vector<FactRow> rows = {
        {QStringLiteral("路径"),
         shownText(!set.oldPath(entry).empty() ? set.oldPath(entry) : set.path(entry)),
         shownText(set.path(entry))},
        {QStringLiteral("时间"), time(kept.before.time), time(kept.after.time)},
        {QStringLiteral("大小"), size(kept.before.size), size(kept.after.size)},
        {QStringLiteral("类型"), typeCell(kept.before), typeCell(kept.after)},
        {QStringLiteral("权限"), modeCell(kept.before), modeCell(kept.after)},
        {QStringLiteral("属主"), number(kept.before, kept.before.uid),
         number(kept.after, kept.after.uid)},
        {QStringLiteral("属组"), number(kept.before, kept.before.gid),
         number(kept.after, kept.after.gid)},
        {QStringLiteral("链接目标"), shownText(set.oldTarget(entry)),
         shownText(set.newTarget(entry))},
        {QStringLiteral("原因"), reasons, reasons},
        {QStringLiteral("程序"), QString(), shownText(set.activity(entry))},
    };
    m_table = new QTableWidget(static_cast<int>(rows.size()), 2, this);
    m_table->setObjectName(QStringLiteral("条目事实"));
    m_table->setAccessibleName(QStringLiteral("之前与之后"));
    m_table->setHorizontalHeaderLabels(
        twoFolders ? QStringList{QStringLiteral("A"), QStringLiteral("B")}
                   : QStringList{QStringLiteral("之前"), QStringLiteral("之后")});
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const FactRow& row = rows[static_cast<std::size_t>(r)];
        m_table->setVerticalHeaderItem(r, new QTableWidgetItem(row.heading));
        m_table->setItem(r, 0, new QTableWidgetItem(row.before));
        m_table->setItem(r, 1, new QTableWidgetItem(row.after));
    }
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    std::string file = set.fullPath(entry, ResultSet::Side::New);
    if (file.empty()) file = set.fullPath(entry, ResultSet::Side::Old);
    auto* buttons = new QHBoxLayout;
    auto* openFile = new QPushButton(QStringLiteral("打开文件"), this);
    openFile->setObjectName(QStringLiteral("打开文件按钮"));
    auto* openFolder = new QPushButton(QStringLiteral("打开所在文件夹"), this);
    openFolder->setObjectName(QStringLiteral("打开文件夹按钮"));
    openFile->setEnabled(!file.empty());
    openFolder->setEnabled(!file.empty());
    connect(openFile, &QPushButton::clicked, this, [&opener, file] { opener.open(file); });
    connect(openFolder, &QPushButton::clicked, this, [&opener, file] {
        const std::size_t slash = file.rfind('/');
        opener.open(slash == 0 ? std::string("/") : file.substr(0, slash));
    });
    buttons->addWidget(openFile);
    buttons->addWidget(openFolder);
    buttons->addStretch();
    layout->addLayout(buttons);
    resize(640, 420);
}

QString EntryFactsWindow::fact(const QString& heading, int side) const {
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (m_table->verticalHeaderItem(r)->text() == heading)
            return m_table->item(r, side)->text();
    return {};
}

QWidget* openEntryWindow(const std::shared_ptr<const ResultSet>& results, std::size_t entry,
                         EditorLauncher& opener, QWidget* parent) {
    const std::string before = results->fullPath(entry, ResultSet::Side::Old);
    const std::string after = results->fullPath(entry, ResultSet::Side::New);
    QWidget* shown = nullptr;
    if (results->mode() == ResultMode::TwoFolders && !before.empty() && !after.empty())
        shown = new PairWindow(before, after, parent);
    else
        shown = new EntryFactsWindow(results, entry, opener, parent);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->show();
    return shown;
}

}  // namespace moheng
