#include "engine/base/text_list.h"

#include <cstring>
#include <new>

#include "engine/platform/platform.h"

namespace moheng {

void TextList::Unmapper::operator()(char* data) const { platform::releaseMemory(data, size); }

namespace {

std::unique_ptr<char, TextList::Unmapper> allocateBlocks(std::size_t size) {
    char* data = platform::reserveLargeMemory(size);
    if (data == nullptr) throw std::bad_alloc();
    return {data, TextList::Unmapper{size}};
}

}  // namespace

void TextList::clear() {
    m_storage.clear();
    m_blocks.clear();
    m_ends.clear();
    m_end = 0;
}

void TextList::append(std::string_view head, std::string_view tail) {
    const std::size_t length = head.size() + tail.size();
    std::uint64_t begin = m_end;
    if (length > 0) {
        const std::uint64_t block = begin / kBlock;
        const bool fits = block < m_blocks.size() && (begin + length - 1) / kBlock == block;
        if (!fits) {
            const std::size_t blocks = (length + kBlock - 1) / kBlock;
            // The text starts at the next block boundary, where item() looks for it: in a
            // block kept from before the list was emptied when it needs one block, else in
            // fresh storage of as many blocks as it needs (kept blocks from there on left
            // unused until the list is cleared).
            const std::uint64_t next = block + (begin % kBlock != 0 ? 1 : 0);
            begin = next * kBlock;
            if (blocks > 1 || next >= m_blocks.size()) {
                m_blocks.resize(next);
                m_storage.push_back(allocateBlocks(blocks * kBlock));
                for (std::size_t i = 0; i < blocks; ++i)
                    m_blocks.push_back(m_storage.back().get() + i * kBlock);
            }
        }
        char* out = at(begin);
        std::memcpy(out, head.data(), head.size());
        if (!tail.empty()) std::memcpy(out + head.size(), tail.data(), tail.size());
    }
    m_end = begin + length;
    m_ends.push_back(m_end);
}

std::string_view TextList::item(std::size_t index) const {
    if (index >= m_ends.size()) return {};
    const std::uint64_t end = m_ends[index];
    const std::uint64_t previous = index == 0 ? 0 : m_ends[index - 1];
    if (end == previous) return {};
    // A text starts where its predecessor ended, unless it did not fit in that block: then
    // it starts at the next block boundary, the head of fresh storage.
    const bool movedOn = previous % kBlock != 0 && (end - 1) / kBlock != previous / kBlock;
    const std::uint64_t begin = movedOn ? (previous / kBlock + 1) * kBlock : previous;
    return {at(begin), static_cast<std::size_t>(end - begin)};
}

std::vector<std::string> TextList::toStrings() const {
    std::vector<std::string> out;
    out.reserve(count());
    for (std::size_t i = 0; i < count(); ++i) out.emplace_back(item(i));
    return out;
}

}  // namespace moheng
