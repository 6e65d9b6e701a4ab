// Snapshot jobs and the comparison of two snapshots: the report, the messages and the
// controls enabled on every path.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/content/content_hash.h"
#include "engine/jobs/jobs.h"
#include "tests/engine/jobs_test_util.h"

namespace moheng {
namespace {

using testing::BadResult;
using testing::informCall;
using testing::readFile;
using testing::TempTree;

constexpr std::int64_t kT = 1'700'000'000;

const testing::ReportEndings kEndings = testing::reportEndings("unlock mode-one");
const std::vector<std::string>& kCompletedCalls = kEndings.completed;
const std::vector<std::string>& kIncompleteCalls = kEndings.incomplete;
const std::vector<std::string>& kReportFailedCalls = kEndings.reportFailed;
const std::vector<std::string> kFlatSnapshotCalls = {
    "lock", informCall(text::kDone, text::kCompletionTitle), "unlock snapshot"};
const std::vector<std::string> kRecursiveSnapshotCalls = {
    "lock", "unlock snapshot", informCall(text::kDoneRecursiveSnapshot, text::kRefusalTitle)};

struct TimedFile {
    std::string path;  // below the compared folder
    std::int64_t seconds = kT;
    long nanoseconds = 0;
};

// A folder "F" in a temporary tree, snapshot files in "run", and the report "report.txt".
class BeforeAfter : public ::testing::Test {
protected:
    BeforeAfter() : rig(tree), folder(tree.path("F")), result(tree.path("report.txt")) {}

    std::string full(const std::string& relative) const { return folder + "/" + relative; }

    void put(const TimedFile& file) {
        tree.file("F/" + file.path);
        const struct timespec times[2] = {{file.seconds, file.nanoseconds},
                                          {file.seconds, file.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, full(file.path).c_str(), times, 0), 0);
    }
    void replaceFolder(const std::vector<TimedFile>& files) {
        tree.remove("F");
        tree.folder("F");
        for (const TimedFile& file : files) put(file);
    }

    JobOutcome snapshot(Slot slot, bool recursive) {
        return runSnapshotJob({slot, folder, recursive}, rig.context).outcome;
    }
    JobOutcome compare() { return compareSnapshots({result}, rig.context).outcome; }
    void forget() {
        rig.host.clear();
        rig.editor.opened.clear();
    }

    // The whole report, entries given below the folder.
    std::string report(const std::vector<std::string>& added,
                       const std::vector<std::string>& deleted,
                       const std::vector<std::string>& modified) const {
        std::string out;
        const auto section = [&](std::string_view heading, const std::vector<std::string>& items) {
            out += testing::reportText({heading});
            // An escaped name's mark stands before the whole path.
            const std::string mark(text::kEscapedNameMark);
            for (const std::string& item : items) {
                out += item.starts_with(mark) ? mark + full(item.substr(mark.size())) : full(item);
                out += "\r\n";
            }
        };
        section(text::kHeadingAdded, added);
        section(text::kHeadingDeleted, deleted);
        section(text::kHeadingModified, modified);
        return out;
    }

    std::string snapshotBytes() const {
        const SnapshotFiles& files = rig.context.snapshots;
        return readFile(files.path(Slot::One)) + "|" + readFile(files.path(Slot::Two)) + "|" +
               readFile(files.path(Slot::Index));
    }

