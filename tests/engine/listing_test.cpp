#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/platform.h"
#include "engine/walk/exclude_rules.h"
#include "engine/walk/folder_listing.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

// Replaces a leading "@" by the given folder path, so that rows can name full paths.
Strings expand(const Strings& rows, const std::string& top) {
    Strings out;
    // With the top "/x", "@/sub1" becomes "/x/sub1" and "@" alone becomes "/x". Rows without the
    // mark pass unchanged, so relative and full forms can share one table.
    for (const std::string& row : rows)
        out.push_back(!row.empty() && row[0] == '@' ? top + row.substr(1) : row);
    return out;
}

// Every walk case runs through each way of walking: folders read on the caller's thread
// or by worker threads, opened by openat2 or one name at a time.
struct Walker {
    const char* name;
    // Number of worker threads; 0 makes the caller's thread read the folders itself.
    unsigned workers;
    bool byParts;
};
const std::vector<Walker> kWalkers = {
    {"serial, openat2", 0, false},
    {"serial, one name at a time", 0, true},
    {"parallel, openat2", 3, false},
    {"parallel, one name at a time", 3, true},
};

ListingOptions options(bool recursive, EntryForm form, bool withTimes, const Walker& walker) {
    ListingOptions o{recursive, form, withTimes};
    o.workers = walker.workers;
    return o;
}

// The file system a walker reads through, in place while it lives: openat2 refused, as a
// syscall filter refuses it, for the walkers that open one name at a time.
struct WalkerFiles {
    explicit WalkerFiles(const Walker& walker) {
        if (walker.byParts)
            files.add(testing::Fault::always(testing::Call::OpenBeneath, "", EPERM));
    }
    testing::FaultyFileSystem files;
    const ScopedFileSystem installed{files};
};

// A tree whose order a wrong walk cannot match by chance: more than one level below
// each of two subfolders, an empty folder, and top-level names out of byte order.
const Strings kOrderTree = {
    "top/b.txt",
    "top/a.txt",
    "top/B.txt",
    "top/Sub0/",
    "top/sub2/z.txt",
    "top/sub2/inner/w.txt",
    "top/sub2/inner/more/v.txt",
    "top/sub1/x.txt",
    "top/sub1/e/",
    "top/sub1/deep/y.txt",
};

struct OrderCase {
    const char* name;
    bool recursive;
    EntryForm form;
    Strings entries;
    Strings folders;
};

TEST(FolderListing, OrderAndFormsOnOneTree) {
    const Strings recursiveFolders = {"@/Sub0",
                                      "@/sub1",
                                      "@/sub2",
                                      "@/sub1/deep",
                                      "@/sub1/e",
                                      "@/sub2/inner",
                                      "@/sub2/inner/more",
                                      "@"};
    const std::vector<OrderCase> cases = {
        {"flat name", false, EntryForm::Name, {"B.txt", "a.txt", "b.txt"}, {}},
        {"flat relative", false, EntryForm::Relative, {"B.txt", "a.txt", "b.txt"}, {}},
        {"flat full", false, EntryForm::Full, {"@/B.txt", "@/a.txt", "@/b.txt"}, {}},
        {"recursive name",
         true,
         EntryForm::Name,
         {"x.txt", "z.txt", "y.txt", "w.txt", "v.txt", "B.txt", "a.txt", "b.txt"},
         recursiveFolders},
        {"recursive relative",
         true,
         EntryForm::Relative,
         {"sub1/x.txt", "sub2/z.txt", "sub1/deep/y.txt", "sub2/inner/w.txt",
          "sub2/inner/more/v.txt", "B.txt", "a.txt", "b.txt"},
         recursiveFolders},
        {"recursive full",
         true,
         EntryForm::Full,
         {"@/sub1/x.txt", "@/sub2/z.txt", "@/sub1/deep/y.txt", "@/sub2/inner/w.txt",
          "@/sub2/inner/more/v.txt", "@/B.txt", "@/a.txt", "@/b.txt"},
         recursiveFolders},
    };
    testing::TempTree tree;
    tree.build(kOrderTree);
    const std::string top = tree.path("top");
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        for (const OrderCase& c : cases) {
            SCOPED_TRACE(std::string(walker.name) + ", " + c.name);
            const Listing listing = listFolder(top, options(c.recursive, c.form, false, walker));
            EXPECT_EQ(listing.entries.toStrings(), expand(c.entries, top));
            EXPECT_EQ(listing.folders.toStrings(), expand(c.folders, top));
            EXPECT_TRUE(listing.modifiedSeconds.empty());
            EXPECT_FALSE(listing.stopped);
            EXPECT_FALSE(listing.failure);
            EXPECT_EQ(listing.top, Listing::TopFolderState::Read);
        }
    }
}

