#pragma once

// The kesp page's video and talk blocks: the video moment with its "Open at"
// button, the clip block, the talk's keyframes and storyboard, and the
// recording with its chapters. `installPlayerBlocks` hangs them in the
// page's slots.

#include "board/window/BoardDetailPlayersTexts.h"
#include "board/window/BoardPlayers.h"
#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;
struct DetailSlots;

// The video moment of a kesp, and opening that video at its moment.
struct MediaBlock {
  // Returns at once; the file test and the desktop player's opening run on
  // a worker, the workspace's openings on the main thread. `tell` hears, on
  // the main thread, when the player showed the file but not its moment.
  static void open(const BMedia& media, std::function<void(const QString&)> tell = {});
  // What the person is told when the player could not be moved to `seconds`.
  static QString notMoved(double seconds);
  // How the workspace opens a file or an address (the board window's hook
  // unless a test sets another).
  static std::function<void(const QUrl&)>& workspace();
};

QWidget* makeMediaBlock(BoardWindowModel& model, const BNote& n, const BMedia& media, QWidget* parent);
QWidget* makeClipBlock(BoardWindowModel& model, const BNote& n, const QString& clip, QWidget* parent);
// The clip player of a block: `height` high, at most `maxWidth` wide, in a
// rounded outline; none when the clip has no address.
QWidget* makeFramedClip(BoardWindowModel& model, const QString& clip, bool autoplay, int height, int maxWidth,
                        QWidget* parent);

// One moment per row, the recording playing in the row of the moment asked.
class TalkStoryboard : public QWidget {
  Q_OBJECT

 public:
  TalkStoryboard(BoardWindowModel& model, const BNote& n, bool simplified, QWidget* parent = nullptr);
  MomentPlayer& mp() { return mp_; }
  // Pauses, removes the moment's stop and marks nothing as playing.
  void stop();
  // The play buttons' address: the clip in the project's folder, else on the board.
  const std::optional<QUrl>& recording() const { return recording_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  QWidget* row(int i, const BMoment& mo);
  QWidget* frames(int i, const BMoment& mo, QWidget* parent);
  BoardWindowModel& m_;
  BNote n_;
  bool simplified_;
  MomentPlayer mp_;
  std::optional<QUrl> recording_;
  QVBoxLayout* rows_;
};

// The talk's keyframes: the storyboard when there are moments, else the
// frames as a list; none without either.
QWidget* makeTalkFrames(BoardWindowModel& model, const BNote& n, bool simplified, QWidget* parent);

// The recording in its player with the chapter list under it.
class HumanRecording : public QWidget {
  Q_OBJECT

 public:
  HumanRecording(BoardWindowModel& model, const BNote& n, const QUrl& clipURL, bool hasTalk, QWidget* parent = nullptr);
  RecordingPlayer& rp() { return rp_; }
  PlayerView* view() const { return view_; }
  void setClipURL(const QUrl& url);
  // The rows' active state, in order.
  QList<bool> active() const;
  QList<QWidget*> rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  BoardWindowModel& m_;
  BNote n_;
  QUrl clipURL_;
  RecordingPlayer rp_;
  PlayerView* view_;
  QList<QWidget*> rows_;
};

// Hangs the blocks above in the kesp page, or in `slots`.
void installPlayerBlocks();
void installPlayerBlocks(DetailSlots& slots);
