// The root of everything the engine plays: the package's scenes, properties,
// platform, library manager, locale and input objects, the frame cycle the
// shell drives from its message loop, and the rule that engine work happens
// on one thread, the UI thread.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "nuvex/ElapsedTimer.h"
#include "nuvex/Input.h"
#include "nuvex/List.h"
#include "nuvex/Locale.h"
#include "nuvex/Property.h"
#include "nuvex/PropertyList.h"
#include "nuvex/UpdateContext.h"
#include "platform/window.h"

namespace nuvex {

class Library;
class LibraryManager;
class MovieClip;
class Node;
class Platform;
class RenderContext;
class Scene;
class Stage;

void intrusive_ptr_add_ref(LibraryManager* manager) noexcept;
void intrusive_ptr_release(LibraryManager* manager) noexcept;

// The window message that asks the shell for a frame; lParam is the Movie*
// that asks. A movie takes its pending requests back when it goes, but only
// from its own thread's queue, so a receiver plays the frame only when the
// pointer is the movie it holds now.
inline constexpr UINT kFrameRequestMessage = 1933;

class Movie : public corvane::ScriptTracked {
public:
    Movie();
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;
    virtual ~Movie();

    // Fired once for every Lua state the engine creates.
    corvane::event<void(lua_State*)> OnConnectExternalLuaBindings;

    bool Initialize(HWND window);
    bool Initialize(HWND window, CThreadDispatcher* dispatcher);
    CThreadDispatcher* GetDispatcher();

    // The UI thread and texture deletion of UIThread, under the movie's names.
    static void DeleteTexture(unsigned int name);
    static int IsUIThread();
    // Names the thread that runs engine, scene and script work. The first
    // movie built names its own thread unless one is named already.
    static void SetUIThread(DWORD threadId);

    // Loads the movie's package; false, changing nothing, when the package
    // cannot be played or the movie has one already.
    bool Load(const char16_t* path, const char16_t* locale, bool skipScenes);
    // One turn of the frame loop; true when the caller should call again soon.
    bool UpdateAndRender(Stage* stage, RenderContext* context);
    void Render(Stage* stage, RenderContext* context);
    // The frames drawn to a stage so far: how a caller sees that a movie at
    // rest draws nothing.
    unsigned GetFramesRendered() const noexcept { return m_nFramesRendered; }
    void EnableRender(bool enable) { m_bRenderEnabled = enable; }
    void UpdateReset();
    void ForceUpdateEnable(bool enable) { m_bForceUpdate = enable; }
    void RequestUpdate();

    void AddMouseListener(Node* node);
    void RemoveMouseListener(Node* node);
    void AddSwipeListener(Node* node);
    void RemoveSwipeListener(Node* node);
    bool ProcessMouseEvent(MouseEvent::Value type, int x, int y);
    bool ProcessSwipeCompleteEvent(unsigned int keyCode, int x, int y);
    bool ProcessKeyEvent(KeyboardEvent::Value type, unsigned int code, bool repeat);

    // A script may let go of the clip it runs in, or of the clip that owns
    // its Lua state: neither may go while the call still runs. Such a clip
    // (with the package it was made from) and such a state are kept until the
    // end of the next update, the start of the next frame or the movie's end.
    void DeleteClipLater(MovieClip* clip, std::shared_ptr<Movie> package);
    // Frees the record and closes the state now, or, when owner is given and
    // a call still runs in the state, once owner finds it idle.
    static void CloseLuaState(Movie* owner, lua_State* L, corvane::LuaStateData* record);
    // True while a call runs in the state.
    static bool IsLuaStateRunning(lua_State* L);

    Library* GetLibrary();
    PropertyList& GetPropertyList() { return m_Properties; }
    Platform* GetPlatform() const { return m_pPlatform.get(); }
    List<Scene*>& GetScenes() { return m_Scenes; }
    Scene* GetActiveScene() const { return m_pActiveScene; }
    int GetMouseX() const { return m_Mouse.position.x; }
    int GetMouseY() const { return m_Mouse.position.y; }
    Bstrlib::BString GetPath() const { return m_Path; }
    Locale* GetLocale() { return &m_Locale; }
    Mouse* GetMouse() { return &m_Mouse; }
    Keyboard* GetKeyboard() { return &m_Keyboard; }
    Selection* GetSelection() { return &m_Selection; }
    LibraryManager* GetLibraryManager() const { return m_LibraryManager.get(); }
    HWND GetHWnd() const { return m_hWnd; }
    const std::vector<Node*>& GetMouseListeners() const { return m_MouseListeners; }
    const std::vector<Node*>& GetSwipeListeners() const { return m_SwipeListeners; }

    // UIThread's state: read from loader threads, set through SetUIThread.
    static std::atomic<DWORD>& g_dwThreadId;
    static std::vector<unsigned int>& g_FreeTexture;
    static boost::mutex& g_csLocker;
    static void* s_pvSwigType;

    // The frame interval in 16.16 seconds: 1/30 s rounded down.
    static constexpr int kFrameInterval = 2184;

private:
    void HandleDispatcherRequest();
    // The steps of Load, which undoes them when one fails.
    bool LoadPackage(const char16_t* path, const char16_t* locale, bool skipScenes);
    // Takes this movie's frame requests out of its thread's queue and leaves
    // those of other movies on the same window.
    void DropFrameRequests();
    void RunUpdate();
    void DropWholeIntervals();
    // Deletes the kept clips and closes the kept states that are idle (all of
    // them when the movie ends).
    void DisposeRetired(bool all);

    struct RetiredClip {
        MovieClip* clip;
        std::shared_ptr<Movie> package;
    };
    struct RetiredState {
        lua_State* L;
        corvane::LuaStateData* record;
    };

    PropertyList m_Properties;
    StringProperty m_PlatformName;
    SizeProperty m_Dimensions;
    List<Scene*> m_Scenes;
    std::vector<Node*> m_MouseListeners;
    std::vector<Node*> m_SwipeListeners;
    UpdateContext m_UpdateContext;
    Bstrlib::BString m_Path;
    Locale m_Locale;
    Mouse m_Mouse;
    Keyboard m_Keyboard;
    Selection m_Selection;
    ElapsedTimer m_Timer;
    int m_nAccumulated = 0;
    unsigned m_nFramesRendered = 0;
    bool m_bInUpdate = false;
    boost::intrusive_ptr<LibraryManager> m_LibraryManager;
    std::unique_ptr<Platform> m_pPlatform;
    Scene* m_pActiveScene = nullptr;
    HWND m_hWnd = nullptr;
    CThreadDispatcher* m_pDispatcher = nullptr;
    bool m_bOwnsDispatcher = false;
    boost::signals2::scoped_connection m_DispatcherConnection;
    std::atomic<unsigned> m_nPendingRequests{0};
    bool m_bForceNext = false;
    bool m_bRenderEnabled = true;
    bool m_bForceUpdate = false;
    std::vector<RetiredClip> m_RetiredClips;
    std::vector<RetiredState> m_RetiredStates;
};

}  // namespace nuvex

namespace corvane {

// A script connected to OnConnectExternalLuaBindings learns nothing of the
// new state: it sees nil.
template <>
struct LuaEventArg<lua_State*> {
    static void Push(const LuaStateData& d, lua_State*) { lua_pushnil(d.L); }
};

}  // namespace corvane
