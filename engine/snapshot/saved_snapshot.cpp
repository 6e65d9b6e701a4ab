#include "engine/snapshot/saved_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "engine/base/locale_text.h"
#include "engine/base/number_text.h"
#include "engine/base/time_text.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"
#include "engine/platform/file_system.h"
#include "engine/snapshot/file_seal.h"
#include "engine/snapshot/profile_file.h"

namespace moheng {
namespace {

constexpr std::string_view kFolderKey = "; folder=";
constexpr std::string_view kRecursiveKey = "; recursive=";
constexpr std::string_view kTakenKey = "; taken=";
constexpr std::string_view kExcludeKey = "; exclude=";
constexpr std::string_view kAttributesLine = "; attributes=1";
constexpr std::string_view kShardKey = "; shard=";
constexpr std::string_view kShardHashKey = "; shard-hash=";
void appendComment(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    appendEscapedSectionName(out, value);
    out.push_back('\n');
}

// A name that the walk can have given: a path below the folder, each part a real name.
bool isEntryName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    for (;;) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
}

// The sections by their names in byte order, as a shard holds them.
std::vector<std::uint32_t> sectionsInPathOrder(const Snapshot& snapshot) {
    std::vector<std::uint32_t> order(snapshot.sectionCount());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return snapshot.sectionName(a) < snapshot.sectionName(b);
    });
    return order;
}

bool isSizeText(std::string_view text) {
    const std::optional<std::int64_t> value = wholeNumber<std::int64_t>(text);
    return value && *value >= 0 && sizeText(*value) == text;
}

}  // namespace

std::string savedSnapshotHeader(const SavedSnapshotInfo& info) {
    std::string out(info.shard ? kSavedShardMagic : kSavedSnapshotMagic);
    out.push_back('\n');
    appendComment(out, kFolderKey, info.folder);
    out.append(kRecursiveKey).append(info.recursive ? "1\n" : "0\n");
    out.append(kEncodingKey).append(localeTextEncoding()).push_back('\n');
    appendComment(out, kTakenKey, info.taken);
    for (const std::string& pattern : info.exclude) appendComment(out, kExcludeKey, pattern);
    if (info.attributes) {
        out.append(kAttributesLine);
        out.push_back('\n');
    }
    if (info.shard) {
        out.append(kShardKey).append(shardText(*info.shard)).push_back('\n');
        out.append(kShardHashKey).append(kShardHashName).push_back('\n');
    }
    return out;
}

