/*
 * Draws a foldable card: a header row at all times and, while open, a read-only text child beneath
 * it. A click flips open_, build() remakes the child and sets the height to match, and onToggle
 * then tells the host. The header is painted from summaryOf() and the child is filled from
 * textOf(), both worked out from the same constant info. Any change of open_ has to be followed by
 * build(), since painting and height would otherwise disagree.
 */
#include "notepanel/ReportArea.h"

#include "ui/Style.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

// The texts ReportArea.h names, made once at start rather than in every file that includes it.
const QString ReportArea::kTitle = QStringLiteral("Sent with this report");
const QString ReportArea::kEmptyLog = QStringLiteral("(ostrevin's log is empty)");

namespace {

constexpr qreal kInset = 8;
// Leaves 16 pixels for the fold triangle, which is drawn from x = 10.
constexpr qreal kTitleX = 26;
constexpr qreal kRightMargin = 10;
constexpr qreal kCorner = 6;
constexpr qreal kMonoSize = 10;

QFont mono(QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(kMonoSize);
  f.setWeight(weight);
  return f;
}

}  // namespace

ReportArea::ReportArea(KespReport::Info i, qreal width, QWidget* parent)
    : Control(parent), info(std::move(i)), width_(width) {
  resize(static_cast<int>(width_), kHeaderHeight);
  // The handler holds a guarded pointer, so it does nothing once the widget is gone.
  const QPointer<ReportArea> self(this);
  onClick = [self] {
    if (!self) return;
    self->open_ = !self->open_;
    // Runs before onToggle, so that the host finds the new height when it lays out.
    self->build();
    self->onToggle();
  };
  build();
}

QString ReportArea::summaryOf(const KespReport::Info& info) {
  if (info.log.isEmpty()) return info.version;
  return info.version + QStringLiteral(", and the last %1 lines of ostrevin's log").arg(info.log.size());
}

QString ReportArea::textOf(const KespReport::Info& info) {
  QString text = info.version + '\n';
  // The note on masking is added below log lines and left out when the log is empty.
  text += info.log.isEmpty() ? kEmptyLog : info.log.join('\n');
  if (!info.log.isEmpty()) text += '\n' + KespReport::kMaskedNote;
  return text;
}

void ReportArea::build() {
  // Deleted at once rather than later, so an old text never lies beneath a new one.
  if (body_) delete body_.data();
  body_ = nullptr;
  // The open height of 184 is the header's 28, the text's 150 and 6 pixels of space below.
  resize(static_cast<int>(width_), open_ ? kOpenHeight : kHeaderHeight);
  if (open_) {
    auto* text = new QPlainTextEdit(this);
    text->setGeometry(static_cast<int>(kInset), kHeaderHeight, static_cast<int>(width_ - 2 * kInset), kTextHeight);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFrameShape(QFrame::NoFrame);
    text->viewport()->setAutoFillBackground(false);
    text->setStyleSheet(QStringLiteral("background: transparent"));
    text->document()->setDocumentMargin(2);
    QTextCursor cursor(text->document());
    QTextCharFormat head;
    head.setFont(mono(QFont::DemiBold));
    head.setForeground(QColor(Theme::ink));
    QTextCharFormat rest;
    rest.setFont(mono(QFont::Normal));
    rest.setForeground(QColor(Theme::dim));
    const QString all = textOf(info);
    // textOf() puts a newline after the version, so one is found. The second insert starts with
    // that newline, which keeps the two parts on separate lines.
    const qsizetype cut = all.indexOf('\n');
    cursor.insertText(all.left(cut), head);
    cursor.insertText(all.mid(cut), rest);
    text->moveCursor(QTextCursor::End);
    text->show();
    // Laid out whole, then scrolled to the newest line at the left edge.
    text->ensureCursorVisible();
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    // Lines don't wrap, so following the cursor to the end of a long last line can scroll
    // sideways; this brings the line starts back.
    text->horizontalScrollBar()->setValue(0);
    body_ = text;
  }
  update();
}

void ReportArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  fillAndStroke(p, kCorner, QColor(Theme::card), QColor(hovering() ? Theme::lineHover : Theme::line));
  const QRect header(0, 0, width(), kHeaderHeight);
  p.save();
  p.setFont(Theme::font(11));
  p.setPen(QColor(Theme::dim));
  p.drawText(QRectF(10, 0, kTitleX - 10, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
             open_ ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
  // The heading, then the summary, on one line cut at its tail.
  const QFont titleFont = Theme::font(12, QFont::Medium);
  const QFont summaryFont = Theme::font(12);
  const QString title = kTitle + QStringLiteral("  ");
  // The title is served first and the summary gets what is left: at a width of 380 there is room
  // for 344, and a title 150 wide leaves 194. When the title fills the room, the summary is not
  // drawn.
  const qreal room = width() - kTitleX - kRightMargin;
  const qreal titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
  p.setFont(titleFont);
  p.setPen(QColor(Theme::ink));
  p.drawText(QRectF(kTitleX, header.top(), std::min(titleWidth, room), kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, room));
  if (titleWidth < room) {
    p.setFont(summaryFont);
    p.setPen(QColor(Theme::dim));
    const qreal left = room - titleWidth;
    p.drawText(QRectF(kTitleX + titleWidth, header.top(), left, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(summaryFont).elidedText(summary(), Qt::ElideRight, left));
  }
  p.restore();
}
