/*
 * Routes key input and focus through the scene graph. Keys and focus notices climb from an object
 * to its nearest scene graph ancestor, while focus requests go to the movie's Selection, which
 * holds the single owner. Directional searches follow the neighbour getters until an object
 * accepts. On detachment the focus is offered to the ancestors before it is cleared, which needs
 * the parent and movie to be still reachable.
 */
#include "nuvex/SceneGraphObject.h"

#include <unordered_set>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"

namespace nuvex {

void* SceneGraphObject::s_pvSwigType = nullptr;

SceneGraphObject::SceneGraphObject() {
    m_pTypeName = u"SceneGraphObject";
    // FindAncestorOfType recognises objects by this entry; without it, keys and focus notices
    // would pass this one by.
    AddType(u"SceneGraphObject");
}

SceneGraphObject::SceneGraphObject(const SceneGraphObject& other) : Asset(other) {
    m_pTypeName = u"SceneGraphObject";
    AddType(u"SceneGraphObject");
}

SceneGraphObject::~SceneGraphObject() = default;

SceneGraphObject* SceneGraphObject::FindAncestorOfType() const {
    // Parents of other types are stepped over, and the type check is what makes the cast valid.
    for (Asset* a = GetParent(); a; a = a->GetParent()) {
        if (a->TypeOf(u"SceneGraphObject")) return static_cast<SceneGraphObject*>(a);
    }
    return nullptr;
}

bool SceneGraphObject::ProcessKey(KeyboardEvent::Value event, Key& key) {
    SceneGraphObject* ancestor = FindAncestorOfType();
    return ancestor ? ancestor->ProcessKey(event, key) : false;
}

void SceneGraphObject::NotifyChildHasFocus(SceneGraphObject*, SceneGraphObject* focused) {
    // Each level passes itself as the child, so an ancestor learns which branch holds the focus,
    // while focused stays unchanged.
    if (SceneGraphObject* ancestor = FindAncestorOfType()) ancestor->NotifyChildHasFocus(this, focused);
}

bool SceneGraphObject::NotifyChildOrphaningFocus(SceneGraphObject*, SceneGraphObject* focused) {
    if (Focus(FocusMovedDirection::NoDirection)) return true;
    SceneGraphObject* ancestor = FindAncestorOfType();
    return ancestor ? ancestor->NotifyChildOrphaningFocus(this, focused) : false;
}

void SceneGraphObject::NotifyFocusLost() {
    m_bHasFocus = false;
    FireAssetEvent(m_OnFocusOut);
}

bool SceneGraphObject::Focus(FocusMovedDirection::Value direction) {
    if (!GetMovieClip() || !GetMovie()) return false;
    return GetMovie()->GetSelection()->SetFocus(this, direction);
}

bool SceneGraphObject::Focus() {
    return Focus(FocusMovedDirection::NoDirection);
}

bool SceneGraphObject::AcceptsFocus() {
    return !IsDetaching();
}

bool SceneGraphObject::AcceptFocus(FocusMovedDirection::Value) {
    // Set before the ancestors and script handlers run, so both already see the object as focused.
    m_bHasFocus = true;
    if (SceneGraphObject* ancestor = FindAncestorOfType()) ancestor->NotifyChildHasFocus(this, this);
    FireAssetEvent(m_OnFocusIn);
    return true;
}

SceneGraphObject* SceneGraphObject::GetLeftFocus() {
    return nullptr;
}
SceneGraphObject* SceneGraphObject::GetRightFocus() {
    return nullptr;
}
SceneGraphObject* SceneGraphObject::GetUpFocus() {
    return nullptr;
}
SceneGraphObject* SceneGraphObject::GetDownFocus() {
    return nullptr;
}

SceneGraphObject* SceneGraphObject::FindFocus(SceneGraphObject* (SceneGraphObject::*next)()) {
    // A chain of names may loop without coming back here; each object is
    // looked at once.
    std::unordered_set<SceneGraphObject*> visited{this};
    // If this leads to B, B to C and C back to B, and both refuse, the second insert of B fails
    // and the result is null.
    for (SceneGraphObject* n = (this->*next)(); n && visited.insert(n).second; n = (n->*next)()) {
        if (n->AcceptsFocus()) return n;
    }
    return nullptr;
}

SceneGraphObject* SceneGraphObject::FindFocusLeft() {
    return FindFocus(&SceneGraphObject::GetLeftFocus);
}
SceneGraphObject* SceneGraphObject::FindFocusRight() {
    return FindFocus(&SceneGraphObject::GetRightFocus);
}
SceneGraphObject* SceneGraphObject::FindFocusUp() {
    return FindFocus(&SceneGraphObject::GetUpFocus);
}
SceneGraphObject* SceneGraphObject::FindFocusDown() {
    return FindFocus(&SceneGraphObject::GetDownFocus);
}

bool SceneGraphObject::InternalOnDetached() {
    Movie* movie = GetMovie();
    if (movie && movie->GetSelection()->GetFocus() == this) {
        SceneGraphObject* ancestor = FindAncestorOfType();
        const bool taken = ancestor && ancestor->NotifyChildOrphaningFocus(this, this);
        // An ancestor can report success while the selection still points here, so the owner is
        // checked again; otherwise Selection would keep a pointer to a detached object.
        if (!taken || movie->GetSelection()->GetFocus() == this)
            movie->GetSelection()->SetFocus(nullptr, FocusMovedDirection::NoDirection);
    }
    m_bHasFocus = false;
    // The clips above may keep this object as the child they focus by default.
    for (Asset* a = GetParent(); a; a = a->GetParent()) {
        if (a->TypeOf(u"MovieClip")) static_cast<MovieClip*>(a)->ForgetFocusChild(this);
    }
    return true;
}

corvane::SwigScriptObject SceneGraphObject::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

}  // namespace nuvex