    TempTree tree;
    testing::JobRig rig;
    std::string folder;
    std::string result;
};

struct CompareCase {
    std::string name;
    bool recursive;
    std::vector<TimedFile> before;
    std::vector<TimedFile> after;
    std::vector<std::string> added;
    std::vector<std::string> deleted;
    std::vector<std::string> modified;
};

void PrintTo(const CompareCase& row, std::ostream* out) { *out << row.name; }

class CompareReport : public BeforeAfter, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareReport, ListsAddedDeletedModified) {
    const CompareCase& row = GetParam();
    replaceFolder(row.before);
    ASSERT_EQ(snapshot(Slot::One, row.recursive), JobOutcome::Completed);
    replaceFolder(row.after);
    ASSERT_EQ(snapshot(Slot::Two, row.recursive), JobOutcome::Completed);
    forget();

    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), report(row.added, row.deleted, row.modified));
    EXPECT_EQ(rig.host.calls(), kCompletedCalls);
    EXPECT_EQ(rig.editor.opened, std::vector<std::string>{result});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareReport,
    ::testing::Values(
        CompareCase{"AddDeleteModify",
                    false,
                    {{"a.txt"}, {"b.txt"}},
                    {{"b.txt", kT + 60}, {"c.txt"}},
                    {"c.txt"},
                    {"a.txt"},
                    {"b.txt"}},
        CompareCase{"SameSecondIsUnchanged",
                    false,
                    {{"b.txt", kT, 0}},
                    {{"b.txt", kT, 999'999'999}},
                    {},
                    {},
                    {}},
        CompareCase{"NextSecondIsModified",
                    false,
                    {{"b.txt", kT, 999'999'999}},
                    {{"b.txt", kT + 1, 0}},
                    {},
                    {},
                    {"b.txt"}},
        CompareCase{"EarlierTimeIsModified",
                    false,
                    {{"b.txt"}},
                    {{"b.txt", kT - 86'400}},
                    {},
                    {},
                    {"b.txt"}},
        // Letter case: names match byte for byte, so a case-only rename adds one file and
        // deletes another, and of two names that differ only in case each keeps its own.
        CompareCase{"CaseOnlyRename", false, {{"b.txt"}}, {{"B.TXT"}}, {"B.TXT"}, {"b.txt"}, {}},
        CompareCase{"CaseOnlyRenameAndTouch",
                    false,
                    {{"b.txt"}},
                    {{"B.TXT", kT + 5}},
                    {"B.TXT"},
                    {"b.txt"},
                    {}},
        CompareCase{"CaseTwinDeleted",
                    false,
                    {{"xt_MARK.h", kT - 86'400}, {"xt_mark.h"}},
                    {{"xt_MARK.h", kT - 86'400}},
                    {},
                    {"xt_mark.h"},
                    {}},
        // Added follows snapshot [2]'s order: subfolders breadth-first, the top files last.
        CompareCase{"AddedInSnapshotTwoOrder",
                    true,
                    {{"top.txt"}},
                    {{"top.txt"}, {"a.txt"}, {"s/x.txt"}, {"s/d/y.txt"}},
                    {"s/x.txt", "s/d/y.txt", "a.txt"},
                    {},
                    {}},
        // Deleted and modified follow snapshot [1]'s order.
        CompareCase{"DeletedAndModifiedInSnapshotOneOrder",
                    true,
                    {{"z.txt"}, {"s/m.txt"}, {"s/gone.txt"}, {"t/gone2.txt"}},
                    {{"z.txt", kT + 1}, {"s/m.txt", kT + 1}},
                    {},
                    {"s/gone.txt", "t/gone2.txt"},
                    {"s/m.txt", "z.txt"}},
        CompareCase{"FlatLeavesSubfoldersOut",
                    false,
                    {{"a.txt"}, {"s/x.txt"}},
                    {{"a.txt"}, {"s/y.txt"}, {"t/z.txt"}},
                    {},
                    {},
                    {}},
        CompareCase{"HostileNames",
                    false,
                    {{"m]od.txt"}, {"del\n.txt"}, {" keep.txt"}, {"%25.txt"}},
                    {{"m]od.txt", kT + 1},
                     {" keep.txt"},
                     {"%25.txt"},
                     {"%.txt"},
                     {"new%.txt"},
                     {"\xff;=[.txt"}},
                    {"%.txt", "new%.txt", "\xff;=[.txt"},
                    {"（转义）del\\n.txt"},  // escaped in the text report
                    {"m]od.txt"}}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// The scenario of a user: snapshot, change the folder in place, snapshot, compare.
class BeforeAfterFlow : public BeforeAfter {
protected:
    void takeFirstAndSecond() {
        put({"a.txt"});
        put({"b.txt"});
        ASSERT_EQ(snapshot(Slot::One, false), JobOutcome::Completed);
        tree.remove("F/a.txt");
        put({"b.txt", kT + 60});
        put({"c.txt"});
        ASSERT_EQ(snapshot(Slot::Two, false), JobOutcome::Completed);
        forget();
    }
};

// The report depends only on the two snapshots: comparing again repeats it.
TEST_F(BeforeAfterFlow, ComparingTwiceGivesTheSameReport) {
    takeFirstAndSecond();
    const std::string expected = report({"c.txt"}, {"a.txt"}, {"b.txt"});

    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), expected);
    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), expected);

    std::vector<std::string> twice = kCompletedCalls;
    twice.insert(twice.end(), kCompletedCalls.begin(), kCompletedCalls.end());
    EXPECT_EQ(rig.host.calls(), twice);
    EXPECT_EQ(rig.editor.opened, (std::vector<std::string>{result, result}));
}

// Snapshot [1] saved to a file is the slot as taken, not a new walk: what changed after it
// was taken shows when the saved file is compared with the folder, and nothing else does,
// with hashes (a rewrite that keeps its time and size) as without.
TEST_F(BeforeAfterFlow, SlotOneSavedAsTakenComparesAsItWouldAsSnapshotOne) {
    // A saved snapshot's report names its entries below the folder.
    const auto below = [](const std::vector<std::string>& added,
                          const std::vector<std::string>& deleted,
                          const std::vector<std::string>& modified) {
        std::string out;
        const auto section = [&](std::string_view heading, const std::vector<std::string>& items) {
            out += testing::reportText({heading});
            for (const std::string& item : items) out += item + "\r\n";
        };
        section(text::kHeadingAdded, added);
        section(text::kHeadingDeleted, deleted);
        section(text::kHeadingModified, modified);
        return out;
    };
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "plain");
        replaceFolder({{"a.txt"}, {"sub/b.txt"}, {"old.txt"}});
        std::optional<HashKind> hash;
        if (hashed) hash = HashKind::Xxh128;
        SnapshotRequest first{Slot::One, folder, true, {"*.tmp"}};
        first.hash = hash;
        tree.file("F/skip.tmp");
        ASSERT_EQ(runSnapshotJob(first, rig.context).outcome, JobOutcome::Completed);
        const std::string saved = tree.path(hashed ? "hashed.snapshot" : "plain.snapshot");
        const std::string slotBefore = snapshotBytes();

        // Changed after the snapshot, before the save: a new walk would hide both.
        tree.remove("F/old.txt");
        put({"new.txt"});
        ASSERT_EQ(saveSlotOne({saved, {"*.tmp"}}, rig.context).outcome, JobOutcome::Completed);
        EXPECT_EQ(snapshotBytes(), slotBefore) << "the slots are left as they are";
        ASSERT_EQ(compareWithSaved({saved, folder, result}, rig.context).outcome,
                  JobOutcome::Completed);
        EXPECT_EQ(readFile(result), below({"new.txt"}, {"old.txt"}, {}));

        // The folder as it was then: no differences.
        put({"old.txt"});
        tree.remove("F/new.txt");
        ASSERT_EQ(compareWithSaved({saved, folder, result}, rig.context).outcome,
                  JobOutcome::Completed);
        EXPECT_EQ(readFile(result), below({}, {}, {}));

        // Rewritten with its size and time kept: only the saved hashes tell.
        tree.file("F/a.txt", "y");  // "x" before
        tree.setTime("F/a.txt", kT);
        SinceRequest since{saved, folder, result};
        since.verifyAll = true;
        ASSERT_EQ(compareWithSaved(since, rig.context).outcome, JobOutcome::Completed);
        EXPECT_EQ(readFile(result), hashed ? below({}, {}, {"a.txt"}) : below({}, {}, {}));
        forget();
    }
}

// Without snapshot [1] there is nothing to save, and no file is written.
TEST_F(BeforeAfterFlow, SavingAMissingSlotOneFailsAndWritesNothing) {
    const std::string saved = tree.path("x.snapshot");
    const JobResult got = saveSlotOne({saved}, rig.context);
    EXPECT_EQ(got.outcome, JobOutcome::Failed);
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// Each slot file is read with its keys in the character set it records, so a snapshot
// taken under a GBK locale compares with one taken under UTF-8; a set that cannot be
// converted fails the comparison instead of showing everything as added.
TEST_F(BeforeAfterFlow, SlotsWrittenUnderAnotherCharacterSetCompareAlike) {
    takeFirstAndSecond();
    const std::string expected = report({"c.txt"}, {"a.txt"}, {"b.txt"});
    const std::string slotOne = rig.context.snapshots.path(Slot::One);
    const std::string written = readFile(slotOne);
    ASSERT_NE(written.find("; encoding=UTF-8\n"), std::string::npos) << written;
    const auto rewrite = [&](const std::string& encoding) {
        std::string text = written;
        const auto swap = [&](std::string_view from, const std::string& to) {
            for (std::size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        swap("; encoding=UTF-8", "; encoding=" + encoding);
        for (const std::string_view key : {text::kMarkerKey, text::kTimeKey, text::kSizeKey})
            swap(key, toEncodingText(key, encoding).value_or(std::string(key)));
        tree.file("run/dirsnap1.ini", testing::resealed(text));
    };

    rewrite("GBK");
    ASSERT_EQ(readFile(slotOne).find(text::kMarkerKey), std::string::npos);  // no UTF-8 key left
    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), expected);

    rewrite("NO-SUCH-SET");
    forget();
    const JobResult failed = compareSnapshots({result}, rig.context);
    EXPECT_EQ(failed.outcome, JobOutcome::Failed);
    EXPECT_EQ(failed.message, std::string(text::kSnapshotsIncomplete) + "\n快照[1]“" + slotOne +
                                  "”的编码“NO-SUCH-SET”无法转换");
}

// A stop asked for before the comparison (the window closing): nothing is told or
// written, no editor opens, and the controls still come back.
TEST_F(BeforeAfterFlow, StoppedComparisonWritesAndTellsNothing) {
    takeFirstAndSecond();
    std::stop_source stop;
    stop.request_stop();
    const JobContext context{rig.context.snapshots, rig.host, rig.editor, stop.get_token()};
    EXPECT_EQ(compareSnapshots({result}, context).outcome, JobOutcome::Stopped);
    EXPECT_EQ(rig.host.calls(), (std::vector<std::string>{"unlock mode-one"}));
    EXPECT_FALSE(testing::fileExists(result));
    EXPECT_TRUE(rig.editor.opened.empty());
}

// A slot 2 older than slot 1 is no "after" of it: snapshot [1] taken again after snapshot
// [2] (or by a recording that ended before its snapshot [2]) is refused, saying to take
// snapshot [2]; so is an index of another snapshot [1]. Snapshot [2] taken again compares.
TEST_F(BeforeAfterFlow, ASlotTwoOlderThanSlotOneIsNeverCompared) {
    const SnapshotFiles& files = rig.context.snapshots;
    const std::string taken2 = std::string(text::kSnapshotsIncomplete) + "\n快照[2]“" +
                               files.path(Slot::Two) + "”在快照[1]之前获取，请先获取快照[2]";
    const std::string otherIndex = std::string(text::kSnapshotsIncomplete) + "\n快照索引“" +
                                   files.path(Slot::Index) +
                                   "”不属于现在的快照[1]，请重新获取快照[1]";
    takeFirstAndSecond();  // [2] holds b (kT + 60) and c
    const std::string firstIndex = readFile(files.path(Slot::Index));
    tree.remove("F/c.txt");
    put({"d.txt"});
    tree.file("report.txt", "earlier");

    ASSERT_EQ(snapshot(Slot::One, false), JobOutcome::Completed);
    forget();
    JobResult refused = compareSnapshots({result}, rig.context);
    EXPECT_EQ(refused.outcome, JobOutcome::Failed);
    EXPECT_EQ(refused.message, taken2);
    EXPECT_EQ(rig.host.calls(),
              (std::vector<std::string>{"lock",
                                        informCall(text::kSnapshotsIncomplete, text::kRefusalTitle),
                                        "unlock mode-one"}));
    EXPECT_EQ(readFile(result), "earlier");
    EXPECT_TRUE(rig.editor.opened.empty());

    ASSERT_EQ(snapshot(Slot::Two, false), JobOutcome::Completed);
    const std::string secondIndex = readFile(files.path(Slot::Index));
    tree.file("run/dirsnap3.ini", firstIndex);
    refused = compareSnapshots({result}, rig.context);
    EXPECT_EQ(refused.message, otherIndex);
    EXPECT_EQ(readFile(result), "earlier");

    tree.file("run/dirsnap3.ini", secondIndex);
    forget();
    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), report({}, {}, {}));
    EXPECT_EQ(rig.host.calls(), kCompletedCalls);
}

