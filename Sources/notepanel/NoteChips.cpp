/*
 * Draws the note panel's small chips, its text link and the icons for priorities and statuses.
 * Each control's setter stores the value, resizes the control to its label and asks for a repaint;
 * paintEvent() then gets its colours from chipLook() and draws with the shared helpers. Width and
 * painting use the same font() and the same insets, so a change to one needs the other changed
 * too.
 */
#include "notepanel/NoteChips.h"
#include "records/BoardRecords.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {
constexpr int kChipHeight = 24;
constexpr int kLinkHeight = 20;

// Rounded up, since a width cut down to whole pixels could make the label elide.
int widthOf(const QString& text, const QFont& font) { return static_cast<int>(std::ceil(Theme::textWidth(text, font))); }

void paintChip(QPainter& p, const QRect& bounds, const NoteChipLook& look) {
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the 1 pixel outline falls on whole pixels and isn't cut off at the
  // widget's edge. The radius of 12 is half of kChipHeight, which makes the ends round.
  const QRectF r = QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 12, 12);
  p.fillPath(path, look.fill);
  p.setPen(QPen(look.stroke, 1));
  p.drawPath(path);
}

void paintLabel(QPainter& p, const QRect& bounds, const QString& text, const QFont& font, const QColor& color, qreal x) {
  p.setFont(font);
  p.setPen(color);
  const QFontMetricsF fm(font);
  // `x` is the left inset and 4 stay free at the right. A chip of label width + 20 with x 10
  // leaves the label's width + 6, so it is elided only when the chip is narrower than its setter
  // makes it.
  const qreal room = bounds.width() - x - 4;
  const QString shown = fm.elidedText(text, Qt::ElideRight, room);
  const qreal y = (bounds.height() - fm.height()) / 2;
  p.drawText(QRectF(x, y, fm.horizontalAdvance(shown) + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
}  // namespace

const QStringList& priorityNames() {
  return BS::priorities();
}

QString priorityLabel(int p) {
  // Priority 0 and numbers outside the list show the generic word, so the index below is in range.
  if (p <= 0 || p >= priorityNames().size()) return QStringLiteral("Priority");
  return priorityNames()[p];
}

// A status or attach chip that is on takes the accent colours whether hovered or not. The priority
// chip never does: having a priority only darkens its label.
NoteChipLook chipLook(ChipKind kind, bool hovering, bool on, bool hasPriority) {
  if (on && kind != ChipKind::prio) return {Theme::accent, Theme::accent, Theme::onAccent};
  NoteChipLook look{hovering ? QColor(Theme::hover) : QColor(Theme::panel),
                hovering ? QColor(Theme::lineHover) : QColor(Theme::line2),
                hovering ? QColor(Theme::ink) : QColor(Theme::dim)};
  if (kind == ChipKind::prio) {
    if (hasPriority) look.label = Theme::ink;
    else look.label = hovering ? QColor(Theme::dim) : QColor(Theme::faint);
  }
  return look;
}

void drawPriorityGlyph(QPainter& p, int priority, QPointF origin) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The glyph stays within 22 × 14 from `origin`; PrioChip and priorityIcon() rely on that size.
  if (priority == 1) {
    // Urgent: an exclamation mark in a filled square.
    const QRectF r(origin.x() + 4, origin.y() + 0.5, 13, 13);
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    p.fillPath(path, QColor(Theme::orange));
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(r.center().x(), r.top() + 3), QPointF(r.center().x(), r.top() + 8));
    // With the round cap a single point becomes a dot as wide as the stroke.
    p.drawPoint(QPointF(r.center().x(), r.top() + 10.5));
  } else {
    // High, medium and low: three bars, as many filled as the priority is high.
    const int filled = priority == 2 ? 3 : priority == 3 ? 2 : priority == 4 ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
      // The bars are 5, 8 and 11 high and stand on one baseline, 13 below the origin.
      const qreal h = 5 + i * 3;
      const QRectF bar(origin.x() + 5 + i * 4.5, origin.y() + 13 - h, 3, h);
      p.fillRect(bar, i < filled ? QColor(Theme::ink) : QColor(Theme::line));
    }
  }
  p.restore();
}

QIcon priorityIcon(int priority) {
  // 44 × 28 pixels at ratio 2 give a 22 × 14 icon that stays sharp on dense screens.
  QPixmap pixmap(44, 28);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  drawPriorityGlyph(p, priority, {0, 0});
  return QIcon(pixmap);
}