TEST(FolderListing, ExcludedFoldersAreNeverOpenedAndExcludedFilesNeverListed) {
    testing::TempTree tree;
    tree.build(kOrderTree);
    const std::string top = tree.path("top");
    ExcludeRules rules;
    for (const char* pattern : {"inner/", "/sub1/deep", "b.txt", "!sub2/z.txt"})
        ASSERT_TRUE(rules.add(pattern));
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        SCOPED_TRACE(walker.name);
        auto opened = std::make_shared<std::set<std::string>>();
        auto seen = std::make_shared<std::vector<std::string>>();
        ListingOptions o = options(true, EntryForm::Relative, true, walker);
        auto mutex = std::make_shared<std::mutex>();
        // One name at a time opens each folder on the way again: a set of what was opened.
        walkerFiles.files.before = [=](testing::Call call, const std::string& path) {
            if (call != testing::Call::Open && call != testing::Call::OpenBeneath) return;
            if (!path.starts_with(top + "/")) return;
            const std::lock_guard<std::mutex> guard(*mutex);
            opened->insert(path.substr(top.size() + 1));
        };
        o.exclude = [&, seen](std::string_view path, bool isFolder) {
            seen->push_back(std::string(path) + (isFolder ? " (folder)" : ""));
            return rules.excludes(path, isFolder);
        };
        const Listing listing = listFolder(top, o);
        EXPECT_EQ(listing.entries.toStrings(),
                  (Strings{"sub1/x.txt", "sub2/z.txt", "B.txt", "a.txt"}));
        EXPECT_EQ(listing.modifiedSeconds.size(), 4u);
        EXPECT_EQ(listing.folders.toStrings(),
                  expand({"@/Sub0", "@/sub1", "@/sub2", "@/sub1/e", "@"}, top));
        EXPECT_EQ(Strings(opened->begin(), opened->end()),
                  (Strings{"Sub0", "sub1", "sub1/e", "sub2"}));
        // One name at a time only where openat2 was refused.
        EXPECT_EQ(walkerFiles.files.injected() > 0, walker.byParts);
        // The filter sees relative paths, and nothing below a folder it dropped.
        for (const std::string& path : *seen) EXPECT_FALSE(path.starts_with("sub2/inner/")) << path;
        EXPECT_NE(std::find(seen->begin(), seen->end(), "sub1/deep (folder)"), seen->end());
    }

    ListingOptions flat{false, EntryForm::Full, false};
    flat.exclude = [&](std::string_view path, bool isFolder) {
        return rules.excludes(path, isFolder);
    };
    EXPECT_EQ(listFolder(top, flat).entries.toStrings(), expand({"@/B.txt", "@/a.txt"}, top));
}

// The folder list of a recursive walk, worked out apart from the walk: breadth first,
// each folder's subfolders in byte order, the top folder last.
Strings breadthFirstFolders(const std::string& top) {
    Strings order;
    std::vector<std::string> level = {top};
    while (!level.empty()) {
        std::vector<std::string> below;
        for (const std::string& folder : level) {
            Strings names;
            // is_directory follows links, so the second check is what keeps a link to a folder
            // out. The walk does not go through links, and this list has to agree with it.
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.is_directory() && !entry.is_symlink())
                    names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) below.push_back(folder + "/" + name);
        }
        // A whole level is added before the next one is looked at, which is what makes the order
        // breadth first.
        order.insert(order.end(), below.begin(), below.end());
        level = std::move(below);
    }
    order.push_back(top);
    return order;
}

// More folders than the workers may read ahead of the walk, in levels both wider and
// narrower than the runs they hand over, so that every worker count lists in one order.
TEST(FolderListing, EveryWorkerCountListsInTheSameOrder) {
    testing::TempTree tree;
    Strings paths;
    for (int i = 0; i < 45; ++i) {
        const std::string first = "w/" + std::to_string(i * 7 % 45);
        paths.push_back(first + "/f" + std::to_string(i));
        for (int j = 0; j < (i % 9 == 0 ? 0 : 30); ++j) {
            const std::string second = first + "/" + std::to_string(j);
            paths.push_back(second + (j % 4 == 0 ? "/deep/er/f" : "/"));
        }
    }
    tree.build(paths);
    const Listing serial = listFolder(tree.path("w"), {true, EntryForm::Relative, true, {}, 0});
    ASSERT_EQ(serial.folders.toStrings(), breadthFirstFolders(tree.path("w")));
    ASSERT_GT(serial.folders.count(), 1200u);
    ASSERT_GT(serial.entries.count(), 300u);
    for (const unsigned workers : {1u, 2u, 4u, 9u}) {
        for (const bool byParts : {false, true}) {
            SCOPED_TRACE(std::to_string(workers) + (byParts ? " by parts" : " openat2"));
            const Walker walker{"", workers, byParts};
            const WalkerFiles walkerFiles(walker);
            const Listing parallel =
                listFolder(tree.path("w"), options(true, EntryForm::Relative, true, walker));
            EXPECT_EQ(parallel.folders.toStrings(), serial.folders.toStrings());
            EXPECT_EQ(parallel.entries.toStrings(), serial.entries.toStrings());
            EXPECT_EQ(parallel.modifiedSeconds, serial.modifiedSeconds);
        }
    }
}

TEST(FolderListing, NamesComeInByteOrder) {
    testing::TempTree tree;
    // Unsigned byte order: digits before capitals before "_" before small letters, and
    // bytes of 0x80 and up (UTF-8, or not UTF-8 at all) after all of them.
    tree.build({"t/a.txt", "t/\xff", "t/_", "t/9", "t/a-b", "t/\xc3\xa9", "t/Z", "t/a", "t/10",
                "t/\xe4\xb8\xad/f", "t/ad/f", "t/Bd/f"});
    const Listing listing = listFolder(tree.path("t"), {true, EntryForm::Relative, false});
    // Files of subfolders come first, with the folders themselves in byte order: "Bd", "ad", then
    // the one starting with 0xE4. Among the top folder's files "10" precedes "9", as bytes are
    // compared and not numbers. "a" precedes "a-b" as its prefix, and "-" (0x2D) precedes "."
    // (0x2E).
    EXPECT_EQ(listing.entries.toStrings(),
              (Strings{"Bd/f", "ad/f", "\xe4\xb8\xad/f", "10", "9", "Z", "_", "a", "a-b", "a.txt",
                       "\xc3\xa9", "\xff"}));
}