// A slot file that is not whole as written (cut short by a crash, a bit turned on the
// disk, emptied, or from a version that sealed none) is refused, saying which and why,
// before anything of it is reported; the earlier report stays.
TEST_F(BeforeAfterFlow, ADamagedSlotFileIsRefusedAndNeverCompared) {
    struct Damage {
        const char* name;
        std::function<std::string(std::string)> apply;
    };
    const Damage damages[] = {
        {"a bit turned in a name",
         [](std::string t) {
             t[t.find("b.txt")] ^= 0x01;
             return t;
         }},
        {"a bit turned in the middle",
         [](std::string t) {
             t[t.size() / 2] ^= 0x10;
             return t;
         }},
        {"cut in the middle", [](std::string t) { return t.substr(0, t.size() / 2); }},
        {"cut before its checksum", [](std::string t) { return t.substr(0, t.rfind("; xxh3=")); }},
        {"its last byte gone", [](std::string t) { return t.substr(0, t.size() - 1); }},
        {"empty", [](std::string) { return std::string(); }},
        {"no seal, as older versions wrote",
         [](std::string t) { return t.substr(0, t.rfind("; entries=")); }},
        {"a section after the seal", [](std::string t) { return t + "[x]\n"; }},
    };
    takeFirstAndSecond();
    tree.file("report.txt", "earlier");
    const SnapshotFiles& files = rig.context.snapshots;
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
        const std::string path = files.path(slot);
        const std::string whole = readFile(path);
        const std::string who = slot == Slot::One   ? "快照[1]"
                                : slot == Slot::Two ? "快照[2]"
                                                    : "快照索引";
        for (const Damage& damage : damages) {
            SCOPED_TRACE(who + ", " + damage.name);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << damage.apply(whole);
            forget();
            const JobResult refused = compareSnapshots({result}, rig.context);
            EXPECT_EQ(refused.outcome, JobOutcome::Failed);
            EXPECT_EQ(refused.message, std::string(text::kSnapshotsIncomplete) + "\n" + who + "“" +
                                           path + "”" + std::string(text::kWhySlotNotWhole));
            EXPECT_EQ(readFile(result), "earlier");
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    }
    forget();
    EXPECT_EQ(compare(), JobOutcome::Completed);
}

