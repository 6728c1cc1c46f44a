// The talk's files: numbered frames and their close-ups, the contact sheet
// and "summary.md", written into the talk's folder for readers and agents
// that do not watch the video.

#include "talk/TalkResult.h"

#include "kesp/Context.h"
#include "kesp/Pictures.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Writes a finished talk to its folder and refreshes the matching members of TalkResult. write
// narrows the chosen frames to those with a picture, lets a few threads number and encode them,
// then builds the contact sheet and the summary from the results. The position of a frame in kept
// ties it all together: it gives the number on the chip, the file name and the index that moments
// use for their frames. The sheet and the summary are made only after the threads have ended.
constexpr int kFileWidth = 2400;
constexpr double kFileQuality = 0.86;
constexpr int kSheetWidth = 1600;
constexpr int kSheetGap = 6;
constexpr double kSheetQuality = 0.86;
constexpr JpegUse kNumberedURL{1600, 0.82};
constexpr JpegUse kCloseUpURL{1600, 0.88};
constexpr int kFileWorkers = 4;
constexpr double kChipWidthPixels = 1200;  // a frame this wide gets chips of scale 1
// Pictures drawn at 72 dots an inch, so a point of text is a pixel.
constexpr int kPixelDotsPerMeter = 2835;

const QString kFramesFolder = QStringLiteral("frames");
const QString kSheetFile = QStringLiteral("contact-sheet.jpg");
const QString kSummaryFile = QStringLiteral("summary.md");

// A picture with its number chip, at its own size; the picture itself when
// the bitmap cannot be made.
QImage numberedPicture(const QImage& picture, int number) {
  // The pixel size is the same as the source's, so the chip is the only addition.
  QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return picture;
  // 2835 dots per metre is 72 per inch, which makes the chip's font size match its box, whose
  // sides are given in pixels.
  out.setDotsPerMeterX(kPixelDotsPerMeter);
  out.setDotsPerMeterY(kPixelDotsPerMeter);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.drawImage(QRectF(QPointF(0, 0), QSizeF(picture.size())), picture);
  // A picture 2400 wide gets a chip of scale 2; one 800 wide stays at 1, so the number does not
  // shrink further.
  TalkResult::numberChip(p, number, std::max(picture.width() / kChipWidthPixels, 1.0));
  p.end();
  return out;
}

bool writeBytes(const QString& path, const std::optional<QByteArray>& bytes) {
  // Missing bytes, from an encoding that failed, count as a failed write.
  return bytes && platform::writeFileAtomically(path, *bytes);
}

QString frameName(int number, bool crop) {
  // Number 7 gives "frame-07.jpg" and "frame-07-crop.jpg".
  return QString::asprintf(crop ? "frame-%02d-crop.jpg" : "frame-%02d.jpg", number);
}

}  // namespace

void TalkResult::numberChip(QPainter& painter, int number, double scale) {
  const QString text = QString::number(number);
  QFont font = painter.font();
  font.setPointSizeF(15 * scale);
  font.setBold(true);
  // Measuring for the painter's own device gives widths at the resolution the text is drawn in.
  const QFontMetricsF metrics(font, painter.device());
  const double textWidth = metrics.horizontalAdvance(text);
  // The chip is at least as wide as it is high; longer numbers widen it, with 12 units of room
  // beside the text.
  const QRectF chip(6 * scale, 6 * scale, std::max(12 * scale + textWidth, 24 * scale), 24 * scale);
  QPainterPath path;
  path.addRoundedRect(chip, 6 * scale, 6 * scale);
  painter.save();
  painter.fillPath(path, Qt::white);
  painter.strokePath(path, QPen(QColor::fromRgbF(0.1, 0.1, 0.1, 0.8), 1.2 * scale));
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(chip, Qt::AlignCenter, text);
  painter.restore();
}

