// The shell's root object: it owns the engine side of the program (the GLES
// stage, the render context and the root movie), the settings store, the
// trace facility and the UI-thread job dispatcher, and it is the root element
// of the configuration file "veltra.xml". The window procedure and the
// message loop call into it for every frame and every input.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "corvane/LogListeners.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "nuvex/GLESStage.h"
#include "nuvex/Movie.h"
#include "nuvex/Stage.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/IScriptObject.h"
#include "veltra/services/Store.h"

struct lua_State;

namespace Veltra {

using Bstrlib::BString;

class DialogManager;
class Navigation;
class PageGroup;

class Application : public IConfigurationElement, public IScriptObject {
public:
    // Runs for every new Lua state of the movies the Application makes; the
    // program sets it to register its script modules.
    using ScriptStateHook = std::function<void(lua_State*)>;

    // The singleton, made on first use. Null once the shell is closing: a
    // late command line or close must not bring the Application back.
    static Application* Instance();
    // The singleton when it exists and the shell is not closing; never makes it.
    static Application* Existing();
    // Deletes the singleton (the window's WM_DESTROY, or the process's end).
    static void DestroyInstance();
    static bool HasInstance();
    static void SetScriptStateHook(ScriptStateHook hook);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application();

    // Reads "veltra.xml" beside the program, starts the stage on the main
    // window and loads the root package. Throws std::runtime_error with the
    // reason.
    void Launch();
    // Attaches (loads) the package of every component reference of the
    // group's pages, child groups first, to the root movie.
    void AttachComponentReferences(PageGroup* group);
    // Keeps a package movie that a component reference loaded for as long as
    // the Application lives: the root movie's library manager only borrows it.
    void KeepReferencedMovie(const std::shared_ptr<nuvex::Movie>& movie);

    // The configuration's root element: "NuvexPath" names the root package;
    // the Navigation, the DialogManager and the preloaded images are kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    void ReadConfiguredElement(IConfigurationReader& reader) override;
    Navigation* GetNavigation() const { return m_Navigation.get(); }
    DialogManager* GetDialogManager() const { return m_DialogManager.get(); }

    corvane::SwigScriptObject CreateScriptObject() override;
    BString GetName() override { return m_ScriptName; }
    // The script type of the class, filled by the module that binds it.
    static void* s_pvSwigType;

    // Launch's second half, once the configuration is applied: the stage on
    // the main window, the trailer test of a binary root package, the root
    // movie and the packages of the configured pages. Throws as Launch does.
    void StartEngine();
    // A new movie for the package at url, loaded with the locale of the
    // setting "LocaleOverride" or the system's; a package that fails is tried
    // once more in the binary form (".nx" made ".nuvex") with "en-us".
    // skipScenes loads a referenced package, whose scenes are not played.
    bool CreateMovie(corvane::URL url, bool skipScenes, std::shared_ptr<nuvex::Movie>& out);
    // One turn of the engine; true while it wants further frames.
    bool UpdateAndRender(bool force);
    // How many turns reached the engine since the Application was made.
    unsigned GetEngineTurns() const { return m_nEngineTurns; }

    // Text that begins with "[[" is looked up in the root movie's locale.
    BString LocalizeText(const BString& text);

    void EnableTrace(bool on);
    bool IsTraceEnabled() const { return m_bTraceEnabled; }
    // A name without a leading backslash is taken in the program folder.
    void SetTraceFile(const BString& name);
    const BString& GetTraceFilePath() const { return m_TraceFilePath; }
    boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const BString& category);
    Log::LogManager& GetLogManager() { return m_LogManager; }

    // The program folder, ending with a backslash.
    const BString& GetApplicationFolder() const { return m_ApplicationFolder; }
    boost::intrusive_ptr<Services::Store> GetStore() { return m_Store; }
    CThreadDispatcher& GetDispatcher() { return m_Dispatcher; }
    nuvex::Movie* GetMovie() const { return m_Movie.get(); }
    nuvex::GLESStage& GetStage() { return m_Stage; }
    nuvex::RenderContext& GetRenderContext() { return m_RenderContext; }
    const corvane::URL& GetRootPath() const { return m_RootPath; }
    void SetRootPath(const corvane::URL& url) { m_RootPath = url; }
    const std::vector<BString>& GetPreloadImagePaths() const { return m_PreloadImagePaths; }

    // The main window, given right after it exists.
    void SetHWND(HWND window);
    HWND GetHWND() const { return m_hWnd; }
    // The viewport follows the main window's client area.
    void UpdateWindowSize();
    const nuvex::Rect& GetViewport() const { return m_Viewport; }

    // Visibility: a change fires OnVisibilityChanged.
    void SetVisibility(bool visible);
    bool GetVisibility() const { return m_bVisible; }
    bool GetTopMost() const { return m_bTopMost; }
    void SetTopMost(bool topMost) { m_bTopMost = topMost; }
    bool IsInputEnabled() const { return m_bInputEnabled; }
    void EnableInput(bool enabled) { m_bInputEnabled = enabled; }
    bool IsCloseRequested() const { return m_bCloseRequested; }
    void SetCloseRequested(bool requested) { m_bCloseRequested = requested; }
    void SetCompactionPending() { m_bCompactionPending = true; }
    // A key for the root movie, kind 1 down or 2 up; true when it was used.
    bool ProcessKey(int kind, unsigned int key);

    corvane::event<void()> OnVisibilityChanged;
    corvane::event<void()> OnOrientationChanged;
    corvane::event<void()> OnBroadcastMessageChanged;

private:
    Application();

    void RegisterScriptModules(lua_State* L);
    void OnEngineTrace(const char16_t* text);
    void SetDisplayEscape(bool on);
    // The URL made absolute against the program file's URL.
    static corvane::URL Resolve(corvane::URL url);

    BString m_ScriptName;
    boost::intrusive_ptr<Services::Store> m_Store;
    BString m_ApplicationFolder;
    CThreadDispatcher m_Dispatcher;
    nuvex::GLESStage m_Stage;
    // Outlive the root movie, whose library manager borrows them.
    std::vector<std::shared_ptr<nuvex::Movie>> m_ReferencedMovies;
    std::shared_ptr<nuvex::Movie> m_Movie;
    nuvex::RenderContext m_RenderContext;
    nuvex::Rect m_Viewport;
    Log::LogManager m_LogManager;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    Log::DebugLogListener m_DebugListener;
    std::unique_ptr<Navigation> m_Navigation;
    std::unique_ptr<DialogManager> m_DialogManager;
    corvane::URL m_RootPath;
    std::unique_ptr<Log::FileLogListener> m_TraceFile;
    std::unique_ptr<Log::DesktopLogListener> m_DesktopListener;
    BString m_TraceFilePath;
    bool m_bCloseRequested = false;
    bool m_bVisible = false;
    bool m_bInputEnabled = true;
    bool m_bCompactionPending = false;
    bool m_bDisplayEscape = false;
    bool m_bTopMost = false;
    bool m_bTraceEnabled = false;
    std::vector<BString> m_PreloadImagePaths;
    HWND m_hWnd = nullptr;
    unsigned m_nEngineTurns = 0;
};

}  // namespace Veltra
