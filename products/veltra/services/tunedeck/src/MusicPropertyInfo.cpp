/*
 * Cuts a stored location down to its file name, the text after the last backslash: C:\Music\a.mp3
 * gives a.mp3.
 */
#include "veltra/services/tunedeck/MusicPropertyInfo.h"

namespace Veltra::Services::Tunedeck {

Bstrlib::BString MusicPropertyInfo::GetFilename() const {
    const std::u16string_view location = m_Location.View();
    const size_t slash = location.rfind(u'\\');
    // A last backslash at index 0 counts as none, so \a.mp3 comes back whole; a trailing backslash
    // gives an empty name.
    if (slash == std::u16string_view::npos || slash == 0) return m_Location;
    return Bstrlib::BString(location.substr(slash + 1));
}

}  // namespace Veltra::Services::Tunedeck
