// What the drawing benchmarks share: a headless window of the phone's screen
// size on the calling thread, and a movie's scene, stopped at frame 1, holding
// a 2D camera. Engine objects get a placeholder script type, so that they need
// no script module.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "BenchWindow.h"
#include "nuvex/GLESCamera.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/swig/Runtime.h"
#include "platform/display.h"
#include "platform/window.h"

namespace bench {

constexpr int kWidth = 480;
constexpr int kHeight = 536;

inline corvane::fixed Whole(int n) {
    return corvane::fixed::FromRaw(n * corvane::kFixedOne);
}

// Keeps the heap for rendering, names this thread the UI thread and opens the
// window (with no display, so the stage draws into a pbuffer).
inline HWND OpenHeadlessWindow(const char16_t* className) {
    unsetenv("DISPLAY");
    return OpenBenchWindow(className, kWidth, kHeight);
}

// A scene of the movie with a 2D camera attached; nodeTypes are the script-type
// slots of the node classes the benchmark adds under the camera.
inline nuvex::Scene* MakeCameraScene(nuvex::Movie& movie, std::initializer_list<void**> nodeTypes,
                                     nuvex::GLESOrthographicCamera*& camera) {
    static swig_type_info placeholder{"_p_bench", "bench *", nullptr, nullptr};
    for (void** slot :
         {&nuvex::Asset::s_pvSwigType, &nuvex::SceneGraphObject::s_pvSwigType, &nuvex::Node::s_pvSwigType,
          &nuvex::MovieClip::s_pvSwigType, &nuvex::Scene::s_pvSwigType, &nuvex::GLESBaseCamera::s_pvSwigType,
          &nuvex::GLESOrthographicCamera::s_pvSwigType})
        if (!*slot) *slot = &placeholder;
    for (void** slot : nodeTypes)
        if (!*slot) *slot = &placeholder;
    auto* scene = new nuvex::Scene;
    nuvex::ObjectContext root;
    root.movie = &movie;
    scene->OnAttached(root);
    scene->Stop();
    scene->SetCurrentFrame(1);
    camera = new nuvex::GLESOrthographicCamera;
    scene->Attach(camera);
    return scene;
}

}  // namespace bench
