#pragma once
// Patterns that leave entries out of a listing, as a version-control ignore file writes
// them, matched on the path relative to the compared folder ("sub/x.txt"):
//
//   *        any run of characters but "/"        ?      one character but "/"
//   [abc]    one of the set; [a-z] a range;        [!a]   or [^a]: one character not in the set
//   **       as a whole part: any number of folders ("**/x", "a/**/x", "a/**")
//   \c       the character c itself ("\*", "\!", "\#", "\ ")
//   /x       anchored: matches at the top only; any "/" but a trailing one anchors too
//   x        without "/": matches a name at any depth
//   x/       folders only
//   !x       takes back what an earlier pattern left out; the last matching pattern decides
//
// A folder left out is never opened, so nothing below it can be taken back. Characters
// are UTF-8 where the bytes are valid, single bytes elsewhere; matching is case-sensitive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moheng {

// The version-control and cache folders that --exclude-vcs leaves out.
inline constexpr std::string_view kVersionControlPatterns[] = {
    ".git/", ".hg/", ".svn/", "__pycache__/", "node_modules/",
};

class ExcludeRules {
public:
    // Adds a pattern; false, and nothing added, for one that can match nothing (empty,
    // "!", "/").
    bool add(std::string_view pattern);

    bool empty() const { return m_rules.empty(); }
    // Whether the entry at this relative path (no leading "/") is left out.
    bool excludes(std::string_view relativePath, bool isFolder) const;
    // Whether a walk leaves out the file at this relative path: the file itself, or a
    // folder above it, which the walk would never have opened.
    bool excludesFile(std::string_view relativePath) const;

private:
    struct Token {
        enum Kind : std::uint8_t { Char, AnyChar, Star, Set };
        Kind kind;
        bool negated = false;              // Set
        char32_t ch = 0;                   // Char
        std::vector<char32_t> ranges{};    // Set: first, last, first, last, ...
    };
    // One part of a pattern between "/"; a "**" part is marked apart.
    struct Part {
        bool anyFolders = false;
        std::vector<Token> tokens;
    };
    struct Rule {
        bool negated = false;
        bool foldersOnly = false;
        bool anchored = false;  // matched on the whole path, else on the last name
        std::vector<Part> parts;
    };

    static bool parseSet(std::string_view text, std::size_t& at, std::vector<Token>& tokens);
    static bool matchOne(const Token& token, std::string_view name, std::size_t& at);
    static bool matchPart(const Part& part, std::string_view name);
    static bool matchParts(const std::vector<Part>& parts, std::size_t partIndex,
                           std::string_view path);
    static bool matches(const Rule& rule, std::string_view path, bool isFolder);

    std::vector<Rule> m_rules;
};

// The patterns of an exclude file: one a line, "#" lines and blank lines skipped, a CR
// before the line end and trailing unescaped spaces dropped.
std::vector<std::string> patternsFromText(std::string_view text);

// Reads an exclude file; nullopt when it cannot be read.
std::optional<std::vector<std::string>> readPatternFile(const std::string& path);

}  // namespace moheng
