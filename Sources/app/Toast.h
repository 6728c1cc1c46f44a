#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>

class QWidget;

// Toasts: one line of text on a small card near the bottom of the screen that
// holds the pointer, shown without taking the focus or the mouse.
namespace Toast {

constexpr auto kShowFor = std::chrono::milliseconds(2600);
// How far the card's bottom edge stays above the screen's bottom edge (the
// whole screen, not the part panels leave free).
constexpr int kLift = 90;
constexpr int kCardHeight = 36;
constexpr int kCardExtraWidth = 46;
constexpr qreal kCardRadius = 8;
constexpr int kTextSize = 13;

// The card: a box in the card colour with a border, the mark at (13, 13,
// 10, 10) and the text at x 32, vertically centred; 46 points wider than
// its text and 36 high. The text is never cut: the card grows with it.
QWidget* toastView(const QString& text, bool ok);

// The index of the first screen whose frame holds `pointer`, else `mainIndex`.
int screenIndexFor(const QList<QRect>& screens, const QPoint& pointer, int mainIndex);
// The toast's frame on a screen: centred across it, its bottom edge kLift
// above the screen's bottom edge.
QRect frameOn(const QRect& screen, const QSize& card);

// A frameless window that stays on top, takes no focus, lets every click
// through to what lies below, and shows on every desktop; `card` becomes its
// content and is placed by the rules above on the screen under the pointer.
QWidget* makeWindow(QWidget* card);

}  // namespace Toast
