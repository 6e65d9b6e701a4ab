// The run folder: which folder holds the snapshot files, the lock that makes one process
// their owner, the private folder of a second window, and stale temporary files.

#include "engine/snapshot/run_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/messages.h"
#include "engine/snapshot/snapshot_files.h"
#include "tests/engine/jobs_test_util.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using testing::fileExists;
using testing::folderContents;
using testing::readFile;
using testing::TempTree;

// Checks which folder is chosen for the snapshot files, who may own it and what is cleaned up, on
// folders made in a temporary tree. chooseRunFolder picks a folder from the given places,
// RunFolder::own takes the lock file dirsnap.lock in one, and RunFolder::forWindow does both and
// turns to a private folder when it has to. Ownership lasts as long as the object, so blocks in
// the tests decide when a lock is let go. modeOf gives the permission bits of a path, or 0 when it
// cannot be read, which no expected mode here equals.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets a fresh tree with its five folders present. stateHome is left empty, so the state
// folder falls under home unless a test sets it.
class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.build({"program/", "installed/", "home/", "runtime/", "tmp/"});
        places.programFolder = tree.path("program");
        places.installedFolder = tree.path("installed");
        places.home = tree.path("home");
        places.runtimeFolder = tree.path("runtime");
        places.temporaryFolder = tree.path("tmp");
    }

    TempTree tree;
    RunFolderPlaces places;
};

TEST_F(RunFolderTest, ChoosesTheProgramFolderWhenItCanBeWrittenElseTheStateFolder) {
    // Where the state folder goes when stateHome is empty or relative.
    const std::string homeState = tree.path("home/.local/state/moheng-dircmp");
    struct Case {
        const char* name;
        std::string programFolder;
        std::string stateHome;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a writable program folder", tree.path("program"), tree.path("xdg"), tree.path("program")},
        // As root can write /usr/bin, where the package puts the program.
        {"the folder installed programs live in", tree.path("installed"), "", homeState},
        {"the same folder through a link", tree.path("installed-link"), "", homeState},
        {"an unknown program folder", "", tree.path("xdg"), tree.path("xdg/moheng-dircmp")},
        {"XDG_STATE_HOME deep and missing", tree.path("gone"), tree.path("xdg/a/b"),
         tree.path("xdg/a/b/moheng-dircmp")},
        {"a relative XDG_STATE_HOME is ignored", "", "relative/state", homeState},
    };
    tree.link("installed-link", tree.path("installed"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so that a case changes only its two fields and the next one starts from
        // the same places.
        RunFolderPlaces given = places;
        given.programFolder = c.programFolder;
        given.stateHome = c.stateHome;
        EXPECT_EQ(chooseRunFolder(given), c.expected);
        // A state folder is made by the call itself and must be closed to others. The program
        // folder was there before and keeps its own mode.
        if (c.expected != c.programFolder) {
            EXPECT_EQ(modeOf(c.expected), 0700u);
        }
        // The next case has to make its folders anew; a leftover would keep the mode and the
        // creation from being tested.
        std::filesystem::remove_all(tree.path("xdg"));
        std::filesystem::remove_all(tree.path("home/.local"));
    }
    // The missing parents are made for the user alone, too.
    RunFolderPlaces stateOnly;
    stateOnly.stateHome = tree.path("xdg/a");
    EXPECT_EQ(chooseRunFolder(stateOnly), tree.path("xdg/a/moheng-dircmp"));
    EXPECT_EQ(modeOf(tree.path("xdg")), 0700u);
    EXPECT_EQ(modeOf(tree.path("xdg/a")), 0700u);
}

TEST_F(RunFolderTest, NoRunFolderWhenTheStateFolderCannotBeMade) {
    // A regular file stands where a parent folder is needed. With no program folder either,
    // nothing is left to choose and the answer is an empty path.
    tree.file("home/.local/state", "a file where a folder should be");
    places.programFolder.clear();
    EXPECT_EQ(chooseRunFolder(places), "");
    EXPECT_EQ(chooseRunFolder({}), "");
    EXPECT_EQ(RunFolder::own("").status(), RunFolder::Status::Unavailable);
    // own does not make a missing folder: it reports Unavailable, which is different from a folder
    // that someone else has taken.
    EXPECT_EQ(RunFolder::own(tree.path("missing")).status(), RunFolder::Status::Unavailable);
}

// Root writes anywhere, so these run as an unprivileged user.
TEST_F(RunFolderTest, ReadOnlyProgramFolderGivesTheStateFolderAndCannotBeOwned) {
    tree.folder("run");  // opened up for the child by the helper
    ::chmod(tree.path("program").c_str(), 0555);
    places.programFolder = tree.path("program");
    // The state folder has to lie where the child may write, so it goes below run and not below
    // home.
    places.stateHome = tree.path("run/xdg");
    // The child's findings come back as text, the chosen folder on the first line and the refusal
    // on the second, and are compared out here.
    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        std::string out = chooseRunFolder(places) + "\n";
        out += RunFolder::own(tree.path("program")).status() == RunFolder::Status::Unavailable
                   ? "unavailable"
                   : "not refused";
        return out;
    });
    if (!child.ran) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(child.output, tree.path("run/xdg/moheng-dircmp") + "\nunavailable");
    // The refused attempt must leave no lock or other file behind.
    EXPECT_EQ(folderContents(tree.path("program")), std::vector<std::string>{});
}

