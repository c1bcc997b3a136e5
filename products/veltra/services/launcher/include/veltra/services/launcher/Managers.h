// The six launch managers of the process.
#pragma once

#include "veltra/services/launcher/Builders.h"
#include "veltra/services/launcher/VeltraBuilder.h"

namespace Veltra::Services::Launcher {

using ProgramManager = LaunchManager<ProgramItem, ProgramBuilder>;
using ProgramFolderManager = LaunchManager<ProgramFolderItem, ProgramFolderBuilder>;
using VeltraManager = LaunchManager<VeltraItem, VeltraBuilder>;
using OperatorManager = LaunchManager<OperatorItem, OperatorBuilder>;
using PhoneManager = LaunchManager<PhoneItem, PhoneBuilder>;
using CompositeManager = LaunchManager<CompositeItem, CompositeBuilder>;

}  // namespace Veltra::Services::Launcher
