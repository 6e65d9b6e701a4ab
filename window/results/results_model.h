#pragma once
// The differences of one job as a Qt item model: a tree of the folders that hold them,
// each folder with roll-up counts per kind and bytes, or a flat list of the entries. Kinds
// can be hidden, a text filters by path, and the children of each folder sort by name,
// size or time. The model holds a few small numbers per entry on top of the ResultSet,
// which it shares and never changes.

#include <QAbstractItemModel>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compare/result_set.h"

namespace moheng {

// The kinds the view switches on and off; every section of a result has one.
enum class ResultKind : std::uint8_t {
    Added,
    Deleted,
    Modified,
    OnlyInA,
    OnlyInB,
    Differ,
    AttributesDiffer,
    ByContent,
    Other,  // forgiven times, renamed and moved pairs, what a recording saw
};
inline constexpr int kResultKindCount = 9;

ResultKind kindOf(DiffSection section);
// 新增, 删除, ...
QString kindName(ResultKind kind);

// A name or path as text to show: invalid UTF-8 becomes U+FFFD, and control characters
// (CR, LF, tab, ...) their visible pictures, so that no name can break a line or a cell.
QString shownText(std::string_view bytes);

enum class SortKey { Name, Size, Time };

class ResultsModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column {
        NameColumn,
        KindColumn,
        ReasonColumn,
        OldSizeColumn,
        NewSizeColumn,
        OldTimeColumn,
        NewTimeColumn,
        ColumnCount
    };
    enum Role {
        EntryRole = Qt::UserRole + 1,  // the entry's index in the ResultSet; none for a folder
        KindRole,                      // an entry's ResultKind as int
        FolderRole,                    // true for a folder
    };

    explicit ResultsModel(std::shared_ptr<const ResultSet> results, QObject* parent = nullptr);

    const ResultSet& results() const { return *m_results; }
    // The folder the shown paths are relative to, when the result's paths are whole
    // (before and after); empty for two folders.
    QString rootText() const { return shownText(m_rootPrefix); }

    void setKindShown(ResultKind kind, bool shown);
    bool kindShown(ResultKind kind) const { return m_kindShown[index(kind)]; }
    // Entries whose path (as shown) holds the text, ASCII letters in either case.
    void setFilterText(const QString& text);
    void setFlat(bool flat);
    bool flat() const { return m_flat; }
    void setSortKey(SortKey key, Qt::SortOrder order = Qt::AscendingOrder);
    void sort(int column, Qt::SortOrder order) override;

    // Entries of a kind in the whole result, whatever is shown.
    std::uint64_t totalOf(ResultKind kind) const { return m_totals[index(kind)]; }
    // Entries shown below a folder (the root for an invalid index), of a kind, and their bytes.
    std::uint64_t countIn(const QModelIndex& folder, ResultKind kind) const;
    std::uint64_t bytesIn(const QModelIndex& folder) const;
    std::size_t shownEntries() const { return m_order.size(); }
    // What the model holds on top of the ResultSet, in bytes.
    std::size_t bytesHeld() const;

    // The entry behind an index; -1 for a folder or an invalid index.
    std::int64_t entryAt(const QModelIndex& index) const;
    // The index of an entry, invalid when it is not shown.
    QModelIndex indexOfEntry(std::size_t entry) const;
    // The entry shown after (or before) the index in the view's order, descending into
    // folders; from an invalid index the first (or last). Invalid past either end.
    QModelIndex nextDifference(const QModelIndex& from, bool forward) const;
    // The folders to open: all that hold shown entries when there are at most budget of
    // those, else only the ones down to the first entry.
    std::vector<QModelIndex> foldersToOpen(std::size_t budget) const;
    // An entry's path as shown, relative to the root.
    QString shownPath(std::size_t entry) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // An item is an entry's index, or a folder's with the top bit set.
    static constexpr std::uint32_t kFolderBit = 0x8000'0000u;
    static constexpr std::uint32_t kHidden = 0xFFFF'FFFFu;

    struct Folder {
        std::uint32_t parent = 0;
        std::uint32_t row = 0;
        std::string_view name;  // into the ResultSet's arena
        std::array<std::uint32_t, kResultKindCount> counts{};
        std::uint64_t bytes = 0;
        std::int64_t newest = INT64_MIN;
        std::vector<std::uint32_t> children;
    };

    static std::size_t index(ResultKind kind) { return static_cast<std::size_t>(kind); }
    void buildFolders();
    void rebuild();
    bool passes(std::size_t entry) const;
    std::string_view relative(std::size_t entry) const;
    std::string_view nameOf(std::uint32_t item) const;
    std::int64_t sizeOf(std::uint32_t item) const;
    std::int64_t timeOf(std::uint32_t item) const;
    void sortChildren(std::vector<std::uint32_t>& children) const;
    void number(std::uint32_t folder);
    QModelIndex indexOfItem(std::uint32_t item) const;
    std::uint32_t itemOf(const QModelIndex& index) const;
    QString folderSummary(const Folder& folder) const;

    std::shared_ptr<const ResultSet> m_results;
    std::string_view m_rootPrefix;
    std::vector<Folder> m_folders;  // [0] is the root
    // Per entry: its folder, where its own name begins in its relative path, its row, and
    // its place in the view's order.
    std::vector<std::uint32_t> m_entryFolder;
    std::vector<std::uint32_t> m_entryNameStart;
    std::vector<std::uint32_t> m_entryRow;
    std::vector<std::uint32_t> m_entryOrder;
    std::vector<std::uint32_t> m_order;  // the shown entries, in the view's order
    std::array<std::uint64_t, kResultKindCount> m_totals{};
    std::array<bool, kResultKindCount> m_kindShown{};
    std::string m_filter;  // UTF-8, ASCII letters in lower case
    bool m_flat = false;
    SortKey m_sortKey = SortKey::Name;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

}  // namespace moheng
