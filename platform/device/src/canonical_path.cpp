/*
 * Reduces a path to one spelling purely as text, looking at no file: it splits at either slash,
 * drops empty and `.` parts, and joins the rest with backslashes.
 */
#include "platform/canonical_path.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"

DWORD CeGetCanonicalPathName(LPCWSTR path, LPWSTR canonical, DWORD count, DWORD reserved) {
    if (!path || !canonical || count == 0 || reserved != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view text(path);
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\\' && text[i] != u'/') continue;
        const std::u16string_view part = text.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            // A `..` with nothing left to remove would climb above the root, so the call fails
            // instead of stopping there.
            if (parts.empty()) {
                SetLastError(ERROR_INVALID_NAME);
                return 0;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::u16string result;
    for (std::u16string_view part : parts) {
        result += u'\\';
        result += part;
    }
    if (result.empty()) result = u"\\";
    // Equal sizes fail too, as the terminator needs a unit: `\a/./b\..` gives `\a`, two units, and
    // needs a count of 3.
    if (result.size() >= count) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    result.copy(canonical, result.size());
    canonical[result.size()] = u'\0';
    return static_cast<DWORD>(result.size());
}
