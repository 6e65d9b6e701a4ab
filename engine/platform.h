#pragma once
// Everything that differs between platforms lives here, so that another platform is a
// matter of this file: the path separator, the root rule and the editor command.

#include <string>
#include <string_view>

namespace moheng::platform {

inline constexpr char kSeparator = '/';

// A folder text that names the root already ends with the separator; every other text
// is taken not to, even when it does ("/data/" gives the base "/data//").
inline bool isRootFolderText(std::string_view folder) { return folder == "/"; }

// The desktop's handler for a text file, started with the report path as its argument.
inline constexpr const char* kEditorCommand = "xdg-open";

// The folder that holds this process's program file, without a trailing separator; empty
// when it cannot be found.
std::string programFolder();

}  // namespace moheng::platform
