// record on the real kernel: the real moheng-dircmp-cli records a fake installer (its
// steps in tests/cli/fake_installer.cpp) as root, with fanotify, and as the ordinary
// user nobody (uid 65534), with inotify, and the report must name every step in its
// section, with the program that did it where the kernel can tell.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::readFile;
using testing::TempTree;

const std::string kProgram = MOHENG_CLI_PATH;
const std::string kInstaller = MOHENG_FAKE_INSTALLER_PATH;
constexpr uid_t kNobody = 65534;

struct RecordRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // of the report
    std::string err;
};

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.file("folder/x", "old x");
        tree.folder("folder-beside");
        tree.folder("run");
        // Copies under names of their own: the process names the report must show.
        std::filesystem::copy_file(kInstaller, tree.path("fake-installer"));
        tree.link("child-writer", tree.path("fake-installer"));
        ::chmod(tree.root().c_str(), 0755);
    }

    // Runs record on the fake installer, as the user given (0: as this process is),
    // holding the child writer's standard input open until record has ended.
    RecordRun record(uid_t user, const std::vector<std::string>& options) {
        if (user != 0) {
            for (const char* path : {"folder", "folder/x", "folder-beside", "run"})
                EXPECT_EQ(::chown(tree.path(path).c_str(), user, user), 0) << path;
        }
        std::vector<std::string> args = {
            kProgram,         "record",   folder(), tree.path("run/report"), "--recursive", "--dir",
            tree.path("run"), "--settle", "0"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& word :
             {std::string("--"), tree.path("fake-installer"), folder(),
              tree.path("folder-beside/outside"), tree.path("child-writer")})
            args.push_back(word);

        int hold[2];
        EXPECT_EQ(::pipe(hold), 0);
        const std::string errPath = tree.path("err.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(hold[0], STDIN_FILENO);
            ::close(hold[0]);
            ::close(hold[1]);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(err, STDERR_FILENO);
            if (user != 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(120);
            std::vector<char*> argv;
            for (std::string& word : args) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        ::close(hold[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(hold[1]);  // the child writer may end now

        RecordRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream report(readFile(tree.path("run/report")));
        for (std::string line; std::getline(report, line);) run.lines.push_back(line);
        run.err = readFile(errPath);
        return run;
    }

    std::string folder() const { return tree.path("folder"); }

    // The report line of the section and path given, or empty text.
    static std::string lineOf(const RecordRun& run, const std::string& section,
                              const std::string& path) {
        const std::string start = "{\"section\":\"" + section + "\",\"path\":\"" + path + "\"";
        for (const std::string& line : run.lines) {
            if (line.starts_with(start)) return line;
        }
        return {};
    }

    TempTree tree;
};

TEST_F(RecordTest, AsRootEveryStepIsInItsSectionWithItsProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "fanotify needs root";
    const RecordRun run = record(0, {"--format", "json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto hasProgram = [](const std::string& line, const std::string& command) {
        return line.find("\"command\":\"" + command + "\"") != std::string::npos;
    };
    const std::string transient = lineOf(run, "transient", folder() + "/scratch.tmp");
    EXPECT_TRUE(hasProgram(transient, "fake-installer")) << transient;
    const std::string replaced = lineOf(run, "replaced", folder() + "/x");
    EXPECT_NE(replaced.find("\"old_path\":\"" + folder() + "/x.tmp\""), std::string::npos)
        << replaced;
    EXPECT_TRUE(hasProgram(replaced, "fake-installer")) << replaced;
    for (const char* path : {"/sub/deep/a", "/sub/b"}) {
        const std::string added = lineOf(run, "added", folder() + path);
        EXPECT_TRUE(hasProgram(added, "fake-installer")) << path << ": " << added;
    }
    // The child: its own name, and the program file the link led to.
    const std::string child = lineOf(run, "added", folder() + "/child.txt");
    EXPECT_TRUE(hasProgram(child, "child-writer")) << child;
    EXPECT_NE(child.find("\"executable\":\"" + tree.path("fake-installer") + "\""),
              std::string::npos)
        << child;
    EXPECT_FALSE(hasProgram(child, "fake-installer")) << child;

    for (const std::string& line : run.lines)
        EXPECT_EQ(line.find("beside"), std::string::npos) << line;
    const std::string summary = run.lines.empty() ? std::string() : run.lines.back();
    EXPECT_TRUE(summary.starts_with(
        "{\"section\":\"recording\",\"mechanism\":\"fanotify\",\"programs_known\":true"))
        << summary;
    EXPECT_NE(summary.find("\"lost\":false"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"command_status\":0"), std::string::npos) << summary;
}

TEST_F(RecordTest, AsAnOrdinaryUserFolderWatchesRecordWithoutPrograms) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming uid 65534 needs root";
    const RecordRun run = record(kNobody, {"--format", "tsv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> sections;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.find("beside"), std::string::npos) << line;
        const std::string_view section = std::string_view(line).substr(0, line.find('\t'));
        const std::string_view rest = std::string_view(line).substr(line.find('\t') + 1);
        sections.push_back(std::string(section) + " " +
                           std::string(rest.substr(0, rest.find('\t'))));
    }
    const std::string f = folder();
    for (const std::string& expected :
         {"transient " + f + "/scratch.tmp", "replaced " + f + "/x", "added " + f + "/sub/deep/a",
          "added " + f + "/sub/b", "added " + f + "/child.txt"})
        EXPECT_NE(std::find(sections.begin(), sections.end(), expected), sections.end())
            << expected;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.lines.back().find("mechanism=inotify,programs=no,fallback-error=EPERM"),
              std::string::npos)
        << run.lines.back();
    // The installer made folders, each watched only once its creation was read: what came
    // and went in them before cannot be known.
    EXPECT_NE(run.lines.back().find(",lost=unknown,late-watches="), std::string::npos)
        << run.lines.back();
    EXPECT_NE(run.err.find("may have been missed"), std::string::npos) << run.err;
    // Why, as the kernel refused the mark to this user.
    EXPECT_NE(run.err.find("without the programs (文件系统标记（fanotify）“" + f +
                           "”需要 root 权限（CAP_SYS_ADMIN）)"),
              std::string::npos)
        << run.err;
}

TEST_F(RecordTest, TheTextReportTellsTheRecordingInSectionsOfItsOwn) {
    const RecordRun run = record(0, {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string report;
    for (const std::string& line : run.lines) report += line + "\n";
    // The window's sections first, as they always are; the recording's after them.
    const std::size_t modified = report.find("*********被修改过的文件*********");
    const std::size_t transient = report.find("*********两次快照之间创建又删除的文件*********");
    ASSERT_NE(modified, std::string::npos) << report;
    ASSERT_NE(transient, std::string::npos) << report;
    EXPECT_LT(modified, transient);
    EXPECT_NE(report.find(folder() + "/scratch.tmp\t"), std::string::npos) << report;
    EXPECT_NE(report.find(folder() + "/x\t" + folder() + "/x.tmp"), std::string::npos) << report;
    EXPECT_NE(report.find("没有丢失事件"), std::string::npos) << report;
    EXPECT_NE(report.find("命令退出状态：0"), std::string::npos) << report;
}

TEST_F(RecordTest, AFolderThatStartsEmptyIsRecordedToo) {
    // An installer's fresh folder: the snapshot before holds nothing.
    tree.remove("folder/x");
    const RecordRun run = record(0, {"--format", "tsv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(run.lines[0].starts_with("added\t" + folder() + "/")) << run.lines[0];
    EXPECT_TRUE(run.lines.back().starts_with("recording\t")) << run.lines.back();
}

TEST_F(RecordTest, WithoutACommandItRecordsUntilSigterm) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const std::string report = tree.path("run/report");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(kProgram.c_str(), kProgram.c_str(), "record", folder().c_str(), report.c_str(),
                "--dir", tree.path("run").c_str(), "--format", "tsv", nullptr);
        ::_exit(121);
    }
    ::close(err[1]);
    // Once it says it records, a change is seen; then SIGTERM ends the recording.
    std::string told;
    char c;
    while ((told.find("recording") == std::string::npos || told.back() != '\n') &&
           ::read(err[0], &c, 1) == 1)
        told.push_back(c);
    ASSERT_NE(told.find("recording " + folder()), std::string::npos) << told;
    tree.file("folder/scratch", "s");
    tree.remove("folder/scratch");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string tsv = readFile(report);
    EXPECT_NE(tsv.find("transient\t" + folder() + "/scratch\t"), std::string::npos) << tsv;
    EXPECT_NE(tsv.find("\nrecording\t"), std::string::npos) << tsv;
}

// Runs the program with the arguments given, its standard output and error into files;
// the exit status, or -1.
int runCli(const std::vector<std::string>& arguments, const std::string& outPath,
           const std::string& errPath) {
    std::vector<std::string> args = {kProgram};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& word : args) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RecordTest, RefusalsComeBeforeAnySnapshotIsWritten) {
    // A link as the folder: the recorder would refuse it, so nothing is taken first.
    tree.link("folder-link", folder());
    const std::string out = tree.path("out.txt");
    const std::string err = tree.path("err.txt");
    EXPECT_EQ(runCli({"record", tree.path("folder-link"), tree.path("run/report"), "--dir",
                      tree.path("run"), "--settle", "0", "--", "true"},
                     out, err),
              1);
    EXPECT_NE(readFile(err).find("无法记录文件夹的变化！\n文件夹“" + tree.path("folder-link") +
                                 "”是符号链接，不跟随它记录\n"),
              std::string::npos)
        << readFile(err);
    EXPECT_FALSE(testing::fileExists(tree.path("run/dirsnap1.ini")));
    EXPECT_FALSE(testing::fileExists(tree.path("run/report")));
    // A file as the folder: the snapshot refuses it in its own words, as it always has.
    EXPECT_EQ(runCli({"record", tree.path("folder/x"), tree.path("run/report"), "--dir",
                      tree.path("run"), "--settle", "0", "--", "true"},
                     out, err),
              1);
    EXPECT_NE(readFile(err).find("不是文件夹"), std::string::npos) << readFile(err);
    EXPECT_FALSE(testing::fileExists(tree.path("run/dirsnap1.ini")));

    // A snapshot [1] of another folder that waits for its snapshot [2] stays as it is.
    ASSERT_EQ(
        runCli({"snapshot", "1", tree.path("folder-beside"), "--dir", tree.path("run")}, out, err),
        0)
        << readFile(err);
    const std::string pending = readFile(tree.path("run/dirsnap1.ini"));
    EXPECT_EQ(runCli({"record", folder(), tree.path("run/report"), "--dir", tree.path("run"),
                      "--settle", "0", "--", "true"},
                     out, err),
              1);
    EXPECT_NE(readFile(err).find("快照[1]还在等待快照[2]，不会替换它！\n快照[1]“" +
                                 tree.path("folder-beside") + "”是另一个文件夹的快照"),
              std::string::npos)
        << readFile(err);
    EXPECT_EQ(readFile(tree.path("run/dirsnap1.ini")), pending);
    EXPECT_FALSE(testing::fileExists(tree.path("run/report")));

    // Once snapshot [2] is taken, the pair is complete and a recording may replace it.
    ASSERT_EQ(
        runCli({"snapshot", "2", tree.path("folder-beside"), "--dir", tree.path("run")}, out, err),
        0)
        << readFile(err);
    EXPECT_EQ(runCli({"record", folder(), tree.path("run/report"), "--dir", tree.path("run"),
                      "--settle", "0", "--", "true"},
                     out, err),
              0)
        << readFile(err);
}

TEST_F(RecordTest, TheCommandsOutputStaysOutOfAReportOnStandardOutput) {
    const std::string out = tree.path("out.txt");
    const std::string err = tree.path("err.txt");
    ASSERT_EQ(
        runCli({"record", folder(), "-", "--format", "json", "--dir", tree.path("run"), "--settle",
                "0", "--", "sh", "-c", "echo Setting up; echo n > " + folder() + "/new"},
               out, err),
        0)
        << readFile(err);
    std::istringstream report(readFile(out));
    std::size_t lines = 0;
    for (std::string line; std::getline(report, line); ++lines)
        EXPECT_TRUE(line.starts_with("{\"section\":\"")) << line;
    EXPECT_GE(lines, 2u);
    EXPECT_NE(readFile(err).find("Setting up\n"), std::string::npos) << readFile(err);
}

TEST_F(RecordTest, ACommandThatCannotStartFailsAndTellsWhy) {
    tree.file("installer.sh", "#!/bin/sh\n");  // without the execute bit, even for root
    ASSERT_EQ(::chmod(tree.path("installer.sh").c_str(), 0644), 0);
    const struct {
        std::string command;
        std::string why;
    } cases[] = {
        {tree.path("no-such-installer"), "不存在"},
        {tree.path("installer.sh"), "没有执行权限"},
    };
    for (const auto& c : cases) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            const int err =
                ::open(tree.path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(err, STDERR_FILENO);
            ::execl(kProgram.c_str(), kProgram.c_str(), "record", folder().c_str(),
                    tree.path("run/report").c_str(), "--dir", tree.path("run").c_str(), "--",
                    c.command.c_str(), nullptr);
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.command;
        EXPECT_NE(readFile(tree.path("err.txt"))
                      .find("无法启动命令！\n命令“" + c.command + "”" + c.why + "\n"),
                  std::string::npos)
            << readFile(tree.path("err.txt"));
        EXPECT_FALSE(testing::fileExists(tree.path("run/report")));
    }
}

// A recording that ends early, however it is ended, leaves no slot that compare takes for
// its "after": the slot 2 of an earlier cycle is older than the new slot 1, and refused.
TEST_F(RecordTest, ARecordingEndedEarlyLeavesNoAfterThatCompareTakes) {
    const std::string run = tree.path("run");
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", run});
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err =
                ::open(tree.path("cli-err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(err, STDERR_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            std::vector<std::string> words{kProgram};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(cli({"snapshot", "1", folder()}), 0);
        ASSERT_EQ(cli({"snapshot", "2", folder()}), 0);
        tree.remove("folder/x");

        // The recorded command waits on a pipe that the test holds until the signal.
        int hold[2];
        int err[2];
        ASSERT_EQ(::pipe(hold), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(hold[0], STDIN_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(hold[1]);
            ::close(err[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(kProgram.c_str(), kProgram.c_str(), "record", folder().c_str(),
                    tree.path("report").c_str(), "--dir", run.c_str(), "--", "/bin/sh", "-c",
                    "echo started >&2; read line", nullptr);
            ::_exit(121);
        }
        ::close(hold[0]);
        ::close(err[1]);
        std::string told;
        char c;
        // The command starts once snapshot 1 is written and the recording runs.
        while (told.find("started\n") == std::string::npos && ::read(err[0], &c, 1) == 1)
            told.push_back(c);
        ASSERT_NE(told.find("started\n"), std::string::npos) << told;
        ::kill(pid, signal);
        ::close(hold[1]);  // the command may end now: the stop came first
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(err[0]);

        EXPECT_EQ(cli({"compare", tree.path("report")}), 1);
        EXPECT_NE(readFile(tree.path("cli-err.txt"))
                      .find("未获取完整文件信息！\n快照[2]“" + run +
                            "/dirsnap2.ini”在快照[1]之前获取，请先获取快照[2]"),
                  std::string::npos)
            << readFile(tree.path("cli-err.txt"));
        EXPECT_FALSE(testing::fileExists(tree.path("report")));
        tree.file("folder/x", "old x");
    }
}

}  // namespace
}  // namespace moheng
