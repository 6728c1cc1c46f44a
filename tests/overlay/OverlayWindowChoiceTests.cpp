// Which window the overlay takes as pointed at: a dialog, or a window kept
// above the others, is its application's window like any other, over its own
// application's window or over another's.
#include "OverlayTestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int32_t kOtherPid = 5151;
constexpr std::int32_t kPanelPid = 6161;
const QRectF kDialogFrame{300, 200, 300, 200};
const QRectF kOkButton{400, 320, 80, 30};

platform::WindowInfo raisedWindow(platform::WindowId id, std::int32_t pid, int layer, const QRectF& frame,
                                  const QString& title) {
  platform::WindowInfo w;
  w.id = id;
  w.ownerPid = pid;
  w.layer = layer;
  w.bounds = frame;
  w.title = title;
  return w;
}

}  // namespace

TEST(OverlayWindowChoice, RaisedWindowsOfApplicationsAreTargetsDocksAndPopUpsOnlyWhenTheyFillADisplay) {
  struct Case {
    const char* name;
    std::int32_t owner;
    int layer;
    QRectF frame;
    bool regular;
    bool chosen;  // else the document window below
  };
  const QRectF fullScreen(0, 0, 1440, 900);
  const std::vector<Case> cases{
      {"another application's dialog", kOtherPid, platform::layer::kModalPanel, kDialogFrame, true, true},
      {"the same application's dialog", OverlayDesk::kPid, platform::layer::kModalPanel, kDialogFrame, true, true},
      {"a window kept above the others", kOtherPid, platform::layer::kFloating, kDialogFrame, true, true},
      {"a dialog of a program without windows of its own", kOtherPid, platform::layer::kModalPanel, kDialogFrame, false, false},
      {"a small dock", kPanelPid, platform::layer::kDock, kDialogFrame, true, false},
      {"a small pop-up", kOtherPid, platform::layer::kPopUpMenu, kDialogFrame, true, false},
      {"a pop-up filling the display", kOtherPid, platform::layer::kPopUpMenu, fullScreen, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDesk desk;
    platform::fake::FakeDesktop& d = desk.fake.desktop;
    if (c.owner != OverlayDesk::kPid) d.addApp({c.owner, "Other", "org.example.Other", c.regular, {}});
    const platform::WindowId dialog = d.addWindow(raisedWindow(0, c.owner, c.layer, c.frame, "Pick a file"), Qt::gray, true);
    const auto w = Overlay::windowAt(kDialogFrame.center());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, c.chosen ? dialog : OverlayDesk::kWindow);
    EXPECT_EQ(w->pid, c.chosen ? c.owner : OverlayDesk::kPid);
  }
}

// Hovering a dialog that lies over another application's window outlines
// the dialog's element, and a click files the kesp under the dialog.
TEST(OverlayWindowChoice, ADialogOverAnotherApplicationsWindowIsWhatIsOutlinedAndPicked) {
  OverlayDesk desk;
  platform::fake::FakeDesktop& d = desk.fake.desktop;
  d.addApp({kOtherPid, "Other", "org.example.Other", true, {}});
  const platform::WindowId dialog =
      d.addWindow(raisedWindow(0, kOtherPid, platform::layer::kModalPanel, kDialogFrame, "Pick a file"), Qt::gray, true);
  const AXElement window = d.addElement(d.appElement(kOtherPid), "AXWindow", "Pick a file", kDialogFrame);
  d.addElement(window, "AXButton", "OK", kOkButton);
  // The document window lies under the dialog's button.
  ASSERT_TRUE(OverlayDesk::kWindowFrame.contains(kOkButton.center()));

  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, kOkButton.center());
  ASSERT_TRUE(o.highlight);
  EXPECT_EQ(*o.highlight, kOkButton);
  EXPECT_EQ(o.label, "AXButton 'OK'");
  desk.click(o, kOkButton.center());
  ASSERT_EQ(opened.results->size(), 1u);
  const Picked& p = *opened.results->front();
  EXPECT_EQ(p.element, "AXButton 'OK'");
  EXPECT_EQ(p.axPath, "AXWindow 'Pick a file' > AXButton 'OK'");
  ASSERT_TRUE(p.targetWindow);
  EXPECT_EQ(p.targetWindow->first, kOtherPid);
  EXPECT_EQ(p.targetWindow->second, dialog);
}
