// The scene-graph object with a timeline and a script context. A clip counts
// frames while it plays, keeps the display list of the nodes visible this
// frame, owns the initial focus of its subtree, and, when attached without a
// Lua state, creates the state in which the scripts of its subtree run.
// Scene is the clip of each "Scene" element of a movie package.
#pragma once

#include <boost/unordered_map.hpp>
#include <vector>

#include "nuvex/SceneGraphObject.h"

namespace nuvex {

class Node;
class RenderContext;

// The names of one Lua state, each mapped to its asset.
class ObjectNamespace : public INamespace {
public:
    ObjectNamespace();
    bool RegisterName(const Bstrlib::BString& name, Asset* asset) override;
    bool UnregisterName(const Bstrlib::BString& name, Asset* asset) override;
    bool FindName(const Bstrlib::BString& name, Asset*& out) const override;
    corvane::SwigScriptObject FindScriptObject(const Bstrlib::BString& name) const override;

private:
    struct Hash {
        size_t operator()(const Bstrlib::BString& s) const;
    };
    boost::unordered_map<Bstrlib::BString, Asset*, Hash> m_Names;
};

// A namespace whose names are also the globals of its Lua state.
class LUAObjectNamespace : public ObjectNamespace {
public:
    explicit LUAObjectNamespace(lua_State* L) : m_L(L) {}
    bool RegisterName(const Bstrlib::BString& name, Asset* asset) override;
    bool UnregisterName(const Bstrlib::BString& name, Asset* asset) override;
    lua_State* GetState() const { return m_L; }
    // The state is closing: names are no longer mirrored into it.
    void ReleaseState() { m_L = nullptr; }

private:
    lua_State* m_L;
};

class MovieClip : public SceneGraphObject {
public:
    MovieClip();
    MovieClip(const MovieClip&) = delete;
    ~MovieClip() override;

    virtual void Play();
    virtual void Stop();
    virtual void PlayAll();
    virtual void StopAll();
    virtual void SetFrameAll(int frame);
    virtual void Render(RenderContext* context);
    virtual void RequestUpdate();
    virtual void ConnectExternalLuaBindings(ObjectContext& context);
    virtual void UpdateTotalFrames();

    bool OnChildAttached(Asset* child) override;
    bool OnChildDetached(Asset* child) override;
    bool OnAttached(ObjectContext context) override;
    bool OnDetached() override;
    void Update(UpdateContext& context) override;
    bool AcceptsFocus() override;
    bool AcceptFocus(FocusMovedDirection::Value direction) override;
    void NotifyChildHasFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    bool NotifyChildOrphaningFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    Library* GetLibrary() override;

    static const char16_t* GetTypeName() { return u"MovieClip"; }
    std::vector<corvane::SwigScriptObject> GetLuaNodes();
    int GetMinTime() const { return 0; }
    int GetMaxTime() const { return 0; }
    int GetCurrentFrame() const { return m_nCurrentFrame; }
    void SetCurrentFrame(int frame) { m_nCurrentFrame = frame; }
    bool GetPlaying() const { return m_bPlaying; }
    int GetTotalFrames() const { return m_nTotalFrames; }
    lua_State* GetLuaState() const { return m_pOwnState; }
    DisplayList& GetDisplayList() { return m_DisplayList; }
    const std::vector<Node*>& GetChildNodes() const { return m_Children; }
    // Called for every descendant that leaves the tree: the clip no longer
    // hands the focus to it.
    void ForgetFocusChild(SceneGraphObject* leaving);

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    corvane::SwigScriptObject CreateScriptObject() override;
    void EnsureFocusChild();
    static void UpdatePackagePath(lua_State* L, Movie* movie);

private:
    bool IsSettledDescendant(const Asset* asset) const;
    bool CreateLuaState(ObjectContext& context);
    void CloseLuaState();

    StringProperty m_DefaultFocus;
    EnumProperty m_InitialPlayState;
    std::vector<Node*> m_Children;
    DisplayList m_DisplayList;
    int m_nCurrentFrame = 1;
    bool m_bPlaying = true;
    int m_nTotalFrames = 0;
    lua_State* m_pOwnState = nullptr;
    corvane::LuaStateData* m_pStateData = nullptr;
    SceneGraphObject* m_pDefaultFocusChild = nullptr;
    bool m_bPlayStateSet = false;
    corvane::SwigScriptObject m_ScriptObject;
};

class Scene : public MovieClip {
public:
    Scene();
    ~Scene() override;
    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override;
};

}  // namespace nuvex
