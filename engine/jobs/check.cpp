#include "engine/jobs/check.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/base/failure.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"
#include "engine/platform/file_system.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_shard.h"
#include "engine/snapshot/snapshot_view.h"

namespace moheng {

std::string_view categoryKey(CheckCategory category) {
    switch (category) {
        case CheckCategory::BitRot:
            return "bit-rot";
        case CheckCategory::SetIdAppeared:
            return "setuid-appeared";
        case CheckCategory::WorldWritableAppeared:
            return "world-writable-appeared";
        case CheckCategory::OwnerChanged:
            return "owner-changed";
        case CheckCategory::ByPackage:
            return "by-package";
        case CheckCategory::DiffersFromPackage:
            return "differs-from-package";
        case CheckCategory::ConffileChanged:
            return "conffile-changed";
    }
    return {};
}

bool flagged(CheckCategory category) {
    return category != CheckCategory::ByPackage && category != CheckCategory::ConffileChanged;
}

namespace {

bool writableByOthers(const Attributes& attributes) {
    return attributes.known() && attributes.type() != EntryType::Link &&
           (attributes.mode & S_IWOTH) != 0;
}

bool sameStat(const StatIdentity& a, const StatIdentity& b) {
    return a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs && a.inode == b.inode &&
           a.device == b.device;
}

std::string runNumberPath(const std::string& baseline) { return baseline + ".run"; }

constexpr std::string_view kMacKey = "; hmac-sha256=";
constexpr std::string_view kSealKey = "; xxh3=";

// A file read whole: its text when read.status is Read.
struct WholeFile {
    platform::FileRead read;
    std::string text;
    bool wasRead() const { return read.status == platform::FileReadStatus::Read; }
};

WholeFile readWhole(const std::string& path) {
    WholeFile whole;
    whole.read = platform::readRegularFile(path, [&](std::string_view block) {
        whole.text.append(block);
        return true;
    });
    if (!whole.wasRead()) whole.text.clear();
    return whole;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

std::string macOf(std::string_view text, const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
    return hex(digest, size);
}

// The parts of a saved snapshot's text: its first line, the MAC line (empty when none),
// what follows up to the seal's last line; nullopt when the text does not end with it.
struct MacParts {
    std::string_view first;
    std::string_view mac;
    std::string_view rest;
};

std::optional<MacParts> macParts(std::string_view text) {
    const std::size_t firstEnd = text.find('\n');
    if (firstEnd == std::string_view::npos || !text.ends_with('\n')) return std::nullopt;
    const std::size_t seal = text.rfind(std::string("\n").append(kSealKey));
    if (seal == std::string_view::npos || seal < firstEnd) return std::nullopt;
    MacParts parts;
    parts.first = text.substr(0, firstEnd + 1);
    std::size_t restAt = firstEnd + 1;
    if (text.substr(restAt).starts_with(kMacKey)) {
        const std::size_t macEnd = text.find('\n', restAt);
        if (macEnd > seal) return std::nullopt;
        parts.mac = text.substr(restAt + kMacKey.size(), macEnd - restAt - kMacKey.size());
        restAt = macEnd + 1;
    }
    if (seal + 1 < restAt) return std::nullopt;
    parts.rest = text.substr(restAt, seal + 1 - restAt);
    return parts;
}

std::string sealLine(std::string_view before) {
    char line[40];
    std::snprintf(line, sizeof line, "%.*s%016llx\n", static_cast<int>(kSealKey.size()),
                  kSealKey.data(),
                  static_cast<unsigned long long>(XXH3_64bits(before.data(), before.size())));
    return line;
}

}  // namespace

void ChangeCategories::add(CheckCategory category, std::string_view path, std::string detail) {
    ++m_counts[static_cast<std::size_t>(category)];
    m_entries.push_back({category, std::string(path), std::move(detail)});
}

void ChangeCategories::annotate(Difference& difference) {
    const Attributes& before = difference.oldAttributes;
    const Attributes& after = difference.newAttributes;
    if (difference.section == DiffSection::Modified &&
        difference.reason == ChangeReason::ContentTimeKept) {
        const std::optional<StatIdentity> recorded = m_recorded(difference.path);
        const std::optional<StatIdentity> now = m_live(difference.path);
        if (recorded && now && sameStat(*recorded, *now))
            add(CheckCategory::BitRot, difference.path);
    }
    if (gainsSetId(before, after)) add(CheckCategory::SetIdAppeared, difference.path);
    if (writableByOthers(after) && !writableByOthers(before))
        add(CheckCategory::WorldWritableAppeared, difference.path);
    if (before.known() && after.known() && (before.uid != after.uid || before.gid != after.gid))
        add(CheckCategory::OwnerChanged, difference.path);
    const bool changedFile =
        (difference.section == DiffSection::Modified || difference.section == DiffSection::Added) &&
        (!after.known() || after.type() == EntryType::File);
    if (m_byPackage && changedFile) {
        if (std::optional<PackageVerdict> verdict = m_byPackage(difference.path)) {
            const CheckCategory category =
                verdict->kind == PackageVerdict::Kind::Matches   ? CheckCategory::ByPackage
                : verdict->kind == PackageVerdict::Kind::Differs ? CheckCategory::DiffersFromPackage
                                                                 : CheckCategory::ConffileChanged;
            add(category, difference.path, std::move(verdict->told));
        }
    }
}

ChangeCategories::StatOf recordedStat(const std::string& baseline, const std::string& encoding) {
    struct Baseline {
        std::optional<ProfileFile> file;
        std::optional<SnapshotKeys> keys;
    };
    auto read = std::make_shared<Baseline>();
    return [read, baseline, encoding](std::string_view path) -> std::optional<StatIdentity> {
        if (!read->file) {
            read->file = ProfileFile::read(baseline);
            read->keys = SnapshotKeys::inEncoding(encoding);
        }
        if (read->file->status() != ReadStatus::Read || !read->keys) return std::nullopt;
        const MappedSnapshotView view(*read->file, std::string(), *read->keys);
        std::optional<StatIdentity> found;
        view.findEach(
            1, [path](std::uint32_t) { return path; },
            [&](std::uint32_t, std::optional<std::uint32_t> entry) {
                if (entry) found = parseStatText(view.field(*entry, EntryField::Stat));
            });
        return found;
    };
}

std::optional<StatIdentity> liveStat(const std::string& folder, std::string_view path) {
    std::string full = folder;
    if (!full.ends_with('/')) full.push_back('/');
    full.append(path);
    struct stat st;
    if (sys::lstat(full.c_str(), &st) != 0) return std::nullopt;
    StatIdentity identity;
    identity.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.changedNs =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    identity.inode = st.st_ino;
    identity.device = st.st_dev;
    identity.mode = st.st_mode;
    return identity;
}

BaselineLock::BaselineLock(const std::string& baseline) : m_path(baseline + ".lock") {
    m_fd = sys::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_outcome = {Status::Failed, errno};
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_outcome = {Status::Held, 0};
        return;
    }
    const int error = errno;
    m_outcome = {error == EWOULDBLOCK ? Status::Taken : Status::Failed, error};
}

BaselineLock::~BaselineLock() {
    if (m_fd >= 0) sys::close(m_fd);
}

std::string previousBaselinePath(const std::string& baseline) { return baseline + ".previous"; }

FileWrite keepPreviousBaseline(const std::string& baseline, const ReplaceHook& afterStep) {
    const std::string previous = previousBaselinePath(baseline);
    const std::string linking = previous + ".new";
    sys::unlink(linking.c_str());
    if (sys::linkat(AT_FDCWD, baseline.c_str(), AT_FDCWD, linking.c_str(), 0) != 0)
        return FileWrite::failed(errno);
    if (afterStep) afterStep(ReplaceStep::PreviousLinked);
    if (sys::rename(linking.c_str(), previous.c_str()) != 0) {
        const int error = errno;
        sys::unlink(linking.c_str());
        return FileWrite::failed(error);
    }
    if (afterStep) afterStep(ReplaceStep::PreviousKept);
    return FileWrite::written();
}

FileWrite replaceBaseline(const std::string& baseline, const std::string& next,
                          const ReplaceHook& afterStep) {
    if (const FileWrite kept = keepPreviousBaseline(baseline, afterStep); !kept) return kept;
    if (sys::rename(next.c_str(), baseline.c_str()) != 0) return FileWrite::failed(errno);
    if (afterStep) afterStep(ReplaceStep::Replaced);
    return FileWrite::written();
}

bool inReadSlice(std::string_view path, std::uint64_t slices, std::uint64_t run) {
    if (slices <= 1) return true;
    // FNV-1a: the same slice for a path in every run and build.
    return fnv1a64(path) % slices == run % slices;
}

std::optional<std::string> readKeyFile(const std::string& path, std::string& why) {
    const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = "the key " + path + " cannot be read: " + errorName(errno);
        return std::nullopt;
    }
    struct stat st;
    std::string key;
    if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the key " + path + " is no regular file";
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = "the key " + path + " may be read or written by others (chmod 600 it)";
    } else {
        // A key cut short by a failed read would sign with another key.
        const platform::FileRead read = platform::readOpenFile(fd, [&](std::string_view block) {
            key.append(block);
            return true;
        });
        if (read.status != platform::FileReadStatus::Read)
            why = "the key " + path + " cannot be read: " + errorName(read.error);
        else if (key.empty())
            why = "the key " + path + " is empty";
    }
    sys::close(fd);
    if (!why.empty()) return std::nullopt;
    return key;
}

