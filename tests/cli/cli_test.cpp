// Runs the real moheng-dircmp-cli on small trees and checks its exit status, what it
// prints and the bytes of every file it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/messages.h"
#include "engine/content/content_hash.h"
#include "engine/jobs/dpkg_records.h"
#include "engine/jobs/jobs.h"
#include "engine/snapshot/run_folder.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/version.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"

extern char** environ;

namespace moheng {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::TempTree;

const std::string kProgram = MOHENG_CLI_PATH;

const std::string kDone = "已完成！\n";
const std::string kDoneRecursive = "已完成...\n";
const std::string kIncomplete = "未获取完整文件信息！\n";
const std::string kReportFailed = "写出结果文件失败！\n";
const std::string kInputMissing = "未选择待对比文件夹或结果过保存位置\n";

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

struct Result {
    int exitCode = -1;  // -1 when the program did not exit by itself
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

// A started program whose output goes to files of its own.
class Process {
public:
    // standardOutput and standardError, when given, are the descriptors the program writes
    // its output and its messages to.
    Process(const std::vector<std::string>& args, const std::string& program = kProgram,
            const std::vector<std::string>& extraEnvironment = {}, int standardOutput = -1,
            int standardError = -1) {
        // The fixed texts are UTF-8 under this locale, whatever the machine's own is.
        std::vector<std::string> overrides{"LC_ALL=C.UTF-8"};
        overrides.insert(overrides.end(), extraEnvironment.begin(), extraEnvironment.end());
        const auto overridden = [&overrides](std::string_view entry) {
            if (entry.starts_with("LC_") || entry.starts_with("LANG")) return true;
            for (const std::string& o : overrides) {
                if (entry.starts_with(o.substr(0, o.find('=') + 1))) return true;
            }
            return false;
        };
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!overridden(*entry)) environment.emplace_back(*entry);
        }
        environment.insert(environment.end(), overrides.begin(), overrides.end());

        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvPointers, environmentPointers;
        for (std::string& arg : argv) argvPointers.push_back(arg.data());
        argvPointers.push_back(nullptr);
        for (std::string& entry : environment) environmentPointers.push_back(entry.data());
        environmentPointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (standardOutput >= 0) {
            posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (standardError >= 0) {
            posix_spawn_file_actions_adddup2(&actions, standardError, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        // Whatever the test runner ignores or blocks, the program starts as from a shell.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes,
                                        argvPointers.data(), environmentPointers.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
            m_pid = -1;
        }
    }

    ~Process() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }

    Result wait() {
        Result result;
        if (m_pid <= 0) return result;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.out = readFile(outPath());
        result.err = readFile(errPath());
        return result;
    }

    // Waits until the program has installed a handler for the signal; false when it ended
    // first.
    bool waitForHandler(int signal) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string statusPath = "/proc/" + std::to_string(m_pid) + "/status";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status(statusPath);
            std::string line;
            bool ended = !status;
            while (std::getline(status, line)) {
                if (line.starts_with("State:") && line.find('Z') != std::string::npos) ended = true;
                if (line.starts_with("SigCgt:")) {
                    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                    if (caught & (1ULL << (signal - 1))) return true;
                }
            }
            if (ended) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "the program never installed its handler";
        return false;
    }

private:
    std::string outPath() const { return m_io.path("out"); }
    std::string errPath() const { return m_io.path("err"); }

    TempTree m_io;
    pid_t m_pid = -1;
};

// Without the summary of counts that ends every job on standard error, which one test
// looks at on its own.
std::vector<std::string> quiet(std::vector<std::string> args) {
    args.insert(args.begin(), "--quiet");
    return args;
}

Result runCli(const std::vector<std::string>& args) { return Process(quiet(args)).wait(); }

// With the completion on standard output, and the summary, one line, on standard error.
Result runCliTelling(const std::vector<std::string>& args) {
    Result result = Process(args).wait();
    const bool oneSummaryLine = result.err.starts_with("moheng-dircmp-cli: ") &&
                                result.err.find('\n') == result.err.size() - 1;
    EXPECT_TRUE(oneSummaryLine) << result.err;
    if (oneSummaryLine) result.err.clear();
    return result;
}

// The first line of a message; a second line may say which folder and why.
std::string firstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Slot 1, slot 2 and the index of a run directory ("<missing>" for an absent file).
using SnapshotState = std::array<std::string, 3>;

// Each snapshot [1] has a generation of its own, drawn at random, and the seal covers it:
// both are left out, so that two runs over the same folder compare alike.
std::string withoutGeneration(std::string text) {
    for (const std::string_view key : {kGenerationKey, kAfterKey, std::string_view("; xxh3=")}) {
        std::size_t from = 0;
        if (!text.starts_with(key)) {
            from = text.find("\n" + std::string(key));
            if (from == std::string::npos) continue;
            ++from;
        }
        const std::size_t end = text.find('\n', from);
        text.replace(from + key.size(), end - from - key.size(), "<random>");
    }
    return text;
}

SnapshotState snapshotState(const std::string& directory) {
    return {withoutGeneration(readFile(directory + "/dirsnap1.ini")),
            withoutGeneration(readFile(directory + "/dirsnap2.ini")),
            withoutGeneration(readFile(directory + "/dirsnap3.ini"))};
}

const SnapshotState kNoSnapshots{"<missing>", "<missing>", "<missing>"};

// Names of temporary files that a write through rename would leave behind.
std::vector<std::string> temporaryFiles(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("dirsnap") &&
            (name.find(".ini.") != std::string::npos || name.starts_with("dirsnap-folders")))
            found.push_back(name);
    }
    return found;
}

// What the engine tells a recording host, one text per line, as the console prints it.
std::string informedTexts(const testing::RecordingHost& host) {
    std::string texts;
    // Whole texts: a completion's counts are its second line.
    for (const std::string& text : host.texts()) texts += text + "\n";
    return texts;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.folder("run");
        tree.folder("engine-run");
    }
    std::string run() const { return tree.path("run"); }

    TempTree tree;
};

// ---- Acting on two folders ----

TEST_F(CliTest, PlanShowApplyAndUndoTellTheirOutcomeByExitStatus) {
    tree.build({"A/new.txt", "A/sub/deep.txt", "B/extra.txt"});
    const std::string plan = tree.path("sync.plan");
    const std::string home = "XDG_DATA_HOME=" + tree.path("data");
    const auto cli = [&](std::vector<std::string> args) {
        return Process(args, kProgram, {home}).wait();
    };
    Result made = cli({"plan", tree.path("A"), tree.path("B"), plan, "-r", "--mirror", "a-to-b"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Result shown = cli({"plan", "--show", plan});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out.find("actions: 4 (copy 2, replace 0, trash 1, mkdir 1, rmdir 0)"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("trash\tB\textra.txt\t"), std::string::npos) << shown.out;

    Result applied = cli({"apply", plan, "--journal", tree.path("j")});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_TRUE(testing::fileExists(tree.path("B/sub/deep.txt")));
    EXPECT_TRUE(testing::fileExists(tree.path("data/Trash/files/extra.txt")));
    const Result undone = cli({"undo", tree.path("j")});
    EXPECT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_EQ(testing::folderContents(tree.path("B")), std::vector<std::string>{"extra.txt"});

    // A file changed since the plan is skipped, told, and the exit status says so.
    std::filesystem::remove(tree.path("j"));
    made = cli({"plan", tree.path("A"), tree.path("B"), plan, "-r", "--copy-missing-to", "b"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    tree.file("A/new.txt", "changed after the plan");
    applied = cli({"apply", plan});
    EXPECT_EQ(applied.exitCode, 1);
    EXPECT_NE(applied.err.find("skipped copy " + tree.path("B") + "/new.txt: the source changed"),
              std::string::npos)
        << applied.err;
    // A damaged plan is trouble.
    tree.file("sync.plan", "; moheng-dircmp plan v1\nnot a plan\n");
    EXPECT_EQ(cli({"apply", plan}).exitCode, 2);
    EXPECT_EQ(cli({"plan", "--show", plan}).exitCode, 2);
}

// ---- Two folders ----

struct FoldersCase {
    const char* name;
    bool recursive;
    std::string report;
};

TEST_F(CliTest, FoldersModeWritesTheSameFilesAsTheEngine) {
    tree.build({"A/a.txt", "A/both.txt", "A/sub/deep.txt", "A/sub/onlyA.txt", "B/b.txt",
                "B/both.txt", "B/sub/deep.txt", "B/sub/x/y.txt"});
    const std::vector<FoldersCase> cases = {
        {"flat", false,
         crlf({"**B文件夹有A文件夹无的文件**", "b.txt", "**A文件夹有B文件夹无的文件**", "a.txt"})},
        {"recursive", true,
         crlf({"**B文件夹有A文件夹无的文件**", "sub/x/y.txt", "b.txt",
               "**A文件夹有B文件夹无的文件**", "sub/onlyA.txt", "a.txt"})},
    };
    for (const FoldersCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = tree.path(std::string("report-") + c.name + ".txt");
        std::vector<std::string> args{"folders", tree.path("A"), tree.path("B"),
                                      report,    "--dir",        run()};
        if (c.recursive) args.push_back("--recursive");
        const Result result = runCliTelling(args);
        EXPECT_EQ(result.exitCode, 0);
        // The completion, and what the report holds.
        EXPECT_TRUE(result.out.starts_with(kDone + "B有A无 ")) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readFile(report), c.report);

        // The same job run by the engine itself leaves the same bytes everywhere.
        testing::RecordingHost host;
        testing::RecordingLauncher editor;
        const std::string engineReport = report + ".engine";
        const JobContext context{SnapshotFiles(tree.path("engine-run")), host, editor};
        EXPECT_EQ(
            runTwoFolderJob({tree.path("A"), tree.path("B"), engineReport, c.recursive}, context)
                .outcome,
            JobOutcome::Completed);
        EXPECT_EQ(informedTexts(host), result.out);
        EXPECT_EQ(readFile(engineReport), readFile(report));
        // The job's snapshot files are scratch files, gone once it ends.
        EXPECT_EQ(snapshotState(tree.path("engine-run")), kNoSnapshots);
        EXPECT_EQ(snapshotState(run()), kNoSnapshots);
    }
}

// ---- Before and after ----

TEST_F(CliTest, BeforeAndAfterModeReportsAddedDeletedAndModified) {
    struct Case {
        const char* name;
        bool recursive;
        std::string snapshotOut;
        std::vector<std::string> report;  // entries below the tree's folder "T/"
    };
    const std::vector<Case> cases = {
        {"flat",
         false,
         kDone,
         {"*********新增的文件*********", "T/new.txt", "*********被删除的文件*********",
          "T/gone.txt", "*********被修改过的文件*********", "T/old.txt"}},
        {"recursive",
         true,
         kDoneRecursive,
         {"*********新增的文件*********", "T/sub/newdeep.txt", "T/new.txt",
          "*********被删除的文件*********", "T/gone.txt", "*********被修改过的文件*********",
          "T/sub/deep.txt", "T/old.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.remove("T");
        tree.build({"T/keep.txt", "T/gone.txt", "T/old.txt", "T/sub/deep.txt"});
        for (const char* file : {"T/keep.txt", "T/gone.txt", "T/old.txt", "T/sub/deep.txt"})
            tree.setTime(file, 1'000'000'000);
        const std::string folder = tree.path("T");
        const std::string recursive = c.recursive ? "--recursive" : "";

        testing::RecordingHost host;
        testing::RecordingLauncher editor;
        const JobContext context{SnapshotFiles(tree.path("engine-run")), host, editor};
        const auto snapshot = [&](const char* slot) {
            std::vector<std::string> args{"--dir", run(), "snapshot", slot, folder};
            if (c.recursive) args.push_back("--recursive");
            const Result result = runCliTelling(args);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.out, c.snapshotOut);
            EXPECT_EQ(result.err, "");
            host.clear();
            EXPECT_EQ(runSnapshotJob({slot[0] == '1' ? Slot::One : Slot::Two, folder, c.recursive},
                                     context)
                          .outcome,
                      JobOutcome::Completed);
            EXPECT_EQ(informedTexts(host), result.out);
            EXPECT_EQ(snapshotState(tree.path("engine-run")), snapshotState(run()));
        };

        snapshot("1");
        tree.remove("T/gone.txt");
        tree.file("T/new.txt");
        tree.file("T/sub/newdeep.txt");
        tree.setTime("T/old.txt", 1'000'000'001);
        tree.setTime("T/sub/deep.txt", 1'000'000'001);
        snapshot("2");

        const std::string report = tree.path(std::string("report-") + c.name + ".txt");
        const Result result = runCliTelling({"compare", report, "--dir", run()});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out,
                  kDone + (c.recursive ? "新增 2，删除 1，修改 2\n" : "新增 1，删除 1，修改 1\n"));
        EXPECT_EQ(result.err, "");
        std::vector<std::string> expected = c.report;
        for (std::string& line : expected) {
            if (line.starts_with("T/")) line = tree.root() + "/" + line;
        }
        EXPECT_EQ(readFile(report), crlf(expected));
    }
}

// ---- Refusals and failures ----

TEST_F(CliTest, FailuresExitWithOneAndTheirMessage) {
    tree.build({"A/a.txt", "B/b.txt", "taken/"});
    const std::string A = tree.path("A"), B = tree.path("B"), report = tree.path("report.txt");
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> before;  // calls that prepare the snapshot files
        std::vector<std::string> args;
        std::string err;
        std::string reportPath;  // must not have been created, when set
    };
    const std::vector<Case> cases = {
        {"compare with no snapshots", {}, {"compare", report}, kIncomplete, report},
        {"compare with snapshot 1 only",
         {{"snapshot", "1", A}},
         {"compare", report},
         kIncomplete,
         report},
        {"folders with a missing folder A",
         {},
         {"folders", tree.path("none"), B, report},
         kIncomplete,
         report},
        {"folders reporting into a folder",
         {},
         {"folders", A, B, tree.path("taken")},
         kReportFailed,
         ""},
        {"compare reporting into a folder",
         {{"snapshot", "1", A}, {"snapshot", "2", A}},
         {"compare", tree.path("taken")},
         kReportFailed,
         ""},
        // The window takes the compare command's path unchecked, so the file cannot be made.
        {"compare with an empty report path",
         {{"snapshot", "1", A}, {"snapshot", "2", A}},
         {"compare", ""},
         kReportFailed,
         ""},
        {"folders with A empty", {}, {"folders", "", B, report}, kInputMissing, report},
        {"folders with B empty", {}, {"folders", A, "", report}, kInputMissing, report},
        {"folders with the report empty", {}, {"folders", A, B, ""}, kInputMissing, ""},
        {"snapshot with the folder empty", {}, {"snapshot", "1", ""}, kInputMissing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::vector<std::string> args : c.before) {
            args.insert(args.end(), {"--dir", run()});
            ASSERT_EQ(runCli(args).exitCode, 0);
        }
        const SnapshotState before = snapshotState(run());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", run()});
        const Result result = runCli(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(firstLine(result.err), c.err);
        if (!c.reportPath.empty()) {
            EXPECT_FALSE(fileExists(c.reportPath));
        }
        if (c.err == kInputMissing) {
            EXPECT_EQ(snapshotState(run()), before);
        }
        std::filesystem::remove_all(run());
        tree.folder("run");
    }
}

TEST_F(CliTest, WrongCallsSayWhyInOneLineAndExitWithTwo) {
    tree.build({"A/a.txt", "plain.txt"});
    const std::string A = tree.path("A");
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"no arguments", {}},
        {"unknown command", {"frobnicate"}},
        {"folders short of an argument", {"folders", A, A}},
        {"folders with one too many", {"folders", A, A, "r", "s"}},
        {"snapshot 3", {"snapshot", "3", A}},
        {"snapshot without a folder", {"snapshot", "1"}},
        {"compare without a report", {"compare"}},
        {"compare --recursive", {"compare", "r", "--recursive"}},
        {"snapshot --open", {"snapshot", "1", A, "--open"}},
        {"clean with an argument", {"clean", "x"}},
        {"--dir without a folder", {"clean", "--dir"}},
        {"unknown option", {"clean", "--bogus"}},
        {"unknown short option", {"clean", "-z"}},
        {"a short option joined with an unknown one", {"clean", "-rz"}},
        {"--format= with no value", {"folders", A, A, "r", "--format="}},
        {"--dir that does not exist", {"snapshot", "1", A, "--dir", tree.path("none")}},
        {"--dir that is a file", {"snapshot", "1", A, "--dir", tree.path("plain.txt")}},
        {"record short of a report", {"record", A, "--", "true"}},
        {"--settle on compare", {"compare", "r", "--settle", "1"}},
        {"--settle without a command", {"record", A, "r", "--settle", "1"}},
        {"--settle not a number", {"record", A, "r", "--settle", "2s", "--", "true"}},
        // Explained changes: never with the text report, and only where they apply.
        {"--renames with the text report", {"folders", A, A, "r", "--renames"}},
        {"--time-tolerance with the text report", {"compare", "r", "--time-tolerance", "2"}},
        {"--ignore-hour-shifts with the text report", {"compare", "r", "--ignore-hour-shifts"}},
        {"--renames on a snapshot", {"snapshot", "1", A, "--renames"}},
        {"--time-tolerance on folders",
         {"folders", A, A, "r", "--format", "tsv", "--time-tolerance", "2"}},
        {"--time-tolerance not a number",
         {"compare", "r", "--format", "tsv", "--time-tolerance", "2s"}},
        {"--time-tolerance below zero",
         {"compare", "r", "--format", "tsv", "--time-tolerance", "-1"}},
        {"--time-tolerance without a value",
         {"compare", "r", "--format", "tsv", "--time-tolerance"}},
        // Acting: one mode a plan, and each with its own operands.
        {"plan without a mode", {"plan", A, A, "p"}},
        {"plan with two modes", {"plan", A, A, "p", "--update", "--mirror", "a-to-b"}},
        {"--mirror of no direction", {"plan", A, A, "p", "--mirror", "a"}},
        {"--copy-missing-to of no side", {"plan", A, A, "p", "--copy-missing-to", "c"}},
        {"plan --show with folders", {"plan", "--show", A, A, "p"}},
        {"plan --remove-added --recursive", {"plan", "--remove-added", "p", "--recursive"}},
        {"plan --show --exclude", {"plan", "--show", "p", "--exclude", "*.o"}},
        {"--journal on undo", {"undo", "j", "--journal", "k"}},
        {"apply without a plan", {"apply"}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> call = args;
        // Every call names a real run directory unless it is about --dir itself.
        bool namesDirectory = false;
        for (const std::string& arg : args) namesDirectory |= arg == "--dir";
        if (!namesDirectory) call.insert(call.begin(), {"--dir", run()});
        const Result result = runCli(call);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("moheng-dircmp-cli: ")) << result.err;
        // The reason, and where to look: one line each, not the whole usage.
        EXPECT_TRUE(
            result.err.ends_with("\nTry 'moheng-dircmp-cli --help' for more information.\n"))
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(snapshotState(run()), kNoSnapshots);
    }
}

TEST_F(CliTest, ShortFormsAndOptionEqualsValueMeanTheLongOptions) {
    tree.build({"A/a.txt", "A/sub/b.txt", "B/a.txt"});
    const std::string A = tree.path("A");
    const std::string B = tree.path("B");
    const std::vector<std::string> longForm = {"folders",  A,     B,         "-",     "--recursive",
                                               "--format", "tsv", "--quiet", "--dir", run()};
    const Result expected = runCli(longForm);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    ASSERT_NE(expected.out.find("sub/b.txt"), std::string::npos);
    const std::vector<std::vector<std::string>> calls = {
        {"folders", A, B, "-", "-r", "-f", "tsv", "-q", "--dir", run()},
        {"folders", A, B, "-", "-rq", "--format=tsv", "--dir=" + run()},
        {"-qr", "folders", A, B, "-", "-f", "tsv", "--dir", run()},
    };
    for (const std::vector<std::string>& call : calls) {
        const Result result = runCli(call);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
    }
    // After "--" a word is a name, whatever it looks like; "++" is one anywhere.
    for (const char* name : {"-r", "++"}) {
        const Result named = runCli({"--dir", run(), "snapshot", "1", "--", name});
        EXPECT_EQ(named.exitCode, 1) << named.err;  // no folder of that name here
    }
    const Result plus = runCli({"--dir", run(), "snapshot", "1", "++"});
    EXPECT_EQ(plus.exitCode, 1) << plus.err;
}

// --hash takes the next word only when it names a kind; else that word is an operand.
TEST_F(CliTest, HashKindIsTakenOnlyWhenTheNextWordNamesOne) {
    tree.build({"A/a.txt"});
    const std::string A = tree.path("A");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"snapshot", "1", "--hash", A}, "xxh128"},
        {{"snapshot", "1", A, "--hash"}, "xxh128"},
        {{"snapshot", "1", "--hash", "sha256", A}, "sha256"},
        {{"snapshot", "1", A, "--hash=sha256"}, "sha256"},
    };
    for (const auto& [args, kind] : cases) {
        SCOPED_TRACE(args[2]);
        std::vector<std::string> call = args;
        call.insert(call.end(), {"--dir", run(), "--save", tree.path("s.snap")});
        const Result result = runCli(call);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(readFile(tree.path("s.snap")).find("\n; hash=" + kind + "\n"), std::string::npos);
    }
}

TEST_F(CliTest, QuietKeepsOnlyWhatACompletionWarnsOf) {
    tree.build({"T/a.txt", "empty/"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"snapshot", {"snapshot", "1", tree.path("T")}, ""},
        {"snapshot 2", {"snapshot", "2", tree.path("T")}, ""},
        {"compare", {"compare", tree.path("report.txt")}, ""},
        {"folders", {"folders", tree.path("T"), tree.path("empty"), tree.path("report.txt")}, ""},
        // An empty snapshot says why below its completion, and a quiet call still says it.
        {"empty folder",
         {"snapshot", "1", tree.path("empty")},
         std::string(text::kWhoFolder) + "“" + tree.path("empty") + "”" +
             std::string(text::kWhyNoFiles) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* quietOption : {"-q", "--quiet"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {quietOption, "--dir", run()});
            const Result result = Process(args).wait();
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, "");
        }
    }
}

