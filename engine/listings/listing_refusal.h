#pragma once
// What the readers of listings made elsewhere share.
//
// Threads: plain values and functions of them; any thread.

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace moheng
