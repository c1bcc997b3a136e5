// How the shell picks the mail account for a new e-mail: the accounts that
// the phone's message stores name, and whether an enabled Exchange
// (ActiveSync) partnership exists. Each call asks afresh; nothing is kept.
#pragma once

#include "platform/registry.h"

namespace Veltra::Services::Shell {

// The account-name buffer holds at most this many characters, terminator
// included.
constexpr int kMailAccountNamesLength = 512;
// ReadRegistryString's buffer, terminator included.
constexpr int kRegistryStringLength = 260;

// Writes the names of the mail accounts into `buffer`, separated by ",",
// in the order of the store table, and returns how many were written. The
// stores "SMS" and "ActiveSync" are not accounts (compared exactly). A name
// that does not fit in what is left of the buffer is skipped, later ones are
// still tried. Uses at most `capacity` characters, and never more than
// kMailAccountNamesLength; the text is always terminated.
int GetMailAccountNames(char16_t* buffer, int capacity);

// True when a desktop partnership (P1 or P2) or an ActiveSync partner named
// "Microsoft Exchange" (any case) synchronises mail.
bool IsExchangePartnershipEnabled();

// True when the partner's mail engine is enabled ("Enabled" is exactly 1).
// An empty identifier, or one that is not a single key name, names no
// partner.
bool IsActiveSyncPartnerMailEnabled(const char16_t* partnerId);

// Reads a string value into a buffer of kRegistryStringLength characters.
// False when the key cannot be opened; otherwise true, with the buffer
// empty when the value is missing, not a string or too long for it.
bool ReadRegistryString(const char16_t* keyPath, const char16_t* valueName, char16_t* buffer, HKEY root);

}  // namespace Veltra::Services::Shell