// A slot 1 whose seal does not hold lends snapshot 2 no digest: a digest turned on the
// disk is never passed on as the file's, and every file is read instead.
TEST_F(BeforeAfterFlow, ADamagedSlotOneLendsNoDigests) {
    tree.file("F/a.txt", "abcd");
    struct stat st;
    ASSERT_EQ(::stat(full("a.txt").c_str(), &st), 0);
    // Trusted later only once the clock has passed the file's change (the racy rule).
    while (fileClockNow() <= st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec)
        std::this_thread::yield();
    const auto hashed = [&](Slot slot) {
        SnapshotRequest request{slot, folder};
        request.hash = HashKind::Xxh128;
        return runSnapshotJob(request, rig.context);
    };
    ASSERT_EQ(hashed(Slot::One).outcome, JobOutcome::Completed);
    ASSERT_EQ(hashed(Slot::Two).counts.filesTrusted, 1u);

    const std::string slotOne = rig.context.snapshots.path(Slot::One);
    std::string text = readFile(slotOne);
    const std::size_t digestAt = text.find("hash=xxh128:");
    ASSERT_NE(digestAt, std::string::npos);
    const std::string digest = text.substr(digestAt, 44);
    char& digit = text[digestAt + 12];
    digit = digit == '0' ? '1' : '0';
    const std::string turned = text.substr(digestAt, 44);
    tree.file("run/dirsnap1.ini", text);

    const JobResult second = hashed(Slot::Two);
    EXPECT_EQ(second.counts.filesTrusted, 0u);
    EXPECT_EQ(second.counts.filesContentRead, 1u);
    const std::string slotTwo = readFile(rig.context.snapshots.path(Slot::Two));
    EXPECT_NE(slotTwo.find(digest), std::string::npos) << slotTwo;
    EXPECT_EQ(slotTwo.find(turned), std::string::npos) << slotTwo;
}

