/*
 * Runs clips: their children, their frame counter and, where the context brings no Lua state, a
 * state of their own. OnAttached takes or creates the state and passes it on in the context;
 * OnDetached or the destructor gives an owned one up. Update rebuilds the display list through the
 * children and then steps the frame, and Render draws from that list, so drawing shows the last
 * update. The namespaces map names to assets and mirror them as Lua globals; the default focus
 * name is resolved through them too.
 */
#include "nuvex/MovieClip.h"

#include <boost/functional/hash.hpp>
#include <cstdlib>
#include <utility>

#include "corvane/NameHash.h"
#include "corvane/URL.h"
#include "nuvex/Debug.h"
#include "nuvex/Library.h"
#include "nuvex/LuaBind.h"
#include "nuvex/Movie.h"
#include "nuvex/Node.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace nuvex {

using Bstrlib::BString;

void* MovieClip::s_pvSwigType = nullptr;
void* Scene::s_pvSwigType = nullptr;

namespace {

constexpr int kQuitExitCode = 1337;

int LuaTrace(lua_State* L) {
    return GuardedCall(L, [L] {
        // Looks at the last argument only. Numbers pass lua_isstring as well; other values are
        // ignored silently.
        if (lua_isstring(L, -1)) {
            const std::u16string text = lua_towstring(L, -1);
            Debug::RawTrace(text.c_str());
        }
        return 0;
    });
}

int LuaDebugBreak(lua_State*) {
    Debug::AssertFailure(u"0 && L\"Breaking on demand!\"", u".\\src\\LuaBind", 93);
    return 0;
}

[[noreturn]] int LuaQuit(lua_State*) {
    // Ends the process at once, without running destructors or exit handlers.
    std::_Exit(kQuitExitCode);
}

// The script type of a class, once the class has one.
template <class T>
void* ScriptTypeOf() {
    // Lets the template compile for classes that have no such member; they get a null type.
    if constexpr (requires { T::s_pvSwigType; })
        return T::s_pvSwigType;
    else
        return nullptr;
}

void RequestUpdateHook(void* movie) {
    if (movie) static_cast<Movie*>(movie)->RequestUpdate();
}

// Keeps the trailing backslash, so that names can be appended directly: "C:\Pkg\a.nx" gives
// "C:\Pkg\". A path without a backslash gives an empty string.
BString FolderOf(const BString& path) {
    const std::u16string_view view = path.View();
    const size_t slash = view.rfind(u'\\');
    if (slash == std::u16string_view::npos) return BString();
    return BString(view.data(), static_cast<int>(slash + 1));
}

}  // namespace

size_t ObjectNamespace::Hash::operator()(const BString& s) const {
    const std::u16string_view view = s.View();
    return boost::hash_range(view.begin(), view.end());
}

ObjectNamespace::ObjectNamespace() {
    m_Names.max_load_factor(1.0f);
}

bool ObjectNamespace::RegisterName(const BString& name, Asset* asset) {
    // The first asset to take a name keeps it; later ones are refused.
    if (name.length() == 0 || m_Names.count(name)) return false;
    m_Names.emplace(name, asset);
    return true;
}

bool ObjectNamespace::UnregisterName(const BString& name, Asset* asset) {
    auto it = m_Names.find(name);
    // The asset must match too, so one whose duplicate name was refused can't remove the entry of
    // the one that holds it.
    if (name.length() == 0 || it == m_Names.end() || it->second != asset) return false;
    m_Names.erase(it);
    return true;
}

bool ObjectNamespace::FindName(const BString& name, Asset*& out) const {
    auto it = m_Names.find(name);
    if (name.length() == 0 || it == m_Names.end()) return false;
    out = it->second;
    return true;
}

corvane::SwigScriptObject ObjectNamespace::FindScriptObject(const BString& name) const {
    Asset* asset = nullptr;
    if (!FindName(name, asset)) return {};
    return asset->GetScriptObject();
}

