/*
 * Implements painted widgets on top of the base class Control, which keeps hover and
 * keyboard-focus flags and brings a left-button release and the accessibility press together in
 * one callback, onClick. Subclasses measure their text to set their size, change state in setters
 * that call update(), and look colours up again in paintEvent through the shared drawing helpers.
 * The widths computed when sizing and the x positions used when painting are two halves of one
 * layout, so they must change together. A factory installed by the first Control gives assistive
 * software an adapter that reads the virtual ax methods on demand.
 */
#include "ui/StyleControls.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int kChipHeight = 24;
constexpr int kControlHeight = 26;
// Half of kChipHeight, so the ends of a chip come out round.
constexpr qreal kChipRadius = 12;
constexpr qreal kControlRadius = 6;
constexpr qreal kKeyGap = 7;

// Strokes of 1.5 and wider get round ends and corners, which check marks and symbols need; thinner
// outlines keep Qt's default caps and joins.
QPen pen(const QColor& color, qreal width) {
  QPen p(color, width);
  if (width >= 1.5) {
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
  }
  return p;
}

// Multiplies the alpha the colour already has instead of replacing it: 0.5 applied to a colour of
// alpha 0.5 gives 0.25.
QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

int ceilWidth(qreal w) { return static_cast<int>(std::ceil(w)); }

// What assistive software sees of a control: its role, its title as name, a
// press action that clicks it, and a check box's value.
class ControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ControlAccessible(Control* control) : QAccessibleWidget(control, control->axRole()) {}

  // The unchecked cast holds because controlAccessibleFactory builds this adapter only for objects
  // that passed a qobject_cast to Control.
  Control* control() const { return static_cast<Control*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return control()->axTitle();
    return QAccessibleWidget::text(t);
  }

  QAccessible::Role role() const override { return control()->axRole(); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Matches the Qt::NoFocus policy set in the Control constructor.
    s.focusable = false;
    s.disabled = !control()->axEnabled();
    // Having a value is what makes a control checkable. An unavailable Toggle reports 0 here, so
    // it reads as unchecked whatever its stored state.
    if (const auto v = control()->axValue()) {
      s.checkable = true;
      s.checked = *v == 1;
    }
    if (control()->axRole() == QAccessible::ButtonMenu) s.hasPopup = true;
    return s;
  }

  QStringList actionNames() const override {
    QStringList names{pressAction()};
    if (control()->axValue()) names << toggleAction();
    return names;
  }

  // Press and toggle share one path into onClick. A Toggle with an unavailable reason ignores
  // both, because its own click handler returns early.
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) control()->axPress();
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The value interface is offered only by controls that have a value. The cast is needed
    // because that interface is a second base class, whose address can differ from `this`, and the
    // void* result loses the type.
    if (t == QAccessible::ValueInterface && control()->axValue()) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QVariant currentValue() const override { return control()->axValue().value_or(0); }
  // The value is read-only through this interface; changes go through the press and toggle
  // actions.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 1; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

// Qt asks installed factories about objects of many kinds, so anything that is not a Control must
// get nullptr to leave it to others. Qt's accessibility cache takes ownership of the returned
// adapter.
QAccessibleInterface* controlAccessibleFactory(const QString&, QObject* object) {
  if (auto* control = qobject_cast<Control*>(object)) return new ControlAccessible(control);
  return nullptr;
}

void installAccessibleFactory() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(controlAccessibleFactory); });
}

// The symbols of symbol buttons, drawn as strokes in a unit square.
QPainterPath symbolPath(const QString& symbol) {
  // An unknown name leaves the path empty, which SymbolButton uses to tell whether a symbol can be
  // drawn. Coordinates run from 0 to 1 with y growing downward.
  QPainterPath path;
  if (symbol == QStringLiteral("xmark")) {
    path.moveTo(0.2, 0.2);
    path.lineTo(0.8, 0.8);
    path.moveTo(0.8, 0.2);
    path.lineTo(0.2, 0.8);
  } else if (symbol == QStringLiteral("chevron.left")) {
    path.moveTo(0.65, 0.12);
    path.lineTo(0.3, 0.5);
    path.lineTo(0.65, 0.88);
  } else if (symbol == QStringLiteral("chevron.right")) {
    path.moveTo(0.35, 0.12);
    path.lineTo(0.7, 0.5);
    path.lineTo(0.35, 0.88);
  } else if (symbol == QStringLiteral("plus")) {
    path.moveTo(0.5, 0.15);
    path.lineTo(0.5, 0.85);
    path.moveTo(0.15, 0.5);
    path.lineTo(0.85, 0.5);
  }
  return path;
}

}  // namespace

