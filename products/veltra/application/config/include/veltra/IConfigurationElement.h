// The objects built from "veltra.xml" and the reader that builds them: every
// recognised element becomes one object that reads its own attributes through
// a reader and is then handed, with its kind and name, to the object of the
// enclosing element, which keeps it or lets it go.
#pragma once

#include <memory>

#include "corvane/BString.h"
#include "corvane/URL.h"

namespace Veltra::Services::MachineStatus {
class Store;
}

// The element names in the order the reader visits them; the number is the
// kind handed to the receiving object.
enum ConfigurationElementKind : int {
    ConfigurationElementKind_ComponentReference = 0,
    ConfigurationElementKind_Page = 1,
    ConfigurationElementKind_PageGroup = 2,
    ConfigurationElementKind_Navigation = 3,
    // Builds no object: an element of this name below the root is not visited.
    ConfigurationElementKind_Application = 4,
    ConfigurationElementKind_DialogManager = 5,
    ConfigurationElementKind_Dialog = 6,
    ConfigurationElementKind_DialogGroup = 7,
    ConfigurationElementKind_DialogItem = 8,
    ConfigurationElementKind_SimpleDialog = 9,
    ConfigurationElementKind_PreloadImage = 10,
    ConfigurationElementKind_Count = 11,
};

// The element name of a kind ("Page"); null outside the table.
const char16_t* GetConfigurationElementName(int kind);

class IConfigurationElement;

// The text of every failed read: a required attribute missing, a required URL
// empty, an "Order" without a leading number.
inline constexpr char kDeserializationError[] = "deserialization error";

// A reader positioned on one element. Reads throw std::runtime_error
// (kDeserializationError) for a required attribute that is missing.
class IConfigurationReader {
public:
    virtual ~IConfigurationReader();
    // Builds every recognised child element and hands it to receiver.
    virtual void DeserializeConfiguration(IConfigurationElement& receiver) = 0;
    // Required URL "NuvexPath".
    virtual void ReadNuvexPath(corvane::URL& nuvexPath) = 0;
    // "NuvexPath" (required URL), "Component" (required), "SmartComponent"
    // (absent: false).
    virtual void ReadComponentReference(corvane::URL& nuvexPath, Bstrlib::BString& component,
                                        bool& smartComponent) = 0;
    // "Order" (required), "Default" (false), "PackageName" (required),
    // "Title" (empty), "ExternalScriptPath" (empty), "Visibility" (true).
    virtual void ReadPage(unsigned& order, bool& isDefault, Bstrlib::BString& packageName,
                          Bstrlib::BString& title, corvane::URL& externalScriptPath, bool& visibility) = 0;
    // Required "PackageName".
    virtual void ReadPackageName(Bstrlib::BString& packageName) = 0;
    // Optional "Title": true, and title set, when present.
    virtual bool ReadTitle(Bstrlib::BString& title) = 0;
    // Required URL "Path".
    virtual void ReadPath(corvane::URL& path) = 0;
    // The settings store the pages read their ".hidden" values from; null
    // when the caller gave none (pages then keep the file's "Visibility").
    virtual Veltra::Services::MachineStatus::Store* GetStore() = 0;
};

// Every object built from the file, and the Application, which stands for the
// root element.
class IConfigurationElement {
public:
    virtual ~IConfigurationElement();
    // Receives a finished child with its kind and "Name" and takes charge of
    // it: what the receiver does not keep is deleted when the call returns.
    // This version keeps nothing.
    virtual void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                                      std::unique_ptr<IConfigurationElement> element);
    // Reads the object's attributes and, for containers, walks its children
    // with the object as receiver.
    virtual void ReadConfiguredElement(IConfigurationReader& reader) = 0;
};
