#include "engine/walk/exclude_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/base/unicode_text.h"
#include "engine/platform/file_descriptor.h"

namespace moheng {
namespace {

// Above every code point, so that a byte that is no valid UTF-8 matches only itself.
constexpr char32_t kRawByte = 0x110000;

// The character at text[at], and its length in bytes; a byte that starts no valid UTF-8
// sequence (an overlong form, a surrogate) is a character of its own.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    const Utf8Char c = decodeUtf8(text.substr(at));
    if (c.length == 0) {
        length = 1;
        return kRawByte + static_cast<unsigned char>(text[at]);
    }
    length = c.length;
    return c.code;
}

// The character at pattern[at], an escape taken as the character it escapes.
char32_t patternChar(std::string_view pattern, std::size_t& at) {
    if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
    std::size_t length = 1;
    const char32_t value = decode(pattern, at, length);
    at += length;
    return value;
}

constexpr std::string_view kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                            "lower", "print", "punct", "space", "upper", "xdigit"};

int classIndex(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kClassNames); ++i) {
        if (kClassNames[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// Whether an ASCII character is in any of the classes; by hand, so that the locale of the
// moment cannot change what a pattern means.
bool inClasses(std::uint16_t classes, char32_t c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = upper || lower;
    const bool cntrl = c < 0x20 || c == 0x7F;
    const bool graph = c > 0x20 && c < 0x7F;
    const bool in[] = {alpha || digit,
                       alpha,
                       c == ' ' || c == '\t',
                       cntrl,
                       digit,
                       graph,
                       lower,
                       graph || c == ' ',
                       graph && !alpha && !digit,
                       c == ' ' || (c >= '\t' && c <= '\r'),
                       upper,
                       digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')};
    for (std::size_t i = 0; i < std::size(in); ++i) {
        if ((classes >> i & 1u) != 0 && in[i]) return true;
    }
    return false;
}

// The bytes of a character as decode() gave it.
void appendCharacter(std::string& out, char32_t c) {
    if (c >= kRawByte) {
        out.push_back(static_cast<char>(c - kRawByte));
    } else {
        appendUtf8(out, c);
    }
}

std::vector<std::string_view> splitParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = path.find('/', begin);
        const std::string_view part = path.substr(begin, slash - begin);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        begin = slash + 1;
    }
    return parts;
}

}  // namespace

bool ExcludeRules::add(std::string_view pattern) {
    if (pattern.size() > kMaxPatternBytes) return false;
    Rule rule;
    if (pattern.starts_with('!')) {
        rule.negated = true;
        pattern.remove_prefix(1);
    }
    if (pattern.ends_with('/')) {
        rule.foldersOnly = true;
        while (pattern.ends_with('/')) pattern.remove_suffix(1);
    }
    rule.anchored = pattern.find('/') != std::string_view::npos;
    const std::vector<std::string_view> texts = splitParts(pattern);
    if (texts.empty()) return false;
    // Without "/" the pattern is one name, matched at any depth.
    for (const std::string_view text : texts) {
        Part part;
        if (text == "**") {
            part.anyFolders = true;
            rule.parts.push_back(std::move(part));
            continue;
        }
        for (std::size_t at = 0; at < text.size();) {
            const char c = text[at];
            if (c == '*') {
                if (part.tokens.empty() || part.tokens.back().kind != Token::Star)
                    part.tokens.push_back({Token::Star});
                ++at;
            } else if (c == '?') {
                part.tokens.push_back({Token::AnyChar});
                ++at;
            } else if (c == '[' && parseSet(text, at, part.tokens)) {
                // parseSet moved past the set
            } else {
                part.tokens.push_back({Token::Char, false, patternChar(text, at)});
            }
        }
        rule.parts.push_back(std::move(part));
    }
    for (Part& part : rule.parts) {
        part.literal = !part.anyFolders;
        for (const Token& token : part.tokens) {
            part.literal = part.literal && token.kind == Token::Char;
            if (part.literal) appendCharacter(part.bytes, token.ch);
        }
    }

    const std::size_t index = m_rules.size();
    const Part& first = rule.parts.front();
    const bool allLiteral = std::all_of(rule.parts.begin(), rule.parts.end(),
                                        [](const Part& part) { return part.literal; });
    // "*" and a plain ending, which starts a character: "*.log".
    const bool ending = !rule.anchored && !first.tokens.empty() &&
                        first.tokens.front().kind == Token::Star &&
                        std::all_of(first.tokens.begin() + 1, first.tokens.end(),
                                    [](const Token& token) { return token.kind == Token::Char; }) &&
                        (first.tokens.size() == 1 || first.tokens[1].ch < kRawByte);
    if (!rule.anchored && allLiteral) {
        note(m_byName[first.bytes], rule, index);
    } else if (rule.anchored && allLiteral) {
        std::string path;
        for (const Part& part : rule.parts) {
            if (!path.empty()) path.push_back('/');
            path.append(part.bytes);
        }
        note(m_byPath[path], rule, index);
    } else if (ending) {
        std::string text;
        for (std::size_t t = 1; t < first.tokens.size(); ++t)
            appendCharacter(text, first.tokens[t].ch);
        if (std::find(m_endingLengths.begin(), m_endingLengths.end(), text.size()) ==
            m_endingLengths.end())
            m_endingLengths.push_back(text.size());
        note(m_byEnding[text], rule, index);
    } else {
        const auto plainBytes = [](const Part& part, bool fromFront) {
            std::string text;
            if (part.anyFolders) return text;
            const std::size_t count = part.tokens.size();
            for (std::size_t t = 0; t < count; ++t) {
                const Token& token = part.tokens[fromFront ? t : count - 1 - t];
                if (token.kind != Token::Char) break;
                std::string character;
                appendCharacter(character, token.ch);
                text.insert(fromFront ? text.size() : 0, character);
            }
            return text;
        };
        constexpr std::size_t kKept = 8;
        std::string start = plainBytes(rule.parts.front(), true);
        std::string end = plainBytes(rule.parts.back(), false);
        if (start.size() > kKept) start.resize(kKept);
        if (end.size() > kKept) end.erase(0, end.size() - kKept);
        Candidate candidate{index, static_cast<std::uint8_t>(end.size()), {}};
        std::copy(end.begin(), end.end(), candidate.suffix);
        if (!start.empty())
            (rule.anchored ? m_triedByPathStart : m_triedByNameStart).add(start, candidate);
        else if (!end.empty())
            m_triedByEnd.add(end, candidate);
        else
            m_triedAny.push_back(candidate);
    }
    rule.anyFolders = std::any_of(rule.parts.begin(), rule.parts.end(),
                                  [](const Part& part) { return part.anyFolders; });
    m_rules.push_back(std::move(rule));
    return true;
}

void ExcludeRules::ByText::add(std::string key, const Candidate& candidate) {
    if (std::find(lengths.begin(), lengths.end(), key.size()) == lengths.end())
        lengths.push_back(key.size());
    lists[std::move(key)].push_back(candidate);
}

void ExcludeRules::note(Latest& latest, const Rule& rule, std::size_t index) {
    std::int64_t& slot = rule.foldersOnly ? latest.foldersOnly : latest.any;
    slot = static_cast<std::int64_t>(index);
}

// A set "[...]" at text[at]; false, leaving at, when it has no closing "]".
bool ExcludeRules::parseSet(std::string_view text, std::size_t& at, std::vector<Token>& tokens) {
    std::size_t i = at + 1;
    Token set{Token::Set};
    if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
        set.negated = true;
        ++i;
    }
    bool first = true;
    while (i < text.size() && (first || text[i] != ']')) {
        first = false;
        // A character class, as the C library's ctype has it in the plain locale.
        if (text.substr(i).starts_with("[:")) {
            const std::size_t close = text.find(":]", i + 2);
            if (close != std::string_view::npos) {
                const int index = classIndex(text.substr(i + 2, close - i - 2));
                // A class of no known name matches nothing, as git has it.
                if (index < 0)
                    set.matchesNothing = true;
                else
                    set.classes |= static_cast<std::uint16_t>(1u << index);
                i = close + 2;
                continue;
            }
        }
        const char32_t low = patternChar(text, i);
        char32_t high = low;
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
            ++i;
            high = patternChar(text, i);
        }
        set.ranges.push_back(low);
        set.ranges.push_back(high);
    }
    if (i >= text.size()) return false;
    at = i + 1;
    tokens.push_back(std::move(set));
    return true;
}

