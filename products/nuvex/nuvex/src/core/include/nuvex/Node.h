// The scene-graph object that occupies space: a transform, an opacity and a
// visibility combined with its parent's, child nodes, pointer, swipe and key
// input with script events, and the names of its four focus neighbours.
// Group is a plain node that only groups children.
#pragma once

#include <cstddef>
#include <vector>

#include "nuvex/Matrix4.h"
#include "nuvex/SceneGraphObject.h"

namespace nuvex {

class RenderContext;

// An input event of a node: the node's script object and the handled flag.
using NodeHandledEvent = corvane::event<void(corvane::SwigScriptObject, HandledFlag)>;
using NodeKeyEvent = corvane::event<void(corvane::SwigScriptObject, Key*, HandledFlag)>;

class Node : public SceneGraphObject {
public:
    Node();
    Node(const Node&);
    ~Node() override;

    virtual void Render(RenderContext* context);
    // Draws the node as its clip's draw loop does, and with it, where it can
    // draw them in one go, nodes that follow it in the clip's display list
    // (`next`, `count` of them); answers how many of those it drew. The
    // context is told of each node drawn (RenderContext::BeginNode): of this
    // one by the loop, of the others here.
    virtual size_t RenderRun(Node* const* next, size_t count, RenderContext* context);
    // Whether a clip's draw loop draws the node: visible, and not wholly
    // transparent.
    bool IsDrawnInClip() { return GetVisible() && m_Opacity.Get().Raw() != 0; }
    virtual void GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d);
    virtual void GetBounds(RectF& bounds);
    virtual bool HandlesMouse();
    virtual bool HandlesSwipe();
    virtual bool ProcessMouseButton(MouseButtonEvent::Value event, MouseButton::Value button,
                                    const Point& point);
    virtual void ProcessMouseMove(MouseButton::Value button, const Point& point);
    virtual bool ProcessSwipeComplete(Key& key, const Point& point);
    virtual void PlayAll();
    virtual void StopAll();
    virtual void SetFrameAll(int frame);

    void Update(UpdateContext& context) override;
    bool ProcessKey(KeyboardEvent::Value event, Key& key) override;
    bool AcceptsFocus() override;
    SceneGraphObject* GetLeftFocus() override;
    SceneGraphObject* GetRightFocus() override;
    SceneGraphObject* GetUpFocus() override;
    SceneGraphObject* GetDownFocus() override;

    static const char16_t* GetTypeName() { return u"Node"; }

    bool MoveAssetToEnd(Node* child);
    bool MoveAssetToBeginning(Node* child);
    std::vector<corvane::SwigScriptObject> GetLuaNodes();
    const std::vector<Node*>* GetChildren() const { return &m_Children; }
    int32_t GetRenderOpacity() const noexcept { return m_nRenderOpacity; }
    const Matrix4& GetWorldTransform() const noexcept { return m_World; }
    Node* GetCamera() const noexcept { return m_pCamera; }

    bool GetFocusable() const;
    void SetFocusable(bool focusable);
    Bstrlib::BString GetFocusUpName() const;
    void SetFocusUpName(const Bstrlib::BString& name);
    Bstrlib::BString GetFocusDownName() const;
    void SetFocusDownName(const Bstrlib::BString& name);
    Bstrlib::BString GetFocusLeftName() const;
    void SetFocusLeftName(const Bstrlib::BString& name);
    Bstrlib::BString GetFocusRightName() const;
    void SetFocusRightName(const Bstrlib::BString& name);

    Vector3Property& GetPosition() { return m_Position; }
    Vector3Property& GetRotation() { return m_Rotation; }
    Vector3Property& GetScale() { return m_Scale; }
    Vector3Property& GetCenter() { return m_Center; }
    FixedProperty& GetOpacity() { return m_Opacity; }

