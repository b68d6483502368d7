// The program's pictures from the resource module in use: a module without
// a picture of its own shows the built-in one.
#pragma once

#include <QCursor>
#include <QIcon>

#include "ResourceModule.h"

namespace lumeno::window {

// The module's file at relative, else the built-in one (":/" + relative).
QString ModuleFile(const app::ResourceModule& module, const QString& relative);

// The icon (resource 1000) in the sizes a tray and a window need.
QIcon ProgramIcon(const app::ResourceModule& module);

// Cursor 100 (marking the screen area), with its hot spot.
QCursor ScreenAreaCursor(const app::ResourceModule& module);

}  // namespace lumeno::window
