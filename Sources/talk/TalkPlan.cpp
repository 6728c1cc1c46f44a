// Moment planning: what the user did and said during a talk, divided into
// moments with their speech, descriptions, numbered marks, application use,
// screen changes and frame candidates. A pure function of the job's records.

#include "talk/TalkJob.h"
#include "talk/TalkText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPickWhileDrawing = 0.1;
constexpr double kPhraseLookAhead = 0.05;
constexpr double kPhraseEndedBefore = 1.0;
constexpr double kPhrasePause = 0.6;
constexpr double kPhraseReach = 6.0;
constexpr double kAfterPreviousEvent = 0.3;
constexpr double kStartSpacing = 0.01;
constexpr double kLeadPause = 1.5;
constexpr double kLatePause = 2.5;
constexpr double kLateAfterEnd = 2.0;
constexpr std::size_t kLateWords = 3;
constexpr double kClickFrame = 0.03;
constexpr double kDragFrame = 0.05;
constexpr double kInkFrame = 0.12;
constexpr double kLastFrameMargin = 0.15;
constexpr double kEarliestLastFrame = 0.1;
constexpr double kTalkPause = 2.0;
constexpr std::size_t kShortGroup = 2;
constexpr double kTalkFrameShare = 0.4;
constexpr double kTalkFrameReach = 1.5;
constexpr double kMergeGap = 2.5;
constexpr double kSpokenMergeGap = 1.0;
constexpr std::size_t kMergedShots = 3;
constexpr double kShortestAppUse = 0.5;
constexpr double kAppUseLookAhead = 0.5;

QString joinedText(const std::vector<TalkWord>& words) {
  QStringList texts;
  for (const TalkWord& w : words) texts.append(w.text);
  return texts.join(QLatin1Char(' '));
}

// One beat for each sentence, with the time at which it begins.
std::vector<TalkBeat> beatsOf(const std::vector<TalkWord>& words) {
  std::vector<TalkBeat> beats;
  for (const TalkWord& s : TalkJob::sentences(words)) beats.push_back({s.t, s.text});
  return beats;
}

QString joinNonEmpty(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return a + QLatin1Char(' ') + b;
}

