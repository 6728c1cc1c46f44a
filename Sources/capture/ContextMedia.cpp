/*
 * Starts a grab for the media file a snapshot found and passes on the record once its moment has
 * settled. Callbacks hold the snapshot weakly, so waiting does not keep it alive, and the settled
 * record is stored and read on the main queue.
 */
#include "capture/ContextMedia.h"

#include "kesp/Context.h"
#include "media/MediaGrab.h"
#include "platform/MainQueue.h"

namespace SnapMedia {

void grabWhenReady(const std::shared_ptr<Snap>& snap) {
  if (!snap->media || !snap->media->file) return;
  std::weak_ptr<Snap> weak = snap;
  snap->whenReady([weak] {
    const std::shared_ptr<Snap> s = weak.lock();
    if (!s || !s->media || s->mediaGrab) return;
    // A page's video is matched against its own part of the screenshot.
    std::optional<QImage> shown = s->image;
    // When the crop fails, the whole screenshot is used.
    if (shown && s->media->rect)
      if (const std::optional<QImage> part = cropToMedia(*shown, s->imageFrame, *s->media->rect)) shown = part;
    s->mediaGrab = MediaGrab::start(*s->media, shown);
    s->mediaGrab->whenMoment([weak, grab = std::weak_ptr<MediaGrab>(s->mediaGrab)](const MediaInfo& settled) {
      platform::onMain([weak, grab, settled] {
        const std::shared_ptr<Snap> held = weak.lock();
        // The grab's own callback must not own the grab, hence the weak pointer; the comparison
        // drops a result from a grab the snapshot no longer holds.
        if (held && held->mediaGrab && held->mediaGrab == grab.lock()) held->media = std::make_shared<MediaInfo>(settled);
      });
    });
  });
}

void whenMoment(const std::shared_ptr<Snap>& snap, std::function<void(const MediaInfo&)> fn) {
  std::weak_ptr<Snap> weak = snap;
  snap->whenReady([weak, fn = std::move(fn)] {
    const std::shared_ptr<Snap> s = weak.lock();
    if (!s || !s->media) return;
    // Without a grab nothing is left to settle, so the record goes out as it stands.
    if (!s->mediaGrab) return fn(*s->media);
    s->mediaGrab->whenMoment([weak, fn](const MediaInfo&) {
      // After the snapshot took the settled record, on the same queue.
      platform::onMain([weak, fn] {
        const std::shared_ptr<Snap> held = weak.lock();
        if (held && held->media) fn(*held->media);
      });
    });
  });
}

}  // namespace SnapMedia
