#include "corvane/PathUtils.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/device.h"

using Bstrlib::BString;

namespace {

constexpr size_t kMaxPartLength = kSplitPathBufferSize - 1;

bool IsSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// The parts of a path as ranges of it: drive [0, dirBegin), directory
// [dirBegin, dirEnd), name [dirEnd, nameEnd), extension [extBegin, size).
struct PathParts {
    size_t dirBegin = 0;
    size_t dirEnd = 0;
    size_t nameEnd = 0;
    size_t extBegin = 0;
    bool hasExt = false;
};

PathParts Split(std::u16string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == u':') parts.dirBegin = 2;
    // A colon after the drive ends the path (a stream or device suffix).
    const size_t colon = path.find(u':', parts.dirBegin);
    const size_t end = colon == std::u16string_view::npos ? path.size() : colon;

    parts.nameEnd = end;
    for (size_t i = end; i > parts.dirBegin; --i) {
        const char16_t unit = path[i - 1];
        if (IsSeparator(unit)) break;
        if (unit == u'.') {
            parts.nameEnd = i - 1;
            parts.extBegin = i;
            parts.hasExt = true;
            break;
        }
    }

    parts.dirEnd = parts.dirBegin;
    for (size_t i = parts.nameEnd; i > parts.dirBegin; --i) {
        if (IsSeparator(path[i - 1])) {
            parts.dirEnd = i;
            break;
        }
    }
    return parts;
}

void CopyPart(std::u16string_view part, char16_t* buffer) {
    if (!buffer) return;
    if (part.size() > kMaxPartLength) part = {};
    part.copy(buffer, part.size());
    buffer[part.size()] = 0;
}

bool DirectoryExists(const char16_t* path) {
    const DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void SplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name, char16_t* ext) {
    const std::u16string_view whole = path ? std::u16string_view(path) : std::u16string_view();
    const PathParts parts = Split(whole);
    CopyPart(whole.substr(0, parts.dirBegin), drive);
    CopyPart(whole.substr(parts.dirBegin, parts.dirEnd - parts.dirBegin), dir);
    CopyPart(whole.substr(parts.dirEnd, parts.nameEnd - parts.dirEnd), name);
    CopyPart(parts.hasExt ? whole.substr(parts.extBegin) : std::u16string_view(), ext);
}

bool RemoveFileSpec(const char16_t* path, BString& out) {
    if (!path) return false;
    const std::u16string_view whole(path);
    // Drive and directory are adjacent, so together they are a prefix.
    out = BString(whole.substr(0, Split(whole).dirEnd));
    return true;
}

bool PathJoin(BString base, BString relative, BString& out) {
    std::u16string_view rel = relative.View();
    if ((!rel.empty() && rel[0] == u'\\') || (rel.size() >= 2 && rel[1] == u':')) {
        out = relative;
        return true;
    }
    const std::u16string_view baseView = base.View();
    const size_t cut = baseView.rfind(u'\\');
    std::u16string joined(cut == std::u16string_view::npos ? std::u16string_view()
                                                           : baseView.substr(0, cut + 1));

    if (rel.starts_with(u".\\")) rel.remove_prefix(2);
    while (!rel.empty() && rel[0] == u'/') rel.remove_prefix(1);
    joined += rel;
    out = BString(std::u16string_view(joined));
    return true;
}

bool CreateDirectoryRecursive(const char16_t* path) {
    BString directory;
    if (!path || !RemoveFileSpec(path, directory)) return false;
    if (directory.length() == 0) return true;
    if (CreateDirectory(directory, nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        // A parent is missing: create every level from the top down, ignoring
        // the levels that already exist.
        const std::u16string_view whole(path);
        for (size_t i = 0; i < whole.size(); ++i) {
            if (!IsSeparator(whole[i])) continue;
            const std::u16string prefix(whole.substr(0, i + 1));
            CreateDirectory(prefix.c_str(), nullptr);
        }
    }
    // Judged by what stands there at the end: a file of that name is no folder.
    return DirectoryExists(directory);
}
