#pragma once

// A finished talk: its moments, keyframes and numbered marks, and the values
// derived from them that the note panel, the summary and the save read.
// Times are seconds from the start of the recording.

#include "talk/TalkRecords.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class Snap;

// A numbered mark of a moment: a drawn stroke or a picked thing.
struct TalkMark {
  int n = 0;
  double t0 = 0;
  double t1 = 0;
  QString what;
  QString said;
  std::optional<double> from;
  std::vector<double> froms;
  bool kesp = false;  // drawn with the pen, not picked

  bool operator==(const TalkMark&) const = default;
};

// A keyframe, or before shooting a frame candidate.
struct TalkFrame {
  double t = 0;
  double anchor = 0;
  QString why;
  QString said;
  std::optional<TalkPick> pick;
  bool drew = false;
  QString note;
  int moment = 0;
  std::optional<QRectF> focus;
  std::optional<QImage> image;
  std::optional<QImage> crop;

  // The frame's caption: its note (or "said"/"the screen"), then what was said.
  QString caption() const;
};

// One sentence of a moment: its start and text.
struct TalkBeat {
  double t = 0;
  QString text;

  bool operator==(const TalkBeat&) const = default;
};

// One thing the user did or said.
struct TalkMoment {
  double t = 0;
  double end = 0;
  QString said;
  QStringList pointed;
  QStringList did;
  std::vector<int> frames;
  QString kind;
  std::optional<QString> edited;
  std::vector<TalkFrame> shots;
  std::vector<double> appBack;
  std::vector<TalkBeat> beats;
  std::vector<TalkMark> marks;
  std::vector<TalkWord> words;
  QString marked;
};

// The cut of the movie made while saving, with the moment times it was made for.
struct TalkCut {
  QString url;
  std::vector<std::pair<double, double>> ranges;
  double seconds = 0;
};
struct TalkMadeCut {
  std::vector<double> times;
  std::optional<TalkCut> cut;
};

// A frame's numbered picture and close-up as JPEG data URLs.
struct TalkNoteImage {
  std::optional<QString> image;
  std::optional<QString> crop;
};

struct TalkResult {
  QString dir;
  double seconds = 0;
  QString movie;
  std::vector<TalkFrame> frames;
  std::vector<TalkWord> sentences;
  int words = 0;
  bool voice = false;
  QString engine;
  std::shared_ptr<Snap> snap;
  std::vector<TalkPick> picks;
  QRectF displayFrame;
  std::vector<TalkMoment> moments;
  QSet<int> left;
  std::vector<int> kept;
  std::vector<QImage> numbered;
  QString summary;
  QString title;
  std::optional<QImage> sheet;
  QStringList files;
  std::vector<TalkNoteImage> noteImages;
  std::optional<QByteArray> sheetJPEG;
  std::optional<ScreenGreys> greys;
  std::optional<TalkMadeCut> madeCut;

  // The sentences' texts joined with one space.
  QString transcript() const;
  // The moments not left out, their frames renumbered as positions in
  // `kept`; a moment left without frames is skipped.
  std::vector<TalkMoment> keptMoments() const;
  // The frames of every moment not left out, ascending, without repeats.
  std::vector<int> keptFrames() const;
  // Nothing said, shorter than 8 s and no casual pick: the user only pointed.
  bool silent() const;
  // The first wording of a kept moment, else the transcript, cut to 90
  // characters; else "Recording on <app>, <clock>".
  QString makeTitle() const;

  // What a frame shows, in words, from its reason.
  static QString role(const TalkFrame& frame);
  // The name of a stroke's shape: "marked", "circled", "underlined" or "lined".
  static QString shape(const std::vector<QPointF>& points);
  // One JSON-ready object per pick, places relative to `display`.
  static QJsonArray picksContext(const std::vector<TalkPick>& picks, const QRectF& display);

  // --- The talk's files ---
  // Writes the kept frames with their numbers, their close-ups, the contact
  // sheet and "summary.md" into the talk's folder, and keeps in the result
  // what the kesp needs of them. Failures leave a file out, silently.
  void write(const std::vector<int>& keep);
  // The number chip at the top-left of a picture, `scale` times its size.
  static void numberChip(QPainter& painter, int number, double scale);
  // All pictures on one sheet 1600 pixels wide; none without pictures.
  static std::optional<QImage> contactSheet(const std::vector<QImage>& pictures);
  // JPEG bytes of the picture at most `maxWidth` wide; none when encoding fails.
  static std::optional<QByteArray> jpegBytes(const QImage& picture, int maxWidth, double quality);

  // --- The cut to the kept moments ---
  // Writes "moments.mp4" into `into`: the moments widened a little, joined
  // where they nearly touch, without long still and silent stretches. None
  // when that would not save more than 15 % or cannot be written. Blocks.
  static std::optional<TalkCut> cutToMoments(const QString& movie, const std::vector<std::pair<double, double>>& ranges,
                                             double seconds, const QString& into,
                                             const std::vector<std::pair<double, double>>& said,
                                             const std::optional<ScreenGreys>& greys);
  // The pieces of that cut, with `sample` giving the 96 × 54 grey picture at a time.
  static std::vector<std::pair<double, double>> cutPieces(
      const std::vector<std::pair<double, double>>& ranges, double seconds,
      const std::vector<std::pair<double, double>>& said,
      const std::function<std::optional<QByteArray>(double)>& sample);
  // A time of the recording on the cut movie's clock.
  static double onCut(const TalkCut& cut, double t);

  // --- The talk inside a kesp ---
  // Writes the talk's files and cuts the movie (side by side), then adds the
  // talk to the kesp `body`. Gives the sentence about what was left out.
  std::optional<QString> save(const std::vector<int>& keep, bool clip, QJsonObject& body);
  // The talk's own fields: "frames", "moments", "transcript", "clip", "talk".
  QJsonObject fields(bool clip) const;
};

// Adds a talk's fields to a kesp body within its size budget.
std::optional<QString> addTalk(const TalkResult& talk, bool clip, QJsonObject& body);
// About the length of a value's JSON text, escaping not counted.
qint64 estimatedJSONSize(const QJsonValue& value);

// Seconds as whole minutes, ":" and two-digit seconds ("1:01").
QString clock(double seconds);

// The bounding box of points and rectangles, empty until something is added;
// a point counts as a rectangle of no size, so one point already makes a box.
class TalkBounds {
 public:
  void add(QPointF p) { add(QRectF(p, QSizeF(0, 0))); }
  void add(const QRectF& r);
  std::optional<QRectF> box() const { return box_; }

 private:
  std::optional<QRectF> box_;
};

// A number as the talk's JSON writes it: printed with three decimals and
// read back, so 12.5 stays 12.5 and 3.0004 becomes 3.
double talkDecimal(double value);
