#include "kesp/Pictures.h"

#include <utility>

namespace {
// Below the toolkit's own jobs, which are queued at 0.
constexpr int kAheadPriority = -1;
}  // namespace

bool sameMarks(const Picked& a, const Picked& b) {
  return a.kind == b.kind && a.point == b.point && a.rect == b.rect && a.itemRects == b.itemRects && a.ink == b.ink &&
         a.boxes == b.boxes;
}

QJsonObject shotFields(const QImage& shot, const QRectF& frame, const Picked& pick, const QImage& whole) {
  // The plain picture is made beside the marked one: neither needs the other.
  QFuture<std::optional<QString>> plain =
      startOnBodyPool([whole] { return jpegDataURL(whole, kPlainShot.maxWidth, kPlainShot.quality); });
  QJsonObject fields;
  if (const std::optional<QString> url = markedDataURL(shot, frame, pick, kMarkedShot)) fields["image"] = *url;
  if (const std::optional<QString> url = plain.result()) fields["imageFull"] = *url;
  return fields;
}

ShotsAhead::ShotsAhead(const QImage& shot, const QRectF& frame, const Picked& pick, const QImage& whole)
    : shotKey_(shot.cacheKey()), wholeKey_(whole.cacheKey()), frame_(frame), pick_(pick) {
  // The job holds the pictures until the fields are made, then lets them go.
  // The note panel is painted meanwhile: its fills go first.
  const BodyPoolPriority givesWay(kAheadPriority);
  made_ = startOnBodyPool([shot, frame, pick, whole] { return shotFields(shot, frame, pick, whole); });
}

bool ShotsAhead::ready() const {
  std::lock_guard lock(mutex_);
  return taken_ || made_.isFinished();
}

std::optional<QJsonObject> ShotsAhead::take(const QImage& shot, const QRectF& frame, const Picked& pick,
                                            const QImage& whole) const {
  // A picture's key changes with any change to its pixels, and no other
  // picture of this process ever has it.
  if (shot.isNull() || shot.cacheKey() != shotKey_ || whole.cacheKey() != wholeKey_ || frame != frame_ ||
      !sameMarks(pick, pick_))
    return std::nullopt;
  std::lock_guard lock(mutex_);
  if (std::exchange(taken_, true)) return std::nullopt;
  // Taken out of the future rather than copied, so that this is the fields'
  // only holder and adding to them writes in place.
  return made_.takeResult();
}
