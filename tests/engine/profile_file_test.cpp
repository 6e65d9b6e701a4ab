#include "engine/snapshot/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "tests/engine/jobs_test_util.h"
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
        {"plain.txt", "plain.txt"}, {"a]b", "a%5Db"},
        {"100%", "100%25"},         {"%41", "%2541"},  // a name that looks escaped already
        {"x\r\ny", "x%0D%0Ay"},     {" lead", "%20lead"},
        {"trail\t", "trail%09"},    {" \t ", "%20%09%20"},
        {"in side", "in side"},  // only blanks at the ends go
        {"[a=b;c", "[a=b;c"},    // harmless inside brackets
        {"\xff\xfe", "\xff\xfe"},   {"", ""},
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

// The escape searches names many bytes at a time; a byte to escape must be found at
// every place of a word, and bytes near it must not be taken for one.
TEST(ProfileFile, EscapeFindsEveryByteAtEveryPlace) {
    const std::string special = "%]\r\n";
    const std::string nearMisses = "$&\\^\x0c\x0e\xa5\xdd";
    for (const char c : special + nearMisses) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string name(24, 'a');
            name[at] = c;
            std::string expected = name;
            if (special.find(c) != std::string::npos) {
                const char hex[] = "0123456789ABCDEF";
                const auto byte = static_cast<unsigned char>(c);
                expected = name.substr(0, at) + '%' + hex[byte >> 4] + hex[byte & 15] +
                           name.substr(at + 1);
            }
            EXPECT_EQ(escapeSectionName(name), expected) << int(c) << " at " << at;
            EXPECT_EQ(unescapeSectionName(escapeSectionName(name)), name);
        }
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
         "[a]\nk=1\n[a]\nk=2\nj=3\n",
         {"a", "a"},
         {{"a", "k", "1"}, {"a", "j", ""}}},
        {"letter case makes two sections",
         "[a]\nk=1\n[A]\nk=2\nj=3\n",
         {"a", "A"},
         {{"a", "k", "1"}, {"A", "k", "2"}, {"A", "j", "3"}, {"a", "j", ""}}},
        {"first of equal keys wins", "[a]\nk=1\nK=2\n", {"a"}, {{"a", "K", "1"}}},
        {"letter case of keys", "[a]\nKey=v\n", {"a"}, {{"a", "kEY", "v"}, {"A", "key", ""}}},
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
        // Its own names, looked up in order, find the first of equal sections.
        std::vector<std::optional<std::uint32_t>> found;
        file.findEach(
            static_cast<std::uint32_t>(file.sectionCount()),
            [&](std::uint32_t i) { return file.sectionName(i); },
            [&](std::uint32_t, std::optional<std::uint32_t> section) { found.push_back(section); });
        for (std::uint32_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(found[i], file.findSection(file.sectionName(i))) << i;
        // Every key of a section asked at once answers as each asked alone.
        for (std::uint32_t section = 0; section < file.sectionCount(); ++section) {
            std::vector<std::string_view> keys;
            for (const Lookup& lookup : c.lookups) keys.push_back(lookup.key);
            keys.resize(std::min(keys.size(), ProfileFile::kMaxKeysAtOnce));
            std::vector<std::string_view> got(keys.size());
            file.values(section, keys.data(), got.data(), keys.size());
            for (std::size_t k = 0; k < keys.size(); ++k)
                EXPECT_EQ(got[k], file.value(section, keys[k])) << section << " " << keys[k];
        }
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
    // One long line, and many sections under two names that differ in letter case only.
    const ProfileFile line = ProfileFile::parse(std::string(1 << 20, 'x'));
    EXPECT_EQ(line.status(), ReadStatus::Read);
    EXPECT_EQ(line.sectionCount(), 0u);

    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += (i % 2 ? "[AB]\nk=" : "[ab]\nk=") + std::to_string(i) + "\n";
    const ProfileFile file = ProfileFile::parse(many);
    EXPECT_EQ(file.sectionCount(), 20000u);
    EXPECT_EQ(file.value("ab", "k"), "0");
    EXPECT_EQ(file.value("AB", "k"), "1");
    EXPECT_EQ(file.findSection("AB"), 1u);
    EXPECT_FALSE(file.findSection("aB").has_value());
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
}

const char* statusName(ReadStatus status) {
    switch (status) {
        case ReadStatus::Read:
            return "Read";
        case ReadStatus::Missing:
            return "Missing";
        case ReadStatus::Failed:
            return "Failed";
        case ReadStatus::Stopped:
            return "Stopped";
    }
    return "?";
}

// What both readers make of a file: the status and the names, which must agree.
struct Outcome {
    ReadStatus status;
    Strings names;
};

Outcome readBothWays(const std::string& path, std::stop_token stop = {}) {
    const ProfileFile file = ProfileFile::read(path, stop);
    Strings walked;
    const ReadStatus walkStatus = forEachSectionName(
        path, [&](std::string_view name) { walked.emplace_back(name); }, stop);
    EXPECT_EQ(statusName(walkStatus), statusName(file.status())) << path;
    // A file not read whole has no names at all, however much of it was read.
    if (file.status() != ReadStatus::Read) {
        EXPECT_EQ(file.sectionCount(), 0u) << path;
    }
    return {file.status(), sectionNames(file)};
}

