// The talk's events: what the user pointed at or drew, with the ink that
// led to each pick, and the false starts and idle picks left out.

#include "talk/TalkJob.h"
#include "talk/TalkText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Decides which strokes and picks count and groups them into events. realStrokes and mattering are
// filters that return shorter lists; events gives each pick the ink that led to it, folds repeated
// clicks together and gathers the remaining ink into drawings. The strokes are expected in time
// order, as the code looks ahead in the list and takes the last stroke as the latest. The picks
// may come in any order.
constexpr double kRealLength = 25;
constexpr double kRealDuration = 0.35;
constexpr double kLongStroke = 60;
constexpr double kFalseStartGap = 3;
constexpr double kCasualNearPick = 4;
constexpr double kCasualNearStroke = 4;
constexpr double kCasualNearWord = 2;
constexpr double kInkBeforePick = 6;
constexpr double kSpokeSlack = 0.1;
constexpr double kBeforePick = 0.2;
constexpr double kRepeatDistance = 40;
constexpr double kRepeatGap = 5;
constexpr double kDrawingGap = 2.5;

double length(const TalkStroke& s) {
  double sum = 0;
  for (std::size_t i = 1; i < s.points.size(); ++i)
    sum += std::hypot(s.points[i].x() - s.points[i - 1].x(), s.points[i].y() - s.points[i - 1].y());
  return sum;
}

bool isReal(const TalkStroke& s) {
  const double l = length(s);
  // A long stroke may be quick: 70 units in 0.2 s is real, 30 units in 0.2 s is not.
  return l >= kRealLength && (s.t1 - s.t0 >= kRealDuration || l >= kLongStroke);
}

QPointF centre(const TalkPick& p) { return p.point ? *p.point : p.rect.center(); }

}  // namespace

std::vector<TalkStroke> TalkJob::realStrokes(const std::vector<TalkStroke>& strokes) {
  std::vector<TalkStroke> out;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const TalkStroke& s = strokes[i];
    bool keep = isReal(s);
    if (!keep) {
      // A short tick just before a real stroke is the pen finding its place.
      const bool falseStart = std::any_of(strokes.begin() + std::ptrdiff_t(i) + 1, strokes.end(), [&](const TalkStroke& l) {
        return isReal(l) && s.t1 < l.t0 && l.t0 - s.t1 < kFalseStartGap;
      });
      // A short stroke is dropped only if a real one starts within 3 s after it. A lone tick
      // stays, as it may be all the user drew.
      keep = !falseStart;
    }
    if (keep) out.push_back(s);
  }
  return out;
}

std::vector<TalkPick> TalkJob::mattering(const std::vector<TalkPick>& picks, const std::vector<TalkStroke>& strokes,
                                         const std::vector<TalkWord>& words) {
  std::vector<TalkPick> out;
  for (const TalkPick& p : picks) {
    // Only casual picks are tested. One stays if words were spoken within 2 s and no deliberate
    // pick or stroke lies within 4 s, since those show better what was meant.
    if (p.casual) {
      const double x = p.t;
      const bool nearPick = std::any_of(picks.begin(), picks.end(), [&](const TalkPick& o) {
        return !o.casual && std::abs(o.t - x) < kCasualNearPick;
      });
      const bool nearStroke = std::any_of(strokes.begin(), strokes.end(), [&](const TalkStroke& s) {
        return x - kCasualNearStroke <= s.t1 && x + kCasualNearStroke >= s.t0;
      });
      const bool spoken = std::any_of(words.begin(), words.end(), [&](const TalkWord& w) {
        return x - kCasualNearWord <= w.end && x + kCasualNearWord >= w.t;
      });
      if (nearPick || nearStroke || !spoken) continue;
    }
    out.push_back(p);
  }
  return out;
}

