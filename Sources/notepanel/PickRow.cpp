/*
 * Turns a pick into words and a picture, and shows them as a row that folds and a large frame that
 * opens from it. The static text functions depend on nothing but the pick; the constructor calls
 * them once and keeps the results. The fold state lives in the stored defaults, not in the row, so
 * a click on the link writes it and calls onResize, and the owner has to call layout for the
 * change to appear. The large frame is a separate window that the row tracks through big and
 * closes through closeBig.
 */
#include "notepanel/PickRow.h"

#include "notepanel/MomentRow.h"
#include "notepanel/NotePanel.h"
#include "notepanel/RegionSummary.h"
#include "platform/Defaults.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace {

const QString kPickRowHidden = QStringLiteral("pickRowHidden");

QString strokesText(std::size_t n) { return QStringLiteral("%1 stroke%2").arg(n).arg(n == 1 ? "" : "s"); }

// Measures wrapped text in a box 4 narrower than the label and adds 2 to the height, which leaves
// some slack against a cut last line. The 10000 is just a height that text won't reach.
int textHeight(const QLabel* label, int width) {
  const QFontMetrics fm(label->font());
  const QRect r = fm.boundingRect(QRect(0, 0, std::max(1, width - 4), 10000), Qt::TextWordWrap, label->text());
  return static_cast<int>(std::ceil(r.height())) + 2;
}

// A region without separate boxes, or with a single one, counts as one.
int boxCount(const Picked& pick) { return pick.boxes.size() >= 2 ? static_cast<int>(pick.boxes.size()) : 1; }

QTextCharFormat styleOf(SideRun::Style s) {
  QTextCharFormat f;
  switch (s) {
    case SideRun::Style::title:
      f.setFont(Theme::font(14, QFont::DemiBold));
      f.setForeground(QColor(Theme::ink));
      break;
    case SideRun::Style::body:
      f.setFont(Theme::font(12));
      f.setForeground(QColor(Theme::dim));
      break;
    case SideRun::Style::caption:
      f.setFont(Theme::font(11, QFont::DemiBold));
      f.setForeground(QColor(Theme::faint));
      break;
    case SideRun::Style::note:
      f.setFont(Theme::font(11.5));
      f.setForeground(QColor(Theme::faint));
      break;
    case SideRun::Style::code:
      f.setFont(Theme::monospacedFont(11));
      f.setForeground(QColor(Theme::dim));
      break;
  }
  return f;
}

}  // namespace

// --- Texts ---

QString PickRow::line(const Picked& pick) {
  switch (pick.kind) {
    case Picked::Kind::point: {
      // A missing element name and one that plainName reduces to nothing both lead to "Pointed
      // here".
      const QString n = MomentRow::plainName(pick.element.value_or(QString()));
      return n.isEmpty() ? QStringLiteral("Pointed here") : QStringLiteral("Pointed at ") + n;
    }
    case Picked::Kind::region: return RegionSummary(pick.items).headline(boxCount(pick));
    case Picked::Kind::window:
      return pick.ink.empty() ? QStringLiteral("The whole window") : QStringLiteral("Drew on the window");
  }
  return {};
}

// Joins the parts that exist with a middle dot, so there is no stray separator. The result is
// empty for a pick without ink or a region summary, and layout then hides the label.
QString PickRow::subline(const Picked& pick) {
  QStringList parts;
  if (pick.kind == Picked::Kind::region) {
    const QString compact = RegionSummary(pick.items).compactSubline();
    if (!compact.isEmpty()) parts.append(compact);
  }
  if (!pick.ink.empty()) parts.append(QStringLiteral("with your kesp (") + strokesText(pick.ink.size()) + ")");
  return parts.join(QStringLiteral(" \u00B7 "));
}

