#include "talk/speech/Utterances.h"

#include <algorithm>

namespace TalkSpeech {

namespace {

// A result that starts this much before the end of the utterance in
// progress still follows it.
constexpr double kFollowSlack = 0.01;
// A result that starts this much before the utterance in progress began
// comes from a clock that started again.
constexpr double kRestartGap = 0.5;

std::vector<TalkWord> shifted(const std::vector<TalkWord>& words, double by) {
  std::vector<TalkWord> out = words;
  for (TalkWord& w : out) {
    w.t += by;
    w.end += by;
  }
  return out;
}

}  // namespace

void Utterances::add(const Result& result) {
  if (result.segments.empty()) return;
  std::vector<TalkWord> made;
  made.reserve(result.segments.size());
  for (const Segment& s : result.segments) made.push_back({s.timestamp, s.timestamp + s.duration, s.substring});

  // Partial results often come without times: they stand as they are.
  if (std::none_of(made.begin(), made.end(), [](const TalkWord& w) { return w.end > 0; })) {
    cur = std::move(made);
    curTimed = false;
    return;
  }

  std::vector<TalkWord> next = shifted(made, shift);
  if (curTimed && !cur.empty()) {
    const double last = cur.back().end;
    const double first = next.front().t;
    if (last - kFollowSlack <= first) {
      before.insert(before.end(), cur.begin(), cur.end());
      cur = std::move(next);
    } else if (first + kRestartGap < cur.front().t) {
      before.insert(before.end(), cur.begin(), cur.end());
      shift = last - made.front().t;
      cur = shifted(made, shift);
    } else {
      cur = std::move(next);
    }
  } else {
    cur = std::move(next);
  }
  curTimed = true;
}

std::vector<TalkWord> Utterances::words() const {
  std::vector<TalkWord> out = before;
  out.insert(out.end(), cur.begin(), cur.end());
  return out;
}

}  // namespace TalkSpeech