// What the program writes to standard error when that is a terminal of the given TERM.
std::string onTerminal(const std::vector<std::string>& args, const std::string& term) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        ADD_FAILURE() << "no terminal: " << std::strerror(errno);
        return {};
    }
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    EXPECT_GE(side, 0);
    Process(args, kProgram, {"TERM=" + term}, -1, side).wait();
    ::close(side);
    std::string written;
    char buffer[4096];
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    return written;
}

TEST_F(CliTest, ProgressOnADumbTerminalSendsNoEscapeCodes) {
    tree.build({"T/a.txt", "T/sub/b.txt"});
    const std::vector<std::string> args{"snapshot", "1", tree.path("T"), "-r", "--dir", run()};
    const std::string shown = onTerminal(args, "xterm");
    EXPECT_NE(shown.find("\033[K"), std::string::npos) << shown;
    const std::string dumb = onTerminal(args, "dumb");
    EXPECT_NE(dumb.find(" files, "), std::string::npos) << dumb;
    EXPECT_EQ(dumb.find('\033'), std::string::npos) << dumb;
}

TEST_F(CliTest, HelpGoesToStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"compare", "--help"}, {"-h"}}) {
        SCOPED_TRACE(args.back());
        const Result result = runCli(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("Usage: moheng-dircmp-cli")) << result.out;
        for (const char* word : {"folders A B REPORT", "snapshot 1|2 FOLDER", "compare REPORT",
                                 "clean", "--dir DIR", "--recursive", "--open", "--version",
                                 "--renames", "--time-tolerance S", "--ignore-hour-shifts"})
            EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    const Result version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "moheng-dircmp-cli " MOHENG_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// ---- Snapshot files ----

TEST_F(CliTest, CleanDeletesTheSnapshotFilesOnly) {
    tree.build({"T/a.txt", "run/report.txt"});
    EXPECT_EQ(runCli({"snapshot", "1", tree.path("T"), "--dir", run()}).exitCode, 0);
    EXPECT_EQ(runCli({"snapshot", "2", tree.path("T"), "--dir", run()}).exitCode, 0);
    for (const std::string& file : snapshotState(run())) ASSERT_NE(file, "<missing>");

    for (int round = 0; round < 2; ++round) {  // the second finds nothing to delete
        SCOPED_TRACE(round);
        const Result result = runCli({"clean", "--dir", run()});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(snapshotState(run()), kNoSnapshots);
        EXPECT_EQ(readFile(tree.path("run/report.txt")), "x");
    }
}

// A snapshot file that cannot be deleted (here a folder under its name, which even root
// cannot unlink) is told, the others are still deleted, and the exit is a failure's.
TEST_F(CliTest, CleanThatCannotDeleteASnapshotFileSaysWhichAndFails) {
    tree.build({"T/a.txt", "run/dirsnap2.ini/kept"});
    EXPECT_EQ(runCli({"snapshot", "1", tree.path("T"), "--dir", run()}).exitCode, 0);
    for (const auto& [flags, code] : {std::pair{std::vector<std::string>{}, 1},
                                      std::pair{std::vector<std::string>{"--exit-code"}, 2}}) {
        std::vector<std::string> words{"clean", "--dir", run()};
        words.insert(words.end(), flags.begin(), flags.end());
        const Result result = runCli(words);
        EXPECT_EQ(result.exitCode, code);
        EXPECT_EQ(result.err, "删除快照文件失败！\n快照[2]“" + tree.path("run/dirsnap2.ini") +
                                  "”是文件夹，不是文件\n");
        EXPECT_FALSE(fileExists(tree.path("run/dirsnap1.ini")));
        EXPECT_FALSE(fileExists(tree.path("run/dirsnap3.ini")));
    }
}

TEST_F(CliTest, SnapshotFilesLiveBesideTheProgramByDefault) {
    tree.build({"T/a.txt", "prog/"});
    const std::string copy = tree.path("prog/moheng-dircmp-cli");
    std::filesystem::copy_file(kProgram, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    const Result snapshot = Process({"snapshot", "1", tree.path("T")}, copy).wait();
    EXPECT_EQ(snapshot.exitCode, 0);
    EXPECT_EQ(snapshot.out, kDone);
    EXPECT_EQ(runCli({"snapshot", "1", tree.path("T"), "--dir", run()}).exitCode, 0);
    const SnapshotState beside = snapshotState(tree.path("prog"));
    EXPECT_NE(beside[0], "<missing>");
    EXPECT_EQ(beside, snapshotState(run()));

    EXPECT_EQ(Process({"clean"}, copy).wait().exitCode, 0);
    EXPECT_EQ(snapshotState(tree.path("prog")), kNoSnapshots);
    EXPECT_TRUE(fileExists(copy));
}

// ---- Scripts ----

// Runs the program with standard output a pipe that this process drains as it goes, as
// a shell pipeline does; gives what came through and the exit code.
std::pair<std::string, int> runIntoPipe(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return {"", -1};
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    // Slowly, a few bytes at a time: the writer must wait for its reader, not give up.
    while (error == 0 && (got = ::read(fds[0], buffer, 512)) > 0) out.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    if (error == 0) ::waitpid(pid, &status, 0);
    return {out, error == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(CliTest, ReportToStandardOutputInEachFormatWithDiffExitCodes) {
    tree.build(
        {"A/same.txt", "A/gone.txt", "B/same.txt", "B/new\ttab.txt", "C/same.txt", "C/gone.txt"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"json, differences",
         {"folders", tree.path("A"), tree.path("B"), "-", "--format", "json", "--exit-code"},
         1,
         "{\"section\":\"only-in-b\",\"path\":\"new\\u0009tab.txt\",\"old_time\":null,\"new_time\":"
         "null,"
         "\"old_size\":null,\"new_size\":null,\"reason\":null}\n"
         "{\"section\":\"only-in-a\",\"path\":\"gone.txt\",\"old_time\":null,\"new_time\":null,"
         "\"old_size\":null,\"new_size\":null,\"reason\":null}\n"},
        {"tsv, differences",
         {"folders", tree.path("A"), tree.path("B"), "-", "--format", "tsv", "--exit-code"},
         1,
         "only-in-b\tnew\\ttab.txt\t\t\t\t\t\t\nonly-in-a\tgone.txt\t\t\t\t\t\t\n"},
        {"text, the same folders",
         {"folders", tree.path("A"), tree.path("C"), "-", "--exit-code"},
         0,
         crlf({"**B文件夹有A文件夹无的文件**", "**A文件夹有B文件夹无的文件**"})},
        {"json without --exit-code",
         {"folders", tree.path("A"), tree.path("B"), "-", "--format", "json"},
         0,
         ""},
        // Standard output by its other names is standard output all the same.
        {"/dev/stdout",
         {"folders", tree.path("A"), tree.path("C"), "/dev/stdout"},
         0,
         crlf({"**B文件夹有A文件夹无的文件**", "**A文件夹有B文件夹无的文件**"})},
        {"/dev/fd/1",
         {"folders", tree.path("A"), tree.path("B"), "/dev/fd/1", "--format", "tsv"},
         0,
         "only-in-b\tnew\\ttab.txt\t\t\t\t\t\t\nonly-in-a\tgone.txt\t\t\t\t\t\t\n"},
        {"/proc/self/fd/1",
         {"folders", tree.path("A"), tree.path("B"), "/proc/self/fd/1", "--format", "json"},
         0,
         "{\"section\":\"only-in-b\",\"path\":\"new\\u0009tab.txt\",\"old_time\":null,\"new_time\":"
         "null,"
         "\"old_size\":null,\"new_size\":null,\"reason\":null}\n"
         "{\"section\":\"only-in-a\",\"path\":\"gone.txt\",\"old_time\":null,\"new_time\":null,"
         "\"old_size\":null,\"new_size\":null,\"reason\":null}\n"},
        {"trouble", {"folders", tree.path("none"), tree.path("B"), "-", "--exit-code"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", run()});
        const Result result = Process(args).wait();
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (!c.out.empty()) {
            EXPECT_EQ(result.out, c.out);
        }
        // Messages and the summary go to standard error, never into the report.
        if (c.exitCode != 2) {
            EXPECT_TRUE(result.err.starts_with(kDone)) << result.err;
            EXPECT_NE(result.err.find("moheng-dircmp-cli: "), std::string::npos) << result.err;
        }
    }
}

// ---- Two folders by content ----

TEST_F(CliTest, ContentAddsTheDifferSectionAndAnUnreadableFileIsTrouble) {
    tree.file("A/same.txt", "same");
    tree.file("B/same.txt", "same");
    tree.file("A/sub/kept.txt", "abc");
    tree.file("B/sub/kept.txt", "abd");
    tree.setTime("A/sub/kept.txt", 1'600'000'000);
    tree.setTime("B/sub/kept.txt", 1'600'000'000);
    tree.file("A/grew.txt", "a");
    tree.file("B/grew.txt", "ab");
    tree.file("A/only-a.txt");
    const std::vector<std::string> plain = {"folders",     tree.path("A"), tree.path("B"), "-",
                                            "--recursive", "--exit-code",  "--dir",        run()};
    const std::string presence =
        crlf({"**B文件夹有A文件夹无的文件**", "**A文件夹有B文件夹无的文件**", "only-a.txt"});
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        // Without the option nothing is read and the report is the window's.
        {"text without --content", {}, 1, presence},
        {"text",
         {"--content"},
         1,
         presence + crlf({"**A、B文件夹都有但内容不同的文件**", "sub/kept.txt\tcontent",
                          "grew.txt\tsize"})},
        {"json",
         {"--content", "--format", "json"},
         1,
         "{\"section\":\"only-in-a\",\"path\":\"only-a.txt\",\"old_time\":null,\"new_time\":null,"
         "\"old_size\":null,\"new_size\":null,\"reason\":null}\n"
         "{\"section\":\"differ\",\"path\":\"sub/kept.txt\",\"old_time\":null,\"new_time\":null,"
         "\"old_size\":3,\"new_size\":3,\"reason\":\"content\"}\n"
         "{\"section\":\"differ\",\"path\":\"grew.txt\",\"old_time\":null,\"new_time\":null,"
         "\"old_size\":1,\"new_size\":2,\"reason\":\"size\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = plain;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = Process(args).wait();
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
    }

    // A fifo on both sides holds nothing to read: never equal, and trouble for --exit-code.
    ASSERT_EQ(::mkfifo(tree.path("A/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(tree.path("B/pipe").c_str(), 0644), 0);
    std::vector<std::string> args = plain;
    args.insert(args.end(), {"--content", "--format", "tsv"});
    const Result result = Process(args).wait();
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.out.find("differ\tpipe\t\t\t0\t0\tunreadable\t\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("differ 3 (unreadable 1)"), std::string::npos) << result.err;
}

TEST_F(CliTest, SameTextRulesMakeTextsEqualAndTsvTellsWhichRules) {
    // In a subfolder, so that the two come in one order whatever the folder's order.
    tree.file("A/sub/win.txt", "a  \r\nb\r\n");
    tree.file("B/sub/win.txt", "a\nb\n");
    tree.file("A/gbk.txt", "\xD6\xD0\xCE\xC4\n");  // "中文" in GBK and in UTF-8
    tree.file("B/gbk.txt", "\xE4\xB8\xAD\xE6\x96\x87\n");
    const std::vector<std::string> plain = {"folders",     tree.path("A"), tree.path("B"),
                                            "-",           "--recursive",  "--content",
                                            "--exit-code", "--dir",        run()};
    const std::string presence =
        crlf({"**B文件夹有A文件夹无的文件**", "**A文件夹有B文件夹无的文件**",
              "**A、B文件夹都有但内容不同的文件**"});
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"bytes", {}, 1, presence + crlf({"sub/win.txt\tsize", "gbk.txt\tsize"})},
        {"some rules", {"--same-text", "eol,space"}, 1, presence + crlf({"gbk.txt\tsize"})},
        // The text report keeps its sections: equal texts are simply equal.
        {"all rules", {"--same-text", "eol,space,encoding"}, 0, presence},
        {"tsv",
         {"--same-text=eol,space,encoding", "--format", "tsv"},
         0,
         "same-text\tsub/win.txt\t\t\t8\t4\teol,space\t\n"
         "same-text\tgbk.txt\t\t\t5\t7\tencoding\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = plain;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = Process(args).wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"folders", tree.path("A"), tree.path("B"), "-", "--same-text",
                                   "eol"},
          std::vector<std::string>{"folders", tree.path("A"), tree.path("B"), "-", "--content",
                                   "--same-text", "crlf"}}) {
        const Result result = Process(refused).wait();
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("--same-text"), std::string::npos) << result.err;
    }
}

TEST_F(CliTest, AFolderThatCannotBeReadIsToldAndIsTrouble) {
    tree.build({"A/a.txt", "A/locked/x.txt", "A/open/y.txt", "B/a.txt", "B/open/y.txt", "run/"});
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("A/locked").c_str(), 0);
    // Root reads any folder: the job runs as the unprivileged user then.
    std::vector<std::string> call = {"folders",     tree.path("A"), tree.path("B"), "-",
                                     "--recursive", "--exit-code",  "--dir",        run()};
    std::string program = kProgram;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(run().c_str(), 65534, 65534), 0);
        call.insert(call.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram});
        program = "/usr/bin/setpriv";
    }
    const Result result = Process(call, program).wait();
    EXPECT_EQ(result.exitCode, 2) << result.err;
    // The report stays as it is; the folder's files are missing from it, and that is said.
    EXPECT_EQ(result.out, crlf({"**B文件夹有A文件夹无的文件**", "**A文件夹有B文件夹无的文件**"}));
    EXPECT_NE(result.err.find("文件夹“" + tree.path("A/locked") + "”无法读取，其中的文件未列入"),
              std::string::npos)
        << result.err;
    // The summary counts it and names it with why.
    EXPECT_NE(result.err.find(", folders not read 1\nmoheng-dircmp-cli: 文件夹“" +
                              tree.path("A/locked") + "”无法读取：没有读取权限\n"),
              std::string::npos)
        << result.err;
    ::chmod(tree.path("A/locked").c_str(), 0755);
}

TEST_F(CliTest, AReportThatCannotBeWrittenToTheEndSaysWhy) {
    tree.build({"A/a.txt", "B/b.txt"});
    // /dev/full takes the open and refuses every write: no space left on the device.
    const Result result =
        runCli({"folders", tree.path("A"), tree.path("B"), "/dev/full", "--dir", run()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("写出结果文件失败！\n结果保存位置“/dev/full”无法写完：磁盘空间不足"),
              std::string::npos)
        << result.err;
}

TEST_F(CliTest, AReportThatFillsTheDiskSaysSoAndKeepsTheOldReport) {
    // A small file system of its own, so that filling it harms nothing else.
    const std::string disk = tree.path("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    {
        std::ofstream old(disk + "/report.txt");
        old << "the old report\n";
    }
    // About 200 KB of report for a 64 KB disk.
    std::vector<std::string> files;
    for (int i = 0; i < 4000; ++i)
        files.push_back("A/a-file-with-a-name-long-enough-" + std::to_string(i) + ".txt");
    files.push_back("B/b.txt");
    tree.build(files);
    const Result result =
        runCli({"folders", tree.path("A"), tree.path("B"), disk + "/report.txt", "--dir", run()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("写出结果文件失败！\n结果保存位置“" + disk +
                              "/report.txt”无法写完：磁盘空间不足"),
              std::string::npos)
        << result.err;
    // Nothing half written is left, and the report that was there is as it was.
    EXPECT_EQ(readFile(disk + "/report.txt"), "the old report\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(disk))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"report.txt"});
}

// On a file system that keeps whole seconds (ext4 with 128-byte inodes), a file rewritten
// with its size in the second that snapshot 1 was taken in keeps both its times: snapshot 2
// --hash and since read it again, with the run folder on that file system (where its
// stamp is probed) and elsewhere (where the clock less two seconds is the bound).
TEST_F(CliTest, ARewriteInTheSecondOfSnapshotOneIsReadAgainOnAWholeSecondFileSystem) {
    const std::string image = tree.path("seconds.img");
    const std::string disk = tree.path("seconds");
    tree.folder("seconds");
    {
        std::ofstream(image).close();
        ASSERT_EQ(::truncate(image.c_str(), 8 << 20), 0);
    }
    if (Process({"-q", "-F", "-I", "128", image}, "/usr/sbin/mkfs.ext4").wait().exitCode != 0)
        GTEST_SKIP() << "cannot make an ext4 image here (mkfs.ext4)";
    if (Process({"-o", "loop", image, disk}, "/usr/bin/mount").wait().exitCode != 0)
        GTEST_SKIP() << "cannot mount a loop image here (needs root and a loop device)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    ASSERT_EQ(::mkdir((disk + "/T").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((disk + "/run").c_str(), 0700), 0);
    const std::string file = disk + "/T/f.txt";
    const auto write = [&file](const char* bytes) {
        std::ofstream out(file, std::ios::trunc);
        out << bytes;
    };
    const auto changedSecond = [&file] {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? st.st_ctim.tv_sec : -1;
    };
    write("aaaa");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_EQ(st.st_mtim.tv_nsec, 0) << "the image keeps times finer than a second";

    for (const std::string& runFolder : {disk + "/run", run()}) {
        SCOPED_TRACE(runFolder);
        const std::string saved = tree.path("f.snap");
        // The rewrite must fall in the second of the first write: tried again when the
        // clock passed into the next one in between.
        bool sameSecond = false;
        for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
            write("aaaa");
            const auto written = changedSecond();
            ASSERT_EQ(runCli({"--dir", runFolder, "snapshot", "1", disk + "/T", "--hash"}).exitCode,
                      0);
            ASSERT_EQ(runCli({"--dir", runFolder, "snapshot", "1", disk + "/T", "--hash", "--save",
                              saved})
                          .exitCode,
                      0);
            write("bbbb");
            sameSecond = changedSecond() == written;
        }
        ASSERT_TRUE(sameSecond) << "five tries each crossed a second";

        const Result second =
            Process({"--dir", runFolder, "snapshot", "2", disk + "/T", "--hash"}).wait();
        ASSERT_EQ(second.exitCode, 0) << second.err;
        EXPECT_NE(second.err.find("1 files hashed (4 bytes read), 0 trusted"), std::string::npos)
            << second.err;
        const Result compared = runCli({"--dir", runFolder, "compare", "-", "--format", "tsv"});
        EXPECT_NE(compared.out.find("modified\t" + file), std::string::npos) << compared.out;
        const Result since =
            runCli({"--dir", runFolder, "since", saved, disk + "/T", "-", "--format", "tsv"});
        EXPECT_NE(since.out.find("modified\tf.txt\t"), std::string::npos) << since.out;
    }
}

TEST_F(CliTest, ByContentListsWhatTheOtherFolderHoldsNowhere) {
    tree.file("A/card/img1.jpg", "picture one");
    tree.file("A/card/img2.jpg", "picture two");
    tree.file("B/2024/renamed.jpg", "picture one");
    const std::vector<std::string> args = {"folders",     tree.path("A"), tree.path("B"),
                                           "-",           "--recursive",  "--by-content",
                                           "--exit-code", "--dir",        run()};
    const Result text = Process(args).wait();
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out, crlf({"**B文件夹有A文件夹无的文件**", "2024/renamed.jpg",
                              "**A文件夹有B文件夹无的文件**", "card/img1.jpg", "card/img2.jpg",
                              "**A文件夹有而B文件夹任何地方都没有其内容的文件**", "card/img2.jpg",
                              "**B文件夹有而A文件夹任何地方都没有其内容的文件**"}));
    std::vector<std::string> json = args;
    json.insert(json.end(), {"--format", "json"});
    EXPECT_NE(Process(json).wait().out.find(
                  "{\"section\":\"missing-by-content\",\"path\":\"card/img2.jpg\",\"old_time\":"
                  "null,\"new_time\":null,\"old_size\":11,\"new_size\":null,\"reason\":null}\n"),
              std::string::npos);
}

// A file rewritten with its time put back (touch -r) is found through its hash, before and
// after in the slots and against a saved snapshot, with either kind of hash.
TEST_F(CliTest, HashFindsAFileRewrittenWithItsTimeKept) {
    for (const std::string kind : {"xxh128", "sha256"}) {
        SCOPED_TRACE(kind);
        TempTree t;
        t.file("T/kept.txt", "abcd");
        t.file("T/other.txt", "same");
        t.setTime("T/kept.txt", 1'600'000'000);
        // Until the file system's clock has moved past the files' change times, a snapshot
        // taken now could not trust them later (the racy rule).
        struct stat st;
        ASSERT_EQ(::stat(t.path("T/kept.txt").c_str(), &st), 0);
        while (fileClockNow() <= st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec)
            std::this_thread::yield();
        const std::string saved = t.path("t.snap");
        ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", t.path("T"), "--hash", kind}).exitCode,
                  0);
        ASSERT_EQ(
            runCli({"--dir", run(), "snapshot", "1", t.path("T"), "--hash", kind, "--save", saved})
                .exitCode,
            0);
        EXPECT_NE(readFile(saved).find("\n; hash=" + kind + "\n"), std::string::npos);

        t.file("T/kept.txt.new", "abce");
        ASSERT_EQ(Process({"-r", t.path("T/kept.txt"), t.path("T/kept.txt.new")}, "/usr/bin/touch")
                      .wait()
                      .exitCode,
                  0);
        ASSERT_EQ(std::rename(t.path("T/kept.txt.new").c_str(), t.path("T/kept.txt").c_str()), 0);

        const Result second =
            Process({"--dir", run(), "snapshot", "2", t.path("T"), "--hash", kind}).wait();
        ASSERT_EQ(second.exitCode, 0);
        // The unchanged file is taken from snapshot 1, the rewritten one is read.
        EXPECT_NE(second.err.find("1 files hashed (4 bytes read), 1 trusted"), std::string::npos)
            << second.err;
        const std::string modified = "modified\t" + t.path("T/kept.txt") +
                                     "\t2020-09-13 12:26:40\t2020-09-13 12:26:40\t4\t4\t"
                                     "content-time-kept\t\n";
        const Result compared =
            runCli({"--dir", run(), "compare", "-", "--format", "tsv", "--exit-code"});
        EXPECT_EQ(compared.exitCode, 1);
        EXPECT_EQ(compared.out, modified);
        const Result text = runCli({"--dir", run(), "compare", "-"});
        EXPECT_EQ(text.out, crlf({"*********新增的文件*********", "*********被删除的文件*********",
                                  "*********被修改过的文件*********", t.path("T/kept.txt")}));

        for (const bool verifyAll : {false, true}) {
            std::vector<std::string> args = {"--dir",     run(), "since",    saved,
                                             t.path("T"), "-",   "--format", "tsv"};
            if (verifyAll) args.push_back("--verify-all");
            const Result since = Process(args).wait();
            EXPECT_EQ(since.out,
                      "modified\tkept.txt\t2020-09-13 12:26:40\t2020-09-13 "
                      "12:26:40\t4\t4\tcontent-time-kept\t\n");
            EXPECT_NE(since.err.find(verifyAll ? "2 files hashed (8 bytes read), 0 trusted"
                                               : "1 files hashed (4 bytes read), 1 trusted"),
                      std::string::npos)
                << since.err;
        }
    }
}

TEST_F(CliTest, WhatBothSnapshotsHoldIsComparedWithoutTheOption) {
    tree.file("T/tool", "#!/bin/sh\n");
    tree.setTime("T/tool", 1'600'000'000);
    ::chmod(tree.path("T/tool").c_str(), 0755);
    const std::string saved = tree.path("t.snap");
    const auto snapshot = [&](const char* slot, std::vector<std::string> extra) {
        std::vector<std::string> args{"--dir", run(), "snapshot", slot, tree.path("T")};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(runCli(args).exitCode, 0);
    };
    snapshot("1", {"--attributes"});
    snapshot("1", {"--attributes", "--save", saved});
    ::chmod(tree.path("T/tool").c_str(), 04755);
    snapshot("2", {"--attributes"});

    // Neither asked for attributes: the setuid bit is found all the same.
    const Result compared =
        Process({"--dir", run(), "compare", "-", "--format", "tsv", "--exit-code"}).wait();
    EXPECT_EQ(compared.exitCode, 1);
    EXPECT_EQ(compared.out, "modified\t" + tree.path("T/tool") +
                                "\t2020-09-13 12:26:40\t2020-09-13 12:26:40\t10\t10\tmode\t\n");
    EXPECT_NE(compared.err.find("setuid/setgid appeared 1 (!)"), std::string::npos) << compared.err;
    EXPECT_EQ(runCli({"--dir", run(), "compare", "-"}).out,
              crlf({"*********新增的文件*********", "*********被删除的文件*********",
                    "*********被修改过的文件*********", tree.path("T/tool")}));
    const Result since =
        runCli({"--dir", run(), "since", saved, tree.path("T"), "-", "--format", "tsv"});
    EXPECT_EQ(since.exitCode, 0) << since.err;
    EXPECT_EQ(since.out,
              "modified\ttool\t2020-09-13 12:26:40\t2020-09-13 12:26:40\t10\t10\tmode\t\n");

    // Hashes of two kinds cannot be compared: refused with the reason, never a report
    // that silently checked less.
    snapshot("1", {"--hash", "sha256"});
    snapshot("2", {"--hash", "xxh128"});
    const Result kinds =
        runCli({"--dir", run(), "compare", tree.path("report.txt"), "--exit-code"});
    EXPECT_EQ(kinds.exitCode, 2);
    EXPECT_EQ(kinds.err, kIncomplete + std::string(text::kWhoSnapshot2) + "“" + run() +
                             "/dirsnap2.ini”" + std::string(text::kWhyHashKindIs) + "xxh128" +
                             std::string(text::kWhyHashKindOfSnapshot1) + "sha256" +
                             std::string(text::kWhyHashKindsDiffer) + "\n");
    EXPECT_FALSE(fileExists(tree.path("report.txt")));
}

TEST_F(CliTest, AFileNeitherHashedSnapshotCouldReadIsTroubleNotTheSame) {
    tree.file("T/secret", "abcd");
    tree.file("T/open", "wxyz");
    ::chmod(tree.path("T/secret").c_str(), 0);
    ::chmod(tree.root().c_str(), 0755);
    tree.folder("own");
    // Root reads any file: the snapshots are taken as the unprivileged user.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(tree.path("own").c_str(), 65534, 65534), 0);
    }
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--quiet", "--dir", tree.path("own")});
        if (!asRoot) return Process(args).wait();
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram});
        return Process(args, "/usr/bin/setpriv").wait();
    };
    ASSERT_EQ(cli({"snapshot", "1", tree.path("T"), "--hash"}).exitCode, 0);
    ASSERT_EQ(cli({"snapshot", "2", tree.path("T"), "--hash"}).exitCode, 0);
    const Result compared = cli({"compare", "-", "--format", "tsv", "--exit-code"});
    EXPECT_EQ(compared.exitCode, 2);
    EXPECT_TRUE(compared.out.starts_with("modified\t" + tree.path("T/secret") + "\t"))
        << compared.out;
    EXPECT_TRUE(compared.out.ends_with("\tunreadable\t\n")) << compared.out;
}

// ---- Explained changes ----

TEST_F(CliTest, EachExplainingOptionMovesItsEntriesOutOfTheirSection) {
    constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    tree.file("T/round.txt", "12345");
    tree.file("T/hour.txt", "12345");
    tree.file("T/edit.txt", "12345");
    tree.file("T/Case.txt", "c");
    tree.file("T/from/moved.bin", "m");
    for (const char* file :
         {"T/round.txt", "T/hour.txt", "T/edit.txt", "T/Case.txt", "T/from/moved.bin"})
        tree.setTime(file, kT);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--recursive"}).exitCode, 0);
    tree.setTime("T/round.txt", kT + 1);
    tree.setTime("T/hour.txt", kT + 3600);
    tree.file("T/edit.txt", "123456");
    tree.setTime("T/edit.txt", kT + 3600);
    std::filesystem::rename(tree.path("T/Case.txt"), tree.path("T/case.txt"));
    tree.folder("T/to");
    std::filesystem::rename(tree.path("T/from/moved.bin"), tree.path("T/to/moved.bin"));
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "2", tree.path("T"), "--recursive"}).exitCode, 0);

    const std::string T = tree.path("T") + "/";
    const std::string t0 = "2023-11-14 22:13:20";
    const std::string round = "T/round.txt\t" + t0 + "\t2023-11-14 22:13:21\t5\t5\trounding\t";
    const std::string hour = "T/hour.txt\t" + t0 + "\t2023-11-14 23:13:20\t5\t5\thour-shift\t";
    const std::string edit = "T/edit.txt\t" + t0 + "\t2023-11-14 23:13:20\t5\t6\tcontent\t";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> lines;  // "T/" stands for the tree's folder
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"no option",
         {},
         {"added\tT/to/moved.bin\t\t" + t0 + "\t\t1\t\t",
          "added\tT/case.txt\t\t" + t0 + "\t\t1\t\t",
          "deleted\tT/from/moved.bin\t" + t0 + "\t\t1\t\t\t",
          "deleted\tT/Case.txt\t" + t0 + "\t\t1\t\t\t", "modified\t" + edit, "modified\t" + hour,
          "modified\t" + round},
         "added 2, deleted 2, modified 3"},
        {"--time-tolerance",
         {"--time-tolerance", "2"},
         {"modified\t" + edit, "modified\t" + hour, "modified-within-tolerance\t" + round},
         "modified 2, within tolerance 1"},
        {"--ignore-hour-shifts",
         {"--ignore-hour-shifts"},
         {"modified\t" + edit, "modified\t" + round, "modified-within-tolerance\t" + hour},
         "modified 2, within tolerance 1"},
        {"--renames",
         {"--renames"},
         {"modified\t" + edit, "modified\t" + hour, "modified\t" + round,
          "renamed-case\tT/case.txt\t" + t0 + "\t" + t0 + "\t1\t1\t\tT/Case.txt",
          "moved\tT/to/moved.bin\t" + t0 + "\t" + t0 + "\t1\t1\t\tT/from/moved.bin"},
         "added 0, deleted 0, modified 3, renamed (case) 1, renamed (unicode) 0, moved 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--dir",    run(), "compare",    "-",
                                      "--format", "tsv", "--exit-code"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result result = Process(args).wait();
        EXPECT_EQ(result.exitCode, 1);
        std::vector<std::string> lines;
        for (std::string line : c.lines) {
            for (std::size_t at = 0; (at = line.find("T/", at)) != std::string::npos;
                 at += T.size())
                line.replace(at, 2, T);
            lines.push_back(line);
        }
        // Within a section the order is the walk's; across sections it is fixed.
        std::vector<std::string> got;
        for (std::size_t at = 0; at < result.out.size();) {
            const std::size_t end = result.out.find('\n', at);
            got.push_back(result.out.substr(at, end - at));
            at = end + 1;
        }
        if (std::string(c.name) == "no option") {
            EXPECT_EQ(got, lines);
        } else {
            // The added and deleted lines are those of the first case, or none with renames.
            std::vector<std::string> tail(
                got.end() - static_cast<std::ptrdiff_t>(std::min(got.size(), lines.size())),
                got.end());
            EXPECT_EQ(tail, lines);
            EXPECT_EQ(got.size(), c.options[0] == "--renames" ? lines.size() : lines.size() + 4);
        }
        EXPECT_NE(result.err.find(c.summary + "\n"), std::string::npos) << result.err;
    }

    // Forgiven entries are no difference for --exit-code.
    tree.file("T/edit.txt", "12345");
    tree.setTime("T/edit.txt", kT);
    std::filesystem::rename(tree.path("T/case.txt"), tree.path("T/Case.txt"));
    std::filesystem::rename(tree.path("T/to/moved.bin"), tree.path("T/from/moved.bin"));
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "2", tree.path("T"), "--recursive"}).exitCode, 0);
    const Result forgiven =
        Process({"--dir", run(), "compare", "-", "--format", "json", "--exit-code",
                 "--time-tolerance", "2", "--ignore-hour-shifts"})
            .wait();
    EXPECT_EQ(forgiven.exitCode, 0) << forgiven.out;
    EXPECT_NE(forgiven.out.find("\"section\":\"modified-within-tolerance\",\"path\":\"" + T +
                                "hour.txt\""),
              std::string::npos)
        << forgiven.out;
}