QIcon statusIcon(const QString& status) {
  QPixmap pixmap(28, 28);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1.5, 1.5, 11, 11);
  QColor c = Theme::dim;
  if (status == QLatin1String("backlog")) c = Theme::faint;
  else if (status == QLatin1String("review")) c = Theme::amber;
  else if (status == QLatin1String("progress") || status == QLatin1String("doing")) c = Theme::blue;
  p.setPen(QPen(c, 1.5, status == QLatin1String("backlog") ? Qt::DotLine : Qt::SolidLine));
  p.drawEllipse(r);
  if (status == QLatin1String("review")) {
    QPainterPath half;
    half.moveTo(r.center());
    // From the top (90°) clockwise by 180°, which fills the right half of the ring.
    half.arcTo(r.adjusted(2, 2, -2, -2), 90, -180);
    p.fillPath(half, c);
  }
  return QIcon(pixmap);
}

// --- PrioChip ---

PrioChip::PrioChip(QWidget* parent) : Control(parent) { resize(100, kChipHeight); }

QFont PrioChip::font() {
  // Made at the first call and then shared, so measuring and painting use the same font.
  static const QFont f = Theme::font(12);
  return f;
}

int PrioChip::widthFor(int p) { return widthOf(priorityLabel(p), font()) + (p == 0 ? 20 : 40); }

void PrioChip::setP(int p) {
  // Clamped so that the label and the glyph get a priority they know: 7 becomes 4, -1 becomes 0.
  p_ = std::clamp(p, 0, 4);
  resize(widthFor(p_), kChipHeight);
  update();
}

QString PrioChip::axTitle() const {
  return p_ == 0 ? QStringLiteral("Priority: none") : QStringLiteral("Priority: ") + priorityLabel(p_);
}

void PrioChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NoteChipLook look = chipLook(ChipKind::prio, hovering(), false, p_ != 0);
  paintChip(p, rect(), look);
  // The glyph covers x 6 to 28 and the label starts at 30; without a priority the label moves to
  // 10. widthFor() adds 40 or 20 to match.
  if (p_ != 0) drawPriorityGlyph(p, p_, QPointF(6, (height() - 14) / 2.0));
  paintLabel(p, rect(), priorityLabel(p_), font(), look.label, p_ != 0 ? 30 : 10);
}

// --- StatusChip ---

StatusChip::StatusChip(QWidget* parent) : Control(parent) { resize(64, kChipHeight); }

QFont StatusChip::font() {
  static const QFont f = Theme::font(12);
  return f;
}

int StatusChip::chipWidth() { return widthOf(QStringLiteral("Backlog"), font()) + 20; }

void StatusChip::setStatus(const QString& status) {
  status_ = status;
  // The width doesn't depend on the status; the call replaces the constructor's provisional 64.
  resize(chipWidth(), kChipHeight);
  update();
}

QString StatusChip::axTitle() const {
  return status_ == QLatin1String("backlog") ? QStringLiteral("Save to Backlog: on") : QStringLiteral("Save to Backlog: off");
}

void StatusChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Only "backlog" turns the chip on; any other status looks off.
  const NoteChipLook look = chipLook(ChipKind::status, hovering(), status_ == QLatin1String("backlog"), false);
  paintChip(p, rect(), look);
  paintLabel(p, rect(), QStringLiteral("Backlog"), font(), look.label, 10);
}

// --- AttachChip ---

AttachChip::AttachChip(QWidget* parent) : Control(parent) { resize(64, kChipHeight); }

QFont AttachChip::font() {
  static const QFont f = Theme::font(12);
  return f;
}

QString AttachChip::titleFor(const std::optional<int>& id) {
  return id ? QStringLiteral("\u21B3 KESP-%1").arg(*id) : QStringLiteral("Attach");
}

void AttachChip::setTargetId(std::optional<int> id) {
  // Stored before measuring, because title() reads it.
  targetId_ = id;
  resize(widthOf(title(), font()) + 20, kChipHeight);
  update();
}

QString AttachChip::axTitle() const {
  return targetId_ ? QStringLiteral("Attach to KESP-%1").arg(*targetId_) : QStringLiteral("Attach to existing kesp");
}

void AttachChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NoteChipLook look = chipLook(ChipKind::attach, hovering(), targetId_.has_value(), false);
  paintChip(p, rect(), look);
  paintLabel(p, rect(), title(), font(), look.label, 10);
}

// --- TextLink ---

TextLink::TextLink(const QString& title, QWidget* parent) : Control(parent) { setTitle(title); }

QFont TextLink::font() {
  static const QFont f = Theme::font(11.5);
  return f;
}

void TextLink::setTitle(const QString& title) {
  title_ = title;
  // 2 on each side of the text; paintEvent() starts at x 2 to match.
  resize(widthOf(title_, font()) + 4, kLinkHeight);
  update();
}

void TextLink::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  // An underline doesn't change the text's width, so the link keeps its size under the pointer.
  f.setUnderline(hovering());
  p.setFont(f);
  p.setPen(hovering() ? QColor(Theme::dim) : QColor(Theme::faint));
  const QFontMetricsF fm(f);
  p.drawText(QRectF(2, (height() - fm.height()) / 2, width() - 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
}