std::vector<TalkJob::Event> TalkJob::events(const std::vector<TalkPick>& picks, const std::vector<TalkStroke>& strokes,
                                            const std::vector<TalkWord>& words) {
  // Whether the user spoke a sentence's worth between two times.
  const auto spoke = [&](double a, double b) {
    std::vector<const TalkWord*> inside;
    for (const TalkWord& w : words) {
      // A word must lie wholly inside the span, give or take a tenth of a second. If the span is
      // turned around by more than that slack, nothing fits and the answer is no.
      if (w.t >= a - kSpokeSlack && w.end <= b + kSpokeSlack) inside.push_back(&w);
    }
    // Three words are enough by themselves; one or two count only if a sentence ends among them.
    if (inside.size() > 2) return true;
    if (inside.empty()) return false;
    return std::any_of(inside.begin(), inside.end(), [](const TalkWord* w) { return talktext::endsSentence(w->text); });
  };

  std::vector<TalkPick> ordered = picks;
  std::stable_sort(ordered.begin(), ordered.end(), [](const TalkPick& a, const TalkPick& b) { return a.t < b.t; });
  std::vector<bool> taken(strokes.size(), false);
  double previous = -std::numeric_limits<double>::infinity();

  std::vector<Event> picked;
  for (const TalkPick& p : ordered) {
    Event e;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      const TalkStroke& s = strokes[i];
      // Ink belongs to a pick when it began after the previous pick, ended less than 6 s before
      // this one, and no sentence was spoken in between. With picks at 10 and 14, a stroke begun
      // at 9 can go only to the first.
      if (taken[i] || !(previous < s.t0 && s.t0 < p.t) || !(p.t - s.t1 < kInkBeforePick) ||
          spoke(s.t1, p.t - kBeforePick))
        continue;
      taken[i] = true;
      e.strokes.push_back(s);
    }
    // The anchor is where the ink began, so the event is later sorted by the start of the gesture
    // and not by the click.
    e.anchor = e.strokes.empty() ? p.t : e.strokes.front().t0;
    e.t = p.t;
    e.end = p.lastT >= 0 ? p.lastT : p.t;
    e.pick = p;
    picked.push_back(std::move(e));
    previous = p.t;
  }

  // Clicks again and again on the same thing are one event.
  std::vector<Event> out;
  for (Event& e : picked) {
    if (!out.empty()) {
      Event& l = out.back();
      // Each event in out has a pick at this stage. The drawings, which have none, are added only
      // after this loop, or this would read an empty optional.
      const TalkPick& a = *l.pick;
      const TalkPick& b = *e.pick;
      const QPointF d = centre(a) - centre(b);
      // Distance is measured from the first click, while the gap runs from the latest. Clicks at
      // 10, 14 and 18 on one spot are one event ending at 18. Two picks without a label count as
      // equal here, so the distance decides.
      if (e.strokes.empty() && a.kind != TalkPick::Kind::region && b.kind != TalkPick::Kind::region &&
          a.label == b.label && std::hypot(d.x(), d.y()) < kRepeatDistance && e.t - l.end < kRepeatGap) {
        const double last = b.lastT >= 0 ? b.lastT : b.t;
        l.pick->count += b.count;
        l.pick->lastT = last;
        l.end = last;
        continue;
      }
    }
    out.push_back(std::move(e));
  }

  // Ink that led to no pick: strokes close in time are one drawing.
  std::vector<TalkStroke> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    Event e;
    e.anchor = pending.front().t0;
    e.t = e.end = pending.back().t1;
    // The times above are read before the strokes are moved away.
    e.strokes = std::move(pending);
    out.push_back(std::move(e));
    // A moved-from vector has no promised content, so it is emptied before the next drawing.
    pending.clear();
  };
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    if (taken[i]) continue;
    const TalkStroke& s = strokes[i];
    if (!pending.empty()) {
      const double g = pending.back().t1;
      const bool pickBetween =
          std::any_of(ordered.begin(), ordered.end(), [&](const TalkPick& p) { return g < p.t && p.t < s.t0; });
      // A pick between two strokes ends the drawing, as does a pause of more than 2.5 s or a
      // spoken sentence.
      if (s.t0 - g > kDrawingGap || pickBetween || spoke(g, s.t0)) flush();
    }
    pending.push_back(s);
  }
  // The last drawing has no stroke after it to close it.
  flush();

  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.anchor < b.anchor; });
  return out;
}
