// The design-tool panel's rules: its text, border, buttons and place.
#include "overlay/OverlayFigma.h"

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

namespace {

using FigmaTone = FigmaRun::Tone;

// Joins the runs with nothing between them, so the double spaces in the expected texts have to
// come from the runs themselves. A row compared this way pins the words and their order, but not
// where one run ends or its size and tone.
QString figmaPanelText(const FigmaPanelModel& m) {
  QString t;
  for (const FigmaRun& r : m.runs) t += r.text;
  return t;
}

TEST(FigmaPanelRows, LiveLayers) {
  FigmaPanelInput in;
  in.liveCount = 3;
  in.desktopEnable = true;  // live layers offer nothing
  const FigmaPanelModel m = figmaPanelModel(in);
  // Asserted rather than expected, because the lines below index into the runs and a shorter list
  // would be read past its end.
  ASSERT_EQ(m.runs.size(), 3u);
  EXPECT_EQ(m.runs[0], (FigmaRun{"Figma live ", 13, true, FigmaTone::accent}));
  EXPECT_EQ(m.runs[1], (FigmaRun{"\u00B7 3 layers", 12.5, false, FigmaTone::ink}));
  EXPECT_EQ(m.runs[2].text, "  hover or click any layer on the canvas");
  EXPECT_TRUE(m.accentBorder);
  EXPECT_FALSE(m.primary);
  EXPECT_FALSE(m.closeToolTip);
  EXPECT_EQ(m.offset, 56);
  in.liveCount = 1;
  EXPECT_EQ(figmaPanelModel(in).runs[1].text, "\u00B7 1 layers");
}

TEST(FigmaPanelRows, WithoutLiveLayers) {
  struct Case {
    const char* what;
    FigmaPanelInput in;
    QString text;
    // An absent value means the panel has no such button. The whole optional is compared, so an
    // empty title would not pass for a missing one.
    std::optional<QString> primary;
    std::optional<QString> close;
    bool accent;
    // In these rows the offset follows desktopEnable: 56 where it is set, 96 where it is not,
    // whether or not a node is selected.
    double offset;
  };
  // Leaves liveCount at its default, which is what keeps these rows out of the live-layers panel.
  // tapHow is the same for every row, but only the last row's text shows it.
  const auto input = [](std::optional<QString> node, std::optional<QString> name, bool enable, bool open,
                        bool registered = false, bool running = false) {
    FigmaPanelInput in;
    in.node = std::move(node);
    in.name = std::move(name);
    in.desktopEnable = enable;
    in.openInApp = open;
    in.registered = registered;
    in.desktopRunning = running;
    in.tapHow = "tap Ctrl";
    return in;
  };
  // Neighbouring rows differ in few inputs, so each shows what one input changes. An unregistered
  // plugin gets "(restarts Figma)" in its button only while the desktop app runs; once registered,
  // the button is "Start plugin" although the app runs.
  const std::vector<Case> cases = {
      {"node and name in a browser", input("12:34", "Button", false, false),
       "Figma layer Button (12:34)  selected: the kesp names it for your agent", std::nullopt, std::nullopt, true, 96},
      {"node without a name", input("12:34", std::nullopt, false, false),
       "Figma layer 12:34  selected: the kesp names it for your agent", std::nullopt, std::nullopt, true, 96},
      {"desktop, not registered, running", input(std::nullopt, std::nullopt, true, false, false, true),
       "Figma  enable the plugin to pick layers on the canvas", "Enable live layers (restarts Figma)",
       "Hide for this kesp", true, 56},
      {"desktop, not running", input(std::nullopt, std::nullopt, true, false),
       "Figma  enable the plugin to pick layers on the canvas", "Enable live layers", "Hide for this kesp", true, 56},
      {"desktop, registered, with a node", input("1:2", std::nullopt, true, false, true, true),
       "Figma layer 1:2  selected", "Start plugin", "Hide for this kesp", true, 56},
      {"browser, app installed", input(std::nullopt, std::nullopt, false, true),
       "Figma: no layer selected  Shift+Tab to select one, or use Figma app", "Open in Figma app",
       "Dismiss Figma app suggestion", true, 96},
      {"nothing to name or offer", input(std::nullopt, std::nullopt, false, false),
       "Figma: no layer selected  Shift+Tab, click a layer in Figma, then tap Ctrl to come back", std::nullopt,
       std::nullopt, false, 96},
  };
  for (const Case& c : cases) {
    // Names the row in any failure below, since the checks themselves print only values.
    SCOPED_TRACE(c.what);
    const FigmaPanelModel m = figmaPanelModel(c.in);
    EXPECT_EQ(figmaPanelText(m), c.text);
    EXPECT_EQ(m.primary, c.primary);
    EXPECT_EQ(m.closeToolTip, c.close);
    EXPECT_EQ(m.accentBorder, c.accent);
    EXPECT_EQ(m.offset, c.offset);
  }
}

// The frame is centred on the window, then clamped, and is given relative to the display's own
// origin. On the second display the window's centre is 1540 + 200 = 1740, less 1440 is 300, less
// half the width of 200 gives x = 200. For the 1500-wide panel the right bound is 1440 - 8 - 1500
// = -68, and it beats the left margin.
TEST(FigmaPanelPlace, CentredOnTheWindowAndKeptInside) {
  const QRectF overlayPanel(0, 0, 1440, 900);
  // Centred, 56 points below the window's top.
  EXPECT_EQ(figmaPanelFrame(300, QRectF(100, 100, 800, 600), overlayPanel, 56), QRectF(350, 156, 300, 32));
  // A window near the bottom: held 8 points above the overlay panel's bottom.
  EXPECT_EQ(figmaPanelFrame(300, QRectF(100, 850, 800, 600), overlayPanel, 96), QRectF(350, 860, 300, 32));
  // A very long panel is pushed left to stay 8 points inside the right edge.
  EXPECT_EQ(figmaPanelFrame(1000, QRectF(900, 100, 500, 600), overlayPanel, 56).right(), 1432);
  // Wider than the panel: the right bound wins.
  EXPECT_EQ(figmaPanelFrame(1500, QRectF(0, 100, 500, 600), overlayPanel, 56).x(), -68);
  // On a second display, in its own coordinates.
  EXPECT_EQ(figmaPanelFrame(200, QRectF(1540, 100, 400, 300), QRectF(1440, 0, 1920, 1080), 96),
            QRectF(200, 196, 200, 32));
}

}  // namespace