std::vector<SideRun> PickRow::sideText(const Picked& pick) {
  using S = SideRun::Style;
  // The headline comes first in every case. Each run brings its own line feeds, so plainSide and
  // the large frame can join them as they are.
  std::vector<SideRun> runs{{line(pick) + "\n", S::title}};
  if (pick.kind == Picked::Kind::region) {
    const RegionSummary summary(pick.items);
    if (!summary.empty()) {
      const QString counts = summary.countsLine();
      if (!counts.isEmpty()) runs.push_back({counts + "\n", S::note});
      for (const auto& [title, entries] : summary.sections()) {
        runs.push_back({"\n" + title + "\n", S::caption});
        // Long sections are cut: 8 entries under "Text" show 5 and then "+3 more", while other
        // sections show up to 6.
        const qsizetype shown = title == QLatin1String("Text") ? 5 : 6;
        for (qsizetype i = 0; i < entries.size() && i < shown; ++i)
          runs.push_back({QStringLiteral("\u2022 ") + entries[i] + "\n", S::body});
        if (entries.size() > shown) runs.push_back({QStringLiteral("+%1 more\n").arg(entries.size() - shown), S::note});
      }
    } else {
      runs.push_back({QStringLiteral("\nScreenshot region captured for your agent.\n"), S::body});
    }
  }
  if (!pick.ink.empty()) runs.push_back({"\nWith your kesp (" + strokesText(pick.ink.size()) + ")\n", S::body});
  if (pick.dom && !pick.dom->isEmpty()) {
    runs.push_back({QStringLiteral("\nOn the page\n"), S::caption});
    runs.push_back({*pick.dom + "\n", S::code});
  }
  return runs;
}

QString PickRow::plainSide(const std::vector<SideRun>& runs) {
  QString all;
  for (const SideRun& r : runs) all += r.text;
  return all;
}

// Folded until the person has chosen otherwise. The setting is shared, so a change in one row
// holds for the next layout of any other.
bool PickRow::isFolded() { return Defaults::standard().optBool(kPickRowHidden).value_or(true); }

// --- The row ---

PickRow::PickRow(const std::optional<QImage>& image, const QRectF& imageFrame, const Picked& pick, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(QStringLiteral("Your pick"));
  head = makeLabel(line(pick), Theme::font(12.5, QFont::Medium), Theme::ink, this);
  head->setWordWrap(true);
  sub = makeLabel(subline(pick), Theme::font(11.5), Theme::faint, this);
  sub->setWordWrap(true);
  fold = new TextLink(QStringLiteral("hide"), this);
  folded = makeLabel(QStringLiteral("\u25B8 Your pick goes with the kesp"), Theme::font(12), Theme::dim, this);
  folded->setToolTip(QStringLiteral("Show the picture"));
  // A plain label has no click signal, so eventFilter watches for the mouse release on it.
  folded->installEventFilter(this);

  thumb = new TalkThumb(picture(image, imageFrame, pick), this);
  thumb->plain = true;
  thumb->setAt(QStringLiteral("your pick"));
  thumb->setToolTip(QStringLiteral("Click to look at it big"));
  thumb->setAccessibleName(QStringLiteral("Your pick"));
  QPointer<PickRow> weak(this);
  thumb->onClick = [weak] {
    if (weak) weak->inspect();
  };
  side = sideText(pick);
  fold->onClick = [weak] {
    if (!weak) return;
    // Stores the opposite of the current setting first, because the layout that onResize should
    // lead to reads it again.
    Defaults::standard().set(kPickRowHidden, !isFolded());
    weak->onResize();
  };
}

// The large frame has no parent, so Qt would not remove it together with the row.
PickRow::~PickRow() { closeBig(); }

void PickRow::unfold() { fold->onClick(); }

