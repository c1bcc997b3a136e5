// Native objects the shell publishes to scripts under a global name
// ("_application", "_request", "_dialog").
#pragma once

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"

namespace Veltra {

class IScriptObject {
public:
    // The object as scripts see it, borrowed (not owned by the script).
    virtual corvane::SwigScriptObject CreateScriptObject() = 0;
    // The global it is published under.
    virtual Bstrlib::BString GetName() = 0;

protected:
    ~IScriptObject() = default;
};

}  // namespace Veltra
