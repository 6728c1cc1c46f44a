// Small things of the board's look that a person must be able to see.
#include "FakeBoardWindowModel.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsZoom.h"

#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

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
