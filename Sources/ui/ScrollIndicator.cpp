/*
 * Lays a second horizontal scroll bar over a scroll area and shows it only when needed. The area's
 * own bar is switched off but still holds the range and value; signals copy these to the visible
 * bar, and dragging that one writes back. An event filter and a linger timer decide when it shows.
 */
#include "ui/ScrollIndicator.h"

#include "ui/StylePalette.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace {

class Indicator : public QObject {
 public:
  Indicator(QAbstractScrollArea* area, QScrollBar* bar) : QObject(area), area_(area), bar_(bar), linger_(new QTimer(this)) {
    linger_->setSingleShot(true);
    linger_->setInterval(ScrollIndicator::kLingerMs);
    connect(linger_, &QTimer::timeout, this, [this] { update(); });
  }

  void update() {
    const bool overflow = bar_->maximum() > bar_->minimum();
    // A drag keeps the bar up even when the pointer leaves the area; sliderReleased then has this
    // decided again.
    const bool wanted = overflow && (hovered_ || bar_->isSliderDown() || linger_->isActive());
    if (wanted) place();
    bar_->setVisible(wanted);
    if (wanted) bar_->raise();
  }
  void scrolled() {
    // Started before update, which reads whether the timer is active. Each further scroll restarts
    // the wait.
    linger_->start();
    update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
        hovered_ = true;
        update();
        break;
      case QEvent::Leave:
        hovered_ = false;
        update();
        break;
      case QEvent::Resize:
      case QEvent::Show:
        update();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void place() {
    const QRect v = area_->viewport()->geometry();
    // bottom() is the last row inside the viewport, so one row stays free beneath the bar: with
    // rows 0 to 199, the bar ends at row 198.
    bar_->setGeometry(v.left(), v.bottom() + 1 - kScrollBarThickness - 1, v.width(), kScrollBarThickness);
  }

  QAbstractScrollArea* area_;
  QScrollBar* bar_;
  QTimer* linger_;
  bool hovered_ = false;  // the pointer is over the area (its children included)
};

}  // namespace

namespace ScrollIndicator {

QScrollBar* attach(QAbstractScrollArea* area) {
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QScrollBar* own = area->horizontalScrollBar();
  auto* bar = new QScrollBar(Qt::Horizontal, area);
  bar->setObjectName(QStringLiteral("scrollIndicator"));
  bar->hide();
  auto* indicator = new Indicator(area, bar);
  const auto follow = [own, bar] {
    bar->setRange(own->minimum(), own->maximum());
    bar->setPageStep(own->pageStep());
    bar->setSingleStep(own->singleStep());
  };
  // The range goes first because setValue clamps to it. Both run before the signals are connected,
  // so attaching does not count as a scroll.
  follow();
  bar->setValue(own->value());
  QObject::connect(own, &QScrollBar::rangeChanged, bar, [follow, indicator] {
    follow();
    indicator->update();
  });
  QObject::connect(own, &QScrollBar::valueChanged, bar, [bar, indicator](int v) {
    bar->setValue(v);
    indicator->scrolled();
  });
  // This closes a loop between the two bars, which ends because setValue emits nothing for an
  // unchanged value.
  QObject::connect(bar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
  QObject::connect(bar, &QScrollBar::sliderReleased, indicator, [indicator] { indicator->update(); });
  area->installEventFilter(indicator);
  return bar;
}

}  // namespace ScrollIndicator