TEST_F(CliTest, FoldersWithRenamesPairsWhatEachSideAloneHas) {
    tree.build({"A/Sub/x.txt", "A/one/m.bin", "A/only.txt", "B/sub/x.txt", "B/two/m.bin"});
    for (const char* file :
         {"A/Sub/x.txt", "A/one/m.bin", "A/only.txt", "B/sub/x.txt", "B/two/m.bin"})
        tree.setTime(file, 1'600'000'000);
    const Result result = Process({"folders", tree.path("A"), tree.path("B"), "-", "--recursive",
                                   "--format", "tsv", "--renames", "--dir", run()})
                              .wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(
        result.out,
        "only-in-a\tonly.txt\t2020-09-13 12:26:40\t\t1\t\t\t\n"
        "renamed-case\tsub/x.txt\t2020-09-13 12:26:40\t2020-09-13 12:26:40\t1\t1\t\tSub/x.txt\n"
        "moved\ttwo/m.bin\t2020-09-13 12:26:40\t2020-09-13 12:26:40\t1\t1\t\tone/m.bin\n");
}

TEST_F(CliTest, TheSummaryCountsWhatWasReadAndFound) {
    tree.build({"A/x.txt", "A/s/y.txt", "B/x.txt", "B/z.txt"});
    const Result result = Process({"folders", tree.path("A"), tree.path("B"), tree.path("r.txt"),
                                   "--recursive", "--dir", run()})
                              .wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              "moheng-dircmp-cli: 4 files in 3 folders read, only in B 1, only in A 1\n");
}

