/*
 * Builds, measures and paints the chips, pills, key caps, buttons and pulsing rings of the board.
 * A chip starts as a `ChipLook` from one of the builder functions; `chipSize` and `paintChip` then
 * read the same padding, dot and font, so a rectangle of the measured size holds the painted text.
 * The rings share one look, a function of a phase from 0 to 1, which reaches it in two ways:
 * `SpotPulse` hands the phase to a view that paints its own ring, while `SpotRing` is a widget
 * with its own animation. `AnchorKey` and `SpotRing` both follow another widget by filtering its
 * events.
 */
#include "board/window/BoardMarksChips.h"

#include "records/BoardRecords.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr qreal kTagDot = 7;
constexpr qreal kPillDot = 8;
// Also the ground of the verdict pill, so a change here shows in both the owner chip and the pill.
constexpr qreal kOwnerFill = 0.14;
constexpr qreal kOwnerOutline = 0.35;

// Replaces the alpha the colour came with; the two are not multiplied.
QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QPainterPath capsule(const QRectF& r) {
  QPainterPath path;
  const qreal radius = r.height() / 2;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPen hairline(const QColor& color) {
  QPen pen(color, 1);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

}  // namespace

// The tag's colour shows in the dot alone; text, fill and outline are the same for all tags.
ChipLook tagChip(const QString& tag, bool small) {
  ChipLook look;
  look.text = tag;
  look.font = Theme::font(small ? 11 : 12);
  look.padH = small ? 7 : 8;
  look.padV = small ? 1 : 2;
  look.dot = QColor(BC::tag(tag));
  look.dotSize = kTagDot;
  look.textColor = Theme::dim;
  look.fill = Theme::field;
  look.outline = QColor(BC::line2);
  return look;
}

// One colour, looked up as for a tag, gives the dot in full, the ground at 0.14 and the outline at
// 0.35, so an owner's chip stays in one hue.
ChipLook ownerChip(const QString& name, bool small) {
  const QColor color = BC::tag(name);
  ChipLook look;
  look.text = name;
  look.font = Theme::font(small ? 11 : 12, QFont::Medium);
  look.padH = small ? 7 : 9;
  look.padV = small ? 1.5 : 3;
  look.dot = color;
  look.dotSize = kTagDot;
  look.textColor = Theme::ink;
  look.fill = withAlpha(color, kOwnerFill);
  look.outline = withAlpha(color, kOwnerOutline);
  return look;
}

ChipLook plainChip(const QString& text, bool small) {
  ChipLook look;
  look.text = text;
  look.font = Theme::font(small ? 11 : 12);
  look.padH = small ? 7 : 8;
  look.padV = small ? 1 : 2;
  look.textColor = Theme::dim;
  look.fill = Theme::field;
  look.outline = QColor(BC::line2);
  return look;
}

// The colour is looked up by the verdict key, not by the label shown. `outline` stays unset, so
// `paintChip` strokes no edge.
ChipLook verdictPill(const QString& verdict) {
  const QColor color = BC::verdict(verdict);
  ChipLook look;
  look.text = BS::verdicts().value(verdict, verdict);
  look.font = Theme::font(11.5, QFont::DemiBold);
  look.padH = 8;
  look.padV = 1;
  look.dot = color;
  look.dotSize = kPillDot;
  look.textColor = color;
  look.fill = withAlpha(color, kOwnerFill);
  look.elide = false;
  return look;
}

namespace {
// A chip's text width by font and text. Every card and row of a layout asks
// for its chips' sizes, their texts repeat (tags, areas), and measuring text
// is the dear part. Past the bound the cache starts over.
qreal chipTextWidth(const QFont& font, const QString& text) {
  // Shared by all calls and not locked, so chips must be measured from one thread. The font is
  // part of the key because the same tag is wider at 12 than at 11.
  static QHash<std::pair<QFont, QString>, qreal> widths;
  constexpr qsizetype kWidthsKept = 4096;
  const std::pair<QFont, QString> key(font, text);
  if (const auto it = widths.constFind(key); it != widths.cend()) return *it;
  // Clearing comes before the insert, so the table never holds more than 4096 widths.
  if (widths.size() >= kWidthsKept) widths.clear();
  return *widths.insert(key, QFontMetricsF(font).horizontalAdvance(text));
}
}  // namespace

// For a small tag chip with text 30.4 wide: 14 of padding, 30.4 of text and 7 + 5 for dot and gap
// make 56.4, rounded up to 57. Rounding up matters: rounding down would leave the text short of
// room and `paintChip` would cut it. The height takes the taller of text line and dot.
QSizeF chipSize(const ChipLook& look) {
  const QFontMetricsF fm(look.font);
  qreal w = 2 * look.padH + chipTextWidth(look.font, look.text);
  if (look.dot) w += look.dotSize + kChipDotGap;
  const qreal h = std::max(fm.height(), look.dot ? look.dotSize : 0.0) + 2 * look.padV;
  return QSizeF(std::ceil(w), std::ceil(h));
}

void paintChip(QPainter& p, const QRectF& rect, const ChipLook& look) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = capsule(rect);
  p.fillPath(shape, look.fill);
  // The pen is 1 wide and centred on its path, so the path moves in by half of that to keep the
  // whole outline inside `rect`.
  if (look.outline) p.strokePath(capsule(rect.adjusted(0.5, 0.5, -0.5, -0.5)), hairline(*look.outline));
  qreal x = rect.left() + look.padH;
  if (look.dot) {
    BoardMarks::paintDot(p, QRectF(x, rect.top(), look.dotSize, rect.height()), *look.dot, look.dotSize);
    x += look.dotSize + kChipDotGap;
  }
  const QFontMetricsF fm(look.font);
  // What is left between the dot and the right padding, held at 0 when the rectangle is narrower
  // than the padding and dot.
  const qreal room = std::max<qreal>(0, rect.right() - look.padH - x);
  const QString text = look.elide ? fm.elidedText(look.text, Qt::ElideRight, room) : look.text;
  p.setFont(look.font);
  p.setPen(look.textColor);
  // `drawText` at a point takes the baseline, not the top. In a rectangle from 0 to 20 with a font
  // of height 14 and ascent 11, the line starts at 3 and the baseline is 14.
  const qreal baseline = rect.center().y() - fm.height() / 2 + fm.ascent();
  p.drawText(QPointF(x, baseline), text);
  p.restore();
}