std::optional<QImage> TalkResult::contactSheet(const std::vector<QImage>& pictures) {
  if (pictures.empty()) return std::nullopt;
  const int n = int(pictures.size());
  // Five pictures of 1920 × 1080 get 3 columns of (1600 - 24) / 3 = 525 pixels, cells 295 high and
  // 2 rows, so the sheet is 2 × 301 + 6 = 608 high.
  const int columns = n == 1 ? 1 : n <= 4 ? 2 : 3;
  const int cellWidth = (kSheetWidth - kSheetGap * (columns + 1)) / columns;
  // The first picture sets the shape of all cells; one with other proportions is stretched to fit.
  // The lower bound of 1 avoids a division by zero.
  const int cellHeight = int(double(cellWidth) * pictures[0].height() / std::max(pictures[0].width(), 1));
  const int rows = (n + columns - 1) / columns;
  QImage sheet(kSheetWidth, rows * (cellHeight + kSheetGap) + kSheetGap, QImage::Format_ARGB32_Premultiplied);
  if (sheet.isNull()) return std::nullopt;
  sheet.fill(QColor::fromRgbF(0.106, 0.114, 0.141));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (int i = 0; i < n; ++i) {
    const int column = i % columns;
    const int row = i / columns;
    const QRectF cell(kSheetGap + column * (cellWidth + kSheetGap), kSheetGap + row * (cellHeight + kSheetGap),
                      cellWidth, cellHeight);
    p.drawImage(cell, pictures[std::size_t(i)]);
  }
  p.end();
  return sheet;
}

std::optional<QByteArray> TalkResult::jpegBytes(const QImage& picture, int maxWidth, double quality) {
  return jpeg::encode(jpeg::fitted(picture, maxWidth), quality);
}

