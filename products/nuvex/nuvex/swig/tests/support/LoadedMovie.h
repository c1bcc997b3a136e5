// A movie loaded from a small package, played frame by frame under a test
// clock, whose scene scripts run in the scene's own Lua state with the
// engine's module opened by the platform, as in the shell.
//
// The scene "main" holds the group "box", which holds the group "inner".
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Stage.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"

namespace test {

class NullStage : public nuvex::Stage {
public:
    bool BeginScene(nuvex::RenderContext*) override { return true; }
};

class LoadedMovie : public nuvex::testing::LuaChunks<> {
protected:
    void SetUp() override {
        using nuvex::testing::PackageNode;
        nuvex::testing::PackageWriter writer;
        PackageNode& movie = writer.Child(u"Movie");
        movie.Child(u"Property").Value(u"Name", u"Platform").Value(u"Value", u"GLESPlatform");
        movie.Child(u"LibraryManager").Child(u"Library");
        PackageNode& scene = movie.Child(u"Scene");
        scene.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", u"main");
        PackageNode& box = scene.Child(u"Children").Child(u"Object").Value(u"Type", u"Group");
        box.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", u"box");
        PackageNode& inner = box.Child(u"Children").Child(u"Object").Value(u"Type", u"Group");
        inner.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", u"inner");
        ASSERT_TRUE(writer.WriteXml(u"\\ui\\Bindings.nx"));

        m_movie = std::make_unique<nuvex::Movie>();
        m_movie->Initialize(nullptr);
        ASSERT_TRUE(m_movie->Load(u"\\ui\\Bindings.nx", u"en-us", false));
        ASSERT_NE(m_movie->GetActiveScene(), nullptr);
        L = m_movie->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        m_movie->UpdateReset();
    }

    void TearDown() override {
        m_movie.reset();
        L = nullptr;
    }

    // One frame: the clock moves one frame interval and the movie takes its turn.
    void Frame() {
        m_clock.Advance(34);
        m_movie->UpdateAndRender(&m_stage, &m_context);
    }

    nuvex::Scene* GetScene() { return m_movie->GetActiveScene(); }

    platform::TestClock m_clock;
    std::unique_ptr<nuvex::Movie> m_movie;
    NullStage m_stage;
    nuvex::RenderContext m_context;
};

}  // namespace test
