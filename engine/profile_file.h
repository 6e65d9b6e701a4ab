#pragma once
// Profile (INI) files: "[section]" lines, each followed by "key=value" lines. Section and
// key names match without regard to ASCII letter case; the first of two equal sections
// or keys wins. Section names are escaped so that any byte string round-trips and no
// name can add a section or a key: "%" as %25, "]" as %5D, CR as %0D, LF as %0A, and a
// leading or trailing space or tab as %20 or %09.
//
// The reader takes a whole file at once and never fails: a missing or unreadable file is
// empty, and a damaged one gives whatever sections and keys can still be recognised.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/case_fold_index.h"
#include "engine/text_list.h"

namespace moheng {

void appendEscapedSectionName(std::string& out, std::string_view name);
std::string escapeSectionName(std::string_view name);
std::string unescapeSectionName(std::string_view stored);

// Appends "[name]\n" with the name escaped.
void appendSectionLine(std::string& out, std::string_view name);
// Appends "key=value\n"; keys and values must hold no line break.
void appendKeyLine(std::string& out, std::string_view key, std::string_view value);

// Calls each(name) for every section name of the file, in file order, reading the file
// in blocks and keeping none of it: for a file that is only walked, never looked up.
void forEachSectionName(const std::string& path, const std::function<void(std::string_view)>& each);

// The same, handing the names over in batches of a few thousand, for callers that look
// many names up at once.
void forEachSectionNameBatch(const std::string& path,
                             const std::function<void(const TextList&)>& each);

class ProfileFile {
public:
    ProfileFile() = default;
    ProfileFile(ProfileFile&&) noexcept;
    ProfileFile& operator=(ProfileFile&&) noexcept;

    static ProfileFile read(const std::string& path);
    static ProfileFile parse(std::string bytes);

    std::size_t sectionCount() const { return m_sections.size(); }
    // Section names in file order, unescaped; duplicates are listed as often as they occur.
    std::string_view sectionName(std::size_t index) const;
    std::optional<std::uint32_t> findSection(std::string_view name) const;
    // Calls onFound(i, section) for i in 0 .. count-1 with the section named nameAt(i), if
    // any; faster than asking one name at a time.
    template <typename NameAt, typename OnFound>
    void findEach(std::uint32_t count, const NameAt& nameAt, const OnFound& onFound) const {
        m_index.findAll(
            count, nameAt, [this](std::uint32_t i) { return sectionName(i); }, onFound);
    }
    // The value, or empty text when the section or the key is missing.
    std::string_view value(std::string_view section, std::string_view key) const;
    std::string_view value(std::uint32_t section, std::string_view key) const;

private:
    // A section's keys are found by reading its few lines again when asked for, which
    // costs less than keeping every key of a million sections apart.
    struct Section {
        std::size_t nameBegin;
        std::size_t bodyBegin;
        std::uint32_t nameLength;
        std::uint32_t bodyLength;
    };

    std::string_view slice(std::size_t begin, std::size_t length) const {
        return std::string_view(m_data, m_size).substr(begin, length);
    }
    // Finds the sections of the bytes at m_data.
    void index();

    struct Unmapper {
        std::size_t size;
        void operator()(char* data) const;
    };

    // The file's bytes, held as a private mapping of the file or as a string; section names
    // are unescaped in place.
    std::string m_owned;
    std::unique_ptr<char, Unmapper> m_mapped{nullptr, Unmapper{0}};
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::vector<Section> m_sections;
    CaseFoldIndex m_index;
};

}  // namespace moheng
