// The results model without a view: the tree and its roll-ups, the kind switches, the
// filter, the sort orders, next and previous, the flat list, and names shown as text.

#include "window/results/results_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace moheng {
namespace {

// One difference to feed into a result. The size and time defaults let a test that only cares
// about names give just a section and a path.
struct Row {
    DiffSection section;
    std::string path;
    std::int64_t size = kNoSize;
    std::string time = {};
};

// Rows are entered in the order given, and the tests rely on it: entry 2 of kTree is its third
// row, src/lib/old.c, wherever the view puts it. The job name is a parameter because the last path
// test needs "compare" instead of "folders".
std::shared_ptr<ResultSet> resultOf(const std::vector<Row>& rows, std::string job = "folders") {
    auto results = std::make_shared<ResultSet>();
    results->setFacts({{"job", std::move(job)}, {"a", "/a"}, {"b", "/b"}});
    for (const Row& row : rows) {
        Difference difference(row.section, row.path, {}, row.time);
        difference.newSize = row.size;
        results->entry(difference);
    }
    return results;
}

// The view's rows, depth first, each as its name indented by depth.
std::vector<std::string> shown(const ResultsModel& model, const QModelIndex& parent = {},
                               int depth = 0) {
    std::vector<std::string> rows;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex at = model.index(r, 0, parent);
        // Checked for each row on the way down, so every test that lists the rows also proves that
        // parent() undoes index().
        EXPECT_EQ(model.parent(at), parent);
        // Two spaces a level: both.c lies in src/ and lib/, depth 2, and so is expected with four
        // spaces before it.
        rows.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') +
                       at.data().toString().toStdString());
        const std::vector<std::string> below = shown(model, at, depth + 1);
        rows.insert(rows.end(), below.begin(), below.end());
    }
    return rows;
}

// Deliberately not in the view's order, so that an entry's number and its row differ: top.txt is
// entry 0 but the last row shown. Three folders (Doc/, src/, src/lib/) hold the five entries.
const std::vector<Row> kTree = {
    {DiffSection::OnlyInB, "top.txt", 5, "2020-01-01 00:00:00"},
    {DiffSection::OnlyInB, "src/new.c", 100, "2021-01-01 00:00:00"},
    {DiffSection::OnlyInA, "src/lib/old.c", 30, "2019-01-01 00:00:00"},
    {DiffSection::Differ, "src/lib/both.c", 7, "2022-01-01 00:00:00"},
    {DiffSection::OnlyInA, "Doc/Readme", 1, "2018-01-01 00:00:00"},
};

// src/ has one entry of each kind, two of them a level further down in lib/, so its counts and its
// 100 + 30 + 7 = 137 bytes are right only if the sums climb through nested folders.
TEST(ResultsModel, FoldersRollUpTheirEntriesPerKindAndBytes) {
    ResultsModel model(resultOf(kTree));
    EXPECT_EQ(shown(model),
              (std::vector<std::string>{"Doc/", "  Readme", "src/", "  lib/", "    both.c",
                                        "    old.c", "  new.c", "top.txt"}));
    const QModelIndex src = model.index(1, 0);
    EXPECT_EQ(model.countIn(src, ResultKind::OnlyInB), 1u);
    EXPECT_EQ(model.countIn(src, ResultKind::OnlyInA), 1u);
    EXPECT_EQ(model.countIn(src, ResultKind::Differ), 1u);
    EXPECT_EQ(model.bytesIn(src), 137u);
    // An invalid index means the root, so this counts the whole tree: src/lib/old.c and
    // Doc/Readme.
    EXPECT_EQ(model.countIn({}, ResultKind::OnlyInA), 2u);
    EXPECT_EQ(model.index(1, ResultsModel::KindColumn).data().toString(),
              QStringLiteral("仅A有 1 · 仅B有 1 · 内容不同 1"));
    EXPECT_EQ(model.totalOf(ResultKind::OnlyInB), 2u);
}

