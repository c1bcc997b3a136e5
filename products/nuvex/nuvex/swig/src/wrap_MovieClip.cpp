// Script classes of the timeline and container objects: MovieClip (play, stop
// and frame of a clip and of every clip below it, its child nodes), Scene,
// Group (a plain container node) and Behavior (an asset that runs a script
// file). Packages create them as they load; scripts may also create
// free-standing ones.
#include "EngineModule.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

// MovieClip: "play" and "stop" are lower case.
const swig_lua_method kMovieClipMethods[] = {
    {"play", B::Fn<&MovieClip::Play>},
    {"stop", B::Fn<&MovieClip::Stop>},
    {"RequestUpdate", B::Fn<&MovieClip::RequestUpdate>},
    {"GetCurrentFrame", B::Fn<&MovieClip::GetCurrentFrame>},
    {"SetCurrentFrame", B::Fn<&MovieClip::SetCurrentFrame>},
    {"GetLuaNodes", B::Fn<&MovieClip::GetLuaNodes>},
    {"GetPlaying", B::Fn<&MovieClip::GetPlaying>},
    {"PlayAll", B::Fn<&MovieClip::PlayAll>},
    {"StopAll", B::Fn<&MovieClip::StopAll>},
    {"SetFrameAll", B::Fn<&MovieClip::SetFrameAll>},
    {nullptr, nullptr},
};
const swig_lua_attribute kMovieClipAttributes[] = {
    {"Frame", B::Fn<&MovieClip::GetCurrentFrame>, B::Fn<&MovieClip::SetCurrentFrame>},
    {"Nodes", B::Fn<&MovieClip::GetLuaNodes>, SWIG_Lua_set_immutable},
    {"IsPlaying", B::Fn<&MovieClip::GetPlaying>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
const char* const kMovieClipBaseNames[] = {"nuvex::SceneGraphObject *", nullptr};
swig_lua_class* kMovieClipBases[] = {nullptr, nullptr};
swig_lua_class g_movieClipClass = {
    "MovieClip",          B::Slot<MovieClip>,  B::Ctor<MovieClip>,
    B::Delete<MovieClip>, kMovieClipMethods,   kMovieClipAttributes,
    kMovieClipBases,      kMovieClipBaseNames, &MovieClip::s_pvSwigType,
};

const char* const kSceneBaseNames[] = {"nuvex::MovieClip *", nullptr};
swig_lua_class* kSceneBases[] = {nullptr, nullptr};
swig_lua_class g_sceneClass = {
    "Scene",       B::Slot<Scene>, B::Ctor<Scene>,  B::Delete<Scene>,     kNoMethods,
    kNoAttributes, kSceneBases,    kSceneBaseNames, &Scene::s_pvSwigType,
};

const char* const kGroupBaseNames[] = {"nuvex::Node *", nullptr};
swig_lua_class* kGroupBases[] = {nullptr, nullptr};
swig_lua_class g_groupClass = {
    "Group",       B::Slot<Group>, B::Ctor<Group>,  B::Delete<Group>,     kNoMethods,
    kNoAttributes, kGroupBases,    kGroupBaseNames, &Group::s_pvSwigType,
};

// The engine gives a behaviour's script object (its "this" while its script
// file runs, and the argument of its events) the Behavior class.
const char* const kBehaviorBaseNames[] = {"nuvex::Asset *", nullptr};
swig_lua_class* kBehaviorBases[] = {nullptr, nullptr};
swig_lua_class g_behaviorClass = {
    "Behavior",    B::Slot<Behavior>, B::Ctor<Behavior>,  B::Delete<Behavior>,     kNoMethods,
    kNoAttributes, kBehaviorBases,    kBehaviorBaseNames, &Behavior::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Behavior, To<Asset>>("_p_nuvex__Behavior", "nuvex::Behavior *", &g_behaviorClass),
    B::Entry<Group, To<Node>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__Group", "nuvex::Group *",
                                                               &g_groupClass),
    B::Entry<MovieClip, To<SceneGraphObject>, To<Asset>>("_p_nuvex__MovieClip", "nuvex::MovieClip *",
                                                         &g_movieClipClass),
    B::Entry<Scene, To<MovieClip>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__Scene", "nuvex::Scene *",
                                                                    &g_sceneClass),
};

}  // namespace

const TypeTable kMovieClipTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
