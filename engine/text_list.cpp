/*
 * Stores strings end to end in one buffer and notes where each one ends, so an item runs from the
 * previous end to its own.
 */
#include "engine/text_list.h"

namespace moheng {

void TextList::clear() {
    m_bytes.clear();
    m_ends.clear();
}

void TextList::reserve(std::size_t count, std::size_t bytes) {
    m_ends.reserve(count);
    m_bytes.reserve(bytes);
}

void TextList::append(std::string_view text) {
    m_bytes.append(text);
    m_ends.push_back(m_bytes.size());
}

void TextList::append(std::string_view head, std::string_view tail) {
    m_bytes.append(head);
    m_bytes.append(tail);
    m_ends.push_back(m_bytes.size());
}

std::string_view TextList::item(std::size_t index) const {
    if (index >= m_ends.size()) return {};
    // For "ab", "" and "c" the ends are 2, 2, 3: item 1 is empty and item 2 is byte 2. The view
    // points into the buffer, so a later append can invalidate it.
    const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
}

std::vector<std::string> TextList::toStrings() const {
    std::vector<std::string> out;
    out.reserve(count());
    for (std::size_t i = 0; i < count(); ++i) out.emplace_back(item(i));
    return out;
}

}  // namespace moheng
