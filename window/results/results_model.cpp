/*
 * Presents a shared result set as rows that Qt views can ask for, without copying its paths. The
 * constructor counts the kinds, finds the common root and builds the folder table once; after that
 * each change of filter, kind, layout or sorting goes through rebuild(), which refills the
 * folders' children and totals, sorts them and numbers the rows. A 32-bit item, either an entry
 * index or a folder index with the top bit set, ties it together: it is stored in each QModelIndex
 * and decoded again by the lookups. Since rebuild() resets the model, indexes taken before it must
 * not be used afterwards.
 */
#include "window/results/results_model.h"

#include <QLocale>
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "engine/base/time_text.h"

namespace moheng {

// Totals, filtering, folder counts and the kind column all go through this mapping, so they agree
// on an entry's kind. Sections not named here fall to Other.
ResultKind kindOf(DiffSection section) {
    switch (section) {
        case DiffSection::Added:
            return ResultKind::Added;
        case DiffSection::Deleted:
            return ResultKind::Deleted;
        case DiffSection::Modified:
            return ResultKind::Modified;
        case DiffSection::OnlyInA:
            return ResultKind::OnlyInA;
        case DiffSection::OnlyInB:
            return ResultKind::OnlyInB;
        case DiffSection::Differ:
            return ResultKind::Differ;
        case DiffSection::AttributesDiffer:
            return ResultKind::AttributesDiffer;
        case DiffSection::MissingByContent:
        case DiffSection::ExtraByContent:
            return ResultKind::ByContent;
        default:
            return ResultKind::Other;
    }
}

QString kindName(ResultKind kind) {
    switch (kind) {
        case ResultKind::Added:
            return QStringLiteral("新增");
        case ResultKind::Deleted:
            return QStringLiteral("删除");
        case ResultKind::Modified:
            return QStringLiteral("修改");
        case ResultKind::OnlyInA:
            return QStringLiteral("仅A有");
        case ResultKind::OnlyInB:
            return QStringLiteral("仅B有");
        case ResultKind::Differ:
            return QStringLiteral("内容不同");
        case ResultKind::AttributesDiffer:
            return QStringLiteral("属性不同");
        case ResultKind::ByContent:
            return QStringLiteral("按内容");
        case ResultKind::Other:
            return QStringLiteral("其他");
    }
    return {};
}

// Control codes map by offset into the Unicode control pictures: a tab, 0x09, becomes U+2409. DEL
// lies outside that run and gets its own picture, U+2421.
QString shownText(std::string_view bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20)
            c = QChar(static_cast<char16_t>(0x2400 + code));
        else if (code == 0x7F)
            c = QChar(static_cast<char16_t>(0x2421));
    }
    return text;
}

