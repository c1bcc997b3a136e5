// An image the Application keeps in the engine's texture cache for the whole
// run, declared by a "PreloadImage" element.
#pragma once

#include "corvane/URL.h"
#include "veltra/IConfigurationElement.h"

namespace Veltra {

class PreloadImage : public IConfigurationElement {
public:
    PreloadImage();
    ~PreloadImage() override;

    // Required "Path"; a relative one is taken in the program's folder, any
    // other stays as written.
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    corvane::URL GetPath() const { return m_Path; }

private:
    corvane::URL m_Path;
};

}  // namespace Veltra
