#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/profile_file.h"
#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

Strings sectionNames(const ProfileFile& file) {
    Strings names;
    for (std::size_t i = 0; i < file.sectionCount(); ++i) names.emplace_back(file.sectionName(i));
    return names;
}

TEST(ProfileFile, EscapeOfSectionNames) {
    struct Case {
        std::string name;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"a]b", "a%5Db"},
        {"100%", "100%25"},
        {"%41", "%2541"},  // a name that looks escaped already
        {"x\r\ny", "x%0D%0Ay"},
        {" lead", "%20lead"},
        {"trail\t", "trail%09"},
        {" \t ", "%20%09%20"},
        {"in side", "in side"},  // only blanks at the ends go
        {"[a=b;c", "[a=b;c"},     // harmless inside brackets
        {"\xff\xfe", "\xff\xfe"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(escapeSectionName(c.name), c.stored);
        EXPECT_EQ(unescapeSectionName(c.stored), c.name);
        const ProfileFile file = ProfileFile::parse("[" + c.stored + "]\nk=v\n");
        EXPECT_EQ(sectionNames(file), Strings{c.name});
        EXPECT_EQ(file.value(c.name, "k"), "v");
    }
}

struct Lookup {
    std::string section;
    std::string key;
    std::string value;
};

struct ParseCase {
    const char* name;
    std::string bytes;
    Strings sections;
    std::vector<Lookup> lookups;
};

// Files as an earlier run, a crash or a person may have left them.
TEST(ProfileFile, ReadsDamagedAndHandEditedFiles) {
    const std::vector<ParseCase> cases = {
        {"empty", "", {}, {{"a", "k", ""}}},
        {"no final line end", "[a]\nk=v", {"a"}, {{"a", "k", "v"}}},
        {"cut inside a section line", "[a]\nk=v\n[b", {"a"}, {{"a", "k", "v"}, {"b", "k", ""}}},
        {"cut inside a key", "[a]\nk", {"a"}, {{"a", "k", ""}}},
        {"cut inside an escape", "[a%2", {}, {}},
        {"CR LF line ends", "[a]\r\nk=v\r\n[b]\r\n", {"a", "b"}, {{"a", "k", "v"}}},
        {"blanks around everything",
         "  [ a ]  \n \t k \t = \t v w \t \n",
         {"a"},
         {{"a", "k", "v w"}}},
        {"keys before any section", "k=v\n[a]\n", {"a"}, {{"a", "k", ""}}},
        {"comments", ";[c]\n[a]\n;k=v\n k2=v2\n", {"a"}, {{"a", "k", ""}, {"a", "k2", "v2"}}},
        {"first of equal sections wins",
         "[a]\nk=1\n[A]\nk=2\nj=3\n",
         {"a", "A"},
         {{"A", "k", "1"}, {"a", "j", ""}}},
        {"first of equal keys wins", "[a]\nk=1\nK=2\n", {"a"}, {{"a", "K", "1"}}},
        {"letter case of keys", "[a]\nKey=v\n", {"a"}, {{"A", "kEY", "v"}}},
        {"value holding equals signs", "[a]\nk=x=y\n", {"a"}, {{"a", "k", "x=y"}}},
        {"empty key and value", "[a]\n=\n[b]\n=v\n", {"a", "b"}, {{"a", "", ""}, {"b", "", "v"}}},
        {"line without equals", "[a]\njunk\nk=v\n", {"a"}, {{"a", "junk", ""}, {"a", "k", "v"}}},
        {"empty name", "[]\nk=v\n", {""}, {{"", "k", "v"}}},
        {"lone bracket", "[\n]\n[a]\n", {"a"}, {}},
        {"text after the bracket", "[a] tail\n", {"a"}, {}},
        {"bracket inside a hand-written name", "[a]b]\nk=v\n", {"a]b"}, {{"a]b", "k", "v"}}},
        {"bad escapes kept as written", "[%zz%4%]\n", {"%zz%4%"}, {}},
        {"lower-case escape", "[%5d%0a]\n", {"]\n"}, {}},
        {"NUL bytes", "[a\0b]\nk=\0v\n"s, {"a\0b"s}, {{"a\0b"s, "k", "\0v"s}}},
        {"only line ends", "\n\n\r\n\n", {}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileFile file = ProfileFile::parse(c.bytes);
        EXPECT_EQ(sectionNames(file), c.sections);
        for (const Lookup& lookup : c.lookups)
            EXPECT_EQ(file.value(lookup.section, lookup.key), lookup.value)
                << "[" << lookup.section << "] " << lookup.key;
    }
}

TEST(ProfileFile, EveryTruncationGivesAPrefixOfTheSections) {
    const Strings names = {"a", "sub/b]c", " x ", "100%", "line\nbreak", "\xe4\xb8\xad"};
    std::string whole;
    for (const std::string& name : names) {
        appendSectionLine(whole, name);
        appendKeyLine(whole, "k", "v");
    }
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const Strings got = sectionNames(ProfileFile::parse(whole.substr(0, cut)));
        ASSERT_LE(got.size(), names.size()) << cut;
        EXPECT_EQ(got, Strings(names.begin(), names.begin() + got.size())) << "cut at " << cut;
    }
    EXPECT_EQ(sectionNames(ProfileFile::parse(whole)), names);
}

