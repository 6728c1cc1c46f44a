/*
 * Plays looping clips, single moments and whole recordings through QMediaPlayer, and paints the
 * picture with inline controls. The clip, moment and recording players own their media player and
 * audio output, while the view borrows a player by setting its own sink on it. Frames reach the
 * view through that sink and become an image only while painting. Moments and recordings start
 * through SeekThenPlay, so their source is set before the seek is requested. Positions then flow
 * back, by signal to find a moment's stop and by timer to publish a recording's time.
 */
#include "board/window/BoardPlayers.h"

#include "board/window/BoardMarks.h"
#include "media/BoardVideoRegistry.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace {

// Negative, infinite and NaN times all become 0; others round to the nearest millisecond, so
// 1.2346 s gives 1235.
qint64 toMillis(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::llround(seconds * 1000.0);
}

// The media can take a seek once it is loaded.
bool seekable(QMediaPlayer::MediaStatus s) {
  return s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia || s == QMediaPlayer::BufferingMedia ||
         s == QMediaPlayer::StalledMedia || s == QMediaPlayer::EndOfMedia;
}

// Whole seconds, rounded down, with minutes that never roll into hours: 125000 ms reads 2:05 and
// 3725000 ms reads 62:05.
QString clock(qint64 ms) {
  const qint64 s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// --- Seeking ------------------------------------------------------------------------------

SeekThenPlay::SeekThenPlay(QMediaPlayer* player) : QObject(player), player_(player) {
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    if (pending_ && seekable(s)) apply();
  });
}

// Seeks at once when the media is already loaded; otherwise the time waits in pending_ for the
// status handler set up in the constructor. The status read here belongs to the current source, so
// a new source must be set before this call.
void SeekThenPlay::request(double seconds) {
  ++generation_;
  pending_ = toMillis(seconds);
  if (seekable(player_->mediaStatus())) apply();
}

void SeekThenPlay::cancel() {
  ++generation_;
  pending_.reset();
}

// Needs pending_ to be set. It is emptied before the player is touched, so a status change raised
// by the seek or the start finds nothing waiting and cannot apply the same request twice.
void SeekThenPlay::apply() {
  const qint64 at = *pending_;
  pending_.reset();
  player_->setPosition(at);
  player_->play();
}

// --- Looping clip -------------------------------------------------------------------------

LoopPlayer::LoopPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)) {
  player_->setAudioOutput(audio_);
  player_->setLoops(QMediaPlayer::Infinite);
}

LoopPlayer::~LoopPlayer() { player_->pause(); }

void LoopPlayer::set(const QUrl& url, bool autoplay) {
  // url_ is empty until the first call, so that call always loads. Later calls mute again only for
  // a different address, so sound switched on in the view lasts until the clip changes.
  if (url_ == url) return;
  url_ = url;
  player_->setSource(url);
  player_->setLoops(QMediaPlayer::Infinite);
  audio_->setMuted(true);
  // Paused rather than stopped, so the clip's first picture shows.
  if (autoplay) player_->play();
  else player_->pause();
}

// --- Player view --------------------------------------------------------------------------

PlayerView::PlayerView(QMediaPlayer* player, const std::optional<QUrl>& mediaURL, QWidget* parent)
    : QWidget(parent), mediaURL_(mediaURL), sink_(new QVideoSink(this)) {
  setMouseTracking(true);
  setMinimumSize(120, 80);
  connect(sink_, &QVideoSink::videoFrameChanged, this, &PlayerView::frame);
  player_ = player;
  attach();
}

// The sink is a child of this widget and is deleted after this body, so the player has to drop it
// here. A player that is already gone reads as null through the QPointer.
PlayerView::~PlayerView() {
  BoardVideoRegistry::remove(this);
  release();
}

// A player outlives the views that showed it (a moment's row is rebuilt
// around the same player), so it must not keep this view's sink.
void PlayerView::release() {
  // Another view may have put its own sink on the player since; that one is left in place.
  if (player_ && player_->videoSink() == sink_) player_->setVideoSink(nullptr);
}

void PlayerView::setPlayer(QMediaPlayer* player, const std::optional<QUrl>& mediaURL) {
  const bool other = player != player_.data();
  // release() works on player_, so it must run before the new player is stored.
  if (other) release();
  player_ = player;
  mediaURL_ = mediaURL;
  if (other) {
    // The old player's picture must not stay up until the new one delivers a frame. With the same
    // player, the picture and the connections are kept and just the registry entry changes.
    frame_ = QVideoFrame();
    picture_ = {};
    attach();
  } else if (mediaURL_) {
    BoardVideoRegistry::registerView(this, player_, *mediaURL_);
  } else {
    BoardVideoRegistry::remove(this);
  }
  QWidget::update();
}

