// Decoding of the base64 text that XML packages use for binary payloads.
#pragma once

// Decodes `count` units of text into out and returns the number of bytes
// written, never more than capacity and never reading past count units.
// Units outside the RFC 4648 alphabet and "=" (spaces, line breaks) are
// skipped. A group of four gives three bytes, two when it ends in "=", one
// when it ends in "==". An incomplete last group gives the whole bytes its
// units before any "=" carry: two units one byte, three units two bytes, a
// lone unit nothing. When out fills up, decoding stops there.
unsigned Base64Decode(const char16_t* text, unsigned count, char* out, unsigned capacity);
