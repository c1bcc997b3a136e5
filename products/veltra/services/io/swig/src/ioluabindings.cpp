/*
 * Describes the module to the script binder as static tables: classes with their methods and
 * attributes, the types with their conversions, and the integer constants. luaopen_io_svc hands
 * these tables to OpenModule through g_ioModule. A script call then passes through a B::Fn
 * wrapper, which converts the arguments and calls either a member function or one of the small
 * adapters defined here. Tasks are reference counted and come from NewTask, while FileOperation
 * objects are created and deleted by the binder. The tables refer to each other by address and by
 * type name, so the names have to agree between them.
 */
#include "veltra/services/io/ioluabindings.h"

#include <boost/intrusive_ptr.hpp>
#include <iterator>

#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/io/FileOperation.h"
#include "veltra/services/io/imageloader.h"

namespace Veltra::Services::IO {

namespace {

// Serves only as a tag that gives this module its own Binder and Arg instantiations; nothing here
// needs it to be complete.
struct IoModule;
using B = nuvex::swig::Binder<IoModule>;

// A path as scripts pass it: a string, or nil for none (a null path).
struct Path {
    const char16_t* text;
};

}  // namespace

}  // namespace Veltra::Services::IO

// Teaches the binder to take a Path argument. It has to stand before the first B::Fn over a
// function with a Path parameter, and outside Veltra::Services::IO, because a template is
// specialised in a namespace that encloses it. That is why the namespace is closed above and
// opened again below.
template <>
struct nuvex::swig::Arg<Veltra::Services::IO::IoModule, Veltra::Services::IO::Path> {
    // Owns the converted text during the call. Get returns a pointer into it, so a Path must not
    // be kept longer than its Stored.
    struct Stored {
        Bstrlib::BString text;
        bool null;
    };
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* = nullptr) {
        // A missing argument counts as nil. The flag is stored apart from the text so that an
        // empty string still arrives as a path and not as null.
        const bool null = lua_isnoneornil(L, pos);
        return {null ? Bstrlib::BString() : detail::ToBString(L, pos), null};
    }
    static Veltra::Services::IO::Path Get(const Stored& s) {
        return {s.null ? nullptr : static_cast<const char16_t*>(s.text)};
    }
    // lua_isstring also accepts numbers, so a number passes as a path and is converted to its
    // text.
    static bool Matches(lua_State* L, int pos) { return lua_isnoneornil(L, pos) || lua_isstring(L, pos); }
};

