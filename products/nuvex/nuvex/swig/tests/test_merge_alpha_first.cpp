// The type merge when the module that defines a class opens first.
namespace test {
constexpr bool kAlphaFirst = true;
}
#include "support/MergeTests.h"