std::optional<std::string> savedSnapshotTarget(const std::string& path) {
    std::optional<std::string> target = followLinks(path);
    if (!target) return std::nullopt;
    struct stat st;
    if (sys::stat(target->c_str(), &st) != 0) {
        if (errno == ENOENT) return target;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return target;
}

FileWrite writeSavedSnapshot(const std::string& path, const SavedSnapshotInfo& info,
                             const Snapshot& snapshot) {
    // Meant to be kept and copied to other machines: readable as any document is.
    AtomicFile file(path, 0644);
    if (const FileWrite opened = file.open(); !opened) return opened;
    // Everything before the checksum line is hashed on its way to the file.
    SealWriter seal;
    std::string block = savedSnapshotHeader(info);
    block.append(snapshot.header());
    const auto pass = [&] {
        seal.add(block);
        file.file().buffer().append(block);
        file.file().flushIfLarge();
        block.clear();
    };
    const SnapshotKeys keys;
    std::vector<std::uint32_t> order;
    if (info.shard) order = sectionsInPathOrder(snapshot);
    for (std::size_t i = 0; i < snapshot.sectionCount(); ++i) {
        appendSnapshotSection(block, snapshot, order.empty() ? i : order[i], keys, true);
        if (block.size() >= (std::size_t{1} << 20)) pass();
    }
    pass();
    file.file().buffer().append(seal.lines(snapshot.sectionCount()));
    return file.commit();
}

FileWrite writeSavedSnapshotText(const std::string& path, const SavedSnapshotInfo& info,
                                 std::string_view extraHeader, std::string_view body,
                                 std::size_t entries) {
    AtomicFile file(path, 0644);
    if (const FileWrite opened = file.open(); !opened) return opened;
    SealWriter seal;
    std::string header = savedSnapshotHeader(info);
    header.append(extraHeader);
    seal.add(header);
    file.file().buffer().append(header);
    seal.add(body);
    file.file().buffer().append(body);
    file.file().buffer().append(seal.lines(entries));
    return file.commit();
}

struct SavedSnapshotWriter::State {
    explicit State(const std::string& path) : file(path, 0644) {}
    AtomicFile file;
    SealWriter seal;
};

SavedSnapshotWriter::SavedSnapshotWriter(const std::string& path)
    : m_state(std::make_unique<State>(path)) {}

SavedSnapshotWriter::~SavedSnapshotWriter() = default;

FileWrite SavedSnapshotWriter::open(const SavedSnapshotInfo& info, std::string_view extraHeader) {
    if (const FileWrite opened = m_state->file.open(); !opened) return opened;
    std::string header = savedSnapshotHeader(info);
    header.append(extraHeader);
    add(header);
    return FileWrite::written();
}

void SavedSnapshotWriter::add(std::string_view sections) {
    m_state->seal.add(sections);
    m_state->file.file().buffer().append(sections);
    m_state->file.file().flushIfLarge();
}

FileWrite SavedSnapshotWriter::commit(std::size_t entries) {
    m_state->file.file().buffer().append(m_state->seal.lines(entries));
    return m_state->file.commit();
}

SavedHeaderRead OpenedSavedSnapshot::open(const std::string& path, bool shardWanted) {
    struct stat st;
    const platform::FileRead opened = platform::openRegularFile(path, m_file, &st);
    if (opened.status == platform::FileReadStatus::Missing)
        return {SavedHeaderStatus::Missing, opened.error};
    if (opened.status != platform::FileReadStatus::Read)
        return {SavedHeaderStatus::Unreadable, opened.error};
    m_device = st.st_dev;
    m_inode = st.st_ino;
    // The header is a few lines; a folder path escaped may be long, but not this long.
    constexpr std::size_t kMaxHeader = kMaxLineBytes * 2;
    m_head.clear();
    const platform::FileRead read =
        platform::readOpenFile(m_file.get(), [&](std::string_view block) {
            m_head.append(block);
            // Enough once a line that is no comment has begun.
            return m_head.find("\n[") == std::string::npos && m_head.size() <= kMaxHeader;
        });
    if (read.status != platform::FileReadStatus::Read)
        return {SavedHeaderStatus::Unreadable, read.error};
    return {parseHeader(shardWanted)};
}

SavedHeaderStatus OpenedSavedSnapshot::parseHeader(bool shardWanted) {
    std::string_view rest(m_head);
    const auto nextLine = [&rest]() {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const std::string_view magic = nextLine();
    const bool isShard = magic == kSavedShardMagic;
    if (isShard && !shardWanted) return SavedHeaderStatus::Shard;
    if (isShard != shardWanted ||
        (!isShard && magic != kSavedSnapshotMagic && magic != kSavedSnapshotMagicV1))
        return SavedHeaderStatus::Foreign;
    m_info = {};
    m_info.sealed = magic != kSavedSnapshotMagicV1;
    m_commentLines.assign(1, std::string(magic));
    bool haveFolder = false;
    bool haveRecursive = false;
    while (!rest.empty() && rest.front() == ';') {
        const std::string_view line = nextLine();
        m_commentLines.emplace_back(line);
        if (line.starts_with(kFolderKey)) {
            m_info.folder = unescapeSectionName(line.substr(kFolderKey.size()));
            haveFolder = !m_info.folder.empty();
        } else if (line.starts_with(kRecursiveKey)) {
            const std::string_view value = line.substr(kRecursiveKey.size());
            if (value != "0" && value != "1") return SavedHeaderStatus::Damaged;
            m_info.recursive = value == "1";
            haveRecursive = true;
        } else if (line.starts_with(kTakenKey)) {
            m_info.taken = unescapeSectionName(line.substr(kTakenKey.size()));
        } else if (line.starts_with(kExcludeKey)) {
            m_info.exclude.push_back(unescapeSectionName(line.substr(kExcludeKey.size())));
        } else if (line.starts_with(kEncodingKey)) {
            m_info.encoding = line.substr(kEncodingKey.size());
        } else if (line == kAttributesLine) {
            m_info.attributes = true;
        } else if (isShard && line.starts_with(kShardKey)) {
            m_info.shard = parseShard(line.substr(kShardKey.size()));
            if (!m_info.shard) return SavedHeaderStatus::Damaged;
        } else if (isShard && line.starts_with(kShardHashKey)) {
            m_info.shardHash = line.substr(kShardHashKey.size());
        }
        // Other comment lines are a later version's, or a person's notes.
    }
    const bool whole = haveFolder && haveRecursive && (!isShard || m_info.shard);
    return whole ? SavedHeaderStatus::Read : SavedHeaderStatus::Damaged;
}

bool OpenedSavedSnapshot::isAt(const std::string& path) const {
    struct stat st;
    return m_file.valid() && sys::stat(path.c_str(), &st) == 0 && st.st_dev == m_device &&
           st.st_ino == m_inode;
}

ProfileFile OpenedSavedSnapshot::readWhole(std::stop_token stop) const {
    return ProfileFile::readOpen(m_file.get(), std::move(stop));
}

SavedBodyStatus OpenedSavedSnapshot::check(const ProfileFile& whole, const SnapshotKeys& keys,
                                           const std::stop_token& stop) const {
    if (!whole.bytes().starts_with(m_head)) return SavedBodyStatus::Damaged;
    return checkSavedSnapshot(whole, m_info, keys, stop);
}

SavedHeaderStatus readSavedSnapshotHeader(const std::string& path, SavedSnapshotInfo& info) {
    OpenedSavedSnapshot file;
    const SavedHeaderStatus status = file.open(path).status;
    if (status == SavedHeaderStatus::Read || status == SavedHeaderStatus::Damaged)
        info = file.info();
    return status;
}

SavedBodyStatus checkSavedSnapshot(const ProfileFile& file, const SavedSnapshotInfo& info,
                                   const SnapshotKeys& keys, const std::stop_token& stop) {
    if (info.sealed && !sealHolds(file.bytes(), file.sectionCount(), stop))
        return stop.stop_requested() ? SavedBodyStatus::Stopped : SavedBodyStatus::Damaged;
    constexpr std::size_t kSectionsPerStopCheck = 4096;
    for (std::size_t i = 0; i < file.sectionCount(); ++i) {
        if (i % kSectionsPerStopCheck == 0 && stop.stop_requested())
            return SavedBodyStatus::Stopped;
        const auto section = static_cast<std::uint32_t>(i);
        const std::string_view name = file.sectionName(i);
        // A name that repeats is the only way to fail this, and the file knows whether any does.
        if (!isEntryName(name) || (!file.namesDistinct() && file.findSection(name) != section))
            return SavedBodyStatus::Damaged;
        const std::string_view wanted[3] = {keys.markerKey, keys.timeKey, keys.sizeKey};
        std::string_view values[3];
        file.values(section, wanted, values, 3);
        if (values[0] != keys.marker) return SavedBodyStatus::Damaged;
        // Empty for a file that could not be read when the snapshot was taken.
        const std::string_view time = values[1];
        if (!time.empty() && !isTimeText(time)) return SavedBodyStatus::Damaged;
        const std::string_view size = values[2];
        if (!size.empty() && !isSizeText(size)) return SavedBodyStatus::Damaged;
    }
    return info.sealed ? SavedBodyStatus::Sound : SavedBodyStatus::Unsealed;
}

std::string absoluteFolder(const std::string& folder) {
    if (folder.empty() || folder.front() == '/') return folder;
    std::string current(PATH_MAX, '\0');
    if (::getcwd(current.data(), current.size()) == nullptr) return folder;
    current.resize(current.find('\0'));
    if (folder == ".") return current;
    if (current != "/") current.push_back('/');
    return current + folder;
}

}  // namespace moheng
