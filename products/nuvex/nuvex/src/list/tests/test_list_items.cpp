/*
 * Checks that a list item reports a change of selection once, with free handlers counting into
 * globals that the test resets first.
 */
#include <gtest/gtest.h>

#include "nuvex/ListItem.h"

namespace {

using nuvex::ComponentListItem;
using nuvex::IListItem;

int g_Selected = 0;
int g_Deselected = 0;

void CountSelected(IListItem* item) {
    ++g_Selected;
    // A handler sees the new value; setting it again changes nothing.
    EXPECT_TRUE(item->GetSelected());
    item->SetSelected(true);
}

void CountDeselected(IListItem*) {
    ++g_Deselected;
}

TEST(ListItems, OneEventPerRealChange) {
    g_Selected = g_Deselected = 0;
    ComponentListItem item;
    item.OnSelected.Connect(&CountSelected);
    item.OnDeselected.Connect(&CountDeselected);
    // A new item starts out deselected, so this is no change and fires nothing.
    item.SetSelected(false);
    EXPECT_EQ(g_Deselected, 0);
    item.SetSelected(true);
    item.SetSelected(true);
    EXPECT_EQ(g_Selected, 1);
    item.SetSelected(false);
    EXPECT_EQ(g_Deselected, 1);
    EXPECT_FALSE(item.GetSelected());
}

}  // namespace
