// The two comparisons as values: what each section holds, in order, with the times the
// snapshots know, and a stop that ends them early.

#include "engine/compare/differences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/time_text.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

// Builds small listings by hand, runs the two-folder and the before/after comparison on them, and
// checks the text lines a sink makes of the reported sections and entries. The fixture writes two
// listings as slot files and compares through views of those files, then repeats with the later
// listing, and finally both, taken from memory, expecting the same status and lines. Separate
// tests pin the rules underneath: the reason given for a change, the parsing of time text and the
// letter-case key. Where a whole list of lines is expected, the order of sections and entries is
// checked too.
CompareOptions optionsOf(std::optional<std::int64_t> tolerance, bool hourShifts, bool renames) {
    CompareOptions options;
    options.timeTolerance = tolerance;
    options.ignoreHourShifts = hourShifts;
    options.renames = renames;
    return options;
}

// Times and sizes belong to entries by position, so a list that is given needs one value per
// entry, with kNoTime or kNoSize for an unknown one. A list left out stays empty, and its entries
// then have no known time or size.
Listing listingOf(const Strings& entries, const std::vector<std::int64_t>& times = {},
                  const std::vector<std::int64_t>& sizes = {}) {
    Listing listing;
    for (const std::string& entry : entries) listing.entries.append(entry);
    listing.modifiedSeconds.assign(times.begin(), times.end());
    listing.sizes.assign(sizes.begin(), sizes.end());
    return listing;
}

// Keeps every section and entry as text: "section" lines and "section path old new".
class CollectingSink final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override {
        lines.push_back("[" + std::string(sectionKey(section)) + "]");
    }
    void entry(const Difference& d) override {
        // The bar is written even when a time is missing, so the side stays readable: "x |t" has
        // only a new time, "x t|" only an old one.
        lines.push_back(std::string(sectionKey(d.section)) + " " + std::string(d.path) + " " +
                        std::string(d.oldTime) + "|" + std::string(d.newTime));
    }
    Strings lines;
};

// Keeps what explains an entry: "section path reason oldSize/newSize", and "<-old path"
// for a pair; sizes -1 when unknown.
class ExplainingSink final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override {
        lines.push_back("[" + std::string(sectionKey(section)) + "]");
    }
    void entry(const Difference& d) override {
        std::string line = std::string(sectionKey(d.section)) + " " + std::string(d.path);
        // Only a paired entry has an old path, so an empty one leaves the arrow out.
        if (!d.oldPath.empty()) line += "<-" + std::string(d.oldPath);
        // The key of ChangeReason::None is empty text. Such a line therefore has two spaces before
        // its sizes, as in "added new  -1/6", and the expected strings below depend on that.
        line += " " + std::string(reasonKey(d.reason)) + " " + std::to_string(d.oldSize) + "/" +
                std::to_string(d.newSize);
        lines.push_back(line);
    }
    Strings lines;
};

// Entries match by their whole text: s/k.txt and k.txt differ by folder, y.txt and Y.txt by case,
// so all but the shared y.txt and x.txt are reported. B's leftovers come first, z before k as B
// lists them. No times were given, so both sides of the bar are empty.
TEST(CompareTwoFolders, GivesEachSideWhatTheOtherLacksInListingOrder) {
    const Listing a = listingOf({"s/k.txt", "x.txt", "y.txt", "Y.txt"});
    const Listing b = listingOf({"z.txt", "y.txt", "k.txt", "x.txt"});
    CollectingSink sink;

    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[only-in-b]", "only-in-b z.txt |", "only-in-b k.txt |",
                                   "[only-in-a]", "only-in-a s/k.txt |", "only-in-a Y.txt |"}));
}

TEST(CompareTwoFolders, AStopEndsItBeforeAnyEntry) {
    const Listing a = listingOf({"x.txt"});
    const Listing b = listingOf({"y.txt"});
    std::stop_source stop;
    stop.request_stop();
    CollectingSink sink;

    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, stop.get_token()),
              CompareStatus::Stopped);
    // The first section is begun before the stop is noticed, so its header is there, but neither
    // y.txt nor the second section follows.
    EXPECT_EQ(sink.lines, Strings{"[only-in-b]"});
}

