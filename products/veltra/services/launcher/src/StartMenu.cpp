/*
 * Builds a launch list from the files under the start menu folder. ScanFolder walks the tree and
 * adds an item per file except icon links, then Read sorts the items by shown name and numbers
 * them. The list is made anew at each read, so an index holds only for the list it came with.
 */
#include <algorithm>

#include "FolderWalk.h"
#include "platform/case_fold.h"
#include "platform/system_shell.h"
#include "veltra/services/launcher/Builders.h"

namespace Veltra::Services::Launcher {

using Bstrlib::BString;

namespace {

constexpr std::u16string_view kShortcutExtension = u".lnk";

// The name shown for a start-menu file: its name without a ".lnk" extension
// in any case; other names stay whole.
BString ShownName(std::u16string_view fileName) {
    // The name must be longer than the extension, so a file called just ".lnk" keeps its name.
    if (fileName.size() > kShortcutExtension.size() &&
        platform::FoldedEqual(fileName.substr(fileName.size() - kShortcutExtension.size()),
                              kShortcutExtension))
        fileName.remove_suffix(kShortcutExtension.size());
    return BString(fileName);
}

}  // namespace

bool ProgramFolderBuilder::Read(LaunchRecords<ProgramFolderItem>& records) {
    records.clear();
    char16_t startMenu[MAX_PATH] = {};
    if (SHGetSpecialFolderPath(nullptr, startMenu, CSIDL_STARTMENU, FALSE)) ScanFolder(startMenu, records);
    // Items with equal names keep the order of the walk. Numbering has to follow the sort, since
    // the index is the place in the sorted list.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a->GetName() < b->GetName(); });
    for (size_t i = 0; i < records.size(); ++i) records[i]->SetIndex(static_cast<int>(i));
    return true;
}

void ProgramFolderBuilder::ScanFolder(const BString& folder, LaunchRecords<ProgramFolderItem>& records) {
    detail::FolderWalk walk;
    walk.OnFile = [&](const BString& path, const WIN32_FIND_DATA& data) {
        const std::u16string_view name(data.cFileName);
        if (platform::FoldedEqual(name, u"icon.lnk")) return;
        records.push_back(std::make_shared<ProgramFolderItem>(ShownName(name), path));
    };
    walk.Walk(folder);
}

}  // namespace Veltra::Services::Launcher