bool ExcludeRules::matchOne(const Token& token, std::string_view name, std::size_t& at) {
    std::size_t length = 1;
    const char32_t c = decode(name, at, length);
    bool ok = false;
    switch (token.kind) {
        case Token::Char:
            ok = c == token.ch;
            break;
        case Token::AnyChar:
            ok = true;
            break;
        case Token::Set: {
            if (token.matchesNothing) return false;
            bool inSet = token.classes != 0 && c < 0x80 && inClasses(token.classes, c);
            for (std::size_t r = 0; r + 1 < token.ranges.size(); r += 2)
                inSet = inSet || (token.ranges[r] <= c && c <= token.ranges[r + 1]);
            ok = inSet != token.negated;
            break;
        }
        case Token::Star:
            break;
    }
    if (ok) at += length;
    return ok;
}

// One name against one part, "*" backing off one character at a time from its last try:
// a part holds no "/", so the last star alone needs to back off.
bool ExcludeRules::matchPart(const Part& part, std::string_view name) {
    if (part.anyFolders) return true;
    const std::vector<Token>& tokens = part.tokens;
    std::size_t t = 0;
    std::size_t at = 0;
    std::size_t starToken = std::string_view::npos;
    std::size_t starAt = 0;
    while (at < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Star) {
            starToken = t++;
            starAt = at;
            continue;
        }
        if (t < tokens.size() && matchOne(tokens[t], name, at)) {
            ++t;
            continue;
        }
        if (starToken == std::string_view::npos) return false;
        std::size_t length = 1;
        decode(name, starAt, length);
        starAt += length;
        at = starAt;
        t = starToken + 1;
    }
    while (t < tokens.size() && tokens[t].kind == Token::Star) ++t;
    return t == tokens.size();
}

