#pragma once
// An ordered list of byte strings laid out in one buffer: a million entries cost one
// allocation for the bytes and one for the offsets, not a million small strings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moheng {

class TextList {
public:
    void clear();
    void reserve(std::size_t count, std::size_t bytes);
    void append(std::string_view text);
    // Appends the concatenation of the parts, without a temporary string.
    void append(std::string_view head, std::string_view tail);

    std::size_t count() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    // The item at a 0-based index; empty text for an index outside the list.
    std::string_view item(std::size_t index) const;
    std::string_view operator[](std::size_t index) const { return item(index); }
    std::size_t byteSize() const { return m_bytes.size(); }

    std::vector<std::string> toStrings() const;

private:
    std::string m_bytes;
    std::vector<std::size_t> m_ends;
};

}  // namespace moheng
