#include "SceneFixture.h"

#include "corvane/LuaObjectRef.h"
#include "nuvex/swig/Runtime.h"

namespace nuvex::testing {

namespace {

// A script type without a script class: objects reach Lua as plain user data,
// which is all that naming them needs.
swig_type_info g_TestType{"_p_nuvex__testing", "nuvex::testing *", nullptr, nullptr};

// The core's tests run without the engine's script module: objects reach Lua
// through the binding runtime alone.
void* PushPlainObject(lua_State* L, void* object, void* type, int own) {
    return SWIG_Lua_NewPointerObj(L, object, static_cast<swig_type_info*>(type), own);
}

}  // namespace

void InstallTestScriptTypes() {
    corvane::SetSwigPushFunction(&PushPlainObject);
    for (void** slot :
         {&Asset::s_pvSwigType, &SceneGraphObject::s_pvSwigType, &Node::s_pvSwigType, &Group::s_pvSwigType,
          &Behavior::s_pvSwigType, &MovieClip::s_pvSwigType, &Scene::s_pvSwigType})
        *slot = &g_TestType;
}

ProbeNode* MakeNode(const char16_t* name, bool focusable) {
    auto* node = new ProbeNode;
    node->SetInstanceName(name);
    node->SetFocusable(focusable);
    return node;
}

SceneFixture::SceneFixture()
    : movie((InstallTestScriptTypes(), std::make_unique<Movie>())), scene(new Scene) {
    ObjectContext root;
    root.movie = movie.get();
    scene->OnAttached(root);
}

SceneFixture::~SceneFixture() {
    scene->OnDetached();
    delete scene;
}

void SceneFixture::Update() {
    context.m_pUpdateState = nullptr;
    scene->Update(context);
}

}  // namespace nuvex::testing
