// The overlay while a talk records: it catches the mouse only while the draw
// modifier is held or a draw gesture runs, hands draw-modifier clicks and
// drags over as picks, and shows the recording's time and voice.
#include "OverlayTestSupport.h"

#include "keys/Shortcuts.h"
#include "media/MediaInfo.h"
#include "overlay/OverlayView.h"
#include "platform/BoardLogFile.h"
#include "platform/Input.h"
#include "records/BoardRecords.h"
#include "ui/KespView.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// The focus grab writes to the board log: a private one for this program.
class LiveOverlayPrivateLog : public testing::Environment {
 public:
  LiveOverlayPrivateLog() {
    if (!std::getenv("KESP_LOG_FILE")) ::setenv("KESP_LOG_FILE", qPrintable(dir_.filePath("board.log")), 1);
  }

 private:
  QTemporaryDir dir_;
};
[[maybe_unused]] testing::Environment* const liveOverlayLog = testing::AddGlobalTestEnvironment(new LiveOverlayPrivateLog);

constexpr platform::Millis kStep{40};  // a little more than one live step

struct LiveRig {
  OverlayDesk desk;
  OverlayDesk::Opened opened;
  std::vector<Picked> picks;
  int gestureBegins = 0;
  int gestureEnds = 0;

  LiveRig() {
    Shortcuts::shared().setDrawModifier(DrawModifier::control);
    opened = desk.openOverlay(true);
    Overlay& o = overlay();
    o.onPick = [this](const Picked& p) { picks.push_back(p); };
    o.onGestureBegin = [this] { ++gestureBegins; };
    o.onGestureEnd = [this] { ++gestureEnds; };
    o.startLive();
  }
  Overlay& overlay() { return *opened.overlay; }
  void hold(std::uint64_t flags) {
    desk.fake.desktop.setModifierFlags(flags);
    desk.clock.scheduler.advance(kStep);
  }
  bool panelsPassInput() {
    for (const auto& view : overlay().panels) {
      if (!desk.panels.panels.passesInput(static_cast<platform::WindowId>(view->winId()))) return false;
    }
    return true;
  }
};

}  // namespace

TEST(OverlayLiveRules, HeardLevelsAndWords) {
  const QString longWords = QStringLiteral("one two three four five six seven eight nine ten eleven twelve "
                                           "thirteen fourteen fifteen sixteen seventeen");
  struct Case {
    float level;
    QString words;
    int shownLevel;
    QString shownWords;
  };
  const Case cases[] = {
      {-0.2f, QStringLiteral("  hello \n"), -1, QStringLiteral("hello")},
      {0.0f, QString(), 0, QString()},
      {0.5f, QString(), 3, QString()},
      {1.0f, QString(), 5, QString()},
      {0.33f, longWords, 2, tail(longWords, 64)},
  };
  for (const Case& c : cases) {
    const LiveHear h = liveHearOf(c.level, c.words);
    EXPECT_EQ(h.level, c.shownLevel) << c.level;
    EXPECT_EQ(h.words, c.shownWords);
  }
  const QString shown = liveHearOf(1, longWords).words;
  EXPECT_TRUE(shown.startsWith(QStringLiteral("…")));
  EXPECT_LE(shown.size(), 65);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("seventeen")));
}