TEST(ProfileFile, LargeDamagedInputs) {
    // One endless line, and many sections that share one name up to letter case.
    const ProfileFile line = ProfileFile::parse(std::string(1 << 20, 'x'));
    EXPECT_EQ(line.sectionCount(), 0u);

    std::string many;
    for (int i = 0; i < 20000; ++i) many += (i % 2 ? "[AB]\nk=" : "[ab]\nk=") + std::to_string(i) + "\n";
    const ProfileFile file = ProfileFile::parse(many);
    EXPECT_EQ(file.sectionCount(), 20000u);
    EXPECT_EQ(file.value("Ab", "k"), "0");
    EXPECT_EQ(file.findSection("aB"), 0u);
}

Strings walkedNames(const std::string& path) {
    Strings names;
    forEachSectionName(path, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

// The name walk reads in blocks; lines cut by a block's end must come out whole.
TEST(ProfileFile, NameWalkAcrossBlockEnds) {
    constexpr std::size_t kBlock = 1 << 20;  // the walk's block size
    const std::string middle = "[mid%5D]\r\n";
    testing::TempTree tree;
    const std::string path = tree.path("walk.ini");
    // Every place of a block's end within the section line and at either side of it.
    for (std::size_t shift = 0; shift <= middle.size() + 1; ++shift) {
        SCOPED_TRACE(shift);
        std::string bytes = "[first]\nk=";
        bytes.append(kBlock - shift - bytes.size() - 1, 'x');
        bytes += "\n" + middle + "k=v\n[last]";
        tree.file("walk.ini", bytes);
        const Strings expected = {"first", "mid]", "last"};
        EXPECT_EQ(walkedNames(path), expected);
        EXPECT_EQ(sectionNames(ProfileFile::read(path)), expected);
    }

    // A name longer than two blocks, and a file that ends with a block, without a line end.
    // Built by appending: GCC 12 takes "text" + std::string&& in Release for an overlapping
    // copy (-Wrestrict), wrongly.
    std::string bytes = "[";
    bytes.append(2 * kBlock + 5, 'n');
    bytes += "]\n[after]\n";
    const std::size_t zs = kBlock - bytes.size() % kBlock - 8;
    bytes += "k=";
    bytes.append(zs, 'z');
    bytes += "\n[end]";
    ASSERT_EQ(bytes.size() % kBlock, 0u);
    tree.file("walk.ini", bytes);
    const Strings expected = {std::string(2 * kBlock + 5, 'n'), "after", "end"};
    EXPECT_EQ(walkedNames(path), expected);
    EXPECT_EQ(sectionNames(ProfileFile::read(path)), expected);
    EXPECT_TRUE(walkedNames(tree.path("missing.ini")).empty());
}

TEST(ProfileFile, ReadOfMissingOrOddFiles) {
    testing::TempTree tree;
    tree.folder("folder");
    EXPECT_EQ(ProfileFile::read(tree.path("missing.ini")).sectionCount(), 0u);
    EXPECT_EQ(ProfileFile::read(tree.path("folder")).sectionCount(), 0u);
    tree.file("ok.ini", "[a]\nk=v\n");
    EXPECT_EQ(ProfileFile::read(tree.path("ok.ini")).value("a", "k"), "v");
}

}  // namespace
}  // namespace moheng
