/*
 * Turns an XML configuration tree into Veltra objects. DeserializeConfiguration goes through one
 * node's children, builds an object for each, lets it read its attributes through a reader on its
 * own node, and hands it to the receiver. Objects that call back into DeserializeConfiguration
 * while reading, as pages and page groups do, make this recursive. A missing required attribute
 * throws, which abandons the whole read unless a caller catches it.
 */
#include "veltra/VeltraDeserializer.h"

#include <climits>
#include <stdexcept>

#include "veltra/ComponentReference.h"
#include "veltra/Dialog.h"
#include "veltra/DialogManager.h"
#include "veltra/Navigation.h"
#include "veltra/Page.h"
#include "veltra/PageGroup.h"
#include "veltra/PreloadImage.h"

using Bstrlib::BString;
using corvane::URL;

namespace {

// Indexed by kind, so the order must match the enumeration. The names are also the XML element
// names searched for; a new kind needs an entry here and a case in Build.
constexpr const char16_t* kElementNames[ConfigurationElementKind_Count] = {
    u"ComponentReference", u"Page",          u"PageGroup",    u"Navigation",
    u"Application",        u"DialogManager", u"Dialog",       u"DialogGroup",
    u"DialogItem",         u"SimpleDialog",  u"PreloadImage",
};

// The object an element of kind becomes; null for the Application's kind.
std::unique_ptr<IConfigurationElement> Build(ConfigurationElementKind kind) {
    switch (kind) {
        case ConfigurationElementKind_ComponentReference:
            return std::make_unique<Veltra::ComponentReference>();
        case ConfigurationElementKind_Page:
            return std::make_unique<Veltra::Page>();
        case ConfigurationElementKind_PageGroup:
            return std::make_unique<Veltra::PageGroup>();
        case ConfigurationElementKind_Navigation:
            return std::make_unique<Veltra::Navigation>();
        case ConfigurationElementKind_DialogManager:
            return std::make_unique<Veltra::DialogManager>();
        case ConfigurationElementKind_Dialog:
            return std::make_unique<Veltra::Dialog>();
        case ConfigurationElementKind_DialogGroup:
            return std::make_unique<Veltra::DialogGroup>();
        case ConfigurationElementKind_DialogItem:
            return std::make_unique<Veltra::DialogItem>();
        case ConfigurationElementKind_SimpleDialog:
            return std::make_unique<Veltra::SimpleDialog>();
        case ConfigurationElementKind_PreloadImage:
            return std::make_unique<Veltra::PreloadImage>();
        default:
            return nullptr;
    }
}

[[noreturn]] void Fail() {
    throw std::runtime_error(kDeserializationError);
}

// A decimal number at the start of text, after blanks, with an optional
// sign; digits beyond the 32-bit range hold at its end. Trailing characters
// do not count. False when no digit leads.
bool ParseLeadingInteger(const BString& text, unsigned& value) {
    const std::u16string_view s = text.View();
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // The caller's value is left untouched on this path.
    if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return false;
    long long magnitude = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        // Growth stops once the number passes INT_MAX, so long long cannot overflow, while the
        // loop still consumes the remaining digits. For 99999999999 it stops at 9999999999, which
        // is then held at 2147483647.
        if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (s[i] - u'0');
    }
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) signedValue = INT_MAX;
    if (signedValue < INT_MIN) signedValue = INT_MIN;
    // A negative number is passed on wrapped: " -12abc" gives -12, stored as 4294967284.
    value = static_cast<unsigned>(static_cast<int>(signedValue));
    return true;
}

}  // namespace

// Takes a plain int and returns null for a number outside the enumeration, so callers must test
// the result.
const char16_t* GetConfigurationElementName(int kind) {
    if (kind < 0 || kind >= ConfigurationElementKind_Count) return nullptr;
    return kElementNames[kind];
}

IConfigurationReader::~IConfigurationReader() = default;

VeltraDeserializer::VeltraDeserializer(corvane::XmlNode node, Veltra::Services::MachineStatus::Store* store)
    : m_node(std::move(node)), m_store(store) {}