bool LUAObjectNamespace::RegisterName(const BString& name, Asset* asset) {
    // The base class decides first, so that a refused duplicate doesn't overwrite the global of
    // the asset holding the name.
    if (!ObjectNamespace::RegisterName(name, asset)) return false;
    if (m_L) asset->GetScriptObject().SetGlobal(m_L, name);
    return true;
}

bool LUAObjectNamespace::UnregisterName(const BString& name, Asset* asset) {
    if (!ObjectNamespace::UnregisterName(name, asset)) return false;
    // An empty script object takes the global's place, so scripts no longer reach the asset by
    // name.
    if (m_L) corvane::SwigScriptObject{}.SetGlobal(m_L, name);
    return true;
}

namespace {

const EnumValueNames& PlayStateNames() {
    static const EnumValueNames names{{0, u"Stop"}, {1, u"Play"}};
    return names;
}

}  // namespace

// The default of 1 is Play, so a clip runs unless its package or a script says otherwise.
MovieClip::MovieClip() : m_InitialPlayState(&PlayStateNames(), 1) {
    m_pTypeName = u"MovieClip";
    GetPropertyList().Add(NameHash(u"Initial Play State"), &m_InitialPlayState);
    GetPropertyList().Add(NameHash(u"Default Focus"), &m_DefaultFocus);
    AddType(u"MovieClip");
    AddAssetList(u"Node", u"Node", std::make_shared<AssetList<Node>>(m_Children));
}

MovieClip::~MovieClip() {
    EndScriptLifeline();
    DeleteBehaviors();
    // Children go while an owned Lua state is still open, because they were attached with it; the
    // state is given up last.
    for (Node* child : m_Children) delete child;
    m_Children.clear();
    UnregisterScriptInstance();
    CloseLuaState();
}

void MovieClip::Play() {
    // Marks the choice as made, so that OnLoad doesn't replace a Play or Stop called before
    // loading with the initial state property.
    m_bPlayStateSet = true;
    m_bPlaying = true;
}

void MovieClip::Stop() {
    m_bPlayStateSet = true;
    m_bPlaying = false;
}

void MovieClip::PlayAll() {
    Play();
    for (Node* child : m_Children) child->PlayAll();
}

void MovieClip::StopAll() {
    Stop();
    for (Node* child : m_Children) child->StopAll();
}

void MovieClip::SetFrameAll(int frame) {
    m_nCurrentFrame = frame;
    for (Node* child : m_Children) child->SetFrameAll(frame);
}

bool MovieClip::OnChildAttached(Asset*) {
    UpdateTotalFrames();
    return true;
}

bool MovieClip::OnChildDetached(Asset*) {
    UpdateTotalFrames();
    return true;
}

void MovieClip::UpdateTotalFrames() {
    int total = 0;
    // The latest end among the children: one entering at 1 for 10 frames and one entering at 5 for
    // 20 give 25. Without children the total is 0.
    for (Node* child : m_Children) total = std::max(total, child->GetInFrame() + child->GetDuration());
    m_nTotalFrames = total;
}

void MovieClip::OnLoad() {
    Asset::OnLoad();
    if (!m_bPlayStateSet) m_bPlaying = m_InitialPlayState.Get() == 1;
}

