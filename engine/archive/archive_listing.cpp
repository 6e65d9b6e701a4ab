#include "engine/archive/archive_listing.h"

#include <archive.h>
#include <archive_entry.h>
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

#include "engine/content/tree_files.h"

namespace moheng {
namespace {

constexpr std::size_t kBlock = std::size_t{64} << 10;
constexpr std::size_t kChunk = std::size_t{256} << 10;

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

ArchivePtr newReader() {
    ArchivePtr reader(archive_read_new());
    if (reader) {
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_all(reader.get());
    }
    return reader;
}

std::string errorOf(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
}

// The inner archive of a .deb reads its bytes from the outer one's current entry.
la_ssize_t readInner(struct archive*, void* outer, const void** buffer) {
    static thread_local char block[kBlock];
    *buffer = block;
    return archive_read_data(static_cast<struct archive*>(outer), block, sizeof block);
}

// An archive opened at its first entry; a Debian package opened at the first entry of
// its data.tar.*. header() is the entry just read; next() reads the next one.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::string& path) {
        m_outer = newReader();
        if (!m_outer) {
            m_error = "out of memory";
            return;
        }
        if (archive_read_open_filename(m_outer.get(), path.c_str(), kBlock) != ARCHIVE_OK) {
            m_error = errorOf(m_outer.get());
            return;
        }
        m_current = m_outer.get();
        if (!next()) return;
        if (m_entry == nullptr ||
            (archive_format(m_outer.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_AR ||
            std::strcmp(archive_entry_pathname(m_entry), "debian-binary") != 0)
            return;
        // A package: its files are those of data.tar.*.
        while (next() && m_entry != nullptr) {
            const char* name = archive_entry_pathname(m_entry);
            if (name != nullptr && std::strncmp(name, "data.tar", 8) == 0) break;
        }
        if (!m_error.empty()) return;
        if (m_entry == nullptr) {
            m_error = "a Debian package without data.tar";
            return;
        }
        m_inner = newReader();
        if (!m_inner || archive_read_open(m_inner.get(), m_outer.get(), nullptr, readInner,
                                          nullptr) != ARCHIVE_OK) {
            m_error = m_inner ? errorOf(m_inner.get()) : "out of memory";
            return;
        }
        m_current = m_inner.get();
        next();
    }

    // False at the end or on an error (then error() says it).
    bool next() {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(m_current, &entry);
        if (status == ARCHIVE_EOF) {
            m_entry = nullptr;
            return false;
        }
        if (status < ARCHIVE_WARN) {
            m_error = errorOf(m_current);
            m_entry = nullptr;
            return false;
        }
        m_entry = entry;
        return true;
    }

    struct archive_entry* entry() const {
        return m_entry;
    }
    struct archive* reader() const {
        return m_current;
    }
    const std::string& error() const { return m_error; }

private:
    ArchivePtr m_outer;
    ArchivePtr m_inner;
    struct archive* m_current = nullptr;
    struct archive_entry* m_entry = nullptr;
    std::string m_error;
};

// "./a/b/" → "a/b": the name as the walk would give it below the top. Nothing else is
// changed: ".." and a leading "/" stay, so that such a name never meets a folder's.
std::string listedName(const char* raw) {
    std::string_view name = raw != nullptr ? raw : "";
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (name == ".") name = {};
    return std::string(name);
}

struct RawEntry {
    std::string path;
    std::uint32_t ordinal;  // its place in the archive
    std::uint32_t mode;
    std::uint32_t uid;
    std::uint32_t gid;
    std::int64_t seconds;
    std::int64_t size;
    std::string target;
    bool encrypted;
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
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const ArchivePtr reader = newReader();
    if (!reader) return false;
    struct archive_entry* entry = nullptr;
    if (archive_read_open_filename(reader.get(), path.c_str(), kBlock) == ARCHIVE_OK &&
        archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN)
        return true;
    // A damaged archive is still one; a file in no format the reader knows is no folder,
    // as before.
    // libarchive tells an unknown format by EILSEQ.
    return archive_errno(reader.get()) != EILSEQ || archive_format(reader.get()) != 0;
}

ArchiveListing listArchive(const std::string& path, const ListingOptions& options, Listing& listing,
                           std::stop_token stop) {
    ArchiveListing out;
    listing = Listing{};
    ArchiveReader reader(path);
    std::vector<RawEntry> raw;
    std::unordered_map<std::string, std::size_t> byPath;
    std::map<std::string, Folder> tree;
    tree[""];
    std::uint32_t ordinal = 0;
    for (; reader.entry() != nullptr; reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            return out;
        }
        struct archive_entry* entry = reader.entry();
        std::string name = listedName(archive_entry_pathname(entry));
        if (name.empty()) continue;
        std::uint32_t mode = archive_entry_mode(entry);
        if (archive_entry_hardlink(entry) != nullptr) mode = AE_IFREG | (mode & 07777);
        if ((mode & AE_IFMT) == AE_IFDIR) {
            addFolder(tree, name);
            continue;
        }
        RawEntry e{name,
                   ordinal,
                   mode,
                   static_cast<std::uint32_t>(archive_entry_uid(entry)),
                   static_cast<std::uint32_t>(archive_entry_gid(entry)),
                   archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : kNoTime,
                   archive_entry_size_is_set(entry) ? archive_entry_size(entry) : kNoSize,
                   archive_entry_symlink(entry) != nullptr ? archive_entry_symlink(entry) : "",
                   archive_entry_is_encrypted(entry) != 0};
        // A hard link holds its target's bytes, which came before it: not read again.
        if (archive_entry_hardlink(entry) != nullptr) {
            const auto target = byPath.find(listedName(archive_entry_hardlink(entry)));
            e.size = target != byPath.end() ? raw[target->second].size : kNoSize;
            e.encrypted = true;  // read as unreadable, but not told as encrypted
        }
        if (const auto seen = byPath.find(name); seen != byPath.end()) {
            if (out.duplicates++ == 0) out.firstDuplicate = name;
            raw[seen->second] = std::move(e);
            continue;
        }
        if (e.encrypted && archive_entry_hardlink(entry) == nullptr && out.encrypted++ == 0)
            out.firstEncrypted = name;
        byPath.emplace(name, raw.size());
        raw.push_back(std::move(e));
        auto [parent, leaf] = splitParent(raw.back().path);
        addFolder(tree, parent);
        tree[parent].files.push_back(raw.size() - 1);
    }
    if (!reader.error().empty()) {
        out.error = reader.error();
        listing.failed = true;
        return out;
    }
    out.listedAs.assign(ordinal, ArchiveListing::kNotListed);