namespace {

// Bytes of multi-byte UTF-8 characters are all outside A to Z, so they pass through unchanged and
// the filter can work on raw bytes.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The folder part ("x/y/") of a path, empty for none.
std::string_view folderPart(std::string_view path) {
    // The slash is kept: "x/y/f" gives "x/y/", and "f" gives an empty view, which stands for the
    // root.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// A missing size shows as an empty cell, so it can be told from a real size of 0.
QString sizeCell(std::int64_t size) {
    return size == kNoSize ? QString() : QLocale::c().toString(static_cast<qlonglong>(size));
}

QString timeCell(std::int64_t seconds) {
    return seconds == kNoTime ? QString() : QString::fromStdString(timeText(seconds));
}

}  // namespace

ResultsModel::ResultsModel(std::shared_ptr<const ResultSet> results, QObject* parent)
    : QAbstractItemModel(parent), m_results(std::move(results)) {
    // Must be set before rebuild() below, because passes() would otherwise turn every entry away.
    m_kindShown.fill(true);
    const ResultSet& set = *m_results;
    // Counted once over the whole set; rebuild() never touches these, so filters do not change
    // them.
    for (const ResultEntry& entry : set.entries()) ++m_totals[index(kindOf(entry.section))];
    // Whole paths (a snapshot comparison) are shown below the folder they all share.
    if (set.mode() == ResultMode::BeforeAfter && !set.empty() && set.path(0).starts_with('/')) {
        // The prefix shrinks path by path and is cut back to a whole folder each time. With
        // "/a/b/x" and "/a/bc/y", "/a/b/" matches for 4 characters, and folderPart("/a/b") leaves
        // "/a/", not a half-matched name.
        std::string_view common = folderPart(set.path(0));
        for (std::size_t i = 1; i < set.size() && !common.empty(); ++i) {
            const std::string_view path = set.path(i);
            std::size_t same = 0;
            while (same < common.size() && same < path.size() && common[same] == path[same]) ++same;
            common = folderPart(common.substr(0, same));
        }
        // A view into the first path's bytes, which stay alive through m_results.
        m_rootPrefix = common;
    }
    // The prefix has to be known by now, since buildFolders() works on relative paths, and
    // rebuild() needs the folder of each entry.
    buildFolders();
    rebuild();
}

// Valid for every entry because the prefix is either empty or common to all paths.
std::string_view ResultsModel::relative(std::size_t entry) const {
    return m_results->path(entry).substr(m_rootPrefix.size());
}

// Makes the folder table for all entries, shown or not. It runs once, so folder indexes stay the
// same through every rebuild().
void ResultsModel::buildFolders() {
    const ResultSet& set = *m_results;
    m_folders.assign(1, Folder{});
    m_entryFolder.resize(set.size());
    m_entryNameStart.resize(set.size());
    m_entryRow.assign(set.size(), 0);
    m_entryOrder.assign(set.size(), kHidden);
    // A folder's relative path ("x/y/") to its index; the walk's order keeps a folder's
    // entries together, so the last one found is asked first.
    std::unordered_map<std::string_view, std::uint32_t> byPath;
    std::string_view lastFolder;
    std::uint32_t lastIndex = 0;
    // Finds or makes a folder, making missing ancestors first by recursion; the lambda receives
    // itself as an argument because it cannot name itself. For a new "x/y/" it makes "x/" first,
    // unless that exists, then "y" below it.
    const auto folderOf = [&](std::string_view folder, const auto& self) -> std::uint32_t {
        if (folder.empty()) return 0;
        if (const auto found = byPath.find(folder); found != byPath.end()) return found->second;
        // Without the trailing slash, folderPart() yields the parent: "x/y" gives "x/", where
        // "x/y/" would give itself and recurse forever.
        const std::string_view withoutSlash = folder.substr(0, folder.size() - 1);
        const std::uint32_t parent = self(folderPart(withoutSlash), self);
        Folder made;
        made.parent = parent;
        const std::size_t slash = withoutSlash.rfind('/');
        made.name = slash == std::string_view::npos ? withoutSlash : withoutSlash.substr(slash + 1);
        // Appended only after the parent exists, so a parent's index is always lower than its
        // child's. The backward pass in rebuild() depends on this.
        m_folders.push_back(std::move(made));
        const auto created = static_cast<std::uint32_t>(m_folders.size() - 1);
        byPath.emplace(folder, created);
        return created;
    };
    for (std::size_t i = 0; i < set.size(); ++i) {
        const std::string_view path = relative(i);
        const std::string_view folder = folderPart(path);
        if (i == 0 || folder != lastFolder) {
            lastIndex = folderOf(folder, folderOf);
            lastFolder = folder;
        }
        m_entryFolder[i] = lastIndex;
        // The folder part's length is where the name begins: for "x/y/f" it is 4.
        m_entryNameStart[i] = static_cast<std::uint32_t>(folder.size());
    }
}

// An entry must have a shown kind and hold the filter text. The search covers the whole relative
// path, so a match in a folder's name keeps the entries below it.
bool ResultsModel::passes(std::size_t entry) const {
    if (!m_kindShown[index(kindOf((*m_results)[entry].section))]) return false;
    if (m_filter.empty()) return true;
    const std::string_view path = relative(entry);
    // Only the path's byte is lowered here; m_filter was already lowered by setFilterText().
    return std::search(path.begin(), path.end(), m_filter.begin(), m_filter.end(),
                       [](char a, char b) { return lowerAscii(a) == b; }) != path.end();
}

// Used both for display and for sorting by name, so in the flat list entries sort by their whole
// relative path.
std::string_view ResultsModel::nameOf(std::uint32_t item) const {
    if ((item & kFolderBit) != 0) return m_folders[item & ~kFolderBit].name;
    if (m_flat) return relative(item);
    return relative(item).substr(m_entryNameStart[item]);
}

// The after size wins and the before size stands in when there is none, so an entry that has only
// the old side still sorts and adds up by its size. For a folder it is the sum made by rebuild().
std::int64_t ResultsModel::sizeOf(std::uint32_t item) const {
    if ((item & kFolderBit) != 0)
        return static_cast<std::int64_t>(m_folders[item & ~kFolderBit].bytes);
    const ResultEntry& entry = (*m_results)[item];
    return entry.after.size != kNoSize ? entry.after.size : entry.before.size;
}

// Chosen like the size: after, else before. A folder has the newest time among its shown entries.
std::int64_t ResultsModel::timeOf(std::uint32_t item) const {
    if ((item & kFolderBit) != 0) return m_folders[item & ~kFolderBit].newest;
    const ResultEntry& entry = (*m_results)[item];
    return entry.after.time != kNoTime ? entry.after.time : entry.before.time;
}

void ResultsModel::sortChildren(std::vector<std::uint32_t>& children) const {
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Equal names are told apart by item number, so two different items never tie.
    const auto byName = [this](std::uint32_t a, std::uint32_t b) {
        const std::string_view left = nameOf(a);
        const std::string_view right = nameOf(b);
        return left != right ? left < right : a < b;
    };
    std::stable_sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Folders first, whichever the order.
        const bool folderA = (a & kFolderBit) != 0;
        const bool folderB = (b & kFolderBit) != 0;
        if (folderA != folderB) return folderA;
        switch (m_sortKey) {
            case SortKey::Name:
                // Descending swaps the arguments instead of negating the result, since a negated
                // comparison would call an item less than itself and break std::stable_sort's
                // requirements.
                return descending ? byName(b, a) : byName(a, b);
            case SortKey::Size: {
                const std::int64_t left = sizeOf(a);
                const std::int64_t right = sizeOf(b);
                if (left != right) return descending ? left > right : left < right;
                // Equal sizes fall back to ascending names, even when the sizes run downwards.
                return byName(a, b);
            }
            case SortKey::Time: {
                const std::int64_t left = timeOf(a);
                const std::int64_t right = timeOf(b);
                if (left != right) return descending ? left > right : left < right;
                return byName(a, b);
            }
        }
        return false;
    });
}

