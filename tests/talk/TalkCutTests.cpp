/*
 * Checks the shortened movie that keeps only the moments of a talk. cutPieces() turns moments into
 * stretches to keep, cutToMoments() writes those stretches to moments.mp4 in the given folder, and
 * onCut() translates a time of the talk into a time of the cut. The first and last are checked on
 * numbers alone; the writing is checked on generated movies whose frames carry their number, so a
 * piece cut at the wrong place shows up as a wrong number.
 */
#include "TalkFixtures.h"
#include "TalkNumberedMovie.h"

#include "media/Video.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkmedia;

namespace {

using Ranges = std::vector<std::pair<double, double>>;

// A screen that changes at every sample, except `still` (start, end) where it stands.
std::function<std::optional<QByteArray>(double)> screen(std::optional<std::pair<double, double>> still = std::nullopt) {
  // For samples half a second apart the step goes up by one each time, so the picture flips
  // between dark and bright: 1.0 s gives step 2 and 0, 1.5 s gives step 3 and 200. The small slack
  // keeps samples at either end of the still stretch inside it.
  return [still](double t) -> std::optional<QByteArray> {
    if (still && t >= still->first - 1e-9 && t <= still->second + 1e-9) return QByteArray(5184, char(40));
    const int step = int(std::lround(t * 2));
    return QByteArray(5184, char(step % 2 ? 200 : 0));
  };
}

}  // namespace

// Each moment is widened by 0.5 s on both sides and kept within the talk, and pieces that then
// overlap are joined: 0.2 to 3 and 3.5 to 8 become 0 to 3.5 and 3 to 8.5, hence 0 to 8.5. A still,
// silent stretch loses its middle but keeps 0.5 s at each end, so 12 to 18 drops 12.5 to 17.5.
TEST(TalkResultCut, PiecesWidenJoinAndLoseStillSilentStretches) {
  struct Case {
    const char* name;
    Ranges moments;
    double seconds;
    Ranges said;
    std::optional<std::pair<double, double>> still;
    Ranges pieces;
  } cases[] = {
      {"one spoken moment", {{10, 20}}, 60, {{9, 21}}, std::nullopt, {{9.5, 20.5}}},
      {"overlapping moments join", {{0.2, 3}, {3.5, 8}}, 60, {}, std::nullopt, {{0, 8.5}}},
      {"0.31 s apart stay apart", {{1, 2}, {3.31, 4}}, 60, {}, std::nullopt, {{0.5, 2.5}, {2.81, 4.5}}},
      {"end kept inside the talk", {{55, 60}}, 59.8, {}, std::nullopt, {{54.5, 59.8}}},
      {"still and silent 12 to 18", {{10, 20}}, 100, {}, std::make_pair(12.0, 18.0), {{9.5, 12.5}, {17.5, 20.5}}},
      {"still for exactly 2 s stays", {{10, 20}}, 100, {}, std::make_pair(12.0, 14.0), {{9.5, 20.5}}},
      {"still but spoken stays", {{10, 20}}, 100, {{12.2, 17.9}}, std::make_pair(12.0, 18.0), {{9.5, 20.5}}},
      {"nothing kept", {}, 60, {}, std::nullopt, {}},
      {"short moment is widened", {{5, 5.1}}, 60, {}, std::nullopt, {{4.5, 5.6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ranges pieces = TalkResult::cutPieces(c.moments, c.seconds, c.said, screen(c.still));
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_NEAR(pieces[i].first, c.pieces[i].first, 1e-9);
      EXPECT_NEAR(pieces[i].second, c.pieces[i].second, 1e-9);
    }
  }
}

TEST(TalkResultCut, TimesMapOntoTheCut) {
  const TalkCut cut{QString(), {{9.5, 20.5}, {28, 40}}, 23};
  // The pieces last 11 and 12 s. 30 s is 2 s into the second piece, so 11 + 2 = 13. 25 s lies in
  // the gap and maps to the joint at 11; times before the first piece give 0, and those after the
  // last give the full 23.
  const std::pair<double, double> cases[] = {{30, 13}, {25, 11}, {9.5, 0}, {5, 0}, {50, 23}, {20.5, 11}};
  for (const auto& [t, mapped] : cases) EXPECT_DOUBLE_EQ(TalkResult::onCut(cut, t), mapped) << t;
}

TEST(TalkResultCut, MomentsMovieHoldsExactlyTheKeptMoments) {
  QTemporaryDir dir;
  const QString movie = dir.filePath("talk.mp4");
  ASSERT_TRUE(makeNumberedMovie(movie, 20, 10));
  // Widened, the moments become 2.5 to 5.5 and 11.5 to 14.5.
  const auto cut = TalkResult::cutToMoments(movie, {{3, 5}, {12, 14}}, 20, dir.path(), {{2, 15}}, std::nullopt);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->url, dir.filePath("moments.mp4"));
  EXPECT_DOUBLE_EQ(cut->seconds, 6);

  const auto info = media::probe(cut->url);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, 6, 0.1);
  const auto audio = streamOf(streams(cut->url), "audio");
  ASSERT_TRUE(audio);
  // The sound need not end exactly with the picture, so its length is only held between 5.8 and
  // 6.05 s.
  EXPECT_LE(audio->duration, 6.05);
  EXPECT_GT(audio->duration, 5.8);

  // Every frame of the cut, in order: frames 25 to 54, then 115 to 144.
  auto reader = media::FrameReader::open(cut->url);
  ASSERT_TRUE(reader);
  std::vector<int> numbers;
  // The cut has ten frames a second. Reading 0.01 s after each frame's start keeps rounding from
  // returning the frame before.
  for (int k = 0; k < 60; ++k) {
    const auto f = reader->frameAt(k / 10.0 + 0.01);
    ASSERT_TRUE(f) << k;
    numbers.push_back(frameNumber(f->image));
  }
  std::vector<int> expected;
  // At ten frames a second 2.5 s is frame 25, and frame 55 would begin at 5.5 s, where the piece
  // ends, so it is left out.
  for (int n = 25; n < 55; ++n) expected.push_back(n);
  for (int n = 115; n < 145; ++n) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
}

TEST(TalkResultCut, NoCutWhenItSavesTooLittleOrTheMovieIsUnreadable) {
  QTemporaryDir dir;
  const QString movie = dir.filePath("talk.mp4");
  ASSERT_TRUE(makeNumberedMovie(movie, 10, 10, QSize(160, 90), false));
  // 0 to 8.9 of 10 s is more than 85 %.
  EXPECT_FALSE(TalkResult::cutToMoments(movie, {{0, 8.4}}, 10, dir.path(), {}, std::nullopt));
  EXPECT_FALSE(QFile::exists(dir.filePath("moments.mp4")));

  // A movie without sound gives a cut with the picture only.
  const auto cut = TalkResult::cutToMoments(movie, {{2, 4}}, 10, dir.path(), {}, std::nullopt);
  // The piece runs from 1.5 to 4.5 s, only 3 of the 10 s, so this cut is worth making.
  ASSERT_TRUE(cut);
  EXPECT_FALSE(streamOf(streams(cut->url), "audio"));
  EXPECT_TRUE(streamOf(streams(cut->url), "video"));

  // This has to follow the successful cut: its moments.mp4 is still in the folder, and only then
  // does the last check show that a failed cut removes it.
  EXPECT_FALSE(TalkResult::cutToMoments(dir.filePath("missing.mp4"), {{2, 4}}, 10, dir.path(), {}, std::nullopt));
  EXPECT_FALSE(QFile::exists(dir.filePath("moments.mp4")));  // the failed cut removed the old one
}
