/*
 * Talks to a separate music program through values under one registry key in HKEY_LOCAL_MACHINE.
 * Commands go out when SetCommand writes a number to the value "command"; what is playing comes
 * back through members bound to values of the same key and through direct reads of "available",
 * "duration" and "position". The play, pause, skip and load methods all end in SetCommand, so
 * their true means that the command was stored, not that the music program has acted on it.
 * LaunchAudio and IsAduioEngin deal with the program itself instead of the key.
 */
#include "veltra/services/launcher/PlayerController.h"

#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "veltra/services/tunedeck/MusicMailbox.h"

namespace Veltra::Services::Launcher {

namespace {

namespace mailbox = Veltra::Services::Tunedeck;
using Veltra::Services::MachineStatus::RegistryValue;

// A value that cannot be read comes back as 0, so callers cannot tell a missing value from a
// stored zero.
DWORD ReadMailboxDWORD(const char16_t* name) {
    DWORD value = 0;
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, mailbox::kMailboxKey, name, &value)) ? value : 0;
}

// Minutes are not split into hours: 125 seconds give 2 and 5, and 3600 give 60 and 0. The format
// must take two numbers, minutes first.
Veltra::Services::MachineStatus::string MinutesAndSeconds(const char16_t* format, DWORD seconds) {
    Veltra::Services::MachineStatus::string text;
    text.format(format, seconds / 60, seconds % 60);
    return text;
}

using TimeValue = RegistryValue<unsigned int, Veltra::Services::MachineStatus::string>;

}  // namespace

PlayerController& PlayerController::Instance() {
    static PlayerController controller;
    return controller;
}

// The value members are built from m_key, and C++ builds members in the order the class declares
// them, not in the order of this list. m_key must therefore stay declared ahead of them.
PlayerController::PlayerController()
    : m_key(new RegistryKey(HKEY_LOCAL_MACHINE, Bstrlib::BString(mailbox::kMailboxKey))),
      Title(m_key, Bstrlib::BString(u"title")),
      ArtistName(m_key, Bstrlib::BString(u"artist")),
      RemainTime(m_key, Bstrlib::BString(u"position"), TimeValue::Converter(&FormatRemainTime)),
      Duration(m_key, Bstrlib::BString(u"duration"), TimeValue::Converter(&FormatDuration)),
      PlayingIndex(m_key, Bstrlib::BString(u"nowplaying_index")),
      Status(m_key, Bstrlib::BString(u"status")) {}

// Fails if the key does not exist yet, since it is opened and not created here. Each way out after
// the open has to close the key.
bool PlayerController::SetCommand(uint16_t code) {
    NKDbgPrintfW(u"+[PlayerController::SetCommand] cmd: %d\r\n", code);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, mailbox::kMailboxKey, 0, 0, &key) != ERROR_SUCCESS) {
        NKDbgPrintfW(u"[PlayerController::SetCommand] <Error> Open registry failed!\r\n");
        return false;
    }
    NKDbgPrintfW(u"[PlayerController::SetCommand] open MY_MUSIC_ENG_INFORMATION_SUBKEY successfully.\r\n");
    // The stored word is what NextCommandWord makes of the code and may differ from it, so a
    // reader of "command" must not expect the bare code.
    const DWORD word = mailbox::NextCommandWord(code);
    if (RegSetValueEx(key, u"command", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word), sizeof word) !=
        ERROR_SUCCESS) {
        NKDbgPrintfW(
            u"[PlayerController::SetCommand] <Error> set registry value failed! Creating the plyaing list "
            u"failed!\r\n");
        RegCloseKey(key);
        return false;
    }
    RegFlushKey(HKEY_LOCAL_MACHINE);
    NKDbgPrintfW(u"[PlayerController::SetCommand] set command to %d (%d)successfully.\r\n", word, code);
    RegCloseKey(key);
    NKDbgPrintfW(u"-[PlayerController::SetCommand] cmd: %d\r\n", code);
    return true;
}

bool PlayerController::LaunchAudio() {
    NKDbgPrintfW(u"+[PlayerController::LaunchAudio]\r\n");
    mailbox::StartMusicProgram();
    // The result comes from this wait alone; the start call before it reports nothing here.
    const bool found = mailbox::WaitForMusicProgram();
    if (found) NKDbgPrintfW(u"[PlayerController::LaunchAudio] Launch audio manage engine successfully\r\n");
    NKDbgPrintfW(u"-[PlayerController::LaunchAudio]\r\n");
    return found;
}

bool PlayerController::Play() {
    NKDbgPrintfW(u"[PlayerController::Play]\r\n");
    return SetCommand(mailbox::TDP_CMD_PLAY);
}

bool PlayerController::Pause() {
    NKDbgPrintfW(u"[PlayerController::Pause]\r\n");
    return SetCommand(mailbox::TDP_CMD_PAUSE);
}

bool PlayerController::PlayNextSong() {
    NKDbgPrintfW(u"[PlayerController::PlayNextSong]\r\n");
    return SetCommand(mailbox::TDP_CMD_FORWARD);
}

bool PlayerController::PlayPreviousSong() {
    NKDbgPrintfW(u"[PlayerController::PlayPreviousSong]\r\n");
    return SetCommand(mailbox::TDP_CMD_REWIND);
}

bool PlayerController::LoadAllSongs() {
    NKDbgPrintfW(u"+[PlayerController::LoadAllSongs]\r\n");
    const bool sent = SetCommand(mailbox::TDP_CMD_START);
    NKDbgPrintfW(u"_[PlayerController::LoadAllSongs] Success? %d\r\n", sent ? 1 : 0);
    return sent;
}

// Bit 0 of "available" stands for a next song and bit 1 for a previous one: 3 means both, 2 only a
// previous one. A missing value reads as 0, so neither is offered.
bool PlayerController::IsNextSong() {
    return (ReadMailboxDWORD(u"available") & 0x1) != 0;
}

bool PlayerController::IsPrevSong() {
    return (ReadMailboxDWORD(u"available") & 0x2) != 0;
}

bool PlayerController::IsAduioEngin() {
    NKDbgPrintfW(u"+[PlayerController::IsAduioEngin]\r\n");
    const bool running = mailbox::IsMusicProgramRunning();
    NKDbgPrintfW(u"-[PlayerController::IsAduioEngin] Exist? %d\r\n", running ? 1 : 0);
    return running;
}

// The value handed in is ignored and both numbers are read afresh. Duration 200 and position 75
// leave 125 seconds, shown as "-2:05".
Veltra::Services::MachineStatus::string PlayerController::FormatRemainTime(const unsigned int&) {
    const DWORD duration = ReadMailboxDWORD(u"duration");
    const DWORD position = ReadMailboxDWORD(u"position");
    // Both numbers are unsigned, so a position past the duration would wrap to a huge remainder;
    // the text is left empty instead. Equal numbers still give "-0:00".
    if (position > duration) return Veltra::Services::MachineStatus::string();
    return MinutesAndSeconds(u"-%d:%02d", duration - position);
}

Veltra::Services::MachineStatus::string PlayerController::FormatDuration(const unsigned int&) {
    return MinutesAndSeconds(u"%d:%02d", ReadMailboxDWORD(u"duration"));
}

}  // namespace Veltra::Services::Launcher
