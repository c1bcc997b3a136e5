// Device paths taken apart and joined: SplitPath writes at most a part and a
// terminator into each 256-unit buffer, and its parts put back together give
// the path; RemoveFileSpec gives the path up to its last separator; PathJoin
// keeps an absolute path and otherwise ends with the relative one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "corvane/PathUtils.h"

using Bstrlib::BString;

namespace {

std::u16string Text(FuzzedDataProvider& input, size_t units) {
    static constexpr char16_t kCommon[] = u"\\/.:Ca";
    std::u16string text;
    while (text.size() < units && input.remaining_bytes() > 0) {
        const uint8_t pick = input.ConsumeIntegral<uint8_t>();
        if (pick < 160) {
            text.push_back(kCommon[pick % 6]);
        } else if (input.remaining_bytes() >= 2) {
            const char16_t unit = input.ConsumeIntegral<char16_t>();
            if (unit) text.push_back(unit);
        }
    }
    return text;
}

bool IsSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

std::u16string_view Part(const std::unique_ptr<char16_t[]>& buffer) {
    const std::u16string_view part(buffer.get());
    FUZZ_CHECK(part.size() < size_t(kSplitPathBufferSize));
    return part;
}

void CheckSplit(const std::u16string& path) {
    std::unique_ptr<char16_t[]> parts[4];
    for (auto& part : parts) {
        part = std::make_unique<char16_t[]>(kSplitPathBufferSize);
        std::fill_n(part.get(), kSplitPathBufferSize, u'#');
    }
    SplitPath(path.c_str(), parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get());
    const std::u16string_view drive = Part(parts[0]), dir = Part(parts[1]), name = Part(parts[2]),
                              ext = Part(parts[3]);
    SplitPath(path.c_str(), nullptr, nullptr, nullptr, nullptr);

    FUZZ_CHECK(drive.empty() || (drive.size() == 2 && drive[1] == u':'));
    FUZZ_CHECK(dir.empty() || IsSeparator(dir.back()));
    FUZZ_CHECK(name.find_first_of(u"\\/") == std::u16string_view::npos);
    // The extension runs to the terminator, past a colon that ends the path.
    FUZZ_CHECK(ext.substr(0, ext.find(u':')).find_first_of(u"\\/.") == std::u16string_view::npos);

    // A path of short parts without a later colon comes back whole.
    const size_t longest = 255;
    if (path.size() <= longest && path.find(u':', drive.size()) == std::u16string::npos) {
        std::u16string joined = std::u16string(drive) + std::u16string(dir) + std::u16string(name);
        FUZZ_CHECK(path.starts_with(joined));
        const std::u16string_view rest = std::u16string_view(path).substr(joined.size());
        FUZZ_CHECK(rest.empty() || (rest[0] == u'.' && rest.substr(1) == ext));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::u16string path = Text(input, input.ConsumeIntegralInRange<size_t>(0, 600));
    const std::u16string relative = Text(input, input.ConsumeIntegralInRange<size_t>(0, 100));

    CheckSplit(path);

    BString directory(u"untouched");
    FUZZ_CHECK(!RemoveFileSpec(nullptr, directory));
    FUZZ_CHECK(directory == BString(u"untouched"));
    FUZZ_CHECK(RemoveFileSpec(path.c_str(), directory));
    const std::u16string_view spec = directory.View();
    FUZZ_CHECK(path.starts_with(spec));
    FUZZ_CHECK(spec.empty() || IsSeparator(spec.back()) || spec.size() == 2);

    BString joined;
    FUZZ_CHECK(PathJoin(BString(std::u16string_view(path)), BString(std::u16string_view(relative)), joined));
    if (!relative.empty() && (relative[0] == u'\\' || (relative.size() >= 2 && relative[1] == u':'))) {
        FUZZ_CHECK(joined.View() == relative);
    } else {
        std::u16string_view tail(relative);
        if (tail.starts_with(u".\\")) tail.remove_prefix(2);
        while (tail.starts_with(u'/')) tail.remove_prefix(1);
        FUZZ_CHECK(joined.View().ends_with(tail));
    }
    return 0;
}
