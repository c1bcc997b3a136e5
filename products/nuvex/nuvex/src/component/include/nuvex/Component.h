// Components: nodes that show a reusable piece of content from a library, a
// clip made from a ComponentClipCharacter of the movie's own package or of
// another one. Pages, dialogs and list items are components. The clip shares
// the Lua state and namespace of the clip around the component, or gets a
// namespace of its own ("Independent Namespace"), or a Lua state of its own
// ("Smart Component").
#pragma once

#include "nuvex/CharacterReference.h"
#include "nuvex/Library.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"

namespace nuvex {

class ComponentClip;

// The library definition of a component's content: the package element
// "Object" from which each component clip is loaded.
class ComponentClipCharacter : public BaseCharacter {
public:
    ComponentClipCharacter();
    ~ComponentClipCharacter() override;

    bool Load(DeserializerNodePtr& node, Movie* movie) override;
    // A new clip loaded from the kept element with the character's movie,
    // owned by the caller; null when the character has no content.
    virtual MovieClip* CreateComponentClip(bool smart, bool independent);

    static const char16_t* GetTypeName() { return u"ComponentClipCharacter"; }

private:
    DeserializerNodePtr m_Object;
};

// The clip a ComponentClipCharacter makes. It belongs to the package of its
// character: its library and its script bindings are that package's, and it
// links the hosting movie's locale to that package's strings.
class ComponentClip : public MovieClip {
public:
    ComponentClip();
    ComponentClip(bool smart, bool independent, Movie* movie);
    ~ComponentClip() override;

    bool OnAttached(ObjectContext context) override;
    Library* GetLibrary() override;
    void ConnectExternalLuaBindings(ObjectContext& context) override;

    bool IsSmart() const noexcept { return m_bSmart; }
    bool IsIndependent() const noexcept { return m_bIndependent; }
    // The movie of the character's package; null for a clip made by a script.
    Movie* GetCharacterMovie() const noexcept { return m_pMovie; }

    static const char16_t* GetTypeName() { return u"ComponentClip"; }
    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    bool m_bSmart = false;
    bool m_bIndependent = false;
    Movie* m_pMovie = nullptr;
};

// Node is a virtual base so that list items can combine a component with the
// list-item interface over one node.
class Component : public virtual Node {
public:
    Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    ~Component() override;

    bool Detach(Asset* child) override;
    bool OnAttached(ObjectContext context) override;
    void Update(UpdateContext& context) override;
    void Visit(IVisitor* visitor) override;
    bool Load(DeserializerNodePtr& node, Movie* movie) override;
    void NotifyChildHasFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    bool NotifyChildOrphaningFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    bool AcceptsFocus() override;
    bool AcceptFocus(FocusMovedDirection::Value direction) override;
    void Render(RenderContext* context) override;
    void PlayAll() override;
    void StopAll() override;
    void SetFrameAll(int frame) override;

    // The clip, made from the character on first use; null, with the
    // assertion traced, while no character is set.
    MovieClip* GetComponentClip();
    // The clip's script object; empty without a clip.
    corvane::SwigScriptObject GetComponentClipLUA();
    // The referenced character; null, with the assertion traced, when none.
    ComponentClipCharacter* GetCharacter();

    // Each form drops the current clip and sets the character: the given one,
    // the one with that id or name in the movie's library of that name, or
    // the one of that name in the library of the enclosing clip. A character
    // that is not found leaves the component without one. An attached
    // component makes and attaches the new clip at once. All answer true.
    bool SetComponentClipCharacter(ComponentClipCharacter* character);
    bool SetComponentClipCharacter(const Bstrlib::BString& libraryName, int id);
    bool SetComponentClipCharacter(const Bstrlib::BString& libraryName, const Bstrlib::BString& name);
    bool SetComponentClipCharacter(const Bstrlib::BString& name);

    // The clip's timeline; false, doing nothing, when there is no clip.
    bool Play();
    bool Stop();

    bool GetSmartComponent() const { return m_SmartComponent.Get(); }
    void SetSmartComponent(bool smart) { m_SmartComponent.Set(smart); }
    bool GetIndependentNamespace() const { return m_IndependentNamespace.Get(); }
    void SetIndependentNamespace(bool independent) { m_IndependentNamespace.Set(independent); }

    static const char16_t* GetTypeName() { return u"Component"; }
    static void* s_pvSwigType;

protected:
    bool InternalOnDetached() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    // The clip, made if a character is set; null without one, untraced.
    MovieClip* FindClip();
    // Detaches the clip if it is attached, and deletes it.
    void DestroyClip();
    // Makes and attaches the clip of an attached component.
    void AttachClip();
    // Whether a component above parent already shows this component's
    // character, so that its clip would contain this component again without
    // end; traced when so.
    bool RepeatsEnclosingCharacter(Asset* parent);

    BoolProperty m_SmartComponent;
    BoolProperty m_IndependentNamespace;
    CharacterReference<ComponentClipCharacter> m_ComponentClip;
    MovieClip* m_pClip = nullptr;
    // Set while attached inside a component of the same character: no clip
    // is made or shown.
    bool m_bRepeatsCharacter = false;
};

}  // namespace nuvex
