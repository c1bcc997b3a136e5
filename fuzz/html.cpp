// HTML mail bodies as senders write them: the converter never faults, gives
// well-formed text without blanks at its ends and no longer than the input,
// and gives the same text however the input is cut into pieces. The
// user-interface language is Japanese, so decimal references are decoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "corvane/RegistryKey.h"
#include "platform/locale.h"
#include "platform/utf.h"
#include "veltra/services/messaging/MailHtml.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseTemporaryDevice();
    RegistryKey key(HKEY_CURRENT_USER, platform::kUILanguageKey);
    if (!key.WriteDWORD(platform::kUILanguageValue, 0x0411)) std::abort();
    return 0;
}

namespace {

using namespace Veltra::Services::Messaging;

Bstrlib::BString InPieces(const char* bytes, size_t size, size_t cut) {
    Bstrlib::BString text;
    Veltra::Services::Messaging::HtmlTokenizer* tokenizer =
        Veltra::Services::Messaging::HtmlTokenizer::Create();
    Veltra::Services::Messaging::MailHtmlSink sink(&text, tokenizer);
    tokenizer->userData = &sink;
    tokenizer->onData = MailHtmlData;
    tokenizer->onStartTag = MailHtmlStartTag;
    tokenizer->onEndTag = MailHtmlEndTag;
    tokenizer->Feed(bytes, cut);
    tokenizer->Flush();
    MailHtmlToText(&sink, bytes + cut, size - cut);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const Bstrlib::BString text = MailHtmlText(bytes, size);
    const std::u16string_view view = text.View();
    if (!platform::IsWellFormedUtf16(view)) {
        fuzz::Note("text", view);
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(view.size() <= size);
    if (!view.empty()) {
        const std::u16string_view blanks = u" \t\n\v\f\r";
        FUZZ_CHECK(blanks.find(view.front()) == std::u16string_view::npos);
        FUZZ_CHECK(blanks.find(view.back()) == std::u16string_view::npos);
    }
    const Bstrlib::BString pieces = InPieces(bytes, size, size / 2);
    if (pieces != text) {
        fuzz::Note("whole", view);
        fuzz::Note("in pieces", pieces.View());
        FUZZ_CHECK(false);
    }
    return 0;
}
