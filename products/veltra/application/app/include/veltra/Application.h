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
#include "platform/radio.h"
#include "veltra/CommandLine.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/IScriptObject.h"
#include "veltra/Navigator.h"
#include "veltra/Palmora.h"
#include "veltra/Softkey.h"
#include "veltra/services/machine_status/MachineStatusHolder.h"
#include "veltra/services/machine_status/Store.h"

struct lua_State;

namespace Veltra {

using Bstrlib::BString;

class ApplicationServiceHost;
class DialogManager;
class Navigation;
class NavigationHost;
class PageGroup;

// The two soft keys of the menu bar.
enum SoftkeySide : int { SoftkeySide_Left = 0, SoftkeySide_Right = 1 };

// Key codes the root movie gets for the navigation hardware's buttons.
inline constexpr unsigned int kKeyButtonLeftBracket = 224;
inline constexpr unsigned int kKeyButtonBackslash = 225;
inline constexpr unsigned int kKeyButtonTalk = 226;
inline constexpr unsigned int kKeyButtonEnd = 227;

class Application : public IConfigurationElement, public IScriptObject, public ICommandLineTarget {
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

    // Text that begins with "[[" is, whole, the identifier of a string of the
    // root movie's locale; one without a string is given back as it is.
    BString LocalizeText(const BString& text);

    void EnableTrace(bool on) override;
    bool IsTraceEnabled() const { return m_bTraceEnabled; }
    // A name without a leading backslash is taken in the program folder (see
    // SetTraceFile above).
    const BString& GetTraceFilePath() const { return m_TraceFilePath; }
    boost::intrusive_ptr<Log::IScopedLog> GetScopedLog(const BString& category);
    Log::LogManager& GetLogManager() { return m_LogManager; }

    // The program folder, ending with a backslash.
    const BString& GetApplicationFolder() const { return m_ApplicationFolder; }
    boost::intrusive_ptr<Veltra::Services::MachineStatus::Store> GetStore() { return m_Store; }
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

    // Visibility: true while the window is active or the system shell says
    // the shell shows. A change fires OnVisibilityChanged; hiding keeps the
    // soft keys of the page on show, and showing the same page again brings
    // them back.
    void SetVisibility(bool visible);
    bool GetVisibility() const;
    bool GetTopMost() const { return m_bTopMost; }
    void SetTopMost(bool topMost) { m_bTopMost = topMost; }
    bool IsCloseRequested() const { return m_bCloseRequested; }
    void SetCloseRequested(bool requested) { m_bCloseRequested = requested; }
    void SetCompactionPending() { m_bCompactionPending = true; }
    bool IsCompactionPending() const { return m_bCompactionPending; }

    // While input is off no key, mouse, swipe or soft-key press reaches the
    // movie or the soft keys' callbacks.
    bool IsInputEnabled() const { return m_bInputEnabled; }
    void EnableInput(bool enabled);
    // A key for the root movie, kind 1 down or 2 up, its code taken through
    // MapKey; true when the movie used it.
    bool ProcessKey(int kind, unsigned int key, bool extra = false);
    // The navigation hardware's button codes become 224 to 227; every other
    // code passes unchanged.
    static unsigned int MapKey(unsigned int code);

    // Soft keys: the current entry of each side and a stack of saved levels.
    // While locked, changes go to the saved level and show at unlock.
    void SetSoftkey(int side, const Softkey& entry);
    const Softkey& GetSoftkey(int side) const {
        return side == SoftkeySide_Left ? m_LeftSoftkey : m_RightSoftkey;
    }
    void SaveSoftkeyState();
    void RestoreSoftkeys();
    void LockSoftkeyState(const Softkey& left, const Softkey& right);
    void UnlockSoftkeyState();
    bool AreSoftkeysLocked() const { return m_bSoftkeysLocked; }
    // A press of the menu bar's button (0 left, 1 right).
    void OnSoftkeyPressed(int side);
    std::vector<Softkey>& GetSavedLeftSoftkeys() { return m_SavedLeftSoftkeys; }
    std::vector<Softkey>& GetSavedRightSoftkeys() { return m_SavedRightSoftkeys; }
    // Forgets every saved level of both sides (a navigation replaces them).
    void ClearSavedSoftkeys();

    // 0 portrait, 1 landscape; always 0 unless "EnableLandscape" is "true".
    int GetOrientation();
    void SetOrientation(int orientation);

    // The operator's broadcast text from the radio, when "EnableBroadcastMsg"
    // is 1. The radio calls back on its own thread; the text is stored and
    // OnBroadcastMessageChanged fires on the UI thread.
    void StartBroadcastMessages();
    const BString& GetBroadcastMessage() const { return m_BroadcastMessage; }
    int GetBroadcastMessageLength() const { return m_nBroadcastMessageLength; }

    // The navigation hardware and the swipe detector.
    Services::Navigator::Navigator& GetNavigator() { return m_Navigator; }
    Services::Palmora::Palmora& GetPalmora() { return m_Palmora; }
    void OnWMWheel(WPARAM wParam, LPARAM lParam);
    void OnWMWheelEnd(WPARAM wParam, LPARAM lParam);
    // kind 1 down, 2 up; true when a handler of the button took it.
    bool OnWMButton(WPARAM kind, LPARAM code);
    // Every navigation: vertical slides on, both swipe directions on.
    void OnNavigationEvent();

