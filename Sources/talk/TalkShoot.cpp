// Keyframe shooting: the moments' planned shots become the talk's keyframes.
// Whether the screen changed is judged on 32 × 18 grey pictures, taken from
// the recorder's grey samples when there are any, else decoded from the movie.

#include "talk/TalkJob.h"

#include "media/Video.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kMostShotFrames = 40;
constexpr int kGreyWidth = 32;
constexpr int kGreyHeight = 18;
constexpr int kGreyChange = 29;  // grey levels a pixel must move to count as changed
// The small frames decoded when there are no grey samples.
const QSize kSmallFrame(96, 96);

constexpr double kSameScreenShare = 0.1;
constexpr double kChangeShotShare = 0.02;
constexpr double kMovingFrom = 1.5;      // seconds: shorter moments are not sampled
constexpr double kFrameSpacing = 0.4;    // seconds of a moving moment per even frame
constexpr double kBeatLead = 0.15;       // a beat counts for a frame this much before it
constexpr double kAppBackLead = 0.25;    // a frame just before the user left the other application
constexpr double kBeatLag = 0.6;         // a frame after a later sentence
constexpr double kLongMoment = 8;        // seconds: later sentences get frames of their own
constexpr double kVeryLongMoment = 12;   // seconds: one frame more may be added
constexpr double kAfterLead = 0.1;       // before the next moment
constexpr double kAfterLag = 0.4;        // after the moment's end
constexpr double kKeptApart = 0.8;       // seconds between an added frame and any kept one

using Grey = std::optional<QByteArray>;

// A grey picture with its time, kept sorted by time; equal times keep the
// order in which they came.
struct TimedGrey {
  double t = 0;
  Grey th;
};

void addSorted(std::vector<TimedGrey>& kept, TimedGrey g) {
  const auto at = std::upper_bound(kept.begin(), kept.end(), g.t, [](double t, const TimedGrey& k) { return t < k.t; });
  kept.insert(at, std::move(g));
}

// The latest kept grey at or before `t`.
std::optional<TimedGrey> latestBy(const std::vector<TimedGrey>& kept, double t) {
  std::optional<TimedGrey> out;
  for (const TimedGrey& k : kept) {
    if (k.t <= t) out = k;
  }
  return out;
}

void sortByTime(std::vector<TalkFrame>& shots) {
  std::stable_sort(shots.begin(), shots.end(), [](const TalkFrame& a, const TalkFrame& b) { return a.t < b.t; });
}

TalkFrame newFrame(double t, const QString& said, const QString& quietNote) {
  TalkFrame f;
  f.t = t;
  f.anchor = t;
  f.said = said;
  f.why = said.isEmpty() ? QStringLiteral("after") : QStringLiteral("talk");
  f.note = said.isEmpty() ? quietNote : QStringLiteral("as said");
  return f;
}

}  // namespace

std::optional<QByteArray> ScreenGreys::at(double t) const {
  if (times.empty() || px.empty()) return std::nullopt;
  if (!(times[0] <= t)) return px[0];
  const auto past = std::upper_bound(times.begin(), times.end(), t + 0.001);
  const std::size_t i = std::size_t(past - times.begin()) - 1;
  // A record with fewer samples than times has none for the later times.
  if (i >= px.size()) return std::nullopt;
  return px[i];
}

std::optional<QByteArray> ScreenGreys::small(double t) const {
  const std::optional<QByteArray> sample = at(t);
  if (!sample || sample->size() < kBytes) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(sample->constData());
  QByteArray out(kGreyWidth * kGreyHeight, '\0');
  for (int r = 0; r < kGreyHeight; ++r) {
    for (int c = 0; c < kGreyWidth; ++c) {
      int sum = 0;
      for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) sum += s[(3 * r + dy) * kWidth + 3 * c + dx];
      }
      out[r * kGreyWidth + c] = char(sum / 9);
    }
  }
  return out;
}

