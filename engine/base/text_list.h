#pragma once
// An ordered list of byte strings laid out in large blocks: a million entries cost a few
// allocations, not a million small strings, and growing never copies what is there.
//
// Threads: a list may be read from several threads at once; appending needs it to
// itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/large_allocator.h"

namespace moheng {

class TextList {
public:
    TextList() = default;
    TextList(TextList&&) noexcept = default;
    TextList& operator=(TextList&&) noexcept = default;

    void clear();
    // Empties the list but keeps its storage, for a list refilled again and again (a batch):
    // fresh storage would be mapped and zeroed by the kernel each time.
    void clearKeepingStorage() {
        m_ends.clear();
        m_end = 0;
    }
    // Room for count texts' places, so that a list whose length is known grows in one step.
    void reserve(std::size_t count) { m_ends.reserve(count); }
    void append(std::string_view text) { append(text, {}); }
    // Appends the concatenation of the parts, without a temporary string.
    void append(std::string_view head, std::string_view tail);

    std::size_t count() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    // The item at a 0-based index; empty text for an index outside the list.
    std::string_view item(std::size_t index) const;
    std::string_view operator[](std::size_t index) const { return item(index); }

    std::vector<std::string> toStrings() const;

    struct Unmapper {
        std::size_t size;
        void operator()(char* data) const;
    };

private:
    // Texts live at positions of one long virtual line cut into blocks of kBlock bytes; a
    // text never straddles two blocks, so a position finds its bytes in one step. A text
    // longer than a block gets a run of blocks of its own.
    static constexpr std::size_t kBlock = platform::kLargePage;

    char* at(std::uint64_t position) const {
        return m_blocks[position / kBlock] + position % kBlock;
    }

    // Storage comes in huge pages where the kernel has them: a page fault per block instead
    // of one for every 4 KiB touched.
    std::vector<std::unique_ptr<char, Unmapper>> m_storage;
    std::vector<char*> m_blocks;  // one per virtual block
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> m_ends;
    std::uint64_t m_end = 0;  // end of the last text
};

}  // namespace moheng
