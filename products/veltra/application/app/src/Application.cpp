/*
 * Owns the shell's one Application: it reads the configuration, brings up the rendering engine
 * with the root movie, draws frames on request and takes everything down again. The object is
 * built on the first call to Instance, must be given its window through SetHWND, and is then
 * started by Launch, which throws if a part it cannot do without fails. Configuration fills the
 * navigation, the dialog manager, the root path and the preload list, and StartEngine joins these
 * to the stage and the movie. The log manager holds plain pointers to the trace listeners, so
 * replacing or freeing one begins with taking it off the manager.
 */
#include "veltra/Application.h"

#include <stdexcept>

#include "ApplicationServiceHost.h"
#include "NavigationHost.h"
#include "corvane/XmlDocument.h"
#include "nuvex/Debug.h"
#include "nuvex/EngineStartup.h"
#include "nuvex/Library.h"
#include "nuvex/ResourceCache.h"
#include "nuvex/localeid.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/fast_alloc.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "veltra/CrashGuard.h"
#include "veltra/DialogManager.h"
#include "veltra/Navigation.h"
#include "veltra/PackageTrailer.h"
#include "veltra/PageGroup.h"
#include "veltra/PreloadImage.h"
#include "veltra/ShellState.h"
#include "veltra/VeltraDeserializer.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace Veltra {
namespace {

// Empty until the first Instance call. On destruction reset() empties the pointer before the
// destructor runs, so code reached from there through Existing or HasInstance already finds no
// Application.
std::unique_ptr<Application> g_Instance;
Application::ScriptStateHook g_ScriptStateHook;

// HKLM "Software\NTQ\Veltra" "LocaleOverride" when it is a DWORD, else the
// language of the system's user interface.
int RootLocaleLCID() {
    // Read first because each failure below falls back to it.
    const int kSystemUILanguage = GetUserDefaultUILanguage();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return kSystemUILanguage;
    // The size goes in as the room available: a longer value makes the query fail. A string short
    // enough to fit would succeed, which is why the type is tested as well.
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    const LONG result =
        RegQueryValueEx(key, u"LocaleOverride", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // Closed before the result is judged, so both returns below leave no open key.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_DWORD) return kSystemUILanguage;
    return static_cast<int>(value);
}

// Every ".nx" of the path, in any case, made ".nuvex".
BString BinaryForm(const BString& path) {
    std::u16string text(path.View());
    // Folding A to Z keeps the length, so an offset found in the lower-case copy fits the
    // original, and the pieces copied from the original keep their case.
    std::u16string lower = text;
    for (auto& unit : lower)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    std::u16string out;
    size_t from = 0;
    // For "\App\Main.NX" the match is at 9: units 0 to 8 are copied, ".nuvex" is added and the
    // search goes on from 12, giving "\App\Main.nuvex". A path that already ends in ".nuvex" has
    // no ".nx" and comes back unchanged.
    for (size_t at = lower.find(u".nx"); at != std::u16string::npos; at = lower.find(u".nx", from)) {
        out.append(text, from, at - from);
        out += u".nuvex";
        from = at + 3;
    }
    out.append(text, from, std::u16string::npos);
    return BString(out.c_str(), static_cast<int>(out.size()));
}

// Opens the cities catalogue for the process. The shell starts without one
// it cannot read; the weather pages then find no cities.
void OpenCitiesCatalogue(Log::IScopedLog* log) {
    // Success is reported at level 1, a failure at level 3. Anything derived from std::exception
    // stops here, so Launch goes on.
    int level = 1;
    BString text;
    try {
        Veltra::Services::Weather::CitiesDatabase cities;
        cities.Open();
        text = u"Application::Launch opened the cities catalogue " +
               Veltra::Services::Weather::CitiesDatabase::GetPath();
    } catch (const std::exception& e) {
        level = 3;
        text = u"Application::Launch could not open the cities catalogue " +
               Veltra::Services::Weather::CitiesDatabase::GetPath() + u": " +
               BString::__UTF8ToBString(e.what());
    }
    if (log && log->IsEnabled(level))
        if (const auto message = log->BeginMessage(level)) *message << text;
}

}  // namespace

// Stays null until it is set from elsewhere; CreateScriptObject passes on whatever it holds at
// that moment.
void* Application::s_pvSwigType = nullptr;

// Callers must expect null: once the shell is closing it is returned even while the object still
// exists. If the constructor throws, g_Instance stays empty and the next call tries again.
Application* Application::Instance() {
    if (GetShellState().closing) return nullptr;
    if (!g_Instance) g_Instance.reset(new Application);
    return g_Instance.get();
}

// For callers that must not bring an Application into being, such as tracing from a run that may
// not have one yet.
Application* Application::Existing() {
    return GetShellState().closing ? nullptr : g_Instance.get();
}

void Application::DestroyInstance() {
    g_Instance.reset();
}

// Unlike Existing, this ignores the closing flag, so it stays true during shutdown until
// DestroyInstance.
bool Application::HasInstance() {
    return g_Instance != nullptr;
}

// The hook lives outside the Application so that it can be set before there is one. Set it before
// the movies are created, since each movie's script state is offered to the hook that stands at
// that time.
void Application::SetScriptStateHook(ScriptStateHook hook) {
    g_ScriptStateHook = std::move(hook);
}

// Members are initialised in the order the class declares them, so m_LogManager has to be declared
// before m_Navigator and m_Palmora, which take their logs from it. The 480 by 640 viewport holds
// until UpdateWindowSize reads the real window.
Application::Application()
    : m_ScriptName(u"_application"),
      m_Store(new Veltra::Services::MachineStatus::Store),
      m_Viewport(0, 0, 480, 640),
      m_Navigator(m_LogManager.CreateScopedLog(u"navigator")),
      m_Palmora(m_LogManager.CreateScopedLog(u"palmora")) {
    m_Log = m_LogManager.CreateScopedLog(u"application");
    ConnectInputEvents();
    // A throw from here means the destructor does not run, so nuvexDeinitialize is not called for
    // an engine that failed to start.
    if (!nuvexInitialize()) throw std::runtime_error("Application::Application nuvexInitialize failed");

    // One unit more than the call is told of, so the text stays terminated even when a long path
    // is cut at 256. A failed call gives length 0 and an empty folder.
    char16_t path[256 + 1] = {};
    const DWORD length = GetModuleFileName(nullptr, path, 256);
    std::u16string folder(path, length < 256 ? length : 256);
    // Keeps the last backslash: "\Apps\veltra.exe" becomes "\Apps\". SetTraceFile joins file names
    // straight onto this folder and relies on it.
    folder.erase(folder.rfind(u'\\') == std::u16string::npos ? 0 : folder.rfind(u'\\') + 1);
    m_ApplicationFolder = BString(folder.c_str(), static_cast<int>(folder.size()));

    CThreadDispatcher::RegisterMain(&m_Dispatcher);
    m_MachineStatusHolder = Veltra::Services::MachineStatus::MachineStatusHolder::Create();
}

Application::~Application() {
    m_MachineStatusHolder.reset();
    // The crash guard traces to this Application's "veltramain" log.
    SetCrashTraceLog(nullptr);
    // Before the engine goes: results and records that scripts still hold
    // stop listening to it.
    Services::Contacts::PoomDatabase::Destroy();
    // From here on, users go before what they use: the service host, the radio, then the
    // navigation and dialog manager, which were given a plain pointer to the movie, then the
    // movies, and the engine after them.
    m_ServiceHost.reset();
    StopBroadcastMessages();
    SetDisplayEscape(false);
    if (m_Movie) m_Movie->EnableRender(false);
    m_Navigation.reset();
    m_DialogManager.reset();
    m_Movie.reset();
    m_ReferencedMovies.clear();
    m_PreloadImagePaths.clear();
    nuvex::ResourceCache::Destroy();
    nuvexDeinitialize();
    // Takes the listeners off the log manager before the next lines free them. Done after the
    // engine has gone, so its closing traces can still be logged.
    EnableTrace(false);
    m_TraceFile.reset();
    m_DesktopListener.reset();
    // The dispatcher was registered by address, so it must be withdrawn before the member dies;
    // the test leaves another dispatcher's registration alone.
    if (CThreadDispatcher::FindMain() == &m_Dispatcher) CThreadDispatcher::UnregisterMain();
}

corvane::URL Application::Resolve(corvane::URL url) {
    // The type is asked for after parsing. Relative addresses are placed against the module's own,
    // not the working directory; others come back as they are.
    if (url.NeedsParse()) url.Parse();
    if (url.GetType() == corvane::URLType_Relative)
        return corvane::URL::MakeAbsolute(corvane::URL::GetCurrentModuleUrl(), url);
    return url;
}

void Application::SetHWND(HWND window) {
    m_hWnd = window;
    m_Navigator.SetHWND(window);
}

void Application::UpdateWindowSize() {
    RECT client{};
    // Without a window, or when the query fails, the previous viewport stays in force.
    if (!m_hWnd || !GetClientRect(m_hWnd, &client)) return;
    m_Viewport = nuvex::Rect(0, 0, client.right - client.left, client.bottom - client.top);
    m_RenderContext.GetSurfaceRect() = m_Viewport;
}

void Application::SetDisplayEscape(bool on) {
    // The display driver's escapes have no counterpart here: only the state
    // is kept.
    m_bDisplayEscape = on;
}

void Application::RegisterScriptModules(lua_State* L) {
    if (g_ScriptStateHook) g_ScriptStateHook(L);
}

// Tries the path as given with the configured locale, then its binary form with "en-us". The new
// movie is in out even when both fail, so callers must go by the returned value.
bool Application::CreateMovie(corvane::URL url, bool skipScenes, std::shared_ptr<nuvex::Movie>& out) {
    out = std::make_shared<nuvex::Movie>();
    // Connected before Load, so the hook is in place for a script state made while loading.
    out->OnConnectExternalLuaBindings.Connect(this, &Application::RegisterScriptModules);
    corvane::URL resolved = Resolve(url);
    out->Initialize(m_hWnd, &m_Dispatcher);

    const BString locale(nuvex::LocaleID::GetLocaleIDByLCID(RootLocaleLCID()).GetCode());
    const BString path = resolved.ToString(corvane::URLParts_Parameters);
    if (out->Load(path, locale, skipScenes)) {
        PostMessage(m_hWnd, kFrameRequest, 0, 0);
        return true;
    }
    const BString binary = BinaryForm(path);
    // Equal texts mean the path had no ".nx" to replace; the second Load then differs from the
    // first in its locale alone.
    if (binary == path) OutputDebugString(u"BString::Failure in findreplacecaseless\n");
    return out->Load(binary, u"en-us", skipScenes);
}

bool Application::UpdateAndRender(bool force) {
    // A hidden shell does no engine work unless it is topmost or the caller forces the frame.
    // Force does not help without a movie.
    if (!GetVisibility() && !m_bTopMost && !force) return false;
    if (!m_Movie) return false;
    ++m_nEngineTurns;
    const bool more = m_Movie->UpdateAndRender(&m_Stage, &m_RenderContext);
    // SetVisibility asks for the compaction; it waits for a turn after which the movie wants no
    // more, so it does not hold up frames that are still due, and runs once per request.
    if (!more && m_bCompactionPending) {
        fast_compact();
        m_bCompactionPending = false;
    }
    return more;
}

// Nothing is undone here on a throw: what was already built stays in the members until the
// destructor releases it.
void Application::Launch() {
    const corvane::URL configuration =
        corvane::URL::MakeAbsolute(corvane::URL::GetCurrentModuleUrl(), corvane::URL(u"veltra.xml"));
    corvane::XmlNode root = corvane::XmlDocument::Create(configuration);
    if (!root.IsValid())
        throw std::runtime_error("Application::Launch could not load the configuration file.");
    VeltraDeserializer reader(root, m_Store.get());
    ReadConfiguredElement(reader);
    // Everything after this point works on both; a file without them is
    // refused here rather than failing later.
    if (!m_Navigation)
        throw std::runtime_error("Application::Launch the configuration has no Navigation element");
    if (!m_DialogManager)
        throw std::runtime_error("Application::Launch the configuration has no DialogManager element");
    OpenCitiesCatalogue(m_Log.get());
    StartEngine();
    // The contact database and its favourites exist before any page asks for
    // them; a store that cannot be reached ends the launch.
    Services::Contacts::PoomDatabase::Instance()->GetFavorite();
    StartBroadcastMessages();
}

void Application::AddConfiguredElement(ConfigurationElementKind kind, const BString&,
                                       std::unique_ptr<IConfigurationElement> element) {
    // The kind must match the element's real class, since the casts are unchecked. A second
    // Navigation or DialogManager replaces the first; other kinds are freed on return.
    switch (kind) {
        case ConfigurationElementKind_Navigation:
            m_Navigation.reset(static_cast<Navigation*>(element.release()));
            break;
        case ConfigurationElementKind_DialogManager:
            m_DialogManager.reset(static_cast<DialogManager*>(element.release()));
            break;
        case ConfigurationElementKind_PreloadImage: {
            // The list keeps the path text and not the element, which is therefore left in its
            // unique_ptr and freed on return.
            corvane::URL path = static_cast<PreloadImage*>(element.get())->GetPath();
            m_PreloadImagePaths.push_back(path.ToString(corvane::URLParts_Parameters));
            break;
        }
        default:
            break;
    }
}

void Application::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.ReadNuvexPath(m_RootPath);
    reader.DeserializeConfiguration(*this);
}

