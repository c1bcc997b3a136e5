/*
 * Implements the launch items: how each kind starts its target and where its icon comes from.
 * Icons load lazily, as GetIcon calls the virtual LoadIcon while none is set, and LoadIcon stores
 * its result through SetIcon. Path items start through the shell, whereas a page item writes a
 * switch command to the registry or attaches its preview component to a scene node.
 */
#include "veltra/services/launcher/LaunchItem.h"

#include "nuvex/Component.h"
#include "nuvex/Image.h"
#include "platform/registry.h"
#include "platform/shell_icons.h"
#include "platform/system_shell.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/launcher/IconLoader.h"

namespace Veltra::Services::Launcher {

using Bstrlib::BString;

namespace {

// One value for the whole process, not one per item; -1 until SetActiveIndex is called.
int g_ActiveIndex = -1;

constexpr char16_t kCommandLineKey[] = u"\\Software\\NTQ";
constexpr char16_t kCommandLineValue[] = u"VeltraTestCommandline";
constexpr char16_t kSwitchToPage[] = u"--switchtopage Veltra://";

// A page name the shell's command line reads back as exactly one page
// address and never as an option.
bool IsPlainPageName(const BString& name) {
    const std::u16string_view text = name.View();
    if (text.size() > static_cast<size_t>(VeltraItem::kMaxPageName)) return false;
    if (!text.empty() && text.front() == u'-') return false;
    return text.find_first_of(u" \t\r\n\"") == std::u16string_view::npos;
}

// The shell's icon of the path as the item's icon (possibly none when it
// cannot be converted); a path the shell has no icon for leaves it as it was.
bool ShellIcon(const BString& path, std::shared_ptr<nuvex::Image>& icon) {
    SHFILEINFO info{};
    if (!SHGetFileInfo(path, 0, &info, sizeof info, SHGFI_ICON)) return false;
    icon = IconToImage(info.hIcon, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    // With SHGFI_ICON the icon handle belongs to the caller, so it is destroyed here whether or
    // not the conversion worked.
    DestroyIcon(info.hIcon);
    return true;
}

}  // namespace

// The icon is not copied; the copy loads its own at its first GetIcon.
LaunchItem::LaunchItem(const LaunchItem& other) : m_Name(other.m_Name), m_Index(other.m_Index) {}

// The target keeps the icon it already had, so a caller that reuses an item for other content must
// also call ClearIcon, as LICollection does for its empty item.
LaunchItem& LaunchItem::operator=(const LaunchItem& other) {
    m_Name = other.m_Name;
    m_Index = other.m_Index;
    return *this;
}

LaunchItem::~LaunchItem() = default;

bool LaunchItem::LoadIcon() {
    return false;
}

nuvex::Image* LaunchItem::GetIcon() {
    // A failed load leaves the icon null, so the next call tries again.
    if (!m_Icon) LoadIcon();
    return m_Icon.get();
}

void LaunchItem::ClearIcon() {
    SetIcon(nullptr);
}

void LaunchItem::SetIcon(std::shared_ptr<nuvex::Image> icon) {
    // The replaced icon is kept, not freed, so that a raw pointer handed out earlier by GetIcon
    // stays valid.
    if (m_Icon) m_FormerIcons.push_back(std::move(m_Icon));
    m_Icon = std::move(icon);
}

bool PathItem::Launch() {
    if (m_Path.length() == 0) return false;
    SHELLEXECUTEINFO info{};
    info.cbSize = 60;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = Veltra::Services::Host::ServiceHost::GetMainWindow();
    info.lpVerb = u"Open";
    info.lpFile = m_Path;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteEx(&info)) return false;
    // SEE_MASK_NOCLOSEPROCESS makes the shell hand over the process handle, which may be null even
    // on success.
    if (info.hProcess) CloseHandle(info.hProcess);
    return true;
}

bool RegistryListItem::LoadIcon() {
    if (GetPath().length() == 0 && m_IconPath.length() == 0) return false;
    // The icon file takes precedence over the path. If it cannot be loaded the icon is cleared and
    // the result is false, with no fall back to the shell's icon.
    if (m_IconPath.length() != 0) {
        auto icon = std::make_shared<nuvex::Image>();
        const bool loaded = icon->LoadFile(m_IconPath);
        SetIcon(loaded ? std::move(icon) : nullptr);
        return loaded;
    }
    std::shared_ptr<nuvex::Image> icon;
    if (ShellIcon(GetPath(), icon)) SetIcon(std::move(icon));
    // True even when the shell had no icon for the path; the item then keeps the icon it had.
    return true;
}

int ProgramItem::GetActiveIndex() {
    return g_ActiveIndex;
}

void ProgramItem::SetActiveIndex(int index) {
    g_ActiveIndex = index;
}

ProgramFolderItem::ProgramFolderItem(const BString& name, const BString& path) {
    SetName(name);
    SetPath(path);
}

bool ProgramFolderItem::LoadIcon() {
    if (GetPath().length() == 0) return false;
    std::shared_ptr<nuvex::Image> icon;
    if (ShellIcon(GetPath(), icon)) SetIcon(std::move(icon));
    return true;
}

bool VeltraItem::Launch() {
    if (!IsPlainPageName(m_PageName)) return false;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kCommandLineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return false;
    BString text(kSwitchToPage);
    text += m_PageName;
    // The size is in bytes: the 24-character prefix and the page name "Home" make 28 characters,
    // so 56 bytes.
    const LONG result =
        RegSetValueEx(key, kCommandLineValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.View().data()),
                      static_cast<DWORD>(text.length() * sizeof(char16_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool VeltraItem::Attach(nuvex::Node* node) {
    if (!node) return false;
    auto* component = new nuvex::Component;
    component->SetSmartComponent(true);
    component->SetIndependentNamespace(true);
    if (!node->Attach(component)) {
        // The component is deleted here only because the node refused it; after a successful
        // Attach it is left to the node.
        delete component;
        return false;
    }
    component->SetComponentClipCharacter(m_LibraryName, m_ComponentName);
    // False here means that no character was set, yet the component stays attached to the node.
    return component->GetCharacter() != nullptr;
}

}  // namespace Veltra::Services::Launcher
