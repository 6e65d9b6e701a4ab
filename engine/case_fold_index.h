#pragma once
// An open-addressing hash index of names that match without regard to ASCII letter
// case, as profile-file sections and keys do. It stores only 32-bit item numbers; the
// names stay wherever their owner keeps them and are reached through an accessor.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace moheng {

inline unsigned char asciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) !=
            asciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

inline std::uint64_t hashIgnoringAsciiCase(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const char c : text) {
        hash ^= asciiLower(static_cast<unsigned char>(c));
        hash *= 1099511628211ULL;
    }
    return hash ^ (hash >> 29);
}

class CaseFoldIndex {
public:
    explicit CaseFoldIndex(std::size_t expectedCount = 0) { reserve(expectedCount); }

    // Finds the item whose name matches; nameOf(item) gives an item's name.
    template <typename NameOf>
    std::optional<std::uint32_t> find(std::string_view name, const NameOf& nameOf) const {
        if (m_slots.empty()) return std::nullopt;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hashIgnoringAsciiCase(name) & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = m_slots[at];
            if (slot == 0) return std::nullopt;
            if (equalsIgnoringAsciiCase(nameOf(slot - 1), name)) return slot - 1;
        }
    }

    // Adds the item unless a matching name is there; returns the item that holds it.
    template <typename NameOf>
    std::uint32_t insert(std::uint32_t item, const NameOf& nameOf) {
        if ((m_used + 1) * 2 > m_slots.size()) grow(nameOf);
        const std::string_view name = nameOf(item);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hashIgnoringAsciiCase(name) & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = m_slots[at];
            if (slot == 0) {
                m_slots[at] = item + 1;
                ++m_used;
                return item;
            }
            if (equalsIgnoringAsciiCase(nameOf(slot - 1), name)) return slot - 1;
        }
    }

private:
    void reserve(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2) size *= 2;
        m_slots.assign(size, 0);
    }

    template <typename NameOf>
    void grow(const NameOf& nameOf) {
        std::vector<std::uint32_t> old;
        old.swap(m_slots);
        reserve(old.size());  // doubles: the table holds at most half its size
        m_used = 0;
        for (const std::uint32_t slot : old)
            if (slot != 0) insert(slot - 1, nameOf);
    }

    std::vector<std::uint32_t> m_slots;
    std::size_t m_used = 0;
};

}  // namespace moheng
