// The account row's menu on a desktop: the sign-in and the board window run
// in a child of this test program on a virtual X display with openbox, where
// the person's click goes through the X server and the menu is a real popup.
#include "board/LiveBoard.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <string>

namespace cloudmenus {

constexpr int kChildBound = 180000;  // ms for the run on the virtual display

// With the board window at its default size the menu has room under the
// account row; with the window moved down until the row is at the screen's
// foot, the menu opens above it.
TEST(CloudMenusDesktop, TheAccountMenuOpensFromTheAccountRowOnAVirtualDisplay) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  const struct {
    const char* screen;
    const char* where;
  } screens[] = {{"1920x1080x24", "under"}, {"1280x800x24", "under"}, {"1280x800x24", "above"}};
  for (const auto& k : screens) {
    SCOPED_TRACE(std::string(k.screen) + " " + k.where);
    testsupport::VirtualDisplay display(QString::fromLatin1(k.screen));
    if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
    // A window manager frames and places the board window, as a desktop does.
    testx11::Child wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, {QStringLiteral("DISPLAY=") + display.name()});
    ASSERT_TRUE(testx11::windowManagerRuns(display.name(), testx11::kStartTimeout)) << "openbox did not start";
    const liveboard::DisplayRun run = liveboard::runOnDisplay(
        display.name(), QStringLiteral("CloudService.DISABLED_TheAccountMenuOpensFromTheAccountRow"), kChildBound,
        {QStringLiteral("OSTREVIN_ACCOUNT_MENU=") + QString::fromLatin1(k.where)});
    EXPECT_TRUE(liveboard::passedOnDisplay(run));
  }
}

}  // namespace cloudmenus
