#pragma once
// The run folder: where a process keeps its snapshot files, and the lock that makes one
// process their owner. No process reads or deletes snapshot files of a folder it does not
// own, so two windows or two command-line jobs never take each other's files.
//
// Threads: a RunFolder belongs to the thread that made it; the lock is the process's,
// so a second RunFolder of the same folder in the same process is refused as any other.

#include <string>
#include <string_view>

namespace moheng {

// What decides where the snapshot files go, read once from the process or given by tests.
struct RunFolderPlaces {
    std::string programFolder;    // the folder of the program file; empty when unknown
    std::string installedFolder;  // where an installed program lives (a system folder)
    std::string stateHome;        // $XDG_STATE_HOME
    std::string home;             // $HOME, else the user's home from the password database
    std::string runtimeFolder;    // $XDG_RUNTIME_DIR
    std::string temporaryFolder;  // $TMPDIR, else /tmp

    static RunFolderPlaces ofThisProcess();
};

// The user's own folder for the snapshot files: <stateHome>/moheng-dircmp when stateHome
// is an absolute path, else <home>/.local/state/moheng-dircmp. Empty when neither is known.
// Nothing is created.
std::string stateFolderPath(const RunFolderPlaces& places);

// Creates the folder and its missing parents with mode 0700; true when it is a folder now.
bool makeFolders(const std::string& path);

// Why a folder may not hold the snapshot files, as ssh and gpg judge their own folders: it
// is a symbolic link (anyone may have planted it), it belongs to another user (root
// aside), or others may write into it. Empty text when it may.
std::string_view whyNotTrusted(const std::string& folder);

// The program's folder when this user may write it, trusts it, and it is not the folder
// that installed programs live in; otherwise the state folder, created when missing. Empty
// when neither can be had.
std::string chooseRunFolder(const RunFolderPlaces& places);

// Names that an interrupted write of a snapshot file leaves beside it: "dirsnap1.ini",
// "dirsnap2.ini", "dirsnap3.ini" or a scratch file's name, a dot and six letters or digits.
bool isStaleTemporaryName(std::string_view name);

// The lock file in an owned run folder; removed when its owner lets go.
inline constexpr char kRunFolderLockName[] = "dirsnap.lock";

class RunFolder {
public:
    enum class Status {
        Owned,        // this process owns the folder
        Taken,        // another process owns it
        Unavailable,  // it cannot be locked or made (missing, read-only, no lock file)
    };

    // Takes an advisory lock on the folder, refusing one it cannot trust (whyNotTrusted)
    // and a lock file that is no regular file (a pipe there would block every job). The new
    // owner removes the stale temporary files of an earlier owner; a folder that is taken
    // is left as it is.
    static RunFolder own(std::string folder);
    // A new folder of this process's own, under the runtime folder when there is one, else
    // under the temporary folder. It and everything of ours in it go when it is released.
    static RunFolder makePrivate(const RunFolderPlaces& places);
    // The window's choice: the chosen run folder when this process can own it, else a
    // private one, so that a second window works on snapshot files of its own. When
    // neither can be had: the chosen folder, or the state folder that could not be made,
    // with why.
    static RunFolder forWindow(const RunFolderPlaces& places);

    RunFolder(RunFolder&& other) noexcept;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    RunFolder& operator=(RunFolder&&) = delete;
    // Lets go of the folder: the lock file goes, and a private folder with its snapshot
    // files. Shared snapshot files stay: they are the next owner's to use.
    ~RunFolder();

    Status status() const { return m_status; }
    // Why the folder could not be owned, to follow the folder's path in a message (UTF-8,
    // engine/base/messages.h); empty when owned.
    std::string_view why() const { return m_why; }
    bool owned() const { return m_status == Status::Owned; }
    bool isPrivate() const { return m_private; }
    const std::string& path() const { return m_path; }

    // Removes the stale temporary files of the snapshot files, and the scratch files a
    // killed two-folder job left; only an owner does.
    void removeStaleTemporaries() const;

private:
    RunFolder(std::string path, Status status) : m_path(std::move(path)), m_status(status) {}
    std::string lockPath() const;

    std::string m_path;
    Status m_status;
    std::string_view m_why;
    int m_lock = -1;
    bool m_private = false;
};

}  // namespace moheng
