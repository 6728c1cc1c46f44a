/*
 * Adds a video to the body in two steps: addMedia names the moment, fills the context's media
 * object and encodes a still, and addClip stores at most one clip. Both ask the grab first and
 * fall back to what the screen gave, a crop of the screenshot or the Replay clip. Whatever cannot
 * be encoded is left out.
 */
#include "capture/NoteMedia.h"

#include "kesp/Context.h"
#include "capture/Note.h"
#include "media/ClipFrames.h"
#include "media/MediaGrab.h"
#include "media/MediaInfo.h"
#include "records/BoardRecords.h"

namespace NoteMedia {

namespace {

// Clip times keep three decimals: the sheet and the agent place frames by them.
double threeDecimals(double v) { return QString::asprintf("%.3f", v).toDouble(); }

}  // namespace

void addMedia(QJsonObject& body, const Snap& snap, const QString& firstArea, bool contextOn, bool shotOn) {
  if (!snap.media) return;
  std::optional<MediaGrab::Result> grab;
  if (snap.mediaGrab) grab = snap.mediaGrab->result();
  // Name, time and rectangle below all come from this one record, so they agree with each other.
  const MediaInfo media = grab ? grab->media : *snap.media;
  if (body.value(QStringLiteral("area")).toString() == firstArea)
    body["area"] = media.name() + QStringLiteral(" at ") + mediaClock(media.time);

  std::optional<QImage> picture;
  QString from;
  // The grab's frame is preferred; the crop also needs a known video rectangle, and `from` is set
  // only when a picture really came out.
  if (grab && grab->frame) {
    picture = grab->frame;
    from = QStringLiteral("file");
  } else if (snap.image && media.rect) {
    picture = cropToMedia(*snap.image, snap.imageFrame, *media.rect);
    if (picture) from = QStringLiteral("screen");
  }

  if (contextOn) {
    QJsonObject context = body.value(QStringLiteral("context")).toObject();
    QJsonObject m = media.dict();
    if (grab && grab->clip && grab->clipRange)
      m["clip"] = QJsonObject{{"start", threeDecimals(grab->clipRange->first)},
                              {"end", threeDecimals(grab->clipRange->second)}};
    if (picture) m["frameFrom"] = from;
    QStringList errors = media.errors;
    if (grab) errors += grab->errors;
    if (!errors.isEmpty()) m["errors"] = QJsonArray::fromStringList(errors);
    context["media"] = m;
    body["context"] = context;
  }
  if (shotOn && picture) {
    if (const auto url = jpegDataURL(*picture, kMediaFrame.maxWidth, kMediaFrame.quality)) body["mediaFrame"] = *url;
    else body.remove(QStringLiteral("mediaFrame"));
  }
}

void addClip(QJsonObject& body, const Snap& snap, const Picked& pick, const std::optional<ReplayClip>& replay,
             bool shotOn) {
  if (snap.mediaGrab) {
    const MediaGrab::Result grab = snap.mediaGrab->result();
    if (grab.clip) {
      const ClipField field = clipField(grab.clip->data);
      // No value means the clip is over the size limit, and control falls through to Replay. A
      // stored clip returns at once, so the Replay clip cannot overwrite it.
      if (field.value) {
        body["clip"] = *field.value;
        if (shotOn && grab.clipRange)
          if (const auto sheet = ClipFrames::around(*grab.clip, grab.clipRange->first, grab.media.time))
            if (const auto url = jpegDataURL(*sheet, kMarkedShot.maxWidth, kMarkedShot.quality)) body["clipSheet"] = *url;
        return;
      }
      // A video clip over the limit is passed over quietly for the Replay clip.
    }
  }
  if (!replay) return;
  ReplayClip clip = *replay;
  bool cropped = false;
  const std::optional<QRectF> mediaRect = snap.media ? snap.media->rect : std::nullopt;
  // A pick that lies mostly on the video: the clip shows the video alone.
  if (mediaRect && pick.kind == Picked::Kind::point && pick.rect) {
    const QRectF both = mediaRect->intersected(*pick.rect);
    // At least half of the pick's area must lie on the video: a 200 by 100 pick needs 10,000 of
    // its 20,000 square points covered.
    if (!both.isEmpty() && both.width() * both.height() >= 0.5 * pick.rect->width() * pick.rect->height()) {
      if (auto c = ClipFrames::cropped(clip, *mediaRect)) {
        clip = std::move(*c);
        cropped = true;
      }
    }
  }
  const ClipField field = clipField(clip.data);
  // A Replay clip over the limit leaves neither a clip nor a sheet.
  if (!field.value) return;
  body["clip"] = *field.value;
  if (shotOn && snap.media) {
    // A cropped clip already shows the video alone; cutting its sheet by the screen rectangle
    // again would take the wrong part.
    const std::optional<QRectF> cut = cropped ? std::nullopt : mediaRect;
    if (const std::optional<QImage> sheet = ClipFrames::last(clip, cut))
      if (const auto url = jpegDataURL(*sheet, kMarkedShot.maxWidth, kMarkedShot.quality)) body["clipSheet"] = *url;
  }
}

}  // namespace NoteMedia
