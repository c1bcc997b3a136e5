// The managers of the launch items, one per kind: each re-reads its source
// whenever asked for the items, hands out collections that view its records,
// writes an edited item back where its source allows it and tells listeners
// of every update. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <set>
#include <vector>

#include "corvane/event.h"
#include "nuvex/NotifyCollection.h"

namespace Veltra::Services::Launcher {

// A manager's records. Each record is shared, so that an item handed out
// stays readable after the next read has replaced the records.
template <class Item>
using LaunchRecords = std::vector<std::shared_ptr<Item>>;

// A view of a manager's records: its count and items are the records' at the
// moment of the call. It never fires a change event.
template <class Item>
class LICollection : public ICollection<Item> {
public:
    explicit LICollection(std::shared_ptr<LaunchRecords<Item>> records)
        : m_Records(std::move(records)), m_Empty(std::make_shared<Item>()) {}

    int GetCount() override { return static_cast<int>(m_Records->size()); }

    // The record itself, kept by the collection for as long as the collection
    // lives; outside the records an empty item (index -1).
    Item* GetItem(int index) override { return ShareItem(index).get(); }

    // The record for a holder that keeps it beyond the collection.
    std::shared_ptr<Item> ShareItem(int index) {
        if (index < 0 || static_cast<size_t>(index) >= m_Records->size()) {
            *m_Empty = Item();
            m_Empty->ClearIcon();
            return m_Empty;
        }
        const std::shared_ptr<Item>& record = (*m_Records)[static_cast<size_t>(index)];
        m_HandedOut.insert(record);
        return record;
    }

private:
    std::shared_ptr<LaunchRecords<Item>> m_Records;
    std::set<std::shared_ptr<Item>> m_HandedOut;
    std::shared_ptr<Item> m_Empty;
};

// The manager of one kind of item over its source, the Builder: Read(records)
// fills the records, Update(records, item) writes an edited item back (the
// read-only sources refuse).
template <class Item, class Builder>
class LaunchManager {
public:
    LaunchManager() : m_Records(std::make_shared<LaunchRecords<Item>>()) {}
    LaunchManager(const LaunchManager&) = delete;
    LaunchManager& operator=(const LaunchManager&) = delete;

    // The process's manager of this kind, made on first use. It lives as long
    // as the process and is not destroyed at exit: the page previews it may
    // hold are engine movies, which must not go after the engine's own state.
    static LaunchManager* Instance() {
        static LaunchManager* manager = new LaunchManager;
        return manager;
    }

    // Reads the source again and returns a new view of the records; every
    // earlier view shows the new records too.
    boost::intrusive_ptr<LICollection<Item>> GetLaunchItems() {
        m_Builder.Read(*m_Records);
        return boost::intrusive_ptr<LICollection<Item>>(new LICollection<Item>(m_Records));
    }

    // Writes the item back through the source and then fires OnUpdate with
    // the item's slot (the one a new item took), also when the answer is
    // false.
    bool Update(const Item& item) {
        Item written(item);
        const bool result = m_Builder.Update(*m_Records, written);
        OnUpdate.Fire(written.GetIndex());
        return result;
    }

    corvane::event<void(int)> OnUpdate;

private:
    std::shared_ptr<LaunchRecords<Item>> m_Records;
    Builder m_Builder;
};

}  // namespace Veltra::Services::Launcher
