#pragma once

// The exact frame of the pointed video and a short clip around its moment,
// both cut from the video's own file (sharp, whole, nothing drawn over them),
// taken in the background while the person points and writes. When the
// player's time is coarse, or the video plays (its time has moved on since
// the screenshot), the frame that matches the screenshot best is taken
// instead; a playing video's frame that matches none is marked approximate.
// The clip is cut around that same moment.

#include "kesp/ContextExtras.h"
#include "media/MediaInfo.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class MediaGrab : public std::enable_shared_from_this<MediaGrab> {
 public:
  // How long the save waits for the grab.
  static constexpr double kSaveWait = 15.0;

  // Starts the frame and clip jobs for `media` (nothing when it has no file)
  // and returns at once; `screenshot` is what the screen showed of the player.
  static std::shared_ptr<MediaGrab> start(const MediaInfo& media, const std::optional<QImage>& screenshot);

  // Blocks until both jobs have ended or `seconds` have passed; then notes
  // "timed out". Never on the main thread.
  MediaGrab& wait(double seconds);

  // Runs `fn` with the video's record once its moment is settled (matched
  // against the screen, or the player's own): at once when it is, else on
  // the frame job's thread.
  void whenMoment(std::function<void(const MediaInfo&)> fn);

  // What the grab holds now, as one consistent copy.
  struct Result {
    std::optional<QImage> frame;
    std::optional<double> frameTime;
    std::optional<ReplayClip> clip;
    std::optional<std::pair<double, double>> clipRange;
    QStringList errors;
    int frameMs = 0;
    int clipMs = 0;
    int refineMs = 0;
    MediaInfo media;
  };
  Result result() const;

  // The clip's window on the video's clock around `time`.
  static std::pair<double, double> clipWindow(double time, std::optional<double> duration);
  // Whether the record's moment is compared with the screen: a coarse time,
  // or a video that plays.
  static bool matchesScreen(const MediaInfo& media);
  // The frames compared with the screen around the player's frame `m0`:
  // as far as the time's step reaches either way, or, for a playing video,
  // mostly back, to the frames it showed since the screenshot.
  static std::pair<qint64, qint64> candidateRange(const MediaInfo& media, double fps, double step, qint64 m0);
  // The frame number (from 0) of the file's frame that looks most like
  // `screenshot` near the player's time; nothing when none could be compared
  // or none looks like it. `offBy` takes how many frames away another frame
  // looks as much like it (0: the match is exact).
  static std::optional<qint64> matchScreen(const QString& file, const MediaInfo& media, double fps, double step,
                                           const QImage& screenshot, int* offBy = nullptr);
  // Copies [from, to] of `file` into an MP4 in the caches' "media" folder,
  // reads it and removes it: the bytes, where the clip starts on the video's
  // clock (the start of the picture shown at `from`) and its length.
  struct Exported {
    QByteArray data;
    double start = 0;
    double seconds = 0;
  };
  static std::optional<Exported> exportClip(const QString& file, double from, double to, QString* error);

 private:
  explicit MediaGrab(const MediaInfo& media) { held_.media = media; }
  void frameJob(std::optional<QImage> screenshot);
  void clipJob();
  void jobEnded();
  void addError(const QString& error);

  mutable std::mutex lock_;
  std::condition_variable ended_;
  int running_ = 0;
  Result held_;
  bool momentSettled_ = false;
  std::vector<std::function<void(const MediaInfo&)>> momentWaiters_;
};