namespace {
QFont kbdFont() { return BoardMarks::monoFont(10.5); }
constexpr qreal kKbdPadH = 4;
constexpr qreal kKbdPadV = 0.5;
constexpr qreal kKbdRadius = 4;
}  // namespace

QSizeF kbdSize(const QString& key) {
  const QFontMetricsF fm(kbdFont());
  return QSizeF(std::ceil(fm.horizontalAdvance(key) + 2 * kKbdPadH), std::ceil(fm.height() + 2 * kKbdPadV));
}

void paintKbd(QPainter& p, const QRectF& rect, const QString& key) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath cap;
  cap.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kKbdRadius, kKbdRadius);
  p.fillPath(cap, QColor(Theme::field));
  p.strokePath(cap, hairline(BC::line2));
  p.setFont(kbdFont());
  p.setPen(QColor(Theme::dim));
  p.drawText(rect, Qt::AlignCenter, key);
  p.restore();
}

// --- PenButton -----------------------------------------------------------------------

PenButton::Colors PenButton::colors(Style style, bool hover) {
  switch (style) {
    case Style::primary:
      return {Theme::onAccent, hover ? Theme::accentHover : Theme::accent, Theme::accent};
    case Style::ok:
      return {BC::onOk, Theme::ok, Theme::ok};
    case Style::bad:
      return {hover ? Theme::red : Theme::ink, hover ? Theme::hover : Theme::field, hover ? Theme::red : BC::line2};
    case Style::plain:
      // Plain shares the return after the switch, which also gives a value for anything outside
      // the enum.
      break;
  }
  return {Theme::ink, hover ? Theme::hover : Theme::field, BC::line2};
}

// When both flags are set, small wins.
QFont PenButton::font(bool small, bool large) { return Theme::font(small ? 12 : large ? 14 : 13, QFont::Medium); }

QSizeF PenButton::padding(bool small, bool large) {
  // Small changes just the vertical padding: 10 by 3 for small, 10 by 5 for normal, 14 by 8 for
  // large.
  return QSizeF(large ? 14 : 10, small ? 3 : large ? 8 : 5);
}