TEST_F(CliTest, ALargeReportPassesThroughAPipe) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("B/" + std::string(40, 'n') + std::to_string(i) + ".txt");
    tree.build(names);
    tree.folder("A");
    tree.file("A/a.txt");
    const auto [out, exitCode] =
        runIntoPipe(quiet({"folders", tree.path("A"), tree.path("B"), "-", "--dir", run()}));
    EXPECT_EQ(exitCode, 0);
    EXPECT_GT(out.size(), 64u * 1024);
    EXPECT_TRUE(out.ends_with("a.txt\r\n"));
}

TEST_F(CliTest, StandardOutputThatIsAFileIsWrittenWhereItStands) {
    tree.build({"A/a.txt", "B/b.txt"});
    const std::string out = tree.path("out.tsv");
    const std::string call = "'" + kProgram + "' folders '" + tree.path("A") + "' '" +
                             tree.path("B") + "' - --format tsv --quiet --dir '" + run() + "'";
    const std::string report = "only-in-b\tb.txt\t\t\t\t\t\t\nonly-in-a\ta.txt\t\t\t\t\t\t\n";
    struct Case {
        const char* name;
        std::string script;
        std::string file;
    };
    const Case cases[] = {
        {"appended", "printf 'head\\n' > '" + out + "' && " + call + " >> '" + out + "'",
         "head\n" + report},
        {"between other output",
         "{ printf 'head\\n'; " + call + "; printf 'tail\\n'; } > '" + out + "'",
         "head\n" + report + "tail\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Process({"-c", c.script}, "/bin/bash").wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(out), c.file);
    }
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
    tree.build({"-a/x.txt", "-b/y.txt"});
    const std::string report = tree.path("r.txt");
    // Relative names, so that the folders really start with a dash.
    std::error_code ignored;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tree.root());
    const Result result = runCli({"--dir", run(), "folders", "--", "-a", "-b", report});
    std::filesystem::current_path(previous, ignored);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(report), crlf({"**B文件夹有A文件夹无的文件**", "y.txt",
                                      "**A文件夹有B文件夹无的文件**", "x.txt"}));
}

// Run under a limit with util-linux's prlimit (and setpriv to leave root, whom a process
// limit does not bind).
std::vector<std::string> limited(const std::vector<std::string>& limits, bool unprivileged,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> call{"/usr/bin/prlimit"};
    call.insert(call.end(), limits.begin(), limits.end());
    if (unprivileged)
        call.insert(call.end(),
                    {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"});
    call.push_back(kProgram);
    call.push_back("--quiet");
    call.insert(call.end(), args.begin(), args.end());
    return call;
}

// A leak checker would need a thread of its own to look at the end, which the limit
// takes away; leaks are the other tests' business.
Result runWrapped(const std::vector<std::string>& call) {
    std::vector<std::string> rest(call.begin() + 1, call.end());
    return Process(rest, call.front(), {"ASAN_OPTIONS=detect_leaks=0"}).wait();
}

// Out of file handles, the walk cannot open every folder: that is a failure, never a
// snapshot of the part it could read told as done.
TEST_F(CliTest, RunningOutOfFileHandlesIsAFailure) {
    if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) paths.push_back("T/d" + std::to_string(i) + "/e/f.txt");
    tree.build(paths);
    for (const char* limit : {"--nofile=5:5", "--nofile=6:6", "--nofile=7:7", "--nofile=8:8"}) {
        SCOPED_TRACE(limit);
        std::filesystem::remove_all(run());
        tree.folder("run");
        const Result result = runWrapped(limited(
            {limit}, false, {"--dir", run(), "snapshot", "1", tree.path("T"), "--recursive"}));
        if (result.exitCode == 0) {
            // It managed: then the snapshot is whole.
            const std::string index = readFile(run() + "/dirsnap3.ini");
            EXPECT_EQ(std::count(index.begin(), index.end(), '['), 30);
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_FALSE(result.err.empty());
            EXPECT_FALSE(fileExists(run() + "/dirsnap1.ini"));
        }
        EXPECT_EQ(result.signal, 0);
    }
    // A comparison that cannot open its report for want of handles says so, rather than
    // blaming the report's path.
#ifdef MOHENG_SANITIZED
    // With so few descriptors the sanitizers' own checks cannot open what they need and
    // report faults of their own; the messages are checked in the plain build.
    return;
#endif
    tree.build({"F/a.txt"});
    std::filesystem::remove_all(run());
    tree.folder("run");
    for (const char* slot : {"1", "2"})
        ASSERT_EQ(runCli({"--dir", run(), "snapshot", slot, tree.path("F")}).exitCode, 0);
    int reportRefusals = 0;
    for (const char* limit : {"--nofile=4:4", "--nofile=5:5", "--nofile=6:6", "--nofile=7:7"}) {
        SCOPED_TRACE(limit);
        const Result result = runWrapped(
            limited({limit}, false, {"--dir", run(), "compare", tree.path("r.txt"), "--quiet"}));
        // Nor is a snapshot file that cannot be opened for want of them called unreadable.
        if (result.err.starts_with("未获取完整文件信息！")) {
            EXPECT_NE(result.err.find("文件句柄不足"), std::string::npos) << result.err;
        }
        if (!result.err.starts_with("写出结果文件失败！")) continue;
        ++reportRefusals;
        EXPECT_EQ(result.err,
                  "写出结果文件失败！\n打开的文件太多（文件句柄不足），不是结果文件的问题\n");
    }
    EXPECT_GT(reportRefusals, 0);
}

// No thread can be started: the walk, the comparison and the signal watcher all carry
// on without one.
TEST_F(CliTest, WorksWhenNoThreadCanBeStarted) {
    if (!fileExists("/usr/bin/prlimit") || !fileExists("/usr/bin/setpriv"))
        GTEST_SKIP() << "no util-linux";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
    tree.build({"A/x.txt", "A/s/y.txt", "B/x.txt", "B/s/z.txt"});
    ::chmod(tree.root().c_str(), 0777);
    // The run folder the user's own: one that others may write is refused.
    ASSERT_EQ(::chown(run().c_str(), 65533, 65533), 0);
    const std::string report = tree.path("r.txt");
    const Result result = runWrapped(limited(
        {"--nproc=1:1"}, true,
        {"--dir", run(), "folders", tree.path("A"), tree.path("B"), report, "--recursive"}));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(report), crlf({"**B文件夹有A文件夹无的文件**", "s/z.txt",
                                      "**A文件夹有B文件夹无的文件**", "s/y.txt"}));
}

