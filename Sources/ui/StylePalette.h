#pragma once

#include <QPalette>
#include <QString>

// The palette that Qt's own parts (menus, scroll bars, tooltips, fields,
// dialogs) draw with, from the theme's colours in the light or the dark
// appearance, so they look as the application's own views do.
QPalette themePalette(bool dark);

// How thick a scroll bar is, in points.
constexpr int kScrollBarThickness = 10;

// The style sheet of Qt's own scroll bars, menus and menu bar in the light or
// the dark appearance, so they look as the board's own controls do.
QString themeStyleSheet(bool dark);
