/*
 * Writes hand-made talk results into temporary folders and checks what comes out, both in the
 * result's fields and on disk. write() takes the indexes of the frames to keep and from them makes
 * the numbered pictures, the close-ups, the contact sheet and the summary. The tests follow one
 * full write, then writes over an earlier one, and then the layout of the sheet and the size of
 * the number chip.
 */
#include "TalkFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One flat colour lets a single pixel tell the frame from whatever was drawn over it.
QImage picture(QSize size, QColor colour) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

TalkFrame frame(double t, const QString& why, int moment, std::optional<QImage> image,
                std::optional<QImage> crop = std::nullopt) {
  TalkFrame f;
  f.t = t;
  f.why = why;
  f.moment = moment;
  f.image = std::move(image);
  f.crop = std::move(crop);
  return f;
}

// The entries of `frames` are indexes into the result's frames, counted from 0.
TalkMoment moment(double t, double end, const QString& said, std::vector<int> frames, QStringList pointed = {}) {
  TalkMoment m;
  m.t = t;
  m.end = end;
  m.said = said;
  m.frames = std::move(frames);
  m.pointed = std::move(pointed);
  return m;
}

// A talk of 75 s with four frames (the third without a picture) and three moments.
TalkResult fixtureTalk(const QString& dir) {
  TalkResult r;
  r.dir = dir;
  r.seconds = 75;
  r.movie = QDir(dir).filePath("talk.mp4");
  r.words = 12;
  r.voice = true;
  r.frames = {frame(1, "click", 0, picture({320, 180}, Qt::darkBlue), picture({160, 100}, Qt::yellow)),
              frame(5, "talk", 1, picture({320, 180}, Qt::darkGreen)),
              frame(9, "after", 1, std::nullopt),
              frame(20, "change", 2, picture({320, 180}, Qt::darkRed))};
  // Frame 0 is listed by the first two moments but belongs to the first, which brings out the
  // "same screen as moment 1" note in the summary.
  r.moments = {moment(0.5, 4, "Look here", {0}, {"button Save at x 0.10-0.20, y 0.30-0.40"}),
               moment(4.5, 12, "", {0, 1, 2}),
               moment(18, 70.2, "and this", {3})};
  return r;
}

}  // namespace

TEST(TalkResultFiles, WritesNumberedFramesCloseUpsSheetAndSummary) {
  QTemporaryDir dir;
  TalkResult r = fixtureTalk(dir.path());
  // Index 7 is out of range and 2 has no picture: both go.
  r.write({3, 0, 7, 2, 1});

  // The keep list comes back sorted. File numbers follow the place in this list, not the frame's
  // index, so frame 3 becomes frame-03.jpg.
  EXPECT_EQ(r.kept, (std::vector<int>{0, 1, 3}));
  const QDir frames(dir.filePath("frames"));
  EXPECT_EQ(frames.entryList(QDir::Files, QDir::Name),
            (QStringList{"frame-01-crop.jpg", "frame-01.jpg", "frame-02.jpg", "frame-03.jpg"}));
  ASSERT_EQ(r.numbered.size(), 3u);
  ASSERT_EQ(r.noteImages.size(), 3u);
  EXPECT_TRUE(r.noteImages[0].image->startsWith("data:image/jpeg;base64,"));
  EXPECT_TRUE(r.noteImages[0].crop);
  EXPECT_FALSE(r.noteImages[1].crop);
  // The number chip sits at the top-left of the picture, white on the frame.
  EXPECT_EQ(r.numbered[0].pixelColor(10, 18), QColor(Qt::white));
  // This point lies outside the chip, where the frame's own colour must survive.
  EXPECT_EQ(r.numbered[0].pixelColor(100, 100), QColor(Qt::darkBlue));

  ASSERT_TRUE(r.sheet);
  EXPECT_EQ(r.sheet->width(), 1600);
  // Three pictures take two columns and two rows. A cell is (1600 - 3 * 6) / 2 = 791 wide, and 791
  // * 180 / 320 gives 444 after the fraction is dropped.
  EXPECT_EQ(r.sheet->height(), 2 * (444 + 6) + 6);  // two columns of cells 791 × 444
  EXPECT_TRUE(QFile::exists(dir.filePath("contact-sheet.jpg")));
  ASSERT_TRUE(r.sheetJPEG);

  const QString f = frames.path();
  // The order counts here: each close-up stands before its frame, and the sheet, the movie and the
  // summary follow all the frames.
  EXPECT_EQ(r.files, (QStringList{f + "/frame-01-crop.jpg", f + "/frame-01.jpg", f + "/frame-02.jpg",
                                  f + "/frame-03.jpg", dir.filePath("contact-sheet.jpg"), r.movie,
                                  dir.filePath("summary.md")}));
  EXPECT_EQ(r.title, "Look here");

  // Times drop their fractions, so 4.5 s reads 0:04 and 70.2 s reads 1:10. The second moment also
  // listed frame 2, which has no picture and so is missing from its line.
  const QString expected =
      "ostrevin recording, 1:15, the screen\n"
      "3 moments, 12 words. Places are fractions of the recorded screen (0 = left/top).\n"
      "Video, with the voice: " + r.movie + "\n"
      "All frames on one picture: " + dir.filePath("contact-sheet.jpg") + "\n"
      "A frame with a close-up pointed at something small: the close-up is that part of it, larger, to read the detail.\n"
      "\n1. 0:00-0:04  \"Look here\"\n"
      "   Pointed at: button Save at x 0.10-0.20, y 0.30-0.40\n"
      "   Frames: " + f + "/frame-01.jpg (pointed; close-up: " + f + "/frame-01-crop.jpg)\n"
      "\n2. 0:04-0:12  (said nothing)\n"
      "   Frames: " + f + "/frame-01.jpg (same screen as moment 1), " + f + "/frame-02.jpg (as said)\n"
      "\n3. 0:18-1:10  \"and this\"\n"
      "   Frames: " + f + "/frame-03.jpg (screen changed)\n";
  EXPECT_EQ(r.summary, expected);
  QFile summary(dir.filePath("summary.md"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(summary.readAll()), expected);
}

TEST(TalkResultFiles, AnotherWriteReplacesTheFilesAndAnEmptyKeepListEmptiesThem) {
  QTemporaryDir dir;
  TalkResult r = fixtureTalk(dir.path());
  r.write({0, 1, 3});
  r.write({3});
  // Frame 3 is now the first one kept and takes the number 01; the files of the earlier write are
  // gone, its close-up among them.
  EXPECT_EQ(QDir(dir.filePath("frames")).entryList(QDir::Files), (QStringList{"frame-01.jpg"}));
  // Moments stay even when none of their frames was kept.
  EXPECT_EQ(r.moments.size(), 3u);

  r.words = 0;
  r.voice = false;
  // Keeping nothing also clears what the last write left, the sheet on disk included, and the
  // summary then counts 0 moments.
  r.write({});
  EXPECT_TRUE(QDir(dir.filePath("frames")).entryList(QDir::Files).isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("contact-sheet.jpg")));
  EXPECT_TRUE(r.numbered.empty());
  EXPECT_TRUE(r.noteImages.empty());
  EXPECT_FALSE(r.sheet);
  EXPECT_EQ(r.summary, "ostrevin recording, 1:15, the screen\n0 moments, 0 words.\nNo voice was recorded.\n"
                       "Video, with the voice: " + r.movie + "\n");
}

