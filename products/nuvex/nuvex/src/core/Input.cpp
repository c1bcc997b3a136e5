/*
 * Builds key events from a code and moves the focus between scene objects, giving handlers the
 * chance to veto a move before anything changes.
 */
#include "nuvex/Input.h"

#include "nuvex/SceneGraphObject.h"

namespace nuvex {

void* Key::s_pvSwigType = nullptr;
void* Mouse::s_pvSwigType = nullptr;
void* Keyboard::s_pvSwigType = nullptr;
void* Selection::s_pvSwigType = nullptr;

// Char keeps the low 16 bits of the code: 0x10041 gives 0x0041.
Key::Key(unsigned int code, bool repeat)
    : Code(code), Char(static_cast<char16_t>(code & 0xffffu)), Repeat(repeat) {}

bool Selection::SetFocus(SceneGraphObject* object, FocusMovedDirection::Value direction) {
    if (object && (object == m_pFocus || object->HasFocus())) return true;
    if (object && !object->AcceptsFocus()) return false;
    SceneGraphObject* old = m_pFocus;
    bool cancel = false;
    if (old || object) {
        const out_param<bool> flag(&cancel);
        onFocusChange.Fire(old ? old->GetScriptObject() : corvane::SwigScriptObject{},
                           object ? object->GetScriptObject() : corvane::SwigScriptObject{}, flag);
    }
    // Nothing has been touched up to here, so a veto leaves the old focus whole.
    if (cancel) return false;
    m_pFocus = object;
    if (old && old->HasFocus()) old->NotifyFocusLost();
    return object ? object->AcceptFocus(direction) : false;
}

}  // namespace nuvex