// ---- Leaving entries out ----

TEST_F(CliTest, ExcludedEntriesAreLeftOutOfBothFoldersAndOfSnapshots) {
    tree.build({"A/src/a.c", "A/src/a.o", "A/.git/HEAD", "A/keep.log", "A/x.log", "B/src/b.c",
                "B/build/out.bin", "B/node_modules/m/index.js", "B/y.log", "B/deep/build/z.txt"});
    tree.file("ignore", "# built files\n*.o\n\n/build/\n*.log\n!keep.log\n");
    const std::vector<std::string> exclude{"--exclude-vcs", "--exclude-from", tree.path("ignore")};

    std::vector<std::string> folders{"folders", tree.path("A"), tree.path("B"),
                                     "-",       "--recursive",  "--format",
                                     "tsv",     "--dir",        run()};
    folders.insert(folders.end(), exclude.begin(), exclude.end());
    const Result both = runCli(folders);
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.out,
              "only-in-b\tsrc/b.c\t\t\t\t\t\t\nonly-in-b\tdeep/build/z.txt\t\t\t\t\t\t\n"
              "only-in-a\tsrc/a.c\t\t\t\t\t\t\nonly-in-a\tkeep.log\t\t\t\t\t\t\n");

    std::vector<std::string> snapshot{"snapshot",  "1",   tree.path("B"), "--recursive",
                                      "--exclude", "src", "--dir",        run()};
    snapshot.insert(snapshot.end(), exclude.begin(), exclude.end());
    ASSERT_EQ(runCli(snapshot).exitCode, 0);
    const std::string index = withoutGeneration(readFile(run() + "/dirsnap3.ini"));
    EXPECT_EQ(index, "; generation=<random>\n[" + tree.path("B/deep/build/z.txt") +
                         "]\n; entries=1\n; xxh3=<random>\n")
        << index;
}

// The last pattern that matches decides, whichever option gave it.
TEST_F(CliTest, ExcludePatternsKeepTheirOrderAcrossOptions) {
    tree.build({"A/a.o", "A/keep.o", "A/b.c", "B/"});
    tree.file("list", "*.o\n");
    const std::vector<std::string> fromFile{"--exclude-from", tree.path("list")};
    const std::vector<std::string> takeBack{"--exclude", "!keep.o"};
    for (const bool fileFirst : {true, false}) {
        SCOPED_TRACE(fileFirst);
        std::vector<std::string> call{"--dir",        run(), "folders",  tree.path("A"),
                                      tree.path("B"), "-",   "--format", "tsv"};
        const auto& [first, second] =
            fileFirst ? std::pair(fromFile, takeBack) : std::pair(takeBack, fromFile);
        call.insert(call.end(), first.begin(), first.end());
        call.insert(call.end(), second.begin(), second.end());
        const Result result = runCli(call);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, fileFirst
                                  ? "only-in-a\tb.c\t\t\t\t\t\t\nonly-in-a\tkeep.o\t\t\t\t\t\t\n"
                                  : "only-in-a\tb.c\t\t\t\t\t\t\n");
    }
}

TEST_F(CliTest, ExcludeOptionsRefuseWhatTheyCannotUse) {
    tree.build({"A/a.txt", "list/"});
    const Result help = runCli({"--help"});
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"--exclude without a pattern", {"snapshot", "1", tree.path("A"), "--exclude"}},
        {"a pattern that matches nothing", {"snapshot", "1", tree.path("A"), "--exclude", "!/"}},
        {"a pattern longer than a path",
         {"snapshot", "1", tree.path("A"), "--exclude", std::string(5000, '*')}},
        {"an unreadable pattern file",
         {"snapshot", "1", tree.path("A"), "--exclude-from", tree.path("list")}},
        {"compare", {"compare", "r", "--exclude-vcs"}},
        {"clean", {"clean", "--exclude", "x"}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> call = args;
        call.insert(call.begin(), {"--dir", run()});
        const Result result = runCli(call);
        EXPECT_EQ(result.exitCode, 2);
        // The reason, and where to look: one line each, not the whole usage.
        EXPECT_TRUE(
            result.err.ends_with("\nTry 'moheng-dircmp-cli --help' for more information.\n"))
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(snapshotState(run()), kNoSnapshots);
    }
}

// A pattern file's refusal says which file, which line and why; one that cannot be read
// says why too. The first bad pattern is the one told.
TEST_F(CliTest, PatternFileRefusalsSayTheFileTheLineAndWhy) {
    tree.build({"A/a.txt", "folder/"});
    const std::string list = tree.path("list");
    const struct {
        const char* name;
        std::string text;  // of the file; empty: the path names a folder or nothing
        std::string path;
        std::string why;
    } cases[] = {
        {"matches nothing", "*.o\n\n# not a pattern\n!/\n/\n", list,
         list + ":4: the exclude pattern \"!/\" matches nothing"},
        {"too long", "*.o\n" + std::string(5000, '*') + "\n", list,
         list + ":2: an exclude pattern is longer than 4096 bytes"},
        {"a CR line end counts one line", "a\r\n\r\n!\r\n", list,
         list + ":3: the exclude pattern \"!\" matches nothing"},
        {"a folder", "", tree.path("folder"),
         "--exclude-from " + tree.path("folder") + " cannot be read: not a regular file"},
        {"missing", "", tree.path("missing"),
         "--exclude-from " + tree.path("missing") + " cannot be read: ENOENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty()) tree.file("list", c.text);
        const Result result =
            runCli({"--dir", run(), "snapshot", "1", tree.path("A"), "--exclude-from", c.path});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.starts_with("moheng-dircmp-cli: " + c.why + "\n")) << result.err;
        EXPECT_EQ(snapshotState(run()), kNoSnapshots);
    }
}

// ---- A saved snapshot against the live folder ----

TEST_F(CliTest, SavedSnapshotChecksACopyOfTheFolderElsewhere) {
    tree.build({"T/a.txt", "T/sub/b.txt", "T/.git/HEAD"});
    const std::string saved = tree.path("t.snap");
    const Result save = runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--recursive",
                                "--exclude-vcs", "--save", saved});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    EXPECT_EQ(snapshotState(run()), kNoSnapshots);  // the slots are not touched
    EXPECT_TRUE(
        readFile(saved).starts_with("; moheng-dircmp snapshot v2\n; folder=" + tree.path("T") +
                                    "\n; recursive=1\n; encoding=UTF-8\n; taken="))
        << readFile(saved);

    ASSERT_EQ(Process({"-a", tree.path("T"), tree.path("copy")}, "/bin/cp").wait().exitCode, 0);
    const std::vector<std::string> since{"--dir",           run(), "since",      saved,
                                         tree.path("copy"), "-",   "--exit-code"};
    const Result same = runCli(since);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, crlf({"*********新增的文件*********", "*********被删除的文件*********",
                              "*********被修改过的文件*********"}));

    // The exclusions travel with the file: a change under .git is not looked at.
    tree.file("copy/.git/index");
    ASSERT_EQ(
        Process({"-d", "+1 hour", tree.path("copy/sub/b.txt")}, "/usr/bin/touch").wait().exitCode,
        0);
    std::vector<std::string> tsv = since;
    tsv.insert(tsv.end(), {"--format", "tsv"});
    const Result touched = runCli(tsv);
    EXPECT_EQ(touched.exitCode, 1) << touched.err;
    EXPECT_TRUE(touched.out.starts_with("modified\tsub/b.txt\t")) << touched.out;
    EXPECT_EQ(std::count(touched.out.begin(), touched.out.end(), '\n'), 1) << touched.out;
}

TEST_F(CliTest, SinceRefusesFilesThatAreNoSavedSnapshot) {
    tree.build({"T/a.txt", "folder/"});
    tree.file("slot.ini", "[a.txt]\n墨衡=dirsnap1314\n");
    tree.file("no-folder.snap", "; moheng-dircmp snapshot v1\n; recursive=1\n[a.txt]\n");
    tree.file("bad-recursive.snap",
              "; moheng-dircmp snapshot v1\n; folder=/x\n; recursive=yes\n[a.txt]\n");
    tree.file("empty.snap", "");
    tree.file("long-pattern.snap",
              "; moheng-dircmp snapshot v1\n; folder=/x\n; recursive=1\n; exclude=" +
                  std::string(5000, 'a') + "\n[a.txt]\n");
    const std::string notOurs = "不是墨衡文件夹比较工具的快照文件";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"slot.ini", notOurs},           {"empty.snap", notOurs},
        {"no-folder.snap", "已损坏"},    {"bad-recursive.snap", "已损坏"},
        {"long-pattern.snap", "已损坏"}, {"missing.snap", "不存在"},
        {"folder", "无法读取"},
    };
    for (const auto& [file, why] : cases) {
        SCOPED_TRACE(file);
        const Result result =
            runCli({"--dir", run(), "since", tree.path(file), tree.path("T"), tree.path("r.txt")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, kIncomplete + "快照文件“" + tree.path(file) + "”" + why + "\n");
        EXPECT_FALSE(fileExists(tree.path("r.txt")));
    }
    const Result trouble = runCli(
        {"--dir", run(), "since", tree.path("slot.ini"), tree.path("T"), "-", "--exit-code"});
    EXPECT_EQ(trouble.exitCode, 2);
}

// Patterns given to since leave entries out of the saved side as well as the folder; a
// "!" cannot bring back what the snapshot left out, and the completion says so.
TEST_F(CliTest, SinceExcludesFromBothSidesAndCannotBringBackWhatWasNeverRecorded) {
    tree.build(
        {"T/a.txt", "T/run.log", "T/sub/deep.log", "T/.git/HEAD", "T/logs/x.txt", "T/build/old.o"});
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--recursive", "--save",
                      saved, "--exclude", "build/"})
                  .exitCode,
              0);
    const std::string empty =
        crlf({"*********新增的文件*********", "*********被删除的文件*********",
              "*********被修改过的文件*********"});
    const Result excluded =
        runCli({"--dir", run(), "since", saved, tree.path("T"), "-", "--exit-code", "--exclude",
                "*.log", "--exclude", "logs/", "--exclude-vcs"});
    EXPECT_EQ(excluded.exitCode, 0) << excluded.out;
    EXPECT_EQ(excluded.out, empty);

    const Result back = runCli({"--dir", run(), "since", saved, tree.path("T"), "-", "--exit-code",
                                "--exclude", "!build/", "--exclude", "!*.o"});
    EXPECT_EQ(back.exitCode, 0) << back.out;
    EXPECT_EQ(back.out, empty);
    EXPECT_NE(back.err.find("快照文件“" + saved + "”未记录它排除的文件"), std::string::npos)
        << back.err;
}

// A saved file larger than the address space may hold is no unreadable file: the failure
// says that memory ran short. (A sparse file: no disk space is used.)
TEST_F(CliTest, SinceTellsMemoryFromAnUnreadableFile) {
    if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
#ifdef MOHENG_SANITIZED
    GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#endif
    tree.build({"F/a.txt"});
    tree.file("huge.snap", "; moheng-dircmp snapshot v1\n; folder=/x\n; recursive=0\n[a.txt]\n");
    std::filesystem::resize_file(tree.path("huge.snap"), std::uintmax_t{300} << 20);
    const Result result = runWrapped(limited(
        {"--as=200000000"}, false,
        {"--dir", run(), "since", tree.path("huge.snap"), tree.path("F"), tree.path("r.txt")}));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "内存不足！\n快照文件“" + tree.path("huge.snap") +
                              "”太大，内存或地址空间不足，无法读入\n");
}

// A saved file cut short is refused before any report is begun; one of the first version,
// which has no seal, is still compared, and the completion says that it could not be
// checked whole.
TEST_F(CliTest, SinceRefusesADamagedSavedSnapshotAndReadsAnOldOne) {
    tree.build({"T/a.txt", "T/s/b.txt", "T/s/c.txt"});
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(
        runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--recursive", "--save", saved})
            .exitCode,
        0);
    const std::string whole = readFile(saved);
    tree.file("cut.snap", whole.substr(0, whole.size() * 9 / 10));
    const Result cut = runCli(
        {"--dir", run(), "since", tree.path("cut.snap"), tree.path("T"), tree.path("r.txt")});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, kIncomplete + "快照文件“" + tree.path("cut.snap") + "”已损坏\n");
    EXPECT_FALSE(fileExists(tree.path("r.txt")));
    // The saved file is read while the folder is walked; a folder that is not there is
    // still what is told first.
    const Result both = runCli(
        {"--dir", run(), "since", tree.path("cut.snap"), tree.path("gone"), tree.path("r.txt")});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, kIncomplete + "文件夹“" + tree.path("gone") + "”不存在\n");

    // The same file as the first version wrote it: its own first line, no seal.
    std::string old = whole.substr(0, whole.find("; entries="));
    old.replace(0, old.find('\n'), "; moheng-dircmp snapshot v1");
    tree.file("old.snap", old);
    const Result read = runCli(
        {"--dir", run(), "since", tree.path("old.snap"), tree.path("T"), "-", "--exit-code"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.err.find("快照文件“" + tree.path("old.snap") + "”由旧版本保存"),
              std::string::npos)
        << read.err;
}

