// The registry that turns the type names of packages into objects: a platform
// holds ordered lists of asset and character plug-ins and asks them in turn;
// platform plug-ins create the platform a movie names.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <lua.hpp>
#include <memory>
#include <vector>

#include "corvane/BString.h"

namespace nuvex {

class Asset;
class BaseCharacter;
class Stage;

using CharacterPtr = boost::intrusive_ptr<BaseCharacter>;

class IAssetPlugin {
public:
    virtual ~IAssetPlugin() = default;
    virtual bool Create(const Bstrlib::BString& type, Asset** out) = 0;
};

// Creates assets of one type name (compared exactly) as new T.
template <class T>
class AssetPlugin : public IAssetPlugin {
public:
    explicit AssetPlugin(const char16_t* type) : m_Type(type) {}
    bool Create(const Bstrlib::BString& type, Asset** out) override {
        if (!out || !(type == m_Type)) return false;
        *out = new T;
        return true;
    }

private:
    Bstrlib::BString m_Type;
};

class ICharacterPlugin {
public:
    virtual ~ICharacterPlugin() = default;
    // Accepts a file whose text occurs in the extension list.
    virtual bool CreateForFile(const Bstrlib::BString& text, CharacterPtr& out) = 0;
    virtual bool Create(const Bstrlib::BString& type, CharacterPtr& out) = 0;
};

class Platform {
public:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform();

    // Registers the engine's common plug-ins; always true.
    virtual bool Initialize();
    virtual bool CreateStage(Stage** out);
    virtual bool CreateAsset(const Bstrlib::BString& type, Asset** out);
    virtual bool CreateCharacter(const Bstrlib::BString& type, CharacterPtr& out);
    virtual void OpenScriptBindings(lua_State* L);

    void AddAssetPlugin(std::unique_ptr<IAssetPlugin> plugin) { m_AssetPlugins.push_back(std::move(plugin)); }
    void AddCharacterPlugin(std::unique_ptr<ICharacterPlugin> plugin) {
        m_CharacterPlugins.push_back(std::move(plugin));
    }
    // Asks the plug-in at that place of the order (appended past the end).
    void InsertAssetPlugin(size_t position, std::unique_ptr<IAssetPlugin> plugin) {
        const size_t at = position < m_AssetPlugins.size() ? position : m_AssetPlugins.size();
        m_AssetPlugins.insert(m_AssetPlugins.begin() + static_cast<std::ptrdiff_t>(at), std::move(plugin));
    }
    size_t GetAssetPluginCount() const { return m_AssetPlugins.size(); }

    // Hooks through which the areas that build further asset and character
    // types add their plug-ins to every platform's registration.
    using Registration = void (*)(Platform& platform);
    static void AddCommonRegistration(Registration registration);
    static void AddGLESRegistration(Registration registration);

    // What the areas above the core supply, set once by the engine's start-up
    // area: the stage a GLES platform creates, and the script module that
    // OpenScriptBindings opens in every clip's Lua state. Without them a
    // platform creates no stage and opens no module.
    using StageFactory = Stage* (*)();
    using ScriptModuleOpener = int (*)(lua_State* L);
    static void SetGLESStageFactory(StageFactory factory);
    static void SetScriptModuleOpener(ScriptModuleOpener opener);

protected:
    static void RunRegistrations(std::vector<Registration>& registrations, Platform& platform);
    static std::vector<Registration>& CommonRegistrations();
    static std::vector<Registration>& GLESRegistrations();

private:
    std::vector<std::unique_ptr<ICharacterPlugin>> m_CharacterPlugins;
    std::vector<std::unique_ptr<IAssetPlugin>> m_AssetPlugins;
};

// The "GLESPlatform": the common types plus the OpenGL ES ones.
class GLESPlatform : public Platform {
public:
    bool Initialize() override;
    // A new, uninitialised GLESStage (from the stage factory).
    bool CreateStage(Stage** out) override;
};

class IPlatformPlugin {
public:
    virtual ~IPlatformPlugin() = default;
    virtual bool Create(const Bstrlib::BString& type, Platform** out) = 0;
};

class GLESPlatformPlugin : public IPlatformPlugin {
public:
    bool Create(const Bstrlib::BString& type, Platform** out) override;
};

}  // namespace nuvex
