// The system shell library's calls the Shell service makes. They live in a
// source file of their own: the library's header and the registry's cannot
// meet in one file (each names the registry key type its own way).
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/window.h"

namespace Veltra::Services::Shell::detail {

// Asks the system to close background programs until `bytes` are free.
void CloseBackgroundPrograms(DWORD bytes);
// Shell-executes a program with its parameters; the result is not examined.
void ShellExecuteProgram(HWND owner, const char16_t* file, const char16_t* parameters);
// Opens the contacts' new-contact card.
void ShowNewContact();
// Shows the extended picture picker: true with the chosen path, else false
// with the platform's error.
bool PickFile(HWND owner, const char16_t* initialDirectory, bool allowProtected, std::u16string& path,
              DWORD& error);

}  // namespace Veltra::Services::Shell::detail
