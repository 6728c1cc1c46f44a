#pragma once

#include <QPalette>

// The palette that Qt's own parts (menus, scroll bars, tooltips, fields,
// dialogs) draw with, from the theme's colours in the light or the dark
// appearance, so they look as the application's own views do.
QPalette themePalette(bool dark);
