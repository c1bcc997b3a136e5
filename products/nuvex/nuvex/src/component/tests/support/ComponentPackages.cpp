/*
 * Builds package trees node by node, writes them to device files and finds objects in the movies
 * loaded from them. AddMovie supplies the nodes that the other Add helpers extend, and
 * WritePackage saves the finished tree in either form. InstallScriptTypes fills static type slots,
 * so tests call it before loading a movie. TraceLog gathers trace texts in one static list while
 * an instance lives.
 */
#include "support/ComponentPackages.h"

#include <gtest/gtest.h>

#include "nuvex/Debug.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace nuvex::testing {

void AddProperty(PackageNode& owner, const char16_t* name, const char16_t* value) {
    owner.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// The pointer overload above must stay beside this one: a string literal would otherwise convert
// to bool and be written as true.
void AddProperty(PackageNode& owner, const char16_t* name, bool value) {
    owner.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

void AddScript(PackageNode& owner, std::string_view source) {
    owner.Child(u"Property").Value(u"Name", u"Script").Script(u"Value", source);
}

MovieParts AddMovie(PackageWriter& writer) {
    PackageNode& movie = writer.Child(u"Movie");
    AddProperty(movie, u"Platform", u"GLESPlatform");
    PackageNode& manager = movie.Child(u"LibraryManager");
    PackageNode& library = manager.Child(u"Library");
    return {&movie, &manager, &library};
}

void AddLocaleDirectory(PackageNode& movie) {
    movie.Child(u"Locale").Child(u"Directory").Value(u"Value", u".\\locales\\");
}

void AddLibraryReference(PackageNode& manager, const char16_t* path) {
    manager.Child(u"LibraryReference").Value(u"Path", path);
}

PackageNode& AddCharacter(PackageNode& library, int id, const char16_t* name) {
    PackageNode& character = library.Child(u"Character").Value(u"Type", u"ComponentClipCharacter");
    // Written out instead of calling AddProperty, which has no int form: an id of 2 would convert
    // to bool and be stored as true.
    character.Child(u"Property").Value(u"Name", u"LibraryID").Value(u"Value", id);
    AddProperty(character, u"Name", name);
    return character.Child(u"Object").Value(u"Type", u"ComponentClip");
}

PackageNode& AddScene(PackageNode& movie, const char16_t* name) {
    PackageNode& scene = movie.Child(u"Scene");
    AddProperty(scene, u"Instance Name", name);
    return scene.Child(u"Children");
}

PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    AddProperty(object, u"Instance Name", name);
    return object;
}

PackageNode& AddComponent(PackageNode& children, const char16_t* name, const char16_t* libraryName, int id) {
    PackageNode& component = AddObject(children, u"Component", name);
    component.Child(u"CharacterReference").Value(u"LibraryName", libraryName).Value(u"Value", id);
    return component;
}

std::u16string WritePackage(const PackageWriter& writer, std::u16string_view base, bool binary) {
    std::u16string path(base);
    path += binary ? u".nuvex" : u".nx";
    EXPECT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));
    return path;
}

void WriteStrings(std::u16string_view path, const std::vector<std::pair<std::string, std::string>>& units) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<xliff version=\"1.2\">\n"
        "<file original=\"strings\" source-language=\"en-us\" datatype=\"plaintext\"><body>\n";
    // Ids and values go in as they are, so they must already be valid XML text.
    for (const auto& [id, value] : units)
        text += "<trans-unit id=\"" + id + "\"><source>" + value + "</source></trans-unit>\n";
    text += "</body></file></xliff>\n";
    std::u16string units16 = u"\xFEFF" + platform::Utf8ToUtf16(text);
    std::string bytes;
    // Low byte first, whatever the host's byte order: the leading mark U+FEFF becomes FF FE and
    // "<" becomes 3C 00, matching the utf-16 declaration.
    for (char16_t unit : units16) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // A failure ends only this function; the calling test runs on unless it checks for it.
    ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
}

namespace {

// A script type without a script class: objects reach Lua as plain user data,
// which is all that naming them needs.
swig_type_info g_PlainType{"_p_nuvex__testing", "nuvex::testing *", nullptr, nullptr};

}  // namespace

void InstallScriptTypes() {
    lua_State* L = luaL_newstate();
    // Opening the module comes before the loop so that only slots still null afterwards get the
    // plain type. The slots are static and keep their values after this temporary state is closed.
    luaopen_nuvex(L);
    lua_close(L);
    for (void** slot :
         {&Asset::s_pvSwigType, &SceneGraphObject::s_pvSwigType, &Node::s_pvSwigType, &Group::s_pvSwigType,
          &Behavior::s_pvSwigType, &MovieClip::s_pvSwigType, &Scene::s_pvSwigType}) {
        if (!*slot) *slot = &g_PlainType;
    }
}

Asset* FindNamed(INamespace* ns, const char16_t* name) {
    Asset* found = nullptr;
    return ns && ns->FindName(name, found) ? found : nullptr;
}

Component* FindComponent(Scene* scene, const char16_t* name) {
    for (Node* node : scene->GetChildNodes()) {
        // Node is a virtual base of Component, so static_cast can't make this downcast; other
        // kinds of node give null and are skipped. Only direct children of the scene are searched.
        auto* component = dynamic_cast<Component*>(node);
        if (component && component->GetInstanceName() == Bstrlib::BString(name)) return component;
    }
    return nullptr;
}

Node* FirstNode(MovieClip* clip) {
    return clip && !clip->GetChildNodes().empty() ? clip->GetChildNodes().front() : nullptr;
}

std::string GlobalText(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    // lua_isstring also accepts numbers, so a global 3 reads as "3". The text is copied before the
    // pop, since Lua may free the string once it is off the stack.
    const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_pop(L, 1);
    return text;
}

// Static because Collect, the connected handler, has no instance to write to. All instances share
// it, so a second TraceLog would clear the lines of the first; keep one alive at a time.
std::vector<std::u16string> TraceLog::s_Lines;

TraceLog::TraceLog() {
    s_Lines.clear();
    Debug::OnTrace.Connect(&TraceLog::Collect);
}

TraceLog::~TraceLog() {
    Debug::OnTrace.Disconnect(&TraceLog::Collect);
    s_Lines.clear();
}

bool TraceLog::Contains(std::u16string_view text) const {
    for (const std::u16string& line : s_Lines) {
        // The text must lie within a single trace; one split over two traces is not found.
        if (line.find(text) != std::u16string::npos) return true;
    }
    return false;
}

void TraceLog::Collect(const char16_t* text) {
    s_Lines.emplace_back(text);
}

}  // namespace nuvex::testing
