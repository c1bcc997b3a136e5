// Mail sources as senders write them: the MIME reader never faults, its
// outputs do not depend on which of them are asked for, the chosen part is
// text/plain or text/html and never decodes to more bytes than the source
// holds, and the body is well-formed text no longer than those bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/utf.h"
#include "veltra/services/messaging/MimeBody.h"

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Veltra::Services::Messaging::MimeBodySink;
    const ULONG count = static_cast<ULONG>(size);
    Bstrlib::BString body, to(u"kept");
    MimeBodySink both(&to, &body);
    both.Parse(data, count);

    const std::string& type = both.ChosenType();
    FUZZ_CHECK(type.empty() || type == "text/plain" || type == "text/html");
    FUZZ_CHECK(both.ChosenBytes().size() <= size);
    if (type.empty()) FUZZ_CHECK(body.View().empty());
    FUZZ_CHECK(body.View().size() <= both.ChosenBytes().size());
    if (!platform::IsWellFormedUtf16(body.View())) {
        fuzz::Note("body", body.View());
        FUZZ_CHECK(false);
    }

    Bstrlib::BString onlyBody, onlyTo(u"kept");
    MimeBodySink bodySink(nullptr, &onlyBody);
    bodySink.Parse(data, count);
    MimeBodySink toSink(&onlyTo, nullptr);
    toSink.Parse(data, count);
    FUZZ_CHECK(onlyBody == body);
    FUZZ_CHECK(onlyTo == to);
    FUZZ_CHECK(toSink.ChosenType() == type);
    return 0;
}