// Puts the script folders of the package and the program in front of Lua's own search path.
// Compiled files are tried before sources, and within each kind the package's folder comes before
// the program's. Without both folders the path stays as it was.
void MovieClip::UpdatePackagePath(lua_State* L, Movie* movie) {
    const BString movieFolder = FolderOf(movie ? movie->GetPath() : BString());
    corvane::URL& module = corvane::URL::GetCurrentModuleUrl();
    module.GetType();
    const BString programFolder = FolderOf(module.GetPath());
    if (movieFolder.length() == 0 || programFolder.length() == 0) return;
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        Debug::AssertFailure(u"!\"Forgot to call luaopen_package?\"", u".\\src\\MovieClip", 348);
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "path");
    if (!lua_isstring(L, -1)) {
        Debug::AssertFailure(u"false", u".\\src\\MovieClip", 356);
        lua_pop(L, 2);
        return;
    }
    // Copied before the pop, since Lua may collect a string that has left the stack.
    const std::string old = lua_tostring(L, -1);
    lua_pop(L, 1);
    const std::string m = platform::Utf16ToUtf8(movieFolder.View());
    const std::string p = platform::Utf16ToUtf8(programFolder.View());
    const std::string path = m + "Scripts\\?.luac;" + m + "?.luac;" + p + "NTQ\\Scripts\\?.luac;" + m +
                             "Scripts\\?.lua;" + m + "?.lua;" + p + "NTQ\\Scripts\\?.lua;" + old;
    lua_pushstring(L, path.c_str());
    // lua_setfield pops the string and the next line pops the table, leaving the stack as it was
    // found.
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

// Builds the state and stores it in the caller's context, which is how OnAttached passes it on.
// Returns false only if Lua can't create a state.
bool MovieClip::CreateLuaState(ObjectContext& context) {
    lua_State* L = luaL_newstate();
    if (!L) {
        Debug::AssertFailure(u"0", u".\\src\\MovieClip", 101);
        return false;
    }
    platform::TrackScriptState(L);
    m_pOwnState = L;
    m_pStateData = new corvane::LuaStateData;
    m_pStateData->L = L;
    m_pStateData->errorHandler = &LuaError;
    // With this hook a finished script call asks the movie for a frame, so changes made by scripts
    // get shown.
    m_pStateData->afterCall = &RequestUpdateHook;
    m_pStateData->afterCallArg = context.movie;
    lua_setawesomedata(L, m_pStateData);
    context.state = L;

    // lua_cpcall runs each library opener in protected mode, so an error comes back as a status
    // instead of ending in Lua's panic function.
    lua_cpcall(L, luaopen_base, nullptr);
    platform::RoutePrintToDebugOutput(L);
    lua_cpcall(L, luaopen_package, nullptr);
    // Scripts are read from the device; the package's own folders come first.
    platform::InstallDeviceLoaders(L);
    // Edits the package table, so it has to come after luaopen_package.
    UpdatePackagePath(L, context.movie);
    lua_cpcall(L, luaopen_string, nullptr);
    lua_cpcall(L, luaopen_math, nullptr);
    lua_cpcall(L, luaopen_table, nullptr);

    lua_pushcfunction(L, LuaTrace);
    lua_setfield(L, LUA_GLOBALSINDEX, "trace");
    lua_pushcfunction(L, LuaDebugBreak);
    lua_setfield(L, LUA_GLOBALSINDEX, "debugbreak");
    lua_pushcfunction(L, LuaQuit);
    lua_setfield(L, LUA_GLOBALSINDEX, "quit");

    Movie* movie = context.movie;
    if (movie && movie->GetPlatform()) movie->GetPlatform()->OpenScriptBindings(L);

    m_ScriptObject = CreateScriptObject();
    m_ScriptObject.SetGlobal(L, u"_root");
    if (movie) {
        corvane::SwigScriptObject{ScriptTypeOf<Locale>(), movie->GetLocale(), 0}.SetGlobal(L, u"Locale");
        movie->GetMouse()->CreateScriptObject().SetGlobal(L, u"Mouse");
        movie->GetKeyboard()->CreateScriptObject().SetGlobal(L, u"Keyboard");
        movie->GetSelection()->CreateScriptObject().SetGlobal(L, u"Selection");
    }
    lua_pushstring(L, "player");
    lua_setfield(L, LUA_GLOBALSINDEX, "_nuvex_environment");
    lua_pushstring(L, "windowsmobile");
    lua_setfield(L, LUA_GLOBALSINDEX, "_config_os");
    // Fired last, so that outside handlers find the libraries and globals above in place.
    ConnectExternalLuaBindings(context);
    return true;
}

