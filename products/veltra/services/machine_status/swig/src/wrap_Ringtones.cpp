// Script classes of the ring tones: the manager, the tone, the system's list
// of tones and the engine's list generators over it.
#include "MachineStatusModule.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/services/machine_status/Ringtones.h"

// Lets an event whose argument is a tone pass it to Lua handlers, by way of the module's own
// PushItem. The absence of `template <>` shows that the class is already specialized for this
// pointer type in a header. The definition has to stand in a namespace that encloses corvane,
// hence before the module's namespace opens and with every name in full.
void corvane::LuaEventArg<const Veltra::Services::MachineStatus::Ringtones::RingTone*>::Push(
    const LuaStateData& d, const Veltra::Services::MachineStatus::Ringtones::RingTone* value) {
    Veltra::Services::MachineStatus::swig::PushItem(d.L, value);
}

namespace Veltra::Services::MachineStatus::swig {

namespace {

using nuvex::swig::To;
using nuvex::swig::lists::ReleaseCollection;
using Ringtones::RingTone;
using Ringtones::RingToneCollection;
using Ringtones::RingToneManager;
using ToneList = nuvex::swig::lists::ItemList<MachineStatusModule, RingTone>;

// Changes nothing but the return type: Adopted tells the binding how to hand the list to the
// script. ReleaseCollection, in the destructor slot of g_toneCollectionClass, later ends the
// script's hold on it.
Adopted<RingToneCollection> GetAllRingtones(RingToneManager& manager) {
    return {manager.GetAllRingtones()};
}

const swig_lua_method kManagerMethods[] = {
    {"GetAllRingtones", B::Fn<&GetAllRingtones>},
    {"PlayRingtone", B::Fn<&RingToneManager::PlayRingtone>},
    {"StopPlayingRingtone", B::Fn<&RingToneManager::StopPlayingRingtone>},
    {"GetCurrentRingtone", B::Fn<&RingToneManager::GetCurrentRingtone>},
    {"SetCurrentRingtone", B::Fn<&RingToneManager::SetCurrentRingtone>},
    {nullptr, nullptr},
};
// The property and the Get/Set methods above share the same two functions, so an error raised by
// the setter is the same either way.
const swig_lua_attribute kManagerAttributes[] = {
    {"CurrentRingtone", B::Fn<&RingToneManager::GetCurrentRingtone>,
     B::Fn<&RingToneManager::SetCurrentRingtone>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_managerBases[] = {nullptr};
void* g_pvManagerSwigType = nullptr;
swig_lua_class g_managerClass = {
    "RingToneManager",    B::Slot<RingToneManager>, B::Ctor<RingToneManager>, B::Delete<RingToneManager>,
    kManagerMethods,      kManagerAttributes,       g_managerBases,           kNoBaseNames,
    &g_pvManagerSwigType,
};

// Unlike the status properties these are plain fields with setters, so a script can fill in a tone
// that it made with RingTone().
const swig_lua_attribute kToneAttributes[] = {
    {"DisplayName", B::Get<&RingTone::DisplayName>, B::Set<&RingTone::DisplayName>},
    {"FilePath", B::Get<&RingTone::FilePath>, B::Set<&RingTone::FilePath>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_toneBases[] = {nullptr};
void* g_pvToneSwigType = nullptr;
swig_lua_class g_toneClass = {
    "RingTone",      B::Slot<RingTone>, B::Ctor<RingTone>, B::Delete<RingTone>, kNoMethods,
    kToneAttributes, g_toneBases,       kNoBaseNames,      &g_pvToneSwigType,
};

swig_lua_class g_collectionClass = ToneList::CollectionClass("ICollectionRingTone");

// SWIG finds a base class by comparing this text with the readable names in the type table, so it
// must match the one given to CollectionEntry below to the last space.
const char* const kToneCollectionBaseNames[] = {"ICollection< Veltra::Services::Ringtones::RingTone > *",
                                                nullptr};
// The first null is a slot that SWIG fills with the base class once it has found it by name, and
// the second ends the array. The array therefore cannot be const.
swig_lua_class* g_toneCollectionBases[] = {nullptr, nullptr};
void* g_pvToneCollectionSwigType = nullptr;
// The null constructor keeps scripts from making a list themselves; they get one from
// GetAllRingtones. The class has no methods of its own, so GetCount and GetItem come from its
// base.
swig_lua_class g_toneCollectionClass = {
    "RingToneCollection",
    B::Slot<RingToneCollection>,
    nullptr,
    &ReleaseCollection<RingToneCollection>,
    kNoMethods,
    kNoAttributes,
    g_toneCollectionBases,
    kToneCollectionBaseNames,
    &g_pvToneCollectionSwigType,
};

swig_lua_class g_generatorClass = ToneList::GeneratorClass("ItemGeneratorBaseRingTone");
// The second string is the base name and must equal the readable name in the GeneratorEntry row
// below.
swig_lua_class g_libraryClass = ToneList::LibraryGeneratorClass(
    "LibraryGeneratorRingTone", "nuvex::ItemGeneratorBase< Veltra::Services::Ringtones::RingTone > *");

// The To<> arguments list the base types a tone collection may be passed as; a cast is needed for
// each, since a base's address can differ from the object's. The names omit the MachineStatus
// namespace that the C++ types live in.
const TypeEntry kEntries[] = {
    B::Entry<RingToneManager>("_p_Veltra__Services__Ringtones__RingToneManager",
                              "Veltra::Services::Ringtones::RingToneManager *", &g_managerClass),
    B::Entry<RingTone>("_p_Veltra__Services__Ringtones__RingTone", "Veltra::Services::Ringtones::RingTone *",
                       &g_toneClass),
    B::Entry<RingToneCollection, To<ToneList::Collection>, To<ICollectionNotify>>(
        "_p_Veltra__Services__Ringtones__RingToneCollection",
        "Veltra::Services::Ringtones::RingToneCollection *", &g_toneCollectionClass),
    ToneList::CollectionEntry("_p_ICollectionT_Veltra__Services__Ringtones__RingTone_t",
                              "ICollection< Veltra::Services::Ringtones::RingTone > *", &g_collectionClass),
    ToneList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__Services__Ringtones__RingTone_t",
                             "nuvex::ItemGeneratorBase< Veltra::Services::Ringtones::RingTone > *",
                             &g_generatorClass),
    ToneList::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_Veltra__Services__Ringtones__RingTone_t",
                                    "nuvex::LibraryGenerator< Veltra::Services::Ringtones::RingTone > *",
                                    &g_libraryClass),
};

}  // namespace

const TypeTable kRingtoneTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::MachineStatus::swig
