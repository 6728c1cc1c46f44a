// The spoken text of a talk in usable pieces: the transcript without fillers
// and stutters, sentences, thoughts, and the speech that goes with each mark.

#include "talk/TalkJob.h"
#include "talk/TalkText.h"

#include <algorithm>
#include <set>

using talktext::endsSentence;
using talktext::key;

namespace {

// Turns timed words into readable text and ties that text to a moment's marks. clean drops noise
// words and repairs capitals and sentence ends, and pieces groups words by pause and sentence end
// for both sentences and thoughts. give splits the thoughts at drawn marks, hands each piece to
// one mark and notes the piece's start in froms. markedText reads froms to place the "[n]" tags,
// so give has to run first. The words must be in time order throughout.
const QStringList kFillers = {"um", "uh", "uhm", "umm", "uhh", "erm", "er", "ah", "hmm", "hm", "mm", "mhm", "mm-mm"};
const QStringList kConjunctions = {"and", "but", "or"};
const QStringList kSmallWords = {"the", "a",       "an", "of", "to", "and", "or",   "but",  "between", "in",
                                 "on",  "at",      "for", "with", "this", "that", "is", "are", "be"};

// A second saying of the same word this soon after the first is a stutter.
constexpr double kStutterGap = 0.6;
constexpr double kSentencePause = 1.0;
constexpr double kThoughtPause = 2.0;
constexpr double kWordSlack = 0.001;
constexpr double kCutLead = 0.15;
constexpr int kShortThought = 4;
constexpr double kMarkLead = 0.3;
constexpr double kMarkTail = 1.0;
constexpr double kOwnTagLead = 0.01;
constexpr double kTagLead = 0.15;

bool holdsLetterOrNumber(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

std::vector<TalkWord> pieces(const std::vector<TalkWord>& words, double pause) {
  std::vector<TalkWord> out;
  std::optional<TalkWord> current;
  for (const TalkWord& w : words) {
    // The gap runs from the end of the last word to the start of this one. After a word ending at
    // 2.0, one starting at 3.5 opens a new sentence (limit 1.0) but stays in the same thought
    // (limit 2.0).
    if (current && w.t - current->end >= pause) {
      out.push_back(*current);
      current = w;
    } else if (current) {
      current->end = w.end;
      current->text += QLatin1Char(' ') + w.text;
    } else {
      current = w;
    }
    if (endsSentence(w.text)) {
      out.push_back(*current);
      current.reset();
    }
  }
  if (current) out.push_back(*current);
  return out;
}

QString joined(const std::vector<TalkWord>& words, std::size_t from, std::size_t to) {
  QStringList texts;
  for (std::size_t i = from; i < to; ++i) texts.append(words[i].text);
  return texts.join(QLatin1Char(' '));
}

// Moves a cut to a natural break near it: a conjunction, the word after a
// comma, or before the small words that lead into the cut.
int naturalBreak(const std::vector<TalkWord>& w, int a) {
  const int n = int(w.size());
  // Starting at 1 keeps a word before the cut. For a = 6 of 12 words the window is 3 to 8; a
  // conjunction anywhere in it wins over a comma, and the leftmost match is taken.
  const int lo = std::max(a - 3, 1);
  const int hi = std::min(a + 2, n - 1);
  for (int c = lo; c <= hi; ++c) {
    if (kConjunctions.contains(w[std::size_t(c)].text.toLower())) return c;
  }
  for (int c = lo; c <= hi; ++c) {
    if (w[std::size_t(c - 1)].text.endsWith(QLatin1Char(','))) return c;
  }
  if (a < 2) return a;
  int c = a;
  // In "then look at the button" a cut at "button" (4) moves back over "the" and "at" and returns
  // 2, so the small words stay with what they lead to. The walk stops at 1.
  while (kSmallWords.contains(key(w[std::size_t(c - 1)].text))) {
    if (c <= 2) return 1;
    --c;
  }
  return c;
}

// The pieces of speech of one thought, split at the drawn marks that start inside it.
void splitThought(const TalkWord& thought, const std::vector<TalkWord>& words, const std::vector<const TalkMark*>& drawn,
                  std::vector<TalkWord>& out) {
  std::vector<TalkWord> w;
  for (const TalkWord& word : words) {
    if (word.t >= thought.t - kWordSlack && word.end <= thought.end + kWordSlack) w.push_back(word);
  }
  const int n = int(w.size());
  std::set<int> candidates;
  if (n > kShortThought) {
    for (const TalkMark* m : drawn) {
      if (!(m->t0 > thought.t && m->t0 < thought.end)) continue;
      for (int k = 0; k < n; ++k) {
        // The first word that starts at most 0.15 s before the stroke opens its piece: for a
        // stroke at 5.0 a word at 4.9 qualifies, one at 4.8 does not.
        if (w[std::size_t(k)].t >= m->t0 - kCutLead) {
          candidates.insert(k);
          break;
        }
      }
    }
  }
  std::set<int> cuts;
  for (int a : candidates) cuts.insert(naturalBreak(w, a));
  int s = 0;
  for (int c : cuts) {
    // A piece needs 3 words and must leave 2 behind it. With 8 words and cuts at 3 and 5, the
    // first holds and the second is skipped (5 - 3 = 2), giving words 0 to 2 and 3 to 7.
    if (c - s >= 3 && n - c >= 2) {
      out.push_back({w[std::size_t(s)].t, w[std::size_t(c - 1)].end, joined(w, std::size_t(s), std::size_t(c))});
      s = c;
    }
  }
  if (s > 0) {
    out.push_back({w[std::size_t(s)].t, w.back().end, joined(w, std::size_t(s), w.size())});
  } else {
    out.push_back(thought);
  }
}

}  // namespace

std::vector<TalkWord> TalkJob::clean(const std::vector<TalkWord>& words) {
  std::vector<TalkWord> out;
  for (const TalkWord& w : words) {
    // Every word that passes has at least one character, which the front() and back() calls below
    // rely on.
    if (!holdsLetterOrNumber(w.text)) continue;
    const QString k = key(w.text);
    bool drop = kFillers.contains(k);
    if (!drop && !out.empty()) {
      const TalkWord& p = out.back();
      // "the the" with a short gap loses its second word, but "no, no" keeps both, because
      // punctuation after the first marks a meant repetition.
      drop = k == key(p.text) && !p.text.back().isPunct() && w.t - p.end < kStutterGap && !k.isEmpty();
    }
    if (!drop) {
      TalkWord kept = w;
      if (out.empty() || endsSentence(out.back().text))
        kept.text = QString(kept.text.front()).toUpper() + kept.text.mid(1);
      out.push_back(std::move(kept));
      continue;
    }
    // A dropped word's sentence end stays with the word before it.
    if (endsSentence(w.text) && !out.empty()) {
      // After "well," a dropped "um." first removes the comma and then adds its full stop, giving
      // "well."; the next kept word then gets a capital.
      QString& p = out.back().text;
      if (p.endsWith(QLatin1Char(',')) || p.endsWith(QLatin1Char(';'))) p.chop(1);
      if (!endsSentence(p)) p += w.text.back();
    }
  }
  return out;
}

std::vector<TalkWord> TalkJob::sentences(const std::vector<TalkWord>& words) { return pieces(words, kSentencePause); }

std::vector<TalkWord> TalkJob::thoughts(const std::vector<TalkWord>& words) { return pieces(words, kThoughtPause); }

std::vector<TalkMark> TalkJob::give(std::vector<TalkMark> marks, const std::vector<TalkWord>& to) {
  for (TalkMark& m : marks) {
    m.said.clear();
    m.from.reset();
    m.froms.clear();
  }
  if (marks.empty()) return marks;
  // A lone mark takes all the speech. Its froms stays empty, which does no harm since markedText
  // gives no text for fewer than two marks.
  if (marks.size() == 1) {
    marks.front().said = joined(to, 0, to.size());
    return marks;
  }
  std::vector<const TalkMark*> drawnMarks;
  std::vector<std::size_t> drawn;
  std::vector<std::size_t> pointed;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].kesp) {
      drawn.push_back(i);
      drawnMarks.push_back(&marks[i]);
    } else {
      pointed.push_back(i);
    }
  }
  std::vector<TalkWord> spoken;
  for (const TalkWord& thought : thoughts(to)) splitThought(thought, to, drawnMarks, spoken);

  for (const TalkWord& q : spoken) {
    const auto score = [&](std::size_t i) {
      const TalkMark& m = marks[i];
      // Seconds the piece shares with the mark's widened time. A mark from 10 to 12 reaches from
      // 9.7 to 13, so a piece from 12.5 to 15 scores 0.5.
      return std::max(0.0, std::min(m.t1 + kMarkTail, q.end) - std::max(q.t, m.t0 - kMarkLead));
    };
    const auto most = [&](const std::vector<std::size_t>& list) -> std::optional<std::size_t> {
      std::optional<std::size_t> best;
      for (std::size_t i : list) {
        if (!best || score(i) > score(*best)) best = i;
      }
      if (best && score(*best) > 0) return best;
      return std::nullopt;
    };
    // Drawn marks come first, even when a pointed one overlaps longer. With no overlap at all, the
    // last listed mark begun by then gets the piece, or else the first mark.
    std::optional<std::size_t> chosen = most(drawn);
    if (!chosen) chosen = most(pointed);
    if (!chosen) {
      for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].t0 <= q.t) chosen = i;
      }
    }
    TalkMark& m = marks[chosen.value_or(0)];
    m.said = m.said.isEmpty() ? q.text : (q.text.isEmpty() ? m.said : m.said + QLatin1Char(' ') + q.text);
    if (!m.from) m.from = q.t;
    m.froms.push_back(q.t);
  }
  return marks;
}

