// The Shell service's rows of the module's function and constant lists, in
// list order: OpenCoreScriptModule.cpp puts them in their places.
#pragma once

#include "CoreModule.h"

namespace Veltra::swig {

// kCoreTypeTables stores the address of this table, so the definition needs external linkage. A
// const object at namespace scope is otherwise local to its source file, which is why extern is
// spelled out here.
extern const TypeTable kShellTypes;

// These follow Lua's calling convention: arguments are read from L's stack, and the int returned
// is the number of results pushed there. A declaration alone does not reach scripts; the function
// also needs its row in VELTRA_SHELL_FUNCTIONS, which pairs it with its script name.
int Shell_NavigateTo(lua_State* L);
int Shell_ComposeMessage(lua_State* L);
int Shell_PickPicture(lua_State* L);
// The returned int is a count here too, not the answer: a yes or no has to be pushed as a Lua
// value and 1 returned. Returning 0 would give the script no value at all, whatever was meant by
// it.
int Shell_HaveDRMRightsToFile(lua_State* L);
int Shell_IsFileExist(lua_State* L);
// Last row of VELTRA_SHELL_FUNCTIONS, which ends without a comma because kCoreFunctions writes one
// after the macro. A row added behind it needs a comma after this one.
int Shell_GetOnNavigateTo(lua_State* L);

}  // namespace Veltra::swig

// clang-format off
#define VELTRA_SHELL_FUNCTIONS                                    \
    {"Shell_NavigateTo", Shell_NavigateTo},                       \
    {"Shell_ComposeMessage", Shell_ComposeMessage},               \
    {"Shell_PickPicture", Shell_PickPicture},                     \
    {"Shell_HaveDRMRightsToFile", Shell_HaveDRMRightsToFile},     \
    {"Shell_IsFileExist", Shell_IsFileExist},                     \
    {"Shell_GetOnNavigateTo", Shell_GetOnNavigateTo}
// clang-format on

#define VELTRA_SHELL_LOCATION_CONSTANTS                                                              \
    Int("ShellLocation_Clock", 1), Int("ShellLocation_Alarm", 2),                                    \
        Int("ShellLocation_CalendarDefaultView", 3), Int("ShellLocation_CalendarAgendaView", 4),     \
        Int("ShellLocation_CalendarDayView", 5), Int("ShellLocation_CalendarWeekView", 6),           \
        Int("ShellLocation_CalendarMonthView", 7), Int("ShellLocation_CalendarYearView", 8),         \
        Int("ShellLocation_VoiceMail", 9), Int("ShellLocation_Email", 10),                           \
        Int("ShellLocation_EmailCreateMessage", 11), Int("ShellLocation_EmailAddAccount", 12),       \
        Int("ShellLocation_EmailNewMessage", 13), Int("ShellLocation_EmailReadMessage", 14),         \
        Int("ShellLocation_Messaging", 15), Int("ShellLocation_MessagingComposeSMS", 16),            \
        Int("ShellLocation_MessagingComposeMMS", 17), Int("ShellLocation_MessagingReadMessage", 18), \
        Int("ShellLocation_MissedCallLog", 19), Int("ShellLocation_WiFi", 20),                       \
        Int("ShellLocation_Dialer", 21), Int("ShellLocation_PhoneSettings", 22),                     \
        Int("ShellLocation_Bluetooth", 23), Int("ShellLocation_Sound", 24),                          \
        Int("ShellLocation_Settings", 25), Int("ShellLocation_NewContact", 26),                      \
        Int("ShellLocation_ContactList", 27), Int("ShellLocation_Opera", 28),                        \
        Int("ShellLocation_Album", 29), Int("ShellLocation_Camera", 30),                             \
        Int("ShellLocation_SIMManager", 31), Int("ShellLocation_Boomlet", 32),                       \
        Int("ShellLocation_MuteExe", 33), Int("ShellLocation_GroupSending", 34),                     \
        Int("ShellLocation_IEHome", 35), Int("ShellLocation_IEFavorites", 36)
