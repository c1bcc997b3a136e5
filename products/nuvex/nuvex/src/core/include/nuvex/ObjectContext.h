// What an asset learns when it joins a running hierarchy (its parent, movie,
// enclosing clip, Lua state and script namespace), the name registry of one
// Lua state, and the record a subtree's update leaves for its children.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"

namespace nuvex {

class Asset;
class Matrix4;
class Movie;
class MovieClip;

// Names of assets as the scripts of one Lua state see them.
class INamespace : public corvane::ScriptTracked {
public:
    virtual bool RegisterName(const Bstrlib::BString& name, Asset* asset) = 0;
    virtual bool UnregisterName(const Bstrlib::BString& name, Asset* asset) = 0;
    virtual bool FindName(const Bstrlib::BString& name, Asset*& out) const = 0;
    // The script object of the named asset; empty when there is none.
    virtual corvane::SwigScriptObject FindScriptObject(const Bstrlib::BString& name) const = 0;

    void AddRef() noexcept { ++m_nRefs; }
    void Release() noexcept {
        if (--m_nRefs == 0) delete this;
    }

protected:
    INamespace() = default;
    virtual ~INamespace() = default;
    INamespace(const INamespace&) = delete;
    INamespace& operator=(const INamespace&) = delete;

private:
    std::atomic<long> m_nRefs{0};
};

inline void intrusive_ptr_add_ref(INamespace* ns) noexcept {
    ns->AddRef();
}
inline void intrusive_ptr_release(INamespace* ns) noexcept {
    ns->Release();
}

using NamespacePtr = boost::intrusive_ptr<INamespace>;

// Copies share the namespace by reference count.
struct ObjectContext {
    Asset* parent = nullptr;
    Movie* movie = nullptr;
    MovieClip* clip = nullptr;
    lua_State* state = nullptr;
    NamespacePtr ns;
};

// The record of the enclosing subtree during an update: what its children
// combine their own transform, opacity and visibility with.
class UpdateState {
public:
    UpdateState* m_pEnclosing = nullptr;
    const Matrix4* m_pWorld = nullptr;
    // Render opacity as a 16.16 fraction.
    const int32_t* m_pOpacity = nullptr;
    bool m_bVisible = true;
    bool m_bTransformChanged = false;
};

}  // namespace nuvex
