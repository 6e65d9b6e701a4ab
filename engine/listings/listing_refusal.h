#pragma once
// What the readers of listings made elsewhere share.
//
// Threads: plain values and functions of them; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/number_text.h"

namespace moheng {

// Why a listing was refused (UTF-8, for the user), and where: the entry counted from 1,
// or, for a format of lines, the line.
struct ListingRefusal {
    std::uint64_t entry = 0;
    std::string why;
    bool countsLines = false;
};

// A path inside the listed folder: not empty, not starting with "/", no empty, "." or
// ".." part; what a saved snapshot also requires of its entries.
bool isInsidePath(std::string_view path);

// The whole text as a number, and nothing else ("12x", " 12" and "" are none).
template <typename Number>
bool parseListedNumber(std::string_view text, Number& number, int base = 10) {
    const std::optional<Number> parsed = wholeNumber<Number>(text, base);
    if (parsed) number = *parsed;
    return parsed.has_value();
}

// Seconds since 1970, with or without a point and a fraction ("1700000000.25"), as the
// whole seconds rounded down, as a walk keeps them.
bool parseEpochSeconds(std::string_view text, std::int64_t& seconds);

// The type bits of find's %y letter (f d l p s c b).
std::optional<std::uint32_t> findTypeBits(char letter);

// The path below root of a listing that names each entry by its whole path (root as given
// to the program that made it, "/srv/site" or "site"): "a/b" of "/srv/site/a/b"; empty
// for root itself; nullopt for a path outside it.
std::optional<std::string_view> pathBelowRoot(std::string_view path, std::string_view root);

// "%41" and the like decoded; nullopt for a "%" not followed by two hex digits. With
// plusIsSpace, "+" stands for a space, as in a form-encoded value.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace);

// The facts that the find and the lfs find recipes both print first, in this order:
// %y %s %T@ %C@ %m %U %G.
inline constexpr std::size_t kPrintedFactCount = 7;
struct PrintedFacts {
    std::uint32_t type = 0;  // the type bits
    std::int64_t size = 0;
    std::int64_t modified = 0;  // whole seconds, rounded down
    std::uint32_t permissions = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};
// Reads them from the first kPrintedFactCount fields; the reason when one is not what its
// directive prints.
std::optional<std::string> parsePrintedFacts(const std::string_view* fields, PrintedFacts& facts);

// Splits text at its first count tabs into fields[0 .. count-1], the rest (tabs and all)
// into fields[count]; false when it has fewer tabs.
bool splitAtTabs(std::string_view text, std::size_t count, std::string_view* fields);

// Hands each line, without its LF, to each, counting lines from 1; the first reason it
// gives, or a last line without its LF unless lastMayLackLineEnd, refuses the listing.
std::optional<ListingRefusal> forEachListedLine(
    std::string_view bytes, bool lastMayLackLineEnd,
    const std::function<std::optional<std::string>(std::string_view line)>& each);

}  // namespace moheng