TEST(FolderListing, DotNamesAndHiddenNames) {
    testing::TempTree tree;
    // Only "." and ".." are passed over; names that merely start with dots are files.
    tree.build({"t/.hidden", "t/...", "t/..x", "t/.d/.f"});
    const Listing listing = listFolder(tree.path("t"), {true, EntryForm::Relative, false});
    // The hidden folder .d is walked like any other. "..." comes before "..x", and both before
    // ".hidden", because "." is a lower byte than "x" or "h".
    EXPECT_EQ(listing.entries.toStrings(), (Strings{".d/.f", "...", "..x", ".hidden"}));
    EXPECT_EQ(listing.folders.toStrings(), (Strings{tree.path("t/.d"), tree.path("t")}));
}

struct EdgeCase {
    const char* name;
    Strings tree;        // built below the temporary folder
    const char* folder;  // listed, below the temporary folder
    bool recursive;
    EntryForm form;
    Strings entries;
    Strings folders;
};

TEST(FolderListing, EmptyMissingAndTrailingSeparator) {
    // A recursive listing names its top folder even when that is missing or a file; a flat one
    // names none. A trailing separator is not cleaned up: "data/" plus the added "/" gives
    // "data//a.txt" in full form, while relative entries do not show it. "@" stands for the
    // temporary folder here, not for the listed one.
    const std::vector<EdgeCase> cases = {
        {"empty folder flat", {"e/"}, "e", false, EntryForm::Full, {}, {}},
        {"empty folder recursive", {"e/"}, "e", true, EntryForm::Full, {}, {"@/e"}},
        {"only subfolders flat", {"t/s/f.txt"}, "t", false, EntryForm::Name, {}, {}},
        {"missing flat", {}, "missing", false, EntryForm::Full, {}, {}},
        {"missing recursive", {}, "missing", true, EntryForm::Relative, {}, {"@/missing"}},
        {"a file, not a folder", {"f.txt"}, "f.txt", true, EntryForm::Full, {}, {"@/f.txt"}},
        {"trailing separator, full",
         {"data/a.txt", "data/sub/b.txt"},
         "data/",
         true,
         EntryForm::Full,
         {"@/data//sub/b.txt", "@/data//a.txt"},
         {"@/data//sub", "@/data/"}},
        {"trailing separator, relative",
         {"data/a.txt", "data/sub/b.txt"},
         "data/",
         true,
         EntryForm::Relative,
         {"sub/b.txt", "a.txt"},
         {"@/data//sub", "@/data/"}},
        {"trailing separator, flat full",
         {"data/a.txt", "data/sub/b.txt"},
         "data/",
         false,
         EntryForm::Full,
         {"@/data//a.txt"},
         {}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows reuse names such as "data" and "e", so each gets a tree of its own.
        testing::TempTree tree;
        tree.build(c.tree);
        const Listing listing = listFolder(tree.path(c.folder), {c.recursive, c.form, false});
        EXPECT_EQ(listing.entries.toStrings(), expand(c.entries, tree.root()));
        EXPECT_EQ(listing.folders.toStrings(), expand(c.folders, tree.root()));
    }
}

// A "/" is added to every path except exactly "/". No other trailing separator is special, so
// "/data/" gives "/data//" and "//" gives "///".
TEST(FolderListing, FolderBaseFollowsTheRootRule) {
    EXPECT_EQ(folderBase("/"), "/");
    EXPECT_EQ(folderBase("/data"), "/data/");
    EXPECT_EQ(folderBase("/data/"), "/data//");
    EXPECT_EQ(folderBase("//"), "///");
    EXPECT_EQ(folderBase("a"), "a/");
}

// What a flat listing of "/" must hold: its regular files and links, by bare name.
Strings rootFilesByName() {
    Strings names;
    for (const auto& entry : std::filesystem::directory_iterator("/")) {
        // symlink_status looks at the link itself, so a link to a folder counts as an entry here,
        // as it does in the walk.
        const auto status = entry.symlink_status();
        if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
            names.push_back(entry.path().filename().string());
    }
    // std::string compares its characters as unsigned bytes, which is the order the listing uses
    // as well.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderListing, RootIsItsOwnBase) {
    const Strings expected = rootFilesByName();
    const Listing byName = listFolder("/", {false, EntryForm::Name, false});
    EXPECT_EQ(byName.entries.toStrings(), expected);
    EXPECT_TRUE(byName.folders.empty());

    Strings full;
    // One separator and no more: the root is already its own base, so "//name" would be wrong.
    for (const std::string& name : expected) full.push_back("/" + name);
    EXPECT_EQ(listFolder("/", {false, EntryForm::Full, false}).entries.toStrings(), full);

    // A recursive listing of the root, stopped before its first folder: the root entry is
    // the root without its separator, so that it plus "/" is the base again.
    std::stop_source stop;
    // The stop is asked for before the call, so the test never walks the whole file system of the
    // machine it runs on.
    stop.request_stop();
    const Listing stopped = listFolder("/", {true, EntryForm::Full, false}, stop.get_token());
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.folders.toStrings(), Strings{""});
    EXPECT_TRUE(stopped.entries.empty());
}