bool signBaseline(const std::string& path, const std::string& key, std::string& why) {
    const WholeFile whole = readWhole(path);
    if (!whole.wasRead() && whole.read.error != 0) {
        why = path + " cannot be read: " + errorName(whole.read.error);
        return false;
    }
    const std::optional<MacParts> parts = whole.wasRead() ? macParts(whole.text) : std::nullopt;
    if (!parts) {
        why = path + " is no sealed saved snapshot";
        return false;
    }
    std::string covered(parts->first);
    covered.append(parts->rest);
    std::string signedText(parts->first);
    signedText.append(kMacKey).append(macOf(covered, key)).append("\n").append(parts->rest);
    signedText.append(sealLine(signedText));
    AtomicFile file(path, 0644);
    FileWrite written = file.open();
    if (written) {
        file.file().buffer() = std::move(signedText);
        written = file.commit();
        if (written) return true;
    }
    why = path + " cannot be written: " + errorName(written.error);
    return false;
}

MacStatus verifyBaseline(const std::string& path, const std::string& key) {
    const WholeFile whole = readWhole(path);
    if (!whole.wasRead()) return MacStatus::Unreadable;
    const std::optional<MacParts> parts = macParts(whole.text);
    if (!parts) return MacStatus::Fails;
    if (parts->mac.empty()) return MacStatus::Missing;
    std::string covered(parts->first);
    covered.append(parts->rest);
    const std::string expected = macOf(covered, key);
    if (parts->mac.size() != expected.size() ||
        CRYPTO_memcmp(parts->mac.data(), expected.data(), expected.size()) != 0)
        return MacStatus::Fails;
    return MacStatus::Holds;
}

std::uint64_t readRunNumber(const std::string& baseline) {
    const std::string text = readWhole(runNumberPath(baseline)).text;
    std::uint64_t run = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), run);
    (void)end;
    return error == std::errc() ? run : 0;
}

bool writeRunNumber(const std::string& baseline, std::uint64_t run) {
    AtomicFile file(runNumberPath(baseline), 0644);
    if (!file.open()) return false;
    const std::string text = std::to_string(run) + "\n";
    file.file().buffer().append(text);
    return static_cast<bool>(file.commit());
}

}  // namespace moheng