// A folder that another user may have planted or may write into is refused, with the
// reason; so is a lock file that is no regular file, at once (a pipe would block the job
// for ever); an untrusted program folder gives way to the state folder.
TEST_F(RunFolderTest, RefusesFoldersItCannotTrustAndALockThatIsNoFile) {
    tree.build({"planted/", "shared/", "other/", "fifo/", "lockdir/", "prog-open/"});
    // The link leads to a folder that is itself accepted further down, so its refusal can only
    // come from the link.
    tree.link("link", tree.path("planted"));
    ::chmod(tree.path("shared").c_str(), 01777);
    // Opening a pipe waits for the other end, so own has to find out what the lock is without
    // waiting on it.
    ASSERT_EQ(::mkfifo(tree.path("fifo/dirsnap.lock").c_str(), 0644), 0);
    tree.folder("lockdir/dirsnap.lock");
    const bool root = ::geteuid() == 0;
    // Only root can give a folder to another user, so this case is set up and checked only then.
    if (root) {
        ASSERT_EQ(::chown(tree.path("other").c_str(), 65533, 65533), 0);
    }
    struct Case {
        const char* folder;
        std::string_view why;
    };
    std::vector<Case> cases = {
        {"link", text::kWhyLink},           {"shared", text::kWhyWritableByOthers},
        {"fifo", text::kWhyLockNotRegular}, {"lockdir", text::kWhyLockNotRegular},
        {"missing", text::kWhyMissing},
    };
    if (root) cases.push_back({"other", text::kWhyOtherOwner});
    for (const Case& c : cases) {
        const RunFolder run = RunFolder::own(tree.path(c.folder));
        EXPECT_EQ(run.status(), RunFolder::Status::Unavailable) << c.folder;
        EXPECT_EQ(run.why(), c.why) << c.folder;
    }
    // The same folder by its real path is accepted, so the checks do not refuse everything.
    EXPECT_TRUE(RunFolder::own(tree.path("planted")).owned());

    ::chmod(tree.path("prog-open").c_str(), 0777);
    // Writable for the caller, but for everyone else as well, which is enough to pass it over.
    places.programFolder = tree.path("prog-open");
    EXPECT_EQ(chooseRunFolder(places), tree.path("home/.local/state/moheng-dircmp"));
}

