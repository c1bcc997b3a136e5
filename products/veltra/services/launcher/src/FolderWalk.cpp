/*
 * Walks a folder tree depth first and hands folders and visible files to optional callbacks, with
 * a set of object ids and a depth bound to keep the recursion finite.
 */
#include "FolderWalk.h"

#include "platform/case_fold.h"

namespace Veltra::Services::Launcher::detail {

using Bstrlib::BString;

namespace {

constexpr char16_t kDebugToolsFolder[] = u"\\Windows\\Start Menu\\Programs\\NTQ Debug Tools";

BString Join(const BString& folder, const char16_t* name) {
    BString path(folder);
    path += u"\\";
    path += name;
    return path;
}

}  // namespace

bool FolderWalk::Walk(const BString& root) {
    m_Entered.clear();
    WIN32_FIND_DATA data{};
    HANDLE self = FindFirstFile(root, &data);
    // The root's own id goes in first, so that a link further down that leads back to the root is
    // not entered.
    if (self != INVALID_HANDLE_VALUE) {
        m_Entered.insert(data.dwOID);
        FindClose(self);
    }
    return WalkFolder(root, 0);
}

bool FolderWalk::WalkFolder(const BString& folder, int depth) {
    if (OnFolder && OnFolder(folder)) return true;
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile(Join(folder, u"*"), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ended = false;
    do {
        const std::u16string_view name(data.cFileName);
        if (name == u"." || name == u"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) continue;
        const BString full = Join(folder, data.cFileName);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (OnFile) OnFile(full, data);
            continue;
        }
        // The root is depth 0, so a folder at depth 16 is still listed but its subfolders are
        // skipped.
        if (depth + 1 > kMaxDepth || platform::FoldedEqual(full.View(), kDebugToolsFolder)) continue;
        if (!m_Entered.insert(data.dwOID).second) continue;
        // A true result leaves the loop without FindNextFile, and each level still closes its own
        // find handle on the way up.
        ended = WalkFolder(full, depth + 1);
    } while (!ended && FindNextFile(find, &data));
    FindClose(find);
    return ended;
}

}  // namespace Veltra::Services::Launcher::detail
