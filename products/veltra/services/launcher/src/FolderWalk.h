// The walk of the start menu that the program-folder list and the search for
// moved shortcuts share: hidden folders and the debug-tools folder are never
// entered, a folder reached again through a link is not entered twice, and
// the walk goes no deeper than a fixed bound.
#pragma once

#include <functional>
#include <set>

#include "corvane/BString.h"
#include "platform/device.h"

namespace Veltra::Services::Launcher::detail {

class FolderWalk {
public:
    static constexpr int kMaxDepth = 16;

    // Called for each folder entered, before its entries; true ends the walk.
    std::function<bool(const Bstrlib::BString& folder)> OnFolder;
    // Called for each file that is not hidden, with its full path.
    std::function<void(const Bstrlib::BString& path, const WIN32_FIND_DATA& data)> OnFile;

    // True when OnFolder ended the walk.
    bool Walk(const Bstrlib::BString& root);

private:
    bool WalkFolder(const Bstrlib::BString& folder, int depth);

    std::set<DWORD> m_Entered;
};

}  // namespace Veltra::Services::Launcher::detail
