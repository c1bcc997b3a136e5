// The music pages' settings, browse stack, helpers and song properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "nuvex/GLESText.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/MusicBrowseStack.h"
#include "veltra/services/tunedeck/MusicConfig.h"
#include "veltra/services/tunedeck/MusicHelper.h"
#include "veltra/services/tunedeck/MusicPropertyInfo.h"

namespace {

using namespace Veltra::Services::Tunedeck;
using Bstrlib::BString;

// The settings as a second process loads them from the registry.
std::vector<std::string> SettingsOfAnotherProcess() {
    // A new process is needed because MusicConfig is one instance per process and keeps what it
    // has loaded. The peer prints one setting per line, so a line's position is its CONFIG_ index.
    int output = -1;
    const pid_t peer = platform::testing::StartOnDeviceRoot(MUSIC_SETTINGS_PEER, {}, &output);
    std::vector<std::string> lines;
    // A peer that did not start gives an empty list. Callers check the size or compare the whole
    // list before they index into it.
    if (peer <= 0) return lines;
    FILE* text = fdopen(output, "r");
    // The longest setting is 259 characters, so a line fits with room to spare. The last
    // character, the newline, is dropped.
    char line[1024];
    while (fgets(line, sizeof line, text)) lines.emplace_back(line, std::strlen(line) - 1);
    // Output is read to its end before waiting for the exit, since a peer blocked on a full pipe
    // would never finish. fclose also closes the descriptor.
    fclose(text);
    EXPECT_EQ(platform::testing::WaitForExit(peer), 0);
    return lines;
}

// The stored value, or "<none>" when there is no REG_SZ value.
std::u16string Stored(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMusicSettingsKey, 0, 0, &key) != ERROR_SUCCESS) return u"<none>";
    // Zero-filled, so the text ends even if the value was stored without a terminator. The size
    // passed in is in bytes, 800 here, not characters.
    char16_t buffer[400] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer;
    const LONG result = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<none>";
}

