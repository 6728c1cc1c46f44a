/*
 * Keeps card windows rounded where no compositor runs, and creates the click-through window for
 * such cards. An event filter on the window asks for the compositor at each show, then cuts the
 * corners or fills the background as later events arrive.
 */
#include "ui/RoundedWindow.h"

#include "platform/Panels.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

class RoundedWindowKeeper : public QObject {
 public:
  RoundedWindowKeeper(QWidget* window, qreal radius, const Theme::DynamicColor& fill)
      : QObject(window), window_(window), radius_(radius), fill_(fill) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    const QEvent::Type type = event->type();
    // Asked once a show: a compositing manager rarely comes or goes while a bar is up.
    if (type == QEvent::Show) bare_ = !platform::Panels::shared().compositorRunning();
    // winId would create a native window that does not exist yet, so earlier events are passed
    // over; the show event makes up for them.
    if (!bare_ || !window_->testAttribute(Qt::WA_WState_Created)) return false;
    if (type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move) {
      // A move may be the window manager framing the window: its frame is cut too.
      const qreal ratio = window_->devicePixelRatioF();
      // The cut is made in device pixels: at a ratio of 1.5, a radius of 12 becomes 18.
      platform::Panels::shared().roundCorners(static_cast<platform::WindowId>(window_->winId()),
                                              window_->size() * ratio, qRound(radius_ * ratio));
    } else if (type == QEvent::Paint) {
      // The filter runs before the window's own painting, so the fill lies under the card.
      QPainter p(window_);
      p.fillRect(window_->rect(), QColor(fill_));
    }
    return false;
  }

 private:
  QWidget* window_;
  qreal radius_;
  Theme::DynamicColor fill_;
  bool bare_ = false;
};

}  // namespace

void keepRounded(QWidget* window, qreal radius, const Theme::DynamicColor& fill) {
  // The window is the keeper's parent and deletes it.
  if (window) new RoundedWindowKeeper(window, radius, fill);
}

QWidget* makeClickThroughCardWindow(const char* objectName) {
  auto* window = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                          Qt::BypassWindowManagerHint);
  window->setObjectName(QLatin1String(objectName));
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setFocusPolicy(Qt::NoFocus);
  return window;
}
