#pragma once

#include "media/MediaInfo.h"

#include <QPointF>

#include <functional>
#include <memory>
#include <optional>

class Snap;

// The video look-up's part of a snapshot.
namespace SnapMedia {

// The board window's own video under a point: the media toolkit's reader.
using ::OwnVideoAt;
using ::ownVideoAt;
using ::setOwnVideoAt;

// Once both of the snapshot's jobs have ended, starts the grab of the
// video's frame and clip when the look-up found a local file. Main thread.
void grabWhenReady(const std::shared_ptr<Snap>& snap);

// Runs `fn` on the main thread with the video's record once the moment a
// kesp names is settled: the grab's frame matched against the screen, or the
// player's own moment. The snapshot's `media` is that record by then, so
// that everything shown of the moment names the same time and frame.
void whenMoment(const std::shared_ptr<Snap>& snap, std::function<void(const MediaInfo&)> fn);

}  // namespace SnapMedia
