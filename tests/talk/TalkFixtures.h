/*
 * Builds the words, strokes, picks, changes and jobs that the tests feed to the talk code, from a
 * few arguments each. Fields without an argument keep their defaults, and a test sets those it
 * needs afterwards. Times are in seconds and places are in the display's coordinates.
 */
#pragma once

// Hand-made records of talks for the talk tests.

#include "talk/TalkJob.h"

#include <QStringList>

#include <cmath>
#include <ostream>
#include <vector>

// GoogleTest finds this through the argument's namespace, so it must stay in the global one, where
// QString lives.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace talkfixtures {

inline TalkWord word(double t, double end, const QString& text) { return {t, end, text}; }

// Words said one after another from `t`, each `length` long with `gap` between.
inline std::vector<TalkWord> said(double t, const QString& text, double length = 0.3, double gap = 0.1) {
  std::vector<TalkWord> out;
  for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // With the defaults, words said from 1 run from 1 to 1.3, from 1.4 to 1.7 and so on.
    out.push_back({t, t + length, w});
    t += length + gap;
  }
  return out;
}

// Nothing is sorted or shifted, so the caller gives the two parts in order of time.
inline std::vector<TalkWord> operator+(std::vector<TalkWord> a, const std::vector<TalkWord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A straight stroke from `a` to `b` in `steps` pieces.
inline TalkStroke line(double t0, double t1, QPointF a, QPointF b, int steps = 10) {
  TalkStroke s{t0, t1, {}};
  // This gives `steps` + 1 points, both ends included, so one step gives just two points.
  for (int i = 0; i <= steps; ++i) s.points.push_back(a + (b - a) * (double(i) / steps));
  return s;
}

// A closed loop around `c`.
inline TalkStroke loop(double t0, double t1, QPointF c, double r) {
  TalkStroke s{t0, t1, {}};
  // The 25th point falls on the first again, up to rounding, and closes the loop.
  for (int i = 0; i <= 24; ++i) {
    const double a = 2 * M_PI * i / 24;
    s.points.push_back(c + QPointF(r * std::cos(a), r * std::sin(a)));
  }
  return s;
}

inline TalkPick click(double t, QPointF at, const std::optional<QString>& label = std::nullopt) {
  TalkPick p;
  p.t = t;
  p.kind = TalkPick::Kind::element;
  p.rect = QRectF(at.x() - 20, at.y() - 20, 40, 40);
  p.point = at;
  p.label = label;
  return p;
}

inline TalkPick box(double t, const QRectF& r, const QStringList& items = {}) {
  TalkPick p;
  p.t = t;
  p.kind = TalkPick::Kind::region;
  p.rect = r;
  p.items = items;
  // Item rectangles are stacked 20 apart, one for each item, and may run past the bottom of `r`.
  for (int i = 0; i < items.size(); ++i) p.itemRects.push_back(QRectF(r.x() + 2, r.y() + 2 + 20 * i, 30, 16));
  return p;
}

inline TalkChange change(double t, const QString& kind, const QString& what,
                         const std::optional<QRectF>& rect = std::nullopt) {
  TalkChange c;
  c.t = t;
  c.kind = kind;
  c.what = what;
  c.rect = rect;
  return c;
}

// A job of `seconds` over a 1000 × 500 display at the origin.
inline TalkJob job(double seconds) {
  TalkJob j;
  j.seconds = seconds;
  j.displayFrame = QRectF(0, 0, 1000, 500);
  return j;
}

inline QStringList texts(const std::vector<TalkWord>& words) {
  QStringList out;
  for (const TalkWord& w : words) out.append(w.text);
  return out;
}

inline QStringList kinds(const std::vector<TalkMoment>& moments) {
  QStringList out;
  for (const TalkMoment& m : moments) out.append(m.kind);
  return out;
}

}  // namespace talkfixtures
