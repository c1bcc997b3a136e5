// Reading and parsing a document file, shared by the node and table forms,
// and the conversion of the parser's UTF-8 text back to UTF-16.
#pragma once

#include <cstddef>
#include <memory>

#include "corvane/XmlDocument.h"

namespace corvane::detail {

// The parsed document of the file at url, or null when the file cannot be
// read, has no UTF-16 byte-order mark or does not parse.
std::shared_ptr<XmlDocumentHolder> LoadXmlDocument(URL url);

BString XmlText(const char* text, std::size_t size);

}  // namespace corvane::detail
