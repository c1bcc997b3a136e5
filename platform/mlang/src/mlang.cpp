/*
 * Answers what a character set's name stands for by searching a fixed table, and converts text in
 * two steps, from source bytes to UTF-16 and from there to the target bytes. Both sides of a
 * conversion first pass through RuntimeCodePage, so the encoding number reported for a name may
 * differ from the code page that does the work. The object keeps nothing between calls. It is
 * reached through a factory that registers itself during static initialization.
 */
#include "platform/mlang.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/case_fold.h"
#include "platform/crt.h"

const CLSID CLSID_CMultiLanguage = {
    0x275C23E2, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};
const IID IID_IMultiLanguage = {0x275C23E1, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};

namespace {

// One row of the table: koi8-r gives family 1251 and encoding 20866. A name must stay under
// MAX_MIMECSET_NAME units, because GetCharsetInfo copies it whole and needs room for the
// terminator.
struct Charset {
    const char16_t* name;
    UINT family;
    UINT encoding;
};

// Character-set names as mail and web pages write them.
constexpr Charset kCharsets[] = {
    {u"utf-8", 65001, 65001},      {u"unicode-1-1-utf-8", 65001, 65001},
    {u"us-ascii", 1252, 20127},    {u"iso-8859-1", 1252, 28591},
    {u"latin1", 1252, 28591},      {u"windows-1252", 1252, 1252},
    {u"iso-8859-2", 1250, 28592},  {u"windows-1250", 1250, 1250},
    {u"iso-8859-5", 1251, 28595},  {u"windows-1251", 1251, 1251},
    {u"koi8-r", 1251, 20866},      {u"cskoi8r", 1251, 20866},
    {u"koi8-u", 1251, 21866},      {u"iso-8859-7", 1253, 28597},
    {u"windows-1253", 1253, 1253}, {u"iso-8859-9", 1254, 28599},
    {u"windows-1254", 1254, 1254}, {u"windows-1255", 1255, 1255},
    {u"windows-1256", 1256, 1256}, {u"windows-1257", 1257, 1257},
    {u"windows-1258", 1258, 1258}, {u"shift_jis", 932, 932},
    {u"shift-jis", 932, 932},      {u"x-sjis", 932, 932},
    {u"ms_kanji", 932, 932},       {u"csshiftjis", 932, 932},
    {u"windows-31j", 932, 932},    {u"iso-2022-jp", 932, 50220},
    {u"csiso2022jp", 932, 50221},  {u"euc-jp", 932, 51932},
    {u"x-euc-jp", 932, 51932},     {u"cseucpkdfmtjapanese", 932, 51932},
    {u"gb2312", 936, 936},         {u"gbk", 936, 936},
    {u"big5", 950, 950},           {u"ks_c_5601-1987", 949, 949},
    {u"euc-kr", 949, 949},
};

// US-ASCII and the ISO Latin sets convert as their Windows families do.
UINT RuntimeCodePage(DWORD encoding) {
    switch (encoding) {
        case 20127:
        case 28591:
            return 1252;
        default:
            return encoding;
    }
}

// The number is mapped before the check, so 28591 is convertible exactly when 1252 is.
bool Convertible(DWORD encoding) {
    return IsValidCodePage(RuntimeCodePage(encoding)) == TRUE;
}

class MultiLanguage final : public platform::ComObject<IMultiLanguage, IID_IMultiLanguage> {
public:
    HRESULT GetCharsetInfo(LPCWSTR charset, MIMECSETINFO* info) override {
        if (!charset || !info) return E_INVALIDARG;
        for (const Charset& known : kCharsets) {
            // The first matching row wins. When none matches, info is left untouched.
            if (!platform::FoldedEqual(charset, known.name)) continue;
            *info = MIMECSETINFO{};
            info->uiCodePage = known.family;
            info->uiInternetEncoding = known.encoding;
            const std::u16string_view name(known.name);
            // The view leaves out the terminator; the zeroed structure supplies it.
            std::copy(name.begin(), name.end(), info->wszCharset);
            return S_OK;
        }
        return E_FAIL;
    }

    HRESULT IsConvertible(DWORD sourceEncoding, DWORD targetEncoding) override {
        // S_FALSE is a success code in COM, so callers must compare with S_OK, as ConvertString
        // does, and not use SUCCEEDED.
        return Convertible(sourceEncoding) && Convertible(targetEncoding) ? S_OK : S_FALSE;
    }

    HRESULT ConvertString(DWORD*, DWORD sourceEncoding, DWORD targetEncoding, const BYTE* source,
                          UINT* sourceSize, BYTE* destination, UINT* destinationSize) override {
        if (!source || !sourceSize || !destinationSize) return E_INVALIDARG;
        if (IsConvertible(sourceEncoding, targetEncoding) != S_OK) return E_FAIL;
        // Empty input is answered here because MultiByteToWideChar returns 0 for a zero length,
        // which would be taken for failure below.
        if (*sourceSize == 0) {
            *destinationSize = 0;
            return S_OK;
        }
        const auto* bytes = reinterpret_cast<LPCSTR>(source);
        const int in = static_cast<int>(*sourceSize);
        const UINT from = RuntimeCodePage(sourceEncoding);
        const UINT to = RuntimeCodePage(targetEncoding);
        // The first call only counts UTF-16 units. MB_ERR_INVALID_CHARS makes malformed bytes fail
        // here instead of being replaced.
        const int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, bytes, in, nullptr, 0);
        if (units <= 0) return E_FAIL;
        std::u16string text(static_cast<size_t>(units), u'\0');
        MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, bytes, in, text.data(), units);
        // With an explicit length no terminator is counted: KOI8-R bytes F6 D6 become two units,
        // then two bytes in 1251, so size is 2.
        const int size = WideCharToMultiByte(to, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return E_FAIL;
        if (!destination) {
            *destinationSize = static_cast<UINT>(size);
            return S_OK;
        }
        // Checked before writing, so a short buffer and *destinationSize both stay as they were.
        if (static_cast<UINT>(size) > *destinationSize) return E_FAIL;
        WideCharToMultiByte(to, 0, text.data(), units, reinterpret_cast<LPSTR>(destination), size, nullptr,
                            nullptr);
        *destinationSize = static_cast<UINT>(size);
        return S_OK;
    }
};

HRESULT CreateMultiLanguage(REFIID iid, void** object) {
    auto* language = new MultiLanguage;
    const HRESULT hr = language->QueryInterface(iid, object);
    // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
    // the object alive; after a failed one the object is destroyed here.
    language->Release();
    return hr;
}

// The comma expression runs the registration and then yields true, merely to give the variable a
// value.
[[maybe_unused]] const bool g_registered =
    (platform::RegisterComClass(CLSID_CMultiLanguage, &CreateMultiLanguage), true);

}  // namespace