// Each comparison runs on the written slot files and again with one side, then both,
// still in memory: the listings must answer as their files do.
class CompareBeforeAfterTest : public ::testing::Test {
protected:
    // The comma expression makes the "run" folder first and then yields its path, so the folder
    // exists by the time the slot files object is built on it.
    CompareBeforeAfterTest() : files((tree.folder("run"), tree.path("run"))) {}

    // The lambda holds the token by reference, which is fine because compareEachWay runs it before
    // returning. The member sink receives the lines of the file-based run alone; the repeats use
    // sinks of their own.
    CompareStatus compare(const Listing& before, const Listing& after, std::stop_token stop = {}) {
        return compareEachWay(before, after, sink, [&](auto& views, DifferenceSink& into) {
            return compareBeforeAfter(views.first, views.second, into, stop);
        });
    }

    // Same path as compare(), but with options, a token that never stops and the sink that records
    // reasons and sizes.
    CompareStatus explain(const Listing& before, const Listing& after,
                          const CompareOptions& options) {
        return compareEachWay(before, after, explaining, [&](auto& views, DifferenceSink& into) {
            return compareBeforeAfter(views.first, views.second, into, {}, options);
        });
    }

    // Compares whatever the slot files hold now and writes nothing, so a test can first lay down
    // files by hand or damage them. Only the view of slot one is given the index path.
    CompareStatus compareFiles(DifferenceSink& into, const CompareOptions& options = {}) {
        const ProfileFile one = files.read(Slot::One);
        const ProfileFile two = files.read(Slot::Two);
        return compareBeforeAfter(MappedSnapshotView(one, files.path(Slot::Index)),
                                  MappedSnapshotView(two), into, {}, options);
    }

    // Sink is deduced as the concrete type so that the repeats can create an empty one and read
    // its lines. The run callback takes the base class and is called three times. The caller's
    // sink must be empty on entry, or its older lines would make the repeats differ.
    template <typename Sink, typename Compare>
    CompareStatus compareEachWay(const Listing& before, const Listing& after, Sink& into,
                                 const Compare& run) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return a status.
        EXPECT_TRUE(files.write(Slot::One, before, true));
        EXPECT_TRUE(files.write(Slot::Two, after, true));
        const ProfileFile one = files.read(Slot::One);
        const ProfileFile two = files.read(Slot::Two);
        const Snapshot beforeSnapshot(before);
        const Snapshot afterSnapshot(after);
        const MappedSnapshotView oneFile(one, files.path(Slot::Index));
        const MappedSnapshotView twoFile(two);
        const ListingSnapshotView oneInMemory(beforeSnapshot);
        const ListingSnapshotView twoInMemory(afterSnapshot);

        // The pairs hold references to the base class, so one callback serves mapped and in-memory
        // views alike. The views, and the files and snapshots they are built from, are locals
        // declared earlier and outlive every run.
        std::pair<const SnapshotView&, const SnapshotView&> fromFiles{oneFile, twoFile};
        const CompareStatus status = run(fromFiles, into);
        std::pair<const SnapshotView&, const SnapshotView&> afterInMemory{oneFile, twoInMemory};
        std::pair<const SnapshotView&, const SnapshotView&> bothInMemory{oneInMemory, twoInMemory};
        for (auto* views : {&afterInMemory, &bothInMemory}) {
            // A fresh sink for each repeat, so its lines can be compared whole with those of the
            // file run.
            Sink again;
            EXPECT_EQ(run(*views, again), status);
            EXPECT_EQ(again.lines, into.lines)
                << (views == &afterInMemory ? "after" : "both") << " in memory";
        }
        return status;
    }

    // Must stay declared before files: members are built in this order, and the constructor uses
    // the tree to build files. Destruction runs the other way, so the tree goes last.
    testing::TempTree tree;
    SnapshotFiles files;
    CollectingSink sink;
    ExplainingSink explaining;
};

constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// b.txt moved on by an hour and is modified; same.txt kept its time and is not mentioned.
// gone-time.txt has no known old time, so there is nothing to compare and it is left out, although
// its new time is known.
TEST_F(CompareBeforeAfterTest, GivesAddedDeletedAndModifiedWithTheirTimes) {
    const Listing before = listingOf({"/F/a.txt", "/F/b.txt", "/F/same.txt", "/F/gone-time.txt"},
                                     {kT, kT, kT, kNoTime});
    const Listing after = listingOf({"/F/b.txt", "/F/c.txt", "/F/same.txt", "/F/gone-time.txt"},
                                    {kT + 3600, kT + 1, kT, kT});

    EXPECT_EQ(compare(before, after), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[added]", "added /F/c.txt |2023-11-14 22:13:21", "[deleted]",
                                   "deleted /F/a.txt 2023-11-14 22:13:20|", "[modified]",
                                   "modified /F/b.txt 2023-11-14 22:13:20|2023-11-14 23:13:20"}));
}

// The two names carry times 100 seconds apart. If a lookup ignored case, xt_mark.h would find
// xt_MARK.h and turn up as modified, or not at all, instead of deleted.
TEST_F(CompareBeforeAfterTest, NamesThatDifferOnlyInCaseAreTwoFiles) {
    const Listing before = listingOf({"/d/xt_MARK.h", "/d/xt_mark.h"}, {kT - 100, kT});
    const Listing after = listingOf({"/d/xt_MARK.h"}, {kT - 100});

    EXPECT_EQ(compare(before, after), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[added]", "[deleted]",
                                   "deleted /d/xt_mark.h 2023-11-14 22:13:20|", "[modified]"}));
}

// The stop is requested before the comparison starts, so just the first header arrives. The
// in-memory repeats share the token and must stop at the same point.
TEST_F(CompareBeforeAfterTest, AStopEndsIt) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(compare(listingOf({"/a"}, {kT}), listingOf({"/b"}, {kT}), stop.get_token()),
              CompareStatus::Stopped);
    EXPECT_EQ(sink.lines, Strings{"[added]"});
}

TEST_F(CompareBeforeAfterTest, AListingInMemoryAnswersAsItsWrittenFile) {
    // Names the files escape, a name listed twice (its section keeps the last listing's
    // time), and entries whose time or size is unknown.
    const Listing before =
        listingOf({" lead.txt", "50%25.txt", "a]b", "twice", "cr\r", "twice", "gone"},
                  {kT, kT, kT, kT, kT, kT + 5, kT}, {1, 2, 3, 4, 5, 6, 7});
    // Traced with a tolerance of 1: " lead.txt" moved by 1 and is forgiven. "twice" goes from kT+5
    // to kT+7, a shift of 2, with size 6 against 4, hence content; its first listing would have
    // given 4/4 and touched. "a]b" has no new time and is skipped. "cr\r" moved by 9 but lacks a
    // new size, so it is modified without a reason.
    const Listing after =
        listingOf({" lead.txt", "50%25.txt", "a]b", "twice", "cr\r", "new"},
                  {kT + 1, kT, kNoTime, kT + 7, kT + 9, kT}, {1, 2, 3, 4, kNoSize, 6});

    EXPECT_EQ(explain(before, after, optionsOf(1, false, false)), CompareStatus::Done);
    EXPECT_EQ(
        explaining.lines,
        (Strings{"[added]", "added new  -1/6", "[deleted]", "deleted gone  7/-1", "[modified]",
                 "modified twice content 6/4", "modified cr\r  5/-1", "[modified-within-tolerance]",
                 "modified-within-tolerance  lead.txt rounding 1/1"}));
}

// Both slots are written properly first, so the index is the one thing at fault. A folder then
// takes its path: something exists there, but it cannot be read as a file. The test calls
// compareFiles because compareEachWay would write the slots again.
TEST_F(CompareBeforeAfterTest, AnIndexThatCannotBeReadIsNotAnEmptyOne) {
    EXPECT_TRUE(files.write(Slot::One, listingOf({"/a"}, {kT}), true));
    EXPECT_TRUE(files.write(Slot::Two, listingOf({"/b"}, {kT}), true));
    tree.remove("run/dirsnap3.ini");
    tree.folder("run/dirsnap3.ini");

    EXPECT_EQ(compareFiles(sink), CompareStatus::IndexNotRead);
}

