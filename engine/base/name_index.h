#pragma once
// An open-addressing hash index of names that match byte for byte, as profile-file
// sections do (on Linux "Parser.y" and "parser.y" are two files). It stores only 32-bit
// item numbers; the names stay wherever their owner keeps them and are reached through
// an accessor.
//
// Threads: look-ups are const and may run on several threads at once; adding names
// needs the index to itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/platform/large_allocator.h"

namespace moheng {

// The bytes [at, at + count) of text, count <= 8, as one little word padded with zeros.
inline std::uint64_t loadWord(std::string_view text, std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, count);
    return word;
}

inline std::uint64_t hashName(std::string_view text) {
    std::uint64_t hash = 0x243f6a8885a308d3ULL ^ text.size();
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        hash = (hash ^ loadWord(text, at, 8)) * 0x9e3779b97f4a7c15ULL;
        hash ^= hash >> 32;
    }
    if (at < text.size()) {
        hash = (hash ^ loadWord(text, at, text.size() - at)) * 0x9e3779b97f4a7c15ULL;
        hash ^= hash >> 32;
    }
    hash *= 0xff51afd7ed558ccdULL;
    return hash ^ (hash >> 33);
}

class NameIndex {
public:
    explicit NameIndex(std::size_t expectedCount = 0) { reserve(expectedCount); }

    // Finds the item whose name matches; nameOf(item) gives an item's name.
    template <typename NameOf>
    std::optional<std::uint32_t> find(std::string_view name, const NameOf& nameOf) const {
        return findHashed(name, hashName(name), nameOf);
    }

    // Adds the item unless a matching name is there; returns the item that holds it.
    template <typename NameOf>
    std::uint32_t insert(std::uint32_t item, const NameOf& nameOf) {
        if (!fits(m_used + 1, m_slots.size())) grow(nameOf);
        const std::string_view name = nameOf(item);
        return insertHashed(item, name, hashName(name), nameOf);
    }

    // Inserts items 0 .. count-1 in order and calls onInsert(item, holder) for each. The
    // names are hashed a few items ahead and their slots fetched early, so that a large
    // table is not waited on at every item.
    template <typename NameOf, typename OnInsert>
    void insertAll(std::uint32_t count, const NameOf& nameOf, const OnInsert& onInsert) {
        while (!fits(m_used + count, m_slots.size())) grow(nameOf);
        aheadOf(count, nameOf, [&](std::uint32_t item, std::string_view name, std::uint64_t hash) {
            onInsert(item, insertHashed(item, name, hash, nameOf));
        });
    }

    // Calls onFound(i, item) for i in 0 .. count-1 with the item matching nameAt(i), if
    // any, fetching slots ahead as insertAll does.
    template <typename NameAt, typename NameOf, typename OnFound>
    void findAll(std::uint32_t count, const NameAt& nameAt, const NameOf& nameOf,
                 const OnFound& onFound) const {
        aheadOf(count, nameAt, [&](std::uint32_t i, std::string_view name, std::uint64_t hash) {
            onFound(i, findHashed(name, hash, nameOf));
        });
    }

    // As findAll, for items 0 .. itemCount-1 whose names are all distinct: the item after
    // the last one found is tried first, so that two lists in the same order match without
    // a hash. After a run of misses the rest goes to findAll.
    template <typename NameAt, typename NameOf, typename OnFound>
    void findAllInOrder(std::uint32_t count, std::uint32_t itemCount, const NameAt& nameAt,
                        const NameOf& nameOf, const OnFound& onFound) const {
        constexpr std::uint32_t kMissesBeforeHashing = 8;
        std::uint32_t next = 0;
        std::uint32_t misses = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view name = nameAt(i);
            if (next < itemCount && nameOf(next) == name) {
                onFound(i, next++);
                misses = 0;
                continue;
            }
            const std::optional<std::uint32_t> found = find(name, nameOf);
            if (found) next = *found + 1;
            onFound(i, found);
            if (++misses < kMissesBeforeHashing) continue;
            findAll(
                count - i - 1, [&](std::uint32_t j) { return nameAt(i + 1 + j); }, nameOf,
                [&](std::uint32_t j, std::optional<std::uint32_t> item) {
                    onFound(i + 1 + j, item);
                });
            return;
        }
    }

private:
    template <typename NameOf>
    std::optional<std::uint32_t> findHashed(std::string_view name, std::uint64_t hash,
                                            const NameOf& nameOf) const {
        if (m_slots.empty()) return std::nullopt;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0) return std::nullopt;
            if (tagOf(slot) == tagOf(hash) && nameOf(itemOf(slot)) == name) return itemOf(slot);
        }
    }

    // The table has room for one more item.
    template <typename NameOf>
    std::uint32_t insertHashed(std::uint32_t item, std::string_view name, std::uint64_t hash,
                               const NameOf& nameOf) {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0) {
                m_slots[at] = (tagOf(hash) << 32) | (std::uint64_t{item} + 1);
                ++m_used;
                return item;
            }
            if (tagOf(slot) == tagOf(hash) && nameOf(itemOf(slot)) == name) return itemOf(slot);
        }
    }

    // Calls each(i, name, hash) in order, having hashed and prefetched kAhead items before.
    template <typename NameAt, typename Each>
    void aheadOf(std::uint32_t count, const NameAt& nameAt, const Each& each) const {
        constexpr std::uint32_t kAhead = 16;
        std::string_view names[kAhead];
        std::uint64_t hashes[kAhead];
        const auto prepare = [&](std::uint32_t i) {
            names[i % kAhead] = nameAt(i);
            hashes[i % kAhead] = hashName(names[i % kAhead]);
            if (!m_slots.empty())
                __builtin_prefetch(&m_slots[hashes[i % kAhead] & (m_slots.size() - 1)]);
        };
        for (std::uint32_t i = 0; i < count && i < kAhead; ++i) prepare(i);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view name = names[i % kAhead];
            const std::uint64_t hash = hashes[i % kAhead];
            if (i + kAhead < count) prepare(i + kAhead);
            each(i, name, hash);
        }
    }

    // A slot keeps the high half of the name's hash beside the item number plus one, so
    // that most probes are settled without reading a name.
    static std::uint64_t tagOf(std::uint64_t slotOrHash) { return slotOrHash >> 32; }
    static std::uint32_t itemOf(std::uint64_t slot) {
        return static_cast<std::uint32_t>(slot & 0xffffffffULL) - 1;
    }

    // A table at most three quarters full: the tags settle most probes without reading a
    // name, and past 2^21 items each step of the size is tens of megabytes.
    static bool fits(std::size_t count, std::size_t size) { return count * 4 <= size * 3; }
    void reserve(std::size_t count) {
        std::size_t size = 16;
        while (!fits(count, size)) size *= 2;
        m_slots.assign(size, 0);
    }

    template <typename NameOf>
    void grow(const NameOf& nameOf) {
        Slots old;
        old.swap(m_slots);
        reserve(old.size());  // doubles, since the old table was full
        m_used = 0;
        for (const std::uint64_t slot : old)
            if (slot != 0) insert(itemOf(slot), nameOf);
    }

    using Slots = std::vector<std::uint64_t, LargeAllocator<std::uint64_t>>;
    Slots m_slots;
    std::size_t m_used = 0;
};

}  // namespace moheng
