#include "engine/jobs/dpkg_records.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "engine/platform/file_system.h"

namespace moheng {
namespace {

std::string joined(const std::string& root, std::string_view below) {
    std::string path = root;
    if (!path.ends_with('/')) path.push_back('/');
    path.append(below);
    return path;
}

// "coreutils" of "coreutils.md5sums" or "libc6:amd64.md5sums".
std::string packageOfInfoFile(const std::string& name) {
    std::string package = name.substr(0, name.size() - std::string_view(".md5sums").size());
    return package.substr(0, package.find(':'));
}

bool isHexDigest(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

bool DpkgRecords::present() const {
    std::error_code error;
    return std::filesystem::is_regular_file(joined(m_root, "var/lib/dpkg/status"), error);
}

void DpkgRecords::load() {
    m_loaded = true;
    namespace fs = std::filesystem;
    std::error_code error;
    // md5sums: "HEX  path" lines, the path without its leading "/".
    for (const fs::directory_entry& entry :
         fs::directory_iterator(joined(m_root, "var/lib/dpkg/info"), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".md5sums")) continue;
        const std::string package = packageOfInfoFile(name);
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 35 || line.compare(32, 2, "  ") != 0 ||
                !isHexDigest(std::string_view(line).substr(0, 32)))
                continue;
            m_files[line.substr(34)] = {package, line.substr(0, 32), false};
        }
    }
    // status: the paragraphs of the installed packages, their versions and conffiles.
    std::ifstream status(joined(m_root, "var/lib/dpkg/status"));
    std::string package;
    bool inConffiles = false;
    for (std::string line; std::getline(status, line);) {
        if (line.empty()) {
            package.clear();
            inConffiles = false;
            continue;
        }
        if (line.starts_with(" ") && inConffiles && !package.empty()) {
            // " /etc/x.conf HEX" (a trailing " obsolete" or " newconffile" may follow)
            const std::size_t start = line.find_first_not_of(' ');
            const std::size_t space = line.find(' ', start);
            if (start == std::string::npos || space == std::string::npos || line[start] != '/')
                continue;
            const std::string digest = line.substr(space + 1, 32);
            if (isHexDigest(digest))
                m_files[line.substr(start + 1, space - start - 1)] = {package, digest, true};
            continue;
        }
        inConffiles = false;
        if (line.starts_with("Package: ")) {
            package = line.substr(9);
        } else if (line.starts_with("Version: ") && !package.empty()) {
            m_packages[package].version = line.substr(9);
        } else if (line.starts_with("Conffiles:")) {
            inConffiles = true;
        }
    }
    // dpkg.log: "DATE TIME install|upgrade PKG:ARCH OLD NEW"; the last line of each wins.
    std::ifstream log(joined(m_root, "var/log/dpkg.log"));
    for (std::string line; std::getline(log, line);) {
        if (line.size() < 20) continue;
        const std::string when = line.substr(0, 19);
        std::string_view rest = std::string_view(line).substr(20);
        const bool upgrade = rest.starts_with("upgrade ");
        if (!upgrade && !rest.starts_with("install ")) continue;
        rest.remove_prefix(8);
        const std::size_t nameEnd = rest.find(' ');
        const std::size_t oldEnd = rest.find(' ', nameEnd + 1);
        if (nameEnd == std::string_view::npos || oldEnd == std::string_view::npos) continue;
        const std::string name(rest.substr(0, rest.substr(0, nameEnd).find(':')));
        Installed& installed = m_packages[name];
        installed.fromVersion = std::string(rest.substr(nameEnd + 1, oldEnd - nameEnd - 1));
        installed.toVersion = std::string(rest.substr(oldEnd + 1));
        installed.when = when;
        installed.upgraded = upgrade && installed.fromVersion != "<none>";
    }
}

const DpkgRecords::Owned* DpkgRecords::ownerOf(const std::string& path) const {
    std::string_view relative(path);
    while (relative.starts_with('/')) relative.remove_prefix(1);
    auto found = m_files.find(relative);
    if (found != m_files.end()) return &found->second;
    // With /usr merged, packages still list /bin, /sbin and /lib* where the files sit in /usr.
    if (relative.starts_with("usr/")) {
        found = m_files.find(relative.substr(4));
        if (found != m_files.end()) return &found->second;
    }
    return nullptr;
}

std::optional<PackageVerdict> DpkgRecords::judge(const std::string& path, std::string_view md5) {
    if (!m_loaded) load();
    const Owned* owned = ownerOf(path);
    if (owned == nullptr) return std::nullopt;
    PackageVerdict verdict;
    const std::string& package = owned->package;
    if (owned->md5 != md5) {
        verdict.kind =
            owned->conffile ? PackageVerdict::Kind::ConffileChanged : PackageVerdict::Kind::Differs;
        verdict.told = owned->conffile
                           ? "conffile of package " + package + ", changed from the version shipped"
                           : "differs from its package " + package + " (!)";
        return verdict;
    }
    const auto installed = m_packages.find(package);
    const std::string conffile = owned->conffile ? " (a conffile, as shipped)" : "";
    if (installed == m_packages.end() || installed->second.when.empty()) {
        verdict.told =
            "as shipped by package " + package +
            (installed == m_packages.end() ? "" : " (version " + installed->second.version + ")") +
            conffile;
        return verdict;
    }
    const Installed& i = installed->second;
    verdict.told = i.upgraded ? "upgraded by package " + package + " (version " + i.fromVersion +
                                    " → " + i.toVersion + ") at " + i.when
                              : "installed by package " + package + " (version " + i.toVersion +
                                    ") at " + i.when;
    verdict.told += conffile;
    return verdict;
}

std::optional<std::string> md5OfFile(const std::string& path) {
    const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    bool whole = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    char buffer[65536];
    for (ssize_t n; whole && (n = sys::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            whole = false;
            break;
        }
        whole = EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) == 1;
    }
    sys::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!whole || EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

}  // namespace moheng
