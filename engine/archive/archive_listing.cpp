#include "engine/archive/archive_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/archive/archive_reader.h"
#include "engine/archive/archive_stream.h"
#include "engine/base/messages.h"
#include "engine/content/tree_files.h"
#include "engine/platform/file_system.h"

namespace moheng {
namespace {

struct RawEntry {
    std::string path;
    std::uint32_t ordinal;  // its place in the archive
    std::uint32_t mode;
    std::uint32_t uid;
    std::uint32_t gid;
    std::int64_t seconds;
    std::int64_t size;
    std::string target;
    // Where its bytes are in the archive: its own place, a hard link's target's, or
    // kNotListed when they cannot be read.
    std::uint32_t bytesAt;
};

struct Folder {
    std::vector<std::string> folders;  // names of subfolders
    std::vector<std::size_t> files;    // indexes of RawEntry
};

// The folder and the last name, so that folder + "/" + name is the path again; an
// absolute name's first part ("/abs") is a name at the top.
std::pair<std::string, std::string> splitParent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

void addFolder(std::map<std::string, Folder>& tree, const std::string& path) {
    if (path.empty() || tree.contains(path)) return;
    tree[path];
    auto [parent, name] = splitParent(path);
    addFolder(tree, parent);
    tree[parent].folders.push_back(name);
}

}  // namespace

bool isArchiveFile(const std::string& path) {
    struct stat st;
    if (sys::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const ArchivePtr reader = newArchiveReader();
    if (!reader) return false;
    struct archive_entry* entry = nullptr;
    if (archive_read_open_filename(reader.get(), path.c_str(), kArchiveBlock) == ARCHIVE_OK &&
        archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN)
        return true;
    // A damaged archive is still one; a file in no format the reader knows is no folder,
    // as before.
    // libarchive tells an unknown format by EILSEQ.
    return archive_errno(reader.get()) != EILSEQ || archive_format(reader.get()) != 0;
}

namespace {

// Reads an archive's entries in one pass into a tree of folders, then lays them out as the
// walk lists a folder; with a folder to compare with, each file's bytes are compared as
// they stream by.
class ArchiveLister {
public:
    ArchiveLister(const std::string& path, const ListingOptions& options, Listing& listing,
                  ArchiveListing& out, const ArchiveComparedWith* compareWith)
        : m_path(path), m_options(options), m_listing(listing), m_out(out) {
        if (compareWith != nullptr) m_comparer.emplace(compareWith->folder, compareWith->sameText);
        m_tree[""];
    }

    // False when stopped or failed (m_listing says which).
    bool read(const std::stop_token& stop);
    void layOut();

private:
    bool readEntry(ArchiveReader& reader, std::uint32_t ordinal);
    RawEntry rawOf(struct archive_entry* entry, std::string name, std::uint32_t ordinal);
    void appendFiles(Folder& folder, const std::string& prefix);
    std::string prefixOf(const std::string& relative) const;

    const std::string& m_path;
    const ListingOptions& m_options;
    Listing& m_listing;
    ArchiveListing& m_out;
    std::optional<ListingComparer> m_comparer;
    std::vector<RawEntry> m_raw;
    std::unordered_map<std::string, std::size_t> m_byPath;
    std::map<std::string, Folder> m_tree;
    std::string m_error;
};

bool ArchiveLister::read(const std::stop_token& stop) {
    ArchiveReader reader(m_path);
    std::uint32_t ordinal = 0;
    for (; reader.entry() != nullptr; reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            m_listing.stopped = true;
            return false;
        }
        if (!readEntry(reader, ordinal)) break;
    }
    if (m_error.empty()) m_error = reader.error();
    if (!m_error.empty()) {
        m_out.error = m_error;
        m_listing.failure = Failure{text::kWhoFolder, m_path, FailedAccess::Read, 0,
                                    std::string(text::kWhyArchiveDamaged) + m_out.error};
        return false;
    }
    m_out.listedAs.assign(ordinal, ArchiveListing::kNotListed);
    if (m_comparer) {
        m_out.bytesRead = m_comparer->bytesRead();
        m_out.pairsRead = m_comparer->pairsRead();
    }
    return true;
}

RawEntry ArchiveLister::rawOf(struct archive_entry* entry, std::string name,
                              std::uint32_t ordinal) {
    const bool encrypted = archive_entry_is_encrypted(entry) != 0;
    RawEntry e{std::move(name),
               ordinal,
               archive_entry_mode(entry),
               static_cast<std::uint32_t>(archive_entry_uid(entry)),
               static_cast<std::uint32_t>(archive_entry_gid(entry)),
               archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : kNoTime,
               archive_entry_size_is_set(entry) ? archive_entry_size(entry) : kNoSize,
               archive_entry_symlink(entry) != nullptr ? archive_entry_symlink(entry) : "",
               encrypted ? ArchiveListing::kNotListed : ordinal};
    // A hard link holds the bytes of its target, which came before it.
    if (const char* linked = archive_entry_hardlink(entry); linked != nullptr) {
        e.mode = AE_IFREG | (e.mode & 07777);
        const auto target = m_byPath.find(listedArchiveName(linked));
        const bool known =
            target != m_byPath.end() && (m_raw[target->second].mode & AE_IFMT) == AE_IFREG;
        e.size = known ? m_raw[target->second].size : kNoSize;
        e.bytesAt = known ? m_raw[target->second].bytesAt : ArchiveListing::kNotListed;
    } else if (encrypted && m_out.encrypted++ == 0) {
        m_out.firstEncrypted = e.path;
    }
    return e;
}

// False when the archive failed while a file's bytes were read.
bool ArchiveLister::readEntry(ArchiveReader& reader, std::uint32_t ordinal) {
    struct archive_entry* entry = reader.entry();
    std::string name = listedArchiveName(archive_entry_pathname(entry));
    if (name.empty()) return true;
    if ((archive_entry_mode(entry) & AE_IFMT) == AE_IFDIR &&
        archive_entry_hardlink(entry) == nullptr) {
        addFolder(m_tree, name);
        return true;
    }
    RawEntry e = rawOf(entry, std::move(name), ordinal);
    std::size_t at = m_raw.size();
    if (const auto seen = m_byPath.find(e.path); seen != m_byPath.end()) {
        if (m_out.duplicates++ == 0) m_out.firstDuplicate = e.path;
        at = seen->second;
        m_raw[at] = std::move(e);
    } else {
        m_byPath.emplace(e.path, at);
        m_raw.push_back(std::move(e));
        auto [parent, leaf] = splitParent(m_raw.back().path);
        addFolder(m_tree, parent);
        m_tree[parent].files.push_back(at);
    }
    if (!m_comparer) return true;
    const RawEntry& listed = m_raw[at];
    if ((listed.mode & AE_IFMT) != AE_IFREG || listed.bytesAt != ordinal) {
        m_comparer->forget(at);
        return true;
    }
    return m_comparer->compare(at, listed.path, listed.size, reader.reader(), m_error);
}

void ArchiveLister::appendFiles(Folder& folder, const std::string& prefix) {
    std::sort(folder.files.begin(), folder.files.end(),
              [&](std::size_t x, std::size_t y) { return m_raw[x].path < m_raw[y].path; });
    for (const std::size_t i : folder.files) {
        const RawEntry& e = m_raw[i];
        const std::uint32_t type = e.mode & AE_IFMT;
        const bool other = type != AE_IFREG && type != AE_IFLNK;
        if (other && !m_options.withAttributes) continue;
        if (m_options.exclude && m_options.exclude(e.path, false)) continue;
        m_out.listedAs[e.ordinal] = static_cast<std::uint32_t>(m_listing.entries.count());
        m_listing.entries.append(prefix, splitParent(e.path).second);
        m_out.bytesAt.push_back(e.bytesAt);
        m_out.isFile.push_back(type == AE_IFREG ? 1 : 0);
        if (m_comparer) m_out.known.push_back(m_comparer->known(i));
        if (m_options.withTimes) {
            m_listing.modifiedSeconds.push_back(e.seconds);
            // As lstat gives them: a link's is its target's length.
            m_listing.sizes.push_back(type == AE_IFREG ? e.size
                                      : type == AE_IFLNK
                                          ? static_cast<std::int64_t>(e.target.size())
                                          : 0);
        }
        if (m_options.withAttributes) {
            ListedAttributes attributes{e.mode, e.uid, e.gid, kNoLinkTarget};
            if (type == AE_IFLNK) {
                attributes.linkTarget = static_cast<std::uint32_t>(m_listing.linkTargets.count());
                m_listing.linkTargets.append(e.target);
            }
            m_listing.attributes.push_back(attributes);
        }
    }
}

std::string ArchiveLister::prefixOf(const std::string& relative) const {
    std::string prefix = m_options.form == EntryForm::Full ? m_path + "/" : std::string();
    if (m_options.form != EntryForm::Name && !relative.empty()) prefix += relative + "/";
    return prefix;
}

void ArchiveLister::layOut() {
    if (m_options.recursive) {
        const std::string base = m_path + "/";
        std::deque<std::string> queue;
        const auto pushChildren = [&](const std::string& relative) {
            Folder& folder = m_tree[relative];
            std::sort(folder.folders.begin(), folder.folders.end());
            for (const std::string& name : folder.folders) {
                std::string child = relative.empty() ? name : relative + "/" + name;
                if (m_options.exclude && m_options.exclude(child, true)) continue;
                queue.push_back(std::move(child));
            }
        };
        pushChildren("");
        while (!queue.empty()) {
            const std::string relative = std::move(queue.front());
            queue.pop_front();
            m_listing.folders.append(base, relative);
            appendFiles(m_tree[relative], prefixOf(relative));
            pushChildren(relative);
        }
        m_listing.folders.append(m_path);
    }
    appendFiles(m_tree[""], prefixOf(""));
}

}  // namespace

ArchiveListing listArchive(const std::string& path, const ListingOptions& options, Listing& listing,
                           std::stop_token stop, const ArchiveComparedWith* compareWith) {
    ArchiveListing out;
    listing = Listing{};
    ArchiveLister lister(path, options, listing, out, compareWith);
    if (lister.read(stop)) lister.layOut();
    return out;
}

namespace {

// Whether a name leads out of the folder, or out of the top, when looked up.
bool leadsOut(std::string_view name) {
    if (name.empty() || name.front() == '/') return true;
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, slash - at);
        if (part == ".." || part == "." || part.empty()) return true;
        at = slash + 1;
    }
    return false;
}

}  // namespace