void PlayerView::attach() {
  // Connections to the previous player are cut first, or its signals would go on repainting this
  // view.
  for (const QMetaObject::Connection& c : follows_) disconnect(c);
  follows_.clear();
  if (player_) {
    player_->setVideoSink(sink_);
    // The bar follows the position and the playing state.
    follows_ << connect(player_, &QMediaPlayer::positionChanged, this,
                        [this] { QWidget::update(barRect().toAlignedRect()); });
    follows_ << connect(player_, &QMediaPlayer::playbackStateChanged, this, [this] { QWidget::update(); });
    // The length comes once the media is read, often after the last picture.
    follows_ << connect(player_, &QMediaPlayer::durationChanged, this,
                        [this] { QWidget::update(barRect().toAlignedRect()); });
  }
  if (mediaURL_) BoardVideoRegistry::registerView(this, player_, *mediaURL_);
  else BoardVideoRegistry::remove(this);
}

// The media framework's streaming waits for this call and gives up on the
// whole stream when it takes too long, so a frame is only kept here: turning
// a screen-sized frame into a picture on a busy machine takes longer than
// that wait. The paint makes the picture, once for the newest frame.
void PlayerView::frame(const QVideoFrame& f) {
  // An empty frame is skipped, which leaves the last picture on screen.
  if (!f.isValid()) return;
  frame_ = f;
  QWidget::update();
}

const QImage& PlayerView::picture() const {
  if (frame_.isValid()) {
    // Emptying frame_ after the conversion makes later paints reuse picture_. Frames that arrive
    // between two paints overwrite each other, so just the newest is converted.
    picture_ = frame_.toImage();
    frame_ = QVideoFrame();
  }
  return picture_;
}

QRectF PlayerView::barRect() const { return QRectF(0, height() - kBarHeight, width(), kBarHeight); }
QRectF PlayerView::playRect() const { return QRectF(4, height() - kBarHeight + 2, 24, 24); }
QRectF PlayerView::soundRect() const { return QRectF(width() - 28, height() - kBarHeight + 2, 24, 24); }
// In a 400 by 300 view the bar starts at y 272 and the track runs from x 36 to 290, 254 wide. The
// 110 kept free on the right holds the time text (298 to 368) and the sound button (372 to 396).
QRectF PlayerView::trackRect() const { return QRectF(36, height() - kBarHeight / 2.0 - 2, width() - 36 - 110, 4); }

void PlayerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(BC::video));
  const QRectF space(0, 0, width(), height() - kBarHeight);
  const QImage& shown = picture();
  if (!shown.isNull() && space.height() > 0) {
    // The whole picture, letter-boxed, never cropped.
    QSizeF fit = QSizeF(shown.size()).scaled(space.size(), Qt::KeepAspectRatio);
    // In a 400 by 272 space a 1920 by 1080 picture scales to 400 by 225 and is centred, leaving
    // 23.5 pixels above and below.
    const QRectF target(space.center() - QPointF(fit.width() / 2, fit.height() / 2), fit);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, shown);
  }
  // The inline controls.
  p.fillRect(barRect(), QColor(0, 0, 0, 110));
  const QColor fg(236, 230, 216);
  p.setPen(Qt::NoPen);
  p.setBrush(fg);
  // The 24-pixel button is the click area; the icon inside it is 10 wide and 12 high, so the two
  // pause bars of 3.5 leave a gap of 3.
  const QRectF play = playRect().adjusted(7, 6, -7, -6);
  const bool playing = player_ && player_->playbackState() == QMediaPlayer::PlayingState;
  if (playing) {
    p.drawRect(QRectF(play.left(), play.top(), 3.5, play.height()));
    p.drawRect(QRectF(play.right() - 3.5, play.top(), 3.5, play.height()));
  } else {
    QPainterPath tri;
    tri.moveTo(play.topLeft());
    tri.lineTo(play.right(), play.center().y());
    tri.lineTo(play.bottomLeft());
    tri.closeSubpath();
    p.drawPath(tri);
  }
  const QRectF track = trackRect();
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawRoundedRect(track, 2, 2);
  const qint64 duration = player_ ? player_->duration() : 0;
  const qint64 position = player_ ? player_->position() : 0;
  // The length is 0 until the media is read, so the fill is left out and the division is never by
  // zero. At 30 s of 120 s, a 254-pixel track is filled for 63.5.
  if (duration > 0) {
    QRectF done = track;
    done.setWidth(track.width() * std::clamp(double(position) / double(duration), 0.0, 1.0));
    p.setBrush(fg);
    p.drawRoundedRect(done, 2, 2);
  }
  p.setPen(fg);
  QFont f = font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.drawText(QRectF(track.right() + 8, barRect().top(), 70, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft,
             clock(position) + QStringLiteral(" / ") + clock(duration));
  // A player without an audio output is drawn as not muted.
  const bool muted = player_ && player_->audioOutput() && player_->audioOutput()->isMuted();
  const QRectF sound = soundRect().adjusted(6, 7, -6, -7);
  p.setPen(Qt::NoPen);
  p.setBrush(fg);
  QPainterPath speaker;
  speaker.moveTo(sound.left(), sound.top() + sound.height() * 0.3);
  speaker.lineTo(sound.left() + sound.width() * 0.3, sound.top() + sound.height() * 0.3);
  speaker.lineTo(sound.left() + sound.width() * 0.6, sound.top());
  speaker.lineTo(sound.left() + sound.width() * 0.6, sound.bottom());
  speaker.lineTo(sound.left() + sound.width() * 0.3, sound.top() + sound.height() * 0.7);
  speaker.lineTo(sound.left(), sound.top() + sound.height() * 0.7);
  speaker.closeSubpath();
  p.drawPath(speaker);
  if (muted) {
    p.setPen(QPen(fg, 1.5));
    p.drawLine(QPointF(sound.right() - 4, sound.top() + 3), QPointF(sound.right(), sound.bottom() - 3));
    p.drawLine(QPointF(sound.right(), sound.top() + 3), QPointF(sound.right() - 4, sound.bottom() - 3));
  }
}

