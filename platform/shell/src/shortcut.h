// Shortcuts of the shell: files ending in ".lnk" whose first line (UTF-16
// with a byte-order mark, or UTF-8) is the target's path, whole, blanks and
// all; or the path in quotes followed by arguments.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The target and arguments a shortcut names (a quoted line split by the
// command-line rules); false for a file that is no shortcut.
bool ReadShortcut(std::u16string_view path, std::u16string& target, std::u16string& arguments);

}  // namespace platform