// Snapshots record what they were taken of: two different folders, or one folder with
// and without its subfolders, are refused, saying so, and no report is touched. Files
// written before that was recorded still compare.
TEST_F(BeforeAfterFlow, SnapshotsOfDifferentFoldersAreRefused) {
    struct Case {
        const char* name;
        std::string secondFolder;  // empty: the same folder
        bool secondRecursive;
        std::string refusal;  // empty: compared
    };
    const std::string other = tree.path("F2");
    const Case cases[] = {
        {"another folder", other, false,
         "快照[1]“" + folder + "”与快照[2]“" + other + "”不是同一个文件夹"},
        {"the same folder, typed with a slash", folder + "/", false,
         "快照[1]“" + folder + "”与快照[2]“" + folder + "/”不是同一个文件夹"},
        {"with and without subfolders", "", true,
         "快照[1]与快照[2]一个包括所有子文件夹，一个不包括"},
        {"the same folder", "", false, ""},
    };
    tree.file("F2/a.txt");
    put({"a.txt"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.file("report.txt", "earlier");
        ASSERT_EQ(snapshot(Slot::One, false), JobOutcome::Completed);
        const std::string second = c.secondFolder.empty() ? folder : c.secondFolder;
        ASSERT_EQ(runSnapshotJob({Slot::Two, second, c.secondRecursive}, rig.context).outcome,
                  JobOutcome::Completed);
        forget();
        if (c.refusal.empty()) {
            EXPECT_EQ(compare(), JobOutcome::Completed);
            EXPECT_EQ(readFile(result), report({}, {}, {}));
            continue;
        }
        EXPECT_EQ(compare(), JobOutcome::Failed);
        EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
        EXPECT_EQ(
            rig.host.texts(),
            std::vector<std::string>{std::string(text::kSnapshotsIncomplete) + "\n" + c.refusal});
        EXPECT_EQ(readFile(result), "earlier");
    }

    // Files that record nothing of where they came from are compared as before.
    const SnapshotFiles& files = rig.context.snapshots;
    ASSERT_TRUE(files.write(Slot::One, listFolder(folder, {false, EntryForm::Full, true}), true));
    ASSERT_TRUE(files.write(Slot::Two, listFolder(other, {false, EntryForm::Full, true}), true));
    forget();
    EXPECT_EQ(compare(), JobOutcome::Completed);
}

// The two-folder job's snapshot files are scratch files: a before-and-after comparison
// right after it has no snapshots of its own to compare.
TEST_F(BeforeAfterFlow, CompareRightAfterTwoFolderJobRefuses) {
    tree.file("A/x.txt");
    tree.file("B/z.txt");
    ASSERT_EQ(
        runTwoFolderJob({tree.path("A"), tree.path("B"), tree.path("two.txt"), false}, rig.context)
            .outcome,
        JobOutcome::Completed);
    forget();

    EXPECT_EQ(compare(), JobOutcome::Failed);
    EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
    EXPECT_FALSE(testing::fileExists(result));
}

// A host that copies the run folder as it stands when the job locks the controls, which
// the two-folder job does with both of its snapshot files written and before the report:
// what a kill at that point would leave behind.
class CopyOnLockHost : public testing::RecordingHost {
public:
    CopyOnLockHost(std::string from, std::string to)
        : m_from(std::move(from)), m_to(std::move(to)) {}
    void lock() override {
        RecordingHost::lock();
        std::filesystem::create_directories(m_to);
        std::filesystem::copy(m_from, m_to,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::string m_from;
    std::string m_to;
};

// The two-folder job works on scratch files of its own: a pending snapshot [1] survives
// it, and what a kill leaves of it is neither read as snapshots nor accepted under a
// slot's name.
TEST_F(BeforeAfterFlow, TwoFolderJobNeverTouchesNorPosesAsTheSnapshots) {
    put({"a.txt"});
    put({"b.txt"});
    ASSERT_EQ(snapshot(Slot::One, false), JobOutcome::Completed);
    const std::string slotOne = readFile(rig.context.snapshots.path(Slot::One));
    const std::string index = readFile(rig.context.snapshots.path(Slot::Index));
    tree.file("A/x.txt");
    tree.file("B/z.txt");
    CopyOnLockHost host(tree.path("run"), tree.path("killed"));
    const JobContext context{rig.context.snapshots, host, rig.editor};
    ASSERT_EQ(
        runTwoFolderJob({tree.path("A"), tree.path("B"), tree.path("two.txt"), false}, context)
            .outcome,
        JobOutcome::Completed);
    EXPECT_EQ(readFile(rig.context.snapshots.path(Slot::One)), slotOne);
    EXPECT_EQ(readFile(rig.context.snapshots.path(Slot::Index)), index);

    // The files of the killed job lie beside the slots, marked, under names of their own.
    const std::vector<std::string> left = testing::folderContents(tree.path("killed"));
    EXPECT_EQ(left,
              (std::vector<std::string>{"dirsnap-folders1.ini", "dirsnap-folders2.ini",
                                        "dirsnap-folders3.ini", "dirsnap1.ini", "dirsnap3.ini"}));
    for (const std::string& name : left) {
        if (!name.starts_with("dirsnap-folders")) continue;
        EXPECT_TRUE(readFile(tree.path("killed/" + name)).starts_with(kScratchMark)) << name;
        std::filesystem::copy_file(tree.path("killed/" + name), tree.path("run/" + name));
    }
    tree.remove("F/a.txt");
    put({"c.txt"});
    ASSERT_EQ(snapshot(Slot::Two, false), JobOutcome::Completed);
    forget();
    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result), report({"c.txt"}, {"a.txt"}, {}));

    // Copied over a slot, a scratch file is refused, not compared.
    for (const Slot slot : {Slot::One, Slot::Two}) {
        SCOPED_TRACE(slot == Slot::One ? "slot 1" : "slot 2");
        const std::string path = rig.context.snapshots.path(slot);
        const std::string kept = readFile(path);
        std::filesystem::copy_file(tree.path("killed/dirsnap-folders1.ini"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        forget();
        EXPECT_EQ(compare(), JobOutcome::Failed);
        ASSERT_EQ(rig.host.texts().size(), 1u);
        EXPECT_NE(rig.host.texts()[0].find(text::kWhyScratch), std::string::npos);
        tree.file(slot == Slot::One ? "run/dirsnap1.ini" : "run/dirsnap2.ini", kept);
    }
}

// A host that asks the job to stop when it locks the controls, which the comparison does
// once it has found its three files and before it reads them.
class StopOnLockHost : public testing::RecordingHost {
public:
    void lock() override {
        RecordingHost::lock();
        stop.request_stop();
    }
    std::stop_source stop;
};

// Stopped while it reads: the earlier report stays whole, and nothing is told.
TEST_F(BeforeAfterFlow, StoppedMidwayKeepsTheEarlierReport) {
    takeFirstAndSecond();
    tree.file("report.txt", "earlier");
    StopOnLockHost host;
    const JobContext context{rig.context.snapshots, host, rig.editor, host.stop.get_token()};

    EXPECT_EQ(compareSnapshots({result}, context).outcome, JobOutcome::Stopped);
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"lock", "unlock mode-one"}));
    EXPECT_EQ(readFile(result), "earlier");
    EXPECT_TRUE(rig.editor.opened.empty());
}

