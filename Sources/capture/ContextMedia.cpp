#include "capture/ContextMedia.h"

#include "kesp/Context.h"
#include "media/MediaGrab.h"

namespace SnapMedia {

void grabWhenReady(const std::shared_ptr<Snap>& snap) {
  if (!snap->media || !snap->media->file) return;
  std::weak_ptr<Snap> weak = snap;
  snap->whenReady([weak] {
    const std::shared_ptr<Snap> s = weak.lock();
    if (!s || !s->media || s->mediaGrab) return;
    // A page's video is matched against its own part of the screenshot.
    std::optional<QImage> shown = s->image;
    if (shown && s->media->rect)
      if (const std::optional<QImage> part = cropToMedia(*shown, s->imageFrame, *s->media->rect)) shown = part;
    s->mediaGrab = MediaGrab::start(*s->media, shown);
  });
}

}  // namespace SnapMedia
