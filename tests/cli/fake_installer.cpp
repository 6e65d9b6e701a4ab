// What an installer does, step by step, for the record tests:
//   fake-installer FOLDER OUTSIDE CHILD
// writes a temporary file and removes it, writes x.tmp and renames it over x, creates a
// folder with files in it at once, writes a file OUTSIDE the folder, and starts CHILD
// (this program again, under another name) which writes FOLDER/child.txt. It waits
// until the child has written, then ends; the child stays until its standard input
// closes, so that its name can be read whenever its events are.
//   CHILD child FILE   the child's part

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {

bool writeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

int child(const std::string& file) {
    if (!writeFile(file, "written by the child\n")) return 3;
    const char done = '!';
    if (::write(STDOUT_FILENO, &done, 1) != 1) return 4;
    ::close(STDOUT_FILENO);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "child") return child(argv[2]);
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    const std::string outside = argv[2];
    bool ok = writeFile(folder + "/scratch.tmp", "temporary") &&
              ::unlink((folder + "/scratch.tmp").c_str()) == 0;
    ok = ok && writeFile(folder + "/x.tmp", "new x") &&
         ::rename((folder + "/x.tmp").c_str(), (folder + "/x").c_str()) == 0;
    ok = ok && ::mkdir((folder + "/sub").c_str(), 0755) == 0 &&
         ::mkdir((folder + "/sub/deep").c_str(), 0755) == 0 &&
         writeFile(folder + "/sub/deep/a", "a") && writeFile(folder + "/sub/b", "b");
    ok = ok && writeFile(outside, "never reported");
    if (!ok) return 1;

    int ready[2];
    if (::pipe(ready) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    const std::string file = folder + "/child.txt";
    char childWord[] = "child";
    char* childArgv[] = {argv[3], childWord, const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[3], &actions, nullptr, childArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 1;
    ::close(ready[1]);
    char done = 0;
    const bool written = ::read(ready[0], &done, 1) == 1;
    return written ? 0 : 1;
}
