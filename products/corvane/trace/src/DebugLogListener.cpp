#include <algorithm>
#include <string>

#include "corvane/LogListeners.h"
#include "platform/debug_output.h"

namespace Veltra {
namespace Log {

void DebugLogListener::Write(const boost::posix_time::ptime&, int, const BString& category,
                             const BString& text) {
    std::u16string line(category.View());
    line += u" - ";
    line += text.View();
    // The debug output takes a terminated text: a NUL in a traced value ends
    // the line there, and the line feed goes after what is left, so the next
    // message still starts a line of its own.
    line.resize(std::min(line.size(), line.find(u'\0')));
    if (!line.ends_with(u'\n')) line += u'\n';
    OutputDebugString(line.c_str());
}

}  // namespace Log
}  // namespace Veltra