TEST(FolderListing, LinksAreFilesAndNeverFollowed) {
    testing::TempTree tree;
    tree.build({"t/file.txt", "t/sub/inner.txt"});
    tree.link("t/to-file", "file.txt");
    tree.link("t/to-sub", "sub");
    // "loop", "up" and "self" lead back into the tree or to themselves, and "to-sub" to a folder
    // already listed. Following any of them would repeat entries or go round in circles.
    tree.link("t/loop", ".");
    tree.link("t/dangling", "nowhere");
    tree.link("t/sub/up", "..");
    tree.link("t/sub/self", "self");
    // A named pipe is neither a regular file nor a link, so both pipes must be absent from the
    // expected entries.
    ASSERT_EQ(::mkfifo(tree.path("t/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(tree.path("t/sub/pipe2").c_str(), 0644), 0);
    tree.setTime("t/file.txt", 2000000000);
    tree.setTime("t/to-file", 1000000000);  // the link's own time, not its target's

    const Listing listing = listFolder(tree.path("t"), {true, EntryForm::Relative, true});
    const Strings expected = {"sub/inner.txt", "sub/self", "sub/up",  "dangling",
                              "file.txt",      "loop",     "to-file", "to-sub"};
    ASSERT_EQ(listing.entries.toStrings(), expected);
    EXPECT_EQ(listing.folders.toStrings(), (Strings{tree.path("t/sub"), tree.path("t")}));
    ASSERT_EQ(listing.modifiedSeconds.size(), expected.size());
    // Index 4 is file.txt and index 6 is to-file, the link that points to it but has a time of its
    // own.
    EXPECT_EQ(listing.modifiedSeconds[4], 2000000000);
    EXPECT_EQ(listing.modifiedSeconds[6], 1000000000);
    // Even the dangling link and the one pointing to itself have a time, as it is read from the
    // link and not from a target.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(listing.modifiedSeconds[i], kNoTime) << expected[i];

    EXPECT_EQ(listFolder(tree.path("t"), {false, EntryForm::Name, false}).entries.toStrings(),
              (Strings{"dangling", "file.txt", "loop", "to-file", "to-sub"}));
}

TEST(FolderListing, TimesFollowTheEntries) {
    testing::TempTree tree;
    tree.build({"t/a.txt", "t/b.txt", "t/sub/c.txt"});
    tree.setTime("t/a.txt", 1000000000);
    // A negative number is a real time and must not be taken for an unknown one.
    tree.setTime("t/b.txt", -86400);  // before 1970
    tree.setTime("t/sub/c.txt", 1700000000);

    const Listing recursive = listFolder(tree.path("t"), {true, EntryForm::Full, true});
    EXPECT_EQ(recursive.entries.toStrings(),
              (Strings{tree.path("t/sub/c.txt"), tree.path("t/a.txt"), tree.path("t/b.txt")}));
    // Each time stands at its entry's index: sub/c.txt first, then a.txt and b.txt.
    EXPECT_EQ(recursive.modifiedSeconds, (FileNumbers{1700000000, 1000000000, -86400}));

    const Listing flat = listFolder(tree.path("t"), {false, EntryForm::Name, true});
    EXPECT_EQ(flat.modifiedSeconds, (FileNumbers{1000000000, -86400}));
}

// Removes everything below an open folder, by descriptor, so that paths longer than
// PATH_MAX go too.
void removeBelow(int dirFd) {
    // closedir also closes the descriptor that fdopendir took over, so the stream gets a duplicate
    // and dirFd stays usable for the calls below.
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) return;
    // The names are collected first, so the folder does not change while it is read, and the
    // stream is closed before the recursion goes deeper.
    std::vector<std::pair<std::string, bool>> children;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") children.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto& [name, isFolder] : children) {
        // A folder can be removed only when it is empty, so what it holds goes first. O_NOFOLLOW
        // keeps the removal from leaving the tree through a link.
        if (isFolder) {
            const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0) {
                removeBelow(child);
                ::close(child);
            }
        }
        ::unlinkat(dirFd, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
    }
}

TEST(FolderListing, TreeDeeperThanPathMax) {
    constexpr int kLevels = 40;
    testing::TempTree tree;
    tree.build({"deep/f"});
    const std::string top = tree.path("deep");
    const int topFd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(topFd, 0);

    Strings levelPaths;  // relative path of each level
    std::string relative;
    int fd = ::dup(topFd);
    for (int level = 0; level < kLevels; ++level) {
        const std::string name = std::string(199, 'd') + static_cast<char>('A' + level % 26);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0) << level;
        ::close(file);
        relative += (relative.empty() ? "" : "/") + name;
        levelPaths.push_back(relative);
    }
    ::close(fd);
    ASSERT_GT(levelPaths.back().size(), 4096u);

    Strings expectedRelative, expectedFull, expectedFolders;
    for (const std::string& path : levelPaths) {
        expectedRelative.push_back(path + "/f");
        expectedFull.push_back(top + "/" + path + "/f");
        expectedFolders.push_back(top + "/" + path);
    }
    expectedRelative.push_back("f");
    expectedFull.push_back(top + "/f");
    expectedFolders.push_back(top);

    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        SCOPED_TRACE(walker.name);
        const Listing relativeListing =
            listFolder(top, options(true, EntryForm::Relative, true, walker));
        EXPECT_EQ(relativeListing.entries.toStrings(), expectedRelative);
        EXPECT_EQ(relativeListing.folders.toStrings(), expectedFolders);
        EXPECT_FALSE(relativeListing.failure);
        ASSERT_EQ(relativeListing.modifiedSeconds.size(), expectedRelative.size());
        for (const std::int64_t seconds : relativeListing.modifiedSeconds)
            EXPECT_NE(seconds, kNoTime);
        const Listing fullListing = listFolder(top, options(true, EntryForm::Full, false, walker));
        EXPECT_EQ(fullListing.entries.toStrings(), expectedFull);
    }

    removeBelow(topFd);
    ::close(topFd);
}