TEST_F(RunFolderTest, OneOwnerAtATime) {
    const std::string lock = tree.path("program/dirsnap.lock");
    {
        const RunFolder first = RunFolder::own(tree.path("program"));
        ASSERT_EQ(first.status(), RunFolder::Status::Owned);
        EXPECT_EQ(first.path(), tree.path("program"));
        EXPECT_FALSE(first.isPrivate());
        EXPECT_TRUE(fileExists(lock));
        // A second taker, in this process or another, holds its own open file.
        const RunFolder second = RunFolder::own(tree.path("program"));
        // Taken, not Unavailable: the folder is fit for use and only has an owner already.
        EXPECT_EQ(second.status(), RunFolder::Status::Taken);
        EXPECT_FALSE(second.owned());
        // The owner's snapshot files outlive it: the next owner uses them.
        tree.file("program/dirsnap1.ini", "[a]\n");
    }
    // The owner's end removes the lock file and nothing else.
    EXPECT_FALSE(fileExists(lock));
    EXPECT_EQ(readFile(tree.path("program/dirsnap1.ini")), "[a]\n");
    // A lock file that a killed owner left behind does not keep anyone out.
    tree.file("program/dirsnap.lock", "");
    RunFolder next = RunFolder::own(tree.path("program"));
    EXPECT_TRUE(next.owned());
    // Ownership moves with the object; the emptied one lets go of nothing.
    {
        // moved ends with this block while next is still alive. The lock being gone afterwards
        // shows that the right to remove it went along with the move.
        const RunFolder moved(std::move(next));
        EXPECT_TRUE(moved.owned());
        EXPECT_FALSE(next.owned());  // NOLINT(bugprone-use-after-move): the moved-from state
    }
    EXPECT_FALSE(fileExists(lock));
    EXPECT_TRUE(RunFolder::own(tree.path("program")).owned());
}

TEST_F(RunFolderTest, OwnerRemovesStaleTemporaryFilesOfItsOwnNamingOnly) {
    // With the scratch files of a killed two-folder job.
    const std::vector<std::string> stale = {"dirsnap1.ini.unfinished-moheng-dircmp-Ab12Cd",
                                            "dirsnap-folders1.ini.unfinished-moheng-dircmp-Ab12Cd",
                                            "dirsnap1.ini.Ab12Cd",
                                            "dirsnap2.ini.zzzzzz",
                                            "dirsnap3.ini.000000",
                                            "dirsnap-folders2.ini.a1b2c3"};
    // The scratch files have complete names and no random ending, so isStaleTemporaryName is not
    // asked about them; they are removed all the same when a folder is taken.
    const std::vector<std::string> scratch = {"dirsnap-folders1.ini", "dirsnap-folders3.ini"};
    // Each name misses the pattern by a little: slot 4 is outside 1 to 3, the endings have five or
    // seven characters or a dash, where exactly six letters or digits count, and one has an x in
    // front. dirsnap1.ini is a snapshot itself and must stay.
    const std::vector<std::string> kept = {"dirsnap1.ini",
                                           "dirsnap4.ini.Ab12Cd",
                                           "dirsnap1.ini.Ab12C",
                                           "dirsnap1.ini.Ab12Cde",
                                           "dirsnap1.ini.Ab-2Cd",
                                           "dirsnap1.txt.Ab12Cd",
                                           "pf.skn",
                                           "report.txt",
                                           "dirsnap1.ini.bak",
                                           "xdirsnap1.ini.Ab12Cd"};
    for (const std::string& name : stale) EXPECT_TRUE(isStaleTemporaryName(name)) << name;
    for (const std::string& name : kept) EXPECT_FALSE(isStaleTemporaryName(name)) << name;

    for (const std::string& name : stale) tree.file("program/" + name);
    for (const std::string& name : scratch) tree.file("program/" + name);
    for (const std::string& name : kept) tree.file("program/" + name);
    // Listed before anyone owns the folder, so the lock file is not in it yet and is added further
    // down.
    std::vector<std::string> everything = folderContents(tree.path("program"));
    std::vector<std::string> keptSorted = kept;
    std::sort(keptSorted.begin(), keptSorted.end());

    // Another owner's files may be writes in progress: a taker touches nothing.
    RunFolder owner = RunFolder::own(tree.path("program"));
    ASSERT_TRUE(owner.owned());
    std::vector<std::string> withLock = keptSorted;
    withLock.push_back("dirsnap.lock");
    std::sort(withLock.begin(), withLock.end());
    // Taking the folder is enough to clear it: the stale and scratch files are gone without a
    // separate call.
    EXPECT_EQ(folderContents(tree.path("program")), withLock);

    // Put back while the owner holds the folder, as if its own writes were under way.
    for (const std::string& name : stale) tree.file("program/" + name);
    for (const std::string& name : scratch) tree.file("program/" + name);
    const RunFolder taker = RunFolder::own(tree.path("program"));
    ASSERT_EQ(taker.status(), RunFolder::Status::Taken);
    // A taker may ask for the cleaning, but without ownership the call leaves each file where it
    // is.
    taker.removeStaleTemporaries();
    everything.push_back("dirsnap.lock");
    std::sort(everything.begin(), everything.end());
    EXPECT_EQ(folderContents(tree.path("program")), everything);
    // The owner clears them again when asked (the command line's clean).
    owner.removeStaleTemporaries();
    EXPECT_EQ(folderContents(tree.path("program")), withLock);
}

