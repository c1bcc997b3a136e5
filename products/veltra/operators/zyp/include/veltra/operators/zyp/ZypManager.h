// The Vectel edition's operator widgets: ZypManager reads the widget
// service's status values, fetches the widget list with its icons from the
// outside widget service (window messages and the named shared memory
// "WIDGETDATA" and "ICONDATA"), opens widgets and tells the service whether
// the shell shows. ZypServiceWrapper holds the message exchanges. UI thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "nuvex/NotifyCollection.h"
#include "veltra/services/machine_status/RegistryValue.h"

namespace nuvex {
class Image;
class GLESText;
}  // namespace nuvex

namespace Veltra::Operators::Zyp {

struct TWidget {
    enum WIDGET_Mode : int {
        WIDGE_MODE_GALLERY = 0,
        WIDGE_MODE_MANAGER = 1,
        WIDGE_MODE_SETTINGS = 2,
        WIDGE_MODE_OPEN = 3,
    };
    enum WIDGETMANAGER_STATUS : int {
        STATUS_OK = 0,
        STATUS_SHUTDOWN = 1,
        STATUS_EXCEPTION = 2,
    };
};

// Messages to the service's windows "ZypServiceDll" and "ZypService".
constexpr unsigned kZypMessageBase = 0x0400;  // WM_USER
constexpr unsigned kZypHardAlertOrList = kZypMessageBase + 100;
constexpr unsigned kZypFillIcon = kZypMessageBase + 101;
constexpr unsigned kZypOpen = kZypMessageBase + 102;
constexpr unsigned kZypBeginList = kZypMessageBase + 105;
constexpr unsigned kZypEndList = kZypMessageBase + 106;
constexpr unsigned kZypStartCheck = kZypMessageBase + 107;
constexpr unsigned kZypStopCheck = kZypMessageBase + 108;
constexpr unsigned kZypRetry = kZypMessageBase + 109;

// The sizes of the two shared blocks.
constexpr size_t kWidgetDataSize = 5000;
constexpr int kIconSide = 64;
constexpr size_t kIconDataSize = kIconSide * kIconSide * 4;
// The most entries the widget block can hold (12 bytes each after the count).
constexpr uint32_t kMaxWidgetEntries = (kWidgetDataSize - 4) / 12;

// One entry of "WIDGETDATA": the widget id, a value of the service and a text
// the shell does not use.
struct WidgetEntry {
    uint32_t id = 0;
    uint32_t value = 0;
    std::u16string text;
};

// Parses a copy of "WIDGETDATA": the count, then packed entries of id, value,
// text length L and L UTF-16 units padded to a multiple of 4. Reads nothing
// past `size`; entries beyond the data come out empty; at most
// kMaxWidgetEntries entries, however large the count.
std::vector<WidgetEntry> ParseWidgetData(const uint8_t* data, size_t size);

// One widget of the list: its 64 x 64 icon and the service's id. Script
// handles to a widget go stale when the next fetch replaces it.
class Widget : public corvane::ScriptTracked {
public:
    Widget(std::shared_ptr<nuvex::Image> icon, int widgetId);
    ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    nuvex::Image* GetIcon() const { return m_Icon.get(); }
    int GetWidgetID() const { return m_WidgetId; }

    static void* s_pvSwigType;

private:
    std::shared_ptr<nuvex::Image> m_Icon;
    int m_WidgetId;
};

// The manager's widget list, shared with the collections made from it, so
// that a collection outlives its manager safely.
typedef std::vector<std::unique_ptr<Widget>> WidgetList;
typedef boost::shared_ptr<WidgetList> WidgetListPtr;

// The list as it currently is: a collection made before a fetch shows the
// widgets of the latest one. Counted.
class WidgetCollection : public ICollection<Widget> {
public:
    explicit WidgetCollection(WidgetListPtr list) : m_List(std::move(list)) {}
    int GetCount() override { return static_cast<int>(m_List->size()); }
    // Null outside the list.
    Widget* GetItem(int index) override;

private:
    WidgetListPtr m_List;
};

class ZypServiceWrapper {
public:
    // Fetches the entries and an icon for each into `list`; false when the
    // service window is missing.
    bool GetWidgets(WidgetList& list);
    // Modes 0 to 2 open the gallery, manager or settings; mode 3 the widget
    // `widgetId`; other modes send nothing. False when the service is missing.
    bool OpenWidget(int mode, int widgetId);
    // Tells the service whether the shell shows.
    static void StartCheck();
    static void StopCheck();
    static void OpenHardAlert();
    static void TryAgain();
};

class ZypManager : public corvane::ScriptTracked {
public:
    typedef Services::MachineStatus::RegistryValue<unsigned int, unsigned int> CounterValue;
    typedef Services::MachineStatus::RegistryValue<unsigned int, TWidget::WIDGETMANAGER_STATUS> StatusValue;
    typedef Services::MachineStatus::RegistryValue<Veltra::Services::MachineStatus::string,
                                                   Veltra::Services::MachineStatus::string>
        TextValue;

    // Throws std::exception when no UI-thread dispatcher is registered.
    ZypManager();
    ~ZypManager();
    ZypManager(const ZypManager&) = delete;
    ZypManager& operator=(const ZypManager&) = delete;

    // Replaces the list with the service's widgets; the collection shows it.
    boost::intrusive_ptr<WidgetCollection> GetAllWidgets();
    // Mode 3 opens the widget at `index`; false for an index outside the list.
    bool OpenWidget(int mode, unsigned index = 0);
    void OpenHardAlert();
    void TryAgain();

    const WidgetListPtr& GetList() const { return m_Widgets; }

private:
    boost::shared_ptr<RegistryKey> m_Key;
    WidgetListPtr m_Widgets;
    boost::shared_ptr<ZypServiceWrapper> m_Wrapper;

public:
    CounterValue NotifyWidgets;
    CounterValue WidgetsChanged;
    StatusValue Shutdown;
    CounterValue AlartCount;
    CounterValue UpdateIndex;
    TextValue ZypPageUrl;
    TextValue ZypInfoUrl;
    TextValue SonghutUrl;
};

// The size of a text as the node's font draws it, wrapped at the node's
// width; 0 for a null node or an empty text.
int ZYPHelper_GetStringWidth(nuvex::GLESText* node, const Bstrlib::BString& text);
int ZYPHelper_GetStringHeight(nuvex::GLESText* node, const Bstrlib::BString& text);

}  // namespace Veltra::Operators::Zyp

// A widget reaches a script function native code calls (a generator's
// ItemCreated) as a handle that goes stale with the widget; nil before the
// module gave widgets their class.
template <>
struct corvane::LuaEventArg<const Veltra::Operators::Zyp::Widget*> {
    static void Push(const LuaStateData& d, const Veltra::Operators::Zyp::Widget* value) {
        auto* widget = const_cast<Veltra::Operators::Zyp::Widget*>(value);
        if (!widget || !Veltra::Operators::Zyp::Widget::s_pvSwigType) {
            lua_pushnil(d.L);
            return;
        }
        SwigScriptObject(Veltra::Operators::Zyp::Widget::s_pvSwigType, widget, 0,
                         ScriptLifelineRef(widget->GetScriptLifeline()))
            .Push(d.L);
    }
};