// A saved snapshot replaces a regular file whole, or goes where links lead, and nothing
// else: a pipe, a device or a socket is never turned into a file.
TEST_F(CliTest, SaveGoesToARegularFileOnly) {
    tree.build({"T/a.txt", "out/"});
    ASSERT_EQ(::mkfifo(tree.path("out/fifo").c_str(), 0644), 0);
    tree.link("out/to-fifo", tree.path("out/fifo"));
    tree.file("out/real.snap", "old");
    tree.link("out/to-real", "real.snap");  // relative, as ln -s makes it
    tree.link("out/dangling", "made.snap");
    const std::string refused = "写出快照文件失败！\n快照文件“";
    struct Case {
        const char* name;
        std::string save;
        int exitCode;
        std::string written;  // where the snapshot must be found afterwards
    };
    const std::vector<Case> cases = {
        {"a named pipe", tree.path("out/fifo"), 1, ""},
        {"a link to a named pipe", tree.path("out/to-fifo"), 1, ""},
        {"a folder", tree.path("out"), 1, ""},
        {"a link to a regular file", tree.path("out/to-real"), 0, tree.path("out/real.snap")},
        {"a link to nothing yet", tree.path("out/dangling"), 0, tree.path("out/made.snap")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result =
            runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--save", c.save});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(readFile(c.written).starts_with("; moheng-dircmp snapshot"));
        } else {
            EXPECT_EQ(result.err, refused + c.save + "”不是普通文件\n");
        }
    }
    struct stat st;
    ASSERT_EQ(::stat(tree.path("out/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    for (const char* link : {"out/to-fifo", "out/to-real", "out/dangling"}) {
        ASSERT_EQ(::lstat(tree.path(link).c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }

    // "-" is no file to keep a snapshot in, and none of that name is made.
    const std::string cwd = std::filesystem::current_path();
    const bool dashBefore = fileExists(cwd + "/-");
    const Result dash = runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--save", "-"});
    EXPECT_EQ(dash.exitCode, 2);
    EXPECT_TRUE(
        dash.err.starts_with("moheng-dircmp-cli: --save needs a file, not standard output"));
    EXPECT_EQ(fileExists(cwd + "/-"), dashBefore);
}

// A reader that goes away (a pipe into head) ends the job as a failure to write the
// report, never by the signal.
TEST_F(CliTest, BrokenOutputPipeEndsTheJobWithAFailure) {
    tree.build({"A/a.txt", "B/b.txt"});
    for (const bool exitCodes : {false, true}) {
        SCOPED_TRACE(exitCodes ? "--exit-code" : "plain");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        std::vector<std::string> args{"--quiet",      "--dir",        run(), "folders",
                                      tree.path("A"), tree.path("B"), "-"};
        if (exitCodes) args.push_back("--exit-code");
        Process process(args, kProgram, {}, fds[1]);
        ::close(fds[1]);
        const Result result = process.wait();
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, exitCodes ? 2 : 1);
        EXPECT_EQ(firstLine(result.err), kReportFailed);
        EXPECT_EQ(temporaryFiles(run()), std::vector<std::string>{});
    }
}

// ---- One owner of a run folder ----

TEST_F(CliTest, SecondJobOnAFolderFailsAtOnceAndTouchesNothing) {
    tree.build({"T/a.txt", "A/a.txt", "B/b.txt", "prog/"});
    const std::string copy = tree.path("prog/moheng-dircmp-cli");
    std::filesystem::copy_file(kProgram, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string report = tree.path("report.txt");
    const std::string stale = "dirsnap2.ini.Ab12Cd";

    struct Case {
        const char* name;
        std::string folder;  // the run folder that another process owns
        std::string program;
        std::vector<std::string> args;  // --dir is added when the folder is not the program's
    };
    const std::vector<Case> cases = {
        {"snapshot 1", run(), kProgram, {"snapshot", "1", tree.path("T")}},
        {"snapshot 2", run(), kProgram, {"snapshot", "2", tree.path("T")}},
        {"compare", run(), kProgram, {"compare", report}},
        {"folders", run(), kProgram, {"folders", tree.path("A"), tree.path("B"), report}},
        {"clean", run(), kProgram, {"clean"}},
        {"clean beside the program", tree.path("prog"), copy, {"clean"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = [&] {
            std::vector<std::string> args = c.args;
            if (c.program == kProgram) args.insert(args.end(), {"--dir", c.folder});
            return Process(args, c.program).wait();
        };
        for (const char* slot : {"1", "2"})
            ASSERT_EQ(
                Process({"snapshot", slot, tree.path("T"), "--dir", c.folder}).wait().exitCode, 0);
        const SnapshotState before = snapshotState(c.folder);

        {
            // This test process stands for the window or job that owns the folder, and
            // the file for one of its writes in progress.
            const RunFolder owner = RunFolder::own(c.folder);
            ASSERT_TRUE(owner.owned());
            std::ofstream(c.folder + "/" + stale) << "a write in progress";
            const Result result = call();
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, std::string(text::kRunFolderTaken) + "\n" + c.folder + "\n" +
                                      std::string(text::kRunFolderTakenHint) + "\n");
            EXPECT_EQ(snapshotState(c.folder), before);
            EXPECT_TRUE(fileExists(c.folder + "/" + stale));
            EXPECT_FALSE(fileExists(report));
            // Trouble, never "differences found", for a script that asks diff's codes.
            std::vector<std::string> args = c.args;
            args.push_back("--exit-code");
            if (c.program == kProgram) args.insert(args.end(), {"--dir", c.folder});
            EXPECT_EQ(Process(args, c.program).wait().exitCode, 2);
        }

        // Once the owner has gone (killed, say) the same call runs, and as the new owner it
        // clears the file that is now stale.
        const Result result = call();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(temporaryFiles(c.folder), std::vector<std::string>{});
        EXPECT_FALSE(fileExists(c.folder + "/dirsnap.lock"));
        Process({"clean", "--dir", c.folder}).wait();
        std::filesystem::remove(report);
    }
}

TEST_F(CliTest, ARunFolderThatCannotBeUsedIsTroubleForExitCodes) {
    tree.build({"T/a.txt", "real/"});
    ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("link").c_str()), 0);
    for (const bool codes : {false, true}) {
        SCOPED_TRACE(codes ? "--exit-code" : "plain");
        std::vector<std::string> args{"snapshot", "1", tree.path("T"), "--dir", tree.path("link")};
        if (codes) args.push_back("--exit-code");
        const Result result = runCli(args);
        EXPECT_EQ(result.exitCode, codes ? 2 : 1);
        EXPECT_TRUE(result.err.starts_with(text::kRunFolderUnavailable)) << result.err;
        EXPECT_EQ(snapshotState(tree.path("real")), kNoSnapshots);
    }
}

TEST_F(CliTest, ProgramFolderThatCannotBeWrittenGivesTheStateFolder) {
    tree.build({"T/a.txt", "prog/", "home/"});
    const std::string copy = tree.path("prog/moheng-dircmp-cli");
    std::filesystem::copy_file(kProgram, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    // As installed: the program's folder is not the user's to write, so the user runs as
    // the unprivileged user when the test runs as root.
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("prog").c_str(), 0555);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(tree.path("home").c_str(), 65534, 65534), 0);
    }
    const auto cli = [&](const std::vector<std::string>& args, const std::string& stateHome) {
        std::vector<std::string> call = args;
        std::string program = copy;
        if (asRoot) {
            call.insert(call.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", copy});
            program = "/usr/bin/setpriv";
        }
        return Process(call, program, {"HOME=" + tree.path("home"), "XDG_STATE_HOME=" + stateHome})
            .wait();
    };
    struct Case {
        const char* name;
        std::string stateHome;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"XDG_STATE_HOME unset", "", tree.path("home/.local/state/moheng-dircmp")},
        {"XDG_STATE_HOME set", tree.path("home/xdg"), tree.path("home/xdg/moheng-dircmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* slot : {"1", "2"}) {
            const Result snapshot = cli({"snapshot", slot, tree.path("T")}, c.stateHome);
            EXPECT_EQ(snapshot.exitCode, 0) << snapshot.err;
            EXPECT_EQ(snapshot.out, kDone);
        }
        const Result compare = cli({"compare", c.folder + "/report.txt"}, c.stateHome);
        EXPECT_EQ(compare.exitCode, 0) << compare.err;
        EXPECT_EQ(readFile(c.folder + "/report.txt"),
                  crlf({"*********新增的文件*********", "*********被删除的文件*********",
                        "*********被修改过的文件*********"}));
        struct stat st;
        ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(snapshotState(c.folder)[0], "<missing>");
        EXPECT_EQ(cli({"clean"}, c.stateHome).exitCode, 0);
        EXPECT_EQ(snapshotState(c.folder), kNoSnapshots);
    }
    // Nothing was written beside the program.
    std::vector<std::string> inProgramFolder;
    for (const auto& entry : std::filesystem::directory_iterator(tree.path("prog")))
        inProgramFolder.push_back(entry.path().filename().string());
    EXPECT_EQ(inProgramFolder, std::vector<std::string>{"moheng-dircmp-cli"});
}

// ---- The editor ----

TEST_F(CliTest, OpenStartsTheEditorOnTheReportOnlyWhenAsked) {
    tree.build({"A/a.txt", "B/b.txt", "bin/"});
    // A stand-in for the desktop's editor command that notes what it was asked to open.
    const std::string log = tree.path("editor.log");
    tree.file("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$MOHENG_EDITOR_LOG\"\n");
    std::filesystem::permissions(tree.path("bin/xdg-open"), std::filesystem::perms::owner_all);
    const std::vector<std::string> environment{
        "PATH=" + tree.path("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""),
        "MOHENG_EDITOR_LOG=" + log};

    const std::string report = tree.path("report.txt");
    const std::vector<std::string> call{"folders", tree.path("A"), tree.path("B"),
                                        report,    "--dir",        run()};
    EXPECT_EQ(Process(call, kProgram, environment).wait().exitCode, 0);

    std::vector<std::string> withOpen = call;
    withOpen.push_back("--open");
    EXPECT_EQ(Process(withOpen, kProgram, environment).wait().exitCode, 0);
    // The editor is not waited for; give it time to write its note.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(log) == "<missing>" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One note: the call without --open started nothing.
    EXPECT_EQ(readFile(log), report + "\n");
}

// ---- Ctrl-C ----

// A tree with enough folders that a recursive walk is still running when the signal
// comes. Built once: thousands of folders take a moment to create.
class CliStopTest : public CliTest {
protected:
    static void SetUpTestSuite() {
        s_big = new TempTree;
        for (int i = 0; i < 40; ++i) {
            const std::string top = "big/d" + std::to_string(i);
            s_big->file(top + "/f.txt");
            for (int j = 0; j < 50; ++j)
                ::mkdir(s_big->path(top + "/e" + std::to_string(j)).c_str(), 0755);
        }
    }
    static void TearDownTestSuite() {
        delete s_big;
        s_big = nullptr;
    }
    static TempTree* s_big;
};

TempTree* CliStopTest::s_big = nullptr;

TEST_F(CliStopTest, SignalStopsTheJobAndLeavesOnlyWholeFiles) {
    tree.build({"small/a.txt", "reference/"});
    const std::string big = s_big->path("big");
    struct Case {
        const char* name;
        int signal;
        std::vector<std::string> args;  // the report, when there is one, is the last word
    };
    const std::vector<Case> cases = {
        {"snapshot, SIGINT", SIGINT, {"snapshot", "1", big, "--recursive"}},
        {"snapshot, SIGTERM", SIGTERM, {"snapshot", "2", big, "--recursive"}},
        {"folders, SIGINT", SIGINT, {"folders", big, big, "--recursive", "REPORT"}},
        // A dropped terminal and Ctrl-\\ end a job the same way.
        {"snapshot, SIGHUP", SIGHUP, {"snapshot", "1", big, "--recursive"}},
        {"folders, SIGQUIT", SIGQUIT, {"folders", big, big, "--recursive", "REPORT"}},
    };
    int stopped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool folders = c.args[0] == "folders";
        const auto withReport = [&](const std::string& dir, const std::string& report) {
            std::vector<std::string> args = c.args;
            if (folders) args.back() = report;
            args.insert(args.end(), {"--dir", dir});
            return args;
        };
        // Earlier, complete snapshots of a small tree in every slot.
        const auto prepare = [&](const std::string& dir) {
            for (const char* slot : {"1", "2"})
                EXPECT_EQ(runCli({"snapshot", slot, tree.path("small"), "--dir", dir}).exitCode, 0);
        };

        // What the job leaves when it is not interrupted.
        prepare(tree.path("reference"));
        const SnapshotState before = snapshotState(tree.path("reference"));
        const std::string referenceReport = tree.path("reference/report.txt");
        const Result reference = runCli(withReport(tree.path("reference"), referenceReport));
        ASSERT_EQ(reference.exitCode, 0);
        const SnapshotState complete = snapshotState(tree.path("reference"));
        // The two-folder job works on scratch files and leaves the slots as they were.
        if (folders) {
            ASSERT_EQ(complete, before);
        } else {
            ASSERT_NE(complete, before);
        }

        // The signal normally lands during the walk; a job that ended first is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(attempt);
            std::filesystem::remove_all(run());
            tree.folder("run");
            prepare(run());
            const std::string report = tree.path("report.txt");
            std::filesystem::remove(report);

            Process process(quiet(withReport(run(), report)));
            if (process.waitForHandler(c.signal)) ::kill(process.pid(), c.signal);
            const Result result = process.wait();

            ASSERT_EQ(result.signal, 0) << "ended by signal " << result.signal;
            EXPECT_EQ(temporaryFiles(run()), std::vector<std::string>{});
            const SnapshotState after = snapshotState(run());
            if (result.exitCode != 130) {
                // The job ended before the signal took effect: everything is complete.
                EXPECT_EQ(result.exitCode, 0);
                EXPECT_EQ(result.out, reference.out);
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(after, complete) << "partial snapshot file";
                if (folders) {
                    EXPECT_EQ(readFile(report), readFile(referenceReport));
                }
                continue;
            }
            ++stopped;
            // A stopped job tells nothing; a report is either not begun or, when the stop
            // came while it was written, whole.
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            if (fileExists(report)) {
                EXPECT_TRUE(folders);
                EXPECT_EQ(readFile(report), readFile(referenceReport));
            }
            // Every snapshot file is as it was.
            EXPECT_EQ(after, before);
            break;
        }
    }
    // Thousands of folders take far longer to walk than the signal takes to arrive, so a
    // run in which no job ever stopped means the signal does not reach the job.
    EXPECT_GT(stopped, 0);
    RecordProperty("stopped", stopped);
}

// ---- A check against a baseline ----

// The baseline's seal made again after a test edited it, as the program seals a file.
void reseal(const std::string& path) {
    std::string text = readFile(path);
    const std::size_t seal = text.rfind("; xxh3=");
    ASSERT_NE(seal, std::string::npos);
    text.resize(seal);
    char line[40];
    std::snprintf(line, sizeof line, "; xxh3=%016llx\n",
                  static_cast<unsigned long long>(XXH3_64bits(text.data(), text.size())));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text << line;
}

class CheckTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        tree.file("T/a.txt", "alpha");
        tree.file("T/sub/b.txt", "bravo");
        // Old enough for the stat data to be trusted by the check.
        tree.setTime("T/a.txt", 1700000000);
        tree.setTime("T/sub/b.txt", 1700000000);
        const Result saved = runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r",
                                     "--hash", "--attributes", "--save", baseline()});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        trustEveryUnchangedFile();
    }
    // The files were made a moment before the baseline: their change times may fall in the
    // clock tick it began in, which no later check trusts. Moving the baseline's moment of
    // trust on makes the test say what it means whatever the tick.
    void trustEveryUnchangedFile() {
        std::string text = readFile(baseline());
        const std::string key = "; stat-trust-before=";
        const std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        text.replace(at + key.size(), text.find('\n', at) - at - key.size(), "4000000000000000000");
        std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << text;
        reseal(baseline());
    }
    std::string baseline() const { return tree.path("base.snap"); }
    Result check(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--dir", run(), "check", baseline()};
        args.insert(args.end(), more.begin(), more.end());
        return Process(args).wait();
    }
};

