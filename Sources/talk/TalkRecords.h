#pragma once

// The records a talk is recorded as: the words heard, the ink strokes, the
// things pointed at, the stretches of work in the application beneath, the
// changes of the front application's windows and a grey sample of every
// frame of the screen movie. Every time is a talk time (seconds since the
// first frame of the screen movie, never negative); every point and
// rectangle is in global top-left coordinates.

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// One recognised word; talk processing also uses it for whole sentences.
struct TalkWord {
  double t = 0;
  double end = 0;
  QString text;

  bool operator==(const TalkWord&) const = default;
};

// One ink stroke: `t1` is when the stroke was ended, not its last point's time.
struct TalkStroke {
  double t0 = 0;
  double t1 = 0;
  std::vector<QPointF> points;

  bool operator==(const TalkStroke&) const = default;
};

// One pointed element or dragged region.
struct TalkPick {
  enum class Kind { element, region };

  double t = 0;
  Kind kind = Kind::element;
  QRectF rect;
  std::optional<QString> label;
  std::optional<QPointF> point;
  QStringList items;
  std::vector<QRectF> itemRects;
  std::optional<QString> path;
  std::optional<QString> dom;
  int count = 1;
  double lastT = -1;  // -1 while the pick has not been repeated
  bool casual = false;

  // A label or path segment with a leading accessibility role spelled as
  // plain words: "AXMenuItem Open" becomes "menu item Open".
  static QString plain(const QString& text);

  bool operator==(const TalkPick&) const = default;
};

// One stretch of work in the application beneath the overlay.
struct TalkAppUse {
  double t0 = 0;
  double t1 = 0;
  QString app;

  bool operator==(const TalkAppUse&) const = default;
};

// One change of the front application's windows.
struct TalkChange {
  double t = 0;
  QString kind;  // "dialog", "sheet", "popover", "window", "app", "page", "title" or "focus"
  QString what;
  std::optional<QRectF> rect;
  double end = -1;  // -1 as recorded; a settled burst ends at its last change

  // How much a change of this kind matters: 3 for a dialog, sheet or
  // popover, 2 for a window or application, 1 for a page or title, else 0.
  int weight() const;

  bool operator==(const TalkChange&) const = default;
};

// The grey samples of a talk's screen movie: for every frame appended to the
// movie, its talk time and a 96 × 54 full-range grey picture, rows top to
// bottom. `times` ascends and has as many entries as `px`.
struct ScreenGreys {
  static constexpr int kWidth = 96;
  static constexpr int kHeight = 54;
  static constexpr int kBytes = kWidth * kHeight;

  std::vector<double> times;
  std::vector<QByteArray> px;

  // The sample on screen at `t`: the first one for a time before it (or not
  // a number), else the last one recorded by `t` + 1 ms. None without samples.
  std::optional<QByteArray> at(double t) const;
  // That sample boxed down to 32 × 18 (each pixel the mean of 3 × 3, rounded down).
  std::optional<QByteArray> small(double t) const;
  // Video-range luma levels (16 to 235) as full-range greys (0 to 255).
  static const std::array<unsigned char, 256>& fullRange();

  bool operator==(const ScreenGreys&) const = default;
};