namespace Veltra::Services::IO {

namespace {
using nuvex::swig::To;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
// The name has to match the type name given to AsyncTask in kEntries, letter for letter, since the
// base class is referred to by text here.
const char* const kTaskBaseNames[] = {"Veltra::IO::AsyncTask *", nullptr};

// Tasks are counted: the script's object holds a reference of its own and
// gives it back when it is collected.
template <class T>
int NewTask(lua_State* L) {
    return nuvex::swig::Guarded(L, [L]() {
        // The local pointer keeps the new task counted until Push has returned; from then on the
        // script object's own reference holds it.
        boost::intrusive_ptr<T> task(new T);
        return B::Push(L, nuvex::swig::Counted<T>{task.get()});
    });
}

// The event's face, a part of the task: it shares the task's lifeline, so it
// goes stale with the task and never keeps the task (and its image) alive.
corvane::detail::ILuaEvent* GetOnComplete(AsyncTask& task) {
    return &task.OnComplete;
}

// The loaders' members, bound per loader class so that only that class's
// objects are taken. The image is a part of the loader and shares its
// lifeline: kept after the loader has gone, it is stale.
template <class Loader>
nuvex::Image* GetImage(Loader& loader) {
    return loader.GetImage();
}
template <class Loader>
nuvex::RectF GetTextureCoords(Loader& loader) {
    return loader.GetTextureCoords();
}
template <class Loader>
bool GetUseImagingFactory(Loader& loader) {
    return loader.GetUseImagingFactory();
}
template <class Loader>
void SetUseImagingFactory(Loader& loader, bool use) {
    loader.SetUseImagingFactory(use);
}
// The three adapters have different names so that each address stands for one signature, which
// B::Fn needs. Flags the script leaves out are not passed, and their values stay the loader's
// business.
template <class Loader>
bool LoadPath(Loader& loader, const char16_t* path) {
    return loader.BeginLoadFile(path);
}
template <class Loader>
bool LoadRescaled(Loader& loader, const char16_t* path, bool rescale) {
    return loader.BeginLoadFile(path, rescale);
}
template <class Loader>
bool LoadFitted(Loader& loader, const char16_t* path, bool rescale, bool resize) {
    return loader.BeginLoadFile(path, rescale, resize);
}

// BeginLoadFile's three forms, told apart by the number of arguments; each
// wants the loader (or nil), a string or number path, and booleans after it
// (a number is no boolean).
template <class Loader, nuvex::swig::FixedString Name>
int BeginLoadFile(lua_State* L) {
    // The loader itself is counted, so loader:BeginLoadFile('x') has 2 arguments and the longest
    // form has 4. A trailing nil counts as well: with ('x', nil) the count is 3, and the nil then
    // fails the boolean test.
    const int count = lua_gettop(L);
    // A nil loader passes this test on purpose: the chosen wrapper then refuses it with "Invalid
    // argument 1" instead of the overload error. An object of another class fails here.
    bool matches = count >= 2 && count <= 4 &&
                   (lua_isnil(L, 1) || nuvex::swig::detail::Converts<IoModule, Loader>(L, 1)) &&
                   lua_isstring(L, 2);
    for (int i = 3; matches && i <= count; ++i) matches = lua_isboolean(L, i);
    // Raises a Lua error and does not come back, so the choice below sees only the counts 2, 3 and
    // 4.
    if (!matches) nuvex::swig::RaiseOverloadError(L, Name.text);
    if (count == 2) return B::Fn<&LoadPath<Loader>>(L);
    if (count == 3) return B::Fn<&LoadRescaled<Loader>>(L);
    return B::Fn<&LoadFitted<Loader>>(L);
}

// Gives each loader class tables of its own, with the same members but wrappers that accept only
// that class. Name is the function name shown in the overload error.
template <class Loader, nuvex::swig::FixedString Name>
struct LoaderClass {
    static inline const swig_lua_method methods[] = {
        {"BeginLoadFile", &BeginLoadFile<Loader, Name>},
        {"GetImage", B::Fn<&GetImage<Loader>>},
        {"GetTextureCoords", B::Fn<&GetTextureCoords<Loader>>},
        {"GetUseImagingFactory", B::Fn<&GetUseImagingFactory<Loader>>},
        {"SetUseImagingFactory", B::Fn<&SetUseImagingFactory<Loader>>},
        {nullptr, nullptr},
    };
    // Image and TextureCoords have SWIG_Lua_set_immutable as setter, so assigning to them raises
    // an error. The same getters serve the methods and the attributes.
    static inline const swig_lua_attribute attributes[] = {
        {"Image", B::Fn<&GetImage<Loader>>, SWIG_Lua_set_immutable},
        {"TextureCoords", B::Fn<&GetTextureCoords<Loader>>, SWIG_Lua_set_immutable},
        {"UseImagingFactory", B::Fn<&GetUseImagingFactory<Loader>>, B::Fn<&SetUseImagingFactory<Loader>>},
        {nullptr, nullptr, nullptr},
    };
    // One empty slot for the single name in kTaskBaseNames, then the terminator. The array is not
    // const and belongs to one class, unlike the shared g_noBases.
    static inline swig_lua_class* bases[] = {nullptr, nullptr};
};

// Bound to AsyncTask itself. The loaders reach these members through their base name and the
// To<AsyncTask> conversions in kEntries, so they are not repeated in the loaders' tables.
const swig_lua_method kTaskMethods[] = {
    {"Cancel", B::Fn<&AsyncTask::Cancel>},
    {"IsRunning", B::Fn<&AsyncTask::IsRunning>},
    {"GetPriority", B::Fn<&AsyncTask::GetPriority>},
    {"SetPriority", B::Fn<&AsyncTask::SetPriority>},
    {nullptr, nullptr},
};
const swig_lua_attribute kTaskAttributes[] = {
    {"Priority", B::Fn<&AsyncTask::GetPriority>, B::Fn<&AsyncTask::SetPriority>},
    {"OnComplete", B::Fn<&GetOnComplete>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_noBases[] = {nullptr};

// Task objects are only released, never destroyed by the collector.
swig_lua_class g_taskClass = {
    "AsyncTask",     B::Slot<AsyncTask>, nullptr,      nullptr, kTaskMethods,
    kTaskAttributes, g_noBases,          kNoBaseNames, nullptr,
};

using QueuedLoader = LoaderClass<AsyncImageLoader, "AsyncImageLoader_BeginLoadFile">;
// Has a constructor but a null destructor: the collector gives back a reference, and the task may
// live on while others hold one.
swig_lua_class g_loaderClass = {
    "AsyncImageLoader",
    B::Slot<AsyncImageLoader>,
    &NewTask<AsyncImageLoader>,
    nullptr,
    QueuedLoader::methods,
    QueuedLoader::attributes,
    QueuedLoader::bases,
    kTaskBaseNames,
    &AsyncImageLoader::s_pvSwigType,
};

using MusicLoader = LoaderClass<MusicAsyncImageLoader, "MusicAsyncImageLoader_BeginLoadFile">;
swig_lua_class g_musicLoaderClass = {
    "MusicAsyncImageLoader",
    B::Slot<MusicAsyncImageLoader>,
    &NewTask<MusicAsyncImageLoader>,
    nullptr,
    MusicLoader::methods,
    MusicLoader::attributes,
    MusicLoader::bases,
    kTaskBaseNames,
    &MusicAsyncImageLoader::s_pvSwigType,
};

// Takes both paths as Path, so a nil from the script reaches the task as a null pointer and is
// answered by its return value, not by an argument error.
bool ResizeImage(AsyncImageFactoryLoader& task, Path source, Path target, EncoderType type, int width,
                 int height, bool keepAspect, bool allowUpscale) {
    return task.ResizeImage(source.text, target.text, type, width, height, keepAspect, allowUpscale);
}

const swig_lua_method kFactoryLoaderMethods[] = {
    {"ResizeImage", B::Fn<&ResizeImage>},
    {"GetQuality", B::Fn<&AsyncImageFactoryLoader::GetQuality>},
    {"SetQuality", B::Fn<&AsyncImageFactoryLoader::SetQuality>},
    {nullptr, nullptr},
};
const swig_lua_attribute kFactoryLoaderAttributes[] = {
    {"Quality", B::Fn<&AsyncImageFactoryLoader::GetQuality>, B::Fn<&AsyncImageFactoryLoader::SetQuality>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_factoryLoaderBases[] = {nullptr, nullptr};
swig_lua_class g_factoryLoaderClass = {
    "AsyncImageFactoryLoader",
    B::Slot<AsyncImageFactoryLoader>,
    &NewTask<AsyncImageFactoryLoader>,
    nullptr,
    kFactoryLoaderMethods,
    kFactoryLoaderAttributes,
    g_factoryLoaderBases,
    kTaskBaseNames,
    &AsyncImageFactoryLoader::s_pvSwigType,
};

// One adapter for the operations that take a path and return a bool. The member is a template
// argument, so each use is a separate plain function that B::Fn can wrap.
template <bool (FileOperation::*Operation)(const char16_t*)>
bool OnPath(FileOperation& op, Path path) {
    return (op.*Operation)(path.text);
}
bool Move(FileOperation& op, Path source, Path target) {
    return op.Move(source.text, target.text);
}
int FileSize(FileOperation& op, Path path) {
    return op.FileSize(path.text);
}

const swig_lua_method kFileOperationMethods[] = {
    {"FindFile", B::Fn<&OnPath<&FileOperation::FindFile>>},
    {"DelDir", B::Fn<&OnPath<&FileOperation::DelDir>>},
    {"DelFile", B::Fn<&OnPath<&FileOperation::DelFile>>},
    {"Move", B::Fn<&Move>},
    {"FileSize", B::Fn<&FileSize>},
    {nullptr, nullptr},
};
// Not counted, unlike the tasks: the script creates the object with B::Ctor, and B::Delete
// destroys it.
swig_lua_class g_fileOperationClass = {
    "FileOperation",
    B::Slot<FileOperation>,
    B::Ctor<FileOperation>,
    B::Delete<FileOperation>,
    kFileOperationMethods,
    kNoAttributes,
    g_noBases,
    kNoBaseNames,
    nullptr,
};

// Holders of the constants' types, without members.
swig_lua_class g_taskPriorityClass = {
    "TaskPriority", B::Slot<TaskPriority>, nullptr, nullptr, kNoMethods, kNoAttributes,
    g_noBases,      kNoBaseNames,          nullptr,
};
// Without a constructor the class cannot be created from scripts; they use the EncoderType_
// constants instead.
swig_lua_class g_encoderTypeClass = {
    "EncoderType", B::Slot<EncoderType>, nullptr, nullptr, kNoMethods, kNoAttributes,
    g_noBases,     kNoBaseNames,         nullptr,
};

// Ties each C++ type to its mangled name, its readable name and its class. The readable names are
// what swig_type returns to scripts, and they say Veltra::IO although the C++ namespace is
// Veltra::Services::IO. To<AsyncTask> is what lets a loader be passed where a task is expected.
// Entries with a null class have no members in this module.
const TypeEntry kEntries[] = {
    B::Entry<AsyncImageFactoryLoader, To<AsyncTask>>("_p_Veltra__IO__AsyncImageFactoryLoader",
                                                     "Veltra::IO::AsyncImageFactoryLoader *",
                                                     &g_factoryLoaderClass),
    B::Entry<AsyncImageLoader, To<AsyncTask>>("_p_Veltra__IO__AsyncImageLoader",
                                              "Veltra::IO::AsyncImageLoader *", &g_loaderClass),
    B::Entry<AsyncTask>("_p_Veltra__IO__AsyncTask", "Veltra::IO::AsyncTask *", &g_taskClass),
    B::Entry<EncoderType>("_p_Veltra__IO__EncoderType", "Veltra::IO::EncoderType *", &g_encoderTypeClass),
    B::Entry<FileOperation>("_p_Veltra__IO__FileOperation", "Veltra::IO::FileOperation *",
                            &g_fileOperationClass),
    B::Entry<MusicAsyncImageLoader, To<AsyncTask>>(
        "_p_Veltra__IO__MusicAsyncImageLoader", "Veltra::IO::MusicAsyncImageLoader *", &g_musicLoaderClass),
    B::Entry<TaskPriority>("_p_Veltra__IO__TaskPriority", "Veltra::IO::TaskPriority *", &g_taskPriorityClass),
    // Classes of the engine's module, once both are open.
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<nuvex::Image>("_p_nuvex__Image", "nuvex::Image *", nullptr),
    B::Entry<nuvex::RectF>("_p_nuvex__RectF", "nuvex::RectF *", nullptr),
    nuvex::swig::OutParamBoolClass<IoModule>::Entry(),
};
const TypeTable kTypes = {kEntries, std::size(kEntries)};
const TypeTable* const kTables[] = {&kTypes, nullptr};

// Scripts see these as plain integers in the globals, so the enumerators' values are part of the
// script interface. The row of zeros and nulls ends the table.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("TaskPriority_TimeCritical", TaskPriority_TimeCritical),
    SWIG_Lua_IntConstant("TaskPriority_Highest", TaskPriority_Highest),
    SWIG_Lua_IntConstant("TaskPriority_AboveNormal", TaskPriority_AboveNormal),
    SWIG_Lua_IntConstant("TaskPriority_Normal", TaskPriority_Normal),
    SWIG_Lua_IntConstant("TaskPriority_BelowNormal", TaskPriority_BelowNormal),
    SWIG_Lua_IntConstant("TaskPriority_Lowest", TaskPriority_Lowest),
    SWIG_Lua_IntConstant("TaskPriority_AboveIdle", TaskPriority_AboveIdle),
    SWIG_Lua_IntConstant("TaskPriority_Idle", TaskPriority_Idle),
    SWIG_Lua_IntConstant("EncoderType_BMP", EncoderType_BMP),
    SWIG_Lua_IntConstant("EncoderType_JPEG", EncoderType_JPEG),
    SWIG_Lua_IntConstant("EncoderType_GIF", EncoderType_GIF),
    SWIG_Lua_IntConstant("EncoderType_TIFF", EncoderType_TIFF),
    SWIG_Lua_IntConstant("EncoderType_PNG", EncoderType_PNG),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_ioModule{kTables, nullptr, kConstants};

}  // namespace

}  // namespace Veltra::Services::IO

int luaopen_io_svc(lua_State* L) {
    // Leaves exactly one value on the stack, the name passed by require, or nil if there was none.
    // Further arguments are dropped so that they cannot be taken for the result.
    lua_settop(L, 1);
    return nuvex::swig::OpenModule(L, Veltra::Services::IO::g_ioModule);
}
