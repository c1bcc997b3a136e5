// The Shell service's script face: the functions "Shell_..." and the type
// names Shell and ShellLocation, which have no constructor, methods or
// attributes (scripts see the locations as ShellLocation_ constants).
#include "ShellRows.h"
#include "corvane/event.h"
#include "veltra/services/shell/Shell.h"

namespace Veltra::swig {

namespace {

namespace Shell = Services::Shell;

void NavigateToLocation(unsigned int location) {
    Shell::NavigateTo(location, BString());
}

void NavigateToLocationWith(unsigned int location, BString cmd) {
    Shell::NavigateTo(location, cmd);
}

void NavigateToApplication(BString application, BString cmd) {
    Shell::NavigateTo(application, cmd);
}

void ComposeShort(BString service, BString to) {
    Shell::ComposeMessage(service, to);
}

void ComposeLong(BString service, BString to, BString subject, BString text) {
    Shell::ComposeMessage(service, to, subject, text);
}

BString PickPicture(bool allowProtected, BString initialDirectory) {
    return Shell::PickPicture(allowProtected, initialDirectory);
}

bool HaveDRMRightsToFile(BString path, bool interactive) {
    return Shell::HaveDRMRightsToFile(path, interactive);
}

bool IsFileExist(BString path) {
    return Shell::IsFileExist(path);
}

// The event lives as long as the process: scripts only borrow it.
corvane::detail::ILuaEvent* GetOnNavigateTo() {
    return &Shell::OnNavigateTo();
}

// The location form of two arguments takes a number, or a numeric string,
// first; anything else names a program.
struct LocationWithCommandLine {
    static constexpr int count = 2;
    static int Wrapper(lua_State* L) { return B::Fn<&NavigateToLocationWith>(L); }
    static bool Matches(lua_State* L) { return lua_isnumber(L, 1) != 0; }
};

struct ShellTypeName {};
struct ShellLocationTypeName {};

swig_lua_class g_shellClass = EnumerationClass<ShellTypeName>::Make("Shell");
swig_lua_class g_shellLocationClass = EnumerationClass<ShellLocationTypeName>::Make("ShellLocation");

const TypeEntry kEntries[] = {
    B::Entry<ShellTypeName>("_p_Veltra__Services__Shell", "Veltra::Services::Shell *", &g_shellClass),
    B::Entry<ShellLocationTypeName>("_p_Veltra__Services__ShellLocation", "Veltra::Services::ShellLocation *",
                                    &g_shellLocationClass),
};

}  // namespace

int Shell_NavigateTo(lua_State* L) {
    return B::Overload<"Shell_NavigateTo", B::Case<&NavigateToLocation>, LocationWithCommandLine,
                       B::Case<&NavigateToApplication>>(L);
}

int Shell_ComposeMessage(lua_State* L) {
    return B::Overload<"Shell_ComposeMessage", B::Case<&ComposeShort>, B::Case<&ComposeLong>>(L);
}

int Shell_PickPicture(lua_State* L) {
    return B::Fn<&PickPicture>(L);
}

int Shell_HaveDRMRightsToFile(lua_State* L) {
    return B::Fn<&HaveDRMRightsToFile>(L);
}

int Shell_IsFileExist(lua_State* L) {
    return B::Fn<&IsFileExist>(L);
}

int Shell_GetOnNavigateTo(lua_State* L) {
    return B::Fn<&GetOnNavigateTo>(L);
}

const TypeTable kShellTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
