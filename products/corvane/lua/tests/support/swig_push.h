// What the tests' push function stores for each object pushed to Lua. A type
// record is a C string here: the name of the metatable the object gets.
#pragma once

#include <lua.hpp>

namespace test {

struct PushedObject {
    void* type;
    void* object;
    int own;
};

}  // namespace test
