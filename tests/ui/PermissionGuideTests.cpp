// The permission guide panel: where it sits beside the desktop's settings,
// and how it ends.
#include "ui/PermissionHelper.h"

#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeSettingsPanes.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;
using platform::Permission;

TEST(PermissionGuide, ItDocksInsideTheSettingsWindowElseAtTheBottomOfTheScreen) {
  struct Case {
    const char* name;
    std::optional<QRectF> settings;
    bool placedBefore;
    bool dockedBefore;
    std::optional<QRectF> frame;
    bool dockedAfter;
  };
  const QRectF screen(0, 0, 1280, 800);
  // In the docked rows the left edge is 32% of the window's width plus 14 in from its side: 192 +
  // 14 = 206 for 600, 134.4 + 14 = 148.4 for 420. The width is the rest less another 14: 380 for
  // the first, while the second would get 257.6 and is raised to 360. The bottom gap is 14 too:
  // 600 - 48 - 14 = 538.
  const Case cases[] = {
      {"beside the sidebar, inside the bottom edge", QRectF(100, 100, 600, 500), false, false, QRectF(306, 538, 380, 48), true},
      {"a narrow window: never narrower than 360", QRectF(100, 100, 420, 400), true, true, QRectF(248.4, 438, 360, 48), true},
      {"no window yet: bottom centre", std::nullopt, false, false, QRectF(405, 712, 470, 48), false},
      {"the window went away: bottom centre once", std::nullopt, true, true, QRectF(405, 712, 470, 48), false},
      {"and then it stays", std::nullopt, true, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool docked = c.dockedBefore;
    // The docked flag is read and written by the call, so each case works on its own copy. An
    // empty result means the panel stays where it is; the last two rows differ only in that flag.
    const auto frame = PermissionHelper::place(c.settings, screen, c.placedBefore, docked, 48);
    ASSERT_EQ(frame.has_value(), c.frame.has_value());
    if (frame) {
      EXPECT_DOUBLE_EQ(frame->x(), c.frame->x());
      EXPECT_DOUBLE_EQ(frame->y(), c.frame->y());
      EXPECT_DOUBLE_EQ(frame->width(), c.frame->width());
    }
    EXPECT_EQ(docked, c.dockedAfter);
  }
}

TEST(PermissionGuide, ItClosesWhenTheSwitchIsOnAndGoesBackOnItsButtonOrAfterFiveMinutes) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  platform::FakeSettingsPanes panes;
  // The panes object is a local of this test, so it has to be uninstalled before the test ends.
  platform::SettingsPanes::install(&panes);
  fake.desktop.setGranted(Permission::accessibility, false);
  const QString ax = QStringLiteral("accessibility");
  int backs = 0;

  PermissionHelper::show(ax, [&] { ++backs; });
  ASSERT_TRUE(PermissionHelper::current());
  EXPECT_TRUE(PermissionHelper::current()->panel()->isVisible());
  fake.desktop.setGranted(Permission::accessibility, true);
  // The guide notices the switch by itself once the manual clock has moved 250 ms; nothing tells
  // it directly.
  clock.scheduler.advance(250ms);
  EXPECT_FALSE(PermissionHelper::current()) << "on: it closes without going back";
  EXPECT_EQ(backs, 0);

  PermissionHelper::show(ax, [&] { ++backs; });
  EXPECT_FALSE(PermissionHelper::current()) << "already on: nothing to show";

  fake.desktop.setGranted(Permission::accessibility, false);
  PermissionHelper::show(ax, [&] { ++backs; });
  clock.scheduler.advance(301s);
  EXPECT_FALSE(PermissionHelper::current());
  // Exactly one call also shows that the show() made while the permission was already on did not
  // go back either.
  EXPECT_EQ(backs, 1) << "it gave up and went back";

  PermissionHelper::show(ax, {});
  PermissionHelper::show(ax, [&] { ++backs; });
  EXPECT_EQ(backs, 1) << "a second guide replaces the first without its back action";
  PermissionHelper::closeCurrent();
  EXPECT_FALSE(PermissionHelper::current());
  // No event loop runs here, so deferred deletions have to be carried out by hand while the fakes
  // still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  clock.scheduler.drain();
  platform::SettingsPanes::install(nullptr);
}
