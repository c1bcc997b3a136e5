// The engine put together: the start count of the image library, the stage a
// GLES platform creates, and the script module every clip's state opens.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>

#include "corvane/LuaObjectRef.h"
#include "nuvex/EngineStartup.h"
#include "nuvex/GLESStage.h"
#include "nuvex/Node.h"
#include "nuvex/Platform.h"

namespace nuvex {
namespace {

TEST(EngineStartup, NestedStartsAreCountedAndKeepTheQTCFormat) {
    EXPECT_TRUE(nuvexInitialize());
    EXPECT_TRUE(nuvexInitialize());
    nuvexDeinitialize();
    EXPECT_EQ(nuvexGetStartCount(), 1);
    EXPECT_NE(FreeImage_GetFIFFromFormat("QTC"), FIF_UNKNOWN);
    nuvexDeinitialize();
    nuvexDeinitialize();
    EXPECT_EQ(nuvexGetStartCount(), 0);
}

TEST(EngineStartup, TheGLESPlatformMakesGLESStages) {
    GLESPlatform platform;
    Stage* stage = nullptr;
    ASSERT_TRUE(platform.CreateStage(&stage));
    EXPECT_NE(dynamic_cast<GLESStage*>(stage), nullptr);
    delete stage;
    EXPECT_FALSE(platform.CreateStage(nullptr));
    Platform common;
    EXPECT_FALSE(common.CreateStage(&stage));
}

// Opening the bindings gives the state the engine's classes, and the base
// library pushes engine objects through the engine's push function.
TEST(EngineStartup, EveryPlatformOpensTheEnginesScriptModule) {
    std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), &lua_close);
    lua_State* L = state.get();
    luaL_openlibs(L);
    Platform platform;
    platform.OpenScriptBindings(L);
    lua_settop(L, 0);

    Node node;
    corvane::SwigScriptObject{Node::s_pvSwigType, &node, 0}.SetGlobal(L, u"node");
    ASSERT_EQ(luaL_dostring(L, "return swig_type(node), type(Node)"), 0) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -2), "nuvex::Node *");
    EXPECT_STREQ(lua_tostring(L, -1), "function");
}

}  // namespace
}  // namespace nuvex
