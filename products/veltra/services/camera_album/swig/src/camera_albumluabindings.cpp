#include "veltra/services/camera_album/camera_albumluabindings.h"

#include <iterator>
#include <memory>

#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/camera_album/CameraAlbum.h"

namespace Veltra::Services::CameraAlbum {

namespace {

struct CameraAlbumModule;
using B = nuvex::swig::Binder<CameraAlbumModule>;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

// The event is a part of its album and shares its lifeline.
corvane::detail::ILuaEvent* GetOnDBUpdate(NTQCameraAlbum& album) {
    return &album.OnDBUpdate;
}

// Tick counts reach scripts shifted by 16 in 32 bits: only their low 16 bits
// survive, read as a signed number, so that a script times an interval by
// the difference of two readings modulo 65536 however long the phone has run.
template <unsigned int (NTQCameraAlbum::*Ticks)()>
int16_t LowTicks(NTQCameraAlbum& album) {
    return static_cast<int16_t>((album.*Ticks)());
}

// An album goes with its own script object, whatever parts of it scripts
// still keep: those are stale from then on.
void DestroyAlbum(void* album) {
    delete static_cast<NTQCameraAlbum*>(album);
}

int NewAlbum(lua_State* L) {
    return nuvex::swig::Guarded(L, [L]() {
        std::unique_ptr<NTQCameraAlbum> album(new NTQCameraAlbum);
        SWIG_Lua_NewPointerObj(L, album.get(), nuvex::swig::Type<CameraAlbumModule, NTQCameraAlbum>::record,
                               1, &DestroyAlbum, album.get());
        album.release();
        return 1;
    });
}

const char* const kNoBaseNames[] = {nullptr};

const swig_lua_method kMethods[] = {
    {"Init", B::Fn<&NTQCameraAlbum::Init>},
    {"DeInit", B::Fn<&NTQCameraAlbum::DeInit>},
    {"GetImageCount", B::Fn<&NTQCameraAlbum::GetImageCount>},
    {"GetImageFilePath", B::Fn<&NTQCameraAlbum::GetImageFilePath>},
    {"GetImageFileType", B::Fn<&NTQCameraAlbum::GetImageFileType>},
    {"IsItemPlayable", B::Fn<&NTQCameraAlbum::IsItemPlayable>},
    {"GetItemPropertyAsString", B::Fn<&NTQCameraAlbum::GetItemPropertyAsString>},
    {"GetItemPropertyAsInt", B::Fn<&NTQCameraAlbum::GetItemPropertyAsInt>},
    {"GetEnableSlideshow", B::Fn<&NTQCameraAlbum::GetEnableSlideshow>},
    {"GetThumbnailImage", B::Fn<&NTQCameraAlbum::GetThumbnailImage>},
    {"LoadImageFromFile", B::Fn<&NTQCameraAlbum::LoadImageFromFile>},
    {"GetVideoThumbnail", B::Fn<&NTQCameraAlbum::GetVideoThumbnail>},
    {"GetActualWidth", B::Fn<&NTQCameraAlbum::GetActualWidth>},
    {"GetActualHeight", B::Fn<&NTQCameraAlbum::GetActualHeight>},
    {"EnableScaladoCodec", B::Fn<&NTQCameraAlbum::EnableScaladoCodec>},
    {"CreateProcess", B::Fn<&NTQCameraAlbum::CreateProcessW>},
    {"GetTickCount", B::Fn<&LowTicks<&NTQCameraAlbum::GetTickCount>>},
    {"StartTickCount", B::Fn<&NTQCameraAlbum::StartTickCount>},
    {"TickCountDelta", B::Fn<&LowTicks<&NTQCameraAlbum::TickCountDelta>>},
    {"GetRandom", B::Fn<&NTQCameraAlbum::GetRandom>},
    {"IsCameraEnabled", B::Fn<&NTQCameraAlbum::IsCameraEnabled>},
    {"IsDBExists", B::Fn<&NTQCameraAlbum::IsDBExists>},
    {nullptr, nullptr},
};
const swig_lua_attribute kAttributes[] = {
    {"OnDBUpdate", B::Fn<&GetOnDBUpdate>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_bases[] = {nullptr};
void* g_pvCameraAlbumSwigType = nullptr;
swig_lua_class g_cameraAlbumClass = {
    "NTQCameraAlbum",
    B::Slot<NTQCameraAlbum>,
    &NewAlbum,
    B::Delete<NTQCameraAlbum>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvCameraAlbumSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<NTQCameraAlbum>("_p_Veltra__Services__CameraAlbum__NTQCameraAlbum",
                             "Veltra::Services::CameraAlbum::NTQCameraAlbum *", &g_cameraAlbumClass),
    // Classes of the engine's module, once both are open.
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<nuvex::Image>("_p_nuvex__Image", "nuvex::Image *", nullptr),
    nuvex::swig::OutParamBoolClass<CameraAlbumModule>::Entry(),
};
const TypeTable kTypes = {kEntries, std::size(kEntries)};
const TypeTable* const kTables[] = {&kTypes, nullptr};

const swig_lua_const_info kNoConstants[] = {
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_cameraAlbumModule{kTables, nullptr, kNoConstants};

}  // namespace

}  // namespace Veltra::Services::CameraAlbum

int luaopen_camera_album_svc(lua_State* L) {
    lua_settop(L, 1);
    return nuvex::swig::OpenModule(L, Veltra::Services::CameraAlbum::g_cameraAlbumModule);
}
