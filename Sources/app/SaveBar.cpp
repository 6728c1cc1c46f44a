#include "app/SaveBar.h"

#include "ui/RoundedWindow.h"
#include "ui/StyleControls.h"
#include "app/Toast.h"

#include "platform/MainQueue.h"
#include "platform/Windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <memory>
#include <utility>

// The texts SaveBar.h names, made once at start rather than in every file that includes it.
namespace SaveBar {
const QString kCopy = QStringLiteral("Copy for agent");
const QString kBoard = QStringLiteral("Board");
const QString kCopied = QStringLiteral("✓ Copied");
const QString kNotCopied = QStringLiteral("Not copied");
const QString kClose = QStringLiteral("×");
}  // namespace SaveBar

namespace SaveBar {

namespace {

constexpr int kTextSize = 13;
constexpr int kTextX = 32;
constexpr int kAfterText = 14;
constexpr int kAfterCopy = 8;
constexpr int kAfterBoard = 6;
constexpr int kEndPadding = 10;
constexpr int kCloseHeight = 20;
constexpr qreal kRadius = 10;

QLabel* label(const QString& text, const Theme::DynamicColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(Theme::font(kTextSize, QFont::Normal));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour.color());
  l->setPalette(p);
  l->adjustSize();
  return l;
}

void centre(QWidget* w, int x) { w->move(x, (kHeight - w->height()) / 2); }

// The bar's close link: its one character in the dim ink, the ink on hover.
class CloseLink : public Control {
 public:
  explicit CloseLink(QWidget* parent) : Control(parent) {}
  QString axTitle() const override { return QStringLiteral("Close"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Theme::font(kTextSize, QFont::Normal));
    p.setPen((hovering() ? Theme::ink : Theme::dim).color());
    p.drawText(QRectF(rect()), Qt::AlignCenter, kClose);
  }
};

// Runs its work once, on the main queue after the window's first paint on
// the screen, so after that paint has been flushed there; or when no paint
// came within kShownBound. A paint before the window system has shown the
// window goes nowhere yet: the one that follows its showing counts.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::function<void()> work)
      : QObject(window), window_(window), work_(std::make_shared<Work>(std::move(work))) {
    window->installEventFilter(this);
    const std::shared_ptr<Work> w = work_;
    bound_ = platform::Scheduler::shared().after(kShownBound, [w] { run(*w); });
  }
  // A bar gone before its first paint still lets the work run.
  ~FirstPaint() override {
    platform::Scheduler::shared().cancel(bound_);
    if (!posted_) platform::onMain([w = work_] { run(*w); });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !posted_ && window_->windowHandle() && window_->windowHandle()->isExposed()) {
      posted_ = true;
      platform::Scheduler::shared().cancel(bound_);
      // The paint's picture goes to the display when the event loop next
      // waits, after work queued now: it is handed over first, so that the
      // work cannot keep the words off the screen.
      platform::onMain([w = work_] {
        QGuiApplication::sync();
        run(*w);
      });
    }
    return false;
  }

 private:
  struct Work {
    std::function<void()> fn;
  };
  static void run(Work& w) {
    if (auto fn = std::exchange(w.fn, {})) fn();
  }
  QWidget* window_;
  std::shared_ptr<Work> work_;
  platform::TimerId bound_ = 0;
  bool posted_ = false;
};

// The window prepare made, until a bar is shown in it.
struct Prepared {
  QPointer<QWidget> window;
  QMetaObject::Connection atQuit;  // takes it down should the program end first
};
Prepared& prepared() {
  static Prepared kept;
  return kept;
}

// Clicks go through the bar at first, as it may come up under the pointer:
// the window is made so, before it is mapped, on the window system's own
// connection, with no round trip between Return and the bar.
QWidget* makeWindow() {
  QWidget* window = makeClickThroughCardWindow("saveBar");
  keepRounded(window, kRadius, Theme::card);
  return window;
}

}  // namespace

QWidget* prepare() {
  Prepared& p = prepared();
  if (!p.window) {
    QWidget* window = makeWindow();
    p.window = window;
    p.atQuit = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window,
                                [window] { delete window; });
  }
  p.window->winId();
  return p.window;
}

Watch::Step Watch::tick(bool inside, QPointF pointer) {
  bool hovered = false;
  if (inside) {
    if (armed) {
      const double moved = std::hypot(pointer.x() - last.x(), pointer.y() - last.y());
      if (moved < kStillDistance) ++still;
      hovered = true;
    } else {
      still = 0;
    }
  } else {
    armed = true;
    still = 0;
  }
  last = pointer;
  Step step;
  step.ignoreMouse = still < kStillTicks;
  if (hovered) {
    away = 0;
  } else {
    ++away;
    step.close = away >= kAwayTicks;
  }
  return step;
}