// --- Box, MarkView ----------------------------------------------------------

Box::Box(const QRect& frame, const Theme::DynamicColor& fillColor, std::optional<Theme::DynamicColor> borderColor,
         qreal cornerRadius, QWidget* parent)
    : QWidget(parent), fill(fillColor), border(borderColor), radius(cornerRadius) {
  setGeometry(frame);
}

void Box::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A one-wide pen straddles its path, so the half-unit inset keeps the whole border inside the
  // widget: a box 100 wide strokes along 0.5 and 99.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(border ? pen(border->color(), 1) : QPen(Qt::NoPen));
  p.setBrush(fill.color());
  p.drawRoundedRect(r, radius, radius);
}

MarkView::MarkView(Theme::Mark mark, const QRect& frame, QWidget* parent) : QWidget(parent), mark_(mark) {
  setGeometry(frame);
}

void MarkView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The last argument says that y grows downward, as it does in widget coordinates.
  Theme::drawMark(p, mark_, QRectF(rect()), true);
}

// --- Control ------------------------------------------------------------------

Control::Control(QWidget* parent) : QWidget(parent) {
  installAccessibleFactory();
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  // Hover repaints come from setHovering through the enter and leave events, so Qt's automatic
  // hover updates are not needed, nor are move events without a pressed button.
  setAttribute(Qt::WA_Hover, false);
  setMouseTracking(false);
}

// Only stores the flag and repaints; Toggle and ActionButton draw the ring at the end of their
// paintEvent.
void Control::setKeyboardFocused(bool focused) {
  keyboardFocused_ = focused;
  update();
}

void Control::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  update();
}

// The test matters because onClick can be assigned an empty function, and calling an empty
// std::function throws.
void Control::axPress() {
  if (onClick) onClick();
}

QRectF Control::outlineRect() const { return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5); }

void Control::drawText(QPainter& p, const QString& text, qreal x, const QFont& font, const QColor& color,
                       qreal maxWidth) const {
  const QFontMetricsF fm(font);
  // The box is one unit wider than the measured advance to leave room for rounding. Text of
  // advance 80 with a maxWidth of 60 is elided to fit 60; with the default infinite maxWidth it is
  // never shortened.
  const qreal w = fm.horizontalAdvance(text);
  const qreal h = fm.height();
  const qreal width = std::min(w + 1, maxWidth);
  const QString shown = w + 1 > maxWidth ? fm.elidedText(text, Qt::ElideRight, width) : text;
  // The helpers save and restore the painter, so a paintEvent can mix them with its own pen and
  // brush without either side disturbing the other.
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRectF(x, (height() - h) / 2, width, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
  p.restore();
}

void Control::dot(QPainter& p, const QColor& color, qreal x, qreal size) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(x, (height() - size) / 2, size, size));
  p.restore();
}

void Control::drawKeyboardFocus(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  // Takes the highlight colour from the active palette group explicitly, so the ring does not
  // change with the window's activation.
  p.setPen(pen(palette().color(QPalette::Active, QPalette::Highlight), 2));
  // The two-wide pen on a path inset by 2 covers the band from 1 to 3 inside the edge, just within
  // the control's own outline.
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
  p.restore();
}

// Either colour may be absent: a primary ActionButton has no stroke, an unavailable Toggle no
// fill.
void Control::fillAndStroke(QPainter& p, qreal radius, const std::optional<QColor>& fill,
                            const std::optional<QColor>& stroke) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(stroke ? pen(*stroke, 1) : QPen(Qt::NoPen));
  p.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(outlineRect(), radius, radius);
  p.restore();
}

void Control::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void Control::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

// A right press without a handler goes to QWidget. Other presses are accepted so that they do not
// travel on to the parent widget.
void Control::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (onRightClick) {
      onRightClick(event);
      event->accept();
      return;
    }
    QWidget::mousePressEvent(event);
    return;
  }
  // Pressing shows nothing; only where the button comes up counts.
  event->accept();
}

void Control::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  // Qt sends the release to the widget that was pressed even when the pointer has left it, so this
  // test lets the user cancel by dragging off: on a chip 24 high, a release at y = 30 does
  // nothing.
  if (rect().contains(event->position().toPoint()) && onClick) onClick();
}

void Control::contextMenuEvent(QContextMenuEvent* event) {
  // The right click already went to `onRightClick`.
  if (onRightClick) {
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

void Control::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A repaint is enough here because these changes affect colours only; sizes come from text
  // measured in fixed fonts.
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
    case QEvent::ApplicationPaletteChange: update(); break;
    default: break;
  }
}

