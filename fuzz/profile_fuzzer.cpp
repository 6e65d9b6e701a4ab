// Feeds arbitrary bytes to the profile-file reader and checks what must hold for any
// input: every section is found by its own name, as the first section of that name;
// escaped names come back exactly; names written as sections read back as written,
// none adding a section or a key.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/profile_file.h"

namespace {

using moheng::ProfileFile;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

bool sameName(std::string_view a, std::string_view b) {
    return moheng::equalsIgnoringAsciiCase(a, b);
}

// The input as a file, whatever it holds.
void readAsFile(std::string_view input) {
    const ProfileFile file = ProfileFile::parse(std::string(input));
    const std::size_t count = file.sectionCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = file.sectionName(i);
        const auto found = file.findSection(name);
        check(found.has_value(), "a section is found by its own name");
        check(*found <= i && sameName(file.sectionName(*found), name),
              "the section found matches and comes no later");
        if (count <= 64) {
            for (std::size_t j = 0; j < *found; ++j)
                check(!sameName(file.sectionName(j), name), "the first match is found");
        }
        check(file.value(name, "k") == file.value(*found, "k"), "lookups by name and index agree");
    }
    check(file.sectionName(count).empty(), "a name past the end is empty");
    check(file.value(static_cast<std::uint32_t>(count), "k").empty(), "a value past the end is empty");
}

// The input as one name: the escape must survive the reader's syntax.
void escapeRoundTrip(std::string_view input) {
    const std::string escaped = moheng::escapeSectionName(input);
    check(moheng::unescapeSectionName(escaped) == input, "the escape round-trips");
    check(escaped.find_first_of("]\r\n") == std::string::npos, "no ] or line break is left");
    if (!escaped.empty()) {
        check(escaped.front() != ' ' && escaped.front() != '\t', "no leading blank is left");
        check(escaped.back() != ' ' && escaped.back() != '\t', "no trailing blank is left");
    }
}

// The input split into names at its first byte, written as a file of sections.
void writeAndReadBack(std::string_view input) {
    if (input.empty()) return;
    const char separator = input.front();
    input.remove_prefix(1);
    std::vector<std::string_view> names;
    for (std::size_t from = 0;;) {
        const std::size_t at = input.find(separator, from);
        names.push_back(input.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }

    std::string bytes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        moheng::appendSectionLine(bytes, names[i]);
        moheng::appendKeyLine(bytes, "k", std::to_string(i));
    }
    const ProfileFile file = ProfileFile::parse(bytes);
    check(file.sectionCount() == names.size(), "one section per name");
    for (std::size_t i = 0; i < names.size() && i < file.sectionCount(); ++i) {
        check(file.sectionName(i) == names[i], "names read back as written");
        const auto index = static_cast<std::uint32_t>(i);
        check(file.value(index, "k") == std::to_string(i), "each section keeps its own key");
        const auto found = file.findSection(names[i]);
        check(found.has_value() && file.value(names[i], "k") == std::to_string(*found),
              "a name finds its section");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    readAsFile(input);
    escapeRoundTrip(input);
    writeAndReadBack(input);
    return 0;
}
