// The type merge when the module that only passes the class around opens first.
namespace test {
constexpr bool kAlphaFirst = false;
}
#include "support/MergeTests.h"
