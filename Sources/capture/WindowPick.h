#pragma once

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One entry of the system window list, in global top-left points.
struct ListedWindow {
  std::uint32_t id = 0;
  QRectF frame;
  double alpha = 1.0;
  QString title;

  bool operator==(const ListedWindow&) const = default;
};

// A long thin bar (a tool strip, a tab strip, a status strip): the shorter
// side is under 100 points and the longer side more than 8 times the shorter
// one. A shorter side of 1 point or less counts the longer side as the ratio.
bool isStrip(const QRectF& r);

// Chooses the window to capture among the application's normal windows,
// front-most first. `axFrame` is the focused window's frame as Accessibility
// reports it; `largest` asks for the biggest window instead of the front-most
// suitable one. Invisible, tiny and strip windows are passed over.
std::optional<ListedWindow> pickWindow(const std::vector<ListedWindow>& windows, std::optional<QRectF> axFrame,
                                       bool largest);

// Whether a picture of `width` × `height` pixels has the shape of `frame`:
// its aspect ratio within 25 % of the frame's. Slivers of 20 pixels or less
// never fit.
bool imageFits(int width, int height, const QRectF& frame);

