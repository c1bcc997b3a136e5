// The shell's command line: its own at start-up, a later start's that is
// forwarded to the running shell, and the test line other programs leave in
// the registry. Parsing turns a line into the ordered effects it asks for;
// the Application carries them out through ICommandLineTarget.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "platform/window.h"

namespace Veltra {

// Where a line comes from. A line that is not the shell's own may be written
// by any program, so it may not move the shell's folders or write its trace
// outside the device.
enum class CommandLineSource { Own, Other };

enum class CommandLineEffectKind {
    PushOntoHistory,  // text: page URL
    SetRootPath,      // text: the new program folder
    SetSetting,       // text: name, value: value
    SetTraceFile,     // text: device path
    ConnectTraceSocket,
    SwitchToPage,  // text: page URL
    SetUiMode,     // number: 0 normal, 1 no framework UI, 2 full screen
    EnableTrace,
    DisableTrace,
    NavigateBack,
    RequestClose,
    NavigateHome,
};

struct CommandLineEffect {
    CommandLineEffectKind kind;
    Bstrlib::BString text;
    Bstrlib::BString value;
    int number = 0;
};

struct ParsedCommandLine {
    // False when the option library refused the line; nothing then applies.
    bool accepted = false;
    std::string error;  // why, naming the option
    // Each option given, with its values (none for a switch).
    std::map<std::string, std::vector<Bstrlib::BString>> options;
    // What the line asks for, in the order it is carried out.
    std::vector<CommandLineEffect> effects;
};

// Carries out a command line's effects; implemented by the Application.
class ICommandLineTarget {
public:
    // Navigates to the page, putting the current page on the history.
    virtual void SwitchToPage(const Bstrlib::BString& url) = 0;
    virtual void PushOntoHistory(const Bstrlib::BString& url) = 0;
    virtual void NavigateBack() = 0;
    virtual void NavigateHome() = 0;
    virtual void SetUiMode(int mode) = 0;
    virtual void SetApplicationFolder(const Bstrlib::BString& path) = 0;
    // Stored for the Application's lifetime.
    virtual void SetStringValue(const Bstrlib::BString& name, const Bstrlib::BString& value) = 0;
    virtual void EnableTrace(bool enable) = 0;
    virtual void SetTraceFile(const Bstrlib::BString& path) = 0;
    // A new desktop trace listener on the configured address.
    virtual void ConnectTraceSocket() = 0;
    // The window closes the shell once the line has run.
    virtual void RequestClose() = 0;

protected:
    ~ICommandLineTarget() = default;
};

// Splits a line into words by the platform's command-line rules and parses
// them against the shell's fourteen options. A line the option
// library refuses (an unknown or ambiguous option, a missing value, a second
// value) is logged at level 3 with a text of the shell's own that names the
// option, and gives no effects.
// From a line of another source "setrootpath" and a "settracefile" path that
// leaves the device are dropped, each logged at level 3.
ParsedCommandLine ParseCommandLine(std::u16string_view line, CommandLineSource source,
                                   const boost::intrusive_ptr<Log::IScopedLog>& log);

void ApplyCommandLine(const ParsedCommandLine& parsed, ICommandLineTarget& target);

// The line a WM_COPYDATA record carries: its UTF-16 units, at any alignment,
// up to the first zero unit or the end of the record, whichever comes first
// (an odd last byte is not a unit). Empty for a record without data.
Bstrlib::BString CommandLineFromCopyData(const COPYDATASTRUCT& record);

// The test line other programs leave in the registry (HKEY_CURRENT_USER
// "Software\NTQ", value "VeltraTestCommandLine"): false unless it is a
// string of at most kTestCommandLineUnits units, terminator included.
inline constexpr DWORD kTestCommandLineUnits = 100000;
bool ReadTestCommandLine(Bstrlib::BString& line);

}  // namespace Veltra
