// The before-and-after compare over the real board program: a kesp whose
// agent sent an after-screenshot of part of the kesp's screenshot shows the
// same place on both sides, in the card and in the full-window compare.
#include "board/window/BoardCompareViews.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsZoom.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"

#include "../compare/SyntheticPictures.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

using namespace liveboard;

QString pngDataUrl(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QImage desktopPicture(int w, int h, uint32_t seed) {
  const synthetic::Grey g = synthetic::desktop(w, h, seed);
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = static_cast<int>(g.at(x, y));
      out.setPixel(x, y, qRgb(v, v, std::min(255, v + 20)));
    }
  return out;
}

TEST(BoardCompareLive, AnAgentsAfterPictureShowsTheSamePlaceInTheCardAndTheZoom) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  // Wide enough that the matched area needs no widening for context.
  const QImage shot = desktopPicture(1600, 1000, 17);
  const QRect part(380, 220, 880, 540);
  const auto saved = live.save(QJsonObject{{"text", "The totals are cut off"}, {"status", "todo"}, {"image", pngDataUrl(shot)}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();
  ASSERT_GT(id, 0);
  const auto proof = live.board.call(QStringLiteral("/__notes/p/") + live.project + QStringLiteral("/proof"),
                                     QJsonObject{{"id", id},
                                                 {"text", "Widened the column"},
                                                 {"verdict", "pass"},
                                                 {"by", "agent"},
                                                 {"shot", pngDataUrl(shot.copy(part))}});
  ASSERT_TRUE(proof) << "the board took the proof";

  WindowOnBoard window(live.board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(live.project, std::nullopt);
  ASSERT_TRUE(testsupport::spinUntil(
      [&] {
        return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 1 &&
               !c->model().notes()[0]->more->proofs.isEmpty();
      },
      kLoadBound));
  auto* liveModel = dynamic_cast<BoardWindowModelLive*>(&c->model());
  ASSERT_TRUE(liveModel);
  BoardModel& model = liveModel->board();
  const BNote kesp = c->model().notes()[0];
  ASSERT_TRUE(kesp->more->proofs.last().shot);

  // The card on its own, as the detail page places it.
  BeforeAfter card(model, kesp, kesp->more->proofs.last());
  card.resize(900, 500);
  card.show();
  ASSERT_TRUE(testsupport::spinUntil([&] { return card.loader().pair() && card.loader().pair()->aligned; }, kLoadBound))
      << "failed: " << card.loader().failed();
  const ComparePair pair = *card.loader().pair();
  // The before side is the kesp's screenshot cut to the agent's picture.
  EXPECT_NEAR(pair.before.width(), part.width(), 3);
  EXPECT_NEAR(pair.before.height(), part.height(), 3);
  EXPECT_EQ(pair.after.size(), part.size());
  ASSERT_TRUE(card.stage()->isVisible());
  EXPECT_TRUE(card.zoomButton()->isVisible());

  // A tap on the picture opens the full-window compare over the board.
  const QPointF at = card.stage()->pictureRects().first.center();
  QMouseEvent press(QEvent::MouseButtonPress, at, card.stage()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(card.stage(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, card.stage()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(card.stage(), &release);
  ZoomOverlay* zoom = c->hosting()->zoom();
  ASSERT_TRUE(zoom->isVisible());
  ASSERT_TRUE(zoom->compare());
  EXPECT_EQ(zoom->compare()->pair(), pair);
  EXPECT_TRUE(zoom->compare()->isVisible());

  // Escape closes it.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QWidget* to = c->window()->focusWidget() ? c->window()->focusWidget() : c->window();
  QApplication::sendEvent(to, &esc);
  EXPECT_FALSE(model.zoomPair());
  EXPECT_FALSE(zoom->isVisible());

  // Closing the window empties the pair cache.
  EXPECT_GT(CompareWork::cache().count(), 0);
  c->windowShouldClose();
  EXPECT_EQ(CompareWork::cache().count(), 0);
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

}  // namespace
