// The ranked list that holds a query's items, against a vector doing the
// same inserts and removals, with the handles it gave out telling their
// places all along.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "veltra/services/messaging/RankedList.h"

namespace {

using Veltra::Services::Messaging::RankedList;
using List = RankedList<std::shared_ptr<int>>;

std::vector<int> Values(const List& list) {
    std::vector<int> values;
    for (const auto& value : list) values.push_back(*value);
    return values;
}

// Runs that go one way and the other, at the ends and in between, across
// emptiness: every element's index, read through the list and through the
// handle kept for it, is the vector's.
TEST(RankedList, HoldsWhatAVectorHoldsAndEachHandleKnowsItsPlace) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        List list;
        std::vector<int> model;
        // The handle of each value still held, by value.
        std::vector<List::Handle> handles;
        int next = 0;
        for (int step = 0; step < 4000; ++step) {
            const unsigned what = random() % 12;
            if (what < 5 || model.empty()) {
                // Runs at one place as well as anywhere.
                const size_t at = what == 0 ? 0 : what == 1 ? model.size() : random() % (model.size() + 1);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
                handles.push_back(list.insert(at, std::make_shared<int>(next++)));
            } else if (what < 8) {
                const size_t at = random() % model.size();
                const int value = model[at];
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                const std::weak_ptr<int> released = List::Value(handles[static_cast<size_t>(value)]);
                if (what == 5)
                    list.erase(at);
                else
                    list.erase(handles[static_cast<size_t>(value)]);
                handles[static_cast<size_t>(value)] = nullptr;
                ASSERT_TRUE(released.expired()) << step;
            } else if (what < 11) {
                const int value = model[random() % model.size()];
                const List::Handle handle = handles[static_cast<size_t>(value)];
                const size_t at = list.Position(handle);
                ASSERT_LT(at, model.size());
                ASSERT_EQ(model[at], value) << step;
                ASSERT_EQ(list.At(at), handle);
                ASSERT_EQ(*list[at], value);
            } else if (step % 900 == 0) {
                model.clear();
                list.clear();
                std::fill(handles.begin(), handles.end(), nullptr);
            } else {
                model.push_back(next);
                handles.push_back(list.push_back(std::make_shared<int>(next++)));
            }
            ASSERT_EQ(list.size(), model.size()) << step;
            ASSERT_EQ(list.empty(), model.empty());
            if (step % 50 == 0) {
                ASSERT_EQ(Values(list), model) << step;
            }
        }
        ASSERT_EQ(Values(list), model);
    }
}

TEST(RankedList, FindsThePartitionPointOfSortedValues) {
    List list;
    for (int i = 0; i < 40; ++i) list.push_back(std::make_shared<int>(i / 3 * 2));  // ties of three
    for (int value = -1; value <= 30; ++value) {
        SCOPED_TRACE(value);
        size_t expected = 0;
        while (expected < list.size() && *list[expected] < value) ++expected;
        EXPECT_EQ(list.PartitionPoint([value](const auto& item) { return *item < value; }), expected);
        expected = 0;
        while (expected < list.size() && *list[expected] <= value) ++expected;
        EXPECT_EQ(list.PartitionPoint([value](const auto& item) { return *item <= value; }), expected);
    }
    EXPECT_EQ(List().PartitionPoint([](const auto&) { return true; }), 0u);
}

}  // namespace
