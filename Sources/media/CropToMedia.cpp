#include "media/CropToMedia.h"

#include <algorithm>

namespace {
constexpr int kCropMinimumSide = 8;
}  // namespace

std::optional<QImage> cropToMedia(const QImage& shot, const QRectF& shotRect, const QRectF& cut) {
  if (shot.isNull()) return std::nullopt;
  // One scale serves both axes; a rectangle of 1 point or less counts as 1.
  const double scale = shot.width() / std::max(shotRect.width(), 1.0);
  const QRectF pixels((cut.x() - shotRect.x()) * scale, (cut.y() - shotRect.y()) * scale, cut.width() * scale,
                      cut.height() * scale);
  const QRect r = pixels.intersected(QRectF(0, 0, shot.width(), shot.height())).toAlignedRect();
  if (r.width() <= kCropMinimumSide || r.height() <= kCropMinimumSide) return std::nullopt;
  return shot.copy(r);
}
