#pragma once

#include "platform/Accessibility.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// The shared readers of other applications' Accessibility elements. They keep
// no state and may run on any thread; every error, missing attribute or value
// of the wrong kind reads as absent, and every call is bounded by the
// application element's messaging time-out. Frames are in global top-left
// points. A null element stands for an absent one.
using AXElement = platform::ax::Element;

// Walks are bounded so that a hover or a tap never waits on a huge tree.
constexpr std::size_t kAXChainLimit = 40;
constexpr std::size_t kAXPathParts = 8;
constexpr std::size_t kAXItemsLimit = 30;
constexpr std::size_t kAXItemsWalkLimit = 4000;
constexpr int kAXItemsClimb = 8;

// The attribute as text: a text unchanged, a number as its decimal text.
std::optional<QString> axString(const AXElement& element, const QString& attribute);
// "AXPosition" and "AXSize" as a rectangle, only when both sides are above 0.
std::optional<QRectF> axFrame(const AXElement& element);
AXElement axParent(const AXElement& element);
std::vector<AXElement> axChildren(const AXElement& element);
// The readable text of one element: at most two of its title, description,
// value, placeholder and help, joined with " / ", at most 120 characters.
QString axText(const AXElement& element);
// What two texts of one element are compared by: without spacing, quote
// marks or case, so that a name repeated as the description is said once.
QString sameTextKey(const QString& text);
// The role, then " '" + text + "'" when the element has a text.
QString axLabel(const AXElement& element);
// "AXFocusedWindow", else the first of "AXWindows".
AXElement axFocusedWindow(const AXElement& application);
// The first of the application's windows whose frame differs from `matching`
// by less than 6 points in each of x, y, width and height.
AXElement axWindow(const AXElement& application, std::optional<QRectF> matching);
// The element and its ancestors up to (not including) the application, innermost first.
std::vector<AXElement> axChain(const AXElement& element);
// A readable path of a run of a chain (innermost first), from the outermost
// element down: "AXWindow 'Doc' > AXGroup > AXButton 'OK'".
QString axPath(std::span<const AXElement> run);
// The element's DOM identifier and classes as a selector: "#login.form.wide".
std::optional<QString> axDomName(const AXElement& element);
// The web component that holds the innermost element of a run, with its text
// and up to three enclosing components; absent outside a web area.
std::optional<QString> axDomComponent(std::span<const AXElement> run);

struct AXItem {
  QString label;
  QRectF frame;
};
// The readable elements inside a rectangle of the screen: sampled under a
// grid of points, then walked from their container (or `window`, or the
// focused window), within `timeoutSeconds`. At most 30 items.
std::vector<AXItem> axItems(const QRectF& in, const AXElement& app, const AXElement& window, double timeoutSeconds);
