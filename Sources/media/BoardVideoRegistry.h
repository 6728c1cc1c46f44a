#pragma once

// The board window's own video players: which one lies under a point and
// where it stands (so a kesp made over one carries that video and moment),
// and muting all that are shown (so a talk recorded over one is not drowned).
// Main thread only.

#include "media/MediaInfo.h"

#include <QMediaPlayer>
#include <QPointF>
#include <QPointer>
#include <QUrl>

#include <optional>
#include <unordered_map>

class QWidget;

class BoardVideoRegistry {
 public:
  struct Entry {
    QPointer<QWidget> view;
    QPointer<QMediaPlayer> player;
    std::optional<QString> file;  // the path when the address is a file address
    QUrl url;
  };
  using Entries = std::unordered_map<const QWidget*, Entry>;

  BoardVideoRegistry() = delete;

  // Stores or replaces the entry of `view`.
  static void registerView(QWidget* view, QMediaPlayer* player, const QUrl& url);
  // Drops the entry of a view that is torn down.
  static void remove(const QWidget* view);
  static Entries& entries();
  // The board player under `point` (global top-left points), or nothing.
  static std::optional<MediaInfo> snapshot(QPointF point);
  // Mutes or unmutes every shown board player; true when one was set.
  static bool setMuted(bool muted);
};
