// Character sets of message bodies: a charset name to the code page that
// shows it, conversions through the multi-language object, and any code
// page's bytes to UTF-8.
#pragma once

#include <string>
#include <vector>

#include "corvane/BString.h"
#include "platform/types.h"

namespace Veltra::Services::Messaging {

// 65001 for "utf-8" (any case); otherwise the family code page the
// multi-language object gives for the name as it is (932 for every Japanese
// set, 1251 for the KOI8 sets); 0 when it does not know the name.
UINT CodePageFromCharset(const Bstrlib::BString& charset);

// Converts the bytes up to their zero byte from one encoding to another
// code page. False when the pair does not convert, the conversion fails or
// gives nothing; out then holds nothing.
bool ConvertWithMLang(UINT sourceEncoding, UINT targetCodePage, const char* bytes, std::vector<char>& out);

// The code page an HTML body declares, found as the phone's messaging
// program finds it: only when the text holds "content-type", from the first
// "charset" on, the name between the "=" and the next double quote (lower
// case, blanks trimmed) into `charset`. 65001 for "utf-8" and "gb18030"
// (read as UTF-8), else CodePageFromCharset; 0 when it names none.
UINT HtmlCodePage(const char* html, Bstrlib::BString& charset);

// The bytes up to their zero byte as UTF-8. Japanese (932) and Cyrillic
// (1251) text is first brought from the encoding the charset names (JIS,
// EUC, KOI8) to its family code page.
std::string ConvertToUtf8(UINT codePage, const Bstrlib::BString& charset, const char* bytes);

}  // namespace Veltra::Services::Messaging
