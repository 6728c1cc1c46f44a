#pragma once

// The design-tool panel on the overlay: what the kesp will name in a
// design-tool window (its live layers, the linked or selected layer, or that
// no layer is selected) and, without live layers, the one action offered.
// The rules are plain functions; `showFigma` builds the panel from them.

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Overlay;
struct FigmaRef;

inline constexpr char kFigmaPanelId[] = "figma";
inline constexpr char kFigmaBrowserAppDismissed[] = "figmaBrowserAppDismissed";
constexpr double kFigmaPanelHeight = 32;
constexpr double kFigmaButtonHeight = 22;

// One run of the panel's text.
struct FigmaRun {
  QString text;
  double size = 13;
  bool semibold = false;
  enum class Tone { accent, ink, dim } tone = Tone::ink;
  friend bool operator==(const FigmaRun&, const FigmaRun&) = default;
};

struct FigmaPanelInput {
  std::optional<QString> node;  // the link's node id
  std::optional<QString> name;
  int liveCount = 0;
  bool desktopEnable = false;  // the enable action is given and the desktop app is installed
  bool openInApp = false;      // the open-in-app action is given, installed, not dismissed
  bool registered = false;     // the plug-in is registered with the desktop app
  bool desktopRunning = false;
  QString tapHow;              // how a kesp starts, for the hint
};

struct FigmaPanelModel {
  std::vector<FigmaRun> runs;
  bool accentBorder = false;
  std::optional<QString> primary;       // the primary button's title
  std::optional<QString> closeToolTip;  // the "×" button's tool tip; none without one
  double offset = 96;                   // below the window's top edge
};

FigmaPanelModel figmaPanelModel(const FigmaPanelInput& in);
// The panel's frame in the overlay panel's own top-left coordinates, centred
// on the window and kept 8 points inside the overlay panel.
QRectF figmaPanelFrame(double panelWidth, const QRectF& window, const QRectF& overlayPanel, double offset);

// Takes the panel away, from whichever overlay panel shows it. Main thread.
void hideFigma(Overlay& overlay);
// Shows the panel on the overlay panel that shows `window` (global top-left
// points), replacing an earlier one. Main thread.
void showFigma(Overlay& overlay, const FigmaRef& ref, const std::optional<QString>& name, int liveCount,
               const QRectF& window, std::function<void()> onEnablePlugin, std::function<void()> onOpenDesktop);
