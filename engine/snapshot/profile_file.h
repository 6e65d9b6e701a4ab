#pragma once
// Profile (INI) files: "[section]" lines, each followed by "key=value" lines. Section
// names match byte for byte (on Linux "Parser.y" and "parser.y" are two files); key names
// match without regard to ASCII letter case. The first of two equal sections or keys
// wins. Section names are escaped so that any byte string round-trips and no name can
// add a section or a key: "%" as %25, "]" as %5D, CR as %0D, LF as %0A, and a leading or
// trailing space or tab as %20 or %09.
//
// A damaged file gives whatever sections and keys can still be recognised. A file that
// cannot be read whole gives no sections and says why in its status, so that it is never
// taken for an empty one: it is not a regular file (a pipe would block, a device never
// ends), it cannot be opened, mapped or read, a line or a section exceeds the bounds
// below, memory runs out, or a stop was requested.
//
// Threads: a read file may be read from several threads at once (its const calls);
// reading or moving it needs it to itself.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/name_index.h"
#include "engine/base/text_list.h"

namespace moheng {

enum class ReadStatus {
    Read,     // read whole
    Missing,  // the file does not exist
    Failed,   // exists, but could not be read whole
    Stopped,  // a stop was requested while reading
};

// A read's outcome, as FileRead is one: errno of the call that failed (ENOMEM when memory
// ran out); 0 when the file was read, or failed for no system error (past the bounds).
struct ProfileRead {
    ReadStatus status = ReadStatus::Missing;
    int error = 0;
};

// A line is a section name at most three times its length (every byte escaped), and a
// name is a path relative to the top folder, which can be deeper than PATH_MAX. 4 MiB
// holds a path of more than 5,000 levels of 255-byte names, far beyond a real tree, and
// still ends a file of one endless line (a damaged file, a device) early.
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
// Our sections hold two or three short lines, and a section's lines are read again at
// every look-up of one of its keys; a hand-edited one has room to spare.
inline constexpr std::size_t kMaxSectionBytes = std::size_t{16} << 20;

void appendEscapedSectionName(std::string& out, std::string_view name);
std::string escapeSectionName(std::string_view name);
std::string unescapeSectionName(std::string_view stored);

// Appends "[name]\n" with the name escaped.
void appendSectionLine(std::string& out, std::string_view name);
// Appends "key=value\n"; keys and values must hold no line break.
void appendKeyLine(std::string& out, std::string_view key, std::string_view value);

// Calls each(name) for every section name of the file, in file order, reading the file
// in blocks and keeping none of it: for a file that is only walked, never looked up.
// Unless it gives Read, the names handed over were not all of the file's; the bounds and
// failures are those of ProfileFile::read, and an exception from each ends the walk as
// Failed.
ReadStatus forEachSectionName(const std::string& path,
                              const std::function<void(std::string_view)>& each,
                              std::stop_token stop = {});

// The same, handing the names over in batches of a few thousand, for callers that look
// many names up at once.
ReadStatus forEachSectionNameBatch(const std::string& path,
                                   const std::function<void(const TextList&)>& each,
                                   std::stop_token stop = {});

// Calls onSection(name) for every section, then onKey(key, value) for each of its key
// lines, blanks trimmed, in file order, reading the file in blocks and keeping none of it.
// Keys are handed over as written: matching them (ASCII case aside) and taking the first
// of two equal ones is the caller's. Bounds, failures and exceptions as for
// forEachSectionName.
// Key names match without regard to ASCII letter case.
bool keyNamesMatch(std::string_view a, std::string_view b);

struct SectionKeyCalls {
    std::function<void(std::string_view name)> onSection;
    std::function<void(std::string_view key, std::string_view value)> onKey;
};
ReadStatus forEachSectionKey(const std::string& path, const SectionKeyCalls& calls,
                             std::stop_token stop = {});

class ProfileFile {
public:
    ProfileFile() = default;
    ProfileFile(ProfileFile&&) noexcept;
    ProfileFile& operator=(ProfileFile&&) noexcept;

    static ProfileFile read(const std::string& path, std::stop_token stop = {});
    // The regular file open at fd, whatever its offset; fd stays the caller's, and may be
    // closed once this returns.
    static ProfileFile readOpen(int fd, std::stop_token stop = {});
    // Bytes already in memory; Failed only past the bounds or out of memory.
    static ProfileFile parse(std::string bytes);