// Derives all that is shown from the filter, layout and sort settings. The order of steps matters:
// entries are placed, totals rolled up, children sorted, and only then rows numbered.
void ResultsModel::rebuild() {
    beginResetModel();
    for (Folder& folder : m_folders) {
        folder.children.clear();
        folder.counts.fill(0);
        folder.bytes = 0;
        // The lowest value, so that the first time compared against it replaces it.
        folder.newest = INT64_MIN;
    }
    std::fill(m_entryOrder.begin(), m_entryOrder.end(), kHidden);
    m_order.clear();
    const ResultSet& set = *m_results;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (!passes(i)) continue;
        // In the flat list every entry hangs directly from the root, so there is nothing to roll
        // up later.
        Folder& folder = m_folders[m_flat ? 0 : m_entryFolder[i]];
        folder.children.push_back(static_cast<std::uint32_t>(i));
        ++folder.counts[index(kindOf(set[i].section))];
        const std::int64_t size = sizeOf(static_cast<std::uint32_t>(i));
        // The check keeps a negative size from turning into a huge number when cast to unsigned.
        if (size > 0) folder.bytes += static_cast<std::uint64_t>(size);
        folder.newest = std::max(folder.newest, timeOf(static_cast<std::uint32_t>(i)));
    }
    if (!m_flat) {
        // A folder is made after its parent, so going backwards adds every folder into its
        // parent after all of its own have been added into it.
        for (std::size_t f = m_folders.size(); f-- > 1;) {
            const Folder& folder = m_folders[f];
            std::uint64_t shown = 0;
            for (const std::uint32_t count : folder.counts) shown += count;
            // A folder without shown entries is not linked into its parent, so it takes no row in
            // the view.
            if (shown == 0) continue;
            Folder& parent = m_folders[folder.parent];
            // If "x/" holds 1 entry itself and "x/y/" holds 2, "x/y/" is added first and makes
            // "x/" 3, and then the root receives 3.
            for (int k = 0; k < kResultKindCount; ++k) parent.counts[k] += folder.counts[k];
            parent.bytes += folder.bytes;
            parent.newest = std::max(parent.newest, folder.newest);
            parent.children.push_back(static_cast<std::uint32_t>(f) | kFolderBit);
        }
    }
    // Sorting by size or time compares folders by the rolled-up values, so it cannot happen any
    // earlier.
    for (Folder& folder : m_folders) sortChildren(folder.children);
    number(0);
    endResetModel();
}