// Maps x along the track to a time without changing whether the player runs. With the track at 36
// and 254 wide, x 163 is halfway, so a 120 s video goes to 60 s. Points past either end clamp to
// the start or the end.
void PlayerView::seekAt(qreal x) {
  if (!player_ || player_->duration() <= 0) return;
  const QRectF track = trackRect();
  // A view 146 pixels wide or narrower leaves no width for the track, so the divisor is held at 1
  // or more.
  const double unit = std::clamp((x - track.left()) / std::max<qreal>(1, track.width()), 0.0, 1.0);
  player_->setPosition(static_cast<qint64>(unit * double(player_->duration())));
}

void PlayerView::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // Presses above the bar go to QWidget, which ignores them, so they pass on to the parent widget.
  if (!player_ || !barRect().contains(at)) return QWidget::mousePressEvent(event);
  if (playRect().contains(at)) {
    if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
    else player_->play();
  } else if (soundRect().contains(at)) {
    if (QAudioOutput* out = player_->audioOutput()) out->setMuted(!out->isMuted());
  } else if (trackRect().adjusted(0, -10, 0, 10).contains(at)) {
    seekAt(at.x());
  }
  // attach() follows no mute signal, so this repaint is what updates the speaker icon after a
  // click.
  QWidget::update();
}

void PlayerView::mouseMoveEvent(QMouseEvent* event) {
  // The 4-pixel track is widened by 10 above and below, the same 24-pixel strip a press accepts. A
  // drag that leaves the strip stops seeking until it returns.
  if (event->buttons() & Qt::LeftButton && trackRect().adjusted(0, -10, 0, 10).contains(event->position()))
    seekAt(event->position().x());
  QWidget::mouseMoveEvent(event);
}

// --- Clip view ----------------------------------------------------------------------------

ClipPlayer::ClipPlayer(const QUrl& url, bool autoplay, QWidget* parent)
    : QWidget(parent), url_(url), autoplay_(autoplay) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // No clip is loaded yet; that waits for showEvent. As a member, lp_ is destroyed before the
  // child view, whose QPointer to the player is null by then.
  lp_ = std::make_unique<LoopPlayer>();
  view_ = new PlayerView(lp_->player(), url_, this);
  layout->addWidget(view_);
}

void ClipPlayer::setUrl(const QUrl& url) {
  if (url == url_) return;
  url_ = url;
  // The player stays the same, so this just renews the registry entry; the new clip is loaded
  // below, or at the next show when the widget is hidden.
  view_->setPlayer(lp_->player(), url_);
  if (isVisible()) lp_->set(url_, autoplay_);
}

void ClipPlayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing again with the same address neither reloads nor restarts the clip, because
  // LoopPlayer::set returns early.
  if (lp_) lp_->set(url_, autoplay_);
}

void ClipPlayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(BC::video));
}

// --- Moment player ------------------------------------------------------------------------

