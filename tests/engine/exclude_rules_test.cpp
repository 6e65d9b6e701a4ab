#include "engine/walk/exclude_rules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace moheng {
namespace {

struct MatchCase {
    std::vector<std::string> patterns;
    std::string path;
    bool isFolder;
    bool excluded;
};

TEST(ExcludeRulesTest, MatchesAsTheHelpSays) {
    const std::vector<MatchCase> cases = {
        // A name without "/" matches at any depth, and only a whole name.
        {{"build"}, "build", true, true},
        {{"build"}, "a/b/build", false, true},
        {{"build"}, "a/build.txt", false, false},
        {{"build"}, "rebuild", false, false},
        // "*" and "?" stop at "/" and match any other character, a dot first too.
        {{"*.o"}, "src/x.o", false, true},
        {{"*.o"}, ".o", false, true},
        {{"*.o"}, "x.oo", false, false},
        {{"a*b*c"}, "aXbYbZc", false, true},
        {{"a*b*c"}, "aXbYbZ", false, false},
        {{"src/*.o"}, "src/x/y.o", false, false},
        {{"?.txt"}, "a.txt", false, true},
        {{"?.txt"}, "ab.txt", false, false},
        {{"?.txt"}, "文.txt", false, true},  // one character of three bytes
        {{"?"}, "\xff", false, true},        // a byte that is no UTF-8
        // An overlong form or a surrogate is no character: each of its bytes is one.
        {{"?"}, "\xc0\xaf", false, false},
        {{"??"}, "\xc0\xaf", false, true},
        {{"?"}, "\xed\xa0\x80", false, false},
        {{"???"}, "\xed\xa0\x80", false, true},
        // Sets, ranges, negated sets, "]" first in a set, an unclosed "[" as itself.
        {{"[ab].txt"}, "b.txt", false, true},
        {{"[ab].txt"}, "c.txt", false, false},
        {{"x[0-9]"}, "x7", false, true},
        {{"x[!0-9]"}, "x7", false, false},
        {{"x[^0-9]"}, "xa", false, true},
        {{"[]]"}, "]", false, true},
        {{"[文字]"}, "字", false, true},
        {{"a[b"}, "a[b", false, true},
        // POSIX classes inside a set, for ASCII characters; a class of no known name
        // matches nothing.
        {{"a[[:space:]]b"}, "a b", false, true},
        {{"a[[:space:]]b"}, "a_b", false, false},
        {{"[[:upper:]]*"}, "Readme", false, true},
        {{"[[:upper:]]*"}, "readme", false, false},
        {{"x[![:digit:]]"}, "x7", false, false},
        {{"x[![:digit:]]"}, "xa", false, true},
        {{"[[:alpha:][:digit:]_]"}, "_", false, true},
        {{"[[:alpha:]]"}, "文", false, false},
        {{"[[:xdigit:]]"}, "F", false, true},
        {{"[[:punct:]]"}, "!", false, true},
        {{"[[:nope:]]"}, ":", false, false},
        // Escapes.
        {{"\\*"}, "*", false, true},
        {{"\\*"}, "x", false, false},
        {{"\\!keep"}, "!keep", false, true},
        // "/" anchors to the top: leading, or inside.
        {{"/top.txt"}, "top.txt", false, true},
        {{"/top.txt"}, "sub/top.txt", false, false},
        {{"doc/*.md"}, "doc/a.md", false, true},
        {{"doc/*.md"}, "x/doc/a.md", false, false},
        // "**" as a whole part: any number of folders, none included.
        {{"**/cache"}, "cache", true, true},
        {{"**/cache"}, "a/b/cache", true, true},
        {{"a/**/z"}, "a/z", false, true},
        {{"a/**/z"}, "a/b/c/z", false, true},
        {{"a/**/z"}, "b/a/z", false, false},
        {{"a/**"}, "a/x", false, true},
        {{"a/**"}, "a", true, false},
        {{"**"}, "anything", false, true},
        {{"a**b"}, "aXb", false, true},  // not a whole part: as "*"
        {{"a**b"}, "a/b", false, false},
        // A trailing "/" matches folders only.
        {{"out/"}, "out", true, true},
        {{"out/"}, "out", false, false},
        {{"out/"}, "x/out", true, true},
        {{"/out/"}, "x/out", true, false},
        // "!" takes back; the last matching pattern decides.
        {{"*.log", "!keep.log"}, "keep.log", false, false},
        {{"*.log", "!keep.log"}, "other.log", false, true},
        {{"!keep.log", "*.log"}, "keep.log", false, true},
        // The last match decides across every kind of pattern: a plain name, a plain
        // path, "*" and an ending, and the rest.
        {{"keep.log", "!*.log"}, "keep.log", false, false},
        {{"!*.log", "keep.log"}, "keep.log", false, true},
        {{"a/b.txt", "!*.txt"}, "a/b.txt", false, false},
        {{"*.txt", "!/a/b.txt"}, "a/b.txt", false, false},
        {{"*.txt", "!/a/b.txt"}, "x/a/b.txt", false, true},
        {{"x?.txt", "!x1.txt"}, "x1.txt", false, false},
        {{"!x1.txt", "x?.txt"}, "x1.txt", false, true},
        {{"out/", "!out"}, "out", true, false},
        {{"!out", "out/"}, "out", true, true},
        {{"!out", "out/"}, "out", false, false},
        {{"*"}, "anything", false, true},
        {{"*文"}, "中文", false, true},
        {{"*文"}, "中文字", false, false},
        // "**" parts in any number, next to each other too.
        {{"**/**/x"}, "x", false, true},
        {{"a/**/**/x"}, "a/b/c/x", false, true},
        {{"a/**/b/**/x"}, "a/b/x", false, true},
        {{"a/**/b/**/x"}, "a/c/x", false, false},
        {{"**/a/**"}, "q/a/r/s", false, true},
        {{"**/a/**"}, "q/a", true, false},
        // Case matters, as names on Linux do.
        {{"*.TXT"}, "a.txt", false, false},
        // No pattern leaves out nothing.
        {{}, "a", false, false},
    };
    for (const MatchCase& c : cases) {
        ExcludeRules rules;
        std::string shown;
        for (const std::string& pattern : c.patterns) {
            ASSERT_TRUE(rules.add(pattern)) << pattern;
            shown += pattern + " ";
        }
        EXPECT_EQ(rules.excludes(c.path, c.isFolder), c.excluded)
            << "patterns " << shown << "path " << c.path << (c.isFolder ? " (folder)" : "");
    }
}

// Every "**" of a long run could once split the path anew, so that one file under 40
// folders took minutes; the answer comes as the parts of the path times the parts of the
// pattern, so these finish at all only when matching is no longer exponential.
TEST(ExcludeRulesTest, ManyDoubleStarsOnADeepPath) {
    std::string deep;
    for (int i = 0; i < 60; ++i) deep += "d" + std::to_string(i) + "/";
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "**/";
    ExcludeRules rules;
    ASSERT_TRUE(rules.add(pattern + "x"));
    EXPECT_TRUE(rules.excludes(deep + "x", false));
    EXPECT_FALSE(rules.excludes(deep + "y", false));
    ExcludeRules anchored;
    ASSERT_TRUE(anchored.add("d0/" + pattern + "d59/" + pattern + "nothing"));
    EXPECT_FALSE(anchored.excludes(deep + "x", false));
    EXPECT_TRUE(anchored.excludes(deep + "nothing", false));
}

// A pattern longer than a path is refused; once a stop is requested every entry counts as
// left out, so that a walk ends its folder without matching on.
TEST(ExcludeRulesTest, RefusesOverlongPatternsAndHonoursAStop) {
    ExcludeRules rules;
    EXPECT_FALSE(rules.add(std::string(kMaxPatternBytes + 1, 'a')));
    EXPECT_TRUE(rules.add(std::string(kMaxPatternBytes, 'a')));
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(rules.add("x" + std::to_string(i) + "*y"));
    EXPECT_FALSE(rules.excludes("other", false));
    std::stop_source stop;
    rules.setStop(stop.get_token());
    EXPECT_FALSE(rules.excludes("other", false));
    stop.request_stop();
    EXPECT_TRUE(rules.excludes("other", false));
}

TEST(ExcludeRulesTest, RefusesPatternsThatMatchNothing) {
    for (const char* pattern : {"", "!", "/", "//", "!/"}) {
        ExcludeRules rules;
        EXPECT_FALSE(rules.add(pattern)) << pattern;
        EXPECT_TRUE(rules.empty());
    }
}

TEST(ExcludeRulesTest, VersionControlGroupLeavesOutThoseFoldersOnly) {
    ExcludeRules rules;
    for (const std::string_view pattern : kVersionControlPatterns) ASSERT_TRUE(rules.add(pattern));
    EXPECT_TRUE(rules.excludes(".git", true));
    EXPECT_TRUE(rules.excludes("web/node_modules", true));
    EXPECT_TRUE(rules.excludes("a/__pycache__", true));
    EXPECT_FALSE(rules.excludes(".gitignore", false));
    EXPECT_FALSE(rules.excludes(".git", false));  // a file of that name stays
}

TEST(ExcludeRulesTest, PatternFileSkipsCommentsBlankLinesAndLineEndJunk) {
    const PatternLines read =
        patternsFromText("# comment\n*.o\r\n\n   \nbuild/  \nname\\ \n\\#hash\nlast");
    EXPECT_EQ(read.patterns,
              (std::vector<std::string>{"*.o", "build/", "name\\ ", "\\#hash", "last"}));
    // Each pattern keeps the line it stood on, for a refusal to point at.
    EXPECT_EQ(read.lines, (std::vector<std::size_t>{2, 5, 6, 7, 8}));
    // A byte-order mark before the first pattern; "foo\\ " is "foo\\" (an escaped
    // backslash, then a space to drop), "foo\\\ " keeps its escaped space.
    EXPECT_EQ(patternsFromText("\xEF\xBB\xBF*.o\nfoo\\\\ \nbar\\\\\\  \n").patterns,
              (std::vector<std::string>{"*.o", "foo\\\\", "bar\\\\\\ "}));
    ExcludeRules rules;
    ASSERT_TRUE(rules.add(patternsFromText("foo\\\\ \n").patterns.front()));
    EXPECT_TRUE(rules.excludes("foo\\", false));
    EXPECT_FALSE(rules.excludes("foo\\ ", false));
}

TEST(ExcludeRulesTest, PatternFileSaysWhyItCannotBeRead) {
    testing::TempTree tree;
    tree.file("ignore", "a\n#b\nc/\n");
    tree.folder("folder");
    tree.file("large", std::string(kMaxPatternFileBytes + 1, 'x'));
    const PatternFile ignore = readPatternFile(tree.path("ignore"));
    EXPECT_EQ(ignore.fault, PatternFileFault::None);
    EXPECT_EQ(ignore.read.patterns, (std::vector<std::string>{"a", "c/"}));
    EXPECT_EQ(ignore.read.lines, (std::vector<std::size_t>{1, 3}));
    const PatternFile missing = readPatternFile(tree.path("missing"));
    EXPECT_EQ(missing.fault, PatternFileFault::Unreadable);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(readPatternFile(tree.path("folder")).fault, PatternFileFault::NotRegular);
    const PatternFile large = readPatternFile(tree.path("large"));
    EXPECT_EQ(large.fault, PatternFileFault::TooLarge);
    EXPECT_TRUE(large.read.patterns.empty());
}

TEST(ExcludeRulesTest, PatternFaultTellsNothingMatchedFromTooLong) {
    EXPECT_EQ(patternFault("*.o"), PatternFault::None);
    EXPECT_EQ(patternFault(std::string(kMaxPatternBytes, 'a')), PatternFault::None);
    for (const std::string_view nothing : {"", "!", "/", "!/"})
        EXPECT_EQ(patternFault(nothing), PatternFault::MatchesNothing) << nothing;
    EXPECT_EQ(patternFault(std::string(kMaxPatternBytes + 1, 'a')), PatternFault::TooLong);
}

}  // namespace
}  // namespace moheng
