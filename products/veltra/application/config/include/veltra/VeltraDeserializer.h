// The reader of "veltra.xml": one per element, living only during the walk.
#pragma once

#include "corvane/XmlDocument.h"
#include "veltra/IConfigurationElement.h"

class VeltraDeserializer : public IConfigurationReader {
public:
    // A reader on node; store is handed down to every reader of the walk.
    explicit VeltraDeserializer(corvane::XmlNode node,
                                Veltra::Services::MachineStatus::Store* store = nullptr);
    ~VeltraDeserializer() override;

    // Kind by kind in table order, and in document order within one kind,
    // each child element named exactly like a kind is built, reads itself
    // (and its own children) and is handed to receiver.
    void DeserializeConfiguration(IConfigurationElement& receiver) override;
    void ReadNuvexPath(corvane::URL& nuvexPath) override;
    void ReadComponentReference(corvane::URL& nuvexPath, Bstrlib::BString& component,
                                bool& smartComponent) override;
    void ReadPage(unsigned& order, bool& isDefault, Bstrlib::BString& packageName, Bstrlib::BString& title,
                  corvane::URL& externalScriptPath, bool& visibility) override;
    void ReadPackageName(Bstrlib::BString& packageName) override;
    bool ReadTitle(Bstrlib::BString& title) override;
    void ReadPath(corvane::URL& path) override;
    Veltra::Services::MachineStatus::Store* GetStore() override { return m_store; }

    const corvane::XmlNode& GetNode() const { return m_node; }

private:
    Bstrlib::BString ReadRequiredText(const char16_t* name);
    corvane::URL ReadRequiredURL(const char16_t* name);
    bool ReadBool(const char16_t* name, bool absent);

    corvane::XmlNode m_node;
    Veltra::Services::MachineStatus::Store* m_store;
};
