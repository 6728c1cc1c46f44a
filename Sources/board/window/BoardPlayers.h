#pragma once

// The kesp page's video players: the looping, muted clip player; the player
// view every player is shown in (registered with the board's video registry
// so a kesp made over it names the video); the clip view the blocks place;
// and the talk's moment and recording players.

#include "board/window/BoardDetailViews.h"

#include <QImage>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

#include <memory>
#include <optional>

class QAudioOutput;
class QTimer;
class QVideoSink;

// Starts a player at a time once its media can take the seek. A newer
// request replaces one still waiting, so only the newest starts playback.
class SeekThenPlay : public QObject {
  Q_OBJECT

 public:
  explicit SeekThenPlay(QMediaPlayer* player);
  void request(double seconds);
  // Forgets a request still waiting for its media.
  void cancel();
  quint64 generation() const { return generation_; }

 private:
  void apply();
  QMediaPlayer* player_;
  quint64 generation_ = 0;
  std::optional<qint64> pending_;
};

// One clip, looped without a pause, muted, on a player never replaced.
class LoopPlayer : public QObject {
  Q_OBJECT

 public:
  explicit LoopPlayer(QObject* parent = nullptr);
  ~LoopPlayer() override;
  QMediaPlayer* player() const { return player_; }
  const std::optional<QUrl>& url() const { return url_; }
  // Loads the clip and mutes; plays with `autoplay`. The clip shown already
  // changes nothing, its playing state included.
  void set(const QUrl& url, bool autoplay);

 private:
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  std::optional<QUrl> url_;
};

// Shows a player's picture, whole and letter-boxed, with the inline
// controls under it (play and pause, the position, sound on and off). With
// a media address it stands in the board's video registry while it exists.
class PlayerView : public QWidget {
  Q_OBJECT

 public:
  PlayerView(QMediaPlayer* player, const std::optional<QUrl>& mediaURL, QWidget* parent = nullptr);
  ~PlayerView() override;
  // Another player or address: the view shows it and registers again.
  void setPlayer(QMediaPlayer* player, const std::optional<QUrl>& mediaURL);
  QMediaPlayer* player() const { return player_; }
  const std::optional<QUrl>& mediaURL() const { return mediaURL_; }
  // The last picture the player gave, for tests and the paint; made from
  // the newest frame only when asked.
  const QImage& picture() const;
  static constexpr int kBarHeight = 28;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void attach();
  void release();
  void frame(const QVideoFrame& f);
  QRectF barRect() const;
  QRectF playRect() const;
  QRectF soundRect() const;
  QRectF trackRect() const;
  void seekAt(qreal x);
  QPointer<QMediaPlayer> player_;
  std::optional<QUrl> mediaURL_;
  QVideoSink* sink_;
  // The newest frame, not yet made into a picture.
  mutable QVideoFrame frame_;
  mutable QImage picture_;
  QList<QMetaObject::Connection> follows_;
};

// A clip of the kesp page (MP4 or WebM, which the desktop's media framework
// plays alike): a looping, muted player. The block places and sizes it.
class ClipPlayer : public QWidget {
  Q_OBJECT

 public:
  ClipPlayer(const QUrl& url, bool autoplay, QWidget* parent = nullptr);
  const QUrl& url() const { return url_; }
  // Another clip in the same place: the player and the registry follow.
  void setUrl(const QUrl& url);
  LoopPlayer* lp() const { return lp_.get(); }
  PlayerView* view() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QUrl url_;
  bool autoplay_;
  std::unique_ptr<LoopPlayer> lp_;
  PlayerView* view_ = nullptr;
};

// Plays a talk's recording one moment at a time and says which moment plays.
class MomentPlayer : public QObject {
  Q_OBJECT

 public:
  explicit MomentPlayer(QObject* parent = nullptr);
  ~MomentPlayer() override;
  QMediaPlayer* player() const { return player_; }
  const std::optional<int>& playing() const { return playing_; }
  void setPlaying(std::optional<int> i);
  // From `from` (at least 0), pausing 0.4 s after `to` when the moment is
  // longer than 0.2 s.
  void play(int i, const QUrl& url, double from, double to);
  void clearStop();
  const std::optional<qint64>& stopAt() const { return stopAt_; }

 signals:
  void playingChanged();
  // The moment played out: paused at its stop, or the recording ended.
  void ended();

 private:
  void passed(qint64 position);
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  SeekThenPlay* start_;
  std::optional<int> playing_;
  std::optional<QUrl> url_;
  std::optional<qint64> stopAt_;
  qint64 last_ = 0;
};

// Plays a talk's recording and tells the page where it stands.
class RecordingPlayer : public QObject {
  Q_OBJECT

 public:
  explicit RecordingPlayer(QObject* parent = nullptr);
  ~RecordingPlayer() override;
  QMediaPlayer* player() const { return player_; }
  double currentTime() const { return currentTime_; }
  bool started() const { return started_; }
  const std::optional<QUrl>& url() const { return url_; }
  void load(const QUrl& url);
  void seekAndPlay(double seconds);
  // One report of the player's time, as the periodic observer gives it.
  void report(double seconds);

 signals:
  void changed();

 private:
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  SeekThenPlay* start_;
  double currentTime_ = 0;
  bool started_ = false;
  std::optional<QUrl> url_;
  QTimer* observer_ = nullptr;
};
