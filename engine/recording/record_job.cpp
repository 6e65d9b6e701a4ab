#include "engine/recording/record_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"
#include "engine/recording/activity.h"
#include "engine/recording/recorded_report.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_files.h"
#include "engine/walk/exclude_rules.h"

extern char** environ;

namespace moheng::recording {
namespace {

// The way the command ended, once it has.
struct CommandEnd {
    std::optional<int> status;
    std::string how;
};

// An event descriptor that a stop request makes readable, to poll beside another.
class StopSignal {
public:
    explicit StopSignal(std::stop_token stop)
        : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_callback(stop, [fd = m_fd] {
              const std::uint64_t one = 1;
              [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
          }) {}
    ~StopSignal() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::stop_callback<std::function<void()>> m_callback;
};

// Starts the command with this process's standard streams (its output to output, when
// that is a descriptor) and environment, its signals as a new program has them.
struct CommandStart {
    pid_t pid = -1;  // -1 when it could not be started
    int error = 0;   // then posix_spawnp's error
};
CommandStart startCommand(const std::vector<std::string>& command, int output) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0 && output != STDOUT_FILENO)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return {-1, error};
    return {pid, 0};
}

// Waits until the command has ended, leaving it unreaped, so that its name can still be
// read while the last of its events are. A stop request asks it to end first.
void waitUntilEnded(pid_t pid, std::stop_token stop) {
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        const StopSignal stopSignal(stop);
        bool asked = false;
        for (;;) {
            pollfd fds[2] = {{pidFd, POLLIN, 0}, {stopSignal.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) break;
            if (fds[1].revents != 0 && !asked) {
                asked = true;
                ::kill(pid, SIGTERM);
            }
        }
        ::close(pidFd);
        return;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

CommandEnd reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CommandEnd end;
    if (WIFEXITED(status)) {
        end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.how = "signal " + std::to_string(WTERMSIG(status));
    }
    return end;
}

// Waits for the time given, or less when a stop is asked for.
void settle(std::chrono::milliseconds time, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, time, [] { return false; });
}

void waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

// An empty folder leaves its slot without a file, as the window's snapshot does; a
// recording into a folder that starts (or ends) empty is usual, so the slot, and the
// index with slot 1, are made as empty files for the comparison to read. The failure of
// the one that could not be made, if one could not.
std::optional<Failure> keepEmptySlot(const SnapshotFiles& snapshots, Slot slot) {
    for (const Slot made : {slot, Slot::Index}) {
        if (made == Slot::Index && slot != Slot::One) break;
        if (snapshots.exists(made)) continue;
        const int fd =
            sys::open(snapshots.path(made).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || sys::close(fd) != 0) {
            // The index is slot 1's, and told as slot 1's, as the snapshot job tells it.
            return Failure{slot == Slot::One ? text::kWhoSnapshot1 : text::kWhoSnapshot2,
                           snapshots.path(slot), FailedAccess::Write, errno};
        }
    }
    return std::nullopt;
}

RecordResult ended(JobResult job) {
    RecordResult result;
    result.job = std::move(job);
    return result;
}

bool isLink(const std::string& path) {
    struct stat st;
    return sys::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Why recording must not begin, known before snapshot [1] is written: a link as the
// folder, which the snapshot would follow and the recorder refuses, or a snapshot [1] of
// another folder that still waits for its snapshot [2]. A folder that is missing or no
// folder is left to the snapshot, which tells it in its own words.
std::optional<std::pair<std::string_view, Failure>> refusalBeforeStart(
    const RecordRequest& request, const SnapshotFiles& snapshots) {
    if (const int fd = openRecordedFolder(request.folder); fd >= 0) {
        ::close(fd);
    } else if (isLink(request.folder)) {
        return std::pair{text::kRecordingUnavailable,
                         Failure{text::kWhoFolder, request.folder, FailedAccess::Read, 0,
                                 std::string(text::kWhyLinkNotRecorded)}};
    }
    if (snapshots.exists(Slot::One) && !snapshots.exists(Slot::Two)) {
        const SnapshotOrigin pending = readSnapshotOrigin(snapshots.path(Slot::One));
        if (pending.folder && *pending.folder != request.folder)
            return std::pair{text::kRecordingWouldReplace,
                             Failure{text::kWhoSnapshot1, *pending.folder, FailedAccess::Read, 0,
                                     std::string(text::kWhyPendingOfOtherFolder)}};
    }
    return std::nullopt;
}

// "命令“make”不存在": a command that posix_spawnp could not start.
Failure commandFailure(const std::string& command, int error) {
    Failure failure{text::kWhoCommand, command, FailedAccess::Read, error};
    if (error == EACCES) failure.why = text::kWhyNotExecutable;
    return failure;
}

// The title, then a line for each failure; the job's failure is the last, the one that
// ended it (of a recorder that could not start: the folder watches, the fallback).
RecordResult failed(std::string_view title, std::vector<Failure> failures,
                    const JobContext& context) {
    std::string message(title);
    message.append("\n").append(failureLines(failures));
    context.host.inform(message, text::kRefusalTitle);
    context.host.unlock(JobKind::Comparison);
    JobResult job{JobOutcome::Failed, std::move(message), {}};
    if (!failures.empty()) job.failure = std::move(failures.back());
    return ended(std::move(job));
}

}  // namespace

RecordedAddition recordedAddition(Recording recording, const SnapshotFiles& snapshots,
                                  const std::string& folder,
                                  const std::vector<std::string>& exclude, std::stop_token stop,
                                  std::optional<int> commandStatus, std::string commandEnd) {
    const std::string entryBase =
        platform::isRootFolderText(folder) ? folder : folder + platform::kSeparator;
    const ProfileFile before = snapshots.read(Slot::One, stop);
    Activity activity = foldEvents(recording.events, [&](std::string_view path) {
        return before.findSection(entryBase + std::string(path)).has_value();
    });
    addTouchesPastBound(activity, recording);
    RecordedAddition result;
    result.events = activity.events;
    result.lost = activity.lost;
    result.lossUnknown = lossUnknown(recording, activity);
    result.bounded = activity.boundedFrom != 0;
    result.mechanism = recording.mechanism;
    result.fallback = recording.fallback;

    RecordedFacts facts;
    facts.recording = std::move(recording);
    facts.activity = std::move(activity);
    facts.entryBase = entryBase;
    if (!exclude.empty()) {
        auto rules = std::make_shared<ExcludeRules>();
        for (const std::string& pattern : exclude) rules->add(pattern);
        facts.leftOut = [rules](std::string_view path) { return rules->excludes(path, false); };
    }
    facts.commandStatus = commandStatus;
    facts.commandEnd = std::move(commandEnd);
    result.addition = makeRecordedReport(std::move(facts));
    return result;
}

RecordResult runRecordJob(RecordRequest request, const JobContext& context) {
    // Known before snapshot 1, and long before the recording ends.
    if (std::optional<std::string> failure = resultLocationFailure(request.resultPath)) {
        context.host.inform(*failure, text::kRefusalTitle);
        context.host.unlock(JobKind::Comparison);
        return ended({JobOutcome::Failed, std::move(*failure), {}});
    }
    if (auto refusal = refusalBeforeStart(request, context.snapshots))
        return failed(refusal->first, {std::move(refusal->second)}, context);
    const JobResult first =
        runSnapshotJob({Slot::One, request.folder, request.recursive, request.exclude}, context);
    if (first.outcome != JobOutcome::Completed) return ended(first);
    if (std::optional<Failure> notKept = keepEmptySlot(context.snapshots, Slot::One))
        return failed(text::kSnapshotNotWritten, {std::move(*notKept)}, context);

    RecorderOptions recorderOptions = request.recorder;
    recorderOptions.folder = request.folder;
    recorderOptions.recursive = request.recursive;
    RecorderStart started = Recorder::start(recorderOptions);
    std::unique_ptr<Recorder> recorder = std::move(started.recorder);
    if (!recorder) return failed(text::kRecordingUnavailable, std::move(started.failures), context);
    if (request.recording) request.recording();

    // With a command, a stop request stops the job; without one, it ends the recording
    // and the report is still written.
    CommandEnd commandEnd;
    if (request.command.empty()) {
        waitForStop(context.stop);
    } else {
        const CommandStart started = startCommand(request.command, request.commandOutput);
        if (started.pid < 0) {
            recorder->stop();
            return failed(text::kCommandNotStarted,
                          {commandFailure(request.command[0], started.error)}, context);
        }
        const pid_t pid = started.pid;
        waitUntilEnded(pid, context.stop);
        recorder->catchUp();
        commandEnd = reap(pid);
        settle(request.settle, context.stop);
    }
    Recording recording = recorder->stop();
    recorder.reset();

    RecordResult result;
    result.commandStatus = commandEnd.status;
    result.commandEnd = commandEnd.how;
    result.mechanism = recording.mechanism;
    result.fallback = recording.fallback;
    if (!request.command.empty() && context.stop.stop_requested()) {
        context.host.unlock(JobKind::Comparison);
        result.job = {JobOutcome::Stopped, {}, {}};
        return result;
    }
    JobContext after = context;
    if (request.command.empty()) after.stop = {};

    const JobResult second =
        runSnapshotJob({Slot::Two, request.folder, request.recursive, request.exclude}, after);
    if (second.outcome != JobOutcome::Completed) {
        result.job = second;
        return result;
    }
    if (std::optional<Failure> notKept = keepEmptySlot(after.snapshots, Slot::Two)) {
        result.job = failed(text::kSnapshotNotWritten, {std::move(*notKept)}, after).job;
        return result;
    }

    RecordedAddition recorded =
        recordedAddition(std::move(recording), after.snapshots, request.folder, request.exclude,
                         after.stop, commandEnd.status, commandEnd.how);
    result.events = recorded.events;
    result.lost = recorded.lost;
    result.lossUnknown = recorded.lossUnknown;
    result.bounded = recorded.bounded;
    result.job = compareSnapshots(
        {request.resultPath, request.format, request.options, std::move(recorded.addition)}, after);
    result.job.counts.filesRead = first.counts.filesRead + second.counts.filesRead;
    result.job.counts.foldersRead = first.counts.foldersRead + second.counts.foldersRead;
    return result;
}

}  // namespace moheng::recording
