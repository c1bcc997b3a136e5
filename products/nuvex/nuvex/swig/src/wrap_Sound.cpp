// Script class Sound: scripts start the open sound file again, stop the
// process's sounds and read or assign the volume. A sound is declared to
// scripts as an Asset: the Node members are not offered on it.
#include "EngineModule.h"
#include "nuvex/Sound.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

// The sound service tells nothing of pauses or of what plays: these answer
// false whatever the sound does.
bool AlwaysFalse(Sound&) {
    return false;
}

Dependent<FixedProperty> GetVolume(Sound& sound) {
    return {&sound.GetVolume()};
}

int SetVolume(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        Sound* self = detail::TryConvert<EngineModule, Sound>(L, 1, &failed);
        FixedProperty* value = detail::TryConvert<EngineModule, FixedProperty>(L, 2, &failed);
        if (failed) return 0;
        if (self && value) self->GetVolume().Assign(*value);
        return 0;
    });
}

const swig_lua_method kMethods[] = {
    {"Play", B::Fn<&Sound::Play>},
    {"Stop", B::Fn<&Sound::Stop>},
    {"Pause", B::Fn<&AlwaysFalse>},
    {"IsPlaying", B::Fn<&AlwaysFalse>},
    {"IsPaused", B::Fn<&AlwaysFalse>},
    {"IsStopped", B::Fn<&AlwaysFalse>},
    {nullptr, nullptr},
};

const swig_lua_attribute kAttributes[] = {
    {"Volume", B::Fn<&GetVolume>, &SetVolume},
    {nullptr, nullptr, nullptr},
};

const char* const kBaseNames[] = {"nuvex::Asset *", nullptr};
swig_lua_class* g_bases[] = {nullptr, nullptr};

swig_lua_class g_soundClass = {
    "Sound",     B::Slot<Sound>, B::Ctor<Sound>, B::Delete<Sound>,     kMethods,
    kAttributes, g_bases,        kBaseNames,     &Sound::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Sound, To<Node>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__Sound", "nuvex::Sound *",
                                                               &g_soundClass),
};

}  // namespace

const TypeTable kSoundTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
