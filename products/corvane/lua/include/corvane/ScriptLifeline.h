// The one rule by which script handles to native objects never dangle.
//
// A native object that scripts may hold shares a lifeline with every script
// handle to it. When the object goes (deleted by its parent, by whatever owns
// it, or by the collector), it ends its lifeline, and every handle that shares
// it is stale from then on: the binding layer refuses a stale handle where it
// is used ("Invalid argument N") and never reaches the freed object. Handles to
// parts of an object (its properties and events) share the object's lifeline;
// objects that live only for a call (the key of a key event, an out-parameter)
// get a lifeline that ends with the call.
//
// The lifeline of an object also decides who owns it. A script that makes an
// object owns it; a parent that takes it in owns it while it holds it; once
// no parent holds it and no script handle is left, an object a script made is
// destroyed. Native code that takes an object over from the scripts for good
// (swig_disown) ends the scripts' claim.
//
// UI thread only: nothing here is locked.
#pragma once

#include <cstdint>

namespace corvane {

class ScriptLifeline {
public:
    using Destroy = void (*)(void* object);

    // A new lifeline with one reference, held by the caller.
    static ScriptLifeline* Create(bool objectBound) { return new ScriptLifeline(objectBound); }

    ScriptLifeline(const ScriptLifeline&) = delete;
    ScriptLifeline& operator=(const ScriptLifeline&) = delete;

    void AddRef() noexcept { ++m_refs; }
    void Release() noexcept {
        if (--m_refs == 0) delete this;
    }

    bool IsAlive() const noexcept { return m_alive; }
    // The object is gone: every handle that shares the lifeline is stale.
    void End() noexcept {
        m_alive = false;
        m_scriptOwned = false;
    }

    // True for the lifeline an object keeps of its own, whose ownership rules
    // apply; false for one that only tells whether a call is still running.
    bool IsObjectBound() const noexcept { return m_objectBound; }

    // A script handle to the object came or went. When the last one goes, an
    // object that belongs to the scripts and that no parent holds is
    // destroyed.
    void AddHandle() noexcept { ++m_handles; }
    void ReleaseHandle() {
        if (m_handles > 0) --m_handles;
        DestroyIfUnclaimed();
    }
    int GetHandles() const noexcept { return m_handles; }

    // A script made the object: it belongs to the scripts, which destroy it
    // (through destroy, with object) once nothing else claims it.
    void TakeByScript(Destroy destroy, void* object) noexcept {
        if (!m_alive || !m_objectBound || !destroy) return;
        m_scriptOwned = true;
        m_destroy = destroy;
        m_object = object;
    }
    // Native code takes the object over for good.
    void Disown() noexcept { m_scriptOwned = false; }
    bool IsScriptOwned() const noexcept { return m_scriptOwned; }

    // How many parents hold the object; while one does, it owns the object.
    void SetHolders(int32_t holders) noexcept { m_holders = holders; }
    bool IsHeld() const noexcept { return m_holders > 0; }

    // Destroys an object that belongs to the scripts when no parent and no
    // script handle holds it any more. Call it only where the object may go:
    // never while a caller up the stack still uses it.
    void DestroyIfUnclaimed() {
        if (!m_alive || !m_scriptOwned || m_holders > 0 || m_handles > 0) return;
        m_scriptOwned = false;
        AddRef();
        m_destroy(m_object);
        // A destroyed object ends its lifeline; one that does not is no
        // longer reachable all the same.
        m_alive = false;
        Release();
    }

private:
    explicit ScriptLifeline(bool objectBound) : m_objectBound(objectBound) {}
    ~ScriptLifeline() = default;

    int32_t m_refs = 1;
    int32_t m_handles = 0;
    int32_t m_holders = 0;
    bool m_alive = true;
    bool m_objectBound;
    bool m_scriptOwned = false;
    Destroy m_destroy = nullptr;
    void* m_object = nullptr;
};

// A counted reference to a lifeline, for what keeps a native object's address
// beyond the moment (a list of objects handed to a script).
class ScriptLifelineRef {
public:
    ScriptLifelineRef() = default;
    explicit ScriptLifelineRef(ScriptLifeline* life) noexcept : m_life(life) {
        if (m_life) m_life->AddRef();
    }
    ScriptLifelineRef(const ScriptLifelineRef& other) noexcept : ScriptLifelineRef(other.m_life) {}
    ScriptLifelineRef& operator=(const ScriptLifelineRef& other) noexcept {
        if (other.m_life) other.m_life->AddRef();
        if (m_life) m_life->Release();
        m_life = other.m_life;
        return *this;
    }
    ~ScriptLifelineRef() {
        if (m_life) m_life->Release();
    }

    ScriptLifeline* Get() const noexcept { return m_life; }

private:
    ScriptLifeline* m_life = nullptr;
};

// A native object's address kept with its lifeline, for whatever must not
// outlive it: Get answers null once the object has gone. T has a lifeline
// (ScriptTracked's GetScriptLifeline).
template <class T>
class ScriptWeakPtr {
public:
    ScriptWeakPtr() = default;
    explicit ScriptWeakPtr(T* object)
        : m_object(object), m_life(object ? object->GetScriptLifeline() : nullptr) {}

    T* Get() const noexcept { return m_object && m_life.Get()->IsAlive() ? m_object : nullptr; }
    // An object was kept and has gone since.
    bool Expired() const noexcept { return m_object && !m_life.Get()->IsAlive(); }

private:
    T* m_object = nullptr;
    ScriptLifelineRef m_life;
};

// Base of native objects that scripts may hold: the object's own lifeline,
// made when a script first gets a handle to it and ended when it goes.
class ScriptTracked {
public:
    // Once the object has begun to go, the lifeline is an ended one.
    ScriptLifeline* GetScriptLifeline() {
        if (!m_lifeline) {
            m_lifeline = ScriptLifeline::Create(true);
            m_lifeline->SetHolders(m_holders);
            if (m_ended) m_lifeline->End();
        }
        return m_lifeline;
    }

    // A parent took the object in, or let it go again.
    void HoldByParent() noexcept {
        ++m_holders;
        if (m_lifeline) m_lifeline->SetHolders(m_holders);
    }
    void UnholdByParent() noexcept {
        if (m_holders > 0) --m_holders;
        if (m_lifeline) m_lifeline->SetHolders(m_holders);
    }
    // Destroys the object when it belongs to the scripts and nothing claims it
    // any more; the object may be gone on return.
    void DestroyIfUnclaimed() {
        if (m_lifeline) m_lifeline->DestroyIfUnclaimed();
    }

protected:
    ScriptTracked() = default;
    // A copy is another object: it gets a lifeline of its own when needed.
    ScriptTracked(const ScriptTracked&) {}
    ScriptTracked& operator=(const ScriptTracked&) { return *this; }
    ~ScriptTracked() {
        EndScriptLifeline();
        if (m_lifeline) m_lifeline->Release();
    }

    // Ends the lifeline now: for objects whose destructors take parts of them
    // down before the object itself has gone. Idempotent.
    void EndScriptLifeline() noexcept {
        m_ended = true;
        if (m_lifeline) m_lifeline->End();
    }
    // The lifeline when a script has ever had a handle to the object.
    ScriptLifeline* FindScriptLifeline() const noexcept { return m_lifeline; }

private:
    ScriptLifeline* m_lifeline = nullptr;
    int32_t m_holders = 0;
    bool m_ended = false;
};

}  // namespace corvane
