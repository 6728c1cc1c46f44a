/*
 * Checks the toast from its arithmetic up to its life in the application. Placement is tested on
 * plain rectangles, the card by its child widgets and by rendered pixels, and the window by its
 * flags and by not taking activation. The last test drives the delegate's single toast slot with a
 * hand-advanced clock, where a newer toast or a save bar takes the place of the one before.
 */
#include "app/AppDelegate.h"
#include "ui/StyleControls.h"
#include "app/Toast.h"

#include "support/StyleTestSupport.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>

#include <chrono>

using namespace shelltest;
using namespace std::chrono_literals;

TEST(ToastPlacement, CentredOnThePointersScreenAboveItsBottom) {
  // The second screen starts 200 above the first and covers y from -200 to 823, so (1920, 823) is
  // its bottom left pixel, just as (1919, 1079) is the last pixel of the first.
  const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, -200, 1280, 1024)};
  struct Case {
    QPoint pointer;
    int screen;
  } const cases[] = {
      {QPoint(10, 10), 0},
      {QPoint(2000, 0), 1},
      {QPoint(1919, 1079), 0},
      {QPoint(1920, 823), 1},
      {QPoint(5000, 5000), 0},  // outside every screen: the main one
      {QPoint(-1, 500), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Toast::screenIndexFor(screens, c.pointer, 0), c.screen);
  // The last argument is the index returned when no screen holds the pointer; 1 here shows that it
  // is not fixed at 0.
  EXPECT_EQ(Toast::screenIndexFor(screens, QPoint(-5, -5), 1), 1);

  // Centred across, with the lower edge 90 above the screen's bottom: x is (1920 - 200) / 2 = 860,
  // y is 954.
  EXPECT_EQ(Toast::frameOn(screens[0], QSize(200, 36)), QRect(860, 1080 - 90 - 36, 200, 36));
  // The screen's own origin has to be added on both axes, giving x 2537 and y 698.
  EXPECT_EQ(Toast::frameOn(screens[1], QSize(46, 36)), QRect(1920 + 640 - 23, -200 + 1024 - 90 - 36, 46, 36));
  // Wider than the screen: still centred, never cut.
  EXPECT_EQ(Toast::frameOn(QRect(0, 0, 800, 600), QSize(1000, 36)), QRect(-100, 474, 1000, 36));
}

TEST(ToastCard, LayoutAroundItsText) {
  for (const QString& text : {QStringLiteral("KESP-12 saved to web"), QString()}) {
    std::unique_ptr<QWidget> card(Toast::toastView(text, true));
    auto* label = card->findChild<QWidget*>(QStringLiteral("toastText"));
    auto* mark = card->findChild<MarkView*>(QStringLiteral("toastMark"));
    ASSERT_TRUE(label && mark);
    const QFont f = Theme::font(13);
    EXPECT_EQ(label->width(), static_cast<int>(Theme::textWidth(text, f)));
    // The 46 is 32 to the left of the text, for the mark and its gaps, and 14 to the right. With
    // empty text only those 46 remain.
    EXPECT_EQ(card->size(), QSize(label->width() + 46, 36));
    EXPECT_EQ(mark->geometry(), QRect(13, 13, 10, 10));
    EXPECT_EQ(mark->mark(), Theme::Mark::ok);
    EXPECT_EQ(label->x(), 32);
    EXPECT_EQ(label->y(), (36 - label->height()) / 2);
  }
  std::unique_ptr<QWidget> empty(Toast::toastView(QString(), false));
  EXPECT_EQ(empty->width(), 46);
  EXPECT_EQ(empty->findChild<MarkView*>()->mark(), Theme::Mark::error);
}

TEST(ToastCard, RendersInBothAppearances) {
  for (const char* look : {"light", "dark"}) {
    ScopedAppearance appearance(look);
    // Read after the appearance is set, so the expected colours belong to the look being rendered.
    const bool dark = Theme::isDark();
    std::unique_ptr<QWidget> card(Toast::toastView(QStringLiteral("Kesp not saved: no board"), false));
    const QImage img = render(*card);
    // Lies in the 14 pixel margin right of the text, where only the card's background shows.
    EXPECT_TRUE(near(img.pixelColor(card->width() - 5, 18), Theme::card.resolve(dark))) << look;
    EXPECT_TRUE(near(img.pixelColor(card->width() / 2, 0), Theme::line.resolve(dark), 12)) << look;
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << look;  // rounded corner
    EXPECT_TRUE(near(img.pixelColor(18, 18), Theme::red.resolve(dark), 30)) << look;  // the error cross
    // Some ink in the text's place.
    bool inked = false;
    // Searches the text's area for one pixel near the ink colour and stops at the first. The
    // tolerance is wide because smoothed glyph edges blend with the background.
    for (int x = 32; x < card->width() - 14 && !inked; ++x) {
      for (int y = 10; y < 26 && !inked; ++y) inked = near(img.pixelColor(x, y), Theme::ink.resolve(dark), 40);
    }
    EXPECT_TRUE(inked) << look;
  }
}

TEST(ToastWindow, ClickThroughTopmostWithoutFocus) {
  QWidget* window = Toast::makeWindow(Toast::toastView(QStringLiteral("hello"), true));
  // Frees the window at the end and the card with it, since the card is its child.
  std::unique_ptr<QWidget> owner(window);
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  QWidget* card = window->findChild<QWidget*>(QStringLiteral("toastCard"));
  ASSERT_TRUE(card);
  EXPECT_EQ(window->size(), card->size());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window->geometry(), Toast::frameOn(screen, card->size()));

  // Another window is activated first, so that the toast would have something to take activation
  // from.
  QWidget front;
  front.show();
  front.activateWindow();
  QApplication::processEvents();
  window->show();
  QApplication::processEvents();
  EXPECT_FALSE(window->isActiveWindow());
}

TEST(ToastSlot, ANewerToastReplacesTheOldAndKeepsItsFullTime) {
  // Declared before the delegate, so it outlives the delegate and its timers.
  platform::fake::ScopedManualScheduler clock;
  ScratchDefaults defaults;
  AppDelegate::Hooks hooks;
  AppDelegate delegate(hooks);

  delegate.toast(QStringLiteral("first"), true);
  // A QPointer turns null when its window is destroyed, so the checks below accept a replaced
  // toast that was either hidden or deleted.
  QPointer<QWidget> first = delegate.toastWindow;
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  clock.scheduler.advance(1000ms);
  delegate.toast(QStringLiteral("second"), false);
  QPointer<QWidget> second = delegate.toastWindow;
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(!first || !first->isVisible());
  // The first toast's time runs out: it must not hide its successor.
  clock.scheduler.advance(1700ms);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(delegate.toastWindow, second);
  // The second toast came at 1000 ms. At 2700 ms it had been up for 1700 and had to stay; now, at
  // 3600 ms, it has been up for 2600 and must be gone.
  clock.scheduler.advance(900ms);
  EXPECT_EQ(delegate.toastWindow, nullptr);
  EXPECT_TRUE(!second || !second->isVisible());

  // A save bar in the slot orders out the toast at once.
  delegate.toast(QStringLiteral("third"), true);
  QPointer<QWidget> third = delegate.toastWindow;
  auto* bar = new QWidget();
  delegate.showInToastSlot(bar);
  EXPECT_TRUE(!third || !third->isVisible());
  // Longer than the 2600 ms by which the second toast had gone, so the third toast's time has run
  // out as well.
  clock.scheduler.advance(3s);
  EXPECT_EQ(delegate.toastWindow, bar);  // the toast's timer leaves the bar alone
  delete bar;
}