TEST(OverlayLive, CatchesOnlyWhileTheDrawModifierIsHeld) {
  LiveRig x;
  Overlay& o = x.overlay();
  EXPECT_FALSE(o.catching);
  EXPECT_TRUE(o.passThrough);
  EXPECT_TRUE(x.panelsPassInput());

  x.desk.fake.desktop.setPointer(QPointF(500, 400));
  x.hold(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  EXPECT_FALSE(o.passThrough);
  EXPECT_FALSE(x.panelsPassInput());

  // Option joins: pointing instead of drawing; it leaves again: drawing.
  x.hold(platform::flag::kControl | platform::flag::kOption);
  EXPECT_TRUE(o.livePointing);
  EXPECT_FALSE(o.inking);
  x.hold(platform::flag::kControl);
  EXPECT_FALSE(o.livePointing);
  EXPECT_TRUE(o.inking);

  x.hold(0);
  EXPECT_FALSE(o.catching);
  EXPECT_FALSE(o.inking);
  EXPECT_TRUE(o.ink.empty()) << "a stroke of one point is dropped";
  EXPECT_TRUE(x.panelsPassInput());

  // The tap's modifier notices decide the same way, without waiting a step.
  o.followRecordingFlags(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  o.followRecordingFlags(0);
  EXPECT_FALSE(o.catching);
}

TEST(OverlayLive, DrawModifierClicksAndDragsBecomePicks) {
  LiveRig x;
  Overlay& o = x.overlay();
  using T = platform::EventType;
  const std::uint64_t ctrl = platform::flag::kControl;

  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(200, 200), 0)) << "a plain click goes to the app";
  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(210, 210), 0));
  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(210, 210), 0));
  EXPECT_EQ(x.gestureBegins, 0);

  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(200, 200), ctrl));
  EXPECT_TRUE(o.catching);
  EXPECT_TRUE(o.liveTapDragging);
  EXPECT_EQ(x.gestureBegins, 1);
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(204, 205), ctrl));
  EXPECT_FALSE(o.drag) << "no box within 5 points";
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(206, 203), ctrl));
  ASSERT_TRUE(o.drag) << "more than 5 points in one direction";
  EXPECT_EQ(*o.drag, QRectF(200, 200, 6, 3));
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(400, 350), ctrl));
  // Released with the modifier still held: still catching.
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(400, 350), ctrl));
  EXPECT_EQ(x.gestureEnds, 1);
  EXPECT_TRUE(o.catching);
  ASSERT_EQ(x.picks.size(), 1u);
  EXPECT_EQ(x.picks[0].kind, Picked::Kind::region);
  EXPECT_EQ(x.picks[0].rect, QRectF(200, 200, 200, 150));

  // A click released after the modifier went: catching ends.
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(50, 50), ctrl));
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(50, 50), 0));
  EXPECT_FALSE(o.catching);
  EXPECT_EQ(x.picks.size(), 2u);
  EXPECT_EQ(x.picks[1].kind, Picked::Kind::point);
}

TEST(OverlayLive, ADragBegunBeforeTheOverlayGoesOnInIt) {
  LiveRig x;
  Overlay& o = x.overlay();
  o.beginExternalLiveDrag(QPointF(300, 300), QPointF(303, 302));
  EXPECT_TRUE(o.catching);
  EXPECT_EQ(x.gestureBegins, 1);
  ASSERT_TRUE(o.dragStart);
  EXPECT_FALSE(o.drag);
  o.dragLiveTo(QPointF(500, 420));
  ASSERT_TRUE(o.drag);
  o.up(QPointF(500, 420));
  ASSERT_EQ(x.picks.size(), 1u);
  EXPECT_EQ(x.picks[0].rect, QRectF(300, 300, 200, 120));
}

TEST(OverlayLive, TimeAndVoiceReachTheHintBarOnlyWhenLive) {
  LiveRig x;
  Overlay& o = x.overlay();
  o.setRecTime(12.9);
  EXPECT_EQ(o.recSeconds, 12);
  o.setRecHear(0.6f, QStringLiteral("open the file menu"));
  EXPECT_EQ(o.recHear.level, 3);
  EXPECT_EQ(o.recHear.words, QStringLiteral("open the file menu"));

  auto pointing = x.desk.openOverlay(false);
  pointing.overlay->setRecTime(5);
  pointing.overlay->setRecHear(1, QStringLiteral("x"));
  EXPECT_FALSE(pointing.overlay->recSeconds);
  EXPECT_EQ(pointing.overlay->recHear.level, -1);
  pointing.overlay->dismiss();
}

TEST(OverlayLive, TheCarriedStrokeShowsOnEveryScreenAndClearsBelowTwoPoints) {
  LiveRig x;
  Overlay& o = x.overlay();
  ASSERT_FALSE(o.stripViews.empty());
  const std::vector<QPointF> stroke{{200, 200}, {220, 210}, {240, 230}};
  for (const auto& strips : o.stripViews) strips->hide();
  o.showCarry(stroke);
  for (const auto& strips : o.stripViews) {
    ASSERT_TRUE(strips);
    EXPECT_FALSE(strips->isHidden());
    ASSERT_EQ(strips->strokes().size(), 1u);
    EXPECT_EQ(strips->strokes()[0], stroke);
  }
  // The stroke grows as the recorder samples it, then a one-point report ends it.
  std::vector<QPointF> longer = stroke;
  longer.push_back(QPointF(260, 260));
  o.showCarry(longer);
  EXPECT_EQ(o.stripViews.front()->strokes()[0].size(), 4u);
  o.showCarry({QPointF(1, 1)});
  for (const auto& strips : o.stripViews) EXPECT_TRUE(strips->strokes().empty());
  o.showCarry({});
  for (const auto& strips : o.stripViews) EXPECT_TRUE(strips->strokes().empty());
}