TEST(ResultsModel, KindSwitchesAndTheFilterLeaveOnlyFoldersThatHoldMatches) {
    ResultsModel model(resultOf(kTree));
    // Doc/ held only Readme and goes with it, while lib/ loses old.c but stays for both.c.
    model.setKindShown(ResultKind::OnlyInA, false);
    EXPECT_EQ(shown(model),
              (std::vector<std::string>{"src/", "  lib/", "    both.c", "  new.c", "top.txt"}));
    EXPECT_EQ(model.totalOf(ResultKind::OnlyInA), 2u);  // the switch's count stays the whole
    model.setKindShown(ResultKind::OnlyInA, true);
    // The match ignores case and looks at the whole path: neither both.c nor old.c has "lib/" in
    // its own name.
    model.setFilterText(QStringLiteral("LIB/"));
    EXPECT_EQ(shown(model),
              (std::vector<std::string>{"src/", "  lib/", "    both.c", "    old.c"}));
    // Unlike totalOf(), a folder's count follows the filter: src/new.c is filtered out, so src/
    // has no entry left of that kind.
    EXPECT_EQ(model.countIn(model.index(0, 0), ResultKind::OnlyInB), 0u);
    model.setFilterText(QStringLiteral("readme"));
    EXPECT_EQ(shown(model), (std::vector<std::string>{"Doc/", "  Readme"}));
    model.setFilterText(QStringLiteral("nothing like it"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.nextDifference({}, true).isValid());
}

TEST(ResultsModel, SortsByNameSizeAndTimeWithFoldersFirst) {
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    };
    // d/x is the largest and the oldest, so by value its folder would come last by rising size and
    // by newest time; it must stay first all the same. The rows are entered as b, a, c, an order
    // no case expects, so a sort that did nothing would fail.
    const std::vector<Row> flatFiles = {{DiffSection::Added, "b", 3, "2020-01-01 00:00:00"},
                                        {DiffSection::Added, "a", 10, "2019-01-01 00:00:00"},
                                        {DiffSection::Added, "c", 1, "2021-01-01 00:00:00"},
                                        {DiffSection::Added, "d/x", 500, "2000-01-01 00:00:00"}};
    const std::vector<Case> cases = {
        {ResultsModel::NameColumn, Qt::AscendingOrder, {"d/", "  x", "a", "b", "c"}},
        {ResultsModel::NameColumn, Qt::DescendingOrder, {"d/", "  x", "c", "b", "a"}},
        {ResultsModel::NewSizeColumn, Qt::AscendingOrder, {"d/", "  x", "c", "b", "a"}},
        {ResultsModel::NewSizeColumn, Qt::DescendingOrder, {"d/", "  x", "a", "b", "c"}},
        {ResultsModel::NewTimeColumn, Qt::DescendingOrder, {"d/", "  x", "c", "b", "a"}},
    };
    // One model serves all the cases, so each sort starts from the order the one before it left.
    ResultsModel model(resultOf(flatFiles));
    for (const Case& c : cases) {
        model.sort(c.column, c.order);
        EXPECT_EQ(shown(model), c.rows) << "column " << c.column << " order " << c.order;
    }
}

TEST(ResultsModel, NextAndPreviousWalkTheShownEntriesInTheViewsOrder) {
    ResultsModel model(resultOf(kTree));
    std::vector<std::string> forward;
    // An invalid start means before the first entry, and the walk ends with an invalid index after
    // the last one. If it wrapped round to the top, this loop would not end.
    for (QModelIndex at = model.nextDifference({}, true); at.isValid();
         at = model.nextDifference(at, true))
        forward.push_back(
            model.shownPath(static_cast<std::size_t>(model.entryAt(at))).toStdString());
    EXPECT_EQ(forward, (std::vector<std::string>{"Doc/Readme", "src/lib/both.c", "src/lib/old.c",
                                                 "src/new.c", "top.txt"}));
    // Backwards from no position, the walk begins at the last entry shown.
    const QModelIndex last = model.nextDifference({}, false);
    EXPECT_EQ(model.shownPath(static_cast<std::size_t>(model.entryAt(last))), "top.txt");
    EXPECT_EQ(
        model.shownPath(static_cast<std::size_t>(model.entryAt(model.nextDifference(last, false)))),
        "src/new.c");
    // From a folder: its first entry forwards, the one before it backwards.
    const QModelIndex src = model.index(1, 0);
    EXPECT_EQ(
        model.shownPath(static_cast<std::size_t>(model.entryAt(model.nextDifference(src, true)))),
        "src/lib/both.c");
    EXPECT_EQ(
        model.shownPath(static_cast<std::size_t>(model.entryAt(model.nextDifference(src, false)))),
        "Doc/Readme");
    // There is no wrapping at the front either: nothing comes before the first entry.
    EXPECT_FALSE(model.nextDifference(model.nextDifference({}, true), false).isValid());
    // An entry's index is found again, and a hidden one has none.
    const QModelIndex oldC = model.indexOfEntry(2);
    // entryAt() gives the entry's number in the result, not its row, so 2 comes back although
    // old.c is the second row in lib/.
    EXPECT_EQ(model.entryAt(oldC), 2);
    EXPECT_EQ(model.parent(oldC).data().toString(), QStringLiteral("lib/"));
    model.setKindShown(ResultKind::OnlyInA, false);
    EXPECT_FALSE(model.indexOfEntry(2).isValid());
}