void Store(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // Creates the key or opens the existing one, so a test can store values before any MusicConfig
    // has written there.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kMusicSettingsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void StoreText(const char16_t* name, const std::u16string& text) {
    // REG_SZ sizes are in bytes and include the terminator: "Jazz" is 5 units, so 10 bytes.
    Store(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Every setting defaults to empty text except the wheel skip value, which is "10".
TEST(MusicConfig, AFreshRegistryGivesTheDefaults) {
    platform::ScopedDeviceRoot fresh;
    std::vector<std::string> expected(CONFIG_STRING_SETTINGS_MAX);
    expected[CONFIG_WHEEL_SKIP_VALUE] = "10";
    EXPECT_EQ(SettingsOfAnotherProcess(), expected);
}

// A value is loaded whole or not at all. The number under "group" has the wrong type, and 260
// characters are one too many, so both settings keep their defaults instead of a converted or cut
// text. 259 characters still load.
TEST(MusicConfig, OnlyTextsThatFitAreLoaded) {
    platform::ScopedDeviceRoot fresh;
    const DWORD number = 5;
    Store(u"group", REG_DWORD, &number, sizeof number);
    StoreText(u"wheel_skip_value", std::u16string(260, u'w'));
    StoreText(u"current_album", std::u16string(259, u'a'));
    StoreText(u"current_genre", u"Jazz");
    const std::vector<std::string> settings = SettingsOfAnotherProcess();
    // Stops here if the peer gave too few lines; the indexing below would otherwise run past the
    // end.
    ASSERT_EQ(settings.size(), 18u);
    EXPECT_EQ(settings[CONFIG_GROUP], "");
    EXPECT_EQ(settings[CONFIG_WHEEL_SKIP_VALUE], "10");
    EXPECT_EQ(settings[CONFIG_CURRENT_ALBUM], std::string(259, 'a'));
    EXPECT_EQ(settings[CONFIG_CURRENT_GENRE], "Jazz");
}

// There is no device root of its own here, and the config instance lives as long as the process,
// so what this test sets is still there for later tests.
TEST(MusicConfig, SetTextsUpTo259CharactersAreKeptAndOutliveTheProcess) {
    MusicConfig& config = MusicConfig::Instance();
    const std::u16string longest(259, u'x');
    config.SetSetting(CONFIG_CURRENT_ARTIST, longest.c_str());
    EXPECT_EQ(config.GetSetting(CONFIG_CURRENT_ARTIST).View(), longest);
    EXPECT_EQ(Stored(u"current_artist"), longest);

    // Neither a text of 260 characters nor a null pointer changes anything: memory and registry
    // both keep the earlier 259.
    config.SetSetting(CONFIG_CURRENT_ARTIST, std::u16string(260, u'y').c_str());
    config.SetSetting(CONFIG_CURRENT_ARTIST, nullptr);
    EXPECT_EQ(config.GetSetting(CONFIG_CURRENT_ARTIST).View(), longest);
    EXPECT_EQ(Stored(u"current_artist"), longest);

    config.SetSetting(CONFIG_WHEEL_SKIP_VALUE, u"5");
    // Setting an empty text stores an empty REG_SZ rather than removing the value, as the last
    // check shows.
    config.SetSetting(CONFIG_CURRENT_PLAYLIST_NAME, u"");
    const std::vector<std::string> settings = SettingsOfAnotherProcess();
    ASSERT_EQ(settings.size(), 18u);
    EXPECT_EQ(settings[CONFIG_CURRENT_ARTIST], std::string(259, 'x'));
    EXPECT_EQ(settings[CONFIG_WHEEL_SKIP_VALUE], "5");
    EXPECT_EQ(Stored(u"current_playlist_name"), u"");
}

// The registry is changed behind the config's back. The scroll value still gives the remembered
// 12, while the play media path is fetched again on each of these reads and gives the new file.
TEST(MusicConfig, OnlyThePlayMediaPathIsReadAgain) {
    MusicConfig& config = MusicConfig::Instance();
    config.SetSetting(CONFIG_CURRENT_SCROLLVALUE, u"12");
    config.SetSetting(CONFIG_ASSIGN_PLAYMEDIA_PATH, u"\\first.mp3");
    StoreText(u"current_scrollvalue", u"99");
    StoreText(u"assign_playmedia_path", u"\\second.mp3");
    EXPECT_EQ(config.GetSetting(CONFIG_CURRENT_SCROLLVALUE), u"12");
    EXPECT_EQ(config.GetSetting(CONFIG_ASSIGN_PLAYMEDIA_PATH), u"\\second.mp3");
}

TEST(MusicConfig, IndexesOutsideTheTableGiveNothingAndWriteNothing) {
    MusicConfig& config = MusicConfig::Instance();
    // A valid write first makes sure the key exists, so that opening it below succeeds.
    config.SetSetting(CONFIG_GROUP, u"kept");
    // The first index past the table, one below it and one far beyond.
    for (int index : {static_cast<int>(CONFIG_STRING_SETTINGS_MAX), -1, 1000}) {
        config.SetSetting(index, u"stray");
        EXPECT_EQ(config.GetSetting(index), u"");
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMusicSettingsKey, 0, 0, &key), ERROR_SUCCESS);
    // Looks through all values under the key, since a stray write could have landed under any
    // name. Both sizes are set anew in each round because RegEnumValue overwrites them with the
    // lengths it found; the name's is in characters, the value's in bytes.
    for (DWORD i = 0;; ++i) {
        char16_t name[64] = {};
        DWORD length = 64;
        char16_t value[300] = {};
        DWORD size = sizeof value;
        if (RegEnumValue(key, i, name, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS)
            break;
        EXPECT_NE(std::u16string(value), u"stray") << platform::Utf16ToUtf8(name);
    }
    RegCloseKey(key);
}

class BrowseStack : public ::testing::Test {
protected:
    // The stack is a single instance shared by the whole process, so it is emptied on both sides
    // of each test.
    void SetUp() override { stack.Clear(); }
    void TearDown() override { stack.Clear(); }

    static boost::intrusive_ptr<MusicBrowseStackData> Entry(const char16_t* value) {
        // The intrusive_ptr adds the first reference itself, so a new entry's own count has to
        // start at 0. The count of 4 checked further down relies on this.
        boost::intrusive_ptr<MusicBrowseStackData> entry(new MusicBrowseStackData);
        entry->SetValue(BString(value));
        return entry;
    }

    MusicBrowseStack& stack = MusicBrowseStack::Instance();
};

TEST_F(BrowseStack, SerializesFromTheBottomAndPopsTheTop) {
    EXPECT_TRUE(stack.GetEmpty());
    EXPECT_EQ(stack.Peek(), nullptr);
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Serialize(), u"");
    // A null entry is ignored, not stored as an empty place.
    stack.Push(nullptr);
    EXPECT_TRUE(stack.GetEmpty());

    const auto a = Entry(u"A");
    const auto b = Entry(u"B");
    const auto c = Entry(u"C");
    // Push gets a bare pointer and the stack takes its own reference. The bottom entry comes first
    // in the serialized text, the top one last.
    for (const auto& entry : {a, b, c}) stack.Push(entry.get());
    EXPECT_EQ(stack.Serialize(), u"A|B|C");
    EXPECT_EQ(stack.Peek(), c);
    EXPECT_EQ(stack.Pop(), c);
    EXPECT_EQ(stack.Serialize(), u"A|B");
    EXPECT_FALSE(stack.GetEmpty());
}

// Pushing X, A, X and popping once returns X and removes both of its places, so only A is left.
TEST_F(BrowseStack, PoppingAnEntryTakesEveryPlaceItHas) {
    auto a = Entry(u"A");
    auto x = Entry(u"X");
    for (const auto& entry : {x, a, x}) stack.Push(entry.get());
    // The test's reference and two of the stack.
    EXPECT_EQ(x->AddRef(), 4);
    x->Release();
    EXPECT_EQ(stack.Pop(), x);
    EXPECT_EQ(stack.Serialize(), u"A");
    // Down to the test's reference and this probe, so both of the stack's references were
    // released.
    EXPECT_EQ(x->AddRef(), 2);
    x->Release();

    // The stack's reference keeps an entry that everyone else let go of.
    MusicBrowseStackData* kept = a.get();
    a.reset();
    EXPECT_EQ(stack.Peek()->GetValue(), u"A");
    EXPECT_EQ(stack.Pop().get(), kept);
    EXPECT_TRUE(stack.GetEmpty());
}

TEST(MusicHelper, SmallServicesOfTheMusicPages) {
    // Minutes are not carried into hours, so 3600 seconds is 60:00. Seconds always have two digits
    // here, minutes have no leading zero.
    EXPECT_EQ(MusicHelper::FormatTime(125), u"2:05");
    EXPECT_EQ(MusicHelper::FormatTime(59), u"0:59");
    EXPECT_EQ(MusicHelper::FormatTime(3600), u"60:00");
    // Quotients are cut towards zero: -7 / 2 is -3 and 6 / -4 is -1, where rounding down would
    // give -4 and -2.
    const std::vector<std::tuple<int, int, int>> quotients{{7, 2, 3}, {-7, 2, -3}, {6, -4, -1}, {0, 9, 0}};
    for (const auto& [a, b, q] : quotients) EXPECT_EQ(MusicHelper::IntDevide(a, b), q);
    using corvane::fixed;
    EXPECT_EQ(MusicHelper::LogicAnd(fixed::FromRaw(6 << 16), fixed::FromRaw(3 << 16)).Raw(), 2 << 16);
    // The raw values are 6.75 and 3.5 in 16.16 form. Fractions are dropped before the AND, 6 & 3 =
    // 2; an AND of the raw bits would give 0x28000, which is 2.5.
    EXPECT_EQ(MusicHelper::LogicAnd(fixed::FromRaw(0x6C000), fixed::FromRaw(0x38000)).Raw(), 2 << 16);
    // A zero divisor or an empty range is reported as an exception, not left to the integer
    // division.
    EXPECT_THROW(MusicHelper::IntDevide(7, 0), std::invalid_argument);
    EXPECT_THROW(MusicHelper::Random(0), std::invalid_argument);
    for (int i = 0; i < 20; ++i) {
        const int value = MusicHelper::Random(3);
        EXPECT_TRUE(value >= 0 && value < 3) << value;
    }

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\My Music\\a.mp3", "mp3"));
    EXPECT_TRUE(MusicHelper::FileExists(BString(u"\\My Music\\a.mp3")));
    // A folder counts as existing too, not just a file.
    EXPECT_TRUE(MusicHelper::FileExists(BString(u"\\My Music")));
    MusicHelper::DeleteFile(BString(u"\\My Music\\a.mp3"));
    EXPECT_FALSE(MusicHelper::FileExists(BString(u"\\My Music\\a.mp3")));
    // Deleting a file that is already gone must pass quietly.
    MusicHelper::DeleteFile(BString(u"\\My Music\\a.mp3"));
}

TEST(MusicHelper, RetailMessagesGoToTheDebugOutputCutToOneLine) {
    platform::DebugCapture capture;
    MusicHelper::RetailMsg(BString(u"playing \u00e9"));
    // The prefix takes 5 characters and the line end 2, so 248 of the 300 remain and the line is
    // 255 long. The cut text still gets its line end.
    MusicHelper::RetailMsg(BString(std::u16string(300, u'z')));
    const std::vector<std::u16string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"[MG] playing \u00e9\r\n");
    EXPECT_EQ(lines[1], u"[MG] " + std::u16string(248, u'z') + u"\r\n");
}

