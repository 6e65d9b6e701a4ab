#include "engine/walk/exclude_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/base/unicode_text.h"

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
    m_rules.push_back(std::move(rule));
    return true;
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
        case Token::Char: ok = c == token.ch; break;
        case Token::AnyChar: ok = true; break;
        case Token::Set: {
            bool inSet = false;
            for (std::size_t r = 0; r + 1 < token.ranges.size(); r += 2)
                inSet = inSet || (token.ranges[r] <= c && c <= token.ranges[r + 1]);
            ok = inSet != token.negated;
            break;
        }
        case Token::Star: break;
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

bool ExcludeRules::matchParts(const std::vector<Part>& parts, std::size_t index,
                              std::string_view path) {
    if (index == parts.size()) return path.empty();
    if (parts[index].anyFolders) {
        // "a/**" holds everything inside a, not a itself.
        if (index + 1 == parts.size()) return !path.empty();
        if (matchParts(parts, index + 1, path)) return true;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (matchParts(parts, index + 1, path.substr(slash + 1))) return true;
        }
        return false;
    }
    const std::size_t slash = path.find('/');
    if (!matchPart(parts[index], path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return index + 1 == parts.size();
    return matchParts(parts, index + 1, path.substr(slash + 1));
}

bool ExcludeRules::matches(const Rule& rule, std::string_view path, bool isFolder) {
    if (rule.foldersOnly && !isFolder) return false;
    if (rule.anchored) return matchParts(rule.parts, 0, path);
    const std::size_t slash = path.rfind('/');
    return matchPart(rule.parts.front(),
                     slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ExcludeRules::excludes(std::string_view relativePath, bool isFolder) const {
    for (auto rule = m_rules.rbegin(); rule != m_rules.rend(); ++rule) {
        if (matches(*rule, relativePath, isFolder)) return !rule->negated;
    }
    return false;
}

bool ExcludeRules::excludesFile(std::string_view relativePath) const {
    for (std::size_t slash = relativePath.find('/'); slash != std::string_view::npos;
         slash = relativePath.find('/', slash + 1)) {
        if (excludes(relativePath.substr(0, slash), true)) return true;
    }
    return excludes(relativePath, false);
}

std::vector<std::string> patternsFromText(std::string_view text) {
    std::vector<std::string> patterns;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (line.ends_with(' ') && !line.substr(0, line.size() - 1).ends_with('\\'))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        patterns.emplace_back(line);
    }
    return patterns;
}

std::optional<std::vector<std::string>> readPatternFile(const std::string& path) {
    // A pattern file is small; the bound ends a device or a wrong file early.
    constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    bool ok = false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char block[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 || bytes.size() > kMaxBytes) break;
            if (got == 0) {
                ok = true;
                break;
            }
            bytes.append(block, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return patternsFromText(bytes);
}

}  // namespace moheng
