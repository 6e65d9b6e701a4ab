#pragma once
// A folder checked against its baseline, a saved hashed snapshot, by a job that runs
// unattended: what explains a change beyond added, deleted and modified (the categories,
// flagged in the summary), the lock that keeps two checks of one baseline apart, the
// rolling re-read of the files the stat data would let go unread, and the previous
// baseline kept when a check replaces it.
//
// Threads: as every job, on the job's thread; a ChangeCategories and a BaselineLock
// belong to it, and the free functions may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compare/differences.h"
#include "engine/jobs/dpkg_records.h"
#include "engine/platform/file_output.h"
#include "engine/walk/folder_listing.h"

namespace moheng {

enum class CheckCategory : std::uint8_t {
    // The content changed while size, both times and inode stayed: no program wrote it.
    BitRot,
    SetIdAppeared,          // a setuid or setgid bit the old side lacked (or a new entry's)
    WorldWritableAppeared,  // writable by others, where it was not
    OwnerChanged,           // another owner or group
    // By dpkg's records (engine/jobs/dpkg_records.h), for a changed file a package owns:
    ByPackage,           // as its package shipped it: installed or upgraded
    DiffersFromPackage,  // not as its package shipped it
    ConffileChanged,     // a conffile edited since it was shipped
};
inline constexpr std::size_t kCheckCategoryCount = 7;

// Whether the summary flags the category with (!).
bool flagged(CheckCategory category);

// "bit-rot", "setuid-appeared", "world-writable-appeared", "owner-changed".
std::string_view categoryKey(CheckCategory category);

struct CategorisedEntry {
    CheckCategory category;
    std::string path;
    std::string detail;  // what explains it, where more than the category says
};

// Sorts each difference into the categories as it passes to the writer. The stat data of
// an entry, as the baseline recorded it and as it is now, come from the two look-ups, so
// that a test can say what a file's stat data were.
class ChangeCategories final : public ReportAddition {
public:
    using StatOf = std::function<std::optional<StatIdentity>(std::string_view path)>;
    ChangeCategories(StatOf recorded, StatOf live)
        : m_recorded(std::move(recorded)), m_live(std::move(live)) {}

    // What a package says of a changed file, by its path; nothing when no package owns it.
    using PackageOf = std::function<std::optional<PackageVerdict>(std::string_view path)>;
    void judgeByPackages(PackageOf byPackage) { m_byPackage = std::move(byPackage); }

    void annotate(Difference& difference) override;
    void finish(DifferenceSink& /*sink*/) override {}

    std::uint64_t count(CheckCategory category) const {
        return m_counts[static_cast<std::size_t>(category)];
    }
    // In the order the report told them.
    const std::vector<CategorisedEntry>& entries() const { return m_entries; }

private:
    void add(CheckCategory category, std::string_view path, std::string detail = {});

    StatOf m_recorded;
    PackageOf m_byPackage;
    StatOf m_live;
    std::array<std::uint64_t, kCheckCategoryCount> m_counts{};
    std::vector<CategorisedEntry> m_entries;
};

// The stat data that the baseline recorded of an entry, the file read when first asked.
ChangeCategories::StatOf recordedStat(const std::string& baseline, const std::string& encoding);

// The stat data of the entry at the path below the folder, never following a link.
std::optional<StatIdentity> liveStat(const std::string& folder, std::string_view path);

// One check of a baseline at a time: a lock on a file beside it ("BASELINE.lock"), held
// until the lock is destroyed, and released by the kernel should the process die.
class BaselineLock {
public:
    enum class Status { Held, Taken, Failed };
    // What taking it gave, as FileRead is a read: when Taken or Failed, errno of the call
    // that failed.
    struct Outcome {
        Status status = Status::Failed;
        int error = 0;
    };
    explicit BaselineLock(const std::string& baseline);
    ~BaselineLock();
    BaselineLock(const BaselineLock&) = delete;
    BaselineLock& operator=(const BaselineLock&) = delete;

    const Outcome& outcome() const { return m_outcome; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    Outcome m_outcome;
};

// Where the previous baseline is kept when a check replaces it: "BASELINE.previous".
std::string previousBaselinePath(const std::string& baseline);

// The steps of replacing a baseline by the new one written beside it, each told to a hook
// when there is one (a test's, which may end the process there).
enum class ReplaceStep { PreviousLinked, PreviousKept, Replaced };
using ReplaceHook = std::function<void(ReplaceStep step)>;

// Keeps the baseline as it is under previousBaselinePath, replacing an older one whole (a
// second name of the same file, which the new baseline's rename leaves as it was). Failed,
// with the errno, when it cannot.
FileWrite keepPreviousBaseline(const std::string& baseline, const ReplaceHook& afterStep = {});

// Keeps the baseline as the previous one, then renames next over it: at every moment the
// baseline's name holds a whole baseline, the old one or the new. Failed, with the errno,
// when either step fails (the baseline is then the old one).
FileWrite replaceBaseline(const std::string& baseline, const std::string& next,
                          const ReplaceHook& afterStep = {});

// The rolling re-read: the files of slice `run % slices` of `slices`, by a hash of the
// path that stays the same from run to run, so that every file is read again within
// `slices` runs.
bool inReadSlice(std::string_view path, std::uint64_t slices, std::uint64_t run);

// ---- A baseline that tells when it was changed ----
//
// With a key the baseline carries, as its second line, "; hmac-sha256=HEX": HMAC-SHA-256
// under the key of every byte of the file but that line and the seal's last line (which
// follows from the rest). Readers that know nothing of it skip it as a comment.

// The key in the file: refused (nullopt, with why) when it is no regular file, is empty, or
// may be read or written by group or others.
std::optional<std::string> readKeyFile(const std::string& path, std::string& why);

// Adds the MAC to a sealed saved snapshot, replacing the file whole; false with why.
bool signBaseline(const std::string& path, const std::string& key, std::string& why);

enum class MacStatus { Holds, Missing, Fails, Unreadable };
MacStatus verifyBaseline(const std::string& path, const std::string& key);

// The number of the run kept beside the baseline ("BASELINE.run"), 0 when none is kept;
// and the next one written there, whole or not at all.
std::uint64_t readRunNumber(const std::string& baseline);
bool writeRunNumber(const std::string& baseline, std::uint64_t run);

}  // namespace moheng
