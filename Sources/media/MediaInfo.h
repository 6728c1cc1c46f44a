#pragma once

// The video under the pointer: which video, the moment shown and where it
// sits on the screen. Every source of a video look-up fills one.

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

struct MediaInfo {
  QString source;  // "ostrevin", "quicktime", "vlc", "chrome", "safari"; a desktop player's MPRIS name
  std::optional<QString> file;
  std::optional<QString> url;  // set by the players only when `file` is not
  double time = 0;
  std::optional<double> duration;
  std::optional<double> fps;
  std::optional<qint64> frame;
  std::optional<bool> playing;
  QString via;  // "accessibility", "applescript", "javascript", "player", "mpris"
  std::optional<QString> srcFrom;
  std::optional<QRectF> rect;  // global top-left points; never written into the kesp
  std::optional<double> step;
  std::optional<QString> timeFrom;
  std::optional<double> clipStart;
  std::optional<double> clipEnd;
  // What kept the look-up from reading the video fully, in sentences for the
  // kesp's media "errors"; never part of `dict`.
  QStringList errors;

  bool operator==(const MediaInfo&) const = default;

  // The video as people name it: the file's name, else the address's last
  // part, else "video".
  QString name() const;
  // The kesp's "media" object.
  QJsonObject dict() const;
};

// The browsers whose pages the video look-up reads, by desktop id (lower
// case), with their kind: "firefox" or a Chromium kind.
const QHash<QString, QString>& mediaBrowsers();
// File-name extensions that mark an address as a video file (lower case).
const QSet<QString>& videoExts();

// `cut` (global top-left points) cut out of `picture`, which shows `shotFrame`;
// nothing when the cut is 8 pixels or less on a side.
std::optional<QImage> cropToMedia(const QImage& picture, const QRectF& shotFrame, const QRectF& cut);

struct MediaFileFacts {
  std::optional<double> fps;
  std::optional<double> duration;
};
// The frame rate of a local video's first video track and its length; nothing
// when the file cannot be read.
std::optional<MediaFileFacts> mediaFileInfo(const QString& path);

// How long the look-ups wait for a file's facts.
constexpr auto kMediaFactsTimeout = std::chrono::seconds(5);
// Runs `job` on the shared pool and waits for it at most `timeout`: a slow
// job's late result is dropped, and the caller gets nothing.
std::optional<MediaFileFacts> blocking(std::chrono::milliseconds timeout,
                                       std::function<std::optional<MediaFileFacts>()> job);

// The board window's own video under a point (global top-left points); the
// composition root installs the board's registry, which only it may reach.
// Main thread only.
using OwnVideoAt = std::function<std::optional<MediaInfo>(QPointF)>;
void setOwnVideoAt(OwnVideoAt reader);
std::optional<MediaInfo> ownVideoAt(QPointF point);
