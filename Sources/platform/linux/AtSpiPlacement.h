#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace platform::linux_x11 {

// Where the window server put one top-level window of a process.
struct ClientArea {
  QRectF area;   // the client window in root coordinates (what the toolkit draws into)
  QRectF frame;  // the listed frame, decorations included
  QString title;
  // The toolkit's own invisible margins (shadows, resize borders) inside
  // the client window, when it names them; left, top, right, bottom.
  std::optional<QMarginsF> toolkitMargins;
};

// Some toolkits (GTK 4 on X11) report every extent relative to their
// window, whatever coordinate type is asked for; the others report the
// screen. Which one an application does is learnt from one of its windows.
enum class Coords { screen, window, unknown };

// The client area that shows an accessible window of `frameSize` titled
// `title`: among the areas at least that large and no more than a toolkit's
// margins larger, the one whose title matches, else any; the closest in
// size wins, the front-most on a tie. `areas` is front-most first.
std::optional<std::size_t> matchClientArea(const std::vector<ClientArea>& areas, const QString& title, QSizeF frameSize);

// The screen point where the window's own coordinates start: the client
// window's corner moved in by the toolkit's margins (its named ones, else
// half the difference in size on each side).
QPointF contentOrigin(const ClientArea& area, QSizeF frameSize);

// What the window's extents asked in screen coordinates (`screen`) and in
// window coordinates (`window`) say about the application, given where its
// content starts on the screen (`origin`): extents at that place are screen
// coordinates; extents elsewhere that do not change with the coordinate
// type asked are window coordinates. Unknown when both readings agree (a
// window at the top-left corner of the screen).
Coords coordsFrom(const QRectF& screen, const std::optional<QRectF>& window, QPointF origin);

}  // namespace platform::linux_x11
