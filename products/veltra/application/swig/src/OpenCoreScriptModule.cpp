// The core script module's tables and its opener.
#include "CoreModule.h"
#include "DialogRows.h"
#include "NavigationRows.h"
#include "ShellRows.h"

namespace Veltra::swig {

const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

namespace {

// One table per binding source file; the module sorts the types by name.
// clang-format off
const TypeTable* const kCoreTypeTables[] = {
    &kPassThroughTypes, &kUtilityTypes,   &kTimerTypes, &kTimeTypes,        &kStoreTypes,
    &kShellTypes,       &kNavigatorTypes, &kXmlTypes,   &kApplicationTypes,
    &kPageTypes,        &kNavigationTypes, &kDialogTypes, &kDialogManagerTypes,
    &kHttpFileDownloaderTypes,
    nullptr,
};
// clang-format on

// Module functions, registered in this order. The shell's, navigation's
// and dialog functions take their places before Application_Instance.
const swig_lua_method kCoreFunctions[] = {
    {"NumberUtilities_GetDigit", NumberUtilities_GetDigit},
    {"Time_GetMinutesBetweenTheseTwoTimes", Time_GetMinutesBetweenTheseTwoTimes},
    {"Time_GetNow", Time_GetNow},
    VELTRA_SHELL_FUNCTIONS,
    VELTRA_NAVIGATION_FUNCTIONS,
    {"Application_Instance", Application_Instance},
    {"XmlDocument_Create", XmlDocument_Create},
    {"XmlDocument_ToLuaTable", XmlDocument_ToLuaTable},
    {"PhoneMakeCall", PhoneMakeCall},
    {nullptr, nullptr},
};

constexpr swig_lua_const_info Int(const char* name, int32_t value) {
    return {SWIG_LUA_INT, name, value, 0, nullptr, nullptr};
}

// Constants, installed in this order. The shell locations, navigation
// directions and dialog kinds take their places before the wheel directions;
// the input panel, screen orientations and download states before Lifetime.
const swig_lua_const_info kCoreConstants[] = {
    Int("Operator_Equals", 0),
    Int("Operator_DoesNotEqual", 1),
    Int("Operator_Like", 2),
    Int("Operator_LT", 3),
    Int("Operator_GT", 4),
    Int("Operator_LTE", 5),
    Int("Operator_GTE", 6),
    Int("BooleanOperator_And", 0),
    Int("BooleanOperator_Or", 1),
    Int("SortDirection_Ascending", 0),
    Int("SortDirection_Descending", 1),
    Int("DatabaseOperationResult_Success", 0),
    Int("DatabaseOperationResult_DoesNotExist", 1),
    Int("DatabaseOperationResult_DuplicateEntry", 2),
    Int("DatabaseOperationResult_NoPrimaryKey", 3),
    Int("DatabaseOperationResult_BadField", 4),
    Int("DatabaseOperationResult_InvalidOperation", 5),
    Int("DatabaseOperationResult_Unknown", 6),
    Int("TimeFormatOptions_Default", 0),
    Int("TimeFormatOptions_ExcludeTimeMarker", 1),
    Int("DateFormatOptions_Default", 0),
    Int("DateFormatOptions_UseShortDate", 1),
    Int("DateFormatOptions_UseLongDate", 2),
    Int("DateFormatOptions_UseDayOfWeek", 3),
    Int("DateFormatOptions_UseYearMonth", 4),
    VELTRA_SHELL_LOCATION_CONSTANTS,
    VELTRA_NAVIGATE_DIRECTION_CONSTANTS,
    VELTRA_DIALOG_CONSTANTS,
    Int("WheelDirection_Clockwise", 0),
    Int("WheelDirection_CounterClockwise", 1),
    Int("NavigatorMode_VerticalSwipe", 1),
    Int("NavigatorMode_HorizontalSwipe", 2),
    Int("NavigatorMode_Wheel", 4),
    Int("InputPanel_Keyboard", 0),
    Int("ScreenOrientation_Portrait", 0),
    Int("ScreenOrientation_Landscape", 1),
    Int("FileDownloadStatus_Success", 0),
    Int("FileDownloadStatus_Failed", 1),
    Int("FileDownloadStatus_NotModified", 2),
    Int("Lifetime_Application", 0),
    Int("Lifetime_Permanent", 1),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_coreModule{kCoreTypeTables, kCoreFunctions, kCoreConstants};

}  // namespace

}  // namespace Veltra::swig

int OpenCoreScriptModule(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::swig::g_coreModule);
}