// The path's parts against the pattern's, keeping the set of pattern parts that may come
// next rather than trying each way "**" could split the path: parts of the path times
// parts of the pattern, never more.
bool ExcludeRules::matchParts(const std::vector<Part>& parts, std::string_view path) {
    const std::size_t count = parts.size();
    if (std::none_of(parts.begin(), parts.end(),
                     [](const Part& part) { return part.anyFolders; })) {
        // Part for part, the common case.
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t slash = path.find('/');
            if ((slash == std::string_view::npos) != (i + 1 == count)) return false;
            if (!matchPart(parts[i], path.substr(0, slash))) return false;
            path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        }
        return true;
    }
    thread_local std::vector<char> at;
    thread_local std::vector<char> next;
    at.assign(count + 1, 0);
    // A "**" may stand for no folder at all; the last one holds at least one thing.
    const auto skipEmptyFolders = [&](std::vector<char>& set) {
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (set[i] && parts[i].anyFolders) set[i + 1] = 1;
        }
    };
    at[0] = 1;
    skipEmptyFolders(at);
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        next.assign(count + 1, 0);
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!at[i]) continue;
            if (parts[i].anyFolders) {
                next[i] = 1;
                if (i + 1 == count) next[count] = 1;
                any = true;
            } else if (matchPart(parts[i], name)) {
                next[i + 1] = 1;
                any = true;
            }
        }
        if (!any) return false;
        skipEmptyFolders(next);
        at.swap(next);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return at[count] != 0;
}

