/*
 * Builds small message cards and shows them near the bottom of the screen under the pointer, one
 * at a time. toast() has toastView build the card, makeWindow wrap and place it, and
 * showInToastSlot put it in the delegate's single slot, then sets a timer to take it down. Other
 * windows can use the same slot, so whoever closes one must first check that it is still the one
 * held there.
 */
#include "app/AppDelegate.h"
#include "ui/RoundedWindow.h"
#include "ui/StyleControls.h"
#include "app/Toast.h"

#include "platform/MainQueue.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace Toast {

namespace {

// One line of text in `Theme.ink`, sized to fit, never cut or wrapped.
class ToastText : public QWidget {
 public:
  ToastText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("toastText"));
    // Drawn by hand: screen readers get the words from here.
    setAccessibleName(text);
    const QFont f = Theme::font(kTextSize, QFont::Normal);
    setFont(f);
    // The size is fixed here because toastView reads it to work out the card's width.
    resize(static_cast<int>(Theme::textWidth(text_, f)), static_cast<int>(std::ceil(QFontMetricsF(f).height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(Theme::ink.color());
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text_);
  }

 private:
  QString text_;
};

}  // namespace

QWidget* toastView(const QString& text, bool ok) {
  // Created without a parent since the card's width depends on the label's; setParent below then
  // hands ownership to the card.
  auto* label = new ToastText(text, nullptr);
  const int w = label->width();
  const int h = label->height();
  auto* card = new Box(QRect(0, 0, w + kCardExtraWidth, kCardHeight), Theme::card, Theme::line, kCardRadius);
  card->setObjectName(QStringLiteral("toastCard"));
  auto* mark = new MarkView(ok ? Theme::Mark::ok : Theme::Mark::error, QRect(13, 13, 10, 10), card);
  mark->setObjectName(QStringLiteral("toastMark"));
  label->setParent(card);
  // The mark spans x 13 to 23, so text starting at 32 leaves a gap of 9.
  label->move(32, (kCardHeight - h) / 2);
  return card;
}

// Returns the first screen containing the pointer, or mainIndex when none does, as with a pointer
// in a gap between screens.
int screenIndexFor(const QList<QRect>& screens, const QPoint& pointer, int mainIndex) {
  for (int i = 0; i < screens.size(); ++i) {
    if (screens[i].contains(pointer)) return i;
  }
  return mainIndex;
}

// Centres the card and keeps its lower edge kLift above the screen's. floor rounds the same way
// left of the origin: a 301 wide card on a 1920 wide screen at x -1920 gives -1110.5, so -1111.
QRect frameOn(const QRect& screen, const QSize& card) {
  const int x = static_cast<int>(std::floor(screen.x() + screen.width() / 2.0 - card.width() / 2.0));
  const int bottom = screen.y() + screen.height() - kLift;
  return QRect(x, bottom - card.height(), card.width(), card.height());
}

QWidget* makeWindow(QWidget* card) {
  QWidget* window = makeClickThroughCardWindow("toastWindow");
  card->setParent(window);
  card->move(0, 0);

  const QList<QScreen*> screens = QGuiApplication::screens();
  QList<QRect> frames;
  for (QScreen* s : screens) frames << s->geometry();
  // indexOf gives -1 when the primary screen is not in the list; max turns that into 0.
  const int mainIndex = std::max(0, static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
  const int index = screenIndexFor(frames, QCursor::pos(), mainIndex);
  // With no screens at all the index is still 0, so the bounds check yields an empty rectangle
  // instead of reading past the list.
  const QRect screen = index < frames.size() ? frames[index] : QRect();
  window->setGeometry(frameOn(screen, card->size()));

  // Rounded corners also where no compositor blends a translucent window.
  keepRounded(window, kCardRadius, Theme::card);
  return window;
}

}  // namespace Toast

// Replaces whatever holds the slot. Passing null empties it, and passing the window already held
// just shows it again.
void AppDelegate::showInToastSlot(QWidget* window) {
  if (toastWindow && toastWindow != window) {
    toastWindow->hide();
    toastWindow->deleteLater();
  }
  toastWindow = window;
  if (window) window->show();
}

void AppDelegate::toast(const QString& text, bool ok) {
  QWidget* window = Toast::makeWindow(Toast::toastView(text, ok));
  showInToastSlot(window);
  const QPointer<AppDelegate> weak(this);
  const QPointer<QWidget> shown(window);
  later(Toast::kShowFor, [weak, shown] {
    // A newer toast or a save bar may hold the slot now: leave it alone.
    if (!weak || !shown || weak->toastWindow != shown) return;
    shown->hide();
    shown->deleteLater();
    weak->toastWindow = nullptr;
  });
}
