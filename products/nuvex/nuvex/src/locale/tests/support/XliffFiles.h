// Writes string-table fixtures into the test's device root.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvex::testing {

enum class ByteOrder { Little, Big, NoMark };

// An XLIFF document with one trans-unit per (id, text) pair, as UTF-8 text.
std::string XliffDocument(const std::vector<std::pair<std::string, std::string>>& units);

// Writes text (UTF-8) as UTF-16 in the given byte order, with a byte-order
// mark unless NoMark, creating the folders. Fails the test when it cannot.
void WriteUtf16File(std::u16string_view devicePath, std::string_view text,
                    ByteOrder order = ByteOrder::Little);

// Writes bytes as they are.
void WriteDeviceFile(std::u16string_view devicePath, std::string_view bytes);

}  // namespace nuvex::testing