    // Parses a command line and applies it; a rejected line changes nothing.
    // Lines of other processes and of the registry's test line are Other.
    void RunCommandLine(const BString& line, CommandLineSource source);
    // 0 normal, 1 no framework UI, 2 full screen.
    int GetUiMode() const { return m_nUiMode; }

    // What a command line changes.
    void SwitchToPage(const BString& url) override;
    void PushOntoHistory(const BString& url) override;
    void NavigateBack() override;
    void NavigateHome() override;
    void SetUiMode(int mode) override { m_nUiMode = mode; }
    void SetApplicationFolder(const BString& path) override { m_ApplicationFolder = path; }
    void SetStringValue(const BString& name, const BString& value) override;
    void SetTraceFile(const BString& name) override;
    void ConnectTraceSocket() override;
    void RequestClose() override { m_bCloseRequested = true; }

    corvane::event<void()> OnVisibilityChanged;
    corvane::event<void()> OnOrientationChanged;
    corvane::event<void()> OnBroadcastMessageChanged;

private:
    Application();

    void RegisterScriptModules(lua_State* L);
    void ConnectInputEvents();
    // The page's title when a request shows one; false without one.
    bool CurrentPageTitle(BString& title) const;
    // A key pressed and released for a swipe or slide nobody claimed yet.
    void PressKey(unsigned int key, bool* handled);
    void OnSlideUp(bool* handled) { PressKey(Services::Palmora::KeyCode_SwipeUp, handled); }
    void OnSlideDown(bool* handled) { PressKey(Services::Palmora::KeyCode_SwipeDown, handled); }
    void OnSwipeRightKey(bool* handled) { PressKey(Services::Palmora::KeyCode_SwipeRight, handled); }
    void OnSwipeLeftKey(bool* handled) { PressKey(Services::Palmora::KeyCode_SwipeLeft, handled); }
    void OnNavigatorButton(int kind, unsigned int code, bool* handled);
    void OnNavigatorButtonDown(unsigned int code, bool* handled) { OnNavigatorButton(1, code, handled); }
    void OnNavigatorButtonUp(unsigned int code, bool* handled) { OnNavigatorButton(2, code, handled); }
    void OnSwipeComplete(int code, int x, int y);
    void OnNavigate(unsigned int) { OnNavigationEvent(); }
    // The menu bar's button of the side shows text.
    void ShowSoftkeyText(int side, const BString& text);
    static void OnRadioNotification(DWORD code, const void* data, DWORD size, DWORD param);
    void SetBroadcastMessage(const std::u16string& text);
    void StopBroadcastMessages();
    void OnEngineTrace(const char16_t* text);
    void SetDisplayEscape(bool on);
    // The URL made absolute against the program file's URL.
    static corvane::URL Resolve(corvane::URL url);

    BString m_ScriptName;
    boost::intrusive_ptr<Veltra::Services::MachineStatus::Store> m_Store;
    BString m_ApplicationFolder;
    CThreadDispatcher m_Dispatcher;
    // Keeps the profile and the phone's sound setting in step from start-up.
    boost::shared_ptr<Veltra::Services::MachineStatus::MachineStatusHolder> m_MachineStatusHolder;
    nuvex::GLESStage m_Stage;
    // Outlive the root movie, whose library manager borrows them.
    std::vector<std::shared_ptr<nuvex::Movie>> m_ReferencedMovies;
    std::shared_ptr<nuvex::Movie> m_Movie;
    nuvex::RenderContext m_RenderContext;
    nuvex::Rect m_Viewport;
    Log::LogManager m_LogManager;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    Log::DebugLogListener m_DebugListener;
    std::unique_ptr<NavigationHost> m_NavigationHost;
    // The services' host while the engine runs.
    std::unique_ptr<ApplicationServiceHost> m_ServiceHost;
    std::unique_ptr<Navigation> m_Navigation;
    std::unique_ptr<DialogManager> m_DialogManager;
    corvane::URL m_RootPath;
    std::unique_ptr<Log::FileLogListener> m_TraceFile;
    std::unique_ptr<Log::DesktopLogListener> m_DesktopListener;
    BString m_TraceFilePath;
    Services::Navigator::Navigator m_Navigator;
    Services::Palmora::Palmora m_Palmora;
    Softkey m_LeftSoftkey;
    Softkey m_RightSoftkey;
    std::vector<Softkey> m_SavedLeftSoftkeys;
    std::vector<Softkey> m_SavedRightSoftkeys;
    bool m_bSoftkeysLocked = false;
    // The page title and soft keys when the shell was hidden.
    BString m_SavedTitle;
    Softkey m_HiddenLeftSoftkey;
    Softkey m_HiddenRightSoftkey;
    int m_nUiMode = 0;
    HRIL m_hRil = nullptr;
    JobId m_RadioJobs = 0;
    BString m_BroadcastMessage;
    int m_nBroadcastMessageLength = 0;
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