// The rows show an order of precedence. An unknown size on either side gives None, and differing
// sizes give Content, whatever the shift. With equal sizes, up to 2 seconds is Rounding, and whole
// hours from 1 to 24, give or take 2 seconds, are HourShift. The rest is Touched.
TEST(ExplainChange, GivesTheReasonForEachShiftAndSize) {
    constexpr std::int64_t kHour = 3600;
    struct Row {
        // New time minus old time, so a negative value means the later snapshot holds the earlier
        // time.
        std::int64_t delta;
        std::int64_t oldSize;
        std::int64_t newSize;
        ChangeReason reason;
    };
    // Both edges of the 2-second slack are covered: 2 * 3600 - 2 = 7198 still counts as two hours,
    // while 3600 - 3 = 3597 misses one hour by 3 and is Touched.
    const Row rows[] = {
        {1, 10, 10, ChangeReason::Rounding},
        {-2, 10, 10, ChangeReason::Rounding},
        {3, 10, 10, ChangeReason::Touched},
        {kHour, 10, 10, ChangeReason::HourShift},
        {-kHour, 10, 10, ChangeReason::HourShift},
        {kHour + 2, 10, 10, ChangeReason::HourShift},
        {2 * kHour - 2, 10, 10, ChangeReason::HourShift},
        {kHour + 5, 10, 10, ChangeReason::Touched},  // an hour and 5 s is no shift
        {kHour - 3, 10, 10, ChangeReason::Touched},
        {kHour / 2, 10, 10, ChangeReason::Touched},
        // A shift is of whole hours up to a day; a day later or a month later is a rewrite.
        {24 * kHour, 10, 10, ChangeReason::HourShift},
        {-24 * kHour - 2, 10, 10, ChangeReason::HourShift},
        {25 * kHour, 10, 10, ChangeReason::Touched},
        {24 * kHour + 3, 10, 10, ChangeReason::Touched},
        {30 * 24 * kHour, 10, 10, ChangeReason::Touched},
        {kHour, 10, 11, ChangeReason::Content},
        {1, 0, 11, ChangeReason::Content},
        {kHour, kNoSize, 10, ChangeReason::None},  // a snapshot without sizes
        {kHour, 10, kNoSize, ChangeReason::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delta);
        EXPECT_EQ(explainChange(kT, kT + row.delta, row.oldSize, row.newSize), row.reason);
    }
}

TEST(ParseTimeText, ReadsWhatTimeTextWritesAndNothingElse) {
    // Besides the epoch and a leap day, the values include the last second of 2099 and a day
    // before 1970, so negative times must survive the round trip as well.
    for (const std::int64_t t : {std::int64_t{0}, kT, std::int64_t{951782400} /* 2000-02-29 */,
                                 std::int64_t{4102444799}, std::int64_t{-86400}}) {
        EXPECT_EQ(parseTimeText(timeText(t)), t) << timeText(t);
    }
    // Several of these have the right length of 19 characters and fail only on content: month 13,
    // hour 24, second 60, 29 February in a common year, 31 April, a sign in place of a digit. The
    // last one has a one-digit hour and a trailing space that makes up the length, so a length
    // check alone would let it through.
    for (const char* bad : {"", "2023-11-14T22:13:20", "2023-13-01 00:00:00", "2023-11-14 24:00:00",
                            "2023-11-14 22:13", "20x3-11-14 22:13:20", "2023-11-14 22:13:20 ",
                            "2023-02-29 00:00:00", "2023-04-31 12:00:00", "2023-11-14 22:13:60",
                            "+023-11-14 22:13:20", "-023-11-14 22:13:20", "2023-11-14 2:13:20 "}) {
        EXPECT_EQ(parseTimeText(bad), std::nullopt) << bad;
    }
}

