// The gap list that holds a query's items and a conversation's entries,
// against a vector doing the same inserts and removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "veltra/services/messaging/GapList.h"

namespace {

using Veltra::Services::Messaging::GapList;

std::vector<int> Values(const GapList<std::unique_ptr<int>>& list) {
    std::vector<int> values;
    for (size_t i = 0; i < list.size(); ++i) values.push_back(list[i] ? *list[i] : -1);
    return values;
}

// Runs of inserts and removals that go one way and the other, at the ends
// and in between, across growth and emptiness.
TEST(GapList, HoldsWhatAVectorHoldsAfterEveryInsertAndRemoval) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        GapList<std::unique_ptr<int>> list;
        std::vector<int> model;
        int next = 0;
        for (int step = 0; step < 3000; ++step) {
            const unsigned what = random() % 10;
            if (what < 5 || model.empty()) {
                const size_t at = random() % (model.size() + 1);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
                list.insert(at, std::make_unique<int>(next++));
            } else if (what < 9) {
                const size_t at = random() % model.size();
                const size_t count = 1 + random() % std::min<size_t>(3, model.size() - at);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                            model.begin() + static_cast<std::ptrdiff_t>(at + count));
                list.erase(at, count);
            } else if (step % 700 == 0) {
                model.clear();
                list.clear();
            } else {
                model.push_back(next);
                list.push_back(std::make_unique<int>(next++));
            }
            ASSERT_EQ(list.size(), model.size()) << step;
            ASSERT_EQ(Values(list), model) << step;
        }
    }
}

TEST(GapList, ReleasesARemovedElementAtOnceAndFindsThePartitionPoint) {
    GapList<std::shared_ptr<int>> list;
    for (int i = 0; i < 20; ++i) list.push_back(std::make_shared<int>(i * 2));
    const std::shared_ptr<int> held = list[5];
    list.erase(5);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(*list[5], 12);
    list.insert(3, std::make_shared<int>(5));  // the gap now lies before the 5th
    for (const int value : {-1, 0, 5, 9, 10, 11, 38, 39}) {
        SCOPED_TRACE(value);
        size_t expected = 0;
        while (expected < list.size() && *list[expected] < value) ++expected;
        EXPECT_EQ(list.PartitionPoint([value](const auto& item) { return *item < value; }), expected);
    }
    EXPECT_EQ(GapList<std::shared_ptr<int>>().PartitionPoint([](const auto&) { return true; }), 0u);
}

}  // namespace
