// How a dialog item reaches a Lua handler of an event (a generator's
// ItemCreated over dialog items): borrowed, as a handle that turns stale when
// the dialog tree goes; nil without an item or before the core module gave
// the item its class. Include it wherever such an event is connected to Lua.
#pragma once

#include "corvane/event.h"
#include "veltra/Dialog.h"

template <>
struct corvane::LuaEventArg<const Veltra::DialogItem*> {
    static void Push(const LuaStateData& d, const Veltra::DialogItem* value);
};