// --- Chip -----------------------------------------------------------------------

Chip::Chip(const QString& chipTitle, std::optional<Theme::DynamicColor> dot, QWidget* parent)
    : Control(parent), title(chipTitle), dotColor(dot) {
  const int tw = ceilWidth(Theme::textWidth(title, font()));
  // Must agree with the offsets in paintEvent. With a dot the text starts at 22 and keeps 10 free
  // on the right, hence 32; without one it is 10 on both sides, hence 20. A title 40 wide gives 72
  // or 60.
  resize(tw + (dotColor ? 32 : 20), kChipHeight);
}

QFont Chip::font() {
  // Built on the first call and then shared, so no font is created during static initialisation,
  // before the application object exists. The other font functions work the same way.
  static const QFont f = Theme::font(12, QFont::Normal);
  return f;
}

// Unlike Toggle, a chip does not flip itself when clicked and reports nothing: whoever handles
// onClick has to call this.
void Chip::setOn(bool on) {
  on_ = on;
  update();
}

// A lone plus sign says little when read aloud, so that one title gets a spoken name.
QString Chip::axTitle() const { return title == QStringLiteral("+") ? QStringLiteral("Add a tag") : title; }

void Chip::paintEvent(QPaintEvent*) {
  using namespace Theme;
  QPainter p(this);
  // Being on outranks hovering, so a chip that is on looks the same under the pointer.
  const QColor fillColor = on_ ? accent.color() : hovering() ? hover.color() : panel.color();
  const QColor strokeColor = on_ ? accent.color() : hovering() ? lineHover.color() : line2.color();
  fillAndStroke(p, kChipRadius, fillColor, strokeColor);
  if (dotColor) dot(p, on_ ? onAccent.color() : dotColor->color(), 10, 7);
  const QColor textColor = on_ ? onAccent.color() : hovering() ? ink.color() : dim.color();
  drawText(p, title, dotColor ? 22 : 10, font(), textColor);
}

// --- Toggle ---------------------------------------------------------------------

Toggle::Toggle(const QString& title, bool on, std::optional<QString> keyHint, QWidget* parent)
    : Control(parent), title_(title), on_(on), keyHint_(std::move(keyHint)) {
  resizeToFit();
  // The handler holds a guarded pointer, so a copy of it that outlives the toggle does nothing
  // instead of touching a destroyed object.
  QPointer<Toggle> weak(this);
  onClick = [weak] {
    // Mouse, accessibility and direct calls of onClick all pass this check. Replacing onClick on a
    // Toggle removes both the check and the flipping; to follow changes, set onChange instead.
    if (!weak || weak->unavailable_) return;
    weak->setOn(!weak->on_);
  };
}

QFont Toggle::font() {
  static const QFont f = Theme::font(12, QFont::Normal);
  return f;
}

QFont Toggle::keyFont() {
  static const QFont f = [] {
    QFont mono = Theme::monospacedFont(10.5, QFont::Normal);
    // Menlo steps in only if the preferred font resolves to no family and Menlo is installed; it
    // keeps the same point size.
    if (QFontInfo(mono).family().isEmpty() && QFontDatabase::families().contains(QStringLiteral("Menlo"))) {
      QFont menlo(QStringLiteral("Menlo"));
      menlo.setPointSizeF(mono.pointSizeF());
      return menlo;
    }
    return mono;
  }();
  return f;
}

void Toggle::resizeToFit() {
  // The title starts at 28 and has 8 free after it, hence 36. A title 60 wide gives 96, and a key
  // hint 20 wide adds 20 + 7 for a total of 123.
  int width = ceilWidth(Theme::textWidth(title_, font())) + 36;
  if (keyHint_) width += ceilWidth(Theme::textWidth(*keyHint_, keyFont()) + kKeyGap);
  resize(width, kControlHeight);
}

void Toggle::setTitle(const QString& title) {
  title_ = title;
  resizeToFit();
  update();
}

// The new value is stored before anyone is told, so listeners that read on() see it. A handler
// that calls setOn again re-enters this method, since equal values are not filtered out.
void Toggle::setOn(bool on) {
  on_ = on;
  update();
  QAccessible::State changed;
  // Marks which state has changed, not its new value, so it is true for switching off as well.
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
  if (onChange) onChange(on);
}

void Toggle::setKeyHint(std::optional<QString> hint) {
  keyHint_ = std::move(hint);
  resizeToFit();
  update();
}

