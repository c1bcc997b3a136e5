// How a music record reaches a Lua handler of an event (a generator's
// ItemCreated over songs, tree nodes or playlists): borrowed, as a handle
// that turns stale once the record has gone; nil without a record or before
// the music classes are open. Include it wherever such an event is connected
// to Lua.
#pragma once

#include "corvane/event.h"
#include "veltra/services/tunedeck/MusicDatabase.h"

template <>
struct corvane::LuaEventArg<const Veltra::Services::Tunedeck::MusicInfo*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Tunedeck::MusicInfo* value);
};
template <>
struct corvane::LuaEventArg<const Veltra::Services::Tunedeck::MusicTreeInfo*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Tunedeck::MusicTreeInfo* value);
};
template <>
struct corvane::LuaEventArg<const Veltra::Services::Tunedeck::PlaylistInfo*> {
    static void Push(const LuaStateData& d, const Veltra::Services::Tunedeck::PlaylistInfo* value);
};
