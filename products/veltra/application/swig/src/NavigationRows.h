// The pages' and navigation's rows of the module's type, function and
// constant lists: OpenCoreScriptModule.cpp puts them in their places.
#pragma once

#include "CoreModule.h"

namespace Veltra::swig {

// Page, PageGroup and the ordered-page iterator.
extern const TypeTable kPageTypes;
// NavigateDirection, Request and Navigation.
extern const TypeTable kNavigationTypes;

int Navigation_SerializeToURLParameter(lua_State* L);
int Navigation_DeserializeFromURLParameter(lua_State* L);

}  // namespace Veltra::swig

// clang-format off
#define VELTRA_NAVIGATION_FUNCTIONS                                                       \
    {"Navigation_SerializeToURLParameter", Navigation_SerializeToURLParameter},           \
    {"Navigation_DeserializeFromURLParameter", Navigation_DeserializeFromURLParameter}

#define VELTRA_NAVIGATE_DIRECTION_CONSTANTS                                               \
    Int("NavigateDirection_None", 0), Int("NavigateDirection_Refresh", 1),                \
    Int("NavigateDirection_Left", 2), Int("NavigateDirection_Right", 3),                  \
    Int("NavigateDirection_Front", 4), Int("NavigateDirection_Back", 5),                  \
    Int("NavigateDirection_Arbitrary", 6)
// clang-format on