bool ExcludeRules::matches(const Rule& rule, std::string_view path, bool isFolder) {
    if (rule.foldersOnly && !isFolder) return false;
    if (rule.anchored) return matchParts(rule.parts, path);
    const std::size_t slash = path.rfind('/');
    return matchPart(rule.parts.front(),
                     slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ExcludeRules::excludes(std::string_view relativePath, bool isFolder) const {
    if (m_stop.stop_requested()) return true;
    // The last matching rule decides: the latest of those looked up, unless one tried
    // after it matches.
    std::int64_t last = -1;
    const auto consider = [&](const auto& map, std::string_view key) {
        const auto found = map.find(key);
        if (found == map.end()) return;
        last = std::max(last, found->second.any);
        if (isFolder) last = std::max(last, found->second.foldersOnly);
    };
    const std::size_t slash = relativePath.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    if (!m_byName.empty()) consider(m_byName, name);
    if (!m_byPath.empty()) consider(m_byPath, relativePath);
    for (const std::size_t length : m_endingLengths) {
        if (length <= name.size()) consider(m_byEnding, name.substr(name.size() - length));
    }
    const std::string_view firstPart = relativePath.substr(0, relativePath.find('/'));
    latestMatch(m_triedByNameStart, name, false, last, relativePath, name, isFolder);
    latestMatch(m_triedByPathStart, firstPart, false, last, relativePath, name, isFolder);
    latestMatch(m_triedByEnd, name, true, last, relativePath, name, isFolder);
    last = latestMatch(m_triedAny, last, relativePath, name, isFolder);
    if (m_stop.stop_requested()) return true;
    return last >= 0 && !m_rules[static_cast<std::size_t>(last)].negated;
}

void ExcludeRules::latestMatch(const ByText& byText, std::string_view text, bool fromEnd,
                               std::int64_t& last, std::string_view path, std::string_view name,
                               bool isFolder) const {
    for (const std::size_t length : byText.lengths) {
        if (length > text.size()) continue;
        const auto found =
            byText.lists.find(fromEnd ? text.substr(text.size() - length) : text.substr(0, length));
        if (found != byText.lists.end())
            last = latestMatch(found->second, last, path, name, isFolder);
    }
}

std::int64_t ExcludeRules::latestMatch(const Indices& list, std::int64_t last,
                                       std::string_view path, std::string_view name,
                                       bool isFolder) const {
    constexpr std::size_t kRulesPerStopCheck = 1024;
    std::size_t tried = 0;
    for (auto candidate = list.rbegin(); candidate != list.rend(); ++candidate) {
        const auto index = static_cast<std::int64_t>(candidate->index);
        if (index <= last) break;
        if (++tried % kRulesPerStopCheck == 0 && m_stop.stop_requested()) break;
        if (name.ends_with(std::string_view(candidate->suffix, candidate->suffixLength)) &&
            matches(m_rules[candidate->index], path, isFolder))
            return index;
    }
    return last;
}

bool ExcludeRules::excludesFile(std::string_view relativePath) const {
    for (std::size_t slash = relativePath.find('/'); slash != std::string_view::npos;
         slash = relativePath.find('/', slash + 1)) {
        if (excludes(relativePath.substr(0, slash), true)) return true;
    }
    return excludes(relativePath, false);
}

PatternFault patternFault(std::string_view pattern) {
    if (pattern.size() > kMaxPatternBytes) return PatternFault::TooLong;
    return ExcludeRules().add(pattern) ? PatternFault::None : PatternFault::MatchesNothing;
}

PatternLines patternsFromText(std::string_view text) {
    PatternLines out;
    // A byte-order mark, as some editors write at the start of a UTF-8 file.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A trailing space stays only when escaped: after an odd number of backslashes
        // ("foo\ " keeps it, "foo\\ " is "foo\\" and a space to drop).
        while (line.ends_with(' ')) {
            std::size_t backslashes = 0;
            while (backslashes + 1 < line.size() && line[line.size() - 2 - backslashes] == '\\')
                ++backslashes;
            if (backslashes % 2 == 1) break;
            line.remove_suffix(1);
        }
        if (line.empty() || line.starts_with('#')) continue;
        out.patterns.emplace_back(line);
        out.lines.push_back(number);
    }
    return out;
}

PatternFile readPatternFile(const std::string& path) {
    std::string bytes;
    bool tooLarge = false;
    const platform::FileRead read = platform::readRegularFile(path, [&](std::string_view block) {
        bytes.append(block);
        tooLarge = bytes.size() > kMaxPatternFileBytes;
        return !tooLarge;
    });
    PatternFile file;
    switch (read.status) {
        case platform::FileReadStatus::Read:
            if (tooLarge) {
                file.fault = PatternFileFault::TooLarge;
            } else {
                file.read = patternsFromText(bytes);
            }
            break;
        case platform::FileReadStatus::NotRegular:
            file.fault = PatternFileFault::NotRegular;
            break;
        case platform::FileReadStatus::Missing:
            file.fault = PatternFileFault::Unreadable;
            file.error = read.error != 0 ? read.error : ENOENT;
            break;
        case platform::FileReadStatus::Failed:
            file.fault = PatternFileFault::Unreadable;
            file.error = read.error != 0 ? read.error : EIO;
            break;
    }
    return file;
}

}  // namespace moheng