    const std::string base = path + "/";
    const auto appendFiles = [&](Folder& folder, const std::string& prefix) {
        std::sort(folder.files.begin(), folder.files.end(),
                  [&](std::size_t x, std::size_t y) { return raw[x].path < raw[y].path; });
        for (const std::size_t i : folder.files) {
            const RawEntry& e = raw[i];
            const std::uint32_t type = e.mode & AE_IFMT;
            const bool other = type != AE_IFREG && type != AE_IFLNK;
            if (other && !options.withAttributes) continue;
            if (options.exclude && options.exclude(e.path, false)) continue;
            out.listedAs[e.ordinal] = static_cast<std::uint32_t>(listing.entries.count());
            listing.entries.append(prefix, splitParent(e.path).second);
            out.bytesUnreadable.push_back(e.encrypted ? 1 : 0);
            if (options.withTimes) {
                listing.modifiedSeconds.push_back(e.seconds);
                // As lstat gives them: a link's is its target's length.
                listing.sizes.push_back(type == AE_IFREG ? e.size
                                        : type == AE_IFLNK
                                            ? static_cast<std::int64_t>(e.target.size())
                                            : 0);
            }
            if (options.withAttributes) {
                ListedAttributes attributes{e.mode, e.uid, e.gid, kNoLinkTarget};
                if (type == AE_IFLNK) {
                    attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
                    listing.linkTargets.append(e.target);
                }
                listing.attributes.push_back(attributes);
            }
        }
    };
    const auto prefixOf = [&](const std::string& relative) {
        std::string prefix = options.form == EntryForm::Full ? base : std::string();
        if (options.form != EntryForm::Name && !relative.empty()) prefix += relative + "/";
        return prefix;
    };

