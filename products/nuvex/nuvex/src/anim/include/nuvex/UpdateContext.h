// The state handed down the scene tree during one frame update: the movie
// owns one and passes it to the active scene, and every asset that updates
// children sets its own parts for them and restores the enclosing ones.
#pragma once

#include <vector>

namespace nuvex {

class Node;
class UpdateState;

// The nodes that made themselves visible during a clip's update, in update
// order; the clip draws them in that order.
using DisplayList = std::vector<Node*>;

class UpdateContext {
public:
    virtual ~UpdateContext() = default;

    // Asks the movie for another frame after this one: animations that are
    // still running set it every update.
    void RequestUpdate() noexcept { m_bUpdateRequested = true; }
    bool IsUpdateRequested() const noexcept { return m_bUpdateRequested; }

    // Record of the enclosing subtree; null while the scene updates as a root.
    UpdateState* m_pUpdateState = nullptr;
    // Display list of the enclosing clip.
    DisplayList* m_pDisplayList = nullptr;
    // The camera enclosing the subtree being updated (a camera node), if any.
    Node* m_pCamera = nullptr;
    // Set once a clip has given its default focus; it stays set.
    bool m_bFocusAssigned = false;
    // Set by RequestUpdate and by every playing clip whose frame something
    // follows; cleared by the movie before each update.
    bool m_bUpdateRequested = true;
    // Set while a clip updates when one of the assets it drives changes with
    // its frame (key frames, a frame window inside its loop, an onUpdate
    // handler): only then does the playing clip ask for the next frame.
    bool m_bFrameFollowed = false;
};

}  // namespace nuvex
