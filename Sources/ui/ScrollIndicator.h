#pragma once

class QAbstractScrollArea;
class QScrollBar;

// A sideways scroll bar laid over the bottom edge of a scroll area rather
// than below it, shown only while the pointer is over the area or while the
// area scrolls, and only when there is more than fits. At rest the area
// shows no scroll bar and keeps its whole height, as the board's own views
// do; the area still scrolls with the wheel, the keys and its selection.
namespace ScrollIndicator {

// How long the bar stays after the last scroll when the pointer is away.
constexpr int kLingerMs = 1200;

// Sets it up on `area`, whose own sideways bar goes; the bar shown.
QScrollBar* attach(QAbstractScrollArea* area);

}  // namespace ScrollIndicator
