/*
 * Shows a strip's frames one at a time in a floating window, with a title, a caption and, for more
 * than one frame, a row of thumbnails. The index i selects the frame: arrow keys and thumbnail
 * clicks change it, then refresh brings the picture, texts and thumbnail marks in line with it.
 * The constructor only lays out the window; rebuildThumbs, refresh and show fill and reveal it. An
 * application-wide event filter handles keys and outside clicks until close removes it and
 * schedules deletion.
 */
#include "notepanel/FrameViewer.h"

#include "notepanel/NotePanel.h"
#include "notepanel/TalkStrip.h"
#include "notepanel/TalkThumb.h"
#include "platform/Panels.h"
#include "ui/StyleControls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>

// The texts FrameViewer.h names, made once at start rather than in every file that includes it.
const QString FrameViewer::kClose = QStringLiteral("Close  esc");

namespace {
constexpr int kViewerCorner = 12;
// Upper limits; a smaller screen wins with 40 pixels free on each side. An available area of 1024
// by 700 gives a panel of 944 by 620.
constexpr int kViewerMaxW = 1100;
constexpr int kViewerMaxH = 800;
constexpr double kOtherThumbOpacity = 0.72;
}  // namespace

void FramePicture::paintEvent(QPaintEvent*) {
  if (!image || image->isNull() || image->width() <= 0 || image->height() <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fits the whole image and centres it, enlarging small ones too. A 1600 by 900 image in a 1068
  // by 694 area is drawn 1068 by 600.75, about 46.6 down from the top.
  const QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF r((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
  p.drawImage(r, *image);
}

FrameViewer::FrameViewer(TalkStrip* s, QWidget* over) : strip(s) {
  // Opens on the screen of the given widget, else on the primary one; the fixed rectangle below
  // covers having no screen at all.
  QScreen* screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
  const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  panelW = std::min(visible.width() - 80, kViewerMaxW);
  panelH = std::min(visible.height() - 80, kViewerMaxH);

  panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  panel->setObjectName(QStringLiteral("FrameViewer"));
  panel->setWindowTitle(QStringLiteral("ostrevin frames"));
  panel->setAttribute(Qt::WA_TranslucentBackground);
  panel->setGeometry(visible.center().x() - panelW / 2, visible.center().y() - panelH / 2, panelW, panelH);
  auto* box = new Box(QRect(0, 0, panelW, panelH), Theme::card, Theme::line, kViewerCorner, panel);

  // Placed from the top here; the picture and the thumb row sit over the
  // title, the caption and the Close button.
  pic = new FramePicture(box);
  // Layout without thumbnails. The picture ends at panelH - 90, 12 above the title; rebuildThumbs
  // moves its top but keeps that bottom edge.
  pic->setGeometry(16, 16, panelW - 32, panelH - 106);
  thumbScroll = new QScrollArea(box);
  thumbScroll->setFrameShape(QFrame::NoFrame);
  // The arrows belong to the viewer, not to the row's scrolling.
  thumbScroll->setFocusPolicy(Qt::NoFocus);
  thumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  thumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (QWidget* w : {static_cast<QWidget*>(thumbScroll), thumbScroll->viewport()}) {
    // No background of its own: the viewer's card shows through.
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::transparent);
    w->setPalette(pal);
    w->setAutoFillBackground(false);
  }
  thumbScroll->setGeometry(16, 72 - 58, panelW - 32, 58);
  thumbDoc = new QWidget;
  thumbDoc->setAutoFillBackground(false);
  thumbScroll->setWidget(thumbDoc);
  thumbScroll->hide();
  title = makeLabel(QString(), Theme::font(13, QFont::Medium), Theme::ink, box);
  title->setGeometry(18, panelH - 58 - 20, panelW - 160, 20);
  line = makeLabel(QString(), Theme::font(12.5), Theme::dim, box);
  line->setWordWrap(true);
  line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  line->setGeometry(18, panelH - 10 - 46, panelW - 36, 46);
  // The button's callback holds a guarded pointer, which turns null once the viewer is destroyed.
  QPointer<FrameViewer> weak(this);
  closeButton = new ActionButton(kClose, false, [weak] {
    if (weak) weak->close();
  }, box);
  closeButton->move(panelW - closeButton->width() - 16, panelH - 54 - closeButton->height());

  // Filtering on the application lets the viewer see clicks in the program's other windows, which
  // a filter on the panel would miss.
  qApp->installEventFilter(this);
  monitoring_ = true;
}

FrameViewer::~FrameViewer() {
  if (monitoring_) qApp->removeEventFilter(this);
  // The panel has no parent widget, so it must be deleted here; its child widgets go with it.
  delete panel;
}

void FrameViewer::go(int step) {
  if (!strip || strip->frameCount() == 0) return;
  const int n = strip->frameCount();
  // The remainder of a negative number is negative in C++, hence the added n. With 5 frames,
  // stepping back from 0 gives (-1 + 5) % 5 = 4, the last frame.
  i = ((i + step) % n + n) % n;
  refresh();
}

// Replaces the whole row from the strip's present frames. It does not mark the current one, so
// refresh has to follow.
void FrameViewer::rebuildThumbs() {
  for (TalkThumb* t : thumbViews) delete t;
  thumbViews.clear();
  const int n = strip ? strip->frameCount() : 0;
  if (n <= 1) {
    thumbScroll->hide();
    pic->setGeometry(16, 16, panelW - 32, panelH - 106);
    return;
  }
  thumbScroll->show();
  // The row spans 14 to 72, so the picture starts at 84 and loses 68 in height.
  pic->setGeometry(16, 84, panelW - 32, panelH - 174);
  QPointer<FrameViewer> weak(this);
  int x = 0;
  for (int k = 0; k < n; ++k) {
    // Images are indexed directly and must cover frameCount, while a missing caption line just
    // yields an empty string.
    auto* thumb = new TalkThumb(strip->images[static_cast<std::size_t>(k)], thumbDoc);
    const int w = static_cast<int>(thumb->idealWidth(52));
    thumb->setGeometry(x, 3, w, 52);
    thumb->setNumber(k + 1);
    thumb->setAt(strip->lines.value(k).section(QLatin1Char('\n'), 0, 0));
    thumb->onClick = [weak, k] {
      if (!weak) return;
      weak->i = k;
      weak->refresh();
    };
    // Children added to a parent that is already visible stay hidden until shown explicitly.
    thumb->show();
    thumbViews.push_back(thumb);
    x += w + 8;
  }
  thumbDoc->resize(std::max(x, thumbScroll->width()), 58);
}

// Uses the caption's first line. Index 1 of 5 with "0:12" gives "Moment 2  ·  2 of 5  ·  0:12"
// followed by the two arrows.
QString FrameViewer::titleFor(int index, int count, const QString& caption) {
  const QString n = QString::number(index + 1);
  return QStringLiteral("Moment ") + n + QStringLiteral("  \u00B7  ") + n + QStringLiteral(" of ") +
         QString::number(count) + QStringLiteral("  \u00B7  ") + caption.section(QLatin1Char('\n'), 0, 0) +
         QStringLiteral("   \u2190 \u2192");
}

// Joins the caption's remaining lines with spaces and drops a leading "Moment N: " that the title
// already says. For index 1, "0:12\nMoment 2: a chart\nagain" becomes "a chart again". A prefix
// with another number is kept.
QString FrameViewer::lineFor(int index, const QString& caption) {
  QStringList parts = caption.split(QLatin1Char('\n'));
  parts.removeFirst();
  QString l = parts.join(QLatin1Char(' '));
  const QString prefix = QStringLiteral("Moment ") + QString::number(index + 1) + QStringLiteral(": ");
  if (l.startsWith(prefix)) l = l.mid(prefix.size());
  return l;
}

// Does nothing when the strip is gone or i is out of range, leaving the last picture on view.
void FrameViewer::refresh() {
  if (!strip || i < 0 || i >= strip->frameCount()) return;
  pic->image = strip->images[static_cast<std::size_t>(i)];
  pic->update();
  const QString caption = strip->lines.value(i);
  title->setText(titleFor(i, strip->frameCount(), caption));
  line->setText(lineFor(i, caption));
  for (std::size_t k = 0; k < thumbViews.size(); ++k) {
    TalkThumb* t = thumbViews[k];
    t->current = static_cast<int>(k) == i;
    t->opacity = t->current ? 1 : kOtherThumbOpacity;
    t->update();
  }
  // The thumbnail list is empty for a single frame, so the index is checked first.
  if (static_cast<std::size_t>(i) < thumbViews.size())
    thumbScroll->ensureWidgetVisible(thumbViews[static_cast<std::size_t>(i)], 16, 0);
}

void FrameViewer::show() {
  panel->show();
  const qreal ratio = panel->devicePixelRatioF();
  // Size and radius are passed scaled by the pixel ratio: at 1.5, the corner of 12 becomes 18.
  platform::Panels::shared().roundCorners(static_cast<platform::WindowId>(panel->winId()), panel->size() * ratio,
                                          qRound(kViewerCorner * ratio));
  panel->raise();
  panel->activateWindow();
}

void FrameViewer::close() {
  if (closed_) return;
  // Set before hiding and activating windows, so that events arising from those steps cannot close
  // the viewer twice.
  closed_ = true;
  if (monitoring_) {
    qApp->removeEventFilter(this);
    monitoring_ = false;
  }
  panel->hide();
  if (strip) {
    if (QWidget* w = strip->window(); w && w->isVisible()) w->activateWindow();
    // Clears the strip's pointer only if it still names this viewer, so a newer one is left alone.
    if (strip->viewer == this) strip->viewer = nullptr;
  }
  // Deletion waits for the event loop, because close can be running inside this object's event
  // filter or its own button's callback.
  deleteLater();
}

bool FrameViewer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (closed_ || (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) || !watched->isWidgetType())
    return false;
  auto* w = static_cast<QWidget*>(watched);
  const bool inViewer = w->window() == panel;
  if (type == QEvent::MouseButtonPress) {
    // A left press in another of the program's windows closes the viewer, yet still reaches its
    // target because the filter returns false.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !inViewer) close();
    return false;
  }
  // A key climbs from the focused view through its parents; it is judged once.
  if (!inViewer || (QApplication::focusWidget() ? w != QApplication::focusWidget() : w != panel)) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape:
      close();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
      go(-1);
      return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
      go(1);
      return true;
    default:
      return false;
  }
}