    // Unless Read, the file has no sections. A file made by the default constructor, or
    // moved from, is Missing.
    ReadStatus status() const { return m_read.status; }
    // The status with the errno of the call that failed.
    const ProfileRead& outcome() const { return m_read; }
    // Failed for want of memory or address space (the file itself may be sound).
    bool outOfMemory() const { return m_read.error == ENOMEM; }

    std::size_t sectionCount() const { return m_sections.size(); }
    // The file's bytes as read, for a check of the file as a whole.
    std::string_view bytes() const { return std::string_view(m_data, m_size); }
    // Section names in file order, unescaped; duplicates are listed as often as they occur.
    std::string_view sectionName(std::size_t index) const;
    std::optional<std::uint32_t> findSection(std::string_view name) const;
    // No section name repeats: each section is the one its name finds.
    bool namesDistinct() const { return m_namesDistinct; }
    // Calls onFound(i, section) for i in 0 .. count-1 with the section named nameAt(i), if
    // any; faster than asking one name at a time.
    template <typename NameAt, typename OnFound>
    void findEach(std::uint32_t count, const NameAt& nameAt, const OnFound& onFound) const {
        const auto nameOf = [this](std::uint32_t i) { return sectionName(i); };
        if (m_namesDistinct)
            m_index.findAllInOrder(count, static_cast<std::uint32_t>(m_sections.size()), nameAt,
                                   nameOf, onFound);
        else
            m_index.findAll(count, nameAt, nameOf, onFound);
    }
    // The value, or empty text when the section or the key is missing.
    std::string_view value(std::string_view section, std::string_view key) const;
    std::string_view value(std::uint32_t section, std::string_view key) const;
    // The values of up to kMaxKeysAtOnce keys of one section, found in one pass over its
    // lines: out[i] for keys[i], empty where missing.
    static constexpr std::size_t kMaxKeysAtOnce = 8;
    void values(std::uint32_t section, const std::string_view* keys, std::string_view* out,
                std::size_t count) const;

private:
    // A section's keys are found by reading its few lines again when asked for, which
    // costs less than keeping every key of a million sections apart.
    struct Section {
        std::size_t nameBegin;  // in m_data, or with kInSide in m_side
        std::size_t bodyBegin;
        std::uint32_t nameLength;
        std::uint32_t bodyLength;
    };
    static constexpr std::size_t kInSide = std::size_t{1} << 63;

    std::string_view slice(std::size_t begin, std::size_t length) const {
        noteAccess();
        return std::string_view(m_data, m_size).substr(begin, length);
    }
    // Every so many reads of a mapped file, its pages are let go of: the comparisons read
    // two large files nearly in order, and would otherwise hold both whole in memory. The
    // pages stay in the page cache, and the views handed out stay valid.
    static constexpr std::uint32_t kAccessesPerRelease = 1 << 16;
    // Each thread counts its own reads (of any file): threads that read one file side by
    // side would otherwise contend for one counter at every read.
    void noteAccess() const {
        thread_local std::uint32_t count = 0;
        if (++count % kAccessesPerRelease == 0) releasePages(0, m_size);
    }
    void releasePages(std::size_t begin, std::size_t end) const;
    // Maps the first fileSize bytes of the regular file open at fd, then indexes them.
    void mapAndIndex(int fd, std::uint64_t fileSize, const std::stop_token& stop);
    // Finds the sections of the bytes at m_data and sets the status.
    void index(const std::stop_token& stop);
    ReadStatus indexSections(const std::stop_token& stop);
    // Drops everything read, keeping the status.
    void discard(ReadStatus status);

    struct Unmapper {
        std::size_t size;
        void operator()(const char* data) const;
    };

    // The file's bytes, held as a read-only mapping of the file or as a string. A name that
    // holds an escape is unescaped into m_side, so that the mapping is never written and
    // its pages stay shared with the page cache.
    std::string m_owned;
    std::unique_ptr<const char, Unmapper> m_mapped{nullptr, Unmapper{0}};
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    std::string m_side;
    std::vector<Section> m_sections;
    NameIndex m_index;
    bool m_namesDistinct = false;  // no section name repeats
    ProfileRead m_read;            // Missing: nothing read yet
};

}  // namespace moheng
