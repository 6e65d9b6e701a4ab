#pragma once
// When two text files count as the same although their bytes differ: line ends (CRLF, CR
// and LF alike), spaces and tabs at the end of a line, a UTF-8 byte-order mark, and the
// encoding (each side decoded strictly as UTF-8, else GB18030, which GBK is a part of, or
// UTF-16 when it starts with that BOM). A side holding a NUL byte (and no UTF-16 BOM) is
// binary and never the same text as anything else; so is one that does not decode.
//
// Threads: functions of their arguments only; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

// A set of the rules below, one bit each.
using TextRules = std::uint8_t;
inline constexpr TextRules kTextRuleEol = 1;
inline constexpr TextRules kTextRuleSpace = 2;
inline constexpr TextRules kTextRuleBom = 4;
inline constexpr TextRules kTextRuleEncoding = 8;

// "eol,space" → the rules; nullopt for a word that names none, or an empty list.
std::optional<TextRules> textRulesNamed(std::string_view list);

// Appends the names of the rules ("eol", "space", "bom", "encoding", in that order),
// comma-separated; with a comma first when commaFirst and anything is appended.
void appendTextRuleNames(std::string& out, TextRules rules, bool commaFirst);

// Whether a and b hold the same text under rules: nullopt when not (then their bytes
// decide); else the rules they needed, none when the bytes are equal.
std::optional<TextRules> sameTextUnder(std::string_view a, std::string_view b, TextRules rules);

}  // namespace moheng