QSizeF PenButton::labelSize(const QString& title, bool small, bool large) {
  const QFontMetricsF fm(font(small, large));
  const QSizeF pad = padding(small, large);
  return QSizeF(std::ceil(fm.horizontalAdvance(title) + 2 * pad.width()), std::ceil(fm.height() + 2 * pad.height()));
}

PenButton::PenButton(const QString& title_, Style style_, bool small_, bool large_, std::function<void()> action,
                     QWidget* parent)
    : Control(parent), title(title_), style(style_), small(small_), large(large_) {
  onClick = std::move(action);
  setToolTip(QString());
  // A small button stretches over the width it is offered.
  setSizePolicy(small ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Must follow the initialiser list, since the size hint reads `title`, `small` and `large`.
  resize(sizeHint());
}

// `labelSize` has already rounded up to whole numbers, so `toSize` loses nothing.
QSize PenButton::sizeHint() const { return labelSize(title, small, large).toSize(); }

void PenButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Colors c = colors(style, hovering());
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(shape, QColor(c.bg));
  p.strokePath(shape, hairline(c.border));
  p.setFont(font(small, large));
  p.setPen(QColor(c.fg));
  p.drawText(QRectF(rect()), Qt::AlignCenter, title);
  // Drawn last so that the button's ground does not cover it.
  if (keyboardFocused()) drawKeyboardFocus(p);
}

// --- AnchorKey ---------------------------------------------------------------------------

AnchorKey::AnchorKey(QObject* owner, BoardAnchors* table, QString key_, QWidget* view)
    : QObject(view), key(std::move(key_)), owner_(owner), table_(table), view_(view) {
  view->installEventFilter(this);
  // A view already on screen has had its show event, so its frame is recorded here; a hidden one
  // is recorded when it is shown.
  if (view->isVisible()) record();
}

// A second frame under the same key replaces the first.
void AnchorKey::store(BoardAnchors& table, const QString& key, const QRectF& frameInContent) {
  table.insert(key, frameInContent);
}

QRectF AnchorKey::frameInContent(const QWidget* view) {
  const QWidget* top = view->window();
  const QPoint origin = view->mapTo(top, QPoint(0, 0));
  return QRectF(QPointF(origin), QSizeF(view->size()));
}

bool AnchorKey::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    record();
  }
  // The event is watched, not consumed, so the view still handles it.
  return false;
}

void AnchorKey::record() {
  // `table_` is a plain pointer and cannot tell when the table goes, whereas `owner_` becomes null
  // with its object. The table must therefore live as long as its owner.
  if (!owner_ || !table_ || !view_) return;
  store(*table_, key, frameInContent(view_));
}

// --- SpotRing ------------------------------------------------------------------------------

namespace SpotRingLook {

namespace {
constexpr qreal kSideInset = 6;
constexpr qreal kEndInset = 3;
constexpr qreal kLineWidth = 2;
constexpr qreal kRestOpacity = 0.45;
constexpr qreal kRestFill = 0.03;
constexpr qreal kOnFill = 0.1;
}  // namespace

// A view of 100 x 40 gives 88 x 34 without an inset. A negative inset grows the ring: -3 gives 106
// x 46.
QRectF ringRect(const QRectF& view, std::optional<qreal> inset) {
  if (inset) return view.adjusted(*inset, *inset, -*inset, -*inset);
  return view.adjusted(kSideInset, kEndInset, -kSideInset, -kEndInset);
}

// Folds time into a rise of 0.8 s and a fall of 0.8 s, then smooths it with a cosine. At 1.2 s the
// fall is half done, (1.6 - 1.2) / 0.8 = 0.5, and the phase is 0.5; at 0.8 s it is 1. Negative or
// non-finite times give the resting phase.
qreal phaseAt(qreal seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  const qreal cycle = std::fmod(seconds, 2 * kPulseSeconds);
  const qreal half = cycle < kPulseSeconds ? cycle / kPulseSeconds : (2 * kPulseSeconds - cycle) / kPulseSeconds;
  return 0.5 - 0.5 * std::cos(M_PI * half);
}

void paint(QPainter& p, const QRectF& view, qreal radius, std::optional<qreal> inset, qreal phase) {
  phase = std::clamp<qreal>(phase, 0, 1);
  const QRectF r = ringRect(view, inset);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The opacity applies to fill and line alike, on top of the fill's own alpha. At phase 0.5 the
  // opacity is 0.725 and the fill's alpha 0.065.
  p.setOpacity(kRestOpacity + (1 - kRestOpacity) * phase);
  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);
  p.fillPath(shape, withAlpha(Theme::accent, kRestFill + (kOnFill - kRestFill) * phase));
  p.strokePath(shape, QPen(QColor(Theme::accent), kLineWidth));
  p.restore();
}

}  // namespace SpotRingLook