// Rows and the view's order, depth first from the folder.
void ResultsModel::number(std::uint32_t root) {
    // Each stack element is a folder and the position of its next child. An explicit stack keeps
    // deeply nested folders from using up the call stack.
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        const std::vector<std::uint32_t>& children = m_folders[folder].children;
        if (next == children.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t item = children[next];
        const auto row = static_cast<std::uint32_t>(next);
        // Advanced before the push below: next refers into the stack, and emplace_back may move
        // the stack's elements and leave the reference dangling.
        ++next;
        if ((item & kFolderBit) != 0) {
            m_folders[item & ~kFolderBit].row = row;
            stack.emplace_back(item & ~kFolderBit, 0);
        } else {
            m_entryRow[item] = row;
            // The entry's place and m_order are inverses of each other, which lets
            // nextDifference() step from an entry to its neighbour without a search.
            m_entryOrder[item] = static_cast<std::uint32_t>(m_order.size());
            m_order.push_back(item);
        }
    }
}

void ResultsModel::setKindShown(ResultKind kind, bool shown) {
    // An unchanged value returns early, as a reset would make the views drop their state for
    // nothing.
    if (m_kindShown[index(kind)] == shown) return;
    m_kindShown[index(kind)] = shown;
    rebuild();
}

void ResultsModel::setFilterText(const QString& text) {
    std::string filter = text.toStdString();
    // Lowered before the comparison, so going from "abc" to "ABC" does not rebuild.
    std::transform(filter.begin(), filter.end(), filter.begin(), lowerAscii);
    if (filter == m_filter) return;
    m_filter = std::move(filter);
    rebuild();
}

void ResultsModel::setFlat(bool flat) {
    if (flat == m_flat) return;
    m_flat = flat;
    rebuild();
}

void ResultsModel::setSortKey(SortKey key, Qt::SortOrder order) {
    m_sortKey = key;
    m_sortOrder = order;
    rebuild();
}

// Both size columns share one key, as do both time columns, so either one sorts by the after value
// with the before value as fallback. The remaining columns sort by name.
void ResultsModel::sort(int column, Qt::SortOrder order) {
    switch (column) {
        case OldSizeColumn:
        case NewSizeColumn:
            setSortKey(SortKey::Size, order);
            return;
        case OldTimeColumn:
        case NewTimeColumn:
            setSortKey(SortKey::Time, order);
            return;
        default:
            setSortKey(SortKey::Name, order);
    }
}

std::uint64_t ResultsModel::countIn(const QModelIndex& folder, ResultKind kind) const {
    // kFolderBit alone is folder 0, the root, so an invalid index asks for the whole tree. An
    // entry's index gives 0.
    const std::uint32_t item = folder.isValid() ? itemOf(folder) : kFolderBit;
    if ((item & kFolderBit) == 0) return 0;
    return m_folders[item & ~kFolderBit].counts[index(kind)];
}

std::uint64_t ResultsModel::bytesIn(const QModelIndex& folder) const {
    const std::uint32_t item = folder.isValid() ? itemOf(folder) : kFolderBit;
    if ((item & kFolderBit) == 0) return 0;
    return m_folders[item & ~kFolderBit].bytes;
}

std::int64_t ResultsModel::entryAt(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    const std::uint32_t item = itemOf(index);
    return (item & kFolderBit) != 0 ? -1 : static_cast<std::int64_t>(item);
}