TEST(MusicHelper, StringWidthsGrowWithTheTextAndWithBold) {
    // The font is read from the host and copied to the device root, since the node finds it by a
    // device path.
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::stringstream bytes;
    bytes << font.rdbuf();
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Fonts\\DejaVuSans.ttf", bytes.str()));
    nuvex::GLESText node;
    node.GetFontPath().Set(BString(u"\\Fonts\\DejaVuSans.ttf"));
    // Sizes are given as raw values, 20 here and 40 later, without the 16-bit shift used for
    // LogicAnd.
    node.GetFontSize().Set(corvane::fixed::FromRaw(20));
    const int one = MusicHelper::GetStringWidth(node, BString(u"Music"));
    const int two = MusicHelper::GetStringWidth(node, BString(u"Music Music"));
    EXPECT_GT(one, 20);
    EXPECT_GT(two, one);
    EXPECT_EQ(MusicHelper::GetStringWidth(node, BString(u"")), 0);
    node.GetBold().Set(true);
    EXPECT_GT(MusicHelper::GetStringWidth(node, BString(u"Music")), one);
    node.GetFontSize().Set(corvane::fixed::FromRaw(40));
    // Twice the size should give about twice the width; the 4 allows for rounding in glyph widths.
    EXPECT_GT(MusicHelper::GetStringWidth(node, BString(u"Music")), 2 * one - 4);
}

// The name starts after the last backslash, so a location ending in one gives an empty name. A
// backslash in first place does not count as a separator: "\a.mp3" keeps it.
TEST(MusicPropertyInfo, TheFileNameIsTheLocationsLastPart) {
    const std::vector<std::pair<const char16_t*, const char16_t*>> cases{
        {u"\\My Music\\a.mp3", u"a.mp3"}, {u"a.mp3", u"a.mp3"}, {u"\\a.mp3", u"\\a.mp3"},
        {u"\\My Music\\", u""},           {u"", u""},           {u"x\\y\\z", u"z"},
    };
    for (const auto& [location, name] : cases) {
        MusicPropertyInfo info;
        info.SetLocation(BString(location));
        EXPECT_EQ(info.GetFilename(), name) << platform::Utf16ToUtf8(location);
    }
}

}  // namespace