namespace {
constexpr double kShortMoment = 0.2;
constexpr double kStopAfter = 0.4;
}  // namespace

MomentPlayer::MomentPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)), start_(new SeekThenPlay(player_)) {
  player_->setAudioOutput(audio_);
  connect(player_, &QMediaPlayer::positionChanged, this, &MomentPlayer::passed);
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    // playing_ is tested for holding a value, so moment 0 counts; with no moment set, the end of
    // the media is not announced.
    if (s == QMediaPlayer::EndOfMedia && playing_) emit ended();
  });
}

MomentPlayer::~MomentPlayer() {
  player_->pause();
  clearStop();
}

// Changes just the index and announces it; the media player is neither started nor paused here.
void MomentPlayer::setPlaying(std::optional<int> i) {
  if (playing_ == i) return;
  playing_ = i;
  emit playingChanged();
}

void MomentPlayer::play(int i, const QUrl& url, double from, double to) {
  if (!url_ || *url_ != url) {
    url_ = url;
    player_->setSource(url);
  }
  // The old stop goes before the seek, since playback may start inside request() and could
  // otherwise cross it.
  clearStop();
  setPlaying(i);
  audio_->setMuted(false);
  start_->request(std::max(from, 0.0));
  // The crossing test in passed() starts from this moment's beginning instead of where the
  // previous one left off.
  last_ = toMillis(from);
  // From 10 s to 12.5 s the stop is at 12900 ms. From 10 s to 10.1 s there is no stop, and
  // playback runs on to the end of the media.
  if (to > from + kShortMoment) stopAt_ = toMillis(to + kStopAfter);
}

void MomentPlayer::clearStop() { stopAt_.reset(); }

// The stop pauses each time playback crosses it, until it is removed.
void MomentPlayer::passed(qint64 position) {
  const qint64 before = last_;
  last_ = position;
  // With a stop at 12900, going from 12850 to 12950 pauses. Resuming from 12950 does not pause
  // again, as the earlier position is already past the stop; seeking back re-arms it. A seek
  // across it while paused does nothing.
  if (stopAt_ && before < *stopAt_ && position >= *stopAt_ && player_->playbackState() == QMediaPlayer::PlayingState) {
    player_->pause();
    emit ended();
  }
}

// --- Recording player ---------------------------------------------------------------------

namespace {
constexpr auto kReportEvery = std::chrono::milliseconds(200);
constexpr double kPublishStep = 0.1;
}  // namespace

RecordingPlayer::RecordingPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)), start_(new SeekThenPlay(player_)) {
  player_->setAudioOutput(audio_);
}

RecordingPlayer::~RecordingPlayer() {
  player_->pause();
  // The timer is made by the first load(), so it is null if nothing was ever loaded.
  if (observer_) observer_->stop();
}

void RecordingPlayer::load(const QUrl& url) {
  if (url_ && *url_ == url) return;
  url_ = url;
  started_ = false;
  currentTime_ = 0;
  emit changed();
  // A seek still waiting for the old recording would otherwise start the new one at that time.
  start_->cancel();
  player_->setSource(url);
  // Paused once the address is set (a pause before it leaves the player
  // stopped), so the recording's first picture and length show at once.
  player_->pause();
  audio_->setMuted(false);
  if (!observer_) {
    observer_ = new QTimer(this);
    observer_->setInterval(kReportEvery);
    // Reports go on while paused too, so a pause or a seek with the view's
    // controls is published; unchanged times publish nothing.
    connect(observer_, &QTimer::timeout, this, [this] { report(double(player_->position()) / 1000.0); });
    observer_->start();
  }
}

void RecordingPlayer::report(double seconds) {
  if (!std::isfinite(seconds)) return;
  bool change = false;
  // started_ latches at the first report that finds the player running, and stays set through
  // pauses until another recording is loaded.
  if (player_->playbackState() == QMediaPlayer::PlayingState && !started_) {
    started_ = true;
    change = true;
  }
  // Compared with the last published time, so small steps add up: after 5.00, a report of 5.06 is
  // held back and 5.11 is published.
  if (std::abs(seconds - currentTime_) >= kPublishStep) {
    currentTime_ = seconds;
    change = true;
  }
  if (change) emit changed();
}

void RecordingPlayer::seekAndPlay(double seconds) {
  // Set before the media can take the seek, so listeners see the recording as started at once;
  // currentTime_ follows with a later report.
  started_ = true;
  emit changed();
  audio_->setMuted(false);
  start_->request(std::isfinite(seconds) && seconds >= 0 ? seconds : 0);
}
