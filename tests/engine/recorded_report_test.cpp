// What a recording adds to each report format: the programs of the entries the
// comparison reports (and nothing for the others), its own sections, and a loss of
// events told in every format.

#include "engine/recording/recorded_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/report/report_writer.h"
#include "tests/support/temp_tree.h"

namespace moheng::recording {
namespace {

using testing::readFile;
using testing::TempTree;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kStart = 1'700'000'000 * kSecond;

RecordedFacts lossyFacts() {
    RecordedFacts facts;
    facts.entryBase = "/srv/app/";
    facts.recording.mechanism = Mechanism::FileSystemMark;
    facts.recording.started = kStart;
    facts.recording.stopped = kStart + 9 * kSecond;
    // A command name with the separators of the TSV column in it.
    facts.recording.programs = {{41, "inst:all;er%", "/usr/bin/inst"}, {42, "", ""}};
    facts.activity.touched["new.txt"] = {{0, 1}, kStart + kSecond, kStart + 2 * kSecond, 3};
    facts.activity.transient = {{"t.tmp", kStart + kSecond, kStart + 3 * kSecond, {1}}};
    facts.activity.events = 7;
    facts.activity.lost = true;
    facts.activity.lostFrom = kStart + 4 * kSecond;
    facts.commandStatus = 3;
    return facts;
}

std::string write(ReportFormat format, RecordedFacts facts = lossyFacts()) {
    TempTree tree;
    BufferedFile file;
    EXPECT_TRUE(file.openTruncating(tree.path("report")));
    {
        ReportJob job;
        job.recording = true;
        const auto writer = makeReportWriter(format, file, job);
        const auto addition = makeRecordedReport(std::move(facts));
        writer->beginSection(DiffSection::Added);
        for (const char* path : {"/srv/app/new.txt", "/srv/app/untouched.txt"}) {
            Difference added(DiffSection::Added, path, {}, "2023-11-14 22:13:21");
            addition->annotate(added);
            writer->entry(added);
        }
        addition->finish(*writer);
        writer->finish();
    }
    EXPECT_TRUE(file.close());
    return readFile(tree.path("report"));
}

TEST(RecordedReport, TsvAddsThreeColumnsAndASummaryLine) {
    EXPECT_EQ(write(ReportFormat::Tsv),
              "added\t/srv/app/new.txt\t\t2023-11-14 22:13:21\t\t\t\t\t2023-11-14 22:13:21.000\t"
              "2023-11-14 22:13:22.000\t41:inst%3Aall%3Ber%25:/usr/bin/inst;42::\n"
              "added\t/srv/app/untouched.txt\t\t2023-11-14 22:13:21\t\t\t\t\t\t\t\n"
              "transient\t/srv/app/t.tmp\t\t\t\t\t\t\t2023-11-14 22:13:21.000\t2023-11-14 "
              "22:13:23.000\t42::\n"
              "recording\t\t2023-11-14 22:13:20.000\t2023-11-14 22:13:29.000\t\t\t"
              "mechanism=fanotify,programs=yes,events=7,lost=yes,command-status=3\t\t"
              "2023-11-14 22:13:24.000\t\t\n");
}

TEST(RecordedReport, JsonTellsProgramsAsObjectsAndTheLoss) {
    const std::string json = write(ReportFormat::Json);
    EXPECT_NE(
        json.find(
            "\"first_seen\":\"2023-11-14 22:13:21.000\",\"last_seen\":\"2023-11-14 22:13:22.000\","
            "\"programs\":[{\"pid\":41,\"command\":\"inst:all;er%\",\"executable\":\"/usr/bin/"
            "inst\"},"
            "{\"pid\":42,\"command\":null,\"executable\":null}]}"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            "\"path\":\"/srv/app/untouched.txt\",\"old_time\":null,\"new_time\":\"2023-11-14 "
            "22:13:21\",\"old_size\":null,\"new_size\":null,\"reason\":null,\"first_seen\":null,"
            "\"last_seen\":null,\"programs\":[]}"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"events\":7,\"lost\":true,\"lost_from\":\"2023-11-14 "
                        "22:13:24.000\",\"command_status\":3"),
              std::string::npos)
        << json;
}

TEST(RecordedReport, TextKeepsTheWindowsSectionsAndTellsTheLossBelow) {
    const std::string text = write(ReportFormat::Text);
    EXPECT_TRUE(text.starts_with(
        "*********新增的文件*********\r\n/srv/app/new.txt\r\n/srv/app/untouched.txt\r\n"))
        << text;
    EXPECT_NE(text.find("/srv/app/t.tmp\t2023-11-14 22:13:21.000\t2023-11-14 22:13:23.000\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "*********经手的程序*********\r\n/srv/app/new.txt\t41 inst:all;er% /usr/bin/inst; "
            "42\r\n/srv/app/t.tmp\t42\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("有事件丢失，自此时起：2023-11-14 "
                        "22:13:24.000\r\n新增、删除、修改的文件以两次快照为准\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("没有丢失事件"), std::string::npos) << text;
}

TEST(RecordedReport, ThePageCarriesTheProgramsTheLossAndTheCommand) {
    const std::string page = write(ReportFormat::Html);
    // The entry's fields after its eight: first seen, last seen, programs.
    EXPECT_NE(page.find("\t2023-11-14 22:13:21.000\t2023-11-14 22:13:22.000\t"
                        "41:inst%3Aall%3Ber%25:/usr/bin/inst;42::\n"),
              std::string::npos)
        << page;
    const std::size_t end = page.find("id=\"end-data\"");
    ASSERT_NE(end, std::string::npos);
    const std::string block = page.substr(end);
    for (const char* fact :
         {"recording\tmechanism\tfanotify\n", "recording\tprograms-known\t1\n",
          "recording\tevents\t7\n", "recording\tlost\tyes\n",
          "recording\tlost-from\t2023-11-14 22:13:24.000\n", "recording\tcommand-status\t3\n"})
        EXPECT_NE(block.find(fact), std::string::npos) << fact << block.substr(0, 600);
}

// Watches that watched two new folders late, nothing lost as far as they could see, and a
// recorder that reached its bound.
RecordedFacts watchedFacts() {
    RecordedFacts facts = lossyFacts();
    facts.recording.mechanism = Mechanism::FolderWatches;
    facts.recording.programs.clear();
    facts.activity.touched.clear();
    facts.activity.transient = {{"t.tmp", kStart + kSecond, kStart + kSecond, {}}};
    facts.activity.lost = false;
    facts.activity.lostFrom = 0;
    facts.activity.seenOnlyRemoved = 1;
    facts.activity.boundedFrom = kStart + 5 * kSecond;
    facts.recording.newFoldersMissable = true;
    facts.recording.lateWatches = 2;
    facts.recording.goneBeforeRead = 1;
    return facts;
}

TEST(RecordedReport, WatchesNeverClaimNothingWasLostOnceAFolderWasWatchedLate) {
    const std::string tsv = write(ReportFormat::Tsv, watchedFacts());
    EXPECT_NE(tsv.find("mechanism=inotify,programs=no,events=7,lost=unknown,late-watches=2,"
                       "gone-before-read=1,seen-only-removed=1,"
                       "bounded-from=2023-11-14 22:13:25.000,command-status=3\t"),
              std::string::npos)
        << tsv;
    const std::string json = write(ReportFormat::Json, watchedFacts());
    EXPECT_NE(json.find("\"lost\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"new_folders_missable\":true,\"late_watches\":2,\"gone_before_read\":"
                        "1,\"seen_only_removed\":1,\"bounded_from\":\"2023-11-14 22:13:25.000\"}"),
              std::string::npos)
        << json;
    const std::string text = write(ReportFormat::Text, watchedFacts());
    EXPECT_EQ(text.find("没有丢失事件"), std::string::npos) << text;
    for (const char* line :
         {"记录方式：inotify\r\n（inotify "
          "读到新文件夹的创建后才监视它，在此之前其中出现又消失的文件记录"
          "不到）\r\n",
          "无法确定是否丢失事件，创建后才开始监视的新文件夹：2\r\n新增、删除、修改的文件以两次快照"
          "为准\r\n",
          "读取新文件夹时已不在的条目：1\r\n", "只见到删除、未见到创建的文件：1\r\n",
          "事件太多，自此时起只按路径汇总，期间出现又消失和被替换的文件不全：2023-11-14 "
          "22:13:25.000\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const std::string page = write(ReportFormat::Html, watchedFacts());
    for (const char* fact : {"recording\tlost\tunknown\n", "recording\tlate-watches\t2\n",
                             "recording\tbounded-from\t2023-11-14 22:13:25.000\n"})
        EXPECT_NE(page.find(fact), std::string::npos) << fact;

    // Watches that saw every folder from the start can tell that nothing was lost.
    RecordedFacts complete = watchedFacts();
    complete.recording.lateWatches = 0;
    complete.recording.goneBeforeRead = 0;
    EXPECT_NE(write(ReportFormat::Tsv, std::move(complete)).find(",lost=no,late-watches=0,"),
              std::string::npos);
}

// Why the mark could not be had reaches every format: in the program's words for a
// reader, the errno's name for a script.
TEST(RecordedReport, EveryFormatTellsWhyTheWatchesWereUsed) {
    RecordedFacts facts = watchedFacts();
    facts.recording.fallback = Failure{text::kWhoFileSystemMark, "/srv/app", FailedAccess::Read,
                                       EPERM, std::string(text::kWhyMarkNeedsPrivilege)};
    const std::string line = "文件系统标记（fanotify）“/srv/app”需要 root 权限（CAP_SYS_ADMIN）";
    const struct {
        ReportFormat format;
        std::string expected;
    } cases[] = {
        {ReportFormat::Text, "记录方式：inotify (" + line + ")\r\n"},
        {ReportFormat::Tsv, "mechanism=inotify,programs=no,fallback-error=EPERM,events=7,"},
        {ReportFormat::Json, "\"fallback_reason\":\"" + line + "\",\"fallback_error\":\"EPERM\""},
        {ReportFormat::Html,
         "recording\tfallback-reason\t" + line + "\nrecording\tfallback-error\tEPERM\n"},
    };
    for (const auto& c : cases) {
        const std::string report = write(c.format, facts);
        EXPECT_NE(report.find(c.expected), std::string::npos) << c.expected << "\n" << report;
    }
}

TEST(RecordedReport, TextEscapesProgramNamesThatHoldLineBreaks) {
    // A program kept under a folder named to forge a heading, and a process that named
    // itself so.
    RecordedFacts facts = lossyFacts();
    facts.recording.programs = {
        {41, "x\n*********被删除的文件*********", "/tmp/a\r\n*********被删除的文件*********\r\n/b"},
        {42, "", ""}};
    const std::string text = write(ReportFormat::Text, std::move(facts));
    EXPECT_EQ(text.find("\n*********被删除的文件"), std::string::npos) << text;
    EXPECT_NE(text.find("/srv/app/new.txt\t41 （转义）x\\n*********被删除的文件********* "
                        "（转义）/tmp/a\\r\\n*********被删除的文件*********\\r\\n/b; 42\r\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace moheng::recording