TEST(TalkResultFiles, ContactSheetLaysPicturesOutInColumns) {
  struct Case {
    int pictures;
    QSize first;
    // The width is fixed at 1600 and the height follows from the rows. Five square pictures in
    // three columns give (1600 - 4 * 6) / 3, so 525 for each side of a cell.
    QSize sheet;
  } cases[] = {
      {1, {1600, 900}, {1600, 893 + 12}},     // one column of 1588
      {4, {1600, 900}, {1600, 2 * (444 + 6) + 6}},
      {5, {1000, 1000}, {1600, 2 * (525 + 6) + 6}},  // three columns, two rows
  };
  for (const Case& c : cases) {
    std::vector<QImage> pictures(std::size_t(c.pictures), picture(c.first, Qt::white));
    const auto sheet = TalkResult::contactSheet(pictures);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), c.sheet) << c.pictures;
    // Point (3, 3) lies in the 6 pixel margin and shows the background; (10, 10) is already inside
    // the first cell.
    EXPECT_EQ(sheet->pixel(3, 3), QColor::fromRgbF(0.106, 0.114, 0.141).rgb());
    EXPECT_EQ(sheet->pixelColor(10, 10), QColor(Qt::white));
  }
  EXPECT_FALSE(TalkResult::contactSheet({}));
}

TEST(TalkResultFiles, NumberChipGrowsWithWideFrames) {
  TalkResult r;
  QTemporaryDir dir;
  r.dir = dir.path();
  r.frames = {frame(1, "talk", 0, picture({3000, 1000}, Qt::black)), frame(2, "talk", 0, picture({900, 500}, Qt::black))};
  r.write({0, 1});
  ASSERT_EQ(r.numbered.size(), 2u);
  // Scale 2.5: the chip runs from 15 to 75 pixels down; scale 1: from 6 to 30.
  EXPECT_EQ(r.numbered[0].pixelColor(40, 70), QColor(Qt::white));
  // One probe on each side of the chip's lower edge pins its height: 70 is above 75 and white, 80
  // is below it and black.
  EXPECT_EQ(r.numbered[0].pixelColor(40, 80), QColor(Qt::black));
  EXPECT_EQ(r.numbered[1].pixelColor(18, 28), QColor(Qt::white));
  EXPECT_EQ(r.numbered[1].pixelColor(18, 34), QColor(Qt::black));
}
