// The sources of the launch items: three numbered registry lists under
// HKEY_LOCAL_MACHINE, the start menu and a source without items. Each Read
// starts from an empty record list. The pages of the configuration file are
// in veltra/services/launcher/VeltraBuilder.h.
#pragma once

#include "corvane/BString.h"
#include "corvane/RegistryKey.h"
#include "veltra/services/launcher/LaunchItem.h"
#include "veltra/services/launcher/LaunchManager.h"

namespace Veltra::Services::Launcher {

// The values of one slot of a registry list.
struct ProgramRegistry {
    static bool ReadItem(ProgramItem& item, RegistryKey& key);
};

// The operator's programs. A path that does not exist is taken to be in the
// Programs folder, in memory only.
struct OperatorRegistry {
    static bool ReadItem(OperatorItem& item, RegistryKey& key);
};

// The user's program-launcher slots. A named shortcut that is gone is looked
// for under the whole start menu, and a found one is written back as the
// slot's "Path".
struct ProgramLauncherRegistry {
    static bool ReadItem(CompositeItem& item, RegistryKey& key);
    // Finds fileName in folder or a folder below it and makes it the item's
    // path.
    static bool SearchLink(CompositeItem& item, const Bstrlib::BString& fileName,
                           const Bstrlib::BString& folder);
};

// Writes items back to a list.
struct LaunchItemRegistry {
    // The item goes to the subkey of its slot; a new item (index -1) takes
    // the first slot without a subkey and gets its number. False when the
    // root key cannot be opened, the slot lies outside 0 .. lastSlot or no
    // slot is free.
    static bool WriteSlot(const Bstrlib::BString& rootPath, int lastSlot, RegistryListItem& item);
    // "Path", "DispName" and "IconPath" of the item, in that order.
    static void WriteItem(const RegistryListItem& item, RegistryKey& key);
};

namespace detail {

// Reads the subkeys of the list whose names are plain decimal slot numbers
// from 0 to lastSlot. The records hold as many entries as the key has
// subkeys, or up to the highest slot when that is beyond: entries without a
// subkey are empty items. False when the root key cannot be opened.
template <class Item>
using ReadSlotItem = bool (*)(Item& item, RegistryKey& key);
template <class Item>
bool ReadRegistryList(const Bstrlib::BString& rootPath, int lastSlot, ReadSlotItem<Item> read,
                      LaunchRecords<Item>& records);

// The refusal of a source that cannot be written: traced as an assertion.
void RefuseUpdate();

}  // namespace detail

// A numbered registry list of slots 0 .. LastSlot.
template <class Item, class Registry, int LastSlot>
class RegistryListBuilder {
public:
    explicit RegistryListBuilder(const char16_t* rootPath) : m_ReadPath(rootPath), m_WritePath(rootPath) {}

    bool Read(LaunchRecords<Item>& records) {
        return detail::ReadRegistryList<Item>(m_ReadPath, LastSlot, &Registry::ReadItem, records);
    }

protected:
    // The first record of the item's slot takes the item's name, path and
    // icon path (never a read-only flag); then the item is written to its
    // subkey.
    bool WriteBack(LaunchRecords<Item>& records, Item& item) {
        for (const std::shared_ptr<Item>& record : records) {
            if (record->GetIndex() != item.GetIndex() || item.GetIndex() < 0) continue;
            record->SetName(item.GetName());
            record->SetPath(item.GetPath());
            record->SetIconPath(item.GetIconPath());
            break;
        }
        return LaunchItemRegistry::WriteSlot(m_WritePath, LastSlot, item);
    }

private:
    Bstrlib::BString m_ReadPath;
    Bstrlib::BString m_WritePath;
};

// HKLM "Software\NTQ\Zandel\Program", slots 0 to 8, writable.
class ProgramBuilder : public RegistryListBuilder<ProgramItem, ProgramRegistry, 8> {
public:
    ProgramBuilder();
    bool Update(LaunchRecords<ProgramItem>& records, ProgramItem& item) { return WriteBack(records, item); }
};

// HKLM "Software\NTQ\Zandel\Operator", slots 0 to 11, read-only.
class OperatorBuilder : public RegistryListBuilder<OperatorItem, OperatorRegistry, 11> {
public:
    OperatorBuilder();
    bool Update(LaunchRecords<OperatorItem>&, OperatorItem&) {
        detail::RefuseUpdate();
        return false;
    }
};

// HKLM "Software\NTQ\Veltra\ProgramLauncher", slots 0 to 17, writable.
class CompositeBuilder : public RegistryListBuilder<CompositeItem, ProgramLauncherRegistry, 17> {
public:
    CompositeBuilder();
    bool Update(LaunchRecords<CompositeItem>& records, CompositeItem& item) {
        return WriteBack(records, item);
    }
};

// Every file of the start menu and its folders, by name in code-unit order.
// Hidden files and folders, "icon.lnk" and the debug-tools folder are left
// out; a folder is entered once, and the walk's depth is bounded.
class ProgramFolderBuilder {
public:
    bool Read(LaunchRecords<ProgramFolderItem>& records);
    bool Update(LaunchRecords<ProgramFolderItem>&, ProgramFolderItem&) {
        detail::RefuseUpdate();
        return false;
    }
    static void ScanFolder(const Bstrlib::BString& folder, LaunchRecords<ProgramFolderItem>& records);
};

// The phone kind: nothing to read.
class PhoneBuilder {
public:
    bool Read(LaunchRecords<PhoneItem>& records) {
        records.clear();
        return true;
    }
    bool Update(LaunchRecords<PhoneItem>&, PhoneItem&) {
        detail::RefuseUpdate();
        return false;
    }
};

}  // namespace Veltra::Services::Launcher
