#pragma once
// Patterns that leave entries out of a listing, as a version-control ignore file writes
// them, matched on the path relative to the compared folder ("sub/x.txt"):
//
//   *        any run of characters but "/"        ?      one character but "/"
//   [abc]    one of the set; [a-z] a range;        [!a]   or [^a]: one character not in the set
//   [[:upper:]] and the other POSIX classes inside a set, for ASCII characters
//   **       as a whole part: any number of folders ("**/x", "a/**/x", "a/**")
//   \c       the character c itself ("\*", "\!", "\#", "\ ")
//   /x       anchored: matches at the top only; any "/" but a trailing one anchors too
//   x        without "/": matches a name at any depth
//   x/       folders only
//   !x       takes back what an earlier pattern left out; the last matching pattern decides
//
// A folder left out is never opened, so nothing below it can be taken back. Characters
// are UTF-8 where the bytes are valid, single bytes elsewhere; matching is case-sensitive.
//
// Threads: once every pattern is added, excludes() may run on several threads at once
// (its scratch space is per thread); adding patterns needs the rules to themselves.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moheng {

// The version-control and cache folders that --exclude-vcs leaves out.
inline constexpr std::string_view kVersionControlPatterns[] = {
    ".git/", ".hg/", ".svn/", "__pycache__/", "node_modules/",
};

// A pattern is a path at most; a longer one is refused rather than matched (it may come
// from someone else's saved snapshot).
inline constexpr std::size_t kMaxPatternBytes = 4096;

// Matching costs at most the pattern's length times the path's, "**" included; patterns
// that are a plain name, a plain path or "*" and a plain ending are looked up rather than
// tried one by one, so many thousands of them cost little more than a few.
class ExcludeRules {
public:
    // Adds a pattern; false, and nothing added, for one that can match nothing (empty,
    // "!", "/") or is longer than kMaxPatternBytes.
    bool add(std::string_view pattern);
    // Once a stop is requested, every entry counts as left out, so that a walk ends its
    // folder at once instead of matching on.
    void setStop(std::stop_token stop) { m_stop = std::move(stop); }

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
        bool negated = false;            // Set
        char32_t ch = 0;                 // Char
        std::vector<char32_t> ranges{};  // Set: first, last, first, last, ...
        std::uint16_t classes = 0;       // Set: "[:alpha:]" and the like, one bit each
        bool matchesNothing = false;     // Set: names a class that does not exist
    };
    // One part of a pattern between "/"; a "**" part is marked apart.
    struct Part {
        bool anyFolders = false;
        std::vector<Token> tokens;
        bool literal = true;  // characters only: it matches exactly its own bytes
        std::string bytes;    // those bytes, when literal
    };
    struct Rule {
        bool negated = false;
        bool foldersOnly = false;
        bool anchored = false;    // matched on the whole path, else on the last name
        bool anyFolders = false;  // holds a "**" part
        std::vector<Part> parts;
    };

    static bool parseSet(std::string_view text, std::size_t& at, std::vector<Token>& tokens);
    static bool matchOne(const Token& token, std::string_view name, std::size_t& at);
    static bool matchPart(const Part& part, std::string_view name);
    static bool matchParts(const std::vector<Part>& parts, std::string_view path);
    static bool matches(const Rule& rule, std::string_view path, bool isFolder);

    // The last rule of a looked-up kind with a key, for any entry and for folders only.
    struct Latest {
        std::int64_t any = -1;
        std::int64_t foldersOnly = -1;
    };
    static void note(Latest& latest, const Rule& rule, std::size_t index);

    // Looked up by a view of the path, without making a string of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using LatestByText = std::unordered_map<std::string, Latest, TextHash, std::equal_to<>>;

    std::vector<Rule> m_rules;
    LatestByText m_byName;                     // "name"
    LatestByText m_byPath;                     // "/a/b", "a/b"
    LatestByText m_byEnding;                   // "*.log"
    std::vector<std::size_t> m_endingLengths;  // of m_byEnding's keys, once each
    // The other rules are tried one by one, in order, but only those whose text can begin
    // and end as the path does: kept by the plain bytes they begin with (up to 8), else by
    // those they end with.
    struct Candidate {
        std::size_t index;
        std::uint8_t suffixLength;
        char suffix[8];
    };
    using Indices = std::vector<Candidate>;
    struct ByText {
        std::unordered_map<std::string, Indices, TextHash, std::equal_to<>> lists;
        std::vector<std::size_t> lengths;  // of the keys, once each
        void add(std::string key, const Candidate& candidate);
    };
    ByText m_triedByNameStart;  // rules on the last name, by its first bytes
    ByText m_triedByPathStart;  // rules on the whole path, by its first bytes
    ByText m_triedByEnd;        // rules that begin with no plain byte, by the name's last
    Indices m_triedAny;         // neither known
    // The latest index above last among the list's rules that match, else last.
    std::int64_t latestMatch(const Indices& list, std::int64_t last, std::string_view path,
                             std::string_view name, bool isFolder) const;
    void latestMatch(const ByText& byText, std::string_view text, bool fromEnd, std::int64_t& last,
                     std::string_view path, std::string_view name, bool isFolder) const;
    std::stop_token m_stop;
};

// Why a pattern cannot be used: it can match nothing (empty, "!", "/"), or it is longer
// than kMaxPatternBytes. Front ends word it in their own language.
enum class PatternFault { None, MatchesNothing, TooLong };
PatternFault patternFault(std::string_view pattern);

// The patterns of an exclude file, and the line (from 1) each stood on.
struct PatternLines {
    std::vector<std::string> patterns;
    std::vector<std::size_t> lines;
};

// The patterns of an exclude file: one a line, "#" lines and blank lines skipped, a
// byte-order mark at the start, a CR before the line end and trailing unescaped spaces
// dropped.
PatternLines patternsFromText(std::string_view text);

// Unreadable: error says why (ENOENT for a missing file); NotRegular: a folder, a device,
// a pipe or a socket; TooLarge: past the bound that ends a wrong file early.
enum class PatternFileFault { None, Unreadable, NotRegular, TooLarge };
inline constexpr std::size_t kMaxPatternFileBytes = std::size_t{16} << 20;

struct PatternFile {
    PatternLines read;
    PatternFileFault fault = PatternFileFault::None;
    int error = 0;
};

// Reads an exclude file; its patterns only when fault is None.
PatternFile readPatternFile(const std::string& path);

}  // namespace moheng