// Rebuilds the talk's files for the given frame indices and can be called again with another
// choice. Indices out of range or without a picture are left out, and the rest are numbered in the
// order of frames, whatever order the caller used.
void TalkResult::write(const std::vector<int>& keep) {
  kept.clear();
  for (int i : keep) {
    if (i >= 0 && std::size_t(i) < frames.size() && frames[std::size_t(i)].image) kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());

  const QDir folder(dir);
  const QString framesDir = folder.filePath(kFramesFolder);
  // Numbers start from 1 each time, so frames left from a larger choice would otherwise stay
  // beside the new ones.
  QDir(framesDir).removeRecursively();
  QDir().mkpath(framesDir);
  files.clear();

  struct Made {
    std::optional<QImage> num;
    bool file = false;
    bool crop = false;
    std::optional<QString> image;
    std::optional<QString> cropImage;
  };
  // Sized before the threads start: each result has its own slot, and the vector does not move
  // while they write.
  std::vector<Made> made(kept.size());
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The shared counter hands each position to one thread, so a slow picture does not hold up the
    // others.
    for (std::size_t k = next++; k < kept.size(); k = next++) {
      const TalkFrame& frame = frames[std::size_t(kept[k])];
      if (!frame.image) continue;
      const int number = int(k) + 1;
      Made m;
      if (frame.crop) {
        m.crop = writeBytes(QDir(framesDir).filePath(frameName(number, true)),
                            jpegBytes(*frame.crop, kFileWidth, kFileQuality));
        m.cropImage = jpegDataURL(*frame.crop, kCloseUpURL.maxWidth, kCloseUpURL.quality);
      }
      // This local hides the member of the same name, which must not be touched until the threads
      // are done.
      const QImage numbered = numberedPicture(*frame.image, number);
      m.file = writeBytes(QDir(framesDir).filePath(frameName(number, false)),
                          jpegBytes(numbered, kFileWidth, kFileQuality));
      m.image = jpegDataURL(numbered, kNumberedURL.maxWidth, kNumberedURL.quality);
      m.num = numbered;
      const std::lock_guard<std::mutex> hold(lock);
      made[k] = std::move(m);
    }
  };
  {
    std::vector<std::thread> workers;
    const std::size_t count = std::min<std::size_t>(kFileWorkers, kept.size());
    // Counts from 1 because the calling thread works too: with 3 frames, two threads are started.
    // With none, work returns at once.
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
    work();
    // Everything below reads made without the lock, so all threads must have ended.
    for (std::thread& t : workers) t.join();
  }

  numbered.clear();
  noteImages.clear();
  for (const Made& m : made) {
    if (m.num) numbered.push_back(*m.num);
    // One entry per kept frame, even where an image is missing, so that positions still agree with
    // kept.
    noteImages.push_back({m.image, m.cropImage});
  }

  // Each close-up is listed just before its frame.
  std::vector<QString> framePaths;
  std::map<std::size_t, QString> closeUps;
  for (std::size_t k = 0; k < made.size(); ++k) {
    if (!made[k].num) continue;
    const int number = int(k) + 1;
    if (made[k].crop) {
      const QString crop = QDir(framesDir).filePath(frameName(number, true));
      files.append(crop);
      closeUps[k] = crop;
    }
    const QString path = QDir(framesDir).filePath(frameName(number, false));
    // Added whether or not the file was written, because moments look paths up by position. Only
    // files that were written go into the list of files.
    framePaths.push_back(path);
    if (made[k].file) files.append(path);
  }

  const QString sheetPath = folder.filePath(kSheetFile);
  sheet = contactSheet(numbered);
  // The old sheet goes first, so none remains when there is no new one.
  QFile::remove(sheetPath);
  sheetJPEG.reset();
  if (sheet) sheetJPEG = jpegBytes(*sheet, kSheetWidth, kSheetQuality);
  if (sheetJPEG) writeBytes(sheetPath, sheetJPEG);

  const std::vector<TalkMoment> moments = keptMoments();
  title = makeTitle();

  // --- The summary ---
  QString s = QStringLiteral("ostrevin recording, ") + clock(seconds) + QStringLiteral(", ");
  if (snap) {
    s += snap->appName;
    if (!snap->title.isEmpty()) s += QStringLiteral(": ") + snap->title;
    if (snap->url) s += QStringLiteral(" (") + *snap->url + QStringLiteral(")");
  } else {
    s += QStringLiteral("the screen");
  }
  const bool anyPointed =
      std::any_of(moments.begin(), moments.end(), [](const TalkMoment& m) { return !m.pointed.isEmpty(); });
  s += QStringLiteral("\n") + QString::number(moments.size()) + QStringLiteral(" moment") +
       (moments.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", ") + QString::number(words) +
       QStringLiteral(" words.");
  if (anyPointed) s += QStringLiteral(" Places are fractions of the recorded screen (0 = left/top).");
  s += QStringLiteral("\n");
  // No words can mean two things, silence in a recorded voice or no voice at all, and the reader
  // is told which.
  if (words == 0)
    s += voice ? QStringLiteral("Nothing was heard (English, on this computer).\n") : QStringLiteral("No voice was recorded.\n");
  s += QStringLiteral("Video, with the voice: ") + QFileInfo(movie).absoluteFilePath() + QStringLiteral("\n");
  if (sheet) s += QStringLiteral("All frames on one picture: ") + QFileInfo(sheetPath).absoluteFilePath() + QStringLiteral("\n");
  if (!closeUps.empty())
    s += QStringLiteral(
        "A frame with a close-up pointed at something small: the close-up is that part of it, larger, to read the "
        "detail.\n");
  std::map<int, int> firstMomentOf;  // position in `kept` → number of the first kept moment showing it
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const TalkMoment& m = moments[i];
    // Text the user edited replaces what was heard, even when it is empty.
    const QString text = m.edited ? *m.edited : m.said;
    s += QStringLiteral("\n") + QString::number(i + 1) + QStringLiteral(". ") + clock(m.t) + QStringLiteral("-") +
         clock(m.end) + QStringLiteral("  ") +
         (text.isEmpty() ? QStringLiteral("(said nothing)") : QStringLiteral("\"") + text + QStringLiteral("\"")) +
         QStringLiteral("\n");
    if (!m.pointed.isEmpty()) s += QStringLiteral("   Pointed at: ") + m.pointed.join(QStringLiteral("; ")) + QStringLiteral("\n");
    if (!m.did.isEmpty()) s += QStringLiteral("   Did: ") + m.did.join(QStringLiteral("; ")) + QStringLiteral("\n");
    QStringList entries;
    for (int pos : m.frames) {
      // Positions without a path are skipped instead of read past the end.
      if (pos < 0 || std::size_t(pos) >= framePaths.size()) continue;
      QString entry = QFileInfo(framePaths[std::size_t(pos)]).absoluteFilePath();
      const auto seen = firstMomentOf.find(pos);
      if (seen != firstMomentOf.end()) {
        // A frame shared by moments 2 and 5 is described in full under 2; under 5 it is only the
        // path with "same screen as moment 2".
        entry += QStringLiteral(" (same screen as moment ") + QString::number(seen->second) + QStringLiteral(")");
      } else {
        firstMomentOf[pos] = int(i) + 1;
        entry += QStringLiteral(" (") + role(frames[std::size_t(kept[std::size_t(pos)])]);
        const auto crop = closeUps.find(std::size_t(pos));
        if (crop != closeUps.end()) entry += QStringLiteral("; close-up: ") + QFileInfo(crop->second).absoluteFilePath();
        entry += QStringLiteral(")");
      }
      entries.append(entry);
    }
    if (!entries.isEmpty()) s += QStringLiteral("   Frames: ") + entries.join(QStringLiteral(", ")) + QStringLiteral("\n");
  }
  platform::writeFileAtomically(folder.filePath(kSummaryFile), s.toUtf8());
  summary = s;

  // The sheet, the movie and the summary close the list, after the close-ups and frames.
  if (sheet) files.append(sheetPath);
  files.append(movie);
  files.append(folder.filePath(kSummaryFile));
}
