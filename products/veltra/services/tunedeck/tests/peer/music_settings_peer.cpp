// Another start of the shell on the test's device root: it loads the music
// settings afresh and prints each of them on a line of its own, in UTF-8.
#include <cstdio>

#include "platform/utf.h"
#include "veltra/services/tunedeck/MusicConfig.h"

int main() {
    using Veltra::Services::Tunedeck::MusicConfig;
    for (int index = 0; index < Veltra::Services::Tunedeck::CONFIG_STRING_SETTINGS_MAX; ++index)
        std::printf("%s\n", platform::Utf16ToUtf8(MusicConfig::Instance().GetSetting(index).View()).c_str());
    return 0;
}
