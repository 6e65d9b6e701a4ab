#pragma once
// What an entry is besides its time and size: its type (file, link, other), its
// permission bits (setuid, setgid and sticky included), its owner and group ids, and
// where a link points. The walk takes them from the one stat it makes per file, and a
// link's target with one readlinkat relative to its folder; they are kept only when
// asked for.
//
// In a snapshot file they are two keys of an entry's section:
//   attributes=TYPE MODE UID GID      ("file 4755 0 0"; MODE as four octal digits)
//   link-target=TARGET                (links only; escaped as section names are)
// A section without "attributes=" was written without them: its attributes are unknown,
// and an unknown side never gives a reason.
//
// Threads: plain values and functions of them; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moheng {

enum class EntryType : std::uint8_t { File, Link, Other };

struct Attributes {
    // st_mode as the walk saw it, type bits included; 0 when unknown (no file has mode 0).
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    // A link's target, bytes as they are; empty for anything else, or when unreadable.
    std::string_view linkTarget{};

    bool known() const { return mode != 0; }
    EntryType type() const;
    std::uint32_t permissions() const { return mode & 07777; }
};

// The setuid and setgid bits.
inline constexpr std::uint32_t kSetIdBits = 06000;

// "file", "link", "other".
std::string_view typeKey(EntryType type);
// Permission bits as four octal digits: "0644", "4755".
void appendModeText(std::string& out, std::uint32_t mode);
std::string modeText(std::uint32_t mode);

// The value of the "attributes=" key: "TYPE MODE UID GID".
void appendAttributesValue(std::string& out, const Attributes& attributes);
// Reads that value back; nullopt for an empty or damaged one. The link target is left
// empty: it is a key of its own.
std::optional<Attributes> parseAttributesValue(std::string_view value);

// What changed between two sides, as a set of bits in report order.
enum class AttributeChange : std::uint8_t {
    Type = 1,
    Mode = 2,
    Owner = 4,
    Group = 8,
    LinkTarget = 16,
};
using AttributeChanges = std::uint8_t;

inline bool has(AttributeChanges changes, AttributeChange change) {
    return (changes & static_cast<AttributeChanges>(change)) != 0;
}

// Every attribute that differs; none when either side is unknown. A link's permission
// bits mean nothing on Linux (always 0777), so the mode counts only between two entries
// that are not links; the target counts only between two links.
AttributeChanges attributeChanges(const Attributes& before, const Attributes& after);

// "type,mode,owner,group,link-target", the ones present, in that order; with a comma
// before the first when other reasons precede them.
void appendAttributeReasons(std::string& out, AttributeChanges changes, bool afterOthers);

// True when after carries a setuid or setgid bit that before lacks; before unknown (an
// entry that was not there) lacks them all.
bool gainsSetId(const Attributes& before, const Attributes& after);

}  // namespace moheng
