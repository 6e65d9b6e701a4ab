#include "engine/jobs/check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "engine/platform/file_output.h"
#include "engine/snapshot/profile_file.h"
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
    }
    return {};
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

// FNV-1a: the same slice for a path in every run and build.
std::uint64_t stablePathHash(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string runNumberPath(const std::string& baseline) { return baseline + ".run"; }

}  // namespace

void ChangeCategories::add(CheckCategory category, std::string_view path) {
    ++m_counts[static_cast<std::size_t>(category)];
    m_entries.push_back({category, std::string(path)});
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
    if (::lstat(full.c_str(), &st) != 0) return std::nullopt;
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
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_status = Status::Held;
        return;
    }
    m_error = errno;
    m_status = m_error == EWOULDBLOCK ? Status::Taken : Status::Failed;
}

BaselineLock::~BaselineLock() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string previousBaselinePath(const std::string& baseline) { return baseline + ".previous"; }

bool keepPreviousBaseline(const std::string& baseline, int& error) {
    const std::string previous = previousBaselinePath(baseline);
    const std::string linking = previous + ".new";
    ::unlink(linking.c_str());
    if (::link(baseline.c_str(), linking.c_str()) != 0 ||
        ::rename(linking.c_str(), previous.c_str()) != 0) {
        error = errno;
        ::unlink(linking.c_str());
        return false;
    }
    return true;
}

bool inReadSlice(std::string_view path, std::uint64_t slices, std::uint64_t run) {
    if (slices <= 1) return true;
    return stablePathHash(path) % slices == run % slices;
}

std::uint64_t readRunNumber(const std::string& baseline) {
    std::ifstream in(runNumberPath(baseline));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    return file.commit();
}

}  // namespace moheng
