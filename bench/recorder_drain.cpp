// How fast the recorder reads what the kernel queued: recorder_drain FOLDER FILES ROUNDS
// holds the reading thread, creates FILES files in FOLDER (one event each, once the kernel
// has merged a file's create, write and close), lets it go and times until it has read
// them all. Prints events per second for each round, and whether any were lost.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "engine/recording/recorder.h"

int main(int argc, char** argv) {
    using namespace moheng::recording;
    if (argc != 4) {
        std::fprintf(stderr, "usage: recorder_drain FOLDER FILES ROUNDS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int files = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    for (int round = 1; round <= rounds; ++round) {
        std::promise<void> made;
        std::shared_future<void> madeFuture = made.get_future().share();
        RecorderOptions options;
        options.folder = folder;
        options.recursive = true;
        options.beforeRead = [madeFuture] { madeFuture.wait(); };
        RecorderStart started = Recorder::start(options);
        std::unique_ptr<Recorder> recorder = std::move(started.recorder);
        if (!recorder) {
            std::fprintf(stderr, "recorder_drain: %s\n", failureLines(started.failures).c_str());
            return 1;
        }
        for (int i = 0; i < files; ++i) {
            const std::string path =
                folder + "/r" + std::to_string(round) + "-" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x", 1) != 1 || ::close(fd) != 0) return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        made.set_value();
        recorder->catchUp();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Recording recording = recorder->stop();
        std::size_t kept = 0;
        bool lost = false;
        for (const FileEvent& event : recording.events) {
            if (event.kind == EventKind::Lost) {
                lost = true;
            } else {
                ++kept;
            }
        }
        std::printf("drain round %d: %zu events in %.4f s, %.0f events/s, %s, %s\n", round, kept,
                    seconds, kept / seconds, lost ? "lost some" : "none lost",
                    recording.mechanism == Mechanism::FileSystemMark ? "fanotify" : "inotify");
    }
    return 0;
}
