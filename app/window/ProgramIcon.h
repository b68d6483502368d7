// The program's icon (resource 1000) in the sizes a tray and a window need,
// from the resource module in use.
#pragma once

#include <QIcon>

#include "ResourceModule.h"

namespace lumeno::window {

QIcon ProgramIcon(const app::ResourceModule& module);

}  // namespace lumeno::window