void MovieClip::CloseLuaState() {
    // A clip that was attached with somebody else's state has none to close.
    if (!m_pOwnState) return;
    // A namespace still tied to this state has to let go first, or later name changes would write
    // globals into a closed state.
    if (auto* ns = dynamic_cast<LUAObjectNamespace*>(GetNamespace()); ns && ns->GetState() == m_pOwnState)
        ns->ReleaseState();
    // The members are emptied before the close, because finalisers may come back to this clip; a
    // second call then returns at the top.
    lua_State* L = std::exchange(m_pOwnState, nullptr);
    corvane::LuaStateData* record = std::exchange(m_pStateData, nullptr);
    // One of the state's own scripts may be what lets go of the clip: the
    // movie its calls ask frames of then closes it once that call returned.
    Movie::CloseLuaState(static_cast<Movie*>(record->afterCallArg), L, record);
}

// The context is a copy, so the state, namespace and clip set here reach what is attached below
// this clip but not the caller.
bool MovieClip::OnAttached(ObjectContext context) {
    if (context.state) {
        // An existing script object is kept if it has a type, so that handles scripts already hold
        // stay the same.
        m_ScriptObject = GetScriptObject().type ? GetScriptObject() : CreateScriptObject();
    } else if (!CreateLuaState(context)) {
        return false;
    }
    if (!context.ns) context.ns = new LUAObjectNamespace(context.state);
    context.clip = this;
    return Asset::OnAttached(context);
}

bool MovieClip::OnDetached() {
    if (!Asset::OnDetached()) return false;
    m_ScriptObject = corvane::SwigScriptObject{};
    CloseLuaState();
    return true;
}

void MovieClip::ConnectExternalLuaBindings(ObjectContext& context) {
    if (context.movie) context.movie->OnConnectExternalLuaBindings.Fire(context.state);
}

void MovieClip::Update(UpdateContext& context) {
    // A nested clip collects into its own list; the enclosing one is put back at the end, so that
    // later siblings land in the right place.
    DisplayList* enclosing = context.m_pDisplayList;
    m_DisplayList.clear();
    context.m_pDisplayList = &m_DisplayList;
    SceneGraphObject* focusChild = nullptr;
    Movie* movie = GetMovie();
    if (movie && !movie->GetSelection()->GetFocus()) {
        EnsureFocusChild();
        // The flag travels in the shared context, so only the first clip with a default focus
        // child claims the free focus in a pass.
        if (!context.m_bFocusAssigned && m_pDefaultFocusChild) {
            context.m_bFocusAssigned = true;
            focusChild = m_pDefaultFocusChild;
        }
    }
    EnsureLoaded();
    // The assets below report whether they follow this clip's frame; a clip
    // nested in them keeps its own report.
    const bool enclosingFollowed = context.m_bFrameFollowed;
    // An update handler may read the frame, so having one counts as following it from the start.
    context.m_bFrameFollowed = m_OnUpdate.HasHandlers();
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    UpdateChildren(context);
    // Focus is given only after the children have been updated.
    if (focusChild) focusChild->Focus();
    if (m_bPlaying) {
        ++m_nCurrentFrame;
        // Frames run from 1 to one below the total: with a total of 25, frame 24 is followed by 1.
        // With a total of 0 the clip stays at 1.
        if (m_nCurrentFrame >= m_nTotalFrames) m_nCurrentFrame = 1;
        // A timeline that nothing follows shows the same frame again: the
        // clip plays on without asking for one.
        if (context.m_bFrameFollowed) context.RequestUpdate();
    }
    context.m_bFrameFollowed = enclosingFollowed;
    context.m_pDisplayList = enclosing;
}