VeltraDeserializer::~VeltraDeserializer() = default;

// Children arrive grouped by kind in enumeration order, not in file order: component references
// come before pages even if the file lists them after. Within one kind the file order holds, which
// decides which of two equal names a receiver meets first.
void VeltraDeserializer::DeserializeConfiguration(IConfigurationElement& receiver) {
    for (int k = 0; k < ConfigurationElementKind_Count; ++k) {
        const auto kind = static_cast<ConfigurationElementKind>(k);
        // Build returns null for this kind and its result is used below without a test, so such an
        // element is passed over.
        if (kind == ConfigurationElementKind_Application) continue;
        const char16_t* const elementName = kElementNames[k];
        for (corvane::XmlNode child = m_node.GetChild(elementName); child.IsValid();
             child = child.GetNextSibling(elementName)) {
            BString name;
            // The result is not checked: an element without a name does not stop the read.
            child.GetStringAttribute(BString(u"Name"), name);
            std::unique_ptr<IConfigurationElement> element = Build(kind);
            // This reader lives for one element only, so the element must not keep a reference to
            // it.
            VeltraDeserializer reader(child, m_store);
            // Attributes must be read before the element is handed over, as a page group files a
            // page under its order on receiving it.
            element->ReadConfiguredElement(reader);
            receiver.AddConfiguredElement(kind, name, std::move(element));
        }
    }
}

// Only a missing attribute fails; one that is present but empty is returned as it is.
BString VeltraDeserializer::ReadRequiredText(const char16_t* name) {
    BString value;
    if (!m_node.GetStringAttribute(BString(name), value)) Fail();
    return value;
}

URL VeltraDeserializer::ReadRequiredURL(const char16_t* name) {
    URL url(ReadRequiredText(name));
    // Stricter than required text: an attribute that is present but gives an empty URL fails too.
    if (url.GetType() == corvane::URLType_Empty) Fail();
    return url;
}

bool VeltraDeserializer::ReadBool(const char16_t* name, bool absent) {
    const corvane::optional<bool> value = m_node.GetAttributeAsBool(BString(name));
    return value ? *value : absent;
}

void VeltraDeserializer::ReadNuvexPath(URL& nuvexPath) {
    nuvexPath = ReadRequiredURL(u"NuvexPath");
}

void VeltraDeserializer::ReadComponentReference(URL& nuvexPath, BString& component, bool& smartComponent) {
    nuvexPath = ReadRequiredURL(u"NuvexPath");
    component = ReadRequiredText(u"Component");
    smartComponent = ReadBool(u"SmartComponent", false);
}

// Order and PackageName are required; the rest fall back to not default, no title, no script and
// visible. An Order of "3abc" reads as 3, while "abc" throws. After a throw the later outputs have
// not been set.
void VeltraDeserializer::ReadPage(unsigned& order, bool& isDefault, BString& packageName, BString& title,
                                  URL& externalScriptPath, bool& visibility) {
    if (!ParseLeadingInteger(ReadRequiredText(u"Order"), order)) Fail();
    isDefault = ReadBool(u"Default", false);
    packageName = ReadRequiredText(u"PackageName");
    // Cleared first, so that a page without a title does not keep the caller's old text.
    title = BString();
    m_node.GetStringAttribute(BString(u"Title"), title);
    BString script;
    m_node.GetStringAttribute(BString(u"ExternalScriptPath"), script);
    externalScriptPath = URL(script);
    visibility = ReadBool(u"Visibility", true);
}

void VeltraDeserializer::ReadPackageName(BString& packageName) {
    packageName = ReadRequiredText(u"PackageName");
}

// Leaves a missing title to the caller through the result, where the required attributes throw.
bool VeltraDeserializer::ReadTitle(BString& title) {
    return m_node.GetStringAttribute(BString(u"Title"), title);
}

void VeltraDeserializer::ReadPath(URL& path) {
    path = ReadRequiredURL(u"Path");
}