    corvane::detail::ILuaEvent* GetOnPress() { return &m_OnPress; }
    corvane::detail::ILuaEvent* GetOnRelease() { return &m_OnRelease; }
    corvane::detail::ILuaEvent* GetOnReleaseOutside() { return &m_OnReleaseOutside; }
    corvane::detail::ILuaEvent* GetOnRollOver() { return &m_OnRollOver; }
    corvane::detail::ILuaEvent* GetOnRollOut() { return &m_OnRollOut; }
    corvane::detail::ILuaEvent* GetOnKeyDown() { return &m_OnKeyDown; }
    corvane::detail::ILuaEvent* GetOnKeyUp() { return &m_OnKeyUp; }
    corvane::detail::ILuaEvent* GetOnMouseDown() { return &m_OnMouseDown; }
    corvane::detail::ILuaEvent* GetOnMouseMove() { return &m_OnMouseMove; }
    corvane::detail::ILuaEvent* GetOnMouseUp() { return &m_OnMouseUp; }

    // Whether the point lies inside the node, through the camera of its
    // last update; never without a camera.
    bool HitTest(const Point& point);
    // The hit test of cameras: whether the point, taken into the target's
    // space, lies inside the target's bounds. Nodes that are not cameras
    // contain nothing.
    virtual bool IsPointInside(Node* target, const Point& point);

    static void* s_pvSwigType;

protected:
    virtual bool ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key);
    virtual void CalculateTransform();

    void OnLoad() override;
    void OnUnload() override;
    bool InternalOnDetached() override;
    void UnregisterScriptInstance() override;
    corvane::SwigScriptObject CreateScriptObject() override;

    // Pushes the node's update state for its children; returns the enclosing.
    UpdateState* PushNodeState(UpdateContext& context, UpdateState& own, bool transformChanged);
    // The opening of a node's update: takes the camera the node is seen
    // through, then enters the frame window; false outside it.
    bool EnterFrame(UpdateContext& context);
    // The rest of a plain node's opening: brings the local transform up to
    // date, pushes the node's state for its children, joins the display list
    // and loads. Returns the enclosing state, to restore after the children.
    UpdateState* EnterNodeState(UpdateContext& context, UpdateState& own);
    // Adds the node to the display list being built and loads it on its
    // first update inside its frame window.
    void JoinDisplayList(UpdateContext& context);

    NodeHandledEvent m_OnPress;
    NodeHandledEvent m_OnRelease;
    NodeHandledEvent m_OnReleaseOutside;
    AssetEvent m_OnRollOver;
    AssetEvent m_OnRollOut;
    NodeKeyEvent m_OnKeyDown;
    NodeKeyEvent m_OnKeyUp;
    AssetEvent m_OnMouseDown;
    AssetEvent m_OnMouseMove;
    AssetEvent m_OnMouseUp;

    Vector3Property m_Position;
    Vector3Property m_Rotation;
    Vector3Property m_Scale;
    Vector3Property m_Center;
    FixedProperty m_Opacity;
    BoolProperty m_PositionCentering;
    BoolProperty m_Focusable;
    StringProperty m_UpFocusName;
    StringProperty m_DownFocusName;
    StringProperty m_LeftFocusName;
    StringProperty m_RightFocusName;

    int32_t m_nRenderOpacity = 0x10000;
    Matrix4 m_Local;
    Matrix4 m_World;
    bool m_bTransformDirty = true;
    bool m_bPressed = false;
    bool m_bRolledOver = false;
    Node* m_pCamera = nullptr;
    std::vector<Node*> m_Children;

private:
    void RegisterProperties();
    void OnTransformChanged();
    void OnVectorChanged(Vector3 value);
    void OnBoolChanged(bool value);
    SceneGraphObject* FindNeighbour(const StringProperty& name);
    void ConnectTransformHandlers();
    void DisconnectTransformHandlers();
    bool m_bTransformHandlers = false;
};

class Group : public Node {
public:
    Group();
    static const char16_t* GetTypeName() { return u"Group"; }
    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override;
};

}  // namespace nuvex