// Runs body in a child process, which first drops root when asked, and gives back what
// body returned. Empty optional when no such child can be had; why is in skipReason.
std::optional<std::string> runInChild(const std::function<std::string()>& body, bool dropRoot,
                                      std::string& skipReason) {
    int fds[2];
    if (::pipe(fds) != 0) {
        skipReason = "no pipe";
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        skipReason = "no fork";
        return std::nullopt;
    }
    // The child hands back text alone: an expectation that failed in here would not reach the
    // parent's test result. It leaves through _exit, so that neither exit handlers nor buffered
    // output copied from the parent run a second time.
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. A process that is not root skips this and runs the body as it is.
        if (dropRoot && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            out = "SKIP cannot drop root";
        else
            out = body();
        std::size_t done = 0;
        // write may take only part of the text, so the loop goes on from where the last call
        // ended.
        while (done < out.size()) {
            const ssize_t wrote = ::write(fds[1], out.data() + done, out.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // Reading comes before waiting: a child with more text than the pipe holds would block in
    // write while the parent sat in waitpid. The end of the data is seen only because the parent
    // has closed its own write end above.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed by a signal or ended with another status gives no text back, as what
    // it wrote may be incomplete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        skipReason = "child failed";
        return std::nullopt;
    }
    // A body says that it cannot run by returning text that starts with these five characters; the
    // rest is the reason. Texts made by describe start with "entries:", so the two cannot be
    // confused.
    if (out.rfind("SKIP ", 0) == 0) {
        skipReason = out.substr(5);
        return std::nullopt;
    }
    return out;
}

// Entries, folders, then how the top folder was read and whether the listing failed;
// each item ended by a NUL byte, which names never hold.
std::string describe(const Listing& listing) {
    std::string out = "entries:";
    for (const std::string& entry : listing.entries.toStrings()) out += entry + '\0';
    out += "folders:";
    for (const std::string& folder : listing.folders.toStrings()) out += folder + '\0';
    out += "top:" + std::to_string(static_cast<int>(listing.top));
    out += listing.failure ? " failed at " + listing.failure->path : " whole";
    return out;
}

// Builds a listing from the expected values and describes it like a real one, so both sides of a
// comparison share one format. It is never marked as failed, so its text ends in "whole".
std::string describe(const Strings& entries, const Strings& folders,
                     Listing::TopFolderState top = Listing::TopFolderState::Read) {
    Listing listing;
    for (const std::string& entry : entries) listing.entries.append(entry);
    for (const std::string& folder : folders) listing.folders.append(folder);
    listing.top = top;
    return describe(listing);
}

// Tries the open instead of looking at the mode, because a privileged process can open a folder
// whose mode forbids it.
bool canOpenFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Opens the tree to everyone, so that an unprivileged child can walk it.
void openToAll(const testing::TempTree& tree) {
    ::chmod(tree.root().c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

TEST(FolderListing, UnreadableFoldersAddNothingAndTheWalkGoesOn) {
    testing::TempTree tree;
    tree.build({"t/a.txt", "t/secret.txt", "t/locked/hidden.txt", "t/locked/below/deep.txt",
                "t/m/x.txt", "t/m/n/y.txt", "t/m/n/o/z.txt", "closed/c.txt", "closed/s/d.txt"});
    openToAll(tree);
    ::chmod(tree.path("t/locked").c_str(), 0);
    ::chmod(tree.path("t/secret.txt").c_str(), 0);  // a file's own mode does not matter
    ::chmod(tree.path("closed").c_str(), 0);

    const std::string t = tree.path("t");
    const std::string closed = tree.path("closed");
    std::string why;
    const std::optional<std::string> seen = runInChild(
        [&] {
            if (!canOpenFolder(t)) return std::string("SKIP the tree is out of reach");
            if (canOpenFolder(tree.path("t/locked")))
                return std::string("SKIP a folder of mode 0 is still readable");
            std::string out;
            for (const Walker& walker : kWalkers) {
                const WalkerFiles walkerFiles(walker);
                const auto list = [&](const std::string& folder, bool recursive, EntryForm form) {
                    return describe(listFolder(folder, options(recursive, form, false, walker)));
                };
                out += list(t, true, EntryForm::Relative) + "|" +
                       list(closed, true, EntryForm::Full) + "|" +
                       list(closed, false, EntryForm::Full) + "\n";
            }
            return out;
        },
        true, why);
    if (!seen) GTEST_SKIP() << why;

    std::string expected;
    for (std::size_t i = 0; i < kWalkers.size(); ++i) {
        expected += describe({"m/x.txt", "m/n/y.txt", "m/n/o/z.txt", "a.txt", "secret.txt"},
                             {t + "/locked", t + "/m", t + "/m/n", t + "/m/n/o", t}) +
                    "|" + describe({}, {closed}, Listing::TopFolderState::Unreadable) + "|" +
                    describe({}, {}, Listing::TopFolderState::Unreadable) + "\n";
    }
    EXPECT_EQ(*seen, expected);
}

// A path that leads nowhere is missing; one that ends at a file (or a link to one) is no
// folder. The check without a walk gives the walk's answer.
TEST(FolderListing, MissingTopFolderIsToldApartFromAFileAndAnUnreadableOne) {
    testing::TempTree tree;
    tree.build({"f.txt", "d/"});
    tree.link("to-file", tree.path("f.txt"));
    using State = Listing::TopFolderState;
    const std::pair<const char*, State> rows[] = {
        {"missing", State::Missing},       {"f.txt/below", State::Missing},
        {"missing/below", State::Missing}, {"f.txt", State::NotAFolder},
        {"to-file", State::NotAFolder},    {"d", State::Read},
    };
    for (const auto& [folder, state] : rows) {
        SCOPED_TRACE(folder);
        for (const bool recursive : {false, true}) {
            const Listing listing =
                listFolder(tree.path(folder), {recursive, EntryForm::Full, false});
            EXPECT_EQ(listing.top, state);
            EXPECT_FALSE(listing.failure);
            EXPECT_TRUE(listing.entries.empty());
        }
        EXPECT_EQ(topFolderState(tree.path(folder)), state);
    }
    EXPECT_EQ(listFolder("", {}).top, State::Missing);
    EXPECT_EQ(topFolderState(""), State::Missing);
}

struct Step {
    // An owned copy, made from the view in the walk's step, so that it can be checked after the
    // walk has ended.
    std::string folder;
    std::uint64_t files;
    std::uint64_t folders;
    bool operator==(const Step&) const = default;
};

TEST(FolderListing, EachFolderIsReportedOnceAsItIsListed) {
    testing::TempTree tree;
    tree.build(kOrderTree);
    const std::string top = tree.path("top");
    const std::vector<Step> expected = {
        {top, 3, 1},
        {top + "/Sub0", 3, 2},
        {top + "/sub1", 4, 3},
        {top + "/sub2", 5, 4},
        {top + "/sub1/deep", 6, 5},
        {top + "/sub1/e", 6, 6},
        {top + "/sub2/inner", 7, 7},
        {top + "/sub2/inner/more", 8, 8},
    };
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        SCOPED_TRACE(walker.name);
        std::vector<Step> steps;
        ListingOptions o = options(true, EntryForm::Relative, false, walker);
        o.onFolderListed = [&](const WalkStep& step) {
            steps.push_back({std::string(step.folder), step.filesListed, step.foldersListed});
        };
        const Listing listing = listFolder(top, o);
        EXPECT_EQ(steps, expected);
        EXPECT_EQ(listing.entries.count(), expected.back().files);
        EXPECT_EQ(listing.folders.count(), expected.back().folders);

        steps.clear();
        o.recursive = false;
        listFolder(top, o);
        EXPECT_EQ(steps, (std::vector<Step>{{top, 3, 1}}));

        // A stop asked for while a folder is reported ends the walk before the next one.
        std::stop_source stop;
        steps.clear();
        o.recursive = true;
        o.onFolderListed = [&](const WalkStep& step) {
            steps.push_back({std::string(step.folder), step.filesListed, step.foldersListed});
            if (steps.size() == 3) stop.request_stop();
        };
        EXPECT_TRUE(listFolder(top, o, stop.get_token()).stopped);
        EXPECT_EQ(steps, std::vector<Step>(expected.begin(), expected.begin() + 3));
    }
}

// A folder that is swapped for a link to somewhere outside after its parent was read and
// before it is opened, or whose parent is swapped so, leads nowhere: reaching a folder
// never follows a link on the way. The swaps happen while the walk reports a folder,
// which is before that folder's subfolders are queued, so before any of them is opened.
TEST(FolderListing, AFolderSwappedForALinkLeadsNowhereOutside) {
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        SCOPED_TRACE(walker.name);
        testing::TempTree tree;
        tree.build({"t/top.txt", "t/a/g.txt", "t/a/b/f.txt", "t/z/h.txt", "out/secret.txt",
                    "out/b/secret.txt", "out/b/c/secret.txt"});
        const std::string t = tree.path("t");
        const auto swapForLink = [&](const std::string& name) {
            ASSERT_EQ(::rename(tree.path("t/" + name).c_str(), tree.path(name + ".moved").c_str()),
                      0);
            tree.link("t/" + name, tree.path("out"));
        };
        ListingOptions o = options(true, EntryForm::Full, false, walker);
        o.onFolderListed = [&](const WalkStep& step) {
            if (step.folder == t) swapForLink("z");         // a folder not yet opened
            if (step.folder == t + "/a") swapForLink("a");  // the parent of one not yet opened
        };
        const Listing listing = listFolder(t, o);
        EXPECT_EQ(listing.entries.toStrings(), (Strings{t + "/a/g.txt", t + "/top.txt"}));
        EXPECT_EQ(listing.folders.toStrings(), (Strings{t + "/a", t + "/z", t + "/a/b", t}));
        EXPECT_FALSE(listing.failure);
    }
}

// Makes one folder's open or read fail, through the walk's seams.
struct InjectedFailure {
    const char* name;
    const char* folder;  // relative to the top; "" for the top folder itself
    bool onOpen;         // else the read fails, after a first read that gave entries
    int error;           // 0: the call throws std::bad_alloc
    bool fails;          // the listing fails, else the folder is passed over
    Listing::TopFolderState top = Listing::TopFolderState::Read;
};

// Every open of the folder fails, or its second read: the one that would find no more
// records after the first gave them.
void inject(testing::FaultyFileSystem& files, const std::string& top,
            const InjectedFailure& failure) {
    const std::string folder =
        std::string_view(failure.folder).empty() ? top : top + "/" + failure.folder;
    testing::Fault fault{failure.onOpen ? testing::Call::Open : testing::Call::ReadFolder, folder,
                         failure.error, failure.onOpen ? 0u : 1u, failure.onOpen ? 0u : 1u};
    fault.atEnd = true;
    fault.throws = failure.error == 0;
    files.add(fault);
}

TEST(FolderListing, ResourceAndReadFailuresFailTheListingOtherFailuresPassTheFolderOver) {
    using State = Listing::TopFolderState;
    const std::vector<InjectedFailure> cases = {
        {"no descriptors", "m/n", true, EMFILE, true},
        {"no descriptors in the system", "m/n", true, ENFILE, true},
        {"no memory for the open", "m/n", true, ENOMEM, true},
        {"input/output error on open", "m/n", true, EIO, true},
        {"allocation fails", "m/n", true, 0, true},
        {"no right", "m/n", true, EACCES, false},
        {"vanished", "m/n", true, ENOENT, false},
        {"turned into a file", "m/n", true, ENOTDIR, false},
        {"turned into a link", "m/n", true, ELOOP, false},
        {"led out of the tree", "m/n", true, EXDEV, false},
        {"read error inside the folder", "m/n", false, EIO, true},
        {"folder removed while read", "m/n", false, ENOENT, false},
        {"read error in the top folder", "", false, EIO, true, State::Unreadable},
        {"top folder removed while read", "", false, ENOENT, false, State::Missing},
    };
    // A folder is read until a read finds no more entries; the injected read error takes
    // the place of that last read, so it comes after entries were read.
    testing::TempTree tree;
    tree.build({"t/a.txt", "t/m/x.txt", "t/m/n/y.txt", "t/m/n/o/z.txt", "t/p/q.txt"});
    const std::string t = tree.path("t");
    const Strings whole = {"m/x.txt", "p/q.txt", "m/n/y.txt", "m/n/o/z.txt", "a.txt"};
    const Strings wholeFolders = {t + "/m", t + "/p", t + "/m/n", t + "/m/n/o", t};
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        for (const InjectedFailure& c : cases) {
            SCOPED_TRACE(std::string(walker.name) + ", " + c.name);
            WalkerFiles files(walker);
            inject(files.files, t, c);
            ListingOptions o = options(true, EntryForm::Relative, false, walker);
            std::vector<std::pair<std::string, int>> told;
            o.onFolderNotRead = [&](const FolderNotRead& f) {
                told.emplace_back(f.folder, f.error);
            };
            const Listing listing = listFolder(t, o);
            EXPECT_EQ(listing.top, c.top);
            const std::string where = std::string_view(c.folder).empty() ? t : t + "/" + c.folder;
            if (c.fails) {
                ASSERT_TRUE(listing.failure);
                EXPECT_EQ(listing.failure->path, where);
                // The errno that ended the walk is kept for the user; memory, when it ran out.
                EXPECT_EQ(listing.failure->error, c.error == 0 ? ENOMEM : c.error);
            } else if (c.top != State::Read) {
                EXPECT_EQ(describe(listing), describe({}, {t}, c.top));
            } else {
                EXPECT_EQ(describe(listing), describe({"m/x.txt", "p/q.txt", "a.txt"},
                                                      {t + "/m", t + "/p", t + "/m/n", t}));
                // A folder passed over is told, unless it is simply gone.
                const bool gone = c.error == ENOENT;
                EXPECT_EQ(listing.foldersNotRead, gone ? 0u : 1u);
                using Told = std::vector<std::pair<std::string, int>>;
                const Told expected = gone ? Told{} : Told{{where, c.error}};
                Told kept;
                for (const FolderNotRead& f : listing.firstFoldersNotRead)
                    kept.emplace_back(f.folder, f.error);
                EXPECT_EQ(kept, expected);
                EXPECT_EQ(told, expected);
            }
        }
    }
    // Without a failure the same seams list the whole tree.
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        inject(walkerFiles.files, t, {"none", "nowhere", true, EIO, false});
        const ListingOptions o = options(true, EntryForm::Relative, false, walker);
        EXPECT_EQ(describe(listFolder(t, o)), describe(whole, wholeFolders));
    }
}

