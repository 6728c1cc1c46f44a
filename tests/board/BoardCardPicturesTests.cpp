// A card's picture from a board over HTTP: a picture the board does not have
// is asked for once however often the card paints, and the card of a kesp
// that changed asks again and shows what the board wrote meanwhile.
#include "FakeBoardWindowModel.h"

#include "board/window/BoardImages.h"
#include "board/window/BoardViewsColumns.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>

namespace {

// The scripted model, with its files at a loopback board.
class PicturesModel : public FakeBoardWindowModel {
 public:
  QString base;
  std::optional<QUrl> fileURL(const std::optional<QString>& path, const std::optional<QString>&) const override {
    if (!path) return std::nullopt;
    return QUrl(base + QLatin1Char('/') + *path);
  }
};

QByteArray redPng() {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

int redPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 220 && c.green() < 40 && c.blue() < 40) ++count;
    }
  return count;
}

}  // namespace

TEST(BoardCardPictures, AMissingPictureIsAskedOnceAndAChangedKespShowsItsNewPicture) {
  BoardImages::shared().empty();
  const QByteArray picture = redPng();
  std::atomic<bool> written{false};
  testsupport::LoopbackServer board([&](const testsupport::SeenRequest&) -> testsupport::CannedReply {
    if (written) return {200, "image/png", picture.toStdString()};
    return {404, "application/json", R"({"error":"no file"})"};
  });
  PicturesModel m;
  m.base = board.base();
  BNote n;
  n.edit().id = 1;
  n.edit().status = QStringLiteral("todo");
  n.edit().text = QStringLiteral("The login button does nothing");
  n.edit().shot = QStringLiteral("notes/inbox/0001-shot.png");
  n.edit().updated = QStringLiteral("2026-12-16T03:00:00Z");
  m.notes_ = {n};
  m.columnStatuses_ = {"todo"};
  BoardColumns cols(m);
  cols.resize(600, 500);
  cols.show();
  cols.setNotes(m.notes_);
  ColumnView* todo = cols.column("todo");
  ASSERT_NE(todo, nullptr);
  const auto asked = [&] { return board.requests().size(); };
  const auto settled = [&] { return BoardImages::shared().inFlight() == 0; };

  todo->grab();
  ASSERT_TRUE(testsupport::spinUntil([&] { return asked() >= 1 && settled(); }));
  const int placeholder = redPixels(todo->grab().toImage());
  // Each paint, with what it may have set off settled before the next.
  for (int frame = 0; frame < 50; ++frame) {
    todo->grab();
    ASSERT_TRUE(testsupport::spinUntil(settled));
  }
  EXPECT_EQ(asked(), 1u);

  // The board writes the picture with a change of the kesp, which its event
  // brings to the model.
  written = true;
  m.notes_[0].edit().updated = QStringLiteral("2026-12-16T03:00:05Z");
  cols.setNotes(m.notes_);
  ASSERT_TRUE(testsupport::spinUntil([&] {
    todo->grab();
    return asked() >= 2 && settled();
  }));
  EXPECT_EQ(asked(), 2u);
  EXPECT_GT(redPixels(todo->grab().toImage()), placeholder + 1000);
  BoardImages::shared().empty();
}