corvane::SwigScriptObject Application::CreateScriptObject() {
    // Carries a bare pointer to this Application, so it is good for use no longer than the
    // Application lives.
    return {s_pvSwigType, this, 0};
}

void Application::KeepReferencedMovie(const std::shared_ptr<nuvex::Movie>& movie) {
    // Shares ownership, so the movie lives at least until the destructor clears the list. Repeated
    // movies are stored again.
    m_ReferencedMovies.push_back(movie);
}

void Application::AttachComponentReferences(PageGroup* group) {
    if (!group || !m_Movie) return;
    // Subgroups are walked first, to any depth, then this group's own pages. It needs m_Movie, so
    // StartEngine calls it after the root movie has loaded.
    for (const auto& [name, child] : group->GetGroups()) AttachComponentReferences(child.get());
    for (const auto& [name, page] : group->GetPages())
        for (const auto& [refName, reference] : page->GetComponentReferences())
            reference->Attach(m_Movie.get());
}

void Application::StartEngine() {
    if (!m_hWnd) throw std::runtime_error("Application::Launch HWND is null, SetHWND must be called first");
    SetDisplayEscape(true);
    const bool staged = m_Stage.Initialize(m_hWnd);
    // Switched off before the result is tested, so a failed stage does not leave it on.
    SetDisplayEscape(false);
    if (!staged) throw std::runtime_error("Nuvex stage initialize failed");
    UpdateWindowSize();

    corvane::URL root = Resolve(m_RootPath);
    const BString rootPath = root.ToString(corvane::URLParts_Parameters);
    // For "\app\main.nuvex" the find gives 9, so the trailer is tested before the movie is
    // created, and a failed test ends the launch.
    const size_t binary = rootPath.View().find(u".nuvex");
    if (binary != std::u16string_view::npos && binary > 0 && !CheckPackageTrailer(rootPath))
        throw std::runtime_error("Application::Launch the root package failed its trailer test");
    // A local holds the movie until loading succeeds, so a failed load leaves m_Movie as it was.
    std::shared_ptr<nuvex::Movie> movie;
    if (!CreateMovie(root, false, movie))
        throw std::runtime_error("Application::Launch could not create Veltra.nx movie");
    m_Movie = movie;
    if (!m_ServiceHost) m_ServiceHost = std::make_unique<ApplicationServiceHost>(*this);
    if (m_Navigation) {
        AttachComponentReferences(m_Navigation->GetTopLevelPageGroup());
        if (!m_NavigationHost) m_NavigationHost = std::make_unique<NavigationHost>(this);
        // Navigation and dialog manager share one host and get it as a plain pointer. The host is
        // not reset in the destructor body, so it outlives both.
        m_Navigation->SetHost(m_NavigationHost.get(), m_Movie.get(), GetScopedLog(u"navigation"));
        m_Navigation->OnNavigate.Connect(this, &Application::OnNavigate);
    }
    if (m_DialogManager) {
        if (!m_NavigationHost) m_NavigationHost = std::make_unique<NavigationHost>(this);
        m_DialogManager->SetHost(m_NavigationHost.get(), m_Movie.get(), GetScopedLog(u"navigation"));
    }

    for (const BString& path : m_PreloadImagePaths)
        nuvex::ResourceCache::Instance().AddPersistentTexture(path);
}