const std::array<unsigned char, 256>& ScreenGreys::fullRange() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = (unsigned char)std::clamp((255 * i - 3971) / 219, 0, 255);
    return t;
  }();
  return table;
}

std::optional<QByteArray> TalkJob::grey(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QImage g = image.scaled(kGreyWidth, kGreyHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
  if (g.isNull() || g.width() != kGreyWidth || g.height() != kGreyHeight) return std::nullopt;
  QByteArray out(kGreyWidth * kGreyHeight, '\0');
  for (int r = 0; r < kGreyHeight; ++r)
    std::copy_n(reinterpret_cast<const char*>(g.constScanLine(r)), kGreyWidth, out.data() + r * kGreyWidth);
  return out;
}

bool TalkJob::changed(const QByteArray& a, const QByteArray& b, double over) {
  if (a.isEmpty() || a.size() != b.size()) return false;
  int moved = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (std::abs(int((unsigned char)a[i]) - int((unsigned char)b[i])) >= kGreyChange) ++moved;
  }
  return double(moved) / double(a.size()) > over;
}

void TalkJob::numberShots(Plan& plan) { numberShots(plan, {}); }

void TalkJob::numberShots(Plan& plan, const std::set<int>& sameScreen) {
  plan.frames.clear();
  for (std::size_t i = 0; i < plan.moments.size(); ++i) {
    TalkMoment& m = plan.moments[i];
    m.frames.clear();
    if (sameScreen.count(int(i)) && !plan.frames.empty()) m.frames.push_back(int(plan.frames.size()) - 1);
    for (TalkFrame& shot : m.shots) {
      if (plan.frames.size() >= std::size_t(kMostShotFrames)) break;
      m.frames.push_back(int(plan.frames.size()));
      shot.moment = int(i);
      plan.frames.push_back(shot);
    }
    m.shots.clear();
  }
}

