#pragma once

#include "ui/Style.h"

class QWidget;

// A top-level window of ours that shows a rounded card on a clear
// background. Where no compositing manager blends its clear pixels into what
// lies beneath, the X server shows them as they are: black corners, and
// black where the card no longer reaches after the window shrank. There the
// window is cut to its rounded card (`radius` in points) each time it shows,
// changes size or is framed by the window manager, and painted opaque in
// `fill` under the card, so that no clear or half-clear pixel shows.
void keepRounded(QWidget* window, qreal radius, const Theme::DynamicColor& fill);

// A card's window that floats above the programs and lets every click and key
// reach what lies beneath, from its creation (set before it is mapped, so no
// round trip stands between the moment it is asked for and its showing).
QWidget* makeClickThroughCardWindow(const char* objectName);