Listing listNamedIn(const std::string& folder, const Listing& names, const ListingOptions& options,
                    std::stop_token stop) {
    Listing listing;
    const int top = openTopFolder(folder);
    if (top < 0) {
        listing.top = errno == ENOENT    ? Listing::TopFolderState::Missing
                      : errno == ENOTDIR ? Listing::TopFolderState::NotAFolder
                                         : Listing::TopFolderState::Unreadable;
        return listing;
    }
    listing.topFolder = std::make_shared<const platform::FileDescriptor>(top);
    TreeFiles files(top);
    std::string name;
    std::string target;
    for (std::size_t i = 0; i < names.entries.count(); ++i) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            return listing;
        }
        const std::string_view path = names.entries[i];
        if (leadsOut(path)) continue;
        const int at = files.folderOf(path, name);
        struct stat st;
        if (at < 0 || sys::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool link = S_ISLNK(st.st_mode);
        if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !link && !options.withAttributes))
            continue;
        listing.entries.append(path);
        if (options.withTimes) {
            listing.modifiedSeconds.push_back(st.st_mtime);
            listing.sizes.push_back(st.st_size);
        }
        if (options.withAttributes) {
            ListedAttributes attributes{st.st_mode, st.st_uid, st.st_gid, kNoLinkTarget};
            if (link) {
                target.resize(4096);
                const ssize_t got = sys::readlinkat(at, name.c_str(), target.data(), target.size());
                if (got > 0) {
                    attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
                    listing.linkTargets.append(
                        std::string_view(target.data(), static_cast<std::size_t>(got)));
                }
            }
            listing.attributes.push_back(attributes);
        }
    }
    return listing;
}

}  // namespace moheng
