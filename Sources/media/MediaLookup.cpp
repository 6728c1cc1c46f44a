#include "media/MediaLookup.h"

#include "media/BrowserVideo.h"
#include "media/DesktopPlayers.h"

#include <QFileInfo>

#include <cmath>

MediaInfo withFileFacts(MediaInfo media, const MediaFileFacts& facts) {
  media.fps = facts.fps;
  if (!media.duration) media.duration = facts.duration;
  if (facts.fps && *facts.fps > 0) {
    // A player that reports a hair before a frame's start still shows that frame.
    const auto raw = static_cast<qint64>(std::floor(media.time * *facts.fps + 0.001));
    if (facts.duration) {
      const qint64 last = static_cast<qint64>(std::llround(*facts.duration * *facts.fps)) - 1;
      media.frame = last <= 0 ? 0 : std::clamp<qint64>(raw, 0, last);
    } else {
      media.frame = std::max<qint64>(raw, 0);
    }
  }
  return media;
}

std::optional<MediaInfo> mediaLookup(const QString& bundleId, std::int32_t pid, const AXElement& axApp, QPointF mouse,
                                     const std::optional<QString>& page, const std::optional<MediaInfo>& ownMedia,
                                     const QString& windowTitle, bool* devToolsPortMissing) {
  if (devToolsPortMissing) *devToolsPortMissing = false;
  std::optional<MediaInfo> found;
  if (ownMedia) {
    found = ownMedia;
  } else if (const auto kind = mediaBrowsers().constFind(bundleId.toLower()); kind != mediaBrowsers().constEnd()) {
    found = browserMedia(*kind, bundleId, pid, axApp, mouse, page, windowTitle, devToolsPortMissing);
  } else {
    // Any other application is asked only through the player its process
    // offers on the bus; one that offers none has no video.
    found = playerMedia(pid);
  }
  if (!found) return std::nullopt;
  if (found->file && QFileInfo(*found->file).isFile()) {
    const QString path = *found->file;
    if (const auto facts = blocking(kMediaFactsTimeout, [path] { return mediaFileInfo(path); }))
      return withFileFacts(*found, *facts);
  }
  return found;
}
