/*
 * Asks the widget service for its data by window messages and reads the answers from named shared
 * memory. Each request looks the window up anew, so a service that has gone shows as a failed send
 * and not as a dead handle. A fetch runs from ZypManager through ZypServiceWrapper, which copies
 * each shared block into its own buffer before it is parsed or made into an image, and ends in the
 * one list that the manager shares with its collections. All managers share one visibility
 * handler, which the first connects and the last disconnects.
 */
#include "veltra/operators/zyp/ZypManager.h"

#include <cstring>

#include "corvane/DebugPrint.h"
#include "nuvex/GLESText.h"
#include "nuvex/Image.h"
#include "nuvex/TextMeasure.h"
#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/handles.h"
#include "platform/window.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::Operators::Zyp {

void* Widget::s_pvSwigType = nullptr;

namespace {

constexpr char16_t kZypKey[] = u"Software\\NTQ\\Veltra\\ZYP";
constexpr char16_t kServiceDllClass[] = u"ZypServiceDll";
constexpr char16_t kServiceClass[] = u"ZypService";

// Managers alive: the one visibility handler stays connected while any does.
int g_liveManagers = 0;

// A number without a name in the enum counts as OK, so a raw 7 becomes STATUS_OK and callers never
// see an unknown status.
TWidget::WIDGETMANAGER_STATUS ToStatus(const unsigned int& raw) {
    if (raw == TWidget::STATUS_SHUTDOWN || raw == TWidget::STATUS_EXCEPTION)
        return static_cast<TWidget::WIDGETMANAGER_STATUS>(raw);
    return TWidget::STATUS_OK;
}

// Sends to the first window of the class; false when there is none.
bool SendTo(const char16_t* windowClass, unsigned message, WPARAM wParam = 0, LPARAM lParam = 0) {
    HWND window = FindWindow(windowClass, nullptr);
    if (!window) return false;
    // SendMessage returns only after the window has handled the message, and GetWidgets relies on
    // this when it copies a shared block straight after asking for it. The window's answer is
    // dropped, so true means only that a window was found.
    SendMessage(window, message, wParam, lParam);
    return true;
}

// Copies the named block into `buffer`; false when it cannot be mapped.
bool CopyMapping(const char16_t* name, uint8_t* buffer, size_t size) {
    // Opens the block if the name exists and otherwise creates an empty, zeroed one. Success
    // therefore does not prove that the service has written anything.
    HANDLE mapping =
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name);
    if (!mapping) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view) {
        std::memcpy(buffer, view, size);
        UnmapViewOfFile(view);
    }
    // The handle is closed whether or not the view could be mapped.
    CloseHandle(mapping);
    return view != nullptr;
}

// Little-endian and byte by byte, so the address needs no alignment: the bytes 1, 2, 0, 0 give
// 513.
uint32_t ReadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The text in the node's font, wrapped at the node's width.
RECT MeasureWrapped(nuvex::GLESText& node, const Bstrlib::BString& text) {
    // The raw width has 16 fraction bits, so the shift leaves whole units: 0x00780000 becomes 120.
    // The bottom can start at 0 because the measuring fills it in.
    const RECT box{0, 0, node.GetSize().Get().width.Raw() >> 16, 0};
    return nuvex::MeasureText(node, text, box, DT_CALCRECT | DT_WORDBREAK);
}

}  // namespace

