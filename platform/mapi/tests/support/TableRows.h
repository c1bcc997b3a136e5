// Reading a whole table the way the system does: one QueryRows(1) at a time
// until a row set comes back empty.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/mapi.h"

namespace mapi_test {

inline std::vector<MapiRow> AllRows(IMapiTable* table) {
    std::vector<MapiRow> all;
    for (;;) {
        MapiRowSet* rows = nullptr;
        EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
        if (!rows) break;
        const bool empty = rows->rows.empty();
        for (auto& row : rows->rows) all.push_back(row);
        FreeProws(rows);
        if (empty) break;
    }
    return all;
}

}  // namespace mapi_test