    if (options.recursive) {
        std::deque<std::string> queue;
        const auto pushChildren = [&](const std::string& relative) {
            Folder& folder = tree[relative];
            std::sort(folder.folders.begin(), folder.folders.end());
            for (const std::string& name : folder.folders) {
                std::string child = relative.empty() ? name : relative + "/" + name;
                if (options.exclude && options.exclude(child, true)) continue;
                queue.push_back(std::move(child));
            }
        };
        pushChildren("");
        while (!queue.empty()) {
            const std::string relative = std::move(queue.front());
            queue.pop_front();
            listing.folders.append(base, relative);
            appendFiles(tree[relative], prefixOf(relative));
            pushChildren(relative);
        }
        listing.folders.append(path);
    }
    appendFiles(tree[""], prefixOf(""));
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
    TreeFiles files(top, nullptr);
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
        if (at < 0 || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
                const ssize_t got = ::readlinkat(at, name.c_str(), target.data(), target.size());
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

namespace {

enum class Need { Decided, Read };

// What a pair's verdict is without reading, or that it needs the bytes.
Need judgeUnread(const Listing& a, std::uint32_t i, const Listing& b, std::uint32_t j,
                 bool encrypted, ContentVerdict& verdict) {
    const Attributes attributesA = a.attributesOf(i);
    const Attributes attributesB = b.attributesOf(j);
    const auto kind = [](const Attributes& at) {
        if (!at.known()) return 'f';
        const EntryType type = at.type();
        return type == EntryType::File ? 'f' : type == EntryType::Link ? 'l' : 'o';
    };
    const char kindA = kind(attributesA);
    const char kindB = kind(attributesB);
    verdict = ContentVerdict::Unreadable;
    if (kindA == 'o' || kindB == 'o') return Need::Decided;
    if (kindA != kindB) {
        verdict = ContentVerdict::TypeDiffers;
        return Need::Decided;
    }
    if (kindA == 'l') {
        if (!attributesA.linkTarget.empty() && !attributesB.linkTarget.empty())
            verdict = attributesA.linkTarget == attributesB.linkTarget
                          ? ContentVerdict::Equal
                          : ContentVerdict::LinkTargetDiffers;
        return Need::Decided;
    }
    const std::int64_t sizeA = i < a.sizes.size() ? a.sizes[i] : kNoSize;
    const std::int64_t sizeB = j < b.sizes.size() ? b.sizes[j] : kNoSize;
    if (sizeA != kNoSize && sizeB != kNoSize && sizeA != sizeB) {
        verdict = ContentVerdict::SizeDiffers;
        return Need::Decided;
    }
    if (encrypted) return Need::Decided;
    return Need::Read;
}

}  // namespace

ArchiveContentComparison compareArchiveWithFolder(const std::string& path,
                                                  const ArchiveListing& archive,
                                                  const Listing& entries, const Listing& folder,
                                                  const std::vector<EntryPair>& pairs,
                                                  std::stop_token stop) {
    ArchiveContentComparison out;
    out.verdicts.assign(pairs.size(), ContentVerdict::Unreadable);
    constexpr std::uint32_t kNoPair = UINT32_MAX;
    std::vector<std::uint32_t> pairOf(entries.entries.count(), kNoPair);
    bool anyToRead = false;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const bool encrypted = archive.bytesUnreadable[pairs[p].a] != 0;
        if (judgeUnread(entries, pairs[p].a, folder, pairs[p].b, encrypted, out.verdicts[p]) ==
            Need::Read) {
            pairOf[pairs[p].a] = static_cast<std::uint32_t>(p);
            anyToRead = true;
        }
    }
    if (!anyToRead) return out;

    TreeFiles files(folder.topFolder ? folder.topFolder->get() : -1, nullptr);
    std::unique_ptr<char[]> fromArchive(new char[kChunk]);
    std::unique_ptr<char[]> fromFolder(new char[kChunk]);
    ArchiveReader reader(path);
    std::uint32_t ordinal = 0;
    for (; reader.entry() != nullptr; reader.next(), ++ordinal) {
        if (stop.stop_requested()) {
            out.stopped = true;
            return out;
        }
        if (ordinal >= archive.listedAs.size()) break;  // the archive changed since it was listed
        const std::uint32_t entry = archive.listedAs[ordinal];
        if (entry == ArchiveListing::kNotListed || pairOf[entry] == kNoPair) continue;
        const std::uint32_t p = pairOf[entry];
        struct stat st;
        const platform::FileDescriptor file(files.openRegular(folder.entries[pairs[p].b], st));
        if (file.get() < 0) continue;  // unreadable
        ++out.pairsRead;
        // Never more than the folder's file and one byte: a bomb is not unpacked whole.
        const auto limit = static_cast<std::uint64_t>(st.st_size) + 1;
        std::uint64_t done = 0;
        ContentVerdict verdict = ContentVerdict::Equal;
        for (;;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - done));
            std::size_t got = 0;
            while (got < want) {
                const la_ssize_t n =
                    archive_read_data(reader.reader(), fromArchive.get() + got, want - got);
                if (n < 0) {
                    out.error = errorOf(reader.reader());
                    return out;
                }
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            const ssize_t gotFolder = readFull(file.get(), fromFolder.get(), got, nullptr);
            out.bytesRead += got + static_cast<std::uint64_t>(std::max<ssize_t>(gotFolder, 0));
            if (gotFolder < 0) {
                verdict = ContentVerdict::Unreadable;
                break;
            }
            if (static_cast<std::size_t>(gotFolder) != got ||
                std::memcmp(fromArchive.get(), fromFolder.get(), got) != 0) {
                verdict = ContentVerdict::ContentDiffers;
                break;
            }
            done += got;
            if (got < want) {
                // The archive's entry ended: so must the file.
                if (done != static_cast<std::uint64_t>(st.st_size))
                    verdict = ContentVerdict::ContentDiffers;
                break;
            }
            if (done >= limit) {
                verdict = ContentVerdict::ContentDiffers;  // the entry is longer than the file
                break;
            }
        }
        out.verdicts[p] = verdict;
    }
    if (!reader.error().empty()) out.error = reader.error();
    return out;
}

}  // namespace moheng