// Flat rows have no folder above them to tell where a file lies, so each name is the whole path,
// here in the same order as the tree had.
TEST(ResultsModel, FlatListShowsEveryEntryWithItsPath) {
    ResultsModel model(resultOf(kTree));
    model.setFlat(true);
    EXPECT_EQ(shown(model), (std::vector<std::string>{"Doc/Readme", "src/lib/both.c",
                                                      "src/lib/old.c", "src/new.c", "top.txt"}));
    // Even a generous budget yields nothing, since a flat list has no folder rows to open.
    EXPECT_TRUE(model.foldersToOpen(100).empty());
}

// A budget of 5 covers the five entries of kTree, so all three folders open. With 4 it does not,
// and only Doc/ is given, the one folder above the first entry, Doc/Readme.
TEST(ResultsModel, OpensEveryFolderWithinTheBudgetElseOnlyDownToTheFirstEntry) {
    ResultsModel model(resultOf(kTree));
    EXPECT_EQ(model.foldersToOpen(5).size(), 3u);
    const std::vector<QModelIndex> few = model.foldersToOpen(4);
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few[0].data().toString(), QStringLiteral("Doc/"));
}

// Both paths begin with /data/run/, which becomes the root text and is left out of the rows; only
// x/ remains as a folder.
TEST(ResultsModel, WholePathsAreShownBelowTheFolderTheyShare) {
    ResultsModel model(resultOf(
        {{DiffSection::Added, "/data/run/x/new.txt"}, {DiffSection::Deleted, "/data/run/gone.txt"}},
        "compare"));
    EXPECT_EQ(model.rootText(), QStringLiteral("/data/run/"));
    EXPECT_EQ(shown(model), (std::vector<std::string>{"x/", "  new.txt", "gone.txt"}));
    EXPECT_EQ(model.headerData(ResultsModel::OldTimeColumn, Qt::Horizontal).toString(),
              QStringLiteral("之前时间"));
}

TEST(ResultsModel, HostileNamesAreShownAsTextOnOneLine) {
    // The length counts the bytes a, CR, LF, b, 0xFF and tab. CR, LF and tab must each turn into
    // their visible symbol, and 0xFF, which is never valid in UTF-8, into the replacement
    // character.
    const std::string hostile("a\r\nb\xff\t", 6);
    const std::string longName(4096, 'n');
    ResultsModel model(
        resultOf({{DiffSection::OnlyInB, hostile}, {DiffSection::OnlyInB, longName}}));
    EXPECT_EQ(model.index(0, 0).data().toString(), QString::fromUtf8("a\u240D\u240Ab\uFFFD\u2409"));
    // A very long name is handed on whole: the model does not shorten it.
    EXPECT_EQ(model.index(1, 0).data().toString().size(), 4096);
    // DEL has a symbol of its own, U+2421, outside the run that starts at U+2400 and follows the
    // codes of the lower control characters.
    EXPECT_EQ(shownText("\x7f"), QString(QChar(0x2421)));
}

}  // namespace
}  // namespace moheng
