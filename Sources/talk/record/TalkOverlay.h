#pragma once

// The ink panel of a talk: one screen-sized window over the recorded
// display that makes the person's ink and picks part of the screen movie.
// The stroke being drawn shows as a translucent line in the strip colour; a
// finished stroke becomes a strip of adhesive band (a `KespView`) that peels
// off after a few seconds; each pick flashes as an outline with a small
// label. The panel takes no clicks, no keyboard focus and never activates the
// program; it keeps no talk data, it only draws.
//
// Positions arrive in global top-left points. Main thread only.

#include "platform/MainQueue.h"
#include "platform/Subscription.h"
#include "platform/Windows.h"

#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class KespView;

// One pick's outline as the panel shows it, in panel coordinates.
struct TalkPickOutline {
  QRectF rect;                // the pick's rectangle on the panel
  QString label;              // empty: no chip
  bool fill = false;          // a region: filled, square edge, no glow ring
  std::vector<QRectF> items;  // a region's items, dashed
  std::optional<QRectF> chip; // where the label's chip goes
  double opacity = 1;
};

class TalkOverlay : public QWidget {
 public:
  // The line of a stroke being drawn, and how long a strip stays before it peels.
  static constexpr double kLiveWidth = 12;
  static constexpr double kLiveAlpha = 0.62;
  static constexpr double kStripMargin = 26;
  static constexpr platform::Millis kStripShown{3000};
  static constexpr double kPeelSeconds = 0.6;
  static constexpr double kFadeAllSeconds = 0.25;
  static constexpr platform::Millis kFlashShown{2000};
  static constexpr platform::Millis kFlashFade{500};
  static constexpr double kChipHeight = 20;
  static constexpr double kChipPadding = 14;
  static constexpr double kChipMaxWidth = 520;
  static constexpr double kChipGap = 3;

  // The panel for one display, not yet shown.
  explicit TalkOverlay(const platform::DisplayInfo& display);
  ~TalkOverlay() override;
  TalkOverlay(const TalkOverlay&) = delete;
  TalkOverlay& operator=(const TalkOverlay&) = delete;

  // Shows the panel above every window, letting all input through, without
  // activating the program.
  void orderFront();

  // --- The live stroke ---
  // Starts a new live stroke (any live stroke is dropped first); an empty
  // list leaves none.
  void begin(const std::vector<QPointF>& points);
  // Extends the live stroke; nothing without one.
  void add(const std::vector<QPointF>& points);
  // Ends the live stroke and keeps it as a strip for a while when it is long
  // enough to draw and reaches this screen.
  void end();
  // Drops the live stroke, keeping nothing.
  void cancel();

  // --- Strips ---
  // Peels every kept strip at once, quickly.
  void fadeAll();
  // Removes the newest strip at once (the recorder's undo).
  void removeNewestStrip();
  // Hides or shows the live stroke and every strip; ink made while hidden is
  // made hidden.
  void setInkHidden(bool hidden);
  bool inkHidden() const { return inkHidden_; }

  // --- Picks ---
  // Shows a pick's outline for two seconds, then fades it out.
  void flash(const QRectF& rect, const std::optional<QString>& label, bool region, const std::vector<QRectF>& items);
  // The outline of one pick, laid out on this panel but not shown.
  TalkPickOutline outline(const QRectF& rect, const std::optional<QString>& label, bool fill) const;

  // --- Coordinates ---
  QPointF localPoint(QPointF p) const;
  QRectF local(const QRectF& r) const;
  QRectF screenFrame() const { return screenFrame_; }

  // What the panel holds (tests and the recorder).
  const std::vector<QPointF>& livePoints() const { return livePoints_; }
  bool hasLiveStroke() const { return live_; }
  std::vector<KespView*> kept() const;
  std::size_t flashes() const { return flashes_.size(); }
  std::uint64_t nextSeed() const { return seed_; }
  // Where the panel shows anything, in its own points; only asked of the
  // window server where no compositing manager runs.
  QRegion shownArea() const;

  // Where a label's chip goes: above the outline `r`, or below it when it
  // would leave the top of `bounds`; shifted left to stay inside `bounds` but
  // never left of its left edge. `textWidth` is the label's measured width.
  static QRectF chipPlace(const QRectF& r, double textWidth, const QRectF& bounds);
  // The label's font: the application font at 12 points, medium weight.
  static QFont chipFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Flash {
    std::uint64_t id = 0;
    TalkPickOutline outline;
    QRegion area;
    std::optional<platform::TimerId> timer;
  };
  struct Strip {
    QPointer<KespView> view;
    QRegion area;
  };
  QRect liveBox(std::size_t from) const;
  void reshape();
  void fadeFlash(std::uint64_t id);
  void peelStrip(const Strip& strip, double seconds);
  void desktopSwitched();

  const QRectF screenFrame_;
  const bool shaped_;  // no compositing manager: the panel shows only what it draws
  bool live_ = false;
  std::vector<QPointF> livePoints_;
  bool inkHidden_ = false;
  std::uint64_t seed_ = 1;
  QRegion liveArea_;
  std::vector<Strip> kept_;
  std::vector<Flash> flashes_;
  std::uint64_t nextFlash_ = 1;
  std::vector<platform::TimerId> stripTimers_;
  std::optional<QRegion> lastShape_;
  platform::Subscription desktopWatch_;
};
