#pragma once

// The video under the pointer: which video, the moment shown and where it
// sits on the screen. Every source of a video look-up fills one.

#include <QRectF>
#include <QString>

#include <optional>

struct MediaInfo {
  QString source;  // "ostrevin", "quicktime", "vlc", "chrome", "safari"
  std::optional<QString> file;
  std::optional<QString> url;  // set by the players only when `file` is not
  double time = 0;
  std::optional<double> duration;
  std::optional<double> fps;
  std::optional<qint64> frame;
  std::optional<bool> playing;
  QString via;  // "accessibility", "applescript", "javascript", "player"
  std::optional<QString> srcFrom;
  std::optional<QRectF> rect;  // global top-left points; never written into the kesp
  std::optional<double> step;
  std::optional<QString> timeFrom;
  std::optional<double> clipStart;
  std::optional<double> clipEnd;

  bool operator==(const MediaInfo&) const = default;
};
