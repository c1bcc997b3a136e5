// Small scenes for the tests of cameras, masks and sounds: a movie that is not
// loaded from a package with one stopped scene attached by hand, a node with
// a rectangle of its own, and a node that records the clip stack it is drawn
// under.
#pragma once

#include <memory>
#include <vector>

#include "corvane/Rect.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "nuvex/Stage.h"

namespace nuvex::testing {

// A node covering x to x + width and y down to y + height (height < 0), as
// sprites do; corners 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right.
class BoxNode : public Node {
public:
    explicit BoxNode(RectF box) : m_Box(box) {}
    void GetBounds(RectF& bounds) override { bounds = m_Box; }
    void GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) override;

private:
    RectF m_Box;
};

// Records the top of the render context's clip stack (or an empty rectangle
// with width -1 when the stack is empty) each time it is drawn.
class ClipProbe : public Node {
public:
    void Render(RenderContext* context) override;
    std::vector<Rect> seen;
};

corvane::fixed Fx(double value);
RectF RectOf(double x, double y, double width, double height);

// A movie with one stopped scene at frame 1.
struct SceneFixture {
    SceneFixture();
    ~SceneFixture();

    // Attaches a node (owned by the scene from then on) and returns it.
    template <class T>
    T* Add(T* node, Asset* parent = nullptr) {
        (parent ? parent : scene)->Attach(node);
        return node;
    }
    void Update();
    void Render(RenderContext& context);
    DisplayList& GetDisplayList() { return scene->GetDisplayList(); }

    std::unique_ptr<Movie> movie;
    Scene* scene = nullptr;
    UpdateContext context;
};

}  // namespace nuvex::testing