TEST_F(CheckTest, SaysNothingWhenNothingChangedAndReportsWhatDid) {
    const Result same = check();
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "");

    tree.file("T/new.txt", "new");
    ASSERT_EQ(::chmod(tree.path("T/sub/b.txt").c_str(), 04755), 0);
    ASSERT_EQ(::chmod(tree.path("T/a.txt").c_str(), 0646), 0);
    const Result changed = check({"--format", "tsv"});
    EXPECT_EQ(changed.exitCode, 1) << changed.err;
    EXPECT_NE(changed.out.find("added\tnew.txt\t"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("\nworld-writable-appeared\ta.txt\t\n"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("\nsetuid-appeared\tsub/b.txt\t\n"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.err.find("added 1, deleted 0, modified 2, bit-rot 0, setuid-appeared 1 (!), "
                               "world-writable-appeared 1 (!), owner-changed 0"),
              std::string::npos)
        << changed.err;
}

TEST_F(CheckTest, OtherBytesUnderTheRecordedStatDataAreBitRotAndAnEditIsNot) {
    // Bit rot cannot be made on a live file without moving its change time, so the baseline
    // is made to remember other bytes than the disk holds: the file's stat data stay
    // exactly as recorded, as they do when the medium alone changed.
    std::string text = readFile(baseline());
    const std::size_t section = text.find("[a.txt]");
    ASSERT_NE(section, std::string::npos);
    const std::size_t hash =
        text.find("hash=xxh128:", section) + std::string("hash=xxh128:").size();
    text[hash] = text[hash] == '0' ? '1' : '0';
    std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << text;
    reseal(baseline());

    // Trusted by its stat data, the file is not read unless a slice asks for it.
    EXPECT_EQ(check().exitCode, 0);
    const Result rotted = check({"--verify-slice", "1", "--format", "tsv"});
    EXPECT_EQ(rotted.exitCode, 1) << rotted.err;
    EXPECT_NE(rotted.out.find("\nbit-rot\ta.txt\t\n"), std::string::npos) << rotted.out;
    EXPECT_NE(rotted.err.find("bit-rot 1 (!)"), std::string::npos) << rotted.err;
    EXPECT_NE(rotted.err.find("slice 1 of 1 read again (2 files)"), std::string::npos)
        << rotted.err;

    // A rewrite with its time put back moves the change time: written, not rotted.
    ASSERT_TRUE(std::ofstream(tree.path("T/sub/b.txt"), std::ios::trunc) << "BRAVO");
    tree.setTime("T/sub/b.txt", 1700000000);
    const Result edited = check({"--verify-all", "--format", "tsv"});
    EXPECT_EQ(edited.exitCode, 1) << edited.err;
    EXPECT_NE(edited.out.find("modified\tsub/b.txt\t"), std::string::npos) << edited.out;
    EXPECT_NE(edited.out.find("content-time-kept"), std::string::npos) << edited.out;
    EXPECT_EQ(edited.out.find("bit-rot\tsub/b.txt"), std::string::npos) << edited.out;
}

// A time of the short stat field ("SECONDS" or "SECONDS.NNNNNNNNN", not before 1970) in
// nanoseconds, as the earlier four-number form held it.
std::string earlierStatTime(const std::string& time) {
    const std::size_t dot = time.find('.');
    const long long seconds = std::stoll(time.substr(0, dot));
    const long long nanoseconds = dot == std::string::npos ? 0 : std::stoll(time.substr(dot + 1));
    return std::to_string(seconds * 1000000000LL + nanoseconds);
}

// Baselines saved before the stat field took its short form hold
// "MTIME_NS CTIME_NS INODE DEVICE": their files are still trusted by those data, and a
// content change under them is still told as bit rot.
TEST_F(CheckTest, ABaselineWithTheEarlierStatFormIsTrustedAndTellsBitRot) {
    std::string text = readFile(baseline());
    std::size_t converted = 0;
    for (std::size_t at = text.find("\nstat="); at != std::string::npos;
         at = text.find("\nstat=", at + 1)) {
        const std::size_t begin = at + std::string("\nstat=").size();
        const std::size_t end = text.find('\n', begin);
        std::istringstream fields(text.substr(begin, end - begin));
        std::string modified, changed, deviceInode;
        ASSERT_TRUE(fields >> modified >> changed >> deviceInode);
        const std::size_t colon = deviceInode.find(':');
        ASSERT_NE(colon, std::string::npos) << deviceInode;
        text.replace(begin, end - begin,
                     earlierStatTime(modified) + " " + earlierStatTime(changed) + " " +
                         deviceInode.substr(colon + 1) + " " + deviceInode.substr(0, colon));
        ++converted;
    }
    ASSERT_EQ(converted, 2u);
    // The digest of a.txt as the medium might have turned it, its stat data unchanged.
    const std::size_t hash =
        text.find("hash=xxh128:", text.find("[a.txt]")) + std::string("hash=xxh128:").size();
    text[hash] = text[hash] == '0' ? '1' : '0';
    std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << text;
    reseal(baseline());

    // Read as the short form would be, both files are trusted: nothing is read, nothing told.
    const Result trusted = check();
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "");
    const Result rotted = check({"--verify-slice", "1", "--format", "tsv"});
    EXPECT_EQ(rotted.exitCode, 1) << rotted.err;
    EXPECT_NE(rotted.out.find("\nbit-rot\ta.txt\t\n"), std::string::npos) << rotted.out;
    EXPECT_EQ(rotted.out.find("sub/b.txt"), std::string::npos) << rotted.out;
}

TEST_F(CheckTest, TheSlicesMoveFromRunToRun) {
    for (int i = 0; i < 20; ++i) {
        tree.file("T/many/f" + std::to_string(i), "x");
        tree.setTime("T/many/f" + std::to_string(i), 1700000000);
    }
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--hash", "--save",
                      baseline()})
                  .exitCode,
              0);
    trustEveryUnchangedFile();
    tree.file("T/a.txt", "changed");  // so that each run tells its summary
    std::vector<std::string> slices;
    for (int i = 0; i < 3; ++i) {
        const Result result = check({"--verify-slice", "3"});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const std::size_t at = result.err.find("slice ");
        ASSERT_NE(at, std::string::npos) << result.err;
        slices.push_back(result.err.substr(at, result.err.find(" read", at) - at));
    }
    EXPECT_EQ(slices, (std::vector<std::string>{"slice 1 of 3", "slice 2 of 3", "slice 3 of 3"}));
    EXPECT_EQ(readFile(baseline() + ".run"), "3\n");
}

TEST_F(CheckTest, UpdateReplacesTheBaselineAndKeepsThePreviousOne) {
    const std::string before = readFile(baseline());
    tree.file("T/new.txt", "new");
    const Result updated = check({"--update"});
    EXPECT_EQ(updated.exitCode, 1) << updated.err;
    EXPECT_EQ(readFile(baseline() + ".previous"), before);
    EXPECT_NE(readFile(baseline()), before);
    EXPECT_FALSE(fileExists(baseline() + ".next"));
    // The new baseline knows the new file, and its hashes let the next check trust it.
    const Result after = check();
    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
    EXPECT_EQ(after.out, "");
}

TEST_F(CheckTest, TroubleIsTwoNeverUnchanged) {
    // Another check of the same baseline is running: the second one refuses.
    {
        const int held = ::open((baseline() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const Result second = check();
        EXPECT_EQ(second.exitCode, 2);
        EXPECT_NE(second.err.find("another check of"), std::string::npos) << second.err;
        ::close(held);
    }
    // A baseline edited by hand fails its seal; one without hashes cannot be checked.
    std::string text = readFile(baseline());
    text.replace(text.find("[a.txt]"), 7, "[A.txt]");
    std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << text;
    const Result damaged = check();
    EXPECT_EQ(damaged.exitCode, 2);
    EXPECT_NE(damaged.err.find("已损坏"), std::string::npos) << damaged.err;
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--save", baseline()})
                  .exitCode,
              0);
    EXPECT_EQ(check().exitCode, 2);
    EXPECT_EQ(check({"--update"}).exitCode, 2);
    EXPECT_EQ(Process({"--dir", run(), "check", tree.path("missing")}).wait().exitCode, 2);
    // The folder the baseline names is gone.
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--hash", "--save",
                      baseline()})
                  .exitCode,
              0);
    std::filesystem::remove_all(tree.path("T"));
    const Result gone = check();
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_EQ(gone.out, "");
}

TEST_F(CheckTest, AFileThatCannotBeReadIsTroubleAndNotUpdated) {
    // Root reads any file: the check runs as the unprivileged user then, its baseline and
    // run folder that user's.
    tree.folder("state");
    const std::string base = tree.path("state/base.snap");
    ASSERT_EQ(::rename(baseline().c_str(), base.c_str()), 0);
    ::chmod(tree.root().c_str(), 0755);
    std::vector<std::string> call = {"--dir", run(), "check", base, "--verify-all", "--update"};
    std::string program = kProgram;
    if (::geteuid() == 0) {
        for (const std::string& owned : {run(), tree.path("state"), base})
            ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
        call.insert(call.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram});
        program = "/usr/bin/setpriv";
    }
    ASSERT_EQ(::chmod(tree.path("T/a.txt").c_str(), 0), 0);
    const std::string before = readFile(base);
    const Result result = Process(call, program).wait();
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("unreadable 1 (!)"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("a.txt"), std::string::npos) << result.out;
    EXPECT_EQ(readFile(base), before);
    EXPECT_FALSE(fileExists(base + ".previous"));
    ::chmod(tree.path("T/a.txt").c_str(), 0644);
}

TEST_F(CheckTest, MetricsAreWrittenWhole) {
    tree.file("T/new.txt", "new");
    const std::string metrics = tree.path("check.prom");
    EXPECT_EQ(check({"--metrics", metrics}).exitCode, 1);
    const std::string text = readFile(metrics);
    for (const char* line : {"moheng_check_entries{category=\"added\"} 1\n",
                             "moheng_check_entries{category=\"bit-rot\"} 0\n",
                             "moheng_check_files_trusted 2\n", "moheng_check_exit_status 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_NE(text.find("moheng_check_last_run_timestamp_seconds "), std::string::npos) << text;
}

TEST_F(CheckTest, AKeyedBaselineIsRefusedOnceChangedWithoutTheKey) {
    const std::string key = tree.path("check.key");
    tree.file("check.key", "a secret of this machine");
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--hash", "--save",
                      baseline(), "--key", key})
                  .exitCode,
              0);
    EXPECT_EQ(check({"--key", key}).exitCode, 0);
    // Readers that know nothing of the MAC read the file as before.
    EXPECT_EQ(
        runCli({"--dir", run(), "since", baseline(), tree.path("T"), "-", "--exit-code"}).exitCode,
        0);

    // An entry taken out, and the seal made again, as anyone could without the key.
    const std::string signedText = readFile(baseline());
    std::string forged = signedText;
    const std::size_t entry = forged.find("[sub/b.txt]");
    ASSERT_NE(entry, std::string::npos);
    forged.erase(entry, forged.find("\n[", entry + 1) - entry + 1);
    forged.replace(forged.find("; entries=2"), 11, "; entries=1");
    std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << forged;
    reseal(baseline());
    EXPECT_EQ(check().exitCode, 1);  // sound without the key: b.txt looks added
    const Result refused = check({"--key", key});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("fails its MAC"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    std::ofstream(baseline(), std::ios::binary | std::ios::trunc) << signedText;
    ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
    const Result shared = check({"--key", key});
    EXPECT_EQ(shared.exitCode, 2);
    EXPECT_NE(shared.err.find("may be read or written by others"), std::string::npos) << shared.err;
    const Result notSaved = runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--hash",
                                    "--save", tree.path("other.snap"), "--key", key});
    EXPECT_EQ(notSaved.exitCode, 1);
    EXPECT_FALSE(fileExists(tree.path("other.snap")));

    // A baseline saved without a key is no baseline to a check that has one.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--hash", "--save",
                      baseline()})
                  .exitCode,
              0);
    const Result unkeyed = check({"--key", key});
    EXPECT_EQ(unkeyed.exitCode, 2);
    EXPECT_NE(unkeyed.err.find("carries no MAC"), std::string::npos) << unkeyed.err;

    // --update keeps the new baseline keyed.
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r", "--hash", "--save",
                      baseline(), "--key", key})
                  .exitCode,
              0);
    tree.file("T/new.txt", "new");
    EXPECT_EQ(check({"--key", key, "--update"}).exitCode, 1);
    EXPECT_EQ(check({"--key", key}).exitCode, 0);
}

TEST_F(CheckTest, TheConfigurationSaysWhatTheOptionsWouldAndKeepsTheNewestReports) {
    const std::string config = tree.path("check.conf");
    const std::string reports = tree.path("reports");
    tree.file("check.conf", "# nightly\n[check]\nexclude = *.tmp\nformat=tsv\nreports=" + reports +
                                "\nkeep-reports=2\n");
    tree.file("T/scratch.tmp", "left out");
    EXPECT_EQ(check({"--config", config}).exitCode, 0);

    tree.file("T/new.txt", "new");
    // Two reports of earlier nights: the older goes once a third is written.
    tree.file("reports/check-20260101T000000Z.tsv", "older");
    tree.file("reports/check-20260102T000000Z.tsv", "old");
    const Result result = check({"--config", config});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, "");
    const std::size_t at = result.err.find("report in ");
    ASSERT_NE(at, std::string::npos) << result.err;
    const std::string told = result.err.substr(at + 10, result.err.find('\n', at) - at - 10);
    EXPECT_TRUE(readFile(told).starts_with("added\tnew.txt\t")) << readFile(told);
    EXPECT_EQ(
        testing::folderContents(reports),
        (std::vector<std::string>{"check-20260102T000000Z.tsv", told.substr(told.rfind('/') + 1)}));

    for (const std::string wrong :
         {"[check]\nbogus=1\n", "verify-slice=3\n", "[check]\nupdate=1\n"}) {
        tree.file("check.conf", wrong);
        const Result refused = check({"--config", config});
        EXPECT_EQ(refused.exitCode, 2) << wrong;
        EXPECT_NE(refused.err.find(config + ":"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(check({"--config", tree.path("missing.conf")}).exitCode, 2);
}

// A root of its own with dpkg's records as fixtures: what each package shipped.
TEST_F(CliTest, ACheckTellsWhatThePackagesSayOfEachChangedFile) {
    tree.file("root/usr/bin/tool", "tool 1.0");
    tree.file("root/usr/bin/other", "other as shipped");
    tree.file("root/usr/share/tool/tool.conf", "setting=1");
    tree.file("root/usr/bin/mine", "my own");
    const std::string baseline = tree.path("base.snap");
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("root/usr"), "-r", "--hash",
                      "--save", baseline})
                  .exitCode,
              0);

    // The upgrade writes tool 2.0 and installs a new package; a hand edits three files.
    tree.file("root/usr/bin/tool", "tool 2.0");
    tree.file("root/usr/bin/added", "added by newpkg");
    const auto md5 = [&](const std::string& relative) { return *md5OfFile(tree.path(relative)); };
    const std::string toolMd5 = md5("root/usr/bin/tool");
    const std::string addedMd5 = md5("root/usr/bin/added");
    const std::string otherMd5 = md5("root/usr/bin/other");
    const std::string confMd5 = md5("root/usr/share/tool/tool.conf");
    tree.file("root/usr/bin/other", "other edited");
    tree.file("root/usr/share/tool/tool.conf", "setting=2");
    tree.file("root/usr/bin/mine", "my own, edited");
    tree.file("root/var/lib/dpkg/info/tool:amd64.md5sums",
              toolMd5 + "  usr/bin/tool\n" + otherMd5 + "  usr/bin/other\n");
    tree.file("root/var/lib/dpkg/info/newpkg.md5sums", addedMd5 + "  usr/bin/added\n");
    tree.file("root/var/lib/dpkg/status",
              "Package: tool\nStatus: install ok installed\nVersion: 2.0\nConffiles:\n"
              " /usr/share/tool/tool.conf " +
                  confMd5 +
                  "\nDescription: a tool\n\nPackage: newpkg\nStatus: install ok installed\n"
                  "Version: 3.1\n");
    tree.file("root/var/log/dpkg.log",
              "2027-01-02 09:00:00 upgrade tool:amd64 0.9 1.0\n"
              "2027-01-03 10:00:00 status half-configured tool:amd64 2.0\n"
              "2027-01-03 10:00:00 upgrade tool:amd64 1.0 2.0\n"
              "2027-01-03 10:00:01 install newpkg:all <none> 3.1\n");

    const Result result = Process({"--dir", run(), "check", baseline, "--format", "tsv",
                                   "--dpkg-root", tree.path("root")})
                              .wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> told = {
        "by-package\tbin/added\tinstalled by package newpkg (version 3.1) at 2027-01-03 10:00:01\n",
        "by-package\tbin/tool\tupgraded by package tool (version 1.0 → 2.0) at 2027-01-03 "
        "10:00:00\n",
        "differs-from-package\tbin/other\tdiffers from its package tool (!)\n",
        "conffile-changed\tshare/tool/tool.conf\tconffile of package tool, changed from the "
        "version shipped\n",
    };
    for (const std::string& line : told)
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
    EXPECT_EQ(result.out.find("package-\tbin/mine"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\tbin/mine\t", result.out.find("differs-from-package")),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("by-package 2, differs-from-package 1 (!), conffile-changed 1,"),
              std::string::npos)
        << result.err;
}

