/*
 * Maps each view's address to weak pointers at the widget and its player, plus the video's
 * address. Both snapshot() and setMuted() first drop entries whose widget or player is gone, then
 * pass over views that are not shown. The raw key serves for look-up and is not dereferenced; the
 * QPointer in the entry tells whether the view still lives.
 */
#include "media/BoardVideoRegistry.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QWidget>

#include <cmath>

namespace {

// A player smaller than this in either direction is a thumbnail, not the
// video the person points at.
constexpr int kMinSide = 40;

void dropDead() {
  auto& all = BoardVideoRegistry::entries();
  // erase() returns the next iterator, so the loop advances by itself only when it keeps an entry.
  for (auto it = all.begin(); it != all.end();) {
    if (!it->second.view || !it->second.player) it = all.erase(it);
    else ++it;
  }
}

// Shown: in a window that is visible, neither itself nor an ancestor hidden.
bool shown(const QWidget* view) { return view && view->window() && view->window()->isVisible() && view->isVisible(); }

}  // namespace

BoardVideoRegistry::Entries& BoardVideoRegistry::entries() {
  static Entries all;
  return all;
}

void BoardVideoRegistry::registerView(QWidget* view, QMediaPlayer* player, const QUrl& url) {
  if (!view) return;
  Entry e;
  e.view = view;
  e.player = player;
  if (url.isLocalFile()) e.file = url.toLocalFile();
  e.url = url;
  entries()[view] = std::move(e);
}

void BoardVideoRegistry::remove(const QWidget* view) { entries().erase(view); }

std::optional<MediaInfo> BoardVideoRegistry::snapshot(QPointF point) {
  dropDead();
  for (const auto& [key, e] : entries()) {
    const QWidget* view = e.view.data();
    if (!shown(view)) continue;
    // Just the unclipped part counts: a player 300 high, scrolled until 30 are left, is skipped.
    const QRect visible = view->visibleRegion().boundingRect();
    if (visible.width() <= kMinSide || visible.height() <= kMinSide) continue;
    const QRectF onScreen(QPointF(view->mapToGlobal(visible.topLeft())), QSizeF(visible.size()));
    if (!onScreen.contains(point)) continue;
    const QMediaPlayer* player = e.player.data();
    if (!player) return std::nullopt;
    MediaInfo info;
    info.source = QStringLiteral("ostrevin");
    info.via = QStringLiteral("player");
    info.file = e.file;
    if (!e.file) info.url = e.url.toString();
    // Qt counts in milliseconds: position 12500 becomes 12.5 s.
    const double time = static_cast<double>(player->position()) / 1000.0;
    info.time = std::isfinite(time) && time > 0 ? time : 0;
    const double duration = static_cast<double>(player->duration()) / 1000.0;
    // Left unset without a valid source or at 0, so an unknown length does not read as zero.
    if (player->source().isValid() && duration > 0) info.duration = duration;
    info.playing = player->playbackState() == QMediaPlayer::PlayingState;
    info.rect = onScreen;
    return info;
  }
  return std::nullopt;
}

bool BoardVideoRegistry::setMuted(bool muted) {
  dropDead();
  bool any = false;
  for (auto& [key, e] : entries()) {
    if (!shown(e.view.data()) || !e.player) continue;
    QAudioOutput* out = e.player->audioOutput();
    // A player without an audio output has nothing to mute and does not make the result true.
    if (!out) continue;
    out->setMuted(muted);
    any = true;
  }
  return any;
}
