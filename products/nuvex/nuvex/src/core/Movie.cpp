/*
 * Runs one package. Load picks a reader by extension, then creates the platform, the libraries and
 * the scenes in that order; UpdateAndRender, called again and again, steps and draws the active
 * scene once a frame interval has built up. Its result, and the message RequestUpdate posts, tell
 * the host that another call is needed. Clips and Lua states that can't be destroyed on the spot
 * wait in retired lists, which DisposeRetired empties around updates. Input reaches script events
 * first, then listeners or the focused object.
 */
#include "nuvex/Movie.h"

#include <algorithm>

#include "corvane/NameHash.h"
#include "corvane/fixed.h"
#include "nuvex/Binary.h"
#include "nuvex/Debug.h"
#include "nuvex/Library.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "nuvex/UIThread.h"
#include "nuvex/XmlDeserializer.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/lua_runtime.h"

namespace nuvex {

using Bstrlib::BString;

// These are references to UIThread's own statics, so a change made through either class is seen by
// both.
std::atomic<DWORD>& Movie::g_dwThreadId = UIThread::s_dwThreadId;
std::vector<unsigned int>& Movie::g_FreeTexture = UIThread::s_FreeTexture;
boost::mutex& Movie::g_csLocker = UIThread::s_csLocker;
void* Movie::s_pvSwigType = nullptr;

namespace {

constexpr uint32_t kMovie = NameHash(u"Movie");
constexpr uint32_t kScene = NameHash(u"Scene");

void MovieAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, u".\\src\\Movie", line);
}

// Where the extension occurs at a position of at least 1.
bool HasExtension(const BString& path, std::u16string_view extension) {
    const size_t at = path.View().find(extension);
    return at != std::u16string_view::npos && at >= 1;
}

}  // namespace

Movie::Movie() : m_Scenes(8) {
    UIThread::ClaimIfUnnamed();
    // FromRaw takes 16.16 fixed-point values, so 480 << 16 stands for 480.0. The size holds until
    // a package brings its own.
    m_Dimensions.Set(Size(corvane::fixed::FromRaw(480 << 16), corvane::fixed::FromRaw(640 << 16)));
    m_Properties.Add(NameHash(u"Platform"), &m_PlatformName);
    m_Properties.Add(NameHash(u"Dimensions"), &m_Dimensions);
    m_Timer.Start();
    m_LibraryManager = new LibraryManager;
}

Movie::~Movie() {
    // Script handles to the movie and its parts are stale from here on.
    EndScriptLifeline();
    DropFrameRequests();
    m_pPlatform.reset();
    for (int i = 0; i < m_Scenes.GetSize(); ++i) delete m_Scenes[i];
    m_pActiveScene = nullptr;
    // Deleting the scenes may have retired more clips and states. No later pass will come, so this
    // one closes even states that are still running.
    DisposeRetired(true);
    // The connected handler captures this movie, so it is cut before the dispatcher goes.
    m_DispatcherConnection.disconnect();
    if (m_bOwnsDispatcher) delete m_pDispatcher;
    m_pDispatcher = nullptr;
    m_LibraryManager.reset();
}

bool Movie::Initialize(HWND window) {
    m_hWnd = window;
    m_bOwnsDispatcher = true;
    return true;
}

bool Movie::Initialize(HWND window, CThreadDispatcher* dispatcher) {
    m_hWnd = window;
    m_pDispatcher = dispatcher;
    m_bOwnsDispatcher = false;
    return true;
}

CThreadDispatcher* Movie::GetDispatcher() {
    if (!m_pDispatcher) {
        // Made on first demand. Its signal merely counts posted jobs; UpdateAndRender runs them
        // later on its own thread.
        m_pDispatcher = new CThreadDispatcher;
        m_bOwnsDispatcher = true;
        m_DispatcherConnection = m_pDispatcher->jobPosted.connect([this] { HandleDispatcherRequest(); });
    }
    return m_pDispatcher;
}