void TalkJob::shoot(const QString& movie, Plan& plan) const {
  // The small-frame reader is made once per run; it is only read from when
  // the recording kept no grey samples.
  std::unique_ptr<media::FrameReader> smallFrames = media::FrameReader::open(movie);
  const bool sampled = greys && !greys->times.empty();
  const auto greyAt = [&](double t) -> Grey {
    if (sampled) return greys->small(t);
    if (!smallFrames) return std::nullopt;
    const auto frame = smallFrames->frameAt(t, kSmallFrame);
    if (!frame) return std::nullopt;
    return grey(frame->image);
  };
  const double cap = lastFrameTime();
  const auto capped = [cap](double t) { return std::min(t, cap); };

  int planned = 0;
  for (const TalkMoment& m : plan.moments) planned += int(m.shots.size());
  int budget = kMostShotFrames - planned;
  std::set<int> sameScreen;
  Grey last;

  for (std::size_t k = 0; k < plan.moments.size(); ++k) {
    TalkMoment& m = plan.moments[k];
    if (budget <= 0) continue;
    if (m.shots.empty()) {
      last.reset();
      continue;
    }
    const TalkFrame first = m.shots.front();
    const double t0 = first.t;
    const Grey g0 = greyAt(t0);

    // A spoken moment on the screen of the moment before shares its frame.
    if (k > 0 && first.why == QLatin1String("talk") && !first.pick && last && g0 &&
        !changed(*last, *g0, kSameScreenShare)) {
      sameScreen.insert(int(k));
      m.shots.erase(m.shots.begin());
      ++budget;
    }

    // A screen that kept moving is shown by evenly spaced frames.
    const double dur = m.end - m.t;
    if (dur >= kMovingFrom) {
      int n = std::min(int(2 * dur), 10);
      if (n < 4) n = 3;
      std::vector<QByteArray> samples;
      for (int i = 0; i < n; ++i) {
        if (Grey g = greyAt(capped(m.t + dur * i / (n - 1)))) samples.push_back(std::move(*g));
      }
      int moves = 0;
      for (std::size_t j = 0; j + 1 < samples.size(); ++j) {
        if (changed(samples[j], samples[j + 1], kSameScreenShare)) ++moves;
      }
      std::vector<TalkFrame> fixed;
      for (const TalkFrame& s : m.shots) {
        if (s.pick || s.why == QLatin1String("ink") || s.why == QLatin1String("change")) fixed.push_back(s);
      }
      int room = budget + int(m.shots.size()) - int(fixed.size());
      int q = int(dur / kFrameSpacing);
      const int limit = plan.moments.size() == 1 ? 24 : 12;
      if (q < 4) q = 4;
      else if (q > limit) q = limit;
      room = std::min(room, q);
      const bool moved = samples.size() >= 3 && moves * 10 >= int(samples.size() - 1) * 6 && room > 2;
      if (moved) {
        const int before = int(m.shots.size());
        std::vector<TalkFrame> shots = fixed;
        for (int j = 0; j < room; ++j) {
          const double f = capped(m.t + (j + 0.5) * dur / room);
          QString text;
          for (auto b = m.beats.rbegin(); b != m.beats.rend(); ++b) {
            if (b->t <= f + kBeatLead) {
              text = b->text;
              break;
            }
          }
          shots.push_back(newFrame(f, text, QStringLiteral("as it moved")));
        }
        sortByTime(shots);
        m.shots = std::move(shots);
        budget = budget + before - int(m.shots.size());
        last = samples.back();
        continue;
      }
    }

    // Otherwise the planned shots are examined and frames are added where
    // the screen changed later.
    const double nextStart = k + 1 < plan.moments.size() ? plan.moments[k + 1].t : seconds;
    struct Wanted {
      double t;
      std::optional<QString> said;
    };
    std::vector<Wanted> wanted;
    for (double a : m.appBack) wanted.push_back({a - kAppBackLead, std::nullopt});
    if (dur > kLongMoment) {
      for (const TalkBeat& b : m.beats) {
        if (b.t > t0 + kMovingFrom) wanted.push_back({b.t + kBeatLag, b.text});
      }
    }
    wanted.push_back({std::min(nextStart - kAfterLead, m.end + kAfterLag), std::nullopt});

    std::vector<TimedGrey> kept{{t0, g0}};
    const bool several = m.shots.size() > 1;
    std::vector<TalkFrame> stay;
    for (const TalkFrame& shot : m.shots) {
      if (shot.t == t0 && shot.why == first.why) {
        stay.push_back(shot);
        continue;
      }
      const Grey g = greyAt(shot.t);
      if (shot.why == QLatin1String("change") && several) {
        const auto prev = latestBy(kept, shot.t);
        if (prev && prev->th && g && !changed(*prev->th, *g, kChangeShotShare)) {
          ++budget;
          continue;
        }
      }
      stay.push_back(shot);
      addSorted(kept, {shot.t, g});
    }
    m.shots = std::move(stay);

    for (Wanted& w : wanted) w.t = capped(w.t);
    std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.t < b.t; });
    const std::size_t most = dur > kVeryLongMoment ? 4 : 3;
    for (const Wanted& w : wanted) {
      if (!(m.shots.size() < most && budget > 0)) continue;
      const auto prev = latestBy(kept, w.t);
      if (!prev || w.t - prev->t < kKeptApart) continue;
      if (std::any_of(kept.begin(), kept.end(), [&](const TimedGrey& g) { return std::abs(g.t - w.t) < kKeptApart; }))
        continue;
      const Grey g = greyAt(w.t);
      if (!(g && prev->th && changed(*prev->th, *g, kSameScreenShare))) continue;
      m.shots.push_back(newFrame(w.t, w.said.value_or(QString()), QStringLiteral("the screen after")));
      addSorted(kept, {w.t, g});
      --budget;
    }
    sortByTime(m.shots);
    last = kept.back().th;
  }

  numberShots(plan, sameScreen);
  grab(movie, plan.frames);
}
