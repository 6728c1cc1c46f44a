/*
 * Builds the small frameless bar that offers to send a draft again or drop it. The picture, text
 * and three buttons are laid out left to right with a running x, whose final value gives the card
 * and window their width. The window then goes on the screen under the pointer. The buttons share
 * one set of callbacks, and a press hides the bar and schedules its deletion before a callback
 * runs, so the returned pointer does not outlive an answer for long.
 */
#include "app/DraftBar.h"

#include "app/Toast.h"
#include "ui/StyleControls.h"
#include "ui/RoundedWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <memory>

// The texts DraftBar.h names, made once at start rather than in every file that includes it.
namespace DraftBar {
const QString kSendAgain = QStringLiteral("Send again");
const QString kDrop = QStringLiteral("Drop");
}  // namespace DraftBar

namespace DraftBar {

namespace {

constexpr int kTextSize = 13;
constexpr int kPad = 10;
constexpr int kGap = 10;
constexpr int kThumbMaxWidth = 72;
constexpr qreal kRadius = 10;
const QString kTitleStart = QStringLiteral("Not saved yet: \u201C");
const QString kTitleEnd = QStringLiteral("\u201D");

// Reads the widget's current height, so size it first: a thumbnail 40 high lands at y = (56 - 40)
// / 2 = 8.
void centre(QWidget* w, int x) { w->move(x, (kHeight - w->height()) / 2); }

}  // namespace

QString title(const QString& headline, int more) {
  QString t = kTitleStart + headline + kTitleEnd;
  // The number is filled into the suffix alone, so a "%1" inside the headline stays as it is. Zero
  // or less adds nothing.
  if (more > 0) t += QStringLiteral(" (and %1 more)").arg(more);
  return t;
}

QWidget* show(const QString& text, const std::optional<QImage>& picture, Actions actions) {
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus);
  window->setObjectName(QStringLiteral("draftBar"));
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_DeleteOnClose);
  keepRounded(window, kRadius, Theme::card);

  // The width of 10 is provisional; the real one is known only after the last button is placed.
  auto* card = new Box(QRect(0, 0, 10, kHeight), Theme::card, Theme::line, kRadius, window);
  int x = kPad;
  if (picture && !picture->isNull()) {
    auto* thumb = new QLabel(card);
    thumb->setObjectName(QStringLiteral("draftBarPicture"));
    // Fits the picture inside 72 by 40 with its proportions kept: 1440 by 900 becomes 64 by 40,
    // and the text then starts at 10 + 64 + 10 = 84.
    thumb->setPixmap(QPixmap::fromImage(
        picture->scaled(kThumbMaxWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    thumb->adjustSize();
    centre(thumb, x);
    x += thumb->width() + kGap;
  }
  auto* message = new QLabel(text, card);
  message->setObjectName(QStringLiteral("draftBarText"));
  message->setFont(Theme::font(kTextSize, QFont::Normal));
  QPalette palette = message->palette();
  palette.setColor(QPalette::WindowText, Theme::ink.color());
  message->setPalette(palette);
  message->adjustSize();
  centre(message, x);
  x += message->width() + kGap;

  const QPointer<QWidget> bar(window);
  // The three button handlers hold copies of one lambda, so the callbacks live in one shared
  // object that lasts as long as a handler does.
  auto shared = std::make_shared<Actions>(std::move(actions));
  // Every answer closes the bar first, so an answer that shows the next
  // offer finds the slot free.
  auto answer = [bar, shared](std::function<void()> Actions::*which) {
    if (!bar) return;
    bar->hide();
    bar->deleteLater();
    if (shared->closed) shared->closed();
    // `which` is null for the × button, which therefore runs `closed` and nothing more.
    if (which && (*shared).*which) ((*shared).*which)();
  };
  auto* send = new ActionButton(kSendAgain, true, [answer] { answer(&Actions::send); }, card);
  send->setObjectName(QStringLiteral("draftBarSend"));
  send->resize(send->sizeHint());
  centre(send, x);
  x += send->width() + kGap / 2;
  auto* drop = new ActionButton(kDrop, false, [answer] { answer(&Actions::drop); }, card);
  drop->setObjectName(QStringLiteral("draftBarDrop"));
  drop->resize(drop->sizeHint());
  centre(drop, x);
  x += drop->width() + kGap / 2;
  auto* close = new ActionButton(QStringLiteral("\u00D7"), false, [answer] { answer(nullptr); }, card);
  close->setObjectName(QStringLiteral("draftBarClose"));
  close->resize(close->sizeHint());
  centre(close, x);
  const int width = x + close->width() + kPad;
  card->resize(width, kHeight);
  window->resize(width, kHeight);

  const QList<QScreen*> screens = QGuiApplication::screens();
  QList<QRect> frames;
  for (QScreen* s : screens) frames << s->geometry();
  // indexOf gives -1 when the primary screen is not in the list; that becomes 0, and the size
  // check below covers an empty list.
  const int mainIndex = std::max(0, static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen())));
  const int index = Toast::screenIndexFor(frames, QCursor::pos(), mainIndex);
  const QRect screen = index < frames.size() ? frames[index] : QRect();
  window->setGeometry(Toast::frameOn(screen, QSize(width, kHeight)));
  window->show();
  return window;
}

}  // namespace DraftBar