// Removes this movie's frame requests from the queue, as they carry its address in lParam and
// would outlive it.
void Movie::DropFrameRequests() {
    // Requests without a window are the thread's own messages.
    const HWND filter = m_hWnd ? m_hWnd : reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    std::vector<MSG> others;
    MSG msg;
    while (PeekMessage(&msg, filter, kFrameRequestMessage, kFrameRequestMessage, PM_REMOVE)) {
        // A pending quit comes out whatever the filter: it goes back as it was.
        if (msg.message == WM_QUIT) {
            // Peeking on after the quit is posted again would find the same quit each time, so the
            // loop ends here.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.lParam != reinterpret_cast<LPARAM>(this)) others.push_back(msg);
    }
    // Requests of other movies on the same window go back only after the loop; posted inside it,
    // they would be picked up again without end.
    for (const MSG& other : others) PostMessage(m_hWnd, other.message, other.wParam, other.lParam);
}

void Movie::HandleDispatcherRequest() {
    ++m_nPendingRequests;
}

int Movie::IsUIThread() {
    return UIThread::IsCurrent();
}

void Movie::SetUIThread(DWORD threadId) {
    UIThread::Set(threadId);
}

void Movie::DeleteTexture(unsigned int name) {
    UIThread::DeleteTexture(name);
}

// A movie plays one package for its whole life: its scenes, scripts and
// platform are built for it. A load that fails leaves the movie as it found
// it, so that it may be loaded again.
bool Movie::Load(const char16_t* path, const char16_t* locale, bool skipScenes) {
    if (!path || !locale) return false;
    // Both are cleared when a load fails, which is what lets the next attempt pass this test.
    if (m_pPlatform || m_Scenes.GetSize() > 0) {
        OutputDebugString(u"[Veltra] Movie::Load: the movie has a package already\n");
        return false;
    }
    // Loading writes straight into the path, the properties and the locale, so their old values
    // are saved first.
    const BString previousPath = m_Path;
    const BString previousPlatformName = m_PlatformName.Get();
    const Size previousDimensions = m_Dimensions.Get();
    const BString previousLocaleDirectory = m_Locale.GetDirectory();
    if (LoadPackage(path, locale, skipScenes)) return true;

    m_pActiveScene = nullptr;
    for (int i = 0; i < m_Scenes.GetSize(); ++i) delete m_Scenes[i];
    m_Scenes.RemoveAll();
    m_pPlatform.reset();
    // A fresh manager drops the entries a partial load may have inserted.
    m_LibraryManager = new LibraryManager;
    // A movie loads once, so its locale had no table or code before.
    m_Locale = Locale();
    m_Locale.SetDirectory(previousLocaleDirectory);
    m_Dimensions.Set(previousDimensions);
    m_PlatformName.Set(previousPlatformName);
    m_Path = previousPath;
    return false;
}

// Does the loading proper and returns at the first failure without tidying up; Load undoes what
// was done.
bool Movie::LoadPackage(const char16_t* path, const char16_t* locale, bool skipScenes) {
    m_Path = BString(path);
    std::unique_ptr<IDeserializer> reader;
    if (HasExtension(m_Path, u".nuvex"))
        reader = std::make_unique<BinaryDeserializer>();
    else if (HasExtension(m_Path, u".nx"))
        reader = std::make_unique<XmlDeserializer>();
    else
        return false;
    if (!reader->Load(path)) return false;
    DeserializerNodePtr root;
    if (!reader->GetNode(kMovie, root)) return false;
    m_Locale.Load(root, locale, path);
    if (!m_Properties.Load(root)) return false;

    std::vector<std::unique_ptr<IPlatformPlugin>> plugins;
    plugins.push_back(std::make_unique<GLESPlatformPlugin>());
    // The name is one of the properties just loaded, so the platform can't be chosen any earlier.
    const BString platformName = m_PlatformName.Get();
    for (auto& plugin : plugins) {
        Platform* platform = nullptr;
        if (plugin->Create(platformName, &platform) && platform) {
            m_pPlatform.reset(platform);
            break;
        }
    }
    // Clips create their children through the platform: without one the
    // package cannot be played.
    if (!m_pPlatform) return false;
    m_pPlatform->Initialize();

    // Needs the platform in place: Library::Load creates characters through it and would skip them
    // all without one.
    if (!m_LibraryManager->Load(root, this)) return false;
    if (!skipScenes) {
        DeserializerNodeList scenes;
        if (!root->GetNodes(kScene, scenes)) return false;
        for (DeserializerNodePtr& node : scenes) {
            Scene* scene = new Scene;
            // The scene joins the list before it loads, so that whatever happens later it is
            // deleted along with the list.
            if (!m_Scenes.Add(scene)) {
                delete scene;
                return false;
            }
            scene->Load(node, this);
            ObjectContext context;
            // Only the movie is filled in. A clip attached without a Lua state in its context
            // creates one of its own.
            context.movie = this;
            scene->OnAttached(context);
        }
        // A package without scenes still loads; updating and drawing both allow for a null active
        // scene.
        if (m_Scenes.GetSize() > 0) m_pActiveScene = m_Scenes[0];
    }
    return true;
}

// Takes ownership of the clip. The package pointer keeps the movie that the clip came from alive
// until the clip itself has been deleted.
void Movie::DeleteClipLater(MovieClip* clip, std::shared_ptr<Movie> package) {
    if (clip) m_RetiredClips.push_back({clip, std::move(package)});
}

void Movie::CloseLuaState(Movie* owner, lua_State* L, corvane::LuaStateData* record) {
    if (!L) return;
    // A state can't be closed under a script that is still running in it, so it waits with the
    // owner. With a null owner it is closed at once, running or not.
    if (owner && IsLuaStateRunning(L)) {
        owner->m_RetiredStates.push_back({L, record});
        return;
    }
    // lua_close runs finalisers, which must not find the record once it is deleted, so the state
    // loses its pointer to it first.
    lua_setawesomedata(L, nullptr);
    delete record;
    lua_close(L);
}

bool Movie::IsLuaStateRunning(lua_State* L) {
    lua_Debug frame;
    // Level 0 is the function now running, so lua_getstack fails on an idle state.
    return L && lua_getstack(L, 0, &frame) != 0;
}

// Closing a state collects its objects, whose finalisers may let go of more
// clips and states: those wait for the next pass.
void Movie::DisposeRetired(bool all) {
    std::vector<RetiredClip> clips;
    // Swapping the list out lets destructors retire more clips without changing the vector being
    // walked.
    clips.swap(m_RetiredClips);
    for (RetiredClip& retired : clips) delete retired.clip;
    // Releases the packages, which had to outlast the clips deleted above.
    clips.clear();
    std::vector<RetiredState> states;
    states.swap(m_RetiredStates);
    for (const RetiredState& retired : states) {
        if (!all && IsLuaStateRunning(retired.L))
            m_RetiredStates.push_back(retired);
        else
            CloseLuaState(nullptr, retired.L, retired.record);
    }
    // The final pass repeats until nothing new has been retired, because no further call will pick
    // up the rest.
    if (all && (!m_RetiredClips.empty() || !m_RetiredStates.empty())) DisposeRetired(true);
}

// Keeps the remainder and drops missed frames: with an interval of 10, a total of 27 leaves 7
// after a single update, not two.
void Movie::DropWholeIntervals() {
    while (m_nAccumulated >= kFrameInterval) m_nAccumulated -= kFrameInterval;
}

void Movie::RunUpdate() {
    m_bInUpdate = true;
    m_bForceNext = false;
    // Registrations last until the next update, so a node has to add itself again to go on
    // receiving events.
    m_MouseListeners.clear();
    m_SwipeListeners.clear();
    // Cleared before the scene runs, so that a request made during the update survives and reaches
    // the caller through UpdateAndRender.
    m_UpdateContext.m_bUpdateRequested = false;
    m_UpdateContext.m_pUpdateState = nullptr;
    if (m_pActiveScene) m_pActiveScene->Update(m_UpdateContext);
    m_bInUpdate = false;
    DisposeRetired(false);
}

bool Movie::UpdateAndRender(Stage* stage, RenderContext* context) {
    DisposeRetired(false);
    if (!m_bRenderEnabled) {
        // While drawing is off, time doesn't pile up into a late frame, and true is returned so
        // that the host keeps calling.
        m_bForceNext = false;
        DropWholeIntervals();
        Sleep(1);
        m_UpdateContext.m_bUpdateRequested = true;
        return true;
    }
    if (m_bOwnsDispatcher && m_pDispatcher) {
        // Taking the count in one step means that jobs posted while these run are counted for the
        // next call, which the result below then asks for.
        for (unsigned n = m_nPendingRequests.exchange(0); n > 0; --n) m_pDispatcher->RunPending();
    }
    UIThread::DeleteQueuedTextures();

    m_nAccumulated += corvane::FixedFromFloat(m_Timer.GetElapsedTime()).Raw();
    if (m_nAccumulated >= kFrameInterval || m_bForceNext) {
        RunUpdate();
        // Scripts run by the update may have switched drawing off, so the flag is tested again.
        if (m_bRenderEnabled)
            Render(stage, context);
        else
            Sleep(1);
        DropWholeIntervals();
    } else {
        // A forced update steps the scene without drawing and without using up the accumulated
        // time.
        if (m_bForceUpdate) RunUpdate();
        Sleep(1);
        // The interval isn't full yet, so the host is asked to call again.
        m_UpdateContext.m_bUpdateRequested = true;
    }
    return m_UpdateContext.m_bUpdateRequested || m_nPendingRequests.load() > 0 || m_bForceUpdate;
}

void Movie::Render(Stage* stage, RenderContext* context) {
    if (!stage) return;
    ++m_nFramesRendered;
    stage->BeginScene(context);
    if (m_pActiveScene) m_pActiveScene->Render(context);
    stage->EndScene();
}

void Movie::UpdateReset() {
    if (m_Timer.IsStopped()) m_Timer.Start();
    m_Timer.Reset();
    m_nAccumulated = 0;
    // With the accumulated time at zero, the next frame would otherwise wait a whole interval.
    m_bForceNext = true;
}

void Movie::RequestUpdate() {
    // One pending request is enough: the flag stays set until the next update, which keeps
    // repeated calls from filling the queue.
    if (m_UpdateContext.m_bUpdateRequested) return;
    m_UpdateContext.m_bUpdateRequested = true;
    // Inside an update the flag alone does the job, since UpdateAndRender returns it.
    if (!m_bInUpdate) PostMessage(m_hWnd, kFrameRequestMessage, 0, reinterpret_cast<LPARAM>(this));
}

void Movie::AddMouseListener(Node* node) {
    if (!node) MovieAssert(u"pNode != NULL", 292);
    m_MouseListeners.push_back(node);
}

void Movie::RemoveMouseListener(Node* node) {
    if (!node) MovieAssert(u"pNode != NULL", 299);
    auto it = std::find(m_MouseListeners.begin(), m_MouseListeners.end(), node);
    if (it != m_MouseListeners.end()) m_MouseListeners.erase(it);
}

void Movie::AddSwipeListener(Node* node) {
    if (!node) MovieAssert(u"pNode != NULL", 314);
    m_SwipeListeners.push_back(node);
}

void Movie::RemoveSwipeListener(Node* node) {
    if (!node) MovieAssert(u"pNode != NULL", 321);
    auto it = std::find(m_SwipeListeners.begin(), m_SwipeListeners.end(), node);
    if (it != m_SwipeListeners.end()) m_SwipeListeners.erase(it);
}

bool Movie::ProcessMouseEvent(MouseEvent::Value type, int x, int y) {
    const Point point{x, y};
    switch (type) {
        case MouseEvent::Move: {
            m_Mouse.position = point;
            m_Mouse.onMove.Fire(MouseButton::None, point);
            // Handlers may detach listeners, which leave the live list.
            for (size_t i = 0; i < m_MouseListeners.size(); ++i)
                m_MouseListeners[i]->ProcessMouseMove(MouseButton::None, point);
            return false;
        }
        case MouseEvent::ButtonDown:
        case MouseEvent::ButtonUp: {
            m_Mouse.position = point;
            const bool down = type == MouseEvent::ButtonDown;
            (down ? m_Mouse.onDown : m_Mouse.onUp).Fire(MouseButton::Left, point);
            for (size_t i = 0; i < m_MouseListeners.size(); ++i) {
                // The first listener that handles the button ends the round; later ones don't see
                // it. Moves, by contrast, go to the whole list.
                if (m_MouseListeners[i]->ProcessMouseButton(
                        down ? MouseButtonEvent::Down : MouseButtonEvent::Up, MouseButton::Left, point))
                    return true;
            }
            return false;
        }
    }
    return false;
}

bool Movie::ProcessSwipeCompleteEvent(unsigned int keyCode, int x, int y) {
    Key key(keyCode, false);
    const Point point{x, y};
    m_Mouse.position = point;
    m_Mouse.onUp.Fire(MouseButton::Left, point);
    // The call stands left of the ||, so each listener is told even after an earlier one has
    // handled the swipe.
    bool handled = false;
    for (size_t i = 0; i < m_SwipeListeners.size(); ++i)
        handled = m_SwipeListeners[i]->ProcessSwipeComplete(key, point) || handled;
    return handled;
}

bool Movie::ProcessKeyEvent(KeyboardEvent::Value type, unsigned int code, bool repeat) {
    // Lives on the stack, so the pointer handlers get is good only during the call.
    Key key(code, repeat);
    if (type == KeyboardEvent::Down)
        m_Keyboard.onKeyDown.Fire(&key);
    else if (type == KeyboardEvent::Up)
        m_Keyboard.onKeyUp.Fire(&key);
    // Read after the handlers have run, because they may have moved the focus.
    SceneGraphObject* focus = m_Selection.GetFocus();
    return focus ? focus->ProcessKey(type, key) : false;
}

Library* Movie::GetLibrary() {
    return m_LibraryManager->GetLibrary(this, false);
}

}  // namespace nuvex
