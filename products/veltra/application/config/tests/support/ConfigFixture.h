// Configuration documents for the tests: UTF-16 files with a byte-order mark
// in the test's device root, read as the shell reads "veltra.xml", with a
// receiver standing for the Application.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/XmlDocument.h"
#include "platform/device.h"
#include "veltra/VeltraDeserializer.h"

namespace test {

// The program the tests pretend to be; relative paths resolve in its folder.
inline constexpr char16_t kProgram[] = u"\\Windows\\Veltra.exe";
inline constexpr char16_t kConfigPath[] = u"\\Windows\\veltra.xml";

inline std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The root element of text written as the configuration file.
inline corvane::XmlNode LoadConfiguration(std::u16string_view text) {
    platform::SetModuleFileName(kProgram);
    EXPECT_TRUE(platform::WriteDeviceFile(kConfigPath, Utf16Bytes(text)));
    corvane::XmlNode root = corvane::XmlDocument::Create(corvane::URL(kConfigPath));
    EXPECT_TRUE(root.IsValid());
    return root;
}

// Stands for the Application: keeps every object it is handed, in order.
class Receiver : public IConfigurationElement {
public:
    struct Delivery {
        ConfigurationElementKind kind;
        Bstrlib::BString name;
        std::unique_ptr<IConfigurationElement> element;
    };

    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override {
        if (OnDelivery) OnDelivery(kind, element.get());
        deliveries.push_back({kind, name, std::move(element)});
    }
    void ReadConfiguredElement(IConfigurationReader& reader) override {
        reader.ReadNuvexPath(rootPath);
        reader.DeserializeConfiguration(*this);
    }

    // The n-th delivered object as a T; null when it is something else.
    template <class T>
    T* Get(size_t n) const {
        return n < deliveries.size() ? dynamic_cast<T*>(deliveries[n].element.get()) : nullptr;
    }
    std::vector<ConfigurationElementKind> Kinds() const {
        std::vector<ConfigurationElementKind> kinds;
        for (const Delivery& d : deliveries) kinds.push_back(d.kind);
        return kinds;
    }

    std::function<void(ConfigurationElementKind, IConfigurationElement*)> OnDelivery;
    corvane::URL rootPath;
    std::vector<Delivery> deliveries;
};

// Reads text as the Application reads the configuration; failures propagate.
inline void Read(std::u16string_view text, Receiver& receiver,
                 Veltra::Services::MachineStatus::Store* store = nullptr) {
    VeltraDeserializer reader(LoadConfiguration(text), store);
    receiver.ReadConfiguredElement(reader);
}

}  // namespace test