template <typename T>
void extend(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// A recording of 10 s gives 9.85. One of 0.2 s gives 0.1 instead of 0.05, and the result is never
// negative.
double TalkJob::lastFrameTime() const { return std::max(seconds - kLastFrameMargin, kEarliestLastFrame); }

std::vector<TalkMoment> TalkJob::talkMoments(const std::vector<TalkWord>& run) const {
  if (run.empty()) return {};
  std::vector<std::vector<TalkWord>> groups;
  for (std::size_t i = 0; i < run.size(); ++i) {
    // A silence of two seconds opens a new group: after a word that ends at 3.0, one at 5.0 starts
    // afresh and one at 4.9 does not.
    if (i == 0 || run[i].t - run[i - 1].end >= kTalkPause) groups.emplace_back();
    groups.back().push_back(run[i]);
  }
  // A word or two on their own join the speech before them.
  std::vector<std::vector<TalkWord>> gathered;
  for (auto& g : groups) {
    if (g.size() <= kShortGroup && !gathered.empty()) {
      extend(gathered.back(), g);
    } else {
      gathered.push_back(std::move(g));
    }
  }
  // A short opening group has nothing before it, so it goes to the front of the next one. If it is
  // the only group it stays, so speech that was passed in always yields a moment.
  if (gathered.size() >= 2 && gathered.front().size() <= kShortGroup) {
    gathered[1].insert(gathered[1].begin(), gathered[0].begin(), gathered[0].end());
    gathered.erase(gathered.begin());
  }
  std::vector<TalkMoment> out;
  for (const auto& g : gathered) {
    TalkMoment m;
    m.t = g.front().t;
    m.end = g.back().end;
    m.said = joinedText(g);
    m.kind = QStringLiteral("talk");
    m.beats = beatsOf(g);
    TalkFrame shot;
    // The frame is taken 40 % into the speech but at most 1.5 s in: speech from 2 to 4 is shot at
    // 2.8, from 2 to 12 at 3.5.
    shot.t = std::min(m.t + std::min(kTalkFrameShare * (m.end - m.t), kTalkFrameReach), lastFrameTime());
    shot.anchor = m.t;
    shot.why = m.kind;
    shot.said = m.said;
    m.shots.push_back(shot);
    out.push_back(std::move(m));
  }
  return out;
}

// The steps build on each other. Starts are settled before words are shared out, marks are
// numbered only after merging has fixed which moment holds them, and application use comes after
// the fallback because it needs at least one moment to join.
TalkJob::Plan TalkJob::plan(const std::vector<TalkWord>& words) const {
  const double lastFrame = lastFrameTime();

  // 1. Picks made while drawing belong to the drawing.
  const std::vector<TalkStroke> real = realStrokes(strokes);
  std::vector<TalkPick> kept;
  for (const TalkPick& p : picks) {
    // The margin of 0.1 s catches the press or release around a stroke: ink from 5.0 to 6.0 takes
    // in a pick at 6.05. Only strokes that `realStrokes` keeps can claim a pick.
    const bool whileDrawing = std::any_of(real.begin(), real.end(), [&](const TalkStroke& s) {
      return p.t >= s.t0 - kPickWhileDrawing && p.t <= s.t1 + kPickWhileDrawing;
    });
    if (!whileDrawing) kept.push_back(p);
  }

  // 2. Events.
  const std::vector<Event> evs = events(mattering(kept, real, words), real, words);

  // 3. Where each event's speech begins.
  const auto phraseStart = [&](double anchor, double floor) {
    std::ptrdiff_t j = -1;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].t <= anchor + kPhraseLookAhead) j = std::ptrdiff_t(i);
    }
    if (j < 0) return anchor;
    // Speech that had ended more than a second before the anchor is not tied to it: a last word
    // ending at 8.9 leaves an anchor of 10 where it is.
    if (words[std::size_t(j)].end < anchor - kPhraseEndedBefore) return anchor;
    std::size_t k = std::size_t(j);
    while (k > 0) {
      const TalkWord& before = words[k - 1];
      // The walk stops at a pause of 0.6 s, at the end of the previous sentence, at the floor, or
      // at a word begun more than 6 s before the anchor.
      if (words[k].t - before.end >= kPhrasePause || talktext::endsSentence(before.text) || before.t < floor ||
          anchor - before.t > kPhraseReach)
        break;
      --k;
    }
    // The first word found is not tested by the walk, so it may itself lie before the floor.
    if (words[k].t < floor) return anchor;
    // The look-ahead admits a word begun up to 0.05 s after the anchor, which must not delay the
    // start.
    return std::min(words[k].t, anchor);
  };
  std::vector<double> starts(evs.size());
  for (std::size_t i = 0; i < evs.size(); ++i) {
    if (i == 0) {
      starts[i] = phraseStart(evs[i].anchor, -kInf);
    } else {
      // The floor keeps an event from reaching back to words that began before the previous event
      // was over, plus 0.3 s.
      const double floor = std::max(evs[i - 1].anchor, evs[i - 1].end) + kAfterPreviousEvent;
      // Starts must rise strictly, since they bound the word windows below. If two events would
      // both start at 7.0, the second starts at 7.01.
      starts[i] = std::max(phraseStart(evs[i].anchor, floor), starts[i - 1] + kStartSpacing);
    }
  }

  // 4. Speech that runs into the first pointing belongs to it.
  std::vector<TalkWord> lead;
  for (const TalkWord& w : words) {
    if (evs.empty() || w.t < starts[0]) lead.push_back(w);
  }
  // With lead words at 1.0-2.0, 4.0-4.5 and 4.6-5.0 and a first start of 5.5, the gap is only 0.5
  // s. The last long pause lies before 4.0, so the event now starts at 4.0 and only the first word
  // stays in the lead. Without such a pause the whole lead goes to the event.
  if (!evs.empty() && !lead.empty() && starts[0] - lead.back().end < kLeadPause) {
    std::size_t p = 0;
    for (std::size_t i = 1; i < lead.size(); ++i) {
      std::size_t first = i;
      while (first > 0 && lead[first - 1].t == lead[i].t) --first;
      if (first == 0) continue;
      if (lead[i].t - lead[first - 1].end >= kLeadPause) p = i;
    }
    starts[0] = lead[p].t;
    lead.resize(p);
  }

  // 5. and 6. The moments: the lead speech, then each event with its words.
  std::vector<TalkMoment> moments = talkMoments(lead);
  for (std::size_t i = 0; i < evs.size(); ++i) {
    const Event& e = evs[i];
    // Windows run up to, but not including, the next start; the last one has no end.
    const double next = i + 1 < evs.size() ? starts[i + 1] : kInf;
    std::vector<TalkWord> window;
    for (const TalkWord& w : words) {
      if (w.t >= starts[i] && w.t < next) window.push_back(w);
    }
    std::vector<TalkWord> own = window;
    std::vector<TalkWord> rest;
    // Splits off speech that has left the event behind. For an event that ends at 10 with words up
    // to 11, three or more words from 13.6 on become separate talk: the pause is 2.6 s and 13.6
    // lies past 12. Fewer than three words stay with the event. Counting from 1 leaves the event
    // at least one word of a filled window.
    for (std::size_t k = 1; k < window.size(); ++k) {
      if (window[k].t - window[k - 1].end >= kLatePause && window[k].t > e.end + kLateAfterEnd &&
          window.size() - k >= kLateWords) {
        own.assign(window.begin(), window.begin() + std::ptrdiff_t(k));
        rest.assign(window.begin() + std::ptrdiff_t(k), window.end());
        break;
      }
    }

    TalkMoment m;
    m.t = own.empty() ? e.anchor : std::min(own.front().t, e.anchor);
    m.end = own.empty() ? e.end : std::max(e.end, own.back().end);
    m.said = joinedText(own);
    // The frame is taken shortly after the action: at 4.0, a click is shot at 4.03, a drag at 4.05
    // and ink at 4.12. Near the end of the recording it is pulled back to the last usable time.
    double frameAt = 0;
    if (e.pick && e.pick->kind == TalkPick::Kind::element) {
      m.kind = QStringLiteral("click");
      frameAt = e.pick->t + kClickFrame;
    } else if (e.pick) {
      m.kind = QStringLiteral("drag");
      frameAt = e.pick->t + kDragFrame;
    } else {
      m.kind = QStringLiteral("ink");
      frameAt = e.t + kInkFrame;
    }
    // Gathers everything that was pointed at, ink and items included, so that a close-up around
    // this focus takes in all of it.
    TalkBounds focus;
    if (e.pick) focus.add(e.pick->rect);
    for (const TalkStroke& s : e.strokes) {
      for (QPointF p : s.points) focus.add(p);
    }
    if (e.pick) {
      for (const QRectF& r : e.pick->itemRects) focus.add(r);
    }
    const QString description = describe(e);
    TalkFrame shot;
    shot.t = std::min(frameAt, lastFrame);
    shot.anchor = e.anchor;
    shot.why = m.kind;
    shot.said = m.said;
    shot.pick = e.pick;
    shot.drew = e.pick && !e.strokes.empty();
    shot.note = description;
    shot.focus = focus.box();
    m.pointed = QStringList{description};
    m.shots.push_back(shot);
    m.beats = beatsOf(own);
    m.marks = marks(e, own);
    // Kept for the marks in step 9, where merged moments need their joined words. Moments from
    // `talkMoments` carry neither words nor marks.
    m.words = own;
    moments.push_back(std::move(m));
    extend(moments, talkMoments(rest));
  }

  // 7. and 8. In time order, neighbours folded and merged.
  std::stable_sort(moments.begin(), moments.end(), [](const TalkMoment& a, const TalkMoment& b) { return a.t < b.t; });
  std::vector<TalkMoment> merged;
  for (TalkMoment& m : moments) {
    if (merged.empty()) {
      merged.push_back(std::move(m));
      continue;
    }
    TalkMoment& l = merged.back();
    const double gap = m.t - l.end;
    const bool noTalk = l.kind != QLatin1String("talk") && m.kind != QLatin1String("talk");
    // Compares with the latest description only, as earlier merging may have left several. The
    // same button clicked twice, the second time in silence, stays one moment with one shot.
    const QStringList lastPointed{l.pointed.isEmpty() ? QString() : l.pointed.back()};
    if (noTalk && m.said.isEmpty() && m.pointed == lastPointed && gap < kMergeGap) {
      // The same thing again: the moment lasts longer, nothing new is shown.
      l.end = std::max(l.end, m.end);
      if (!l.marks.empty()) l.marks.back().t1 = std::max(l.marks.back().t1, m.end);
      continue;
    }
    // Silence on either side allows a gap below 2.5 s. When both have speech, the earlier must
    // have stopped in mid-sentence and the gap be below 1 s. Overlapping moments have a negative
    // gap and pass both limits.
    const bool mergeable =
        (m.said.isEmpty() && gap < kMergeGap) || (!m.said.isEmpty() && l.said.isEmpty() && gap < kMergeGap) ||
        (!m.said.isEmpty() && !l.said.isEmpty() && !talktext::endsSentence(l.said) && gap < kSpokenMergeGap);
    // The cap counts shots, not moments: three quick silent clicks on different things share a
    // moment, a fourth opens a new one. Plain talk is never merged here.
    if (noTalk && l.shots.size() + m.shots.size() <= kMergedShots && mergeable) {
      l.pointed.append(m.pointed);
      l.said = joinNonEmpty(l.said, m.said);
      l.end = std::max(l.end, m.end);
      extend(l.beats, m.beats);
      extend(l.shots, m.shots);
      extend(l.marks, m.marks);
      extend(l.words, m.words);
      continue;
    }
    merged.push_back(std::move(m));
  }
  moments = std::move(merged);

  // 9. Marks numbered across the talk, each with its speech.
  int counter = 0;
  for (TalkMoment& m : moments) {
    // Merging appends marks moment by moment, so they are put in time order before numbering.
    // Numbers continue across moments: after two marks in the first, the next moment begins at 3.
    std::stable_sort(m.marks.begin(), m.marks.end(), [](const TalkMark& a, const TalkMark& b) { return a.t0 < b.t0; });
    if (m.marks.size() >= 2) m.marks = give(std::move(m.marks), m.words);
    for (TalkMark& mark : m.marks) mark.n = ++counter;
    m.marked = markedText(m.words, m.marks);
  }

  // 10. A talk in which nothing was found still gets one moment.
  if (moments.empty()) {
    TalkMoment m;
    m.end = seconds;
    m.kind = QStringLiteral("start");
    TalkFrame shot;
    shot.t = lastFrame;
    shot.why = m.kind;
    m.shots.push_back(shot);
    moments.push_back(std::move(m));
  }

  // 11. Work in the application beneath joins the moment it overlaps most.
  for (const TalkAppUse& use : appUse) {
    if (use.t1 - use.t0 < kShortestAppUse) continue;
    std::optional<std::size_t> host;
    double best = 0;
    for (std::size_t i = 0; i < moments.size(); ++i) {
      const double overlap = std::max(0.0, std::min(use.t1, moments[i].end) - std::max(use.t0, moments[i].t));
      // Strictly greater, so a use that overlaps nothing finds no host here and a tie goes to the
      // earlier moment. A use from 10 to 16 shares 1 s with a moment from 8 to 11 and 3 s with one
      // from 13 to 20, so it joins the second.
      if (overlap > best) {
        best = overlap;
        host = i;
      }
    }
    // Without overlap, the last moment begun by half a second after the use started takes it; if
    // there is none, the first moment does.
    if (!host) {
      for (std::size_t i = 0; i < moments.size(); ++i) {
        if (moments[i].t <= use.t0 + kAppUseLookAhead) host = i;
      }
    }
    TalkMoment& m = moments[host.value_or(0)];
    m.did.append(QStringLiteral("used ") + use.app + QStringLiteral(" for ") +
                 QString::number(std::llround(use.t1 - use.t0)) + QStringLiteral(" s (") + clock(use.t0) +
                 QLatin1Char('-') + clock(use.t1) + QLatin1Char(')'));
    // The longer end also counts when later uses look for their overlap.
    m.end = std::max(m.end, use.t1);
    m.appBack.push_back(use.t1);
  }

  // 12. Screen changes.
  addChanges(moments, words, kept);

  // The frame list is still empty; the shots wait in the moments until the shooting step fills it.
  return Plan{std::move(moments), {}};
}
