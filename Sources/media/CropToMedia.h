#pragma once

#include <QImage>
#include <QRectF>

#include <optional>

// Cuts a rectangle of the screen out of a screenshot. `shotRect` is what the
// screenshot shows and `cut` what to cut out, both in global top-left points;
// the cut is clipped to the picture and widened to whole pixels. None when
// what is left is 8 pixels or less on a side. Any thread.
std::optional<QImage> cropToMedia(const QImage& shot, const QRectF& shotRect, const QRectF& cut);
