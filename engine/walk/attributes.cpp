/*
 * Turns file attributes into one line of text and back, and compares two sets of them. The text is
 * the type word, four octal mode digits, the uid and the gid, parted by single spaces; the link
 * target is not part of it. Comparison yields a set of change flags, which a further step spells
 * out as a comma-separated list of reasons.
 */
#include "engine/walk/attributes.h"

#include <sys/stat.h>

#include <charconv>
#include <utility>

#include "engine/base/number_text.h"

namespace moheng {

// Whatever is neither a regular file nor a link is Other, directories and devices included.
EntryType Attributes::type() const {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

std::string_view typeKey(EntryType type) {
    switch (type) {
        case EntryType::File:
            return "file";
        case EntryType::Link:
            return "link";
        case EntryType::Other:
            return "other";
    }
    return "other";
}

void appendModeText(std::string& out, std::uint32_t mode) {
    // The mask drops the file type bits, so 0100644 is written as "0644". What remains has twelve
    // bits, three per digit, so each digit is in 0 to 7.
    const std::uint32_t bits = mode & 07777;
    const char digits[4] = {
        static_cast<char>('0' + (bits >> 9)), static_cast<char>('0' + ((bits >> 6) & 7)),
        static_cast<char>('0' + ((bits >> 3) & 7)), static_cast<char>('0' + (bits & 7))};
    out.append(digits, 4);
}

std::string modeText(std::uint32_t mode) {
    std::string text;
    appendModeText(text, mode);
    return text;
}

namespace {

void appendNumber(std::string& out, std::uint32_t value) {
    char digits[10];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // ten digits hold any 32-bit value
    out.append(digits, end);
}

// The type bits that stand for a type read back from its text. Comparisons look at the
// type and the permission bits only, so "other" needs no finer kind.
std::uint32_t typeBits(std::string_view key) {
    if (key == "file") return S_IFREG;
    if (key == "link") return S_IFLNK;
    if (key == "other") return S_IFIFO;
    // No type has zero bits here, so zero tells the parser that the word is unknown.
    return 0;
}

}  // namespace

void appendAttributesValue(std::string& out, const Attributes& attributes) {
    out.append(typeKey(attributes.type()));
    out.push_back(' ');
    appendModeText(out, attributes.mode);
    out.push_back(' ');
    appendNumber(out, attributes.uid);
    out.push_back(' ');
    appendNumber(out, attributes.gid);
}

std::optional<Attributes> parseAttributesValue(std::string_view value) {
    // Each call cuts the next field off the front of value, so the calls below must stay in the
    // order of the written text. Once the text is used up, further calls give empty fields.
    const auto field = [&value]() {
        const std::size_t space = value.find(' ');
        const std::string_view part = value.substr(0, space);
        value.remove_prefix(space == std::string_view::npos ? value.size() : space + 1);
        return part;
    };
    const auto number = [](std::string_view text, int base) {
        return wholeNumber<std::uint32_t>(text, base);
    };
    const std::uint32_t type = typeBits(field());
    const std::string_view modeField = field();
    const auto mode = number(modeField, 8);
    const auto uid = number(field(), 10);
    const auto gid = number(field(), 10);
    // The mode must have exactly four digits, as it is written, which also keeps it within 07777
    // and clear of the type bits added below. Text left over after the gid, such as a fifth field,
    // makes the whole value invalid.
    if (type == 0 || modeField.size() != 4 || !mode || !uid || !gid || !value.empty())
        return std::nullopt;
    Attributes attributes;
    attributes.mode = type | *mode;
    attributes.uid = *uid;
    attributes.gid = *gid;
    return attributes;
}

AttributeChanges attributeChanges(const Attributes& before, const Attributes& after) {
    // With either side unknown there is nothing to compare, so no change is reported.
    if (!before.known() || !after.known()) return 0;
    AttributeChanges changes = 0;
    const auto add = [&changes](AttributeChange change) {
        changes |= static_cast<AttributeChanges>(change);
    };
    const bool beforeLink = before.type() == EntryType::Link;
    const bool afterLink = after.type() == EntryType::Link;
    if (before.type() != after.type()) add(AttributeChange::Type);
    // Permissions count only when neither side is a link, and targets only when both are. A file
    // replaced by a link of the same owner and group therefore reports the type alone.
    if (!beforeLink && !afterLink && before.permissions() != after.permissions())
        add(AttributeChange::Mode);
    if (before.uid != after.uid) add(AttributeChange::Owner);
    if (before.gid != after.gid) add(AttributeChange::Group);
    if (beforeLink && afterLink && before.linkTarget != after.linkTarget)
        add(AttributeChange::LinkTarget);
    return changes;
}

// The flag says whether a comma is due before the next reason, and it turns true after the first
// one. Mode and owner changes give "mode,owner", or ",mode,owner" when the caller already has text
// before them. The table fixes the order.
void appendAttributeReasons(std::string& out, AttributeChanges changes, bool afterOthers) {
    static constexpr std::pair<AttributeChange, std::string_view> kReasons[] = {
        {AttributeChange::Type, "type"},
        {AttributeChange::Mode, "mode"},
        {AttributeChange::Owner, "owner"},
        {AttributeChange::Group, "group"},
        {AttributeChange::LinkTarget, "link-target"},
    };
    for (const auto& [change, key] : kReasons) {
        if (!has(changes, change)) continue;
        if (afterOthers) out.push_back(',');
        out.append(key);
        afterOthers = true;
    }
}

// Only bits that are newly set count: one that was there before is masked out. With an unknown
// earlier state nothing is masked, so each such bit in the new mode counts as gained.
bool gainsSetId(const Attributes& before, const Attributes& after) {
    if (!after.known() || after.type() == EntryType::Link) return false;
    const std::uint32_t had = before.known() ? before.mode & kSetIdBits : 0;
    return (after.mode & kSetIdBits & ~had) != 0;
}

}  // namespace moheng
