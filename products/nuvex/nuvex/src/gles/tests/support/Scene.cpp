/*
 * Builds a minimal scene that tests can update and draw by hand. The fixture fills in script
 * types, attaches a scene to a movie and stops it at frame 1, so a test moves to another frame by
 * setting it. Update() and Render() then each run one pass over that scene.
 */
#include "support/Scene.h"

#include <cmath>

#include "nuvex/swig/Runtime.h"

namespace nuvex::testing {

namespace {

// Scene objects need a script type to be attached and named; no class is
// needed for these tests.
swig_type_info g_TestType{"_p_nuvex__testing", "nuvex::testing *", nullptr, nullptr};

}  // namespace

void BoxNode::GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) {
    const corvane::fixed zero;
    const corvane::fixed right = m_Box.x + m_Box.width;
    // The height is negative, so a box (0, 0, 100, -50) has its bottom corners at y = -50.
    const corvane::fixed bottom = m_Box.y + m_Box.height;
    a = Vector3(m_Box.x, m_Box.y, zero);
    b = Vector3(m_Box.x, bottom, zero);
    c = Vector3(right, m_Box.y, zero);
    d = Vector3(right, bottom, zero);
}

void ClipProbe::Render(RenderContext* context) {
    const std::vector<Rect>& stack = context->GetClipStack();
    seen.push_back(stack.empty() ? Rect(0, 0, -1, 0) : stack.back());
}

corvane::fixed Fx(double value) {
    // Rounds to the nearest 16.16 step: 0.1 is 6553.6 steps and becomes 6554.
    return corvane::fixed::FromRaw(static_cast<int32_t>(std::lround(value * 65536.0)));
}

RectF RectOf(double x, double y, double width, double height) {
    return RectF(Fx(x), Fx(y), Fx(width), Fx(height));
}

SceneFixture::SceneFixture() {
    // The slots are static and outlive the fixture, so one that is already set is kept.
    for (void** slot : {&Asset::s_pvSwigType, &SceneGraphObject::s_pvSwigType, &Node::s_pvSwigType,
                        &MovieClip::s_pvSwigType, &Scene::s_pvSwigType})
        if (!*slot) *slot = &g_TestType;
    movie = std::make_unique<Movie>();
    scene = new Scene;
    ObjectContext root;
    root.movie = movie.get();
    scene->OnAttached(root);
    scene->Stop();
    scene->SetCurrentFrame(1);
}

SceneFixture::~SceneFixture() {
    // The movie is a member and is destroyed after this body, so the scene detaches while it still
    // exists.
    scene->OnDetached();
    delete scene;
}

void SceneFixture::Update() {
    context.m_pUpdateState = nullptr;
    scene->Update(context);
}

void SceneFixture::Render(RenderContext& renderContext) {
    scene->Render(&renderContext);
}

}  // namespace nuvex::testing
