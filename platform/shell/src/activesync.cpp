/*
 * Keeps a synchronizing flag in the registry and applies XML provisioning documents to it. A
 * document is recorded, parsed, checked as a whole, processed if the flags ask for it, and
 * returned as text in which the answered queries have become parms. A top-level characteristic of
 * a type other than Sync is refused. The recorded documents and a failure code set in advance are
 * shared between calls; one mutex guards the record and lets one call at a time process.
 */
#include "platform/activesync.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/utf.h"

namespace {

constexpr char16_t kSyncState[] = u"System\\State\\ActiveSync";
constexpr char16_t kProvisioningKey[] = u"Comm\\Provisioning";
constexpr UINT kValueUnits = 1024;

// While this holds a failure code, DMProcessConfigXML returns it before parsing; a success code
// lets calls through.
std::atomic<HRESULT> g_failure{S_OK};
std::mutex g_mutex;
std::vector<std::u16string> g_documents;  // guarded by g_mutex

using Node = rapidxml::xml_node<char>;
using Document = rapidxml::xml_document<char>;

// A missing attribute and an empty one both give the empty string, so Valid refuses both with one
// test.
std::string Attribute(const Node* node, const char* name) {
    const rapidxml::xml_attribute<char>* attribute = node->first_attribute(name);
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

bool Named(const Node* node, const char* name) {
    return node->name_size() == std::strlen(name) && std::memcmp(node->name(), name, node->name_size()) == 0;
}

// Checks a characteristic and everything below it before anything is kept.
bool Valid(const Node* characteristic) {
    if (Attribute(characteristic, "type").empty()) return false;
    for (const Node* child = characteristic->first_node(); child; child = child->next_sibling()) {
        if (Named(child, "characteristic")) {
            if (!Valid(child)) return false;
        } else if ((Named(child, "parm") || Named(child, "parm-query")) && Attribute(child, "name").empty()) {
            return false;
        }
    }
    // Text and elements of other names pass here, and Process skips them as well.
    return true;
}

// Keeps the parms and answers the queries of a characteristic whose registry
// key is `key`.
void Process(Document& document, Node* characteristic, const std::u16string& key) {
    for (Node* child = characteristic->first_node(); child; child = child->next_sibling()) {
        const std::u16string name = platform::Utf8ToUtf16(Attribute(child, "name"));
        if (Named(child, "characteristic")) {
            // Nesting becomes the key path: type "A" inside the Sync characteristic is kept under
            // Comm\Provisioning\Sync\A.
            Process(document, child, key + u"\\" + platform::Utf8ToUtf16(Attribute(child, "type")));
        } else if (Named(child, "parm")) {
            const std::u16string value = platform::Utf8ToUtf16(Attribute(child, "value"));
            RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), value.c_str());
        } else if (Named(child, "parm-query")) {
            // Zeroed, so it reads as an empty string if the call writes nothing to it.
            char16_t value[kValueUnits] = {};
            RegistryGetString(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), value, kValueUnits);
            // The query becomes its own answer in place. Nodes keep pointers, not copies: the
            // literal outlives them, but the converted value is a temporary and must be copied
            // into the document's pool to last until printing.
            child->name("parm");
            child->append_attribute(document.allocate_attribute(
                "value", document.allocate_string(platform::Utf16ToUtf8(value).c_str())));
        }
    }
}

// The caller owns the result, which comes from new[]. The extra unit is for the terminator, which
// u16string::copy does not write.
LPWSTR Copy(const std::u16string& text) {
    auto* copy = new char16_t[text.size() + 1];
    text.copy(copy, text.size());
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

HRESULT ActiveSyncStart() {
    return RegistrySetDWORD(HKEY_LOCAL_MACHINE, kSyncState, u"Synchronizing", 1);
}

HRESULT ActiveSyncStop() {
    return RegistrySetDWORD(HKEY_LOCAL_MACHINE, kSyncState, u"Synchronizing", 0);
}

HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD flags, LPWSTR* xmlOut) {
    if (!xmlIn || !xmlOut) return E_INVALIDARG;
    *xmlOut = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Recorded ahead of the failure test and the parsing, so documents that are then refused
        // are in the record too.
        g_documents.emplace_back(xmlIn);
    }
    if (FAILED(g_failure)) return g_failure;
    std::string text = platform::Utf16ToUtf8(xmlIn);
    // rapidxml parses in place and its nodes point into this buffer, so it has to be writable, end
    // in a zero and outlive the document.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    Document document;
    try {
        document.parse<0>(buffer.data());
    } catch (const rapidxml::parse_error&) {
        return E_INVALIDARG;
    }
    // With parse flags 0 an XML declaration gets no node, so the first node is the root element.
    Node* root = document.first_node();
    if (!root || !Named(root, "wap-provisioningdoc")) return E_INVALIDARG;
    for (const Node* child = root->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        // This loop ends before the first registry write, so a bad second characteristic leaves
        // the first unapplied too. A malformed one gives E_INVALIDARG whatever its type.
        if (!Named(child, "characteristic") || !Valid(child)) return E_INVALIDARG;
        if (Attribute(child, "type") != "Sync") return E_NOTIMPL;
    }
    if (flags & CFGFLAG_PROCESS) {
        // Held over the whole document, so two calls do not mix their writes. The mutex is not
        // recursive: the earlier lock must have ended by here.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (Node* child = root->first_node("characteristic"); child;
             child = child->next_sibling("characteristic"))
            Process(document, child, std::u16string(kProvisioningKey) + u"\\Sync");
    }
    std::string result;
    rapidxml::print(std::back_inserter(result), document);
    *xmlOut = Copy(platform::Utf8ToUtf16(result));
    return S_OK;
}

namespace platform {

void SetConfigXmlFailure(HRESULT failure) {
    g_failure = failure;
}

std::vector<std::u16string> ConfigXmlDocuments() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy is made before the lock is released.
    return g_documents;
}

}  // namespace platform
