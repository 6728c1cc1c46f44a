// Small things of the board's look that a person must be able to see.
#include "FakeBoardWindowModel.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardViewsCard.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsZoom.h"

#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {

// Pixels of the image within a small distance of `c`.
int pixelsNear(const QImage& image, const QColor& c) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.alpha() > 200 && std::abs(p.red() - c.red()) < 24 && std::abs(p.green() - c.green()) < 24 &&
          std::abs(p.blue() - c.blue()) < 24)
        ++n;
    }
  return n;
}

TEST(BoardLook, TheNoPriorityDotIsARoundDotInTheMiddleOfItsFrame) {
  QImage image(22, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    BoardMarks::paintPrioMark(p, QRectF(0, 0, 22, 16), 0);
  }
  // A dot of a few pixels across, not a speck, centred in the frame.
  EXPECT_GE(pixelsNear(image, QColor(Theme::faint)), 12);
  EXPECT_GT(image.pixelColor(11, 8).alpha(), 200);
  EXPECT_EQ(image.pixelColor(11, 2).alpha(), 0);
}

TEST(BoardLook, TheColumnsShowNoSidewaysBarAtRestAndOneOverTheirEdgeWhileUsed) {
  FakeBoardWindowModel m;
  for (const char* status : {"backlog", "todo", "progress", "review", "done"}) {
    BNote n;
    n.edit().id = m.notes_.size() + 1;
    n.edit().status = QString::fromLatin1(status);
    n.edit().text = QStringLiteral("Kesp in ") + n->status;
    m.notes_ << n;
  }
  m.columnStatuses_ = {"backlog", "todo", "progress", "review", "done"};
  // The main area of a board window 1280 points wide, beside its sidebar.
  BoardColumns cols(m);
  cols.resize(1280 - 228, 700);
  cols.show();
  cols.setNotes(m.notes_);
  ASSERT_GT(cols.widget()->width(), cols.width()) << "five columns are wider than the window";

  const auto visibleBars = [&] {
    int n = 0;
    for (QScrollBar* bar : cols.findChildren<QScrollBar*>())
      if (bar->orientation() == Qt::Horizontal && bar->isVisible()) ++n;
    return n;
  };
  EXPECT_EQ(visibleBars(), 0);
  EXPECT_EQ(cols.viewport()->height(), cols.height()) << "no room is kept for a bar";

  // The pointer over the row brings a bar over its bottom edge, in the
  // row's padding below the columns; moving it scrolls the row.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(&cols, &enter);
  auto* bar = cols.findChild<QScrollBar*>(QStringLiteral("scrollIndicator"));
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry().bottom(), cols.height() - 2);
  EXPECT_LE(bar->height(), 12);
  bar->setValue(bar->maximum());
  EXPECT_EQ(cols.horizontalScrollBar()->value(), cols.horizontalScrollBar()->maximum());
  EXPECT_GT(cols.horizontalScrollBar()->value(), 0);
}

TEST(BoardLook, AFewThumbnailsSitInTheMiddleOfTheGallerysStrip) {
  QList<ZoomSlide> slides;
  for (int i = 0; i < 3; ++i) slides << ZoomSlide{i, QUrl(QStringLiteral("file:///nonexistent/%1.jpg").arg(i)), {}, {}, {}};
  ZoomStrip strip(slides, [](int) {});
  strip.resize(900, strip.height());
  strip.show();
  const QRect row = strip.widget()->geometry();
  ASSERT_LT(row.width(), 900);
  EXPECT_NEAR(row.center().x(), strip.viewport()->width() / 2, 1);
}

}  // namespace

// The largest difference of one colour channel between two pictures of one
// size.
int largestDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                       std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return most;
}

// A card's frame drawn from kept pictures (its edges copied, its inside
// filled) is the frame painted as shapes, for cards short and tall, at one
// and two device pixels a point, in each state; cards of every height share
// one picture of the edges, so a wrong row taken from it shows here. (The
// edges' smoothing may differ by a step or two of a channel.)
TEST(BoardLook, ACardFrameDrawnFromPicturesIsTheFramePaintedAsShapes) {
  struct Case {
    QSizeF card;
    qreal dpr;
  };
  const Case cases[] = {
      {{240, 40}, 1}, {{240, 90}, 1}, {{240, 97}, 1}, {{240, 300}, 1}, {{240, 40}, 2}, {{240, 90}, 2}, {{240, 300}, 2},
  };
  for (const Case& c : cases)
    for (int state = 0; state < 4; ++state) {
      const bool hover = state & 1, selected = state & 2;
      const QRectF card(QPointF(10, 9), c.card);
      const QSize size = ((c.card + QSizeF(20, 20)) * c.dpr).toSize();
      const auto paint = [&](bool fromPictures) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (fromPictures) drawCardFrame(p, card, hover, selected);
        else paintCardFrame(p, card, hover, selected);
        return image;
      };
      // Twice from pictures: the second finds the first's picture kept.
      const QImage shapes = paint(false), first = paint(true), again = paint(true);
      EXPECT_LE(largestDifference(first, shapes), 3) << c.card.height() << " at " << c.dpr << ", state " << state;
      EXPECT_LE(largestDifference(again, shapes), 3) << c.card.height() << " at " << c.dpr << ", state " << state;
    }
}
