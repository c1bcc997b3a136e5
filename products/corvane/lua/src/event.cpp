#include "corvane/event.h"

namespace corvane::detail {

namespace {

using HandlerNodes = std::list<std::unique_ptr<event_handler_base>>;

}  // namespace

event_base::event_base() : m_list(new handler_list) {}

event_base::~event_base() {
    ConnectionCountCallback = nullptr;
    if (m_list->firing > 0) {
        for (auto& h : m_list->handlers) h->active = false;
        m_list->orphaned = true;
        return;
    }
    delete m_list;
}

bool event_base::IsDuplicate(const event_handler_base& h) const {
    for (const auto& stored : m_list->handlers) {
        if (stored->active && stored->Equals(h)) return true;
    }
    return false;
}

// Handlers disconnected during a firing stay in the list until it ends, but
// are no longer listening.
void event_base::NotifyCount() {
    if (ConnectionCountCallback) ConnectionCountCallback(m_nActive);
}

bool event_base::Connect(event_handler_base* h) {
    if (!h || IsDuplicate(*h)) return false;
    h->active = true;
    // Should the node not be allocated, h is still the caller's.
    m_list->handlers.emplace_back(h);
    ++m_nActive;
    NotifyCount();
    return true;
}

void event_base::Disconnect(const event_handler_base& probe) {
    auto& handlers = m_list->handlers;
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
        if (!(*it)->active || !(*it)->Equals(probe)) continue;
        --m_nActive;
        if (m_list->firing > 0) {
            (*it)->active = false;
        } else {
            // Unlinked before it is deleted, so that its destructor may use
            // the event.
            HandlerNodes removed;
            removed.splice(removed.end(), handlers, it);
        }
        return;
    }
}

void event_base::DeleteHandlers() {
    m_nActive = 0;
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