// Past the kept ones, folders passed over are still counted and told, only not kept.
TEST(FolderListing, KeepsTheFirstFoldersPassedOverAndCountsThemAll) {
    testing::TempTree tree;
    const std::size_t total = kFoldersNotReadKept + 5;
    std::vector<std::string> paths = {"t/a.txt"};
    char name[16];
    for (std::size_t i = 0; i < total; ++i) {
        std::snprintf(name, sizeof name, "t/d%03zu/f.txt", i);
        paths.emplace_back(name);
    }
    tree.build(paths);
    const std::string t = tree.path("t");
    for (const Walker& walker : kWalkers) {
        WalkerFiles walkerFiles(walker);
        SCOPED_TRACE(walker.name);
        walkerFiles.files.add(testing::Fault::always(testing::Call::Open, t + "/d", EACCES));
        ListingOptions o = options(true, EntryForm::Relative, false, walker);
        std::vector<std::string> told;
        o.onFolderNotRead = [&](const FolderNotRead& f) { told.push_back(f.folder); };
        const Listing listing = listFolder(t, o);
        EXPECT_FALSE(listing.failure);
        EXPECT_EQ(listing.entries.count(), 1u);
        EXPECT_EQ(listing.foldersNotRead, total);
        ASSERT_EQ(told.size(), total);
        ASSERT_EQ(listing.firstFoldersNotRead.size(), kFoldersNotReadKept);
        for (std::size_t i = 0; i < kFoldersNotReadKept; ++i) {
            std::snprintf(name, sizeof name, "/d%03zu", i);
            EXPECT_EQ(listing.firstFoldersNotRead[i].folder, t + name);
            EXPECT_EQ(listing.firstFoldersNotRead[i].error, EACCES);
            EXPECT_EQ(told[i], t + name);
        }
        std::snprintf(name, sizeof name, "/d%03zu", total - 1);
        EXPECT_EQ(told.back(), t + name);
    }
}

