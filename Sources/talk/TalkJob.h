#pragma once

// The talk job: everything one recording gathered, and the work that turns
// it into a finished talk. `run` muxes the voice into the movie while the
// voice is transcribed, cleans the words, plans the moments, shoots the
// keyframes, writes "talk.json" and returns the `TalkResult`. The planning
// operations are pure functions of the job's records and the words.
// Times are seconds on the movie's clock; coordinates global top-left points.

#include "talk/TalkRecords.h"
#include "talk/TalkResult.h"

#include <QImage>
#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class Snap;

struct TalkJob {
  QString dir;
  QString video;
  std::optional<QString> audio;
  double audioOffset = 0;
  double seconds = 0;
  std::vector<TalkStroke> strokes;
  QRectF displayFrame;
  std::shared_ptr<Snap> snap;
  std::vector<TalkPick> picks;
  std::vector<TalkAppUse> appUse;
  std::vector<TalkChange> changes;
  std::optional<std::vector<TalkWord>> heard;
  // The live words are this computer's engine's over the whole voice.
  bool heardAll = false;
  // Otherwise: the seconds of voice up to which the live words are complete.
  double heardTo = 0;
  std::optional<std::vector<TalkWord>> known;
  QStringList hints;
  std::optional<ScreenGreys> greys;

  // One thing that happened during the talk: a pick with the ink that led
  // to it, or a drawing alone.
  struct Event {
    double anchor = 0;
    double t = 0;
    double end = 0;
    std::optional<TalkPick> pick;
    std::vector<TalkStroke> strokes;
  };

  // The talk's moments as planned; `frames` is filled by the shooting.
  struct Plan {
    std::vector<TalkMoment> moments;
    std::vector<TalkFrame> frames;
  };

  // What the job asks of the rest of the application. Each has a stand-in
  // when unset: the live words as the transcript, no engine name, and the
  // job's own `shoot`.
  struct Services {
    // The best transcript of the voice file (or the live words), counted
    // from the voice file's first sample.
    std::function<std::vector<TalkWord>(const std::optional<QString>& audio,
                                        const std::optional<std::vector<TalkWord>>& heard, bool heardAll,
                                        double heardTo, const QString& liveEngine, const QStringList& hints)>
        best;
    // The name of the engine whose words were chosen last.
    std::function<QString()> engine;
    // Shoots the keyframes of the movie: fills the plan's `frames` and every
    // moment's `frames`, and empties the moments' `shots`.
    std::function<void(const QString& movie, Plan& plan)> shoot;
  };

  // --- The run and its files ---
  // Never fails: every failure degrades the talk (no sound, no picture).
  TalkResult run(const Services& services = {}) const;
  // The transcript on the movie's clock.
  std::vector<TalkWord> transcribe(const Services& services) const;
  // Joins "screen.mov" and the voice into the movie at `to`; true when written.
  bool mux(const QString& to) const;
  // The object written as "talk.json".
  QJsonObject talkJSON(const Plan& plan, const std::vector<TalkWord>& words, const QString& engine) const;
  // The one log line of a run.
  static QString summaryLine(double seconds, double wordsIn, std::size_t moments, std::size_t frames, double total);
  // The planned shots numbered as frames, without pictures, at most 40.
  static void numberShots(Plan& plan);
  // The same, where each moment of `sameScreen` first points at the frame
  // numbered last before it.
  static void numberShots(Plan& plan, const std::set<int>& sameScreen);

  // --- Keyframes ---
  // Turns the moments' planned shots into the talk's keyframes, judged on
  // small grey pictures (from `greys`, else decoded from `movie`), and has
  // them grabbed. Never fails.
  void shoot(const QString& movie, Plan& plan) const;
  // Decodes every frame at full size, four at a time, outlines its pick and
  // cuts its close-up. A frame that cannot be decoded keeps no picture.
  void grab(const QString& movie, std::vector<TalkFrame>& frames) const;
  // A 32 × 18 grey picture of `image`; none when it cannot be made.
  static std::optional<QByteArray> grey(const QImage& image);
  // Whether more than the share `over` of the pixels changed by 29 levels or more.
  static bool changed(const QByteArray& a, const QByteArray& b, double over);
  // The frame with the pointed thing outlined, in the picture's own pixels.
  static QImage outlined(const QImage& image, const std::optional<TalkPick>& pick, const QRectF& display);
  // The part of `image` (which shows `display`) around `on`, enlarged when
  // small; none when the focus is too large or lies outside the display.
  static std::optional<QImage> closeUp(const QImage& image, const QRectF& on, const QRectF& display);
  // Which frames each of the grab's workers decodes, in order.
  static std::vector<std::vector<int>> grabShares(int frames);

  // --- Events and spoken text ---
  static std::vector<TalkWord> clean(const std::vector<TalkWord>& words);
  static std::vector<TalkStroke> realStrokes(const std::vector<TalkStroke>& strokes);
  static std::vector<TalkPick> mattering(const std::vector<TalkPick>& picks, const std::vector<TalkStroke>& strokes,
                                         const std::vector<TalkWord>& words);
  static std::vector<Event> events(const std::vector<TalkPick>& picks, const std::vector<TalkStroke>& strokes,
                                   const std::vector<TalkWord>& words);
  static std::vector<TalkWord> sentences(const std::vector<TalkWord>& words);
  static std::vector<TalkWord> thoughts(const std::vector<TalkWord>& words);
  static std::vector<TalkMark> give(std::vector<TalkMark> marks, const std::vector<TalkWord>& to);
  static QString markedText(const std::vector<TalkWord>& words, const std::vector<TalkMark>& marks);

  // --- Moment planning ---
  Plan plan(const std::vector<TalkWord>& words) const;
  std::vector<TalkMoment> talkMoments(const std::vector<TalkWord>& run) const;
  // The latest time a frame may be grabbed at: max(seconds − 0.15, 0.1).
  double lastFrameTime() const;

  // --- Descriptions and marks ---
  QString describe(const Event& event) const;
  std::vector<TalkMark> marks(const Event& event, const std::vector<TalkWord>& words) const;
  // A place as a fraction of the recorded display along one axis, "%.2f".
  static QString fx(double value, double min, double size);
  // A rectangle's place: "x a-b, y c-d" in fractions of the display.
  QString at(const QRectF& rect) const;

  // --- Screen changes ---
  static std::vector<TalkChange> settle(std::vector<TalkChange> changes);
  void addChanges(std::vector<TalkMoment>& moments, const std::vector<TalkWord>& words,
                  const std::vector<TalkPick>& picks) const;
};