QModelIndex ResultsModel::indexOfItem(std::uint32_t item) const {
    if ((item & kFolderBit) != 0) {
        const std::uint32_t folder = item & ~kFolderBit;
        // The root has no row of its own; Qt stands for it with an invalid index.
        if (folder == 0) return {};
        return createIndex(static_cast<int>(m_folders[folder].row), 0, item);
    }
    return createIndex(static_cast<int>(m_entryRow[item]), 0, item);
}

// The item travels in the internal id, so the same item comes back from whichever column the index
// is in.
std::uint32_t ResultsModel::itemOf(const QModelIndex& index) const {
    return static_cast<std::uint32_t>(index.internalId());
}

QModelIndex ResultsModel::indexOfEntry(std::size_t entry) const {
    // A hidden entry has to be caught here, because its m_entryRow may still hold the row from an
    // earlier rebuild().
    if (entry >= m_entryOrder.size() || m_entryOrder[entry] == kHidden) return {};
    return indexOfItem(static_cast<std::uint32_t>(entry));
}

// Works on places in m_order. With entries 4, 7, 9 shown in that order, entry 7 is at place 1:
// forward gives place 2, entry 9, and backward gives place 0, entry 4.
QModelIndex ResultsModel::nextDifference(const QModelIndex& from, bool forward) const {
    if (m_order.empty()) return {};
    if (!from.isValid()) return indexOfItem(forward ? m_order.front() : m_order.back());
    std::uint32_t item = itemOf(from);
    std::size_t position = 0;
    if ((item & kFolderBit) == 0) {
        position = m_entryOrder[item];
        if (forward) ++position;
    } else {
        // A folder's first entry in the order, going down its first children.
        while ((item & kFolderBit) != 0) {
            const std::vector<std::uint32_t>& children = m_folders[item & ~kFolderBit].children;
            if (children.empty()) return {};
            item = children.front();
        }
        // No step is added for a folder: forward lands on the first entry inside it, and backward
        // on the one just before it.
        position = m_entryOrder[item];
    }
    if (!forward) {
        // Checked before the decrement, since position is unsigned and would wrap round from 0.
        if (position == 0) return {};
        --position;
    }
    if (position >= m_order.size()) return {};
    return indexOfItem(m_order[position]);
}

std::vector<QModelIndex> ResultsModel::foldersToOpen(std::size_t budget) const {
    std::vector<QModelIndex> open;
    if (m_flat || m_order.empty()) return open;
    // The budget is compared with the shown entries, not with the folders. Going by index lists
    // parents ahead of their subfolders.
    if (m_order.size() <= budget) {
        for (std::size_t f = 1; f < m_folders.size(); ++f) {
            if (m_folders[f].children.empty()) continue;
            open.push_back(indexOfItem(static_cast<std::uint32_t>(f) | kFolderBit));
        }
        return open;
    }
    // Climbs from the first shown entry's folder to the root, then reverses the list so that outer
    // folders come before inner ones here too.
    for (std::uint32_t folder = m_entryFolder[m_order.front()]; folder != 0;
         folder = m_folders[folder].parent)
        open.push_back(indexOfItem(folder | kFolderBit));
    std::reverse(open.begin(), open.end());
    return open;
}

// Counts capacity, not size, because vectors keep their reserved memory after a clear() in
// rebuild().
std::size_t ResultsModel::bytesHeld() const {
    std::size_t bytes = m_folders.capacity() * sizeof(Folder);
    for (const Folder& folder : m_folders)
        bytes += folder.children.capacity() * sizeof(std::uint32_t);
    for (const auto* perEntry :
         {&m_entryFolder, &m_entryNameStart, &m_entryRow, &m_entryOrder, &m_order})
        bytes += perEntry->capacity() * sizeof(std::uint32_t);
    return bytes;
}

QString ResultsModel::shownPath(std::size_t entry) const { return shownText(relative(entry)); }

// Stores the child's item in the index, which is all that parent(), data() and the other lookups
// need. An entry has no children, so an index below one is invalid.
QModelIndex ResultsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    const std::uint32_t parentItem = parent.isValid() ? itemOf(parent) : kFolderBit;
    if ((parentItem & kFolderBit) == 0) return {};
    const std::vector<std::uint32_t>& children = m_folders[parentItem & ~kFolderBit].children;
    if (static_cast<std::size_t>(row) >= children.size()) return {};
    return createIndex(row, column, children[static_cast<std::size_t>(row)]);
}

