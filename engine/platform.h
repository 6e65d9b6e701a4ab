#pragma once
// Everything that differs between platforms lives here, so that another platform is a
// matter of this file (and platform_linux.cpp): the path separator, the root rule, the
// editor command and the mapping of files.

#include <cstddef>
#include <string_view>

namespace moheng::platform {

inline constexpr char kSeparator = '/';

// A folder text that names the root already ends with the separator; every other text
// is taken not to, even when it does ("/data/" gives the base "/data//").
inline bool isRootFolderText(std::string_view folder) { return folder == "/"; }

// The desktop's handler for a text file, started with the report path as its argument.
inline constexpr const char* kEditorCommand = "xdg-open";

// ---- Read-only file mappings (platform_linux.cpp) ----
// Maps the first size bytes (size > 0) of the open file for reading only, so that its
// pages stay shared with the page cache and can be reclaimed; nullptr on failure.
const char* mapReadOnly(int fd, std::size_t size);
void unmapReadOnly(const char* data, std::size_t size);
// Lets go of the whole pages within [data, data + size) of such a mapping: they stay in
// the page cache, and the next read of them maps them again.
void releaseReadOnly(const char* data, std::size_t size);
// ---- end of read-only file mappings ----

}  // namespace moheng::platform
