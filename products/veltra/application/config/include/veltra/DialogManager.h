// The holder of the dialog tree read from "veltra.xml". Requesting, showing
// and ending dialogs comes with the dialogs' behaviour; here it keeps the root
// dialog group.
#pragma once

#include <memory>

#include "corvane/ScriptLifeline.h"
#include "veltra/Dialog.h"
#include "veltra/IConfigurationElement.h"

namespace Veltra {

class DialogManager : public IConfigurationElement, public corvane::ScriptTracked {
public:
    DialogManager();
    ~DialogManager() override;
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // A dialog group becomes the root group (an earlier one is deleted);
    // other objects are not kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Null until the configuration gave one. Its URL stays empty, so dialog
    // URLs are the names below it joined by '\'.
    DialogGroup* GetRootDialogGroup() const { return m_RootGroup.get(); }

private:
    std::unique_ptr<DialogGroup> m_RootGroup;
};

}  // namespace Veltra