// With default options nothing is forgiven: rounding and hour-shift entries stay under [modified],
// and no tolerance or rename section is begun. /F/hour5 is 3605 seconds on, 5 past the hour, and
// so touched. /F/content moved by just 5 seconds, but its size grew from 10 to 11, which decides
// the reason.
TEST_F(CompareBeforeAfterTest, GivesEachModifiedEntryItsSizesAndReason) {
    const Strings names = {"/F/round", "/F/hour", "/F/hour5", "/F/content", "/F/touch30"};
    const Listing before = listingOf(names, {kT, kT, kT, kT, kT}, {10, 10, 10, 10, 10});
    const Listing after =
        listingOf(names, {kT + 1, kT + 3600, kT + 3605, kT + 5, kT + 30}, {10, 10, 10, 11, 10});

    EXPECT_EQ(explain(before, after, {}), CompareStatus::Done);
    EXPECT_EQ(explaining.lines,
              (Strings{"[added]", "[deleted]", "[modified]", "modified /F/round rounding 10/10",
                       "modified /F/hour hour-shift 10/10", "modified /F/hour5 touched 10/10",
                       "modified /F/content content 10/11", "modified /F/touch30 touched 10/10"}));
}

TEST_F(CompareBeforeAfterTest, TheTimeOptionsMoveForgivenEntriesToTheirOwnSection) {
    const Strings names = {"/F/round", "/F/hour", "/F/hour5", "/F/content", "/F/touch30"};
    const Listing before = listingOf(names, {kT, kT, kT, kT, kT}, {10, 10, 10, 10, 10});
    const Listing after =
        listingOf(names, {kT + 1, kT + 3600, kT + 3605, kT + 5, kT + 30}, {10, 10, 10, 11, 10});
    // The paths expected in each of the two sections, in the order they are reported.
    struct Row {
        CompareOptions options;
        Strings modified;
        Strings forgiven;
    };
    // Tolerance and hour shifts work independently and add up. A tolerance of 30 includes its own
    // limit, so /F/touch30 is forgiven. Hour shifts alone forgive /F/hour but not the 1-second
    // /F/round, and the last row forgives both.
    const Row rows[] = {
        {optionsOf(2, false, false),
         {"/F/hour", "/F/hour5", "/F/content", "/F/touch30"},
         {"/F/round"}},
        // A size change is never forgiven, however close the times.
        {optionsOf(30, false, false),
         {"/F/hour", "/F/hour5", "/F/content"},
         {"/F/round", "/F/touch30"}},
        {optionsOf(std::nullopt, true, false),
         {"/F/round", "/F/hour5", "/F/content", "/F/touch30"},
         {"/F/hour"}},
        {optionsOf(2, true, false),
         {"/F/hour5", "/F/content", "/F/touch30"},
         {"/F/round", "/F/hour"}},
    };
    for (const Row& row : rows) {
        // The fixture's sink keeps its lines between calls, and compareEachWay compares them whole
        // with a fresh sink's, so leftovers from the previous row would fail the next one.
        explaining.lines.clear();
        ASSERT_EQ(explain(before, after, row.options), CompareStatus::Done);
        Strings modified;
        Strings forgiven;
        for (const std::string& line : explaining.lines) {
            // Takes the text between the first and second space, which works because these paths
            // contain none. In "modified /F/hour hour-shift 10/10" the spaces are at 8 and 16, so
            // 7 characters are taken from position 9. For a header without spaces the unsigned
            // arithmetic wraps round and yields the whole line, which neither test below accepts.
            const std::string path = line.substr(
                line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
            // The trailing space matters: without it, lines of modified-within-tolerance would
            // match here too.
            if (line.starts_with("modified ")) modified.push_back(path);
            if (line.starts_with("modified-within-tolerance ")) forgiven.push_back(path);
        }
        EXPECT_EQ(modified, row.modified);
        EXPECT_EQ(forgiven, row.forgiven);
        // The section is begun even when it ends up empty, after the modified one.
        const auto section = std::find(explaining.lines.begin(), explaining.lines.end(),
                                       "[modified-within-tolerance]");
        // Fatal, so that the position below is not worked out from the end iterator when the
        // header is missing.
        ASSERT_NE(section, explaining.lines.end());
        // Nothing is added or deleted here, so the headers [added], [deleted] and [modified] stand
        // at 0, 1 and 2; a position above 2 is after [modified].
        EXPECT_GT(section - explaining.lines.begin(), 2);
    }
}

// The times are 1 second apart, well inside the tolerance of 5, so with known equal sizes the
// entry would be forgiven. It stays under [modified], with -1 for both sizes and no reason.
TEST_F(CompareBeforeAfterTest, FilesWithoutTheSizeKeyStillCompareWithoutReasons) {
    // As written before sizes were kept: the marker and the time only.
    tree.file("run/dirsnap1.ini", "[/d/x]\n墨衡=dirsnap1314\n修改时间=2020-01-01 00:00:00\n");
    tree.file("run/dirsnap2.ini", "[/d/x]\n墨衡=dirsnap1314\n修改时间=2020-01-01 00:00:01\n");
    tree.file("run/dirsnap3.ini", "[/d/x]\n");

    EXPECT_EQ(compareFiles(explaining, optionsOf(5, true, false)), CompareStatus::Done);
    // Unknown sizes prove nothing, so nothing is forgiven.
    EXPECT_EQ(explaining.lines, (Strings{"[added]", "[deleted]", "[modified]",
                                         "modified /d/x  -1/-1", "[modified-within-tolerance]"}));
}

// A pair leaves both [added] and [deleted], which come first, so pairing has to be settled before
// the first entry is reported. A case rename needs no equal time: Readme.TXT is 7 seconds on and
// is still paired, as touched. The move of x.bin keeps name, size and time, while z changed size
// from 1 to 2 and stays unpaired. Q.txt could become q.txt or q.TXT, so all three stay where they
// are.
TEST_F(CompareBeforeAfterTest, RenamesPairTheLeftoversByEachRule) {
    const std::string nfd = "/F/cafe\xcc\x81.txt";  // e + combining acute
    // The same visible name with é as a single character. The bytes differ from the form above, so
    // a plain comparison sees two files.
    const std::string nfc = "/F/caf\xc3\xa9.txt";
    const Listing before = listingOf({"/F/Readme.TXT", nfd, "/F/a/x.bin", "/F/p/y.bin",
                                      "/F/q/y.bin", "/F/s/z", "/F/Q.txt", "/F/same"},
                                     {kT, kT, kT, kT, kT, kT, kT, kT}, {1, 2, 5, 7, 7, 1, 3, 4});
    const Listing after = listingOf({"/F/readme.txt", nfc, "/F/b/x.bin", "/F/r/y.bin", "/F/t/z",
                                     "/F/q.txt", "/F/q.TXT", "/F/same"},
                                    {kT + 7, kT, kT, kT, kT, kT, kT, kT}, {1, 2, 5, 7, 2, 3, 3, 4});

    EXPECT_EQ(explain(before, after, optionsOf(std::nullopt, false, true)), CompareStatus::Done);
    EXPECT_EQ(explaining.lines,
              (Strings{"[added]",
                       // Two candidates on one side: paired with neither.
                       "added /F/r/y.bin  -1/7", "added /F/t/z  -1/2", "added /F/q.txt  -1/3",
                       "added /F/q.TXT  -1/3", "[deleted]", "deleted /F/p/y.bin  7/-1",
                       "deleted /F/q/y.bin  7/-1", "deleted /F/s/z  1/-1", "deleted /F/Q.txt  3/-1",
                       "[modified]", "[renamed-case]",
                       "renamed-case /F/readme.txt<-/F/Readme.TXT touched 1/1", "[renamed-unicode]",
                       "renamed-unicode " + nfc + "<-" + nfd + "  2/2", "[moved]",
                       "moved /F/b/x.bin<-/F/a/x.bin  5/5"}));
}

// Letter case is a property of characters of the names' set, never of the trail byte of a
// double-byte character: under GBK, 癆 (b0 41) and 癮 (b0 61) are two names, while the
// full-width Ａ and ａ are one letter in two cases. A name not valid in the set pairs with
// nothing.
TEST(LetterCaseKey, ComparesCharactersOfTheNamesSet) {
    EXPECT_EQ(letterCaseKey("ReadMe.TXT", "UTF-8"), letterCaseKey("readme.txt", "UTF-8"));
    // The first letter is É on one side and é on the other, so case folding has to reach beyond
    // ASCII.
    EXPECT_EQ(letterCaseKey("\xc3\x89t\xc3\xa9", "UTF-8"),
              letterCaseKey("\xc3\xa9t\xc3\xa9", "UTF-8"));
    // In UTF-8, b0 can only continue a character, not begin one, so the name is invalid and has no
    // key.
    EXPECT_EQ(letterCaseKey("\xb0\x41", "UTF-8"), std::nullopt);
    EXPECT_EQ(letterCaseKey("ReadMe.TXT", "GBK"), letterCaseKey("readme.txt", "GBK"));
    // Checked first because a missing key also differs from a real one, and the inequality below
    // would then pass for the wrong reason.
    ASSERT_TRUE(letterCaseKey("\xb0\x41", "GBK"));
    EXPECT_NE(letterCaseKey("\xb0\x41", "GBK"), letterCaseKey("\xb0\x61", "GBK"));
    EXPECT_EQ(letterCaseKey("\xa3\xc1", "GBK"), letterCaseKey("\xa3\xe1", "GBK"));
    EXPECT_EQ(letterCaseKey("\xff\x41", "GBK"), std::nullopt);
}

// Under this test's locale the names are UTF-8: GBK bytes are not valid in it, so their
// trail bytes are never folded into a pair.
TEST_F(CompareBeforeAfterTest, TrailBytesOfAnotherSetAreNoLetters) {
    // The trail bytes are 41 and 61, the codes of A and a. Size and time are equal, so folding
    // single bytes would report this as a case rename.
    const Listing before = listingOf({"/F/\xb0\x41"}, {kT}, {1});
    const Listing after = listingOf({"/F/\xb0\x61"}, {kT}, {1});
    EXPECT_EQ(explain(before, after, optionsOf(std::nullopt, false, true)), CompareStatus::Done);
    // With renames on, the three rename sections are begun even when nothing is paired.
    EXPECT_EQ(explaining.lines, (Strings{"[added]", "added /F/\xb0\x61  -1/1", "[deleted]",
                                         "deleted /F/\xb0\x41  1/-1", "[modified]",
                                         "[renamed-case]", "[renamed-unicode]", "[moved]"}));
}

// These two names would pair as a case rename if the option were on. With it off they stay added
// and deleted, and the rename sections are not begun at all.
TEST_F(CompareBeforeAfterTest, WithoutRenamesNothingIsPaired) {
    const Listing before = listingOf({"/F/A.txt"}, {kT}, {1});
    const Listing after = listingOf({"/F/a.txt"}, {kT}, {1});
    EXPECT_EQ(explain(before, after, {}), CompareStatus::Done);
    EXPECT_EQ(explaining.lines, (Strings{"[added]", "added /F/a.txt  -1/1", "[deleted]",
                                         "deleted /F/A.txt  1/-1", "[modified]"}));
}

// A is the old side and B the new one, so a pair reads as B's path, then A's. The case rule covers
// the folder part too: Sub/x.txt pairs with sub/x.txt. In A, m.bin and n.bin share size and time,
// so the file name is what ties two/m.bin to one/m.bin.
TEST(CompareTwoFolders, RenamesPairOnlyInBWithOnlyInA) {
    const Listing a =
        listingOf({"Sub/x.txt", "one/m.bin", "one/n.bin", "kept"}, {kT, kT, kT, kT}, {1, 9, 9, 1});
    const Listing b = listingOf({"sub/x.txt", "two/m.bin", "two/n.bin", "kept"},
                                {kT, kT, kT + 1, kT}, {1, 9, 9, 1});
    ExplainingSink sink;

    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, {},
                                optionsOf(std::nullopt, false, true)),
              CompareStatus::Done);
    // n.bin's time moved on, so it is no move.
    EXPECT_EQ(sink.lines, (Strings{"[only-in-b]", "only-in-b two/n.bin  -1/9", "[only-in-a]",
                                   "only-in-a one/n.bin  9/-1", "[renamed-case]",
                                   "renamed-case sub/x.txt<-Sub/x.txt  1/1", "[renamed-unicode]",
                                   "[moved]", "moved two/m.bin<-one/m.bin  9/9"}));
}

}  // namespace
}  // namespace moheng
