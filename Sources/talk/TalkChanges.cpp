// Screen changes in the talk's moments: a burst of changes settles into one,
// and a settled change joins the moment around it when the user spoke or
// pointed there, or becomes a moment of its own when it stands alone.

#include "talk/TalkJob.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Folds raw screen changes into bursts and works them into the talk's moments. addChanges settles
// the job's changes, picks a time for a picture after each, then either adds text and perhaps a
// shot to a moment covering that time or inserts a new moment. It edits the caller's vector in
// place, so a moment inserted for one change can take in a later one. The moments must come in
// time order, because the searches stop at their first match.
constexpr double kSettleGap = 1.5;
constexpr double kChangeFrameDelay = 0.6;
constexpr int kMostChanges = 8;
constexpr double kSpokenBefore = 2.0;
constexpr double kSpokenAfter = 3.0;
constexpr double kPickAfter = 0.2;
constexpr double kPickBefore = 3.0;
constexpr double kHostEarly = 0.3;
constexpr double kTalkHostLate = 1.0;
constexpr double kHostLate = 2.5;
constexpr int kChangeFrames = 2;
constexpr std::size_t kHostShots = 3;
constexpr double kShotSpacing = 0.5;

double lastOf(const TalkChange& c) { return std::max(c.t, c.end); }

}  // namespace

// A change joins the burst before it when it starts less than kSettleGap after the burst's last
// time. Changes at 10.0, 11.0 and 12.4 become one with t 10.0 and end 12.4; one at 14.0 is 1.6 s
// later and starts anew.
std::vector<TalkChange> TalkJob::settle(std::vector<TalkChange> changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const TalkChange& a, const TalkChange& b) { return a.t < b.t; });
  std::vector<TalkChange> out;
  for (const TalkChange& c : changes) {
    if (out.empty() || c.t - lastOf(out.back()) >= kSettleGap) {
      out.push_back(c);
      continue;
    }
    TalkChange& l = out.back();
    // The weightiest change names the burst; a later one of equal weight wins.
    const bool names = c.weight() >= l.weight();
    l.end = c.t;
    if (names) {
      l.kind = c.kind;
      l.what = c.what;
      // A weightier change without a rectangle leaves the burst's earlier one in place.
      if (c.rect) l.rect = c.rect;
    }
  }
  return out;
}

void TalkJob::addChanges(std::vector<TalkMoment>& moments, const std::vector<TalkWord>& words,
                         const std::vector<TalkPick>& picks) const {
  const std::vector<TalkChange> settled = settle(changes);
  if (settled.empty()) return;
  const double lastFrame = lastFrameTime();
  // The picture is due a little after the burst's last change, but no later than the last frame
  // there is.
  const auto frameTime = [&](const TalkChange& c) { return std::min(lastOf(c) + kChangeFrameDelay, lastFrame); };
  int letIn = 0;
  for (const TalkChange& c : settled) {
    if (letIn >= kMostChanges) break;
    const double f = frameTime(c);
    const bool spoken = std::any_of(words.begin(), words.end(), [&](const TalkWord& w) {
      return w.end >= c.t - kSpokenBefore && w.t <= f + kSpokenAfter;
    });
    const bool pointed = std::any_of(picks.begin(), picks.end(), [&](const TalkPick& p) {
      // A negative lastT means the pick has no later click, so its own time counts.
      const double last = p.lastT >= 0 ? p.lastT : p.t;
      return p.t <= c.t + kPickAfter && c.t - last < kPickBefore;
    });
    // Pointing alone does not save a change of weight 0; it needs words nearby.
    if (!spoken && c.weight() == 0) continue;

    TalkFrame shot;
    shot.t = f;
    shot.anchor = c.t;
    shot.why = QStringLiteral("change");
    shot.note = c.what;
    shot.focus = c.rect;

    const auto host = std::find_if(moments.begin(), moments.end(), [&](const TalkMoment& m) {
      if (m.kind == QLatin1String("start")) return false;
      const double late = m.kind == QLatin1String("talk") ? kTalkHostLate : kHostLate;
      // The picture's time decides, not the change's: a talk moment from 10 to 12 takes pictures
      // from 9.7 to 13.0, other kinds up to 14.5.
      return m.t - kHostEarly <= f && m.end + late >= f;
    });
    if (host != moments.end()) {
      if (!spoken && !pointed) continue;
      const auto changeShots = std::count_if(host->shots.begin(), host->shots.end(),
                                             [](const TalkFrame& s) { return s.why == QLatin1String("change"); });
      if (changeShots > kChangeFrames) continue;
      host->did.append(c.what + QStringLiteral(" (") + clock(c.t) + QLatin1Char(')'));
      ++letIn;
      // The text above is added and counted even when no picture follows. A picture within half a
      // second of another would show much the same screen.
      const bool crowded = std::any_of(host->shots.begin(), host->shots.end(),
                                       [&](const TalkFrame& s) { return std::abs(s.t - f) < kShotSpacing; });
      if (changeShots < kChangeFrames && host->shots.size() <= kHostShots && !crowded) {
        host->shots.push_back(shot);
        std::stable_sort(host->shots.begin(), host->shots.end(),
                         [](const TalkFrame& a, const TalkFrame& b) { return a.t < b.t; });
      }
      continue;
    }

    if (c.weight() < 1) continue;
    // A change becomes a moment of its own only when it is alone in the
    // quiet stretch between the moments around it.
    double before = -std::numeric_limits<double>::infinity();
    double after = std::numeric_limits<double>::infinity();
    for (auto m = moments.rbegin(); m != moments.rend(); ++m) {
      if (m->kind != QLatin1String("start") && m->t < f) {
        before = m->t;
        break;
      }
    }
    for (const TalkMoment& m : moments) {
      if (m.kind != QLatin1String("start") && m.t > f) {
        after = m.t;
        break;
      }
    }
    // Every settled change counts here, even one skipped above for its weight. With moments at 10
    // and 30 and pictures due at 15 and 20, the count is 2 and neither change gets a moment.
    const auto alone = std::count_if(settled.begin(), settled.end(), [&](const TalkChange& o) {
      const double at = lastOf(o) + kChangeFrameDelay;
      return before < at && at < after;
    });
    if (alone != 1) continue;
    TalkMoment m;
    m.t = c.t;
    m.end = f;
    m.did.append(c.what);
    m.kind = QStringLiteral("change");
    m.shots.push_back(shot);
    // Inserting before the first later moment keeps the time order that the next rounds rely on.
    const auto place = std::find_if(moments.begin(), moments.end(), [&](const TalkMoment& o) { return o.t > c.t; });
    moments.insert(place, std::move(m));
    ++letIn;
  }
}
