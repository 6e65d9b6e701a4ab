#pragma once
// What dpkg recorded of the files it installed, read from its own files under a root
// ("/" on the system itself): the MD5 of each file (var/lib/dpkg/info/*.md5sums), the
// conffiles and versions of the installed packages (var/lib/dpkg/status), and when each
// package was installed or upgraded (var/log/dpkg.log). Read only, and only when a check
// first asks; dpkg itself is never run.
//
// Threads: what it reads on first asking it keeps, so one object belongs to one thread
// at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

struct PackageVerdict {
    enum class Kind {
        Matches,          // the file is as its package shipped it
        Differs,          // it is not: no package wrote it so (flagged)
        ConffileChanged,  // a conffile edited since its package shipped it
    };
    Kind kind = Kind::Matches;
    // "installed by package P (version b) at T", "upgraded by package P (version a → b) at
    // T", "differs from its package P (!)", "conffile of package P, changed from the
    // version shipped"
    std::string told;
};

class DpkgRecords {
public:
    explicit DpkgRecords(std::string root = "/") : m_root(std::move(root)) {}

    // Whether the root holds dpkg's status file at all.
    bool present() const;

    // The verdict on the file at the path (absolute below the root, "/usr/bin/ls"), whose
    // content's MD5 is md5 (32 hex digits); nothing when no package owns it.
    std::optional<PackageVerdict> judge(const std::string& path, std::string_view md5);

private:
    struct Owned {
        std::string package;
        std::string md5;
        bool conffile = false;
    };
    struct Installed {
        std::string version;
        // The last install or upgrade the log tells: the versions before and after, when.
        std::string fromVersion;
        std::string toVersion;
        std::string when;
        bool upgraded = false;
    };
    void load();
    const Owned* ownerOf(const std::string& path) const;

    std::string m_root;
    bool m_loaded = false;
    std::map<std::string, Owned, std::less<>> m_files;  // by path without the leading "/"
    std::map<std::string, Installed, std::less<>> m_packages;
};

// The MD5 of the file's bytes in lower-case hex; nothing when it cannot be read whole.
std::optional<std::string> md5OfFile(const std::string& path);

}  // namespace moheng
