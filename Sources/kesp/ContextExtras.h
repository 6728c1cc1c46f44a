#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// Records that the screen replay, the media look-up and the context plug-ins
// add to a snapshot. Their own subsystems define them; the snapshot holds
// them as shared references and the body reads them through their owners.
class ClipFuture;
class DeviceInfo;
class MediaGrab;
struct MediaInfo;
struct ThreeList;
struct FigmaScene;
struct DeckInfo;

// A clip of the screen's last seconds: the bytes of an MP4 file.
struct ReplayClip {
  QByteArray data;
  double seconds = 0;
  std::optional<QImage> lastFrame;
};