QString TalkJob::markedText(const std::vector<TalkWord>& words, const std::vector<TalkMark>& marks) {
  if (marks.size() < 2 || words.empty()) return QString();
  struct Tag {
    int n;
    double time;
    bool own;
  };
  std::vector<Tag> tags;
  for (const TalkMark& m : marks) {
    for (double f : m.froms) tags.push_back({m.n, f, true});
    // A mark that got no speech still gets one tag, at its own start; the others get one for each
    // piece.
    if (m.froms.empty()) tags.push_back({m.n, m.t0, false});
  }
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.time < b.time; });
  QStringList out;
  std::size_t next = 0;
  const auto reference = [](int n) { return QLatin1Char('[') + QString::number(n) + QLatin1Char(']'); };
  for (const TalkWord& w : words) {
    // An own tag's time is itself a word's start, so it needs only a tiny tolerance. A speechless
    // mark at 5.0 may already stand before a word at 4.9.
    while (next < tags.size() && w.t >= tags[next].time - (tags[next].own ? kOwnTagLead : kTagLead))
      out.append(reference(tags[next++].n));
    out.append(w.text);
  }
  // Tags later than the last word go at the end, so no mark is lost.
  for (; next < tags.size(); ++next) out.append(reference(tags[next].n));
  return out.join(QLatin1Char(' '));
}
