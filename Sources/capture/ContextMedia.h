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

}  // namespace SnapMedia
