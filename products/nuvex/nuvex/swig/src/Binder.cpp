// The parts of the template binder that need no template.
#include "nuvex/swig/Binder.h"

#include <cstring>

namespace nuvex::swig::detail {

void CopyErrorText(char* buffer, size_t size, const char* text) {
    if (!text) text = "";
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace nuvex::swig::detail
