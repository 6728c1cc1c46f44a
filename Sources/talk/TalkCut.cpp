// The cut of a talk to its kept moments: "moments.mp4", the moments widened
// a little, joined where they nearly touch, and without the stretches in
// which the screen stood still and nobody spoke.

#include "talk/TalkResult.h"

#include "media/Video.h"
#include "platform/Log.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Turns the kept moments of a recording into a shorter movie and maps times of the recording onto
// it. cutToMoments chooses where screen samples come from, has cutPieces work out the pieces to
// keep, and writes the movie only if enough time is saved. onCut then reads the ranges of the
// resulting TalkCut, which must stay sorted and apart for its running sum to hold.
constexpr double kWiden = 0.5;           // seconds added at both ends of a moment
constexpr double kJoinWithin = 0.3;      // pieces this close become one
constexpr double kStep = 0.5;            // seconds between screen samples
constexpr double kLongestStill = 2;      // a still, silent stretch longer than this is cut
constexpr double kShortestPiece = 0.2;
constexpr double kMostKept = 0.85;       // a cut must save more than 15 %
constexpr double kCutLimit = 60;         // seconds the writing may take
constexpr int kStillLevels = 15;         // grey levels a pixel must move to count
constexpr int kStillPixels = 9;          // fewer moved pixels than this: the same screen
const QSize kSampleFrame(192, 192);
const QString kCutFile = QStringLiteral("moments.mp4");

bool stillScreen(const QByteArray& a, const QByteArray& b) {
  const qsizetype n = std::min(a.size(), b.size());
  int moved = 0;
  for (qsizetype i = 0; i < n; ++i) {
    // The casts matter where char is signed: levels 120 and 130 would otherwise read as 120 and
    // -126, a jump of 246 instead of 10. Eight moved pixels still count as the same screen; the
    // ninth ends the loop.
    if (std::abs(int((unsigned char)a[i]) - int((unsigned char)b[i])) >= kStillLevels && ++moved >= kStillPixels)
      return false;
  }
  return true;
}

// A frame as a recorded grey sample: 96 × 54 grey levels, rows top to bottom.
std::optional<QByteArray> greySample(const QImage& image) {
  const QImage g = image.scaled(ScreenGreys::kWidth, ScreenGreys::kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_Grayscale8);
  if (g.isNull()) return std::nullopt;
  QByteArray out(ScreenGreys::kBytes, '\0');
  // QImage may pad its rows, so they are copied one at a time into a buffer without gaps.
  for (int r = 0; r < ScreenGreys::kHeight; ++r)
    std::copy_n(reinterpret_cast<const char*>(g.constScanLine(r)), ScreenGreys::kWidth, out.data() + r * ScreenGreys::kWidth);
  return out;
}

}  // namespace

