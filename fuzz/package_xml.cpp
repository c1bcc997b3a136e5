// The XML package reader over any bytes, walked as the loaders walk it: the
// document either loads or reads as empty, every getter keeps its output
// when it fails (numbers scanned before a mismatch aside), and the same bytes
// read from a file give the same tree.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "PackageChecks.h"
#include "nuvex/XmlDeserializer.h"
#include "platform/device.h"

namespace {

using namespace fuzz;

// The keys of the names written before a '=' in the UTF-16 text: the
// attribute names, and some noise.
std::vector<uint32_t> AttributeKeys(const uint8_t* data, size_t size) {
    std::vector<uint32_t> keys = CommonKeys();
    std::u16string name;
    for (size_t i = 2; i + 1 < size && keys.size() < CommonKeys().size() + 32; i += 2) {
        const char16_t unit = char16_t(data[i] | data[i + 1] << 8);
        if (unit == u'=' && !name.empty()) {
            keys.push_back(NameHash(name));
            name.clear();
        } else if (unit <= u' ' || unit == u'<' || unit == u'"' || unit == u'\'' || unit == u'/' ||
                   unit == u'>') {
            name.clear();
        } else {
            name.push_back(unit);
        }
    }
    return keys;
}

size_t CountNodes(nuvex::XmlDeserializer& package) {
    DeserializerNodeList top;
    FUZZ_CHECK(package.GetAllNodes(top));
    return top.size();
}

}  // namespace

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nuvex::XmlDeserializer package;
    const bool loaded = package.LoadFromMemory(data, uint32_t(size), BString(u"\\pkg\\"));
    DeserializerNodePtr root;
    FUZZ_CHECK(package.GetRootNode(root) && root && root->GetKey() == 0 && root->GetFormat() == 1);
    if (!loaded) {
        // A refused document has no nodes.
        FUZZ_CHECK(CountNodes(package) == 0);
        return 0;
    }

    const DeserializerNodePtr marker(new nuvex::XmlDeserializerNode(BString(u"\\"), {}, 0));
    FUZZ_CHECK(marker->GetKey() == 0);
    Walk(root, AttributeKeys(data, size), marker, 200);
    CheckDocument(package);

    if (platform::WriteDeviceFile(u"\\pkg\\p.nx", std::string_view((const char*)data, size))) {
        nuvex::XmlDeserializer file;
        FUZZ_CHECK(file.Load(u"\\pkg\\p.nx"));
        FUZZ_CHECK(CountNodes(file) == CountNodes(package));
    }
    return 0;
}
