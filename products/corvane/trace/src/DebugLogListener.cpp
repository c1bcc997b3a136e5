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
    if (!line.ends_with(u'\n')) line += u'\n';
    OutputDebugString(line.c_str());
}

}  // namespace Log
}  // namespace Veltra