// Works in two passes: widen and join the ranges, then walk each joined range in half-second steps
// and drop the middle of long still, silent stretches. The sampler may return nothing; such a step
// counts as movement, so a failed sample never leads to a cut there.
std::vector<std::pair<double, double>> TalkResult::cutPieces(
    const std::vector<std::pair<double, double>>& ranges, double seconds,
    const std::vector<std::pair<double, double>>& said,
    const std::function<std::optional<QByteArray>(double)>& sample) {
  std::vector<std::pair<double, double>> widened;
  for (const auto& [t, end] : ranges) widened.emplace_back(std::max(t - kWiden, 0.0), std::min(end + kWiden, seconds));
  std::stable_sort(widened.begin(), widened.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> joined;
  for (const auto& r : widened) {
    // Clamping can turn a range around: with 11 seconds of recording, a range from 12 to 13
    // becomes 11.5 to 11 and is dropped.
    if (!(r.first < r.second)) continue;
    if (!joined.empty() && r.first <= joined.back().second + kJoinWithin) {
      joined.back().second = std::max(joined.back().second, r.second);
    } else {
      joined.push_back(r);
    }
  }

  std::vector<std::pair<double, double>> pieces;
  for (const auto& [from, to] : joined) {
    double start = from;
    bool still = false;
    double stillSince = 0;
    std::optional<QByteArray> previous = sample(from);
    for (int k = 1;; ++k) {
      // Multiplying from the start, rather than adding up steps, keeps rounding errors from piling
      // up.
      const double g = from + kStep * k;
      if (g > to) break;
      const std::optional<QByteArray> current = sample(g);
      // Any speech that overlaps the half second up to g keeps that step.
      const bool quiet = std::none_of(said.begin(), said.end(), [g](const auto& s) { return s.first < g && s.second > g - kStep; });
      if (previous && current && stillScreen(*previous, *current) && quiet) {
        if (!still) {
          still = true;
          // The stretch began at the sample before this one, the first of the two that match.
          stillSince = g - kStep;
        }
        previous = current;
        continue;
      }
      // Half a second stays at both ends of the stretch. From 0, with matching samples up to 5.0
      // and a change at 5.5, the first piece is 0 to 0.5 and the next starts at 4.5.
      if (still && (g - kStep) - stillSince > kLongestStill) {
        pieces.emplace_back(start, stillSince + kStep);
        start = g - 2 * kStep;
      }
      still = false;
      if (current) previous = current;
    }
    // A stretch that runs to the end of the range meets no change, so it is closed here, keeping
    // the last half second.
    if (still && to - stillSince > kLongestStill) {
      pieces.emplace_back(start, stillSince + kStep);
      start = to - kStep;
    }
    if (start < to) pieces.emplace_back(start, to);
  }
  pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.second - p.first <= kShortestPiece; }),
               pieces.end());
  return pieces;
}

// Maps a time of the recording to the cut. With ranges 2 to 5 and 10 to 12, time 11 gives 3 + 1 =
// 4, time 7 falls in the gap and gives 3, and anything past 12 gives 5.
double TalkResult::onCut(const TalkCut& cut, double t) {
  double at = 0;
  for (const auto& [start, end] : cut.ranges) {
    if (start > t) break;
    if (t <= end) return at + (t - start);
    at += end - start;
  }
  return at;
}

std::optional<TalkCut> TalkResult::cutToMoments(const QString& movie, const std::vector<std::pair<double, double>>& ranges,
                                                double seconds, const QString& into,
                                                const std::vector<std::pair<double, double>>& said,
                                                const std::optional<ScreenGreys>& greys) {
  std::unique_ptr<media::FrameReader> reader;
  const bool sampled = greys && !greys->times.empty();
  if (!sampled) reader = media::FrameReader::open(movie);
  // Recorded greys are preferred, as they spare opening the movie. If the movie cannot be opened
  // either, each sample is empty and the pieces are just the joined ranges.
  const auto sample = [&](double t) -> std::optional<QByteArray> {
    if (sampled) return greys->at(t);
    if (!reader) return std::nullopt;
    const auto frame = reader->frameAt(t, kSampleFrame);
    if (!frame) return std::nullopt;
    return greySample(frame->image);
  };
  const std::vector<std::pair<double, double>> pieces = cutPieces(ranges, seconds, said, sample);
  reader.reset();
  if (pieces.empty()) return std::nullopt;
  double total = 0;
  for (const auto& [a, b] : pieces) total += b - a;
  // For 100 seconds of recording, pieces adding up to 86 are not worth a cut, and the caller gets
  // nothing.
  if (!(total < kMostKept * seconds)) return std::nullopt;

  const QString out = QDir(into).filePath(kCutFile);
  QFile::remove(out);
  const media::CutOutcome outcome = media::cutPieces(movie, pieces, out, kCutLimit);
  if (!outcome.done) {
    const QString line = QStringLiteral("ostrevin: cutting the recording to its moments failed: ") +
                         (outcome.error.isEmpty() ? QStringLiteral("nil") : outcome.error);
    err(line);
    platform::systemLog(line);
    return std::nullopt;
  }
  return TalkCut{out, pieces, total};
}
