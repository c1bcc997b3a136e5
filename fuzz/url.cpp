// URLs from any text: parsing, rendering, path editing and the relationship
// helpers never fault; a URL is the same location as itself; rendering is
// stable when parsed again; every query name written is its own parameter
// (names that differ are never merged); and popping the root directory
// follows its rule (all leading "\", then all leading "/", go first).
#include "corvane/URL.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "corvane/WebURL.h"

using Bstrlib::BString;
using corvane::URL;
using corvane::WebURL;
using fuzz::Note;

namespace {

std::u16string Text(FuzzedDataProvider& input, size_t units) {
    std::u16string text;
    // Mostly the characters URLs are made of, with any unit now and then.
    static constexpr char16_t kCommon[] = u"ab.\\/:?=&%xy12 ~\x8078";
    while (text.size() < units && input.remaining_bytes() > 0) {
        const uint8_t pick = input.ConsumeIntegral<uint8_t>();
        if (pick < 200) {
            text.push_back(kCommon[pick % (sizeof(kCommon) / sizeof(kCommon[0]) - 1)]);
        } else if (input.remaining_bytes() >= 2) {
            const char16_t unit = input.ConsumeIntegral<char16_t>();
            if (unit) text.push_back(unit);
        }
    }
    return text;
}

BString B(std::u16string_view text) {
    return BString(text);
}

// Exactly one of a < b, b < a and a == b holds for any two texts.
void CheckOrder(const BString& a, const BString& b) {
    const int answers = int(a < b) + int(b < a) + int(a == b);
    if (answers != 1) {
        Note("a", a.View());
        Note("b", b.View());
    }
    FUZZ_CHECK(answers == 1);
    FUZZ_CHECK((a == b) == (a.View() == b.View()));
}

// The query of a text without "://" is everything after its first '?'; each
// '&' piece with a '=' names one parameter.
void CheckParameters(std::u16string_view text) {
    if (text.find(u"://") != std::u16string_view::npos) return;
    URL url{B(text)};
    url.Parse();
    const size_t question = text.find(u'?');
    std::set<std::u16string> names;
    std::vector<BString> keys;
    if (question != std::u16string_view::npos) {
        std::u16string_view rest = text.substr(question + 1);
        while (true) {
            const size_t amp = rest.find(u'&');
            const std::u16string_view piece = rest.substr(0, amp);
            const size_t eq = piece.find(u'=');
            if (eq != std::u16string_view::npos) {
                names.emplace(piece.substr(0, eq));
                keys.push_back(B(piece.substr(0, eq)));
            }
            if (amp == std::u16string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    corvane::URLParameters& parameters = url.GetParametersForSWIG();
    FUZZ_CHECK(parameters.Count() == names.size());
    for (const BString& key : keys) FUZZ_CHECK(parameters.Has(key));
    for (size_t i = 0; i + 1 < keys.size() && i < 16; ++i) CheckOrder(keys[i], keys[i + 1]);
    for (const auto& [key, value] : parameters) FUZZ_CHECK(parameters.GetParameter(key) == value);
}

// PopRootDirectory against its rule, on a URL already parsed.
void CheckPop(URL& url) {
    std::u16string path(url.GetPath().View());
    const size_t back = path.find_first_not_of(u'\\');
    path.erase(0, back == std::u16string::npos ? path.size() : back);
    const size_t slash = path.find_first_not_of(u'/');
    path.erase(0, slash == std::u16string::npos ? path.size() : slash);
    const size_t separator = path.find_first_of(u"\\/");
    std::u16string expected, rest;
    if (separator != std::u16string::npos) {
        expected = path.substr(0, separator);
        rest = path.substr(separator + 1);
    } else if (path.find(u'.') == std::u16string::npos) {
        expected = path;
    } else {
        rest = std::u16string(url.GetPath().View());
    }
    const BString before = url.GetPath();
    const BString popped = url.PopRootDirectory();
    if (popped.View() != expected || url.GetPath().View() != rest) {
        Note("path", before.View());
        Note("popped", popped.View());
        Note("left", url.GetPath().View());
    }
    FUZZ_CHECK(popped.View() == expected);
    FUZZ_CHECK(url.GetPath().View() == rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::u16string first = Text(input, input.ConsumeIntegralInRange<size_t>(0, 200));
    const std::u16string second = Text(input, input.ConsumeIntegralInRange<size_t>(0, 200));

    CheckOrder(B(first), B(second));
    CheckParameters(first);

    URL a{B(first)};
    URL b{B(second)};
    FUZZ_CHECK(URL::GetRelationship(a, a) == corvane::URLRelationships_Same);
    URL::GetRelationship(a, b);

    // Rendering again what was rendered gives the same text (with its
    // prefix: a custom scheme's path may hold "://" itself).
    for (int parts : {corvane::URLParts_None, corvane::URLParts_Parameters}) {
        const BString once = URL(a).ToString(corvane::URLParts(parts));
        const BString twice = URL(once).ToString(corvane::URLParts(parts));
        if (!(once == twice)) {
            Note("text", first);
            Note("once", once.View());
            Note("twice", twice.View());
        }
        FUZZ_CHECK(once == twice);
    }
    a.GetCustomProtocolName();

    try {
        URL::MakeAbsolute(a, b);
    } catch (const std::runtime_error&) {
    }
    try {
        URL::MakeRelative(a, b);
    } catch (const std::runtime_error&) {
    }

    URL edited(a);
    edited.Parse();
    for (size_t i = 0; i <= first.size() + 1 && edited.GetType() != corvane::URLType_Empty; ++i) {
        const BString before = edited.GetPath();
        CheckPop(edited);
        if (edited.GetPath() == before) break;
    }
    URL path(a);
    BString name;
    path.GetFileName(name);
    path.RemoveFileName();
    path.AppendToPath(B(second));
    path.PushRootDirectory(B(second));
    path.ToString();

    WebURL web{B(first)};
    web.GetServer();
    web.GetUsername();
    web.GetPassword();
    web.GetPort();
    web.GetPath();
    web.GetLocation();
    web.ToString();
    web.SetType(corvane::URLType_Relative);
    web.ToString();
    return 0;
}
