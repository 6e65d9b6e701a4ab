// Feeds arbitrary bytes to the profile-file reader and checks what must hold for any
// input: every section is found by its own name, as the first section of that name; the
// file reader, the block-wise name walk and the in-memory parser agree; escaped names
// come back exactly; names written as sections read back as written, none adding a
// section or a key; a section is found by its exact name only.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/snapshot/profile_file.h"

namespace {

using moheng::ProfileFile;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// The name with the case of its first ASCII letter turned, or the name itself.
std::string otherCase(std::string_view name) {
    std::string turned(name);
    for (char& c : turned) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            c = static_cast<char>(c ^ 0x20);
            break;
        }
    }
    return turned;
}

// The input as a file on disk (in memory, as a memfd), through the two file readers.
void readFromFile(std::string_view input, const ProfileFile& parsed) {
    static const int fd = ::memfd_create("profile", 0);
    if (fd < 0) return;
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    const ProfileFile file = ProfileFile::read(path);
    check(file.status() == parsed.status(), "read and parse agree on the status");
    check(file.sectionCount() == parsed.sectionCount(), "read and parse find the same sections");
    for (std::size_t i = 0; i < file.sectionCount(); ++i) {
        check(file.sectionName(i) == parsed.sectionName(i), "read and parse agree on names");
        const auto index = static_cast<std::uint32_t>(i);
        check(file.value(index, "k") == parsed.value(index, "k"), "read and parse agree on values");
    }

    // The walk takes a large block buffer, which costs ASan far more than the walk
    // itself; a quarter of the inputs (by length) keep the fuzzer fast.
    if (input.size() % 4 != 0) return;
    std::size_t walked = 0;
    const moheng::ReadStatus status = moheng::forEachSectionName(path, [&](std::string_view name) {
        check(walked < parsed.sectionCount() && name == parsed.sectionName(walked),
              "the name walk gives the parsed names in order");
        ++walked;
    });
    check(status == parsed.status(), "the name walk and parse agree on the status");
    check(walked == parsed.sectionCount(), "the name walk gives every name");
}

// The input as a file, whatever it holds.
void readAsFile(std::string_view input) {
    const ProfileFile file = ProfileFile::parse(std::string(input));
    readFromFile(input, file);
    const std::size_t count = file.sectionCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = file.sectionName(i);
        const auto found = file.findSection(name);
        check(found.has_value(), "a section is found by its own name");
        check(*found <= i && file.sectionName(*found) == name,
              "the section found matches and comes no later");
        if (count <= 64) {
            for (std::size_t j = 0; j < *found; ++j)
                check(file.sectionName(j) != name, "the first match is found");
        }
        check(file.value(name, "k") == file.value(*found, "k"), "lookups by name and index agree");
        check(file.value(*found, "k") == file.value(*found, "K"), "keys match in any letter case");
        const std::string turned = otherCase(name);
        const auto other = file.findSection(turned);
        check(!other || file.sectionName(*other) == turned, "letter case counts in section names");
    }
    check(file.sectionName(count).empty(), "a name past the end is empty");
    check(file.value(static_cast<std::uint32_t>(count), "k").empty(),
          "a value past the end is empty");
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
