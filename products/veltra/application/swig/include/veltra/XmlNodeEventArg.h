// How an XML node reaches a Lua handler of an event (a generator's
// ItemCreated over XML nodes): as a node handle of the handler's own, which
// it may keep; nil without a node or before the core module gave the node
// its class. Include it wherever such an event is connected to Lua.
#pragma once

#include "corvane/XmlDocument.h"
#include "corvane/event.h"

template <>
struct corvane::LuaEventArg<const corvane::XmlNode*> {
    static void Push(const LuaStateData& d, const corvane::XmlNode* value);
};