// Snapshot files that are no regular files, or cannot be read, are never taken for empty
// ones: the comparison fails at once, and the earlier report is not emptied.
enum class BadSnapshot {
    FifoSlotOne,
    FifoIndex,
    FolderAsSlotTwo,
    IndexIsDevZero,
    SlotTwoUnreadable
};

class CompareBadSnapshot : public BeforeAfterFlow,
                           public ::testing::WithParamInterface<BadSnapshot> {};

TEST_P(CompareBadSnapshot, FailsAndKeepsTheEarlierReport) {
    takeFirstAndSecond();
    tree.file("report.txt", "earlier");
    const SnapshotFiles& files = rig.context.snapshots;
    const auto replace = [&](Slot slot) {
        std::filesystem::remove(files.path(slot));
        return files.path(slot);
    };
    switch (GetParam()) {
        case BadSnapshot::FifoSlotOne:
            ASSERT_EQ(::mkfifo(replace(Slot::One).c_str(), 0644), 0);
            break;
        case BadSnapshot::FifoIndex:
            ASSERT_EQ(::mkfifo(replace(Slot::Index).c_str(), 0644), 0);
            break;
        case BadSnapshot::FolderAsSlotTwo:
            std::filesystem::create_directory(replace(Slot::Two));
            break;
        case BadSnapshot::IndexIsDevZero:
            std::filesystem::create_symlink("/dev/zero", replace(Slot::Index));
            break;
        case BadSnapshot::SlotTwoUnreadable:
            ::chmod(files.path(Slot::Two).c_str(), 0);
            break;
    }
    ::chmod(tree.path("report.txt").c_str(), 0666);

    const std::optional<std::string> described = testing::describeJobWith(
        GetParam() == BadSnapshot::SlotTwoUnreadable ? BadResult::NoPermission : BadResult::Empty,
        tree, rig,
        [&](const JobContext& context) { return compareSnapshots({result}, context).outcome; });
    if (!described) GTEST_SKIP() << "cannot run as an unprivileged user here";

    EXPECT_EQ(*described, "lock\n" + informCall(text::kSnapshotsIncomplete, text::kRefusalTitle) +
                              "\nunlock mode-one\nFailed\n");
    EXPECT_EQ(readFile(result), "earlier");
}

