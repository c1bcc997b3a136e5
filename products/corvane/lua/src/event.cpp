#include "corvane/event.h"

#include <exception>
#include <unordered_set>
#include <vector>

namespace corvane::detail {

namespace {

using HandlerNodes = std::list<std::unique_ptr<event_handler_base>>;

// The registry entry whose collector tells the events that the state closes:
// it is made with the first script handler of the state and lives as long as
// the state.
constexpr const char* kStateWatchKey = "__corv_EventStateWatch";

// The events that ever had a script handler and still exist. Never
// destroyed: events that outlive the program's statics still leave it.
std::unordered_set<event_base*>& WatchedEvents() {
    static auto* const events = new std::unordered_set<event_base*>;
    return *events;
}

// The watch holds the thread its handlers' functions are anchored in, which
// need not be the thread the state closes on.
int SweepClosingState(lua_State* L) {
    lua_State* const owner = *static_cast<lua_State**>(lua_touserdata(L, 1));
    // Removing handlers runs no script, but a count callback might destroy
    // an event: each one is looked up again before it is used. A callback's
    // exception must not cross the state's collector: the next event's
    // handlers still have to go.
    const std::vector<event_base*> events(WatchedEvents().begin(), WatchedEvents().end());
    for (event_base* e : events) {
        if (!WatchedEvents().count(e)) continue;
        try {
            e->DeleteHandlersOfState(owner);
            if (owner != L) e->DeleteHandlersOfState(L);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

}  // namespace

event_base::event_base() : m_list(new handler_list) {}

event_base::~event_base() {
    if (m_watched) WatchedEvents().erase(this);
    ConnectionCountCallback = nullptr;
    if (m_list->firing > 0) {
        for (auto& h : m_list->handlers) h->active = false;
        m_list->active.clear();
        m_list->orphaned = true;
        return;
    }
    delete m_list;
}

bool event_base::IsDuplicate(const event_handler_base& h) const {
    return FindActive(h) != m_list->handlers.end();
}

handler_list::Nodes::iterator event_base::FindActive(const event_handler_base& probe) const {
    const auto [first, last] = m_list->active.equal_range(probe.Hash());
    for (auto it = first; it != last; ++it) {
        if ((*it->second)->Equals(probe)) return it->second;
    }
    return m_list->handlers.end();
}

void event_base::Append(std::unique_ptr<event_handler_base>& h) {
    auto& handlers = m_list->handlers;
    const size_t hash = h->Hash();
    handlers.emplace_back();
    const auto it = std::prev(handlers.end());
    try {
        m_list->active.emplace(hash, it);
    } catch (...) {
        handlers.pop_back();
        throw;
    }
    it->reset(h.release());
    (*it)->active = true;
    (*it)->filed = hash;
    ++m_nActive;
}

void event_base::Deactivate(handler_list::Nodes::iterator it) {
    (*it)->active = false;
    const auto [first, last] = m_list->active.equal_range((*it)->filed);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == it) {
            m_list->active.erase(entry);
            break;
        }
    }
    --m_nActive;
}

// Handlers disconnected during a firing stay in the list until it ends, but
// are no longer listening.
void event_base::NotifyCount() {
    if (ConnectionCountCallback) ConnectionCountCallback(m_nActive);
}

bool event_base::Connect(event_handler_base* h) {
    if (!h || IsDuplicate(*h)) return false;
    std::unique_ptr<event_handler_base> owned(h);
    try {
        Append(owned);
    } catch (...) {
        // Should the handler not be filed, it is still the caller's.
        owned.release();
        throw;
    }
    NotifyCount();
    return true;
}

void event_base::Disconnect(const event_handler_base& probe) {
    auto& handlers = m_list->handlers;
    const auto it = FindActive(probe);
    if (it == handlers.end()) return;
    Deactivate(it);
    if (m_list->firing > 0) return;
    // Unlinked before it is deleted, so that its destructor may use the
    // event.
    HandlerNodes removed;
    removed.splice(removed.end(), handlers, it);
}

void event_base::WatchState(const LuaObjectRef& function) {
    lua_State* const L = function.GetState();
    if (!L) return;
    if (!m_watched) {
        WatchedEvents().insert(this);
        m_watched = true;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kStateWatchKey);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (present) return;
    *static_cast<lua_State**>(lua_newuserdata(L, sizeof(lua_State*))) = L;
    lua_newtable(L);
    lua_pushcfunction(L, SweepClosingState);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kStateWatchKey);
}

void event_base::DeleteHandlersOfState(lua_State* L) {
    auto& handlers = m_list->handlers;
    bool removedAny = false;
    for (auto it = handlers.begin(); it != handlers.end();) {
        const auto next = std::next(it);
        if ((*it)->active && (*it)->GoesWithState(L)) {
            Deactivate(it);
            removedAny = true;
            if (m_list->firing == 0) {
                HandlerNodes removed;
                removed.splice(removed.end(), handlers, it);
            }
        }
        it = next;
    }
    // While the event fires, the firing tells the count once it has removed
    // the marked handlers.
    if (removedAny && m_list->firing == 0) NotifyCount();
}

void event_base::DeleteHandlers() {
    m_nActive = 0;
    m_list->active.clear();
    if (m_list->firing > 0) {
        for (auto& h : m_list->handlers) h->active = false;
        return;
    }
    HandlerNodes removed;
    removed.swap(m_list->handlers);
}

event_base::FiringScope::~FiringScope() {
    if (--m_list->firing > 0) return;
    if (m_list->orphaned) {
        delete m_list;
        return;
    }
    HandlerNodes removed;
    auto& handlers = m_list->handlers;
    for (auto it = handlers.begin(); it != handlers.end();) {
        const auto next = std::next(it);
        if (!(*it)->active) removed.splice(removed.end(), handlers, it);
        it = next;
    }
    // Told after the handlers are gone, so that the callback sees the event
    // as it stays.
    if (!removed.empty()) m_event->NotifyCount();
}

}  // namespace corvane::detail