void MovieClip::Render(RenderContext* context) {
    const size_t count = m_DisplayList.size();
    for (size_t i = 0; i < count; ++i) {
        Node* node = m_DisplayList[i];
        if (!node->IsDrawnInClip()) continue;
        if (context) context->BeginNode();
        // RenderRun returns how many of the following nodes it drew along with its own. In a list
        // of 5, node 1 is offered the 3 after it; if it takes 2, the loop goes on at 4.
        i += node->RenderRun(m_DisplayList.data() + i + 1, count - i - 1, context);
    }
}

void MovieClip::RequestUpdate() {
    if (GetMovie()) GetMovie()->RequestUpdate();
}

// A name stays registered while its asset is being detached, and a namespace
// may be shared with assets outside the clip: only a descendant that is not
// on its way out may become the default-focus child, which is kept by pointer.
bool MovieClip::IsSettledDescendant(const Asset* asset) const {
    if (IsDetaching()) return false;
    for (const Asset* a = asset; a; a = a->GetParent()) {
        if (a == this) return true;
        if (a->IsDetaching()) return false;
    }
    return false;
}

// Looks the name up on demand and tries again on later calls until it succeeds, since the named
// child may not be registered yet.
void MovieClip::EnsureFocusChild() {
    if (m_pDefaultFocusChild) return;
    const BString name = m_DefaultFocus.Get();
    INamespace* ns = GetNamespace();
    if (name.length() == 0 || !ns) return;
    Asset* found = nullptr;
    // The type test has to pass before the static_cast below, as a name may belong to an asset
    // that can't take focus.
    if (ns->FindName(name, found) && found && found->TypeOf(u"SceneGraphObject") &&
        IsSettledDescendant(found))
        m_pDefaultFocusChild = static_cast<SceneGraphObject*>(found);
}

// A child on its way out must be reported here, because the pointer is not owned and would
// otherwise outlive it.
void MovieClip::ForgetFocusChild(SceneGraphObject* leaving) {
    if (m_pDefaultFocusChild == leaving) m_pDefaultFocusChild = nullptr;
}

bool MovieClip::AcceptsFocus() {
    EnsureFocusChild();
    return m_pDefaultFocusChild && m_pDefaultFocusChild->AcceptsFocus();
}

bool MovieClip::AcceptFocus(FocusMovedDirection::Value direction) {
    EnsureFocusChild();
    return m_pDefaultFocusChild ? m_pDefaultFocusChild->Focus(direction) : false;
}

void MovieClip::NotifyChildHasFocus(SceneGraphObject*, SceneGraphObject* focused) {
    m_pDefaultFocusChild = focused;
    // Passes this clip on as the focused one, so each level remembers its own next step: if clip A
    // holds clip B and B holds node N, then B keeps N and A keeps B, and focus given to A travels
    // down to N.
    if (SceneGraphObject* ancestor = FindAncestorOfType()) ancestor->NotifyChildHasFocus(this, this);
}

bool MovieClip::NotifyChildOrphaningFocus(SceneGraphObject*, SceneGraphObject* focused) {
    if (m_pDefaultFocusChild == focused) m_pDefaultFocusChild = nullptr;
    // Reported upwards as this clip, matching what NotifyChildHasFocus told the ancestors.
    return SceneGraphObject::NotifyChildOrphaningFocus(this, this);
}

Library* MovieClip::GetLibrary() {
    return GetMovie() ? GetMovie()->GetLibrary() : nullptr;
}

corvane::SwigScriptObject MovieClip::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

std::vector<corvane::SwigScriptObject> MovieClip::GetLuaNodes() {
    std::vector<corvane::SwigScriptObject> nodes;
    for (Node* child : m_Children) nodes.push_back(child->GetKeptScriptObject());
    return nodes;
}

Scene::Scene() {
    m_pTypeName = u"Scene";
    AddType(u"Scene");
}

Scene::~Scene() = default;

// Uses the scene's own type slot, so that scripts see a Scene and not a plain clip.
corvane::SwigScriptObject Scene::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

}  // namespace nuvex