std::string badSnapshotName(const ::testing::TestParamInfo<BadSnapshot>& info) {
    static const char* const names[] = {"FifoSlotOne", "FifoIndex", "FolderAsSlotTwo",
                                        "IndexIsDevZero", "SlotTwoUnreadable"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareBadSnapshot,
                         ::testing::Values(BadSnapshot::FifoSlotOne, BadSnapshot::FifoIndex,
                                           BadSnapshot::FolderAsSlotTwo,
                                           BadSnapshot::IndexIsDevZero,
                                           BadSnapshot::SlotTwoUnreadable),
                         badSnapshotName);

class CompareIncomplete : public BeforeAfterFlow, public ::testing::WithParamInterface<int> {};

// Without all three files: no report, not even an emptied one. The row removes nothing
// (-1: no snapshot was ever taken) or one of the three files.
TEST_P(CompareIncomplete, TouchesNoReport) {
    if (GetParam() >= 0) {
        takeFirstAndSecond();
        ASSERT_EQ(std::remove(rig.context.snapshots.path(static_cast<Slot>(GetParam())).c_str()),
                  0);
    }
    tree.file("report.txt", "earlier");

    EXPECT_EQ(compare(), JobOutcome::Failed);
    EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
    EXPECT_TRUE(rig.editor.opened.empty());
    EXPECT_EQ(readFile(result), "earlier");
}

std::string incompleteCaseName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"NoSnapshots", "NoSlotOne", "NoSlotTwo", "NoIndex"};
    return names[info.param + 1];
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareIncomplete,
                         ::testing::Values(-1, static_cast<int>(Slot::One),
                                           static_cast<int>(Slot::Two),
                                           static_cast<int>(Slot::Index)),
                         incompleteCaseName);

class CompareBadResult : public BeforeAfterFlow, public ::testing::WithParamInterface<BadResult> {};

