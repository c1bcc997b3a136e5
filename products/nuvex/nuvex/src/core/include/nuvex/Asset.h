// The root class of the scene graph. Every element of a playing movie is an
// asset: it has a type list and an instance name, named properties loaded
// from the package and animated per frame, a frame window, named child lists,
// attachment to a running hierarchy with its script object registered under
// its name, and four script events.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "nuvex/AssetLists.h"
#include "nuvex/Binary.h"
#include "nuvex/ObjectContext.h"
#include "nuvex/Property.h"
#include "nuvex/PropertyList.h"
#include "nuvex/UpdateContext.h"

namespace nuvex {

class Asset;
class Component;
class Library;

class IVisitor {
public:
    virtual void Visit(Component* component) = 0;
    virtual void Visit(Asset* asset) = 0;

protected:
    ~IVisitor() = default;
};

// Events fired with the asset's script object.
using AssetEvent = corvane::event<void(corvane::SwigScriptObject)>;

// Scripts may hold any asset (see corvane::ScriptLifeline): a parent that
// takes a child in owns it while it holds it, and deletes it with itself.
class Asset : public corvane::ScriptTracked {
public:
    Asset();
    // Copies start empty: nothing of the source is taken.
    Asset(const Asset&);
    Asset& operator=(const Asset&) = delete;
    virtual ~Asset();

    virtual bool Attach(Asset* child);
    virtual bool AttachBefore(Asset* anchor, Asset* child);
    virtual bool AttachAfter(Asset* anchor, Asset* child);
    virtual bool Detach(Asset* child);
    virtual bool OnChildAttached(Asset* child);
    virtual bool OnChildDetached(Asset* child);
    virtual bool OnAttached(ObjectContext context);
    virtual bool OnDetached();
    virtual void Update(UpdateContext& context);
    virtual void UpdateChildren(UpdateContext& context);
    virtual void GotoFrame(int frame);
    virtual bool FindFirst(const Bstrlib::BString& name, Asset*& out);
    virtual void Visit(IVisitor* visitor);
    virtual corvane::SwigScriptObject GetScriptObject();
    // The script object together with the asset's lifeline, for what keeps
    // it or hands it to scripts borrowed: a handle made from it later is stale
    // once the asset has gone. An asset that no script state has registered
    // yet (one a script made and nothing has loaded) gets its script class
    // all the same.
    corvane::SwigScriptObject GetKeptScriptObject();
    virtual bool Load(DeserializerNodePtr& node, Movie* movie);
    virtual bool LoadChildren(DeserializerNodePtr& node, Movie* movie);
    virtual Asset* GetParent() const { return m_Context.parent; }
    virtual Movie* GetMovie() const { return m_Context.movie; }
    virtual lua_State* GetLUAState() const { return m_Context.state; }
    virtual INamespace* GetNamespace() const { return m_Context.ns.get(); }

    // Creates an asset of the node's "Type" through the movie's platform and
    // loads it; true once the type was read.
    static bool Load(DeserializerNodePtr& node, Movie* movie, Asset** out);

    void AddType(const char16_t* name);
    bool TypeOf(const char16_t* name) const;
    const char16_t* GetType() const noexcept { return m_pTypeName; }

    // True when this asset and every ancestor are visible.
    bool CalculateImmediateVisibility() const;
    int GetMouseX() const;
    int GetMouseY() const;
    MovieClip* GetMovieClip() const { return m_Context.clip; }

