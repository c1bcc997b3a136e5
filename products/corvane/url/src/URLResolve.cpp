// The static helpers of URL: resolving, relating and the program's own URL.
#include <stdexcept>

#include "URLText.h"
#include "corvane/URL.h"
#include "platform/device.h"

namespace corvane {

using detail::FirstSeparator;
using detail::SkipSeparators;

namespace {

// The end of the segment that begins at from: the next separator or the end.
int SegmentEnd(const BString& text, int from) {
    const int separator = FirstSeparator(text, from);
    return separator < 0 ? text.length() : separator;
}

}  // namespace

URL URL::MakeAbsolute(const URL& absolute, const URL& relative) {
    URL base(absolute);
    URL rel(relative);
    base.Parse();
    rel.Parse();
    if (rel.m_Type != URLType_Relative) {
        throw std::runtime_error("URL::MakeAbsolute was passed an absolute URL as the 'relative' parameter.");
    }
    if (base.m_Type == URLType_Relative) {
        throw std::runtime_error("URL::MakeAbsolute was passed a relative URL as the 'absolute' parameter.");
    }
    URL result(base);
    result.RemoveFileName();
    result.AppendToPath(rel.ToString(URLParts_Parameters));
    result.m_Parameters.AppendParameters(rel.m_Parameters);
    return result;
}

URL URL::MakeRelative(URL a, URL b) {
    const char* const kFailure = "URL::MakeRelative was passed two urls that could not be made relative";
    a.Parse();
    b.Parse();
    const bool sameScheme =
        a.m_Type != URLType_Custom || a.m_CustomProtocol.caselessEqual(b.m_CustomProtocol) == 1;
    if (a.m_Type == URLType_Empty || a.m_Type != b.m_Type || !sameScheme) throw std::runtime_error(kFailure);

    // b's directory as MakeAbsolute sees it, so that the result resolves back to a.
    b.RemoveFileName();
    const BString& directory = b.m_Path;
    const BString& path = a.m_Path;
    int inDirectory = SkipSeparators(directory, 0);
    int inPath = SkipSeparators(path, 0);
    while (inDirectory < directory.length()) {
        const int directoryEnd = SegmentEnd(directory, inDirectory);
        const int pathEnd = SegmentEnd(path, inPath);
        const int length = directoryEnd - inDirectory;
        if (pathEnd - inPath != length ||
            directory.midstr(inDirectory, length) != path.midstr(inPath, length)) {
            throw std::runtime_error(kFailure);
        }
        inDirectory = SkipSeparators(directory, directoryEnd);
        inPath = SkipSeparators(path, pathEnd);
    }
    BString rest = path.midstr(inPath);
    if (rest.length() == 0) throw std::runtime_error(kFailure);

    URL result;
    result.m_Parsed = true;
    result.m_Type = URLType_Relative;
    result.m_Path = rest;
    result.m_Parameters = a.m_Parameters;
    return result;
}

URLRelationships URL::GetRelationship(URL a, URL b) {
    a.Parse();
    b.Parse();
    BString sa;
    BString sb;
    do {
        sa = a.PopRootDirectory();
        sb = b.PopRootDirectory();
    } while (sa.length() != 0 && sb.length() != 0 && sa == sb);

    if (sa.length() == 0 && sb.length() == 0) {
        if (a.m_Type != b.m_Type) {
            return a.m_Type == URLType_Empty ? URLRelationships_Descendant : URLRelationships_Ancestor;
        }
        BString fa;
        BString fb;
        const bool hasA = a.GetFileName(fa);
        const bool hasB = b.GetFileName(fb);
        if (hasA != hasB || (hasA && fa != fb)) return URLRelationships_Peer;
        return URLRelationships_Same;
    }
    if (sa.length() == 0) return URLRelationships_Descendant;
    if (sb.length() == 0) return URLRelationships_Ancestor;
    // Different segments at the same depth are peers only when both end there.
    if (a.PopRootDirectory().length() != 0) return URLRelationships_RedheadedStepChild;
    if (b.PopRootDirectory().length() != 0) return URLRelationships_RedheadedStepChild;
    return URLRelationships_Peer;
}

URL& URL::GetCurrentModuleUrl() {
    static URL moduleUrl;
    if (moduleUrl.m_Type == URLType_Empty) moduleUrl.Parse();
    if (moduleUrl.m_Type == URLType_Empty) {
        char16_t fileName[MAX_PATH] = {};
        const DWORD length = GetModuleFileName(nullptr, fileName, MAX_PATH);
        // A name that filled the whole buffer was cut short.
        if (length == 0 || length >= MAX_PATH) {
            throw std::runtime_error("URL::GetCurrentModuleUrl failed on GetModuleFileName");
        }
        moduleUrl.m_Path = BString(fileName, static_cast<int>(length));
        moduleUrl.m_Parsed = true;
        moduleUrl.ParseString(moduleUrl.m_Path, URLType_Empty);
    }
    return moduleUrl;
}

}  // namespace corvane