TEST_F(RunFolderTest, SecondWindowWorksInAPrivateFolderRemovedAtItsClose) {
    struct Case {
        const char* name;
        std::string runtimeFolder;
        std::string parent;
    };
    // The private folder goes below the runtime folder when there is one, and below the temporary
    // folder otherwise.
    const std::vector<Case> cases = {
        {"under the runtime folder", tree.path("runtime"), tree.path("runtime")},
        {"no runtime folder", "", tree.path("tmp")},
    };
    // A path that does not exist yet, so that its absence at the end shows the state folder was
    // not made along the way.
    places.stateHome = tree.path("state");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        places.runtimeFolder = c.runtimeFolder;
        const RunFolder first = RunFolder::forWindow(places);
        ASSERT_TRUE(first.owned());
        EXPECT_EQ(first.path(), tree.path("program"));
        // The second window will write a file of the same name; this content shows later that it
        // went elsewhere.
        tree.file("program/dirsnap1.ini", "first's");
        std::string privatePath;
        {
            // first is still alive and holds the program folder, which is what sends this window
            // to a private one.
            const RunFolder second = RunFolder::forWindow(places);
            ASSERT_TRUE(second.owned());
            EXPECT_TRUE(second.isPrivate());
            privatePath = second.path();
            EXPECT_EQ(std::filesystem::path(privatePath).parent_path().string(), c.parent);
            EXPECT_TRUE(std::filesystem::path(privatePath)
                            .filename()
                            .string()
                            .starts_with("moheng-dircmp-"));
            EXPECT_EQ(modeOf(privatePath), 0700u);
            // Its jobs write there; a write cut short left a temporary file.
            Listing listing;
            listing.entries.append("a.txt");
            ASSERT_TRUE(SnapshotFiles(privatePath).write(Slot::One, listing, false));
            // A name that counts as stale, left in place so that removing the private folder has
            // to cope with more than the snapshot.
            std::filesystem::copy_file(privatePath + "/dirsnap1.ini",
                                       privatePath + "/dirsnap2.ini.Xy12ab");
        }
        EXPECT_FALSE(fileExists(privatePath));
        EXPECT_EQ(readFile(tree.path("program/dirsnap1.ini")), "first's");
        // The next case expects the program folder as this one found it; first gives up its lock
        // when the loop body ends.
        std::filesystem::remove(tree.path("program/dirsnap1.ini"));
    }
    // The state folder was never needed.
    EXPECT_FALSE(fileExists(tree.path("state")));
}

TEST_F(RunFolderTest, WindowFallsBackToAPrivateFolderWhenNoneCanBeMade) {
    places.programFolder.clear();
    // Blocks .local/state below it, and with no program folder set the private folder is the last
    // choice.
    tree.file("home/.local", "a file where a folder should be");
    const RunFolder folder = RunFolder::forWindow(places);
    ASSERT_TRUE(folder.owned());
    EXPECT_TRUE(folder.isPrivate());

    // Nor a private one: the folder the user can mend is named, with why.
    places.runtimeFolder = tree.path("none");
    places.temporaryFolder = tree.path("none");
    const RunFolder none = RunFolder::forWindow(places);
    EXPECT_EQ(none.status(), RunFolder::Status::Unavailable);
    // The state folder is named although it does not exist, since it is where the snapshots would
    // have gone.
    EXPECT_EQ(none.path(), tree.path("home/.local/state/moheng-dircmp"));
    EXPECT_EQ(none.why(), text::kWhyFolderNotMade);

    // The program folder is writable again, but a folder stands where its lock should be. The
    // private places are still missing, so the result names the program folder and the trouble
    // with its lock.
    places.programFolder = tree.path("program");
    tree.folder("program/dirsnap.lock");
    const RunFolder unlockable = RunFolder::forWindow(places);
    EXPECT_FALSE(unlockable.owned());
    EXPECT_EQ(unlockable.path(), tree.path("program"));
    EXPECT_EQ(unlockable.why(), text::kWhyLockNotRegular);
}

}  // namespace
}  // namespace moheng
