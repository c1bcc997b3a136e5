// The child lists of an asset: one list per kind of child, each over a vector
// that the owning asset keeps. Scripts that run during a list's update may
// attach and detach members of that very list, so changes made while it is
// walked are recorded and applied when the walk ends.
#pragma once

#include <algorithm>
#include <set>
#include <vector>

#include "corvane/BString.h"
#include "nuvex/ObjectContext.h"
#include "nuvex/UpdateContext.h"

namespace nuvex {

void AssetListAssert(const char16_t* condition, int line);

class IAssetList {
public:
    virtual ~IAssetList() = default;

    virtual bool Add(Asset* child) = 0;
    virtual bool InsertBefore(Asset* anchor, Asset* child) = 0;
    virtual bool InsertAfter(Asset* anchor, Asset* child) = 0;
    // During an update the removal is only recorded (false).
    virtual bool Remove(Asset* child) = 0;
    virtual bool OnAttached(const ObjectContext& context) = 0;
    virtual bool OnDetached() = 0;
    virtual void Update(UpdateContext& context) = 0;
    virtual bool FindFirst(const Bstrlib::BString& name, Asset*& out) = 0;
    virtual bool Contains(const Asset* child) const = 0;
    // True while Update walks the list.
    virtual bool IsUpdating() const = 0;
    // Records a member whose detachment runs when the walk ends.
    virtual void DeferDetach(Asset* child) = 0;
};

// Calls into Asset without this header needing the class.
namespace detail {
bool AttachMember(Asset* member, const ObjectContext& context);
bool DetachMember(Asset* member);
void UpdateMember(Asset* member, UpdateContext& context);
bool FindInMember(Asset* member, const Bstrlib::BString& name, Asset*& out);
// The list let go of a member whose detachment was deferred (detached says
// whether it has left for good): a member that belongs to the scripts, which
// no longer hold it, goes.
void ReleaseMember(Asset* member, bool detached);
}  // namespace detail

template <class T>
class AssetList : public IAssetList {
public:
    explicit AssetList(std::vector<T*>& items) : m_Items(items) {}

    bool Add(Asset* child) override {
        if (m_Updating) {
            m_Pending.push_back({nullptr, child, false});
            return true;
        }
        m_Items.push_back(static_cast<T*>(child));
        return true;
    }

    bool InsertBefore(Asset* anchor, Asset* child) override { return Insert(anchor, child, true); }
    bool InsertAfter(Asset* anchor, Asset* child) override { return Insert(anchor, child, false); }

    bool Remove(Asset* child) override {
        if (m_Updating) {
            m_Removals.insert(child);
            return false;
        }
        auto it = Find(child);
        if (it == m_Items.end()) return false;
        m_Items.erase(it);
        return true;
    }

    bool OnAttached(const ObjectContext& context) override {
        if (m_Updating) AssetListAssert(u"m_Updating == false", 149);
        for (size_t i = 0; i < m_Items.size(); ++i) {
            if (!detail::AttachMember(m_Items[i], context)) return false;
        }
        return true;
    }

    bool OnDetached() override {
        if (m_Updating) AssetListAssert(u"m_Updating == false", 162);
        for (size_t i = 0; i < m_Items.size(); ++i) {
            if (!detail::DetachMember(m_Items[i])) return false;
        }
        return true;
    }

    void Update(UpdateContext& context) override {
        if (m_Updating) AssetListAssert(u"m_Updating == false", 176);
        m_Updating = true;
        // Members added meanwhile are only pending, so the count is stable.
        for (size_t i = 0; i < m_Items.size(); ++i) detail::UpdateMember(m_Items[i], context);
        m_Updating = false;
        if (m_Pending.empty() && m_Removals.empty() && m_Detaching.empty()) return;

        std::vector<Pending> pending;
        pending.swap(m_Pending);
        for (const Pending& op : pending) {
            if (!op.anchor) {
                Add(op.child);
            } else if (!Insert(op.anchor, op.child, op.before)) {
                // The anchor left meanwhile: the child never joined the list.
                detail::DetachMember(op.child);
                detail::ReleaseMember(op.child, true);
            }
        }
        std::set<Asset*> removals;
        removals.swap(m_Removals);
        for (Asset* child : removals) Remove(child);
        std::vector<Asset*> detaching;
        detaching.swap(m_Detaching);
        for (Asset* child : detaching) {
            const bool detached = !Contains(child);
            if (detached) detail::DetachMember(child);
            detail::ReleaseMember(child, detached);
        }
    }

    bool FindFirst(const Bstrlib::BString& name, Asset*& out) override {
        for (size_t i = 0; i < m_Items.size(); ++i) {
            if (detail::FindInMember(m_Items[i], name, out)) return true;
        }
        return false;
    }

    bool Contains(const Asset* child) const override {
        return std::find(m_Items.begin(), m_Items.end(), child) != m_Items.end();
    }

    bool IsUpdating() const override { return m_Updating; }

    void DeferDetach(Asset* child) override {
        m_Removals.insert(child);
        m_Detaching.push_back(child);
    }

private:
    struct Pending {
        Asset* anchor;
        Asset* child;
        bool before;
    };

    typename std::vector<T*>::iterator Find(const Asset* child) {
        return std::find(m_Items.begin(), m_Items.end(), child);
    }

    bool Insert(Asset* anchor, Asset* child, bool before) {
        if (m_Updating) {
            m_Pending.push_back({anchor, child, before});
            return true;
        }
        auto it = Find(anchor);
        if (it == m_Items.end()) return false;
        if (!before) ++it;
        m_Items.insert(it, static_cast<T*>(child));
        return true;
    }

    std::vector<T*>& m_Items;
    bool m_Updating = false;
    std::vector<Pending> m_Pending;
    std::set<Asset*> m_Removals;
    std::vector<Asset*> m_Detaching;
};

}  // namespace nuvex
