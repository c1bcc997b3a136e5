// Small scene trees for the core's tests: a movie that is not loaded from a
// package, with one scene attached by hand, and nodes that run a test's code
// during their update.
#pragma once

#include <functional>
#include <memory>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"

namespace nuvex::testing {

// A group that counts its updates and runs a hook in each.
class ProbeNode : public Group {
public:
    void Update(UpdateContext& context) override {
        ++updates;
        if (onUpdate) onUpdate();
        Group::Update(context);
    }

    int updates = 0;
    std::function<void()> onUpdate;
};

// Gives the scene classes a script type, as the binding module does.
void InstallTestScriptTypes();

ProbeNode* MakeNode(const char16_t* name, bool focusable = false);

// A movie with one scene attached by hand (no package, no platform).
struct SceneFixture {
    SceneFixture();
    ~SceneFixture();

    void Update();

    std::unique_ptr<Movie> movie;
    Scene* scene = nullptr;
    UpdateContext context;
};

}  // namespace nuvex::testing