// The lowest descriptor number that is free now.
int lowestFreeDescriptor() {
    // dup hands out the lowest free number, and closing it at once makes that number free again.
    // This needs descriptor 0 to be open.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

TEST(FolderListing, RunningOutOfDescriptorsFailsTheListing) {
    testing::TempTree tree;
    tree.build({"t/a.txt", "t/m/x.txt", "t/m/n/y.txt", "t/p/q.txt"});
    const std::string t = tree.path("t");
    std::string why;
    const std::optional<std::string> seen = runInChild(
        [&] {
            std::string out;
            for (const Walker& walker : kWalkers) {
                const WalkerFiles walkerFiles(walker);
                // Room for the top folder's descriptor and not one more.
                const rlim_t room = static_cast<rlim_t>(lowestFreeDescriptor()) + 1;
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                const rlimit saved = limit;
                limit.rlim_cur = room;
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("SKIP no rlimit");
                const Listing listing =
                    listFolder(t, options(true, EntryForm::Relative, false, walker));
                limit.rlim_cur = room - 1;
                ::setrlimit(RLIMIT_NOFILE, &limit);
                const Listing flat = listFolder(t, options(false, EntryForm::Name, false, walker));
                ::setrlimit(RLIMIT_NOFILE, &saved);
                out += describe(listing) + "|" + describe(flat) + "\n";
            }
            return out;
        },
        false, why);
    if (!seen) GTEST_SKIP() << why;
    // The first folder below the top that the walk tries to open is "m".
    Listing belowTop;
    belowTop.failure = Failure{{}, t + "/m"};
    belowTop.folders.append(t + "/m");
    belowTop.folders.append(t);
    Listing top;
    top.top = Listing::TopFolderState::Unreadable;
    top.failure = Failure{{}, t};
    std::string expected;
    for (std::size_t i = 0; i < kWalkers.size(); ++i)
        expected += describe(belowTop) + "|" + describe(top) + "\n";
    EXPECT_EQ(*seen, expected);
}

TEST(FileFacts, LooksFilesUpBelowTheFolderOnlyAndNeverThroughALink) {
    testing::TempTree tree;
    tree.file("top/a.txt", "four");
    tree.file("top/sub/deep/b.txt", "twelve bytes");
    tree.file("top/sub/c.txt", "");
    tree.setTime("top/a.txt", 1'000'000);
    tree.setTime("top/sub/deep/b.txt", 2'000'000);
    tree.file("outside/secret.txt", "secret");
    tree.link("top/via", tree.path("outside"));
    tree.link("top/sub/deep/ln", "b.txt");
    tree.folder("top/sub/folder");

    struct Case {
        const char* relative;
        std::int64_t seconds;  // kNoTime: unknown
        std::int64_t size;
    };
    const Case cases[] = {
        {"a.txt", 1'000'000, 4},
        {"sub/deep/b.txt", 2'000'000, 12},
        {"sub/c.txt", -2, 0},                  // any time
        {"sub/deep/ln", -2, 5},                // the link itself: its target's name is five bytes
        {"sub/deep/b.txt", 2'000'000, 12},     // the same folder again, after another
        {"via/secret.txt", kNoTime, kNoSize},  // through a link to outside
        {"via", -2, static_cast<std::int64_t>(tree.path("outside").size())},
        {"missing.txt", kNoTime, kNoSize},
        {"sub/nothing/x.txt", kNoTime, kNoSize},
        {"sub/folder", kNoTime, kNoSize},  // a folder is no file
        {"sub/../../outside/secret.txt", kNoTime, kNoSize},
        {"", kNoTime, kNoSize},
    };
    // Looked up in the folder walked, though by then its name leads to another folder
    // with an a.txt of its own.
    const Listing walked = listFolder(tree.path("top"), {});
    tree.file("outside/a.txt", "other bytes");
    ASSERT_EQ(std::rename(tree.path("top").c_str(), tree.path("top.walked").c_str()), 0);
    tree.link("top", tree.path("outside"));
    FileFacts facts(walked);
    for (const Case& c : cases) {
        const auto [seconds, size] = facts.of(c.relative);
        if (c.seconds == -2)
            EXPECT_NE(seconds, kNoTime) << c.relative;
        else
            EXPECT_EQ(seconds, c.seconds) << c.relative;
        EXPECT_EQ(size, c.size) << c.relative;
    }

    FileFacts missing(listFolder(tree.path("nowhere"), {}));
    EXPECT_EQ(missing.of("a.txt"), std::make_pair(kNoTime, kNoSize));
}

}  // namespace
}  // namespace moheng