SpotPulse::SpotPulse(QObject* parent) : QObject(parent) {
  timer_.setInterval(33);
  connect(&timer_, &QTimer::timeout, this, &SpotPulse::tick);
}

// One clock for all pulses, returned by reference so that a caller can assign to it.
std::function<qint64()>& SpotPulse::clock() {
  static std::function<qint64()> c;
  return c;
}

namespace {
qint64 pulseNow() {
  if (SpotPulse::clock()) return SpotPulse::clock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

qreal SpotPulse::phase(const QWidget* view, qint64 id, const QRectF& area) {
  QWidget* target = const_cast<QWidget*>(view);
  // The rows are painted on the viewport, so that is the widget to repaint and to compare with the
  // next call's.
  if (auto* scroll = qobject_cast<QAbstractScrollArea*>(target)) target = scroll->viewport();
  // A stopped timer, another kesp or another view starts the pulse from rest. Otherwise `started_`
  // is kept, so repeated paints move along the same pulse.
  if (!timer_.isActive() || id != id_ || target != view_) {
    started_ = pulseNow();
    id_ = id;
    view_ = target;
    missed_ = 0;
    if (target) timer_.start();
  }
  // Tells the next tick that the ring was painted, which keeps the pulse alive.
  asked_ = true;
  // A ring with a negative inset reaches a few points past the area.
  area_ = area.toAlignedRect().adjusted(-8, -8, 8, 8);
  return SpotRingLook::phaseAt(static_cast<qreal>(pulseNow() - started_) / 1000);
}

void SpotPulse::tick() {
  // A busy window may paint a tick late; only a few ticks without a paint of
  // the ring mean it is gone.
  if (!view_ || !view_->isVisible() || (!asked_ && ++missed_ >= 3)) {
    timer_.stop();
    return;
  }
  // A repaint has already been asked for and not yet answered, so no second one is sent.
  if (!asked_) return;
  // Cleared before the update, so that the paint it causes can set it again.
  asked_ = false;
  missed_ = 0;
  view_->update(area_);
}

// `target` must not be null, as its parent becomes the ring's parent.
SpotRing::SpotRing(qreal radius_, std::optional<qreal> inset_, QWidget* target)
    : QWidget(target->parentWidget()), radius(radius_), inset(inset_), target_(target),
      pulse_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  target->installEventFilter(this);
  // The pulse starts afresh each time a ring is made, resting at first.
  pulse_->setStartValue(0.0);
  pulse_->setEndValue(1.0);
  // One loop covers the rise and the fall, 1600 ms. The value runs evenly from 0 to 1 and is
  // turned back into seconds for `phaseAt`: 0.75 becomes 1.2 s, phase 0.5.
  pulse_->setDuration(static_cast<int>(SpotRingLook::kPulseSeconds * 2000));
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = SpotRingLook::phaseAt(v.toDouble() * 2 * SpotRingLook::kPulseSeconds);
    update();
  });
  pulse_->start();
  follow();
  show();
  raise();
}

void SpotRing::follow() {
  if (!target_) return;
  const qreal out = inset ? std::max<qreal>(0, -*inset) : 0;
  // The extra 1 is the outer half of the ring's line, which is 2 wide. With an inset of -3 the
  // margin is 4, just enough for the ring; a smaller one would clip it.
  const int margin = static_cast<int>(std::ceil(out)) + 1;
  setGeometry(target_->geometry().adjusted(-margin, -margin, margin, margin));
  setVisible(target_->isVisible());
}

bool SpotRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                             event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    follow();
  }
  return false;
}

void SpotRing::paintEvent(QPaintEvent*) {
  if (!target_) return;
  QPainter p(this);
  // Both geometries are in the shared parent's coordinates, so their difference is the target's
  // place inside the ring, the margin set by `follow`.
  const QRectF view(QPointF(target_->geometry().topLeft() - geometry().topLeft()), QSizeF(target_->size()));
  SpotRingLook::paint(p, view, radius, inset, phase_);
}
