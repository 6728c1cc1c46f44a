#pragma once

#include "ui/StyleControls.h"
#include "board/window/BoardMarks.h"

#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QVariantAnimation;

// The small chips, pills, key caps and buttons that the board and its
// neighbours share. Each look is a value made by a pure function, measured
// and painted from that value, so list delegates and widgets draw alike.

struct ChipLook {
  QString text;
  QFont font;
  qreal padH = 0;
  qreal padV = 0;
  std::optional<QColor> dot;  // a leading dot, 5 points before the text
  qreal dotSize = 0;
  QColor textColor;
  QColor fill;
  std::optional<QColor> outline;  // 1 point
  bool elide = true;              // the chips keep to one line; the pill does not cut
};

inline constexpr qreal kChipDotGap = 5;

ChipLook tagChip(const QString& tag, bool small);
ChipLook ownerChip(const QString& name, bool small);
ChipLook plainChip(const QString& text, bool small);
// The label is the verdict table's name for the key, else the key itself.
ChipLook verdictPill(const QString& verdict);

QSizeF chipSize(const ChipLook& look);
// A capsule in `rect`; the text is cut at its tail when the rectangle is
// narrower than the chip.
void paintChip(QPainter& p, const QRectF& rect, const ChipLook& look);

// A key cap: monospaced 10.5, padded 4 and 0.5, rounded 4.
QSizeF kbdSize(const QString& key);
void paintKbd(QPainter& p, const QRectF& rect, const QString& key);

// The board's button.
class PenButton : public Control {
  Q_OBJECT

 public:
  enum class Style { plain, primary, ok, bad };

  struct Colors {
    Theme::DynamicColor fg;
    Theme::DynamicColor bg;
    Theme::DynamicColor border;
  };
  static Colors colors(Style style, bool hover);
  static QFont font(bool small, bool large);
  // Horizontal and vertical padding.
  static QSizeF padding(bool small, bool large);
  // The label's size: the title and its padding.
  static QSizeF labelSize(const QString& title, bool small, bool large);
  static constexpr qreal kRadius = 8;

  PenButton(const QString& title, Style style, bool small, bool large, std::function<void()> action,
            QWidget* parent = nullptr);

  const QString title;
  const Style style;
  const bool small;
  const bool large;

  QSize sizeHint() const override;
  QString axTitle() const override { return title; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The place a pop-up menu may hang from, by name, in the window content's
// coordinates (origin top left).
using BoardAnchors = QHash<QString, QRectF>;

// Keeps the frame of `view` in an anchor table under `key` while the view is
// shown, moved or resized. The table belongs to `owner`; nothing is written
// once the owner is gone. Lives as a child of the view.
class AnchorKey : public QObject {
  Q_OBJECT

 public:
  AnchorKey(QObject* owner, BoardAnchors* table, QString key, QWidget* view);

  const QString key;
  // Stores a frame directly: list and card delegates paint rows without a
  // widget of their own and record each row's frame as they lay it out.
  static void store(BoardAnchors& table, const QString& key, const QRectF& frameInContent);
  // The frame of `view` in the coordinates of its window's content.
  static QRectF frameInContent(const QWidget* view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void record();
  QPointer<QObject> owner_;
  BoardAnchors* table_;
  QPointer<QWidget> view_;
};

// The pulsing ring laid over the kesp the window points out. It takes no
// clicks. The look is a pure function of the pulse's phase, 0 (resting) to 1.
namespace SpotRingLook {
inline constexpr qreal kPulseSeconds = 0.8;
// The ring's rectangle over a view: an inset on all sides when given, else 6
// points in from the sides and 3 from top and bottom.
QRectF ringRect(const QRectF& view, std::optional<qreal> inset);
// Ease-in-out, there and back, for ever.
qreal phaseAt(qreal seconds);
void paint(QPainter& p, const QRectF& view, qreal radius, std::optional<qreal> inset, qreal phase);
}  // namespace SpotRingLook

// The pulse of a ring that a view paints itself: list rows and cards are
// painted by delegates, so no widget of their own can animate. The view asks
// for the phase each time it paints the ring; while it keeps asking, the pulse
// repaints the ring's area about thirty times a second. Once a paint no longer
// asks (the spotlight moved on, or the row scrolled away), the timer stops,
// and the next ring shown starts from rest again.
class SpotPulse : public QObject {
 public:
  explicit SpotPulse(QObject* parent = nullptr);
  // The phase for the ring around kesp `id`, painted over `area` of `view`
  // (an item view's viewport is repainted for it).
  qreal phase(const QWidget* view, qint64 id, const QRectF& area);
  bool running() const { return timer_.isActive(); }
  // Milliseconds of a clock of the caller's; a clock that stands still holds
  // every ring at one look, for comparing pictures. Unset: the steady clock.
  static std::function<qint64()>& clock();

 private:
  void tick();
  QPointer<QWidget> view_;
  QTimer timer_;
  qint64 started_ = 0;
  qint64 id_ = 0;
  QRect area_;
  bool asked_ = false;
  int missed_ = 0;
};

class SpotRing : public QWidget {
  Q_OBJECT

 public:
  // Lies over `target` (the row or card it marks) as a sibling, so that a
  // negative inset can reach outside the target's edges; follows its moves.
  SpotRing(qreal radius, std::optional<qreal> inset, QWidget* target);
  const qreal radius;
  const std::optional<qreal> inset;
  qreal phase() const { return phase_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  QPointer<QWidget> target_;
  qreal phase_ = 0;
  QVariantAnimation* pulse_;
};