// The stored on_ value survives, so clearing the reason brings the earlier state back. An empty
// but present reason still disables the toggle, only without a tooltip.
void Toggle::setUnavailable(std::optional<QString> reason) {
  unavailable_ = std::move(reason);
  setToolTip(unavailable_.value_or(QString()));
  setCursor(unavailable_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
  update();
}

void Toggle::paintEvent(QPaintEvent*) {
  using namespace Theme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal squareTop = (height() - 12) / 2.0;
  // Insetting by half of the 1.5 pen keeps the square's outer edge at exactly 12 by 12. At height
  // 26 squareTop is 7, and the path runs from 9.75 to 20.25 across.
  const QRectF box = QRectF(9, squareTop, 12, 12).adjusted(0.75, 0.75, -0.75, -0.75);

  // The unavailable look ignores on_, hovering and the key hint, in line with axValue reporting 0.
  if (unavailable_) {
    fillAndStroke(p, kControlRadius, std::nullopt, withAlpha(line2.color(), 0.5));
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(withAlpha(faint.color(), 0.5), 1.5));
    p.drawRoundedRect(box, 2.5, 2.5);
    drawText(p, title_, 28, font(), faint.color());
  } else {
    fillAndStroke(p, kControlRadius, hovering() ? hover.color() : panel.color(), line2.color());
    if (on_) {
      p.setPen(pen(accent.color(), 1.5));
      p.setBrush(tint.color());
      p.drawRoundedRect(box, 2.5, 2.5);
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(accent.color(), 1.75));
      // The tick deliberately overshoots the square: it ends at x = 11 + 0.92 * 13 = 22.96, past
      // the square's edge at 21 but short of the title at 28.
      p.drawPath(Theme::tick(QRectF(11, squareTop - 1, 13, 11), true));
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(hovering() ? dim.color() : faint.color(), 1.5));
      p.drawRoundedRect(box, 2.5, 2.5);
    }
    drawText(p, title_, 28, font(), on_ ? ink.color() : dim.color());
    if (keyHint_) {
      drawText(p, *keyHint_, 28 + textWidth(title_, font()) + kKeyGap, keyFont(), faint.color());
    }
  }
  if (keyboardFocused()) drawKeyboardFocus(p);
}

// --- ProjectChip ----------------------------------------------------------------

ProjectChip::ProjectChip(QWidget* parent) : Control(parent) { resize(160, kControlHeight); }

QFont ProjectChip::font() {
  static const QFont f = Theme::font(12, QFont::Medium);
  return f;
}

QFont ProjectChip::small() {
  static const QFont f = Theme::font(12, QFont::Normal);
  return f;
}

void ProjectChip::set(const QString& name, std::optional<QString> id, const QString& count) {
  name_ = name;
  id_ = std::move(id);
  count_ = count;
  // 30 is a margin of 8, the 16-wide tile and a gap of 6; 24 is reserved for the chevron. A name
  // 100 wide with an id and a count 20 wide gives 30 + 100 + 24 + 28 = 182.
  qreal width = (id_ ? 30 : 8) + Theme::textWidth(name_, font()) + 24;
  if (!count_.isEmpty()) width += Theme::textWidth(count_, small()) + 8;
  resize(std::min(kMaxWidth, ceilWidth(width)), height());
  update();
}

void ProjectChip::paintEvent(QPaintEvent*) {
  using namespace Theme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Without an id the outline turns to the accent colour and the name is dimmed, which sets an
  // unchosen project apart.
  fillAndStroke(p, kControlRadius, hovering() ? hover.color() : panel.color(),
                id_ ? line2.color() : accent.color());
  const qreal textX = id_ ? 30 : 8;
  if (id_) drawProjectTile(p, name_, id_, QRectF(8, (height() - 16) / 2.0, 16, 16));
  const qreal countRoom = count_.isEmpty() ? 0 : textWidth(count_, small()) + 8;
  // When the width is capped, the name gives way and the count stays whole. At 260 wide with an id
  // and a count of 20, the name gets 260 - 30 - 24 - 28 = 178, and the count then runs from 216 to
  // 236, right up to the chevron's space.
  const qreal room = width() - textX - 24 - countRoom;
  drawText(p, name_, textX, font(), id_ ? ink.color() : dim.color(), room);
  if (!count_.isEmpty()) {
    drawText(p, count_, textX + std::min(room, textWidth(name_, font())) + 8, small(), faint.color());
  }
  // The chevron spans 3.5 to each side of this point, so it stays within the 24 reserved at the
  // right.
  const qreal r = width() - 13;
  const qreal m = height() / 2.0;
  QPainterPath chevron;
  chevron.moveTo(r - 3.5, m - 1.5);
  chevron.lineTo(r, m + 2);
  chevron.lineTo(r + 3.5, m - 1.5);
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(hovering() ? ink.color() : dim.color(), 1.5));
  p.drawPath(chevron);
}