// Files that cannot be read whole must never look like empty ones; none may block or
// fill memory.
TEST(ProfileFile, ReadOfMissingOddAndOversizedFiles) {
    testing::TempTree tree;
    tree.folder("folder");
    tree.file("ok.ini", "[a]\nk=v\n");
    tree.file("empty.ini", "");
    ASSERT_EQ(::mkfifo(tree.path("fifo.ini").c_str(), 0644), 0);
    tree.link("zero.ini", "/dev/zero");
    tree.link("random.ini", "/dev/urandom");
    tree.link("dangling.ini", tree.path("nothing"));

    // A line of exactly the longest length is read; one byte more is refused, at the
    // end of the file as well as before a line end.
    const std::string longest(kMaxLineBytes - 2, 'n');
    tree.file("longest.ini", "[" + longest + "]\n[b]\n");
    tree.file("too-long.ini", "[a]\n[" + longest + "x]\n[b]\n");
    tree.file("too-long-last.ini", "[a]\n" + std::string(kMaxLineBytes + 1, 'k'));
    // Likewise a section's body: its lines up to the next section line.
    std::string body;
    while (body.size() + 1024 < kMaxSectionBytes) body += "k=" + std::string(1021, 'v') + "\n";
    body += std::string(kMaxSectionBytes - body.size(), ';');
    tree.file("largest-section.ini", "[a]\n" + body + "\n[b]\n");
    tree.file("too-large-section.ini", "[a]\n" + body + ";\n[b]\n");

    struct Case {
        const char* file;
        ReadStatus status;
        Strings names;
    };
    const std::vector<Case> cases = {
        {"ok.ini", ReadStatus::Read, {"a"}},
        {"empty.ini", ReadStatus::Read, {}},
        {"missing.ini", ReadStatus::Missing, {}},
        {"dangling.ini", ReadStatus::Missing, {}},
        {"folder", ReadStatus::Failed, {}},
        {"fifo.ini", ReadStatus::Failed, {}},
        {"zero.ini", ReadStatus::Failed, {}},
        {"random.ini", ReadStatus::Failed, {}},
        {"longest.ini", ReadStatus::Read, {longest, "b"}},
        {"too-long.ini", ReadStatus::Failed, {}},
        {"too-long-last.ini", ReadStatus::Failed, {}},
        {"largest-section.ini", ReadStatus::Read, {"a", "b"}},
        {"too-large-section.ini", ReadStatus::Failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome got = readBothWays(tree.path(c.file));
        EXPECT_STREQ(statusName(got.status), statusName(c.status));
        EXPECT_EQ(got.names, c.names);
    }
}

// A large file's pages are let go of as it is read and looked up; every name and value
// must read the same afterwards, in file order and out of it.
TEST(ProfileFile, ALargeFileReadsTheSameAfterItsPagesAreLetGo) {
    testing::TempTree tree;
    constexpr int kSections = 600000;  // more than 16 MiB, and many look-ups per release
    std::string bytes;
    for (int i = 0; i < kSections; ++i) {
        appendSectionLine(bytes, "folder/section-" + std::to_string(i));
        appendKeyLine(bytes, "k", std::to_string(i * 7));
    }
    ASSERT_GT(bytes.size(), std::size_t{16} << 20);
    tree.file("large.ini", bytes);
    const ProfileFile file = ProfileFile::read(tree.path("large.ini"));
    ASSERT_EQ(file.sectionCount(), std::size_t{kSections});
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < kSections; ++n) {
            const int i = pass == 0 ? n : static_cast<int>((std::int64_t{n} * 7919) % kSections);
            const std::string name = "folder/section-" + std::to_string(i);
            ASSERT_EQ(file.sectionName(static_cast<std::size_t>(i)), name);
            ASSERT_EQ(file.value(name, "k"), std::to_string(i * 7));
        }
    }
}

TEST(ProfileFile, AFileTheUserMayNotReadFails) {
    testing::TempTree tree;
    tree.file("locked.ini", "[a]\nk=v\n");
    ::chmod(tree.path("locked.ini").c_str(), 0);
    const testing::ChildResult child = testing::runUnprivileged(tree, [&] {
        std::string out;
        const ProfileFile file = ProfileFile::read(tree.path("locked.ini"));
        out += statusName(file.status());
        out += " ";
        out += statusName(forEachSectionName(tree.path("locked.ini"), [](std::string_view) {}));
        return out;
    });
    if (!child.ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(child.output, "Failed Failed");
}

TEST(ProfileFile, AStopRequestEndsEveryRead) {
    testing::TempTree tree;
    std::string bytes;
    for (int i = 0; i < 100000; ++i) appendSectionLine(bytes, "section " + std::to_string(i));
    tree.file("big.ini", bytes);
    const std::string path = tree.path("big.ini");

    std::stop_source asked;
    asked.request_stop();
    const Outcome got = readBothWays(path, asked.get_token());
    EXPECT_STREQ(statusName(got.status), "Stopped");
    EXPECT_TRUE(got.names.empty());

    // Asked while the walk is under way: no batch follows the one that asked.
    std::stop_source midway;
    int batches = 0;
    const ReadStatus status = forEachSectionNameBatch(
        path,
        [&](const TextList&) {
            ++batches;
            midway.request_stop();
        },
        midway.get_token());
    EXPECT_STREQ(statusName(status), "Stopped");
    EXPECT_EQ(batches, 1);
    EXPECT_STREQ(statusName(forEachSectionNameBatch(path, [](const TextList&) {})), "Read");
}

TEST(ProfileFile, AnExceptionFromTheCallerEndsTheWalkAsFailed) {
    testing::TempTree tree;
    tree.file("a.ini", "[a]\n[b]\n");
    const ReadStatus status =
        forEachSectionName(tree.path("a.ini"), [](std::string_view) { throw std::bad_alloc(); });
    EXPECT_STREQ(statusName(status), "Failed");
}

}  // namespace
}  // namespace moheng