TEST(OverlayLive, CatchingOverAHiddenPointerTakesTheKeyboardAndGivesItBack) {
  LiveRig x;
  Overlay& o = x.overlay();
  const QString log = boardLogURL();
  QFile before(log);
  const qint64 start = before.exists() ? before.size() : 0;
  const int grabsBefore = x.desk.panels.panels.grabs();
  const std::size_t activationsBefore = x.desk.fake.desktop.activatedPids().size();

  // A visible pointer: catching takes the mouse only.
  x.desk.fake.desktop.setPointer(QPointF(500, 400));
  x.hold(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  EXPECT_FALSE(o.grabbedFromGame);
  EXPECT_EQ(x.desk.panels.panels.grabs(), grabsBefore);
  x.hold(0);

  // Unknown (no answer from the system) counts as visible.
  x.desk.fake.desktop.setCursorVisible(std::nullopt);
  x.hold(platform::flag::kControl);
  EXPECT_FALSE(o.grabbedFromGame);
  x.hold(0);

  // A hidden pointer: the panel under it takes the keyboard, once, with one log line.
  x.desk.fake.desktop.setCursorVisible(false);
  x.hold(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  EXPECT_TRUE(o.grabbedFromGame);
  EXPECT_EQ(x.desk.panels.panels.grabs(), grabsBefore + 1);
  EXPECT_NE(x.desk.panels.panels.grabbedBy(), 0u);
  QFile after(log);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  after.seek(start);
  const QString added = QString::fromUtf8(after.readAll());
  EXPECT_EQ(added.count(QStringLiteral("recording: Shift with the pointer hidden, ostrevin takes the focus to draw\n")), 1)
      << added.toStdString();

  // Letting go: the keyboard goes back and the application comes to the front again.
  x.hold(0);
  EXPECT_FALSE(o.catching);
  EXPECT_FALSE(o.grabbedFromGame);
  EXPECT_EQ(x.desk.panels.panels.grabbedBy(), 0u);
  const auto activated = x.desk.fake.desktop.activatedPids();
  ASSERT_GT(activated.size(), activationsBefore);
  EXPECT_EQ(activated.back(), OverlayDesk::kPid);
}

TEST(OverlayLive, OnlyAGrabThatDidNotHoldIsLoggedAsAnotherProgramsHold) {
  // The check runs after the first frame: by then a recording has let the
  // input go to the application on purpose, and nobody else holds it.
  struct Case {
    bool live;
    bool logged;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    OverlayDesk desk;
    const QString log = boardLogURL();
    QFile before(log);
    const qint64 start = before.exists() ? before.size() : 0;
    Overlay o(desk.snap(), c.live, [](std::optional<Picked>) {});
    if (c.live) {
      o.startLive();
    } else {
      desk.panels.panels.releaseInput();  // as when another program's grab won
    }
    desk.clock.scheduler.drain();
    QFile after(log);  // none yet when nothing was logged
    QString added;
    if (after.open(QIODevice::ReadOnly) && after.seek(start)) added = QString::fromUtf8(after.readAll());
    EXPECT_EQ(added.contains(QStringLiteral("pointing: another program holds the pointer or the keyboard")), c.logged)
        << "live " << c.live << ": " << added.toStdString();
  }
}

TEST(OverlayMediaTime, TheBoxSitsInsideTheVideoCornerAndInsideThePanel) {
  const QRectF panel(0, 0, 1920, 1080);
  struct Case {
    QRectF video;
    double width;
    QPointF at;
  };
  const Case cases[] = {
      {{300, 200, 640, 360}, 250, {312, 212}},      // 12 points inside the corner
      {{-100, -50, 640, 360}, 250, {8, 8}},          // partly off the panel: 8 points inside its edge
      {{1800, 1070, 640, 360}, 250, {1662, 1040}},   // off the far edges: kept inside
      {{2000 + 300, 200, 640, 360}, 250, {1662, 212}},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaTimeOrigin(c.video, panel, c.width), c.at) << c.video.x();
  // A panel of a second screen to the right: its own coordinates.
  EXPECT_EQ(mediaTimeOrigin(QRectF(2000, 100, 640, 360), QRectF(1920, 0, 1280, 1024), 200), QPointF(92, 112));
}

TEST(OverlayMediaTime, OneBoxNamesTheMomentAndTheFrame) {
  OverlayDesk desk;
  auto opened = desk.openOverlay(false);
  Overlay& o = *opened.overlay;
  MediaInfo info;
  info.time = 75.5;
  info.frame = 1812;
  info.rect = QRectF(200, 150, 640, 360);
  o.showMediaTime(info, OverlayDesk::kWindowFrame);
  info.frame.reset();
  info.time = 3;
  o.showMediaTime(info, OverlayDesk::kWindowFrame);
  std::vector<QWidget*> boxes;
  for (const auto& view : o.panels)
    for (QWidget* w : view->findChildren<QWidget*>(QString::fromLatin1(kMediaTimeId), Qt::FindDirectChildrenOnly))
      boxes.push_back(w);
  ASSERT_EQ(boxes.size(), 1u) << "a second report replaces the box";
  EXPECT_EQ(boxes[0]->height(), 32);
  EXPECT_EQ(boxes[0]->pos(), QPoint(212, 162) - o.panels.front()->displayFrame().topLeft().toPoint());
  const QLabel* label = boxes[0]->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  const QString text = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
  EXPECT_EQ(text, mediaClock(3) + QStringLiteral("  the kesp is about this moment"));
  EXPECT_EQ(boxes[0]->width(), label->width() + 24);
  o.dismiss();
}

// Without a compositing manager a panel holding a picture would hide the
// application as it was when the recording began: the live panels show only
// the outlines and labels they draw, and the application stays seen.
TEST(OverlayLive, WithoutACompositingManagerThePanelsShowOnlyWhatTheyDraw) {
  LiveRig x;
  Overlay& o = x.overlay();
  ASSERT_FALSE(x.desk.panels.panels.compositorRunning());
  OverlayView* view = o.panels.front();
  const auto id = static_cast<platform::WindowId>(view->winId());
  EXPECT_TRUE(view->showsOnlyScene());
  auto shown = x.desk.panels.panels.shownArea(id);
  ASSERT_TRUE(shown) << "the whole panel shows over the application";
  EXPECT_TRUE(shown->isEmpty()) << "nothing pointed at yet, yet the panel shows";

  // Pointing at Save (Control and Alt held): its ring and its label show,
  // the button itself and the rest of the screen do not.
  const QRectF save = OverlayDesk::kSave;
  x.desk.fake.desktop.setPointer(save.center());
  x.hold(platform::flag::kControl | platform::flag::kOption);
  ASSERT_TRUE(o.highlight);
  shown = x.desk.panels.panels.shownArea(id);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->isEmpty());
  EXPECT_TRUE(shown->contains(save.toAlignedRect().topLeft()));
  EXPECT_FALSE(shown->contains(save.center().toPoint())) << "the pointed button is covered";
  EXPECT_FALSE(shown->contains(QPoint(600, 450)));
  const QRect bounds = shown->boundingRect();
  EXPECT_LT(bounds.width() * bounds.height(), view->width() * view->height() / 20);

  // The panel never paints a picture of the screen where it shows.
  QImage painted(view->size(), QImage::Format_ARGB32_Premultiplied);
  painted.fill(Qt::green);
  view->render(&painted, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  EXPECT_EQ(painted.pixelColor(save.center().toPoint()), QColor(Qt::green));

  x.hold(0);
  o.highlight.reset();
  o.redraw();
  EXPECT_TRUE(x.desk.panels.panels.shownArea(id)->isEmpty());

  // Once the recording ends, the panel waits to serve a pointing overlay whole.
  o.dismiss();
  EXPECT_FALSE(view->showsOnlyScene());
}

// A draw-modifier click names the element under it as a tap there would,
// also right after another click and with no pointing (Alt) before it.
TEST(OverlayLive, ADrawModifierClickNamesTheElementUnderIt) {
  LiveRig x;
  Overlay& o = x.overlay();
  using T = platform::EventType;
  const std::uint64_t ctrl = platform::flag::kControl;
  for (const QRectF& at : {OverlayDesk::kSave, OverlayDesk::kOpen}) {
    const QPointF p = at.center();
    x.desk.clock.scheduler.advance(platform::Millis(500));  // a person's pause between clicks
    x.desk.fake.desktop.setPointer(p);
    ASSERT_TRUE(o.handleLiveTapMouse(T::leftMouseDown, p, ctrl));
    ASSERT_TRUE(o.handleLiveTapMouse(T::leftMouseUp, p, ctrl));
  }
  ASSERT_EQ(x.picks.size(), 2u);
  const auto named = [&](std::size_t i) { return x.picks[i].element.value_or(QString()); };
  EXPECT_TRUE(named(0).contains(QStringLiteral("Save"))) << named(0).toStdString();
  EXPECT_EQ(x.picks[0].rect, OverlayDesk::kSave);
  EXPECT_TRUE(named(1).contains(QStringLiteral("Open"))) << named(1).toStdString();
}