// The whole text is the string's identifier: one without a string stays as
// it was written, markers included (a text node showing it still expands
// them).
BString Application::LocalizeText(const BString& text) {
    // "[[Home]]" is looked up whole, "Home" is returned as it is. Before the root movie exists
    // there is no locale to ask, so marked text comes back unchanged too.
    if (text.View().size() >= 2 && text.View().starts_with(u"[[") && m_Movie)
        return m_Movie->GetLocale()->GetString(text);
    return text;
}

boost::intrusive_ptr<Log::IScopedLog> Application::GetScopedLog(const BString& category) {
    return m_LogManager.CreateScopedLog(category);
}

void Application::OnEngineTrace(const char16_t* text) {
    m_LogManager.Dispatch(BString(text), 0, u"nuvex");
}

void Application::EnableTrace(bool on) {
    // Returning when nothing changes keeps each listener and the engine's trace event from being
    // connected twice.
    if (on == m_bTraceEnabled) return;
    if (on) {
        m_LogManager.AddListener(&m_DebugListener, 0, BString());
        if (m_TraceFile) m_LogManager.AddListener(m_TraceFile.get(), 0, BString());
        if (m_DesktopListener) m_LogManager.AddListener(m_DesktopListener.get(), 0, BString());
        nuvex::Debug::OnTrace.Connect(this, &Application::OnEngineTrace);
    } else {
        m_LogManager.RemoveListener(&m_DebugListener);
        if (m_TraceFile) m_LogManager.RemoveListener(m_TraceFile.get());
        if (m_DesktopListener) m_LogManager.RemoveListener(m_DesktopListener.get());
        nuvex::Debug::OnTrace.Disconnect(this, &Application::OnEngineTrace);
    }
    m_bTraceEnabled = on;
}

void Application::SetTraceFile(const BString& name) {
    BString path = name;
    if (!name.View().starts_with(u'\\')) path = m_ApplicationFolder + name;
    // The old listener leaves the log manager before the assignment below frees it, or the manager
    // would keep a dangling pointer.
    if (m_TraceFile) m_LogManager.RemoveListener(m_TraceFile.get());
    m_TraceFile = std::make_unique<Log::FileLogListener>(path);
    m_TraceFilePath = path;
    // With tracing off, the listener waits in m_TraceFile until EnableTrace adds it.
    if (m_bTraceEnabled) m_LogManager.AddListener(m_TraceFile.get(), 0, BString());
}

}  // namespace Veltra
