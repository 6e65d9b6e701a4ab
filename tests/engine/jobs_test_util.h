#pragma once
// Helpers shared by the job tests: whole report texts, section names of a snapshot file,
// result paths that cannot be written, and running a job as an unprivileged user.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/messages.h"
#include "engine/jobs/jobs.h"
#include "engine/snapshot/file_seal.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_tree.h"

namespace moheng::testing {

// The exact bytes of a report: every line, headings included, ends with CR LF.
inline std::string reportText(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const std::string_view line : lines) {
        out.append(line);
        out.append("\r\n");
    }
    return out;
}

// A snapshot file's text edited by hand, sealed again as its writer would have sealed it.
inline std::string resealed(const std::string& text) {
    const std::size_t entriesAt = text.rfind("; entries=");
    const std::size_t count = std::stoul(text.substr(entriesAt + 10));
    SealWriter seal;
    seal.add(std::string_view(text).substr(0, entriesAt));
    return text.substr(0, entriesAt) + seal.lines(count);
}

inline std::vector<std::string> sectionNames(const ProfileFile& file) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < file.sectionCount(); ++i) names.emplace_back(file.sectionName(i));
    return names;
}

inline std::string informCall(std::string_view text, std::string_view title) {
    return "inform " + std::string(text) + " | " + std::string(title);
}

// The host calls of a report's three endings, for the set that the job unlocks.
struct ReportEndings {
    std::vector<std::string> completed;
    std::vector<std::string> incomplete;
    std::vector<std::string> reportFailed;
};

inline ReportEndings reportEndings(const std::string& unlockCall) {
    return {{"lock", informCall(text::kDone, text::kCompletionTitle), unlockCall},
            {informCall(text::kSnapshotsIncomplete, text::kRefusalTitle), unlockCall},
            {"lock", informCall(text::kReportNotWritten, text::kRefusalTitle), unlockCall}};
}

// A host, a launcher and snapshot files in tree/run, as one job context.
struct JobRig {
    explicit JobRig(const TempTree& tree) : context{SnapshotFiles(tree.path("run")), host, editor} {
        std::filesystem::create_directories(tree.path("run"));
    }
    RecordingHost host;
    RecordingLauncher editor;
    JobContext context;
};

// Result paths that a report cannot be written to.
enum class BadResult {
    Empty,          // the empty text
    Folder,         // an existing folder
    MissingParent,  // in a folder that does not exist
    WriteFails,     // opens, but every write fails (/dev/full)
    NoPermission,   // in a folder the user may not write, as an unprivileged user
    SnapshotFile,   // a link to the index, which the report would overwrite
    PipeNoReader,   // a named pipe that nobody reads, which would block the job
};

inline std::string badResultName(BadResult kind) {
    switch (kind) {
        case BadResult::Empty:
            return "Empty";
        case BadResult::Folder:
            return "Folder";
        case BadResult::MissingParent:
            return "MissingParent";
        case BadResult::WriteFails:
            return "WriteFails";
        case BadResult::NoPermission:
            return "NoPermission";
        case BadResult::SnapshotFile:
            return "SnapshotFile";
        case BadResult::PipeNoReader:
            return "PipeNoReader";
    }
    return "?";
}

inline void PrintTo(BadResult kind, std::ostream* out) { *out << badResultName(kind); }

inline const std::vector<BadResult> kAllBadResults = {
    BadResult::Empty,        BadResult::Folder,       BadResult::MissingParent,
    BadResult::WriteFails,   BadResult::NoPermission, BadResult::SnapshotFile,
    BadResult::PipeNoReader,
};

inline std::string badResultTestName(const ::testing::TestParamInfo<BadResult>& info) {
    return badResultName(info.param);
}

// The reason a job finds before it reads any folder, for the kinds that show without
// writing anything; nothing for those found only on opening or writing.
inline std::optional<std::string_view> reasonFoundFirst(BadResult kind) {
    switch (kind) {
        case BadResult::Empty:
            return text::kWhyEmptyPath;
        case BadResult::Folder:
            return text::kWhyIsAFolder;
        case BadResult::MissingParent:
            return text::kWhyFolderMissing;
        case BadResult::NoPermission:
            return text::kWhyNotPermitted;
        default:
            return std::nullopt;
    }
}

// Prepares the tree for the kind and gives the result path.
inline std::string badResultPath(TempTree& tree, BadResult kind) {
    switch (kind) {
        case BadResult::Empty:
            return "";
        case BadResult::Folder:
            tree.folder("out");
            return tree.path("out");
        case BadResult::MissingParent:
            return tree.path("nowhere/report.txt");
        case BadResult::WriteFails:
            return "/dev/full";
        case BadResult::NoPermission:
            // Both a new file and an existing one in a folder nobody but root may write.
            tree.file("locked/report.txt", "old");
            ::chmod(tree.path("locked/report.txt").c_str(), 0444);
            ::chmod(tree.path("locked").c_str(), 0555);
            return tree.path("locked/report.txt");
        case BadResult::SnapshotFile:
            tree.link("report.ini", tree.path("run/dirsnap3.ini"));
            return tree.path("report.ini");
        case BadResult::PipeNoReader:
            if (::mkfifo(tree.path("pipe").c_str(), 0644) != 0) return "";
            return tree.path("pipe");
    }
    return "";
}

struct ChildResult {
    bool ran = false;  // false when the child could not drop its privileges
    std::string output;
};

// Runs body in a child process that, when started as root, first becomes the unprivileged
// user 65534 (root writes anywhere, so a permission test must not run as root). The
// tree's root and run folder are opened up so that the child can reach them.
inline ChildResult runUnprivileged(const TempTree& tree, const std::function<std::string()>& body) {
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("run").c_str(), 0777);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string out = body();
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t wrote = ::write(fds[1], out.data() + done, out.size() - done);
            if (wrote <= 0) ::_exit(3);
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// One line per host call, then the outcome and the opened editor paths.
inline std::string describeRun(JobOutcome outcome, const RecordingHost& host,
                               const RecordingLauncher& editor) {
    std::string out;
    for (const std::string& call : host.calls()) out += call + "\n";
    out += outcome == JobOutcome::Completed ? "Completed"
           : outcome == JobOutcome::Failed  ? "Failed"
                                            : "Stopped";
    out += "\n";
    for (const std::string& path : editor.opened) out += "editor " + path + "\n";
    return out;
}

// Runs the job on the rig's snapshot files and describes what it did. For NoPermission it
// runs as an unprivileged user in a child; nothing comes back when that user cannot be had.
inline std::optional<std::string> describeJobWith(
    BadResult kind, const TempTree& tree, JobRig& rig,
    const std::function<JobOutcome(const JobContext&)>& job) {
    if (kind != BadResult::NoPermission) return describeRun(job(rig.context), rig.host, rig.editor);
    const ChildResult child = runUnprivileged(tree, [&] {
        RecordingHost host;
        RecordingLauncher editor;
        const JobContext context{rig.context.snapshots, host, editor};
        return describeRun(job(context), host, editor);
    });
    if (!child.ran) return std::nullopt;
    return child.output;
}

}  // namespace moheng::testing