bool PickRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == folded && event->type() == QEvent::MouseButtonRelease) {
    unfold();
    return true;
  }
  if (watched == big && event->type() == QEvent::WindowDeactivate) {
    QPointer<PickRow> weak(this);
    // The frame is still handling its own deactivation here, so the close is queued until that
    // event is done. The row may be gone by then, hence the weak pointer.
    QMetaObject::invokeMethod(this, [weak] { if (weak) weak->closeBig(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

// Places the children by hand and must run again after a change of width or fold state. It resizes
// the row itself and returns the same height for the owner to stack by.
int PickRow::layout(int width) {
  const bool isHidden = isFolded();
  // The title is set before the move, which reads the link's width to align it to the right edge.
  fold->setTitle(isHidden ? QStringLiteral("show") : QStringLiteral("hide"));
  fold->move(width - fold->width(), 0);
  thumb->setVisible(!isHidden);
  head->setVisible(!isHidden);
  sub->setVisible(!isHidden && !sub->text().isEmpty());
  folded->setVisible(isHidden);
  int height = 0;
  if (isHidden) {
    folded->adjustSize();
    folded->setGeometry(0, 1, std::min(folded->width(), fold->x() - 8), folded->height());
    height = 20;
  } else {
    const int tw = static_cast<int>(std::min(thumb->idealWidth(64), 130.0));
    thumb->setGeometry(0, 0, tw, 64);
    const int x0 = tw + 12;
    const int headWidth = fold->x() - 8 - x0;
    head->setGeometry(x0, 4, headWidth, textHeight(head, headWidth));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge and 3
    // for the gap. A headline 18 high at 4 has its bottom at 21, and the subline starts at 25.
    int y = head->geometry().bottom() + 1 + 3;
    // Asks isHidden and not isVisible, since a child of a row that is not on screen yet is not
    // visible even when it is meant to show.
    if (!sub->isHidden()) {
      sub->setGeometry(x0, y, width - x0, textHeight(sub, width - x0));
      y = sub->geometry().bottom() + 1;
    }
    // The row is at least as tall as the thumbnail, 64, and grows when the wrapped text needs
    // more.
    height = std::max(y + 4, 64);
  }
  resize(width, height);
  return height;
}

// Works as a toggle: a second click closes the open frame. Without a picture or a screen nothing
// opens.
void PickRow::inspect() {
  if (big) {
    closeBig();
    return;
  }
  if (!thumb->image) return;
  QScreen* screen = window() && window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const BigFrameGeometry g = bigFrameGeometry(screen->availableGeometry(), thumb->image->size());
  auto* frame = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  frame->setAttribute(Qt::WA_TranslucentBackground);
  // Closing deletes the frame, and with it the view; big is a QPointer and turns null if the frame
  // goes some other way.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setGeometry(g.frame);
  auto* view = new BigFrameView(frame);
  view->setGeometry(0, 0, g.frame.width(), g.frame.height());
  view->image = thumb->image;
  view->imageWidth = g.imageWidth;
  view->side = side;
  QPointer<PickRow> weak(this);
  view->onClose = [weak] {
    if (weak) weak->closeBig();
  };
  // big is set before the frame is shown because eventFilter compares against it to recognise the
  // frame's events.
  big = frame;
  frame->installEventFilter(this);
  frame->show();
  frame->raise();
  frame->activateWindow();
  view->setFocus();
}

void PickRow::closeBig() {
  if (!big) return;
  QWidget* frame = big;
  // big is cleared and the filter removed before close(), so the deactivation that closing causes
  // does not lead back here.
  big = nullptr;
  frame->removeEventFilter(this);
  frame->close();
}

// --- The large frame ---

BigFrameView::BigFrameView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void BigFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  p.setClipPath(shape);
  p.fillRect(rect(), QColor(Theme::card));
  // Without a set image width the picture takes the whole width.
  double pw = imageWidth > 0 ? imageWidth : width();
  if (image && !image->isNull()) {
    // The height follows the picture's proportions and is capped at the frame's; a shorter picture
    // is centred vertically.
    double ph = image->width() < 1 ? pw * image->height() : pw * image->height() / image->width();
    ph = std::min(ph, double(height()));
    p.drawImage(QRectF(0, (height() - ph) / 2, pw, ph), *image);
  }
  if (!side.empty()) {
    p.setPen(QPen(QColor(Theme::line), 1));
    p.drawLine(QPointF(pw, 0), QPointF(pw, height()));
    QTextDocument doc;
    QTextCursor cursor(&doc);
    for (const SideRun& r : side) cursor.insertText(r.text, styleOf(r.style));
    // The text keeps 20 clear on each side, so the 280 that bigFrameGeometry adds beside the
    // picture leave it 240.
    const QRectF area(pw + 20, 20, width() - pw - 40, height() - 40);
    doc.setTextWidth(area.width());
    p.save();
    p.translate(area.topLeft());
    // Replaces the rounded clip for the text, so a long list is cut at the margin; restore()
    // brings the rounded one back.
    p.setClipRect(QRectF(0, 0, area.width(), area.height()));
    doc.drawContents(&p, QRectF(0, 0, area.width(), area.height()));
    p.restore();
  }
  // The outline runs along the edge of the clip, which would cut off the outer half of the line.
  p.setClipping(false);
  p.setPen(QPen(QColor(Theme::line2), 1));
  p.drawPath(shape);
}

// Any click or key closes the frame. Qt deletes a WA_DeleteOnClose widget later, not inside
// close(), so the view outlives this handler.
void BigFrameView::mousePressEvent(QMouseEvent*) { onClose(); }
void BigFrameView::keyPressEvent(QKeyEvent*) { onClose(); }