// After a good comparison the result path goes bad (emptied, say): the snapshots and the
// earlier report stay as they are.
TEST_P(CompareBadResult, FailsAndKeepsSnapshots) {
    takeFirstAndSecond();
    ASSERT_EQ(compare(), JobOutcome::Completed);
    const std::string earlier = readFile(result);
    const std::string snapshots = snapshotBytes();
    forget();
    const std::string bad = testing::badResultPath(tree, GetParam());

    const std::optional<std::string> described = testing::describeJobWith(
        GetParam(), tree, rig,
        [&](const JobContext& context) { return compareSnapshots({bad}, context).outcome; });
    if (!described) GTEST_SKIP() << "cannot run as an unprivileged user here";
    const std::string& run = *described;

    // What shows without writing anything is found before the controls are locked.
    std::string expected;
    for (const std::string& call : kReportFailedCalls) {
        if (testing::reasonFoundFirst(GetParam()) && call == "lock") continue;
        expected += call + "\n";
    }
    expected += "Failed\n";
    EXPECT_EQ(run, expected);
    EXPECT_EQ(snapshotBytes(), snapshots);
    EXPECT_EQ(readFile(result), earlier);
    if (GetParam() == BadResult::NoPermission) {
        EXPECT_EQ(readFile(bad), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareBadResult, ::testing::ValuesIn(testing::kAllBadResults),
                         testing::badResultTestName);

struct SnapshotCase {
    std::string name;
    Slot slot;
    bool recursive;
};

void PrintTo(const SnapshotCase& row, std::ostream* out) { *out << row.name; }

std::string snapshotCaseName(const ::testing::TestParamInfo<SnapshotCase>& info) {
    return info.param.name;
}

const auto kSnapshotCases = ::testing::Values(
    SnapshotCase{"OneFlat", Slot::One, false}, SnapshotCase{"OneRecursive", Slot::One, true},
    SnapshotCase{"TwoFlat", Slot::Two, false}, SnapshotCase{"TwoRecursive", Slot::Two, true});

class SnapshotFinish : public BeforeAfter, public ::testing::WithParamInterface<SnapshotCase> {};

// Recursive snapshots enable the buttons before telling; flat ones tell first. A snapshot
// never opens the editor.
TEST_P(SnapshotFinish, TellsAndUnlocksInItsOrder) {
    const SnapshotCase& row = GetParam();
    put({"a.txt"});
    put({"s/b.txt"});

    EXPECT_EQ(snapshot(row.slot, row.recursive), JobOutcome::Completed);
    EXPECT_EQ(rig.host.calls(), row.recursive ? kRecursiveSnapshotCalls : kFlatSnapshotCalls);
    EXPECT_TRUE(rig.editor.opened.empty());
    const SnapshotFiles& files = rig.context.snapshots;
    EXPECT_TRUE(files.exists(row.slot));
    EXPECT_EQ(files.exists(Slot::Index), row.slot == Slot::One);
}

// A folder that is there but holds no files is an empty snapshot: taken as [1], all that
// is found later is added (an installer filling an empty folder); taken as [2], all that
// was there is deleted.
TEST_P(SnapshotFinish, EmptyFolderIsAnEmptySnapshot) {
    const SnapshotCase& row = GetParam();
    const std::vector<TimedFile> filled = {{"a.txt"}, {"s/b.txt"}};
    const std::vector<std::string> listed = row.recursive
                                                ? std::vector<std::string>{"s/b.txt", "a.txt"}
                                                : std::vector<std::string>{"a.txt"};
    // Empty but for an empty subfolder, which is no file.
    const auto empty = [&] {
        replaceFolder({});
        tree.folder("F/empty-sub");
    };
    if (row.slot == Slot::One) {
        empty();
    } else {
        replaceFolder(filled);
        ASSERT_EQ(snapshot(Slot::One, row.recursive), JobOutcome::Completed);
        empty();
    }
    forget();
    EXPECT_EQ(snapshot(row.slot, row.recursive), JobOutcome::Completed);
    EXPECT_EQ(rig.host.calls(), row.recursive ? kRecursiveSnapshotCalls : kFlatSnapshotCalls);
    EXPECT_EQ(rig.host.texts().at(0).substr(rig.host.texts().at(0).find('\n') + 1),
              "文件夹“" + folder + "”没有文件");
    if (row.slot == Slot::One) {
        replaceFolder(filled);
        ASSERT_EQ(snapshot(Slot::Two, row.recursive), JobOutcome::Completed);
    }
    forget();

    EXPECT_EQ(compare(), JobOutcome::Completed);
    EXPECT_EQ(readFile(result),
              row.slot == Slot::One ? report(listed, {}, {}) : report({}, listed, {}));
    EXPECT_EQ(rig.host.calls(), kCompletedCalls);
}

// A folder that is not there, or is a file, is no snapshot: a failure that says why, and
// the slot's earlier snapshot is gone, so that it is never compared as if it were this one.
TEST_P(SnapshotFinish, MissingFolderOrFileFails) {
    const SnapshotCase& row = GetParam();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string_view why;
    };
    const Case cases[] = {
        {"missing", [&] { tree.remove("F"); }, text::kWhyMissing},
        {"a file",
         [&] {
             tree.remove("F");
             tree.file("F", "x");
         },
         text::kWhyNotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceFolder({{"a.txt"}});
        ASSERT_EQ(snapshot(Slot::One, row.recursive), JobOutcome::Completed);
        ASSERT_EQ(snapshot(Slot::Two, row.recursive), JobOutcome::Completed);
        c.make();
        forget();

        EXPECT_EQ(snapshot(row.slot, row.recursive), JobOutcome::Failed);
        EXPECT_EQ(
            rig.host.calls(),
            (std::vector<std::string>{"lock", informCall(text::kFolderNotRead, text::kRefusalTitle),
                                      "unlock snapshot"}));
        EXPECT_EQ(rig.host.texts(),
                  std::vector<std::string>{std::string(text::kFolderNotRead) + "\n文件夹“" +
                                           folder + "”" + std::string(c.why)});
        EXPECT_FALSE(rig.context.snapshots.exists(row.slot));
        forget();
        EXPECT_EQ(compare(), JobOutcome::Failed);
        EXPECT_EQ(rig.host.calls(), kIncompleteCalls);
        EXPECT_FALSE(testing::fileExists(result));
    }
}

// A stop asked for before the job runs: nothing is told, the earlier snapshot files are
// untouched, no temporary file is left, and the buttons still come back.
TEST_P(SnapshotFinish, StoppedWritesNothing) {
    const SnapshotCase& row = GetParam();
    put({"a.txt"});
    put({"s/b.txt"});
    ASSERT_EQ(snapshot(Slot::One, row.recursive), JobOutcome::Completed);
    ASSERT_EQ(snapshot(Slot::Two, row.recursive), JobOutcome::Completed);
    const std::string before = snapshotBytes();
    put({"c.txt"});
    put({"s/d.txt"});
    forget();

    std::stop_source stop;
    stop.request_stop();
    const JobContext context{rig.context.snapshots, rig.host, rig.editor, stop.get_token()};
    EXPECT_EQ(runSnapshotJob({row.slot, folder, row.recursive}, context).outcome,
              JobOutcome::Stopped);

    EXPECT_EQ(rig.host.calls(), (std::vector<std::string>{"lock", "unlock snapshot"}));
    EXPECT_EQ(snapshotBytes(), before);
    std::size_t filesInRun = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tree.path("run")))
        ++filesInRun;
    EXPECT_EQ(filesInRun, 3u);
}

// A snapshot that cannot be written is a failure, told as such: here the run folder is
// gone, so neither the old slot nor a new one can be there afterwards.
TEST_P(SnapshotFinish, UnwritableSnapshotFails) {
    const SnapshotCase& row = GetParam();
    put({"a.txt"});
    tree.remove("run");

    EXPECT_EQ(snapshot(row.slot, row.recursive), JobOutcome::Failed);
    EXPECT_EQ(rig.host.calls(),
              (std::vector<std::string>{"lock",
                                        informCall(text::kSnapshotNotWritten, text::kRefusalTitle),
                                        "unlock snapshot"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotFinish, kSnapshotCases, snapshotCaseName);

}  // namespace
}  // namespace moheng