    PropertyList& GetPropertyList() { return m_Properties; }
    corvane::detail::ILuaEvent* GetOnLoad_Script() { return &m_OnLoad_Script; }
    corvane::detail::ILuaEvent* GetOnUnload_Script() { return &m_OnUnload_Script; }
    corvane::detail::ILuaEvent* GetOnUpdate() { return &m_OnUpdate; }
    corvane::detail::ILuaEvent* GetOnDetached_Script() { return &m_OnDetached_Script; }
    Bstrlib::BString GetInstanceName() const;
    void SetInstanceName(const Bstrlib::BString& name);
    const corvane::LuaObjectRef& GetTag() const { return m_Tag; }
    void SetTag(const corvane::LuaObjectRef& tag) { m_Tag = tag; }
    bool GetVisible() const;
    void SetVisible(bool visible);
    int GetInFrame() const;
    void SetInFrame(int frame);
    int GetDuration() const;
    void SetDuration(int duration);
    bool IsLoaded() const noexcept { return m_bLoaded; }
    bool IsDetaching() const noexcept { return m_bDetaching; }
    bool GetEffectiveVisibility() const noexcept { return m_bEffectiveVisibility; }
    // Sets the "Script" chunk from source text.
    void SetScriptText(const Bstrlib::BString& text);

    static void* s_pvSwigType;

protected:
    virtual void OnLoad();
    virtual void OnUnload();
    virtual bool InternalOnDetached();
    virtual void RegisterScriptInstance(lua_State* state, INamespace* ns);
    virtual void UnregisterScriptInstance();
    virtual Library* GetLibrary();
    virtual corvane::SwigScriptObject CreateScriptObject();

    bool RunScript();
    // Destroys the members of the "Behavior" list.
    void DeleteBehaviors();
    // Registers a child list; children go to the first list, by name, whose
    // type they have.
    void AddAssetList(const char16_t* name, const char16_t* typeName, std::shared_ptr<IAssetList> list);
    IAssetList* ChooseList(const Asset* child, const Asset* anchor = nullptr) const;
    // The enclosing clip's current frame, or 1 without a clip.
    int GetCurrentFrame() const;
    bool IsInFrameWindow(int frame) const;
    // Whether a step of the enclosing clip's frame can change this asset:
    // its key frames, its entry into or exit from its frame window, or the
    // onUpdate handlers that a playing clip runs on every frame.
    bool FollowsFrame() const;
    // The opening every update shares: updates the properties at the current
    // frame and unloads an asset whose frame window has passed. False while
    // the asset is outside its window; the rest of the update is then skipped.
    bool EnterFrameWindow(UpdateContext& context);
    // Loads the asset on its first update inside its frame window.
    void EnsureLoaded();
    void SetLoaded(bool loaded) noexcept { m_bLoaded = loaded; }
    void SetEffectiveVisibility(bool visible) noexcept { m_bEffectiveVisibility = visible; }
    const ObjectContext& GetContext() const noexcept { return m_Context; }
    void StoreContext(const ObjectContext& context);
    void ClearContext();
    void FireAssetEvent(AssetEvent& event);

    AssetEvent m_OnLoad_Script;
    AssetEvent m_OnUnload_Script;
    AssetEvent m_OnUpdate;
    AssetEvent m_OnDetached_Script;
    StringProperty m_InstanceName;
    ScriptProperty m_Script;
    corvane::LuaObjectRef m_Tag;
    const char16_t* m_pTypeName = u"Asset";
    BoolProperty m_Visible;
    IntProperty m_InFrame;
    IntProperty m_Duration;

private:
    struct ListEntry {
        int32_t typeKey;
        std::shared_ptr<IAssetList> list;
    };

    void RegisterProperties();

    std::vector<int32_t> m_Types;
    int32_t m_nOwnType = 0;
    std::map<Bstrlib::BString, ListEntry> m_AssetLists;
    // The lists in the map's order, walked at every update.
    std::vector<IAssetList*> m_UpdateOrder;
    std::vector<Asset*> m_Behaviors;
    PropertyList m_Properties;
    ObjectContext m_Context;
    bool m_bLoaded = false;
    bool m_bRegistered = false;
    bool m_bEffectiveVisibility = true;
    bool m_bDetaching = false;
    corvane::SwigScriptObject m_ScriptObject;
};

// An asset that runs a script file when it loads.
class Behavior : public Asset {
public:
    Behavior();
    ~Behavior() override;

    static const char16_t* GetTypeName() { return u"Behavior"; }
    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    corvane::SwigScriptObject CreateScriptObject() override;

    FilepathProperty m_ScriptFile;
};

}  // namespace nuvex
