/*
 * Reads and writes launch lists kept in the registry, where each numbered subkey of a root key is
 * one slot of the list. ReadRegistryList gathers the subkey names, sizes the list, fills it with
 * default items and then has a read function of the item's kind load each numbered subkey into its
 * slot. The read functions for operators and program launchers also replace a path whose file is
 * gone: the launcher searches the start menu and stores what it finds, the operator changes only
 * the item in memory. WriteSlot goes the other way and finds a free slot for an item that has
 * none.
 */
#include <algorithm>
#include <optional>
#include <string_view>

#include "FolderWalk.h"
#include "nuvex/Debug.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/system_shell.h"
#include "veltra/services/launcher/Builders.h"

namespace Veltra::Services::Launcher {

using Bstrlib::BString;

namespace {

// Registry key names have at most 255 characters, so a name and its terminator fit.
constexpr DWORD kSubkeyNameUnits = 260;

// The slot a subkey names: only a plain decimal number ("0", "17"; no sign,
// blank or leading zero) within 0 .. lastSlot.
std::optional<int> SlotOf(std::u16string_view name, int lastSlot) {
    // Three digits at most keep the sum below far from overflowing an int. Refusing a leading zero
    // leaves one spelling per slot, so "7" and "07" cannot both claim slot 7.
    if (name.empty() || name.size() > 3 || (name.size() > 1 && name[0] == u'0')) return std::nullopt;
    int slot = 0;
    for (char16_t unit : name) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        // For "17" the slot goes from 0 to 1 and then to 1 * 10 + 7 = 17.
        slot = slot * 10 + (unit - u'0');
    }
    if (slot > lastSlot) return std::nullopt;
    return slot;
}

// The names of the root key's subkeys; false when the key cannot be opened.
bool SubkeyNames(const BString& rootPath, std::vector<std::u16string>& names, bool& counted) {
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, rootPath, 0, KEY_READ, &root) != ERROR_SUCCESS) return false;
    DWORD count = 0;
    // The key can open and still not tell its number of subkeys. The function then returns true
    // with counted false and adds no names, which lets a caller tell this case from an empty key.
    counted = RegQueryInfoKey(root, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    for (DWORD i = 0; counted && i < count; ++i) {
        char16_t name[kSubkeyNameUnits] = {};
        // RegEnumKeyEx takes the buffer size here and replaces it with the name's length without
        // the terminator, so it has to be set again for each subkey.
        DWORD length = kSubkeyNameUnits;
        if (RegEnumKeyEx(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        names.emplace_back(name, length);
    }
    RegCloseKey(root);
    return true;
}

BString SlotPath(const BString& rootPath, int slot) {
    BString path;
    path.format(u"%s\\%d", static_cast<const char16_t*>(rootPath), slot);
    return path;
}

// A value that cannot be read becomes an empty text, so the item's setters are called either way.
BString ReadText(RegistryKey& key, const char16_t* name) {
    BString value;
    return key.ReadString(name, value) ? value : BString(u"");
}

void ReadListValues(RegistryListItem& item, RegistryKey& key) {
    item.SetName(ReadText(key, u"DispName"));
    item.SetPath(ReadText(key, u"Path"));
    item.SetIconPath(ReadText(key, u"IconPath"));
}

// True for a folder as well as for a file, since only the presence of attributes is tested.
bool Exists(const BString& path) {
    return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Empty when the system cannot name the folder; FALSE asks it not to create a missing one.
BString SpecialFolder(int folder) {
    char16_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPath(nullptr, buffer, folder, FALSE)) return BString();
    return BString(buffer);
}

// The position of the path's last separator, or -1.
int LastSeparator(const BString& path) {
    const size_t found = path.View().rfind(u'\\');
    return found == std::u16string_view::npos ? -1 : static_cast<int>(found);
}

void DebugLine(const char16_t* format, const BString& text) {
    BString line;
    line.format(format, static_cast<const char16_t*>(text));
    OutputDebugString(line);
}

}  // namespace

namespace detail {

// Returns false only when the root key cannot be opened; an unreadable subkey count gives true
// with an empty list. The old records are gone in either case.
template <class Item>
bool ReadRegistryList(const BString& rootPath, int lastSlot, ReadSlotItem<Item> read,
                      LaunchRecords<Item>& records) {
    records.clear();
    std::vector<std::u16string> names;
    bool counted = false;
    if (!SubkeyNames(rootPath, names, counted)) return false;
    if (!counted) return true;
    size_t size = names.size();
    for (const std::u16string& name : names) {
        // The list must hold the highest slot even when there are gaps. Subkeys "0", "5" and "abc"
        // start the size at 3, and slot 5 raises it to 6.
        if (const auto slot = SlotOf(name, lastSlot)) size = std::max(size, static_cast<size_t>(*slot) + 1);
    }
    records.reserve(size);
    // Gaps get default items of their own, so no entry is null and the next loop can use its slot
    // directly.
    for (size_t i = 0; i < size; ++i) records.push_back(std::make_shared<Item>());
    for (const std::u16string& name : names) {
        const auto slot = SlotOf(name, lastSlot);
        if (!slot) continue;
        RegistryKey key(HKEY_LOCAL_MACHINE, SlotPath(rootPath, *slot));
        Item& item = *records[static_cast<size_t>(*slot)];
        read(item, key);
        // Set only for slots that have a subkey; a default item in a gap keeps the index it was
        // built with.
        item.SetIndex(*slot);
    }
    return true;
}

// The template's body is visible only in this source, so each item kind read from elsewhere needs
// its own line here, or linking fails.
template bool ReadRegistryList<ProgramItem>(const BString&, int, ReadSlotItem<ProgramItem>,
                                            LaunchRecords<ProgramItem>&);
template bool ReadRegistryList<OperatorItem>(const BString&, int, ReadSlotItem<OperatorItem>,
                                             LaunchRecords<OperatorItem>&);
template bool ReadRegistryList<CompositeItem>(const BString&, int, ReadSlotItem<CompositeItem>,
                                              LaunchRecords<CompositeItem>&);

// Shared by lists that cannot be written back. It only reports, so the caller must still return
// its own failure.
void RefuseUpdate() {
    nuvex::Debug::AssertFailure(u"!\"it should never happened.\"", u"SourceAccess", 82);
}

}  // namespace detail

bool ProgramRegistry::ReadItem(ProgramItem& item, RegistryKey& key) {
    ReadListValues(item, key);
    return true;
}

// A path whose file is missing is pointed at the Programs folder under the same file name. Nothing
// is written to the key, so the same step runs at the next read.
bool OperatorRegistry::ReadItem(OperatorItem& item, RegistryKey& key) {
    ReadListValues(item, key);
    const BString path = item.GetPath();
    if (Exists(path)) return true;
    BString programs = SpecialFolder(CSIDL_PROGRAMS);
    if (programs.length() == 0) return true;
    // The file keeps its name and moves to the Programs folder; a name
    // without a folder gets a separator.
    const int slash = LastSeparator(path);
    // Copying starts at the separator itself: "\Old\Tool.lnk" adds "\Tool.lnk" to the folder.
    if (slash >= 0) {
        programs += path.midstr(slash);
    } else if (path.length() > 0) {
        programs += u"\\";
        programs += path;
    }
    item.SetPath(programs);
    return true;
}

// The search needs both name and path, so they are read first. If it finds nothing the stored path
// stays, and the remaining values are read all the same.
bool ProgramLauncherRegistry::ReadItem(CompositeItem& item, RegistryKey& key) {
    item.SetPath(ReadText(key, u"Path"));
    item.SetName(ReadText(key, u"DispName"));
    const BString path = item.GetPath();
    if (item.GetName().length() > 0 && path.length() > 0 && !Exists(path)) {
        DebugLine(u"[ProgramLauncher Read] - Link %s does not exist\r\n", item.GetName());
        const int slash = LastSeparator(path);
        const BString fileName = slash >= 0 ? path.midstr(slash + 1) : path;
        const BString startMenu = SpecialFolder(CSIDL_STARTMENU);
        if (startMenu.length() > 0 && SearchLink(item, fileName, startMenu)) {
            // Storing the found path spares the next read the search, as long as the file stays
            // there.
            key.WriteString(u"Path", item.GetPath());
            DebugLine(u"[ProgramLauncher Read] Write Link = %s\r\n", item.GetPath());
        }
    }
    item.SetIconPath(ReadText(key, u"IconPath"));
    DWORD readOnly = 0;
    // A missing "IsReadOnly" counts as not read-only; a stored number other than 0 sets it.
    item.SetReadOnly(key.ReadDWORD(u"IsReadOnly", readOnly) && readOnly != 0);
    return true;
}

bool ProgramLauncherRegistry::SearchLink(CompositeItem& item, const BString& fileName,
                                         const BString& folder) {
    // A path ending in a separator names no file to look for.
    if (fileName.length() == 0) return false;
    detail::FolderWalk walk;
    // Called with a folder during the walk and answers true once that folder holds the file. The
    // item's path changes only then, so a failed search leaves it alone.
    walk.OnFolder = [&](const BString& current) {
        BString candidate(current);
        candidate += u"\\";
        candidate += fileName;
        if (!Exists(candidate)) return false;
        DebugLine(u"[ProgramLauncher Read] Search Link Success, Link = %s\r\n", candidate);
        item.SetPath(candidate);
        return true;
    };
    return walk.Walk(folder);
}

// An index of -1 marks an item without a slot. Returns false when the root key cannot be opened,
// no slot is free or the index lies outside 0 to lastSlot.
bool LaunchItemRegistry::WriteSlot(const BString& rootPath, int lastSlot, RegistryListItem& item) {
    std::vector<std::u16string> names;
    bool counted = false;
    if (!SubkeyNames(rootPath, names, counted)) return false;
    if (item.GetIndex() == -1) {
        std::vector<bool> taken(static_cast<size_t>(lastSlot) + 1, false);
        for (const std::u16string& name : names) {
            if (const auto slot = SlotOf(name, lastSlot)) taken[static_cast<size_t>(*slot)] = true;
        }
        // Takes the lowest gap: with subkeys 0, 1 and 3 the item gets slot 2. The index stays in
        // the item, so a later write goes to the same slot.
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end()) return false;
        item.SetIndex(static_cast<int>(free - taken.begin()));
    }
    if (item.GetIndex() < 0 || item.GetIndex() > lastSlot) return false;
    RegistryKey key(HKEY_LOCAL_MACHINE, SlotPath(rootPath, item.GetIndex()));
    WriteItem(item, key);
    return true;
}

// These value names must match the ones ReadListValues reads, or a stored item comes back without
// its data.
void LaunchItemRegistry::WriteItem(const RegistryListItem& item, RegistryKey& key) {
    key.WriteString(u"Path", item.GetPath());
    key.WriteString(u"DispName", item.GetName());
    key.WriteString(u"IconPath", item.GetIconPath());
}

ProgramBuilder::ProgramBuilder() : RegistryListBuilder(u"Software\\NTQ\\Zandel\\Program") {}
OperatorBuilder::OperatorBuilder() : RegistryListBuilder(u"Software\\NTQ\\Zandel\\Operator") {}
CompositeBuilder::CompositeBuilder() : RegistryListBuilder(u"Software\\NTQ\\Veltra\\ProgramLauncher") {}

}  // namespace Veltra::Services::Launcher
