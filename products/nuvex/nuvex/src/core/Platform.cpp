/*
 * Creates assets, characters and stages by asking plugins and factories supplied from elsewhere.
 * Registrations are callbacks collected in two static lists shared by all platform objects;
 * Initialize runs them on the object, so they must be added beforehand. The stage factory and
 * script opener are likewise global and stay null until set.
 */
#include "nuvex/Platform.h"

#include <new>

#include "nuvex/Asset.h"
#include "nuvex/Library.h"
#include "nuvex/Node.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

Platform::StageFactory g_GLESStageFactory = nullptr;
Platform::ScriptModuleOpener g_ScriptModuleOpener = nullptr;

}  // namespace

Platform::~Platform() = default;

std::vector<Platform::Registration>& Platform::CommonRegistrations() {
    // Built on first use, so a static initialiser in another source file can register whatever the
    // order of initialisation.
    static std::vector<Registration> registrations;
    return registrations;
}

std::vector<Platform::Registration>& Platform::GLESRegistrations() {
    static std::vector<Registration> registrations;
    return registrations;
}

void Platform::AddCommonRegistration(Registration registration) {
    CommonRegistrations().push_back(registration);
}

void Platform::AddGLESRegistration(Registration registration) {
    GLESRegistrations().push_back(registration);
}

void Platform::SetGLESStageFactory(StageFactory factory) {
    g_GLESStageFactory = factory;
}

void Platform::SetScriptModuleOpener(ScriptModuleOpener opener) {
    g_ScriptModuleOpener = opener;
}

void Platform::RunRegistrations(std::vector<Registration>& registrations, Platform& platform) {
    for (Registration registration : registrations) registration(platform);
}

bool Platform::Initialize() {
    AddAssetPlugin(std::make_unique<AssetPlugin<Group>>(u"Group"));
    AddAssetPlugin(std::make_unique<AssetPlugin<Behavior>>(u"Behavior"));
    RunRegistrations(CommonRegistrations(), *this);
    return true;
}

bool Platform::CreateStage(Stage**) {
    return false;
}

// The first plugin that reports success and yields an object wins, so plugin order matters. On
// failure out is left untouched.
bool Platform::CreateAsset(const BString& type, Asset** out) {
    for (auto& plugin : m_AssetPlugins) {
        Asset* created = nullptr;
        if (plugin->Create(type, &created) && created) {
            *out = created;
            return true;
        }
    }
    return false;
}

bool Platform::CreateCharacter(const BString& type, CharacterPtr& out) {
    for (auto& plugin : m_CharacterPlugins) {
        CharacterPtr created;
        if (plugin->Create(type, created) && created) {
            out = created;
            return true;
        }
    }
    return false;
}

void Platform::OpenScriptBindings(lua_State* L) {
    if (g_ScriptModuleOpener) g_ScriptModuleOpener(L);
}

bool GLESPlatform::Initialize() {
    // Common registrations run before the GLES ones. The base result is always true, so nothing is
    // lost by ignoring it.
    Platform::Initialize();
    RunRegistrations(GLESRegistrations(), *this);
    return true;
}

bool GLESPlatform::CreateStage(Stage** out) {
    // Without a factory out is not written; a factory that returns null leaves null there and
    // gives false.
    if (!out || !g_GLESStageFactory) return false;
    *out = g_GLESStageFactory();
    return *out != nullptr;
}

// Hands over a raw new object that the caller must take charge of. Initialize is not run here.
bool GLESPlatformPlugin::Create(const BString& type, Platform** out) {
    if (!out || !(type == u"GLESPlatform")) return false;
    *out = new GLESPlatform;
    return true;
}

}  // namespace nuvex
