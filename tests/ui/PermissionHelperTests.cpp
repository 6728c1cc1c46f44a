// Asking for a permission from the status menu: what is requested, and
// whether and when the desktop's settings page opens.
#include "ui/PermissionHelper.h"

#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using platform::Permission;

TEST(AskPermission, RequestsThenOpensTheSettingsOnlyWhereStillNeeded) {
  struct Case {
    const char* name;
    const char* pane;
    bool grantedBefore;
    bool grantable;
    std::vector<Permission> requested;
    QStringList openedAtOnce;
    QStringList openedLater;  // after the pane's delay has passed
  };
  const QString ax = QStringLiteral("accessibility");
  const QString capture = QStringLiteral("screen-capture");
  // The two lists of opened pages add up: what opened at once is still in the later list, so {ax},
  // {ax} means one opening and no second. Screen capture is requested even when it counts as
  // granted, and its page opens after the wait regardless. For accessibility the page stays shut
  // if the request itself switched it on.
  const Case cases[] = {
      {"accessibility switched on by the click", "accessibility", false, true, {Permission::accessibility}, {}, {}},
      {"accessibility the click cannot switch on", "accessibility", false, false, {Permission::accessibility}, {}, {ax}},
      {"accessibility already on", "accessibility", true, false, {}, {ax}, {ax}},
      {"screen capture", "screen-capture", true, false, {Permission::screenRecording}, {}, {capture}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::ScopedFakeDesktop fake;
    platform::fake::ScopedManualScheduler clock;
    const Permission permission =
        QString::fromLatin1(c.pane) == ax ? Permission::accessibility : Permission::screenRecording;
    fake.desktop.setGranted(permission, c.grantedBefore);
    // Grantable decides whether the request made by the click can switch the permission on, which
    // is the only difference between the first two rows.
    fake.desktop.setGrantable(permission, c.grantable);
    QStringList opened;

    askPermission(QString::fromLatin1(c.pane), [&](const QString& pane) { opened << pane; });
    clock.scheduler.drain();
    EXPECT_EQ(fake.desktop.requests(), c.requested);
    EXPECT_EQ(opened, c.openedAtOnce);

    // The two steps make 4.1 s in all, by which time a delayed page must have opened.
    clock.scheduler.advance(3900ms);
    clock.scheduler.advance(200ms);
    EXPECT_EQ(opened, c.openedLater);
    // A timer left over could open the page again after the lists were compared.
    EXPECT_EQ(clock.scheduler.pendingTimers(), 0U);
  }
}

TEST(AskPermission, AccessibilityGrantedMeanwhileOpensNothing) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  fake.desktop.setGranted(Permission::accessibility, false);
  QStringList opened;
  askPermission(QStringLiteral("accessibility"), [&](const QString& pane) { opened << pane; });
  // The person switches it on in the desktop's settings before the wait ends.
  clock.scheduler.advance(1000ms);
  // The grant comes 1 s into the wait and after the request, so it is seen only if the permission
  // is looked up again when the wait ends.
  fake.desktop.setGranted(Permission::accessibility, true);
  clock.scheduler.advance(4000ms);
  EXPECT_TRUE(opened.isEmpty());
}
