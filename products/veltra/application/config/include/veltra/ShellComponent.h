// The component the shell makes for every page, dialog and preview it attaches:
// an engine component that changes nothing of it, so that the shell's own
// components can be told apart from the packages'.
#pragma once

#include "nuvex/Component.h"

namespace Veltra {

class ShellComponent : public nuvex::Component {
public:
    ShellComponent();
    ~ShellComponent() override;
};

}  // namespace Veltra
