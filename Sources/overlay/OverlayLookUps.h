#pragma once

#include "overlay/Overlay.h"

#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

class QAccessibleInterface;
class QWidget;

// What lies at a point of the screen, without an overlay: the window of the
// window list, and the elements of the program's own windows, read in the
// process through Qt's accessibility (no bus). Own frames are global
// top-left points, like everything else.

// Own elements are Qt's accessible interfaces; they are re-read on every use
// and never kept past the call that found them.
using OwnElement = QAccessibleInterface*;

// The program's own visible top-level window at `at` (or whose frame is
// within 6 points of `frame` on every measure); the overlay's panels are
// never one.
QWidget* ownTargetWindow(std::optional<QPointF> at, std::optional<QRectF> frame);
// The deepest own element at `at` inside `window` (its smallest, with a
// control or a text preferred among ones of about the same size), searched
// within `budget`.
OwnElement ownAXDeepestHit(QWidget* window, QPointF at, std::chrono::microseconds budget);
// What the window's own hit test gives at `at` (the innermost child there).
OwnElement ownAXHitTest(QWidget* window, QPointF at);
std::vector<OwnElement> ownAXChain(OwnElement e);
std::optional<QRectF> ownAXFrame(OwnElement e);
QString ownAXRole(OwnElement e);
QString ownAXText(OwnElement e);
QString ownAXLabel(OwnElement e);
QString ownAXPath(std::span<const OwnElement> run);
std::vector<OwnElement> ownAXChildren(OwnElement e);

// The readable own items inside `box` of the window at `matching`.
std::vector<RegionItem> ownAXItems(const QRectF& box, const QRectF& matching, std::chrono::microseconds timeout);

// Whether the browser under the pointer has hidden the pointer and holds it
// (its element there is a picture without an address).
bool cursorHeldByApp(const Snap& snap);

// Global top-left points of a point of Qt's global coordinates, and back.
QPointF ownToGlobal(QPointF qtGlobal);
QPointF globalToOwn(QPointF global);
QRectF ownToGlobal(const QRectF& qtGlobal);
