/*
 * Turns a command line into a list of effects and carries them out on a target. ParseCommandLine
 * splits the line, lets Boost.Program_options match the words against OptionTable and keeps the
 * values in parsed.options; CollectEffects derives parsed.effects from them, and ApplyCommandLine
 * replays that list on an ICommandLineTarget. Parsing is all or nothing: one refused option leaves
 * an error text and no effects. The source decides whether options that touch folders and files
 * are honoured. CommandLineFromCopyData and ReadTestCommandLine obtain a line from a message
 * record and from the registry.
 */
#include "veltra/CommandLine.h"

#include <boost/program_options.hpp>
#include <cstring>
#include <exception>

#include "Trace.h"
#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/utf.h"

namespace po = boost::program_options;

namespace Veltra {

namespace {

using Bstrlib::BString;
using Input::Trace;

// A switch that may be given more than once: it counts once.
class RepeatableSwitch : public po::value_semantic {
public:
    std::string name() const override { return std::string(); }
    // With no tokens allowed the library refuses "--home=1" and leaves a word that follows the
    // switch alone.
    unsigned min_tokens() const override { return 0; }
    unsigned max_tokens() const override { return 0; }
    bool is_composing() const override { return true; }
    bool is_required() const override { return false; }
    // Overwrites what is stored, where the library's own typed values throw on a second
    // occurrence. The stored bool is neither a string nor a list, so ValuesOf gives an empty list
    // for a switch.
    void parse(boost::any& store, const std::vector<std::string>&, bool) const override { store = true; }
    // Without a default an absent switch stays out of the map, so CollectEffects can go by its
    // presence alone.
    bool apply_default(boost::any&) const override { return false; }
    void notify(const boost::any&) const override {}
};

// CollectEffects compares with these names, so both must change together. The parser also takes an
// unambiguous prefix: "--sw" means switchtopage, while "--set" fits four options and is refused. A
// new name can therefore make a prefix ambiguous that worked before.
po::options_description OptionTable() {
    po::options_description table("Allowed options", 80);
    const auto text = [] { return po::value<std::string>(); };
    // The table takes ownership of the raw pointer.
    const auto flag = [] { return new RepeatableSwitch; };
    // Of the options with text, only setting takes several words and may be repeated, its words
    // gathering in one list; the others take one value, once.
    table.add_options()                                             //
        ("switchtopage", text(), "Navigate to the specified page")  //
        ("uimode", text(),
         "Switch UI modes. Valid values are 'Normal', 'NoFrameworkUI', and 'Fullscreen'")               //
        ("setrootpath", text(), "Sets the root path where we will search for packages and page files")  //
        ("setting", po::value<std::vector<std::string>>()->multitoken()->composing(),
         "Set application settings, settingName=settingValue settingName2=settingValue2")  //
        ("enabletrace", flag(),
         "Enables tracing... Use --settracefile if tracing to file is desired, otherwise trace will only be "
         "sent "
         "to OutputDebugString")                       //
        ("disabletrace", flag(), "Disables tracing.")  //
        ("settracefile", text(),
         "Sets the path of a file in which trace messages will be logged if enabled.")                    //
        ("settracesocket", text(), "Sets the ip address and port to connect to to send trace messages.")  //
        ("back", flag(), "Navigates back on in the history stack.")                                       //
        ("close", flag(), "Closes Veltra.")                                                               //
        ("home", flag(), "Navigates Veltra to its Home.")                                                 //
        ("pushontohistory", text(), "Adds history entry to the history stack")                            //
        ("hide", text(), "Hides a veltra page")                                                           //
        ("show", text(), "Shows a veltra page");
    return table;
}

BString ToBString(const std::string& utf8) {
    const std::u16string text = platform::Utf8ToUtf16(utf8);
    return BString(text.data(), static_cast<int>(text.size()));
}

// One value for a text option, the words in the order given for setting, and none for a switch.
std::vector<BString> ValuesOf(const po::variable_value& value) {
    if (const auto* one = boost::any_cast<std::string>(&value.value())) return {ToBString(*one)};
    std::vector<BString> values;
    if (const auto* many = boost::any_cast<std::vector<std::string>>(&value.value())) {
        for (const std::string& word : *many) values.push_back(ToBString(word));
    }
    return values;
}

CommandLineEffect Effect(CommandLineEffectKind kind, const BString& text = BString(),
                         const BString& value = BString(), int number = 0) {
    return CommandLineEffect{kind, text, value, number};
}

// Case is ignored. Any other text, "Normal" included, gives mode 0.
int UiModeOf(const BString& text) {
    if (platform::FoldedEqual(text.View(), u"noframeworkui")) return 1;
    if (platform::FoldedEqual(text.View(), u"fullscreen")) return 2;
    return 0;
}

// An empty path is refused before the conversion is tried. Only the success of the conversion
// matters here; the host path is dropped.
bool InsideDevice(const BString& path) {
    std::string host;
    return path.View().size() > 0 && platform::DevicePathToHost(path.View(), host);
}

// The value handlers of the options given, in the order of their names, then
// the switches: disabling the trace after enabling it, so that a line asking
// for both leaves it off, and navigating home last.
void CollectEffects(ParsedCommandLine& parsed, CommandLineSource source,
                    const boost::intrusive_ptr<Log::IScopedLog>& log) {
    using Kind = CommandLineEffectKind;
    auto& effects = parsed.effects;
    for (const auto& [name, values] : parsed.options) {
        const BString value = values.empty() ? BString() : values.front();
        if (name == "pushontohistory") {
            effects.push_back(Effect(Kind::PushOntoHistory, value));
        } else if (name == "setrootpath") {
            // Only the shell's own line may move the root path; the refusal is logged and the
            // line's other effects still run.
            if (source == CommandLineSource::Own)
                effects.push_back(Effect(Kind::SetRootPath, value));
            else
                Trace(log, 3, "ParseCommandLine: setrootpath refused from another program's command line");
        } else if (name == "setting") {
            for (const BString& word : values) {
                // Splits at the first equals sign, so "x=y=z" sets x to "y=z". A word without one
                // is skipped, and the remaining words are still used.
                const std::u16string_view text = word.View();
                const size_t equals = text.find(u'=');
                if (equals == std::u16string_view::npos) continue;
                effects.push_back(
                    Effect(Kind::SetSetting, BString(text.data(), static_cast<int>(equals)),
                           BString(text.data() + equals + 1, static_cast<int>(text.size() - equals - 1))));
            }
        } else if (name == "settracefile") {
            // Another program may name a trace file as long as its path maps into the device.
            if (source == CommandLineSource::Own || InsideDevice(value))
                effects.push_back(Effect(Kind::SetTraceFile, value));
            else
                Trace(log, 3, "ParseCommandLine: settracefile refused outside the device: ", value);
        } else if (name == "settracesocket") {
            effects.push_back(Effect(Kind::ConnectTraceSocket));
        } else if (name == "switchtopage") {
            effects.push_back(Effect(Kind::SwitchToPage, value));
        } else if (name == "uimode") {
            effects.push_back(Effect(Kind::SetUiMode, BString(), BString(), UiModeOf(value)));
        }
    }
    // The order of this table is the order in which the switches take effect, whatever their order
    // on the line.
    const std::pair<const char*, Kind> switches[] = {{"enabletrace", Kind::EnableTrace},
                                                     {"disabletrace", Kind::DisableTrace},
                                                     {"back", Kind::NavigateBack},
                                                     {"close", Kind::RequestClose},
                                                     {"home", Kind::NavigateHome}};
    for (const auto& [name, kind] : switches) {
        if (parsed.options.count(name)) effects.push_back(Effect(kind));
    }
}

// The refusal in words of our own, from the option's name: the library builds
// its texts by replacing placeholders until none is left, which never ends
// when the caller's text holds one ("--%canonical_option%"), so its what() is
// never asked for.
std::string Refusal(const po::error& e) {
    // The name goes in with a leading space and quotes, or not at all, so each text below reads
    // well either way.
    const auto* named = dynamic_cast<const po::error_with_option_name*>(&e);
    const std::string option = named ? " '" + named->get_option_name() + "'" : std::string();
    if (dynamic_cast<const po::unknown_option*>(&e)) return "unrecognised option" + option;
    if (dynamic_cast<const po::ambiguous_option*>(&e)) return "ambiguous option" + option;
    if (dynamic_cast<const po::multiple_occurrences*>(&e)) return "option" + option + " given more than once";
    if (dynamic_cast<const po::multiple_values*>(&e))
        return "multiple values not allowed for option" + option;
    // "--switchtopage" without a value is a missing parameter, "--home=1" an extra one.
    if (const auto* syntax = dynamic_cast<const po::invalid_syntax*>(&e)) {
        switch (syntax->kind()) {
            case po::invalid_syntax::missing_parameter:
                return "missing value for option" + option;
            case po::invalid_syntax::extra_parameter:
                return "option" + option + " takes no value";
            default:
                return "malformed option" + option;
        }
    }
    return "refused option" + option;
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::u16string_view line, CommandLineSource source,
                                   const boost::intrusive_ptr<Log::IScopedLog>& log) {
    ParsedCommandLine parsed;
    // Stays true until the values are copied, so an exception at any step before that ends in the
    // refusal below.
    bool refused = true;
    try {
        std::vector<std::string> words;
        for (const std::u16string& word : platform::SplitCommandLine(line))
            words.push_back(platform::Utf16ToUtf8(word));
        const po::options_description table = OptionTable();
        po::variables_map map;
        // The parser is given the words alone and expects no program name among them. A word that
        // belongs to no option is passed over by store, so "stray --home" still navigates home.
        po::store(
            po::command_line_parser(words).options(table).style(po::command_line_style::default_style).run(),
            map);
        for (const auto& [name, value] : map) parsed.options[name] = ValuesOf(value);
        refused = false;
    } catch (const po::error& e) {
        // This handler must come before the one for std::exception, a base of po::error, or the
        // library would be asked for the text that Refusal avoids.
        parsed.error = Refusal(e);
    } catch (const std::exception& e) {
        parsed.error = e.what();
    }
    if (refused) {
        // The copying may have stopped halfway, so what it left is dropped. No effects exist yet
        // at this point.
        parsed.options.clear();
        Trace(log, 3, "ParseCommandLine: ", parsed.error.c_str());
        return parsed;
    }
    parsed.accepted = true;
    CollectEffects(parsed, source, log);
    return parsed;
}

// Runs the effects strictly in list order and does not look at accepted: a refused line has an
// empty list and so calls nothing. Each kind reads only the fields that CollectEffects filled for
// it.
void ApplyCommandLine(const ParsedCommandLine& parsed, ICommandLineTarget& target) {
    using Kind = CommandLineEffectKind;
    for (const CommandLineEffect& effect : parsed.effects) {
        switch (effect.kind) {
            case Kind::PushOntoHistory:
                target.PushOntoHistory(effect.text);
                break;
            case Kind::SetRootPath:
                target.SetApplicationFolder(effect.text);
                break;
            case Kind::SetSetting:
                target.SetStringValue(effect.text, effect.value);
                break;
            case Kind::SetTraceFile:
                target.SetTraceFile(effect.text);
                break;
            case Kind::ConnectTraceSocket:
                target.ConnectTraceSocket();
                break;
            case Kind::SwitchToPage:
                target.SwitchToPage(effect.text);
                break;
            case Kind::SetUiMode:
                target.SetUiMode(effect.number);
                break;
            case Kind::EnableTrace:
                target.EnableTrace(true);
                break;
            case Kind::DisableTrace:
                target.EnableTrace(false);
                break;
            case Kind::NavigateBack:
                target.NavigateBack();
                break;
            case Kind::RequestClose:
                target.RequestClose();
                break;
            case Kind::NavigateHome:
                target.NavigateHome();
                break;
        }
    }
}

// The sender's bytes may lie at any address: each unit is copied out.
BString CommandLineFromCopyData(const COPYDATASTRUCT& record) {
    if (!record.lpData) return BString();
    const auto* bytes = static_cast<const unsigned char*>(record.lpData);
    std::u16string text;
    // cbData counts bytes, and only whole units are read: of 7 bytes the units at 0, 2 and 4 are
    // taken and the last byte is ignored. The bound also ends a text that has no terminating zero.
    for (DWORD at = 0; at + sizeof(char16_t) <= record.cbData; at += sizeof(char16_t)) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes + at, sizeof unit);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return BString(std::u16string_view(text));
}

// Answers false and leaves line untouched when the key or value is missing, the value is not a
// REG_SZ or it does not fit the buffer.
bool ReadTestCommandLine(BString& line) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // A string fills the buffer at most, and c_str ends it in any case.
    std::u16string buffer(kTestCommandLineUnits, u'\0');
    // The size goes in as bytes, not units, and bounds what the query may write.
    DWORD type = REG_NONE, size = kTestCommandLineUnits * sizeof(char16_t);
    const LONG result = RegQueryValueEx(key, u"VeltraTestCommandLine", nullptr, &type,
                                        reinterpret_cast<BYTE*>(buffer.data()), &size);
    // Closed before the result is judged, so that every way out from here has released the key.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return false;
    line = BString(buffer.c_str());
    return true;
}

}  // namespace Veltra
