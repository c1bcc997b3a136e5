// One-line traces of the services: a wide printf-style message cut to fit a
// 256-character line with its "\r\n", written to the debug output
// (DebugPrint) or through the kernel's debug printf (RetailPrint).
#pragma once

// The longest message a line holds: the line's "\r\n" and terminator take
// the rest.
constexpr int kDebugPrintMessageUnits = 256 - 3;

void DebugPrint(const char16_t* format, ...);
// The formatted line reaches the kernel's printf as text, never as a format.
void RetailPrint(const char16_t* format, ...);