QModelIndex ResultsModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const std::uint32_t item = itemOf(child);
    // m_entryFolder still names the tree folder in flat mode, so without this check a flat row
    // would report a parent it is not listed under.
    if (m_flat && (item & kFolderBit) == 0) return {};
    const std::uint32_t folder =
        (item & kFolderBit) != 0 ? m_folders[item & ~kFolderBit].parent : m_entryFolder[item];
    return indexOfItem(folder | kFolderBit);
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for trees, only the first column has children.
    if (parent.column() > 0) return 0;
    const std::uint32_t item = parent.isValid() ? itemOf(parent) : kFolderBit;
    if ((item & kFolderBit) == 0) return 0;
    return static_cast<int>(m_folders[item & ~kFolderBit].children.size());
}

int ResultsModel::columnCount(const QModelIndex& /*parent*/) const { return ColumnCount; }

// Kinds come in enum order and those with no entries are left out, as in "新增 3 · 删除 1".
QString ResultsModel::folderSummary(const Folder& folder) const {
    QStringList parts;
    for (int k = 0; k < kResultKindCount; ++k) {
        if (folder.counts[k] == 0) continue;
        parts << kindName(static_cast<ResultKind>(k)) + QLatin1Char(' ') +
                     QString::number(folder.counts[k]);
    }
    return parts.join(QStringLiteral(" · "));
}

// The roles that tell folders and entries apart are answered first; the rest splits, as folders
// have only a name, a summary and a byte total to show.
QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const std::uint32_t item = itemOf(index);
    const bool isFolder = (item & kFolderBit) != 0;
    if (role == FolderRole) return isFolder;
    if (role == EntryRole) return isFolder ? QVariant() : QVariant(static_cast<qulonglong>(item));
    if (isFolder) {
        const Folder& folder = m_folders[item & ~kFolderBit];
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
            return {};
        switch (index.column()) {
            case NameColumn:
                return shownText(folder.name) + QLatin1Char('/');
            case KindColumn:
                return folderSummary(folder);
            case NewSizeColumn:
                return sizeCell(static_cast<std::int64_t>(folder.bytes));
            default:
                return {};
        }
    }
    const ResultEntry& entry = (*m_results)[item];
    if (role == KindRole) return static_cast<int>(kindOf(entry.section));
    // The tree shows just the last part of the path, so the tooltip gives the whole relative one.
    if (role == Qt::ToolTipRole && index.column() == NameColumn) return shownPath(item);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
        case NameColumn:
            return shownText(nameOf(item));
        case KindColumn:
            return kindName(kindOf(entry.section));
        case ReasonColumn:
            return QString::fromStdString(m_results->reasons(item));
        case OldSizeColumn:
            return sizeCell(entry.before.size);
        case NewSizeColumn:
            return sizeCell(entry.after.size);
        case OldTimeColumn:
            return timeCell(entry.before.time);
        case NewTimeColumn:
            return timeCell(entry.after.time);
        default:
            return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The same columns serve both modes: before and after hold sides A and B when two folders are
    // compared, so only the labels change.
    const bool twoFolders = m_results->mode() == ResultMode::TwoFolders;
    switch (section) {
        case NameColumn:
            return QStringLiteral("名称");
        case KindColumn:
            return QStringLiteral("类别");
        case ReasonColumn:
            return QStringLiteral("原因");
        case OldSizeColumn:
            return twoFolders ? QStringLiteral("A 大小") : QStringLiteral("之前大小");
        case NewSizeColumn:
            return twoFolders ? QStringLiteral("B 大小") : QStringLiteral("之后大小");
        case OldTimeColumn:
            return twoFolders ? QStringLiteral("A 时间") : QStringLiteral("之前时间");
        case NewTimeColumn:
            return twoFolders ? QStringLiteral("B 时间") : QStringLiteral("之后时间");
        default:
            return {};
    }
}

}  // namespace moheng