// ---- Export ----

// A saved snapshot and a slot export the same rows (the slot's paths made relative to its
// folder); a damaged saved snapshot and an export over a slot file are refused and write
// nothing.
TEST_F(CliTest, ExportWritesTheSnapshotAsASortedTableOrNothing) {
    tree.file("T/b", "bb");
    tree.file("T/a\tb\nc", "x");
    tree.setTime("T/b", 1'600'000'000);
    tree.setTime("T/a\tb\nc", 1'600'000'000);
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--save", saved}).exitCode,
              0);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T")}).exitCode, 0);
    const std::string rows =
        "path\ttype\tsize\tmtime_ns\tctime_ns\tmode\tuid\tgid\tinode\tdevice\tlink_count\t"
        "link_target\thash_kind\thash\n"
        "a\\tb\\nc\t\t1\t1600000000000000000\t\t\t\t\t\t\t\t\t\t\n"
        "b\t\t2\t1600000000000000000\t\t\t\t\t\t\t\t\t\t\n";
    for (const std::string& source : {saved, std::string("1")}) {
        SCOPED_TRACE(source);
        const std::string out = tree.path("out.tsv");
        const Result result = Process({"--dir", run(), "export", source, out}).wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(readFile(out), rows);
        std::remove(out.c_str());
    }

    std::string damaged = readFile(saved);
    damaged.replace(damaged.find("[b]"), 3, "[c]");
    tree.file("damaged.snap", damaged);
    const SnapshotState before = snapshotState(run());
    for (const auto& [source, out] : {std::pair{tree.path("damaged.snap"), tree.path("x.tsv")},
                                      std::pair{std::string("1"), run() + "/dirsnap1.ini"},
                                      std::pair{std::string("2"), tree.path("x.tsv")}}) {
        SCOPED_TRACE(source + " " + out);
        const Result result = runCli({"--dir", run(), "export", source, out});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err, "");
        EXPECT_FALSE(fileExists(tree.path("x.tsv")));
    }
    EXPECT_EQ(snapshotState(run()), before);
}

// Two exports compare as compare compares the two snapshots, their paths relative; a table
// that is not an export or has a damaged row fails the job, naming the line, and leaves no
// report; --renames and a wrong count of operands are wrong calls.
TEST_F(CliTest, CompareOfTwoExportsGivesTheSnapshotsRowsOrNothing) {
    tree.file("T/kept", "k");
    tree.file("T/gone", "g");
    tree.file("T/sub/changed", "1");
    for (const char* name : {"T/kept", "T/gone", "T/sub/changed"})
        tree.setTime(name, 1'600'000'000);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "-r"}).exitCode, 0);
    tree.remove("T/gone");
    tree.file("T/new\tab", "n");
    tree.setTime("T/new\tab", 1'600'000'000);
    tree.file("T/sub/changed", "22");
    tree.setTime("T/sub/changed", 1'600'000'100);
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "2", tree.path("T"), "-r"}).exitCode, 0);
    const std::string oldTable = tree.path("old.tsv");
    const std::string newTable = tree.path("new.tsv");
    ASSERT_EQ(runCli({"--dir", run(), "export", "1", oldTable}).exitCode, 0);
    ASSERT_EQ(runCli({"--dir", run(), "export", "2", newTable}).exitCode, 0);
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(runCli({"--dir", run(), "snapshot", "1", tree.path("T"), "--save", saved}).exitCode,
              0);

    const Result ofSnapshots = runCli({"--dir", run(), "compare", "-", "--format", "tsv"});
    const Result ofExports =
        runCli({"--dir", run(), "compare", oldTable, newTable, "-", "--format", "tsv"});
    EXPECT_EQ(ofExports.exitCode, 0) << ofExports.err;
    std::string relative = ofSnapshots.out;
    for (std::size_t at; (at = relative.find(tree.path("T") + "/")) != std::string::npos;)
        relative.erase(at, tree.path("T").size() + 1);
    EXPECT_EQ(ofExports.out, relative);
    EXPECT_EQ(ofExports.out,
              "added\tnew\\tab\t\t2020-09-13 12:26:40\t\t1\t\t\n"
              "deleted\tgone\t2020-09-13 12:26:40\t\t1\t\t\t\n"
              "modified\tsub/changed\t2020-09-13 12:26:40\t2020-09-13 12:28:20\t1\t2\tcontent\t\n");

    std::string damaged = readFile(newTable);
    damaged.insert(damaged.find("sub/changed"), "zz\tfile\n");
    tree.file("damaged.tsv", damaged);
    const std::string report = tree.path("r.tsv");
    for (const auto& [table, why] :
         {std::pair{tree.path("damaged.tsv"), std::string("第 4 行")},
          std::pair{run() + "/dirsnap2.ini", std::string("不是墨衡文件夹比较工具的导出表")},
          std::pair{saved, std::string("是快照文件，不是导出表：请先用 export")}}) {
        SCOPED_TRACE(table);
        const Result result =
            runCli({"--dir", run(), "compare", oldTable, table, report, "--format", "tsv"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
        EXPECT_FALSE(fileExists(report));
    }
    EXPECT_EQ(
        runCli({"--dir", run(), "compare", oldTable, newTable, "-", "--format", "tsv", "--renames"})
            .exitCode,
        2);
    EXPECT_EQ(runCli({"--dir", run(), "compare", oldTable, "-"}).exitCode, 2);
}

// ---- Import ----

// A listing that find made of the folder is a snapshot like one taken here: since and
// compare against a walk find nothing until a file changes, whatever its names hold. A
// bad entry fails the job with its number and writes nothing.
TEST_F(CliTest, ImportedFindListingComparesLikeAWalk) {
    tree.file("T/plain", "12");
    tree.file("T/sub/tab\tnew\nline\\", "x");
    tree.link("T/sub/link", "plain\ttarget");
    const std::string listing = tree.path("t.find");
    {
        const int fd = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const Result found =
            Process({tree.path("T"), "-printf",
                     "%y\\t%s\\t%T@\\t%C@\\t%m\\t%U\\t%G\\t%i\\t%D\\t%n\\t%l\\0%P\\0"},
                    "/usr/bin/find", {}, fd)
                .wait();
        ::close(fd);
        ASSERT_EQ(found.exitCode, 0) << found.err;
    }
    const std::string saved = tree.path("t.snap");
    ASSERT_EQ(runCli({"--dir", run(), "import", "find", listing, tree.path("T"), "--save", saved})
                  .exitCode,
              0);
    ASSERT_EQ(
        runCli({"--dir", run(), "import", "find", listing, tree.path("T"), "--slot", "1"}).exitCode,
        0);
    ASSERT_EQ(
        runCli({"--dir", run(), "snapshot", "2", tree.path("T"), "-r", "--attributes"}).exitCode,
        0);
    const auto since = [&] {
        return runCli({"--dir", run(), "since", saved, tree.path("T"), "-", "--format", "tsv",
                       "--attributes", "--exit-code"});
    };
    Result result = since();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    result = runCli({"--dir", run(), "compare", "-", "--format", "tsv", "--exit-code"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;

    ASSERT_EQ(::chmod(tree.path("T/plain").c_str(), 0600), 0);
    result = since();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.starts_with("modified\tplain\t")) << result.out;
    EXPECT_NE(result.out.find("\tmode\t"), std::string::npos) << result.out;

    std::string bad = readFile(listing);
    bad.append("f\t1\t1\t1\t644\t0\t0\t1\t1\t1\t");  // cut short: no path
    tree.file("bad.find", bad);
    const std::string notWritten = tree.path("bad.snap");
    result = runCli({"--dir", run(), "import", "find", tree.path("bad.find"), tree.path("T"),
                     "--save", notWritten});
    EXPECT_EQ(result.exitCode, 1);
    // After the folder itself, its two files, sub and the link.
    EXPECT_NE(result.err.find("的第 6 项"), std::string::npos) << result.err;
    EXPECT_FALSE(fileExists(notWritten));
    EXPECT_EQ(runCli({"--dir", run(), "import", "find", listing, tree.path("T")}).exitCode, 2);
}

// lfs find, a policy scan and an object inventory each become a saved snapshot of the
// folder; a bad line fails the import with its number and writes nothing.
TEST_F(CliTest, ImportsTheLineFormatsOfOtherListers) {
    const std::string folder = tree.path("T");
    const struct {
        const char* format;
        std::string listing;
        std::string badLine;
        const char* row;  // the export's row
    } cases[] = {
        {"lfs-find",
         "d\t4096\t1600000000\t1600000000\t755\t0\t0\t1\t3\t" + folder + "\n" +
             "f\t5\t1600000000\t1600000001\t640\t0\t0\t2\t1\t" + folder + "/sub/a b\n",
         "f\t5\t1600000000\t1600000001\t640\t0\t0\t2\t" + folder + "/sub/c\n",
         "sub/a b\tfile\t5\t1600000000000000000\t\t0640\t0\t0\t\t\t\t\t\t\n"},
        {"policy-list",
         "2 1 0  -rw-r----- 5 0 0 2020-09-13 12:26:40.5 -- " + folder + "/sub/a%20b\n",
         "3 1 0  -rw-r----- 5 0 0 2020-09-13 12:26:40.5 " + folder + "/sub/c\n",
         "sub/a b\tfile\t5\t1600000000000000000\t\t0640\t0\t0\t\t\t\t\t\t\n"},
        {"s3-inventory",
         "Bucket, Key, Size, LastModifiedDate\n"
         "\"b\",\"sub/a+b\",\"5\",\"2020-09-13T12:26:40.000Z\"\n",
         "\"b\",\"sub/c\",\"5\"\n", "sub/a b\t\t5\t1600000000000000000\t\t\t\t\t\t\t\t\t\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        tree.file("listing", c.listing);
        const std::string saved = tree.path("t.snap");
        Result result = runCli(
            {"--dir", run(), "import", c.format, tree.path("listing"), folder, "--save", saved});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_EQ(runCli({"--dir", run(), "export", saved, tree.path("t.tsv")}).exitCode, 0);
        const std::string rows = readFile(tree.path("t.tsv"));
        EXPECT_EQ(rows.substr(rows.find('\n') + 1), c.row);

        tree.file("bad", c.listing +
                             c.listing.substr(c.listing.rfind('\n', c.listing.size() - 2) + 1) +
                             c.badLine);
        const std::string notWritten = tree.path("bad.snap");
        result = runCli(
            {"--dir", run(), "import", c.format, tree.path("bad"), folder, "--save", notWritten});
        EXPECT_EQ(result.exitCode, 1);
        const std::size_t lines = std::count(c.listing.begin(), c.listing.end(), '\n');
        EXPECT_NE(result.err.find("的第 " + std::to_string(lines + 2) + " 行"), std::string::npos)
            << result.err;
        EXPECT_FALSE(fileExists(notWritten));
        std::remove(saved.c_str());
    }
}

// ---- Shards ----

// Three walks of one shard each, merged, are the snapshot of one whole walk: their exports
// are the same bytes, and since finds nothing changed. Shards that do not make a whole are
// refused and write nothing, and a shard alone is no snapshot to check against.
TEST_F(CliTest, ShardsMergedEqualOneWholeSnapshot) {
    tree.file("T/own.txt", "1");
    tree.link("T/to-a", "a");
    for (const char* top : {"a", "b", "c", "d", "e", "f", "g", "tab\there", "墨衡"}) {
        tree.file("T/" + std::string(top) + "/x", top);
        tree.file("T/" + std::string(top) + "/deeper/y", "yy");
    }
    tree.link("T/b/deeper/link", "../x");
    const std::string folder = tree.path("T");
    const std::vector<std::string> options = {"-r", "--attributes", "--hash"};
    const auto snapshot = [&](const std::string& save, std::vector<std::string> more) {
        std::vector<std::string> args = {"--dir", run(), "snapshot", "1", folder, "--save", save};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), more.begin(), more.end());
        return runCli(args);
    };
    ASSERT_EQ(snapshot(tree.path("whole.snap"), {}).exitCode, 0);
    std::vector<std::string> shards;
    for (int k = 1; k <= 3; ++k) {
        shards.push_back(tree.path("s" + std::to_string(k) + ".shard"));
        const Result result = snapshot(shards.back(), {"--shard", std::to_string(k) + "/3"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    const std::string merged = tree.path("merged.snap");
    Result result = runCli({"--dir", run(), "merge", merged, shards[2], shards[0], shards[1]});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* name : {"whole", "merged"}) {
        ASSERT_EQ(runCli({"--dir", run(), "export", tree.path(std::string(name) + ".snap"),
                          tree.path(std::string(name) + ".tsv")})
                      .exitCode,
                  0);
    }
    const std::string whole = readFile(tree.path("whole.tsv"));
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 1 + 2 + 9 * 2 + 1);
    EXPECT_EQ(readFile(tree.path("merged.tsv")), whole);
    result =
        runCli({"--dir", run(), "since", merged, folder, "-", "--format", "tsv", "--exit-code"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;

    result = runCli({"--dir", run(), "since", shards[0], folder, "-"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("merge"), std::string::npos) << result.err;
    const std::string refused = tree.path("refused.snap");
    result = runCli({"--dir", run(), "merge", refused, shards[0], shards[1]});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("3/3"), std::string::npos) << result.err;
    result = runCli({"--dir", run(), "merge", refused, shards[0], shards[1], shards[1]});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(fileExists(refused));
}

TEST_F(CliTest, AShardIsAskedForAsARecursiveSave) {
    const std::string folder = tree.path("T");
    tree.folder("T");
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"snapshot", "1", folder, "-r", "--shard", "1/2"},
          {"snapshot", "1", folder, "--save", tree.path("s"), "--shard", "1/2"},
          {"snapshot", "1", folder, "-r", "--save", tree.path("s"), "--shard", "3/2"},
          {"snapshot", "1", folder, "-r", "--save", tree.path("s"), "--shard", "1/2", "--key",
           tree.path("k")},
          {"since", tree.path("s"), folder, "-", "--shard", "1/2"},
          {"merge", tree.path("out")}}) {
        std::vector<std::string> args = {"--dir", run()};
        args.insert(args.end(), call.begin(), call.end());
        const Result result = runCli(args);
        EXPECT_EQ(result.exitCode, 2) << call[0] << " " << call.back();
        EXPECT_NE(result.err, "");
    }
    EXPECT_FALSE(fileExists(tree.path("s")));
}

}  // namespace
}  // namespace moheng
