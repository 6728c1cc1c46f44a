#pragma once

#include "overlay/OverlayHintText.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Overlay;
class QLabel;

// Where the hint bar learns the tap key's label ("tap Ctrl"; none when the tap
// key is off) and setting ("control", "left", "right", "tap" or "off"); the
// kesp flow that owns the tap key sets them.
namespace HintSources {
inline std::function<std::optional<QString>()> tapKeyLabel = [] { return std::optional<QString>(QStringLiteral("tap Ctrl")); };
inline std::function<QString()> tapKeySetting = [] { return QStringLiteral("control"); };
}  // namespace HintSources

// The legend as the overlay's state and the user's keys make it now.
HintKeys currentHintKeys();

// One line of styled runs, painted; sized to fit.
class HintText : public QWidget {
  Q_OBJECT

 public:
  HintText(HintLine line, QWidget* parent, double maxWidth = 0);
  void setLine(HintLine line);
  const HintLine& line() const { return line_; }
  QSize fitted() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // A run's font and measures. Measuring shapes the text, so the measures
  // are kept from the line's layout (the bar is laid out before a tap) for
  // its paint, the first frame's, while the run's font stays the same.
  struct Measured {
    QFont font;
    double advance = 0, ascent = 0, descent = 0;
  };
  const std::vector<Measured>& measured() const;

  HintLine line_;
  double maxWidth_ = 0;
  mutable std::vector<Measured> measured_;
};

// Everything a hint bar shows and where: two bars of equal looks are the same.
struct HintLook {
  HintLine keys;
  std::vector<HintButton> buttons;
  std::optional<HintLine> heard;
  bool accessOff = false;
  bool screenOff = false;
  QSizeF host;
  QPointF storedOffset;
  friend bool operator==(const HintLook&, const HintLook&) = default;
};

// The hint bar: a card near the top of the home screen with the key legend
// of the present state, the buttons, and a row per missing permission. The
// user drags it anywhere on its screen; where it was left is kept for the
// next overlay. Rebuilt as a whole when the state changes.
//
// Making its widgets is a good part of showing an overlay, so a bar is made
// ahead on the waiting panel, and a bar waits with its panel for the next
// overlay, which rebuilds it only when it would look different.
class HintBar : public QWidget {
  Q_OBJECT

 public:
  HintBar(Overlay* overlay, QWidget* host);
  ~HintBar() override;
  // A bar on `host` as the next pointing overlay will show it, made ahead
  // and drawn once off screen (its fonts and styles are then ready); it
  // serves no overlay until `serve`.
  static HintBar* ahead(QWidget* host);
  // Serves `overlay` from now on: rebuilt only when the overlay's bar would
  // look different from this one.
  void serve(Overlay* overlay);
  // Serves no overlay any more, waiting with its panel for the next one; it
  // is made again soon after if a pointing overlay's bar would look different.
  void leave();
  // What the bar shows now.
  const HintLook& look() const { return look_; }
  // Builds the bar's content for the present state and places it.
  void rebuild();
  // Rewrites the legend and the heard words in place, or rebuilds.
  void refresh();
  // Lifts the bar into a window of its own above the overlay.
  void floatAbove();
  // Ends floating: the bar's window and the observer of its moves go.
  void unfloat();
  bool floating() const { return floating_; }

  // Dragging, in the host's coordinates.
  bool grab(QPointF hostPoint);
  bool dragTo(QPointF hostPoint);
  bool drop();

  HintText* legend() const { return legend_; }
  QStringList buttonTitles() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HintState state() const;
  // The look of the bar of `overlay`, or of a pointing overlay's (none).
  HintLook lookOf(const Overlay* overlay) const;
  void build(HintLook look);
  QSizeF hostSize() const;
  void press(const HintButton& b);

  QPointer<Overlay> overlay_;
  QPointer<QWidget> host_;
  QWidget* content_ = nullptr;
  HintText* legend_ = nullptr;
  HintText* heard_ = nullptr;
  std::vector<QWidget*> buttons_;
  struct Grab {
    QPointF start, origin;
  };
  std::optional<Grab> grab_;
  bool floating_ = false;
  QWidget* floatWindow_ = nullptr;
  HintLook look_;
};

// The pass-through banner: "Using <application>    <tap keys> to point again".
class HintBanner : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, not a child of the panel: while passing through,
  // the panels are hidden so the live screen shows, and only this banner
  // stays, placed on `host`'s screen off the pointed `window` (host
  // coordinates).
  HintBanner(const QString& app, const QString& tapKeys, QWidget* host, const QRectF& window = {});

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HintText* text_;
};