std::vector<WidgetEntry> ParseWidgetData(const uint8_t* data, size_t size) {
    size_t at = 0;
    // The subtraction is unsigned, so at must never pass size; each advance below is checked or
    // capped to keep that true.
    const auto left = [&] { return size - at; };
    const auto next = [&](uint32_t& word) {
        if (left() < 4) return false;
        word = ReadWord(data + at);
        at += 4;
        return true;
    };
    uint32_t count = 0;
    // With fewer than 4 bytes the count stays 0 and the result is empty.
    next(count);
    // The count comes from another process, so it is capped before it sizes the reserve and the
    // loop. The cap is (5000 - 4) / 12, or 416 entries.
    if (count > kMaxWidgetEntries) count = kMaxWidgetEntries;
    std::vector<WidgetEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        WidgetEntry entry;
        next(entry.id);
        next(entry.value);
        if (left() >= 4) {
            // Held in 64 bits so that the size check cannot wrap: even a length of 4294967295
            // gives 8589934594 bytes, which simply does not fit.
            const uint64_t length = ReadWord(data + at);
            if (left() >= 4 + 2 * length) {
                const auto* units = data + at + 4;
                for (uint64_t u = 0; u < length; ++u)
                    entry.text.push_back(static_cast<char16_t>(units[2 * u] | units[2 * u + 1] << 8));
                // The padding counts units, not bytes: 5 units are padded to 8, so the entry's
                // text takes 4 + 16 = 20 bytes. The minimum covers a last text whose padding is
                // cut off by the end of the block.
                const uint64_t padded = (length + 3) / 4 * 4;
                at += static_cast<size_t>(std::min<uint64_t>(4 + 2 * padded, left()));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Widget::Widget(std::shared_ptr<nuvex::Image> icon, int widgetId)
    : m_Icon(std::move(icon)), m_WidgetId(widgetId) {}

Widget::~Widget() = default;

Widget* WidgetCollection::GetItem(int index) {
    DebugPrint(u"[WidgetCollection] -WidgetCollection GetItem index = %d", index);
    if (index < 0 || static_cast<size_t>(index) >= m_List->size()) return nullptr;
    // The list keeps ownership, so the pointer is good only until the next fetch clears the list.
    return (*m_List)[static_cast<size_t>(index)].get();
}

bool ZypServiceWrapper::GetWidgets(WidgetList& list) {
    // Opens the exchange and also tests whether the service is there; kZypEndList closes it below,
    // even when no entries could be read.
    if (!SendTo(kServiceDllClass, kZypBeginList)) {
        DebugPrint(u"[ZypServiceWrapper] - GetWidget() FindWindow fail!!");
        return false;
    }
    // The same number goes to the other window class in OpenHardAlert; which request it means
    // depends on the window that receives it.
    SendTo(kServiceDllClass, kZypHardAlertOrList);
    std::vector<uint8_t> block(kWidgetDataSize);
    std::vector<WidgetEntry> entries;
    if (CopyMapping(u"WIDGETDATA", block.data(), block.size()))
        entries = ParseWidgetData(block.data(), block.size());
    std::vector<uint8_t> icon(kIconDataSize);
    for (const WidgetEntry& entry : entries) {
        const int id = static_cast<int>(entry.id);
        DebugPrint(u"Widge ID: %d", id);
        std::fill(icon.begin(), icon.end(), 0);
        // There is one icon block for all widgets, so each icon must be requested and copied
        // before the next request.
        SendTo(kServiceDllClass, kZypFillIcon, static_cast<WPARAM>(entry.id));
        // A widget without an icon block is left out, so a position in the list can differ from
        // the position in the service's data.
        if (!CopyMapping(u"ICONDATA", icon.data(), icon.size())) continue;
        auto image = std::make_shared<nuvex::Image>();
        image->LoadMemory(icon.data(), kIconSide, kIconSide, 32);
        image->FlipVertical();
        list.push_back(std::make_unique<Widget>(std::move(image), id));
        DebugPrint(u"[ZypServiceWrapper] -WidgetsClass.m_nWidgetId = %i", id);
    }
    SendTo(kServiceDllClass, kZypEndList);
    return true;
}

bool ZypServiceWrapper::OpenWidget(int mode, int widgetId) {
    DebugPrint(u"[ZypServiceWrapper] -start");
    HWND window = FindWindow(kServiceDllClass, nullptr);
    if (!window) {
        DebugPrint(u"[ZypServiceWrapper] -OpenWidget Not found Window");
        return false;
    }
    if (mode >= TWidget::WIDGE_MODE_GALLERY && mode <= TWidget::WIDGE_MODE_SETTINGS) {
        SendMessage(window, kZypOpen, static_cast<WPARAM>(mode), 0);
    } else if (mode == TWidget::WIDGE_MODE_OPEN) {
        DebugPrint(u"[ZypServiceWrapper] -OpenWidget MODE_OPEN nIndex = %d", widgetId);
        SendMessage(window, kZypOpen, TWidget::WIDGE_MODE_OPEN, static_cast<LPARAM>(widgetId));
    }
    // Also true for a mode that sent nothing: the result says only that the service window exists.
    return true;
}

void ZypServiceWrapper::StartCheck() {
    // The handler runs on every visibility change, whichever way it went, so it has to ask for the
    // current state and pass a hidden shell on to StopCheck.
    if (!Services::Host::ServiceHost::GetVisibility()) {
        StopCheck();
        return;
    }
    if (!SendTo(kServiceClass, kZypStartCheck))
        DebugPrint(u"[ZypServiceWrapper] - StartCheck() FindWindow fail!!");
}

void ZypServiceWrapper::StopCheck() {
    if (!SendTo(kServiceClass, kZypStopCheck))
        DebugPrint(u"[ZypServiceWrapper] - StopCheck() FindWindow fail!!");
}

void ZypServiceWrapper::OpenHardAlert() {
    if (!SendTo(kServiceClass, kZypHardAlertOrList))
        DebugPrint(u"[ZypServiceWrapper] - OpenHardAlert() FindWindow fail!!");
}

void ZypServiceWrapper::TryAgain() {
    if (!SendTo(kServiceClass, kZypRetry)) DebugPrint(u"[ZypServiceWrapper] - WreRetry() FindWindow fail!!");
}

// The key must stay declared ahead of the values, since each is built from it and members are
// initialised in declaration order. A member that throws leaves g_liveManagers untouched, because
// the counting waits for the body.
ZypManager::ZypManager()
    : m_Key(new RegistryKey(HKEY_LOCAL_MACHINE, kZypKey)),
      m_Widgets(new WidgetList),
      NotifyWidgets(m_Key, u"NotifyWidgets", 0u),
      WidgetsChanged(m_Key, u"Changed", 0u),
      Shutdown(m_Key, u"Shutdown", StatusValue::Converter(&ToStatus), 0u),
      AlartCount(m_Key, u"AlartCount", 0u),
      UpdateIndex(m_Key, u"ChangedIndex", 0u),
      ZypPageUrl(m_Key, u"ZypPageUrl", Veltra::Services::MachineStatus::string(u"")),
      ZypInfoUrl(m_Key, u"ZypInfoUrl", Veltra::Services::MachineStatus::string(u"")),
      SonghutUrl(m_Key, u"SonghutUrl", Veltra::Services::MachineStatus::string(u"")) {
    m_Wrapper.reset(new ZypServiceWrapper);
    if (g_liveManagers++ == 0)
        Services::Host::ServiceHost::OnVisibilityChanged().Connect(&ZypServiceWrapper::StartCheck);
    // The handler hears only of changes, so the state at creation has to be sent once by hand.
    ZypServiceWrapper::StartCheck();
}

// Handles to the values are stale before the values go. The visibility
// handler is shared: the last manager takes it down.
ZypManager::~ZypManager() {
    EndScriptLifeline();
    if (--g_liveManagers == 0)
        Services::Host::ServiceHost::OnVisibilityChanged().Disconnect(&ZypServiceWrapper::StartCheck);
    if (m_Wrapper) {
        ZypServiceWrapper::StopCheck();
        m_Wrapper.reset();
    }
}

boost::intrusive_ptr<WidgetCollection> ZypManager::GetAllWidgets() {
    // Emptied in place and not replaced, because earlier collections hold the same list. If the
    // service is missing, the list stays empty and the old widgets do not come back.
    m_Widgets->clear();
    m_Wrapper->GetWidgets(*m_Widgets);
    return boost::intrusive_ptr<WidgetCollection>(new WidgetCollection(m_Widgets));
}

bool ZypManager::OpenWidget(int mode, unsigned index) {
    DebugPrint(u"[ZypManager] -ZypManager OpenWidget");
    int widgetId = 0;
    if (mode == TWidget::WIDGE_MODE_OPEN) {
        // The index refers to the list from the last fetch, so before the first GetAllWidgets each
        // index is refused.
        if (index >= m_Widgets->size()) return false;
        widgetId = (*m_Widgets)[index]->GetWidgetID();
        DebugPrint(u"[ZypManager] -ZypManager OpenWidget _widgetId = %d", widgetId);
    } else {
        DebugPrint(u"[ZypManager] -ZypManager OpenWidget end");
    }
    // Modes other than 3 ignore the index and pass 0 as the id.
    return m_Wrapper->OpenWidget(mode, widgetId);
}

void ZypManager::OpenHardAlert() {
    ZypServiceWrapper::OpenHardAlert();
}

void ZypManager::TryAgain() {
    DebugPrint(u"[ZypManager] -ZypManager TryAgain");
    ZypServiceWrapper::TryAgain();
}

int ZYPHelper_GetStringWidth(nuvex::GLESText* node, const Bstrlib::BString& text) {
    if (!node || text.View().empty()) return 0;
    // The measured box starts at 0, so its right edge is the width, and in the same way its bottom
    // is the height.
    return MeasureWrapped(*node, text).right;
}

int ZYPHelper_GetStringHeight(nuvex::GLESText* node, const Bstrlib::BString& text) {
    if (!node || text.View().empty()) return 0;
    return MeasureWrapped(*node, text).bottom;
}

}  // namespace Veltra::Operators::Zyp