QWidget* show(const QString& text, bool ok, bool copyOnSave, Actions actions) {
  Prepared& ahead = prepared();
  QWidget* window = ahead.window ? ahead.window.data() : makeWindow();
  QObject::disconnect(std::exchange(ahead.atQuit, {}));
  ahead.window = nullptr;

  auto* card = new Box(QRect(0, 0, 10, kHeight), Theme::card, Theme::line, kRadius, window);
  card->setObjectName(QStringLiteral("saveBarCard"));
  auto* mark = new MarkView(ok ? Theme::Mark::ok : Theme::Mark::error, QRect(13, 15, 10, 10), card);
  mark->setObjectName(QStringLiteral("saveBarMark"));
  QLabel* message = label(text, Theme::ink, card);
  message->setObjectName(QStringLiteral("saveBarText"));
  centre(message, kTextX);
  const int firstX = kTextX + message->width() + kAfterText;

  const QPointer<QWidget> bar(window);
  auto shared = std::make_shared<Actions>(std::move(actions));
  // Shows the copy's answer where the copy button was.
  auto answer = [bar, card, firstX](QLabel* copied, bool done) {
    if (!bar) return;
    copied->setText(done ? kCopied : kNotCopied);
    copied->adjustSize();
    centre(copied, firstX);
    copied->show();
  };

  QWidget* first = nullptr;
  // With copyOnSave the copy starts as the bar shows: its request need not
  // hold the bar back.
  std::function<void()> copyNow;
  if (copyOnSave) {
    QLabel* copied = label(kCopied, Theme::dim, card);
    copied->setObjectName(QStringLiteral("saveBarCopied"));
    centre(copied, firstX);
    first = copied;
    if (shared->copy) {
      const QPointer<QLabel> weakLabel(copied);
      copyNow = [shared, weakLabel, answer] {
        shared->copy([weakLabel, answer](bool done) {
          if (weakLabel && !done) answer(weakLabel, false);
        });
      };
    }
  } else {
    auto* copy = new ActionButton(kCopy, true, [] {}, card);
    copy->setObjectName(QStringLiteral("saveBarCopy"));
    copy->resize(copy->sizeHint());
    centre(copy, firstX);
    const QPointer<ActionButton> weakButton(copy);
    copy->onClick = [shared, weakButton, card, answer, firstX] {
      if (!weakButton || !shared->copy) return;
      weakButton->setEnabled(false);
      shared->copy([weakButton, card, answer](bool done) {
        // Once the answer is in, the button is gone for good.
        if (!weakButton) return;
        QLabel* copied = label(QString(), Theme::dim, card);
        copied->setObjectName(QStringLiteral("saveBarCopied"));
        weakButton->hide();
        weakButton->deleteLater();
        answer(copied, done);
      });
    };
    first = copy;
  }

  auto* board = new ActionButton(kBoard, false, [] {}, card);
  board->setObjectName(QStringLiteral("saveBarBoard"));
  board->resize(board->sizeHint());
  centre(board, first->x() + first->width() + kAfterCopy);
  board->onClick = [bar, shared] {
    if (!bar) return;
    bar->hide();
    bar->deleteLater();
    if (shared->closed) shared->closed();
    if (shared->openBoard) shared->openBoard();
  };

  auto* close = new CloseLink(card);
  close->setObjectName(QStringLiteral("saveBarClose"));
  const QFont closeFont = Theme::font(kTextSize, QFont::Normal);
  close->resize(static_cast<int>(std::ceil(Theme::textWidth(kClose, closeFont))) + 4, kCloseHeight);
  centre(close, board->x() + board->width() + kAfterBoard);
  close->onClick = [bar, shared] {
    if (!bar) return;
    bar->hide();
    bar->deleteLater();
    if (shared->closed) shared->closed();
  };

  const int width = close->x() + close->width() + kEndPadding;
  card->resize(width, kHeight);
  window->resize(width, kHeight);

  const QList<QScreen*> screens = QGuiApplication::screens();
  QList<QRect> frames;
  for (QScreen* s : screens) frames << s->geometry();
  const int mainIndex = std::max(0, static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
  // One question to the display for the pointer: the screen it is on, and
  // where it was when the bar appeared.
  const QPointF pointer = platform::Windows::shared().pointer();
  const int index = Toast::screenIndexFor(frames, pointer.toPoint(), mainIndex);
  const QRect screen = index < frames.size() ? frames[index] : QRect();
  window->setGeometry(Toast::frameOn(screen, QSize(width, kHeight)));

  if (shared->shown) new FirstPaint(window, std::exchange(shared->shown, {}));
  window->show();
  const platform::WindowId id = static_cast<platform::WindowId>(window->winId());
  if (copyNow) copyNow();

  auto watch = std::make_shared<Watch>();
  watch->last = pointer;
  // A bar that came up away from the pointer has been left already.
  watch->armed = !QRectF(window->geometry()).contains(pointer);
  auto ignoring = std::make_shared<bool>(true);
  auto timer = std::make_shared<platform::TimerId>(0);
  *timer = platform::Scheduler::shared().every(kTick, [bar, watch, ignoring, timer, shared, id] {
    if (!bar || !bar->isVisible()) {
      platform::Scheduler::shared().cancel(*timer);
      return;
    }
    const QPointF at = platform::Windows::shared().pointer();
    const Watch::Step step = watch->tick(QRectF(bar->frameGeometry()).contains(at), at);
    if (step.ignoreMouse != *ignoring) {
      *ignoring = step.ignoreMouse;
      platform::Windows::shared().setIgnoresMouseEvents(id, step.ignoreMouse);
    }
    if (step.close) {
      platform::Scheduler::shared().cancel(*timer);
      bar->hide();
      bar->deleteLater();
      if (shared->closed) shared->closed();
    }
  });
  return window;
}

}  // namespace SaveBar
