#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// Where the guide's card goes, as plain functions of the screens. Global
// desktop coordinates: origin top-left, y grows downward. A card's "origin"
// is its top-left corner; its "home" is the middle of its bottom edge.
namespace CoachPlace {

struct Screen {
  QRectF frame;
  QRectF visible;  // without the panels and docks
};

// The card's home: the remembered spot when it lies on a screen, else a
// point low and right of the middle of the screen that holds the tray (the
// first screen when no screen holds it). Nothing without screens.
std::optional<QPointF> homeCorner(const std::optional<QString>& spot, const std::vector<Screen>& screens,
                                  const std::optional<QRectF>& tray);
// The origin that puts a card of `size` with its bottom-centre on `home`.
QPointF originForHome(QPointF home, QSizeF size);

// The first candidate origin whose card lies wholly inside one screen's visible frame.
std::optional<QPointF> firstFit(const std::vector<QPointF>& candidates, QSizeF size, const std::vector<Screen>& screens);

// The origin that keeps `card` wholly on the visible part of the screen its
// middle is over (the nearest screen when it is over none): a card dragged
// past an edge stays where it can be read and dragged back.
QPointF keepOnScreen(const QRectF& card, const std::vector<Screen>& screens);

// Where the card goes to keep clear of `avoid` (the note panel): nothing when
// it is already 12 points clear, or when no place fits.
std::optional<QPointF> avoid(const QRectF& card, const QRectF& avoid, const std::vector<Screen>& screens);

// Beside the board window, level with the kesp's row: right of the window,
// left of it, or inside its right edge.
std::vector<QPointF> handoffCandidates(const QRectF& row, const QRectF& window, QSizeF card);

// The remembered spot's text form, and its reader.
QString spotText(QPointF p);
std::optional<QPointF> spotFrom(const QString& text);

}  // namespace CoachPlace