// --- ActionButton ---------------------------------------------------------------

ActionButton::ActionButton(const QString& title, bool isPrimary, std::function<void()> action, QWidget* parent)
    : Control(parent), primary(isPrimary), title_(title) {
  // An empty action replaces the default no-op, which is why the click paths test onClick first.
  onClick = std::move(action);
  resize(sizeHint());
}

QFont ActionButton::font() {
  static const QFont f = Theme::font(12, QFont::Medium);
  return f;
}

QSize ActionButton::sizeHint() const {
  return QSize(ceilWidth(Theme::textWidth(title_, font())) + 24, kControlHeight);
}

void ActionButton::setTitle(const QString& title) {
  title_ = title;
  update();
}

// There are three states: no key gives the plain look, an empty key the recording look without a
// hint, and a non-empty key the recording look with the hint after the title. The 44 is the
// title's start at 30 plus 14 after it.
void ActionButton::setRecKey(std::optional<QString> key) {
  recKey_ = std::move(key);
  int width = ceilWidth(Theme::textWidth(title_, font())) + 44;
  if (recKey_ && !recKey_->isEmpty()) width += ceilWidth(Theme::textWidth(*recKey_, Toggle::keyFont()) + kKeyGap);
  resize(width, height());
  update();
}

void ActionButton::paintEvent(QPaintEvent*) {
  using namespace Theme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (recKey_) {
    fillAndStroke(p, kControlRadius, hovering() ? hover.color() : panel.color(), line2.color());
    // The ring fills the outer 1.5 of the sign and the disc, inset by 3.5, is 6 wide, leaving a
    // gap of 2 between them. The pen is switched off for the disc, as it would otherwise grow into
    // that gap.
    const QRectF sign(9, (height() - 13) / 2.0, 13, 13);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(red.color(), 1.5));
    p.drawEllipse(sign.adjusted(0.75, 0.75, -0.75, -0.75));
    p.setPen(Qt::NoPen);
    p.setBrush(red.color());
    p.drawEllipse(sign.adjusted(3.5, 3.5, -3.5, -3.5));
    drawText(p, title_, 30, Toggle::font(), ink.color());
    if (!recKey_->isEmpty()) {
      drawText(p, *recKey_, 30 + textWidth(title_, Toggle::font()) + kKeyGap, Toggle::keyFont(), faint.color());
    }
  } else {
    if (primary) {
      fillAndStroke(p, kControlRadius, hovering() ? accentHover.color() : accent.color(), std::nullopt);
    } else {
      fillAndStroke(p, kControlRadius, hovering() ? hover.color() : panel.color(), line2.color());
    }
    const qreal tw = textWidth(title_, font());
    drawText(p, title_, (width() - tw) / 2, font(), primary ? onAccent.color() : ink.color());
  }
  if (keyboardFocused()) drawKeyboardFocus(p);
}

// --- SymbolButton ---------------------------------------------------------------

SymbolButton::SymbolButton(const QString& symbolName, const QString& labelText, QWidget* parent)
    : Control(parent), symbol(symbolName), label(labelText) {
  // The label never changes, so the tooltip is set once. No size is set here; that is left to
  // whoever places the button.
  setToolTip(label);
}

// Asks the same function that paintEvent draws from, so a symbol added to symbolPath is known to
// both.
bool SymbolButton::hasSymbol(const QString& symbol) { return !symbolPath(symbol).isEmpty(); }

void SymbolButton::paintEvent(QPaintEvent*) {
  using namespace Theme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering()) {
    p.setPen(Qt::NoPen);
    p.setBrush(hover.color());
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 6, -2, -6), 6, 6);
  }
  const QPainterPath unit = symbolPath(symbol);
  // An unknown symbol shows nothing but the hover background.
  if (unit.isEmpty()) return;
  // A 13-point symbol, semibold, centred.
  constexpr qreal kSymbol = 10;
  QTransform place;
  // Points are scaled first and moved second, the reverse of the call order. In a 26 by 26 button
  // the offset is 8, so the unit centre (0.5, 0.5) lands on (13, 13).
  place.translate((width() - kSymbol) / 2, (height() - kSymbol) / 2);
  place.scale(kSymbol, kSymbol);
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(hovering() ? ink.color() : dim.color(), 1.75));
  // Mapping the path rather than scaling the painter keeps the pen at 1.75; a scaled painter would
  // draw it ten times as wide.
  p.drawPath(place.map(unit));
}
