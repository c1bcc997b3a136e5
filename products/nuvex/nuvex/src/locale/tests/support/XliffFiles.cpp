/*
 * Builds small XLIFF texts for tests and writes them to disk, either encoded as UTF-16 in a chosen
 * byte order or byte for byte. Both writers report trouble through gtest assertions, not through a
 * return value.
 */
#include "support/XliffFiles.h"

#include <gtest/gtest.h>

#include "corvane/PathUtils.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace nuvex::testing {

std::string XliffDocument(const std::vector<std::pair<std::string, std::string>>& units) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
        "<xliff version=\"1.2\">\n"
        "  <file original=\"home\" source-language=\"en-us\" datatype=\"plaintext\">\n"
        "    <header/>\n"
        "    <body>\n";
    // Ids and values go in unescaped, so a caller can pass markup or entities and must itself
    // escape a literal "&" or "<".
    for (const auto& [id, value] : units) {
        text += "      <trans-unit id=\"" + id + "\">\n        <source>" + value +
                "</source>\n        <note>ignored</note>\n      </trans-unit>\n";
    }
    text += "    </body>\n  </file>\n</xliff>\n";
    return text;
}

void WriteUtf16File(std::u16string_view devicePath, std::string_view text, ByteOrder order) {
    std::u16string units = platform::Utf8ToUtf16(text);
    // Inserted as a unit before the split into bytes, so the mark follows the chosen order: FF FE
    // for Little, FE FF for Big.
    if (order != ByteOrder::NoMark) units.insert(units.begin(), char16_t{0xFEFF});
    std::string bytes;
    for (char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        // Only Big puts the high byte first; NoMark writes the same order as Little.
        bytes += order == ByteOrder::Big ? high : low;
        bytes += order == ByteOrder::Big ? low : high;
    }
    WriteDeviceFile(devicePath, bytes);
}

void WriteDeviceFile(std::u16string_view devicePath, std::string_view bytes) {
    const std::u16string path(devicePath);
    ASSERT_TRUE(CreateDirectoryRecursive(path.c_str()));
    HANDLE file =
        CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the checks, because a failing ASSERT returns from the function at once and
    // would leave the handle open.
    CloseHandle(file);
    ASSERT_TRUE(ok);
    ASSERT_EQ(written, bytes.size());
}

}  // namespace nuvex::testing
