// Packages for the component tests: movies with a library of component
// characters, scenes of components, and another package they refer to, in
// either package form.
#pragma once

#include <lua.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nuvex/Component.h"
#include "nuvex/Movie.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"

namespace nuvex::testing {

void AddProperty(PackageNode& owner, const char16_t* name, const char16_t* value);
void AddProperty(PackageNode& owner, const char16_t* name, bool value);
void AddScript(PackageNode& owner, std::string_view source);

struct MovieParts {
    PackageNode* movie;
    PackageNode* manager;
    PackageNode* library;
};

// A "GLESPlatform" movie with an empty library; references are added to the
// manager, characters to the library.
MovieParts AddMovie(PackageWriter& writer);
// Makes the package read its strings from ".\locales\".
void AddLocaleDirectory(PackageNode& movie);
void AddLibraryReference(PackageNode& manager, const char16_t* path);
// A component clip character; returns its content, the clip's element.
PackageNode& AddCharacter(PackageNode& library, int id, const char16_t* name);
// A scene; returns its children.
PackageNode& AddScene(PackageNode& movie, const char16_t* name);
PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name);
PackageNode& AddComponent(PackageNode& children, const char16_t* name, const char16_t* libraryName, int id);

// The package at base + ".nuvex" or base + ".nx"; returns that path.
std::u16string WritePackage(const PackageWriter& writer, std::u16string_view base, bool binary);
// An XLIFF string table as UTF-16 at the device path.
void WriteStrings(std::u16string_view path, const std::vector<std::pair<std::string, std::string>>& units);

// Opens the engine's script module once and gives the scene classes that it
// does not bind a plain script type, so that their instance names register.
void InstallScriptTypes();

Asset* FindNamed(INamespace* ns, const char16_t* name);
// The scene's child component of that instance name, or null.
Component* FindComponent(Scene* scene, const char16_t* name);
// The first child node of the clip, or null.
Node* FirstNode(MovieClip* clip);
// The global of the state as a string, "nil" when it is not one.
std::string GlobalText(lua_State* L, const char* name);

// Collects the engine's trace texts while it lives.
class TraceLog {
public:
    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Whether a trace so far holds the text.
    bool Contains(std::u16string_view text) const;

private:
    static void Collect(const char16_t* text);
    static std::vector<std::u16string> s_Lines;
};

}  // namespace nuvex::testing
