/*
 * Small painted widgets from which a page is assembled: a card, text views, buttons and a picture
 * view. Theme colours are turned into a QColor while painting, so a repaint is enough to follow a
 * change of appearance. The buttons store their action in `onClick` and fix their size in the
 * constructor. `BreakingText` and `Shot` work out their height from their width, and their resize
 * handlers then fix the widget to that height. `Shot` repeats this when its image loader reports a
 * change, because the picture's proportions are known only then.
 */
#include "board/window/BoardDetailViews.h"

#include "board/window/BoardMarks.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

using BoardMarks::monoFont;

namespace {
constexpr qreal kCardRadius = 12;
constexpr qreal kShotRadius = 10;
constexpr qreal kPlaceholderHeight = 160;

// Scales the alpha the colour already has instead of replacing it: 0.5 scaled by 0.3 gives 0.15.
QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}
}  // namespace

// --- Card ------------------------------------------------------------------------------

DetailCard::DetailCard(std::optional<Theme::DynamicColor> accentColor, QWidget* parent)
    : QWidget(parent), accent(accentColor), content_(new QVBoxLayout(this)) {
  content_->setContentsMargins(14, 12, 14, 12);
  content_->setSpacing(0);
  content_->setAlignment(Qt::AlignTop);
}

void DetailCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-point inset puts the 1-point outline on whole pixels. The bottom gives up one point
  // more for the shadow: in a card 100 high the box ends at 98.5 and its shadow at 99.5.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kCardRadius, kCardRadius);
  p.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 10));
  p.fillPath(shape, QColor(Theme::card));
  if (accent) {
    // The clip makes the 3-point strip follow the rounded left corners. It has to be undone before
    // the outline is stroked, or the outer half of that line would be cut away.
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), QColor(*accent));
    p.restore();
  }
  p.strokePath(shape, QPen(accent ? withAlpha(*accent, 0.3) : QColor(Theme::line), 1));
}

// --- Texts -----------------------------------------------------------------------------

DetailText::DetailText(const QString& text, const QFont& font, Theme::DynamicColor c, QWidget* parent)
    : QLabel(text, parent), color(c), full_(text) {
  setFont(font);
  setWordWrap(true);
  // Without this, QLabel would guess the format and could render text that looks like markup as
  // rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

DetailText* DetailText::selectable() {
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursor(Qt::IBeamCursor);
  return this;
}

DetailText* DetailText::oneLine() {
  oneLine_ = true;
  setWordWrap(false);
  // With the width ignored, a long text cannot force its layout wider; `resizeEvent` cuts it to
  // whatever width it gets.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setMinimumWidth(0);
  return this;
}

void DetailText::resizeEvent(QResizeEvent* event) {
  if (oneLine_) {
    // Cuts from the full text, not from the label's present one, so that widening the label brings
    // the hidden words back.
    const QString cut = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, width());
    if (cut != text()) QLabel::setText(cut);
  }
  QLabel::resizeEvent(event);
}

void DetailText::paintEvent(QPaintEvent* event) {
  // The colour is looked up at drawing time, so it follows the appearance.
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  pal.setColor(QPalette::Text, color);
  setPalette(pal);
  QLabel::paintEvent(event);
}

BreakingText::BreakingText(const QString& text, const QFont& font, Theme::DynamicColor c, QWidget* parent)
    : QTextEdit(parent), color(c) {
  setFont(font);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameStyle(QFrame::NoFrame);
  // Neither bar is needed: lines wrap at the widget's width, and `resizeEvent` gives the box the
  // full height of its text.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Qt's default margin would inset the text and add to the measured height.
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setPlainText(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Measures on a copy, so that a layout trying out several widths does not rewrap the document on
// screen. The width is kept at 1 or more because QTextDocument reads -1 as no width at all, and
// the height is rounded up so that the last line is not clipped.
int BreakingText::heightForWidth(int width) const {
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setDefaultFont(font());
  copy->setTextWidth(std::max(width, 1));
  return static_cast<int>(std::ceil(copy->size().height()));
}

QSize BreakingText::sizeHint() const {
  // Rounded up, so that a line that just fits does not wrap again when the height is measured at
  // this width.
  const int width = static_cast<int>(std::ceil(document()->idealWidth()));
  return {width, heightForWidth(width)};
}

// The zero width lets a layout shrink the box freely, while the height still covers the text at
// its present width.
QSize BreakingText::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void BreakingText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // The layout asks the height for this width; the box keeps it.
  const int h = heightForWidth(width());
  // Fixing the height sends another resize event. The width is the same then, so the height
  // matches and the recursion ends.
  if (h != height()) {
    setFixedHeight(h);
    updateGeometry();
  }
}

void BreakingText::paintEvent(QPaintEvent* event) {
  // The colour is looked up at drawing time, so it follows the appearance.
  const QColor ink(color);
  // The palette is written only when the ink differs from it, so an ordinary repaint leaves the
  // widget's state alone.
  if (palette().color(QPalette::Text) != ink) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ink);
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
  }
  QTextEdit::paintEvent(event);
}

DetailText* makeCaption(const QString& text, QWidget* parent) {
  return new DetailText(text, Theme::font(12), Theme::faint, parent);
}

DetailText* makeMonoHead(const QString& text, QWidget* parent) {
  QFont font = monoFont(10.5, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  // The capitals are made before construction, so the full text that `oneLine` cuts from is
  // already in upper case.
  return (new DetailText(text.toUpper(), font, Theme::dim, parent))->oneLine();
}

// --- Step button and details toggle ----------------------------------------------------

StepButton::StepButton(const QString& t, std::function<void()> action, QWidget* parent) : Control(parent), title(t) {
  onClick = std::move(action);
  resize(26, 24);
  setFixedSize(26, 24);
}

void StepButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillAndStroke(p, 6, QColor(hovering() ? Theme::hover : Theme::field), QColor(BC::line2));
  p.setFont(Theme::font(12, QFont::Medium));
  p.setPen(QColor(hovering() ? Theme::ink : Theme::dim));
  p.drawText(rect(), Qt::AlignCenter, title);
}

PanelToggle::PanelToggle(std::function<void()> action, QWidget* parent) : Control(parent) {
  onClick = std::move(action);
  setFixedSize(30, 24);
}

// The only place that changes `on_`. A click just runs the action, so its handler has to call this
// for the symbol and title to follow.
void PanelToggle::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

QString PanelToggle::axTitle() const { return on_ ? QStringLiteral("Hide details") : QStringLiteral("Show details"); }

void PanelToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Hovering wins over the on state. When off and not hovered, the button passes neither fill nor
  // outline and only the symbol shows.
  std::optional<QColor> fill;
  if (hovering()) fill = QColor(Theme::hover);
  else if (on_) fill = QColor(Theme::field);
  fillAndStroke(p, 6, fill, on_ ? std::optional<QColor>(QColor(BC::line2)) : std::nullopt);
  // A window outline with its right-hand panel.
  const QColor ink = hovering() || on_ ? QColor(Theme::ink) : QColor(Theme::dim);
  // In the 30 x 24 button the outline starts at 7.5, 6 and ends at 22.5, 18; the divider stands at
  // x = 17.5.
  const QRectF frame(width() / 2.0 - 7.5, height() / 2.0 - 6, 15, 12);
  p.setPen(QPen(ink, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, 2.5, 2.5);
  p.drawLine(QPointF(frame.right() - 5, frame.top()), QPointF(frame.right() - 5, frame.bottom()));
}

// --- Link ------------------------------------------------------------------------------

LinkText::LinkText(const QString& t, const QFont& font, std::function<void()> action, QWidget* parent)
    : Control(parent), text(t), font_(font) {
  onClick = std::move(action);
  // Measuring once is enough: the text is constant, and the underline added on hover does not
  // change its width.
  const QFontMetricsF fm(font_);
  setFixedSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text))) + 1, static_cast<int>(std::ceil(fm.height())));
}

void LinkText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font_;
  f.setUnderline(hovering());
  p.setFont(f);
  p.setPen(QColor(Theme::accent));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// --- Hover button ----------------------------------------------------------------------

HoverButton::Look HoverButton::headerLook() {
  Look l;
  l.font = Theme::font(12, QFont::Medium);
  l.rest = Theme::dim;
  l.hover = Theme::ink;
  l.fillRest = Theme::field;
  l.fillHover = Theme::hover;
  l.outline = BC::line2;
  return l;
}

// No resting fill or outline is set, so only the symbol and text show until the pointer enters.
// The font must be set before the height, which is the font's height plus 3 points above and
// below: 14 gives 20.
HoverButton::Look HoverButton::blockLook() {
  Look l;
  l.font = Theme::font(11.5, QFont::Medium);
  l.height = 3 + QFontMetricsF(l.font).height() + 3;
  l.rest = Theme::dim;
  l.hover = Theme::ink;
  l.fillHover = Theme::hover;
  return l;
}

HoverButton::Look HoverButton::removeLook() {
  Look l;
  l.font = Theme::font(11.5, QFont::Medium);
  l.padH = 7;
  l.height = 3 + QFontMetricsF(l.font).height() + 3;
  l.radius = 5;
  l.gap = 3;
  l.rest = Theme::faint;
  l.hover = Theme::red;
  l.fillHover = Theme::red;
  // The fill shares its red with the hovered text, so it is thinned to a tenth to keep the text
  // legible.
  l.fillHoverAlpha = 0.1;
  return l;
}

namespace {
constexpr qreal kSymbol = 11;

void drawSymbol(QPainter& p, DetailSymbol symbol, const QRectF& r, const QColor& ink) {
  p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  switch (symbol) {
    case DetailSymbol::viewfinder: {
      // For the 11-point symbol `a` is 5.5 and `k` about 2.5. Each corner draws two strokes of
      // length `k` towards the middle, since the signs `sx` and `sy` are subtracted again; a small
      // cross marks the centre.
      const qreal a = r.width() / 2, k = a * 0.45;
      for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
          const QPointF corner(c.x() + sx * a, c.y() + sy * a);
          p.drawLine(corner, corner - QPointF(sx * k, 0));
          p.drawLine(corner, corner - QPointF(0, sy * k));
        }
      p.drawLine(c - QPointF(k * 0.9, 0), c + QPointF(k * 0.9, 0));
      p.drawLine(c - QPointF(0, k * 0.9), c + QPointF(0, k * 0.9));
      break;
    }
    case DetailSymbol::plus:
      p.drawLine(QPointF(r.left() + 1, c.y()), QPointF(r.right() - 1, c.y()));
      p.drawLine(QPointF(c.x(), r.top() + 1), QPointF(c.x(), r.bottom() - 1));
      break;
    case DetailSymbol::trash: {
      // In an 11-point square the can starts at 2.2, 3.3 and is 6.6 wide. The lid line spans the
      // full square, with a 3.3-point handle above it.
      const QRectF can(r.left() + r.width() * 0.2, r.top() + r.height() * 0.3, r.width() * 0.6, r.height() * 0.68);
      p.drawRoundedRect(can, 1, 1);
      p.drawLine(QPointF(r.left(), can.top()), QPointF(r.right(), can.top()));
      p.drawLine(QPointF(c.x() - r.width() * 0.15, r.top() + 1), QPointF(c.x() + r.width() * 0.15, r.top() + 1));
      break;
    }
  }
}
}  // namespace

HoverButton::HoverButton(DetailSymbol symbol, const QString& t, Look look, std::function<void()> action,
                         QWidget* parent)
    : Control(parent), text(t), symbol_(symbol), look_(std::move(look)) {
  onClick = std::move(action);
  // Reads `look_`, since `look` has already been moved from. With the default paddings a text 70.2
  // wide gives 8 + 11 + 4 + 70.2 + 8 = 101.2, rounded up to 102.
  const qreal w = look_.padH + kSymbol + look_.gap + QFontMetricsF(look_.font).horizontalAdvance(text) + look_.padH;
  setFixedSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(look_.height)));
}

void HoverButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  std::optional<QColor> fill;
  // The two fills do not back each other up: a look without `fillHover` loses its resting fill
  // while hovered.
  if (hovering() && look_.fillHover) fill = withAlpha(*look_.fillHover, look_.fillHoverAlpha);
  else if (!hovering() && look_.fillRest) fill = QColor(*look_.fillRest);
  fillAndStroke(p, look_.radius, fill, look_.outline ? std::optional<QColor>(QColor(*look_.outline)) : std::nullopt);
  const QColor ink = hovering() ? QColor(look_.hover) : QColor(look_.rest);
  drawSymbol(p, symbol_, QRectF(look_.padH, (height() - kSymbol) / 2.0, kSymbol, kSymbol), ink);
  drawText(p, text, look_.padH + kSymbol + look_.gap, look_.font, ink);
}

// --- Shot ------------------------------------------------------------------------------

Shot::Shot(BoardWindowModel& model, const std::optional<QUrl>& url, qreal maxHeight, std::optional<int> maxPixels,
           QWidget* parent)
    : QWidget(parent), m_(model), url_(url), maxHeight_(maxHeight), image_(std::make_unique<RemoteImage>()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  image_->max = maxPixels;
  image_->fill = false;
  image_->span = 0.45;
  // Connected before `setUrl`, so that a change reported during that call is not missed. The
  // height is fitted before repainting because a new picture may have other proportions.
  connect(&image_->loader(), &ImageLoader::changed, this, [this] {
    fitHeight();
    update();
  });
  image_->setUrl(url);
  fitHeight();
}

// Tells only that the loader holds an image; `pictureRect` may still give that image the
// placeholder's box.
bool Shot::hasPicture() const { return image_->loader().image.has_value(); }

// Without a usable image, or for one that `isStrip` picks out, the box takes the full room and at
// most 160 points of height.
QRectF Shot::pictureRect(qreal width) const {
  const qreal room = maxWidth ? std::min(width, *maxWidth) : width;
  const auto& img = image_->loader().image;
  if (!img || img->isNull() || isStrip(QSizeF(img->size())))
    return QRectF(0, 0, room, std::min(maxHeight_, kPlaceholderHeight));
  // Fitted at its own proportions, never enlarged past its own size.
  QSizeF size = QSizeF(img->size()).scaled(QSizeF(room, maxHeight_), Qt::KeepAspectRatio);
  // Scaling alone would enlarge small pictures. In a room 400 wide and 520 high, an 800 x 400
  // picture becomes 400 x 200; a 200 x 100 one is first scaled up to 400 x 200, then bounded back
  // to 200 x 100.
  size = size.boundedTo(QSizeF(img->size()));
  return QRectF(QPointF(0, 0), QSizeF(std::floor(size.width()), std::floor(size.height())));
}

void Shot::fitHeight() {
  // The page's scroll area sizes its content by size hints, so the height
  // that the width and the picture call for is set outright.
  const int h = heightForWidth(width());
  // The minimum is checked too, since a widget may happen to have the right height without being
  // fixed to it. The resize this causes finds both equal and stops.
  if (h != height() || minimumHeight() != h) setFixedHeight(h);
}

void Shot::resizeEvent(QResizeEvent*) { fitHeight(); }

int Shot::heightForWidth(int width) const { return static_cast<int>(std::ceil(pictureRect(width).height())); }

QSize Shot::sizeHint() const {
  // With no cap set, 400 is only an assumed width for the hint; `fitHeight` later uses the real
  // one.
  const int w = maxWidth ? static_cast<int>(*maxWidth) : 400;
  return QSize(w, heightForWidth(w));
}

void Shot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = pictureRect(width());
  QPainterPath shape;
  shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kShotRadius, kShotRadius);
  p.save();
  p.setClipPath(shape);
  if (image_->loader().image) {
    image_->paintInto(p, box);
  } else {
    p.fillRect(box, QColor(BC::side));
    const QString text = placeholderText(image_->loader().failed);
    if (!text.isEmpty()) {
      p.setFont(Theme::font(11));
      p.setPen(QColor(Theme::faint));
      p.drawText(box, Qt::AlignCenter, text);
    }
  }
  // Ends the clip first, so that the outline is drawn at its full width.
  p.restore();
  p.strokePath(shape, QPen(QColor(BC::line2), 1));
}

void Shot::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the widget, so dragging off before letting go cancels the click. The
  // test covers the whole widget, including the space beside a narrower picture.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_.openZoom(url_, std::nullopt);
}

void Shot::enterEvent(QEnterEvent*) { setCursor(Qt::PointingHandCursor); }

void Shot::leaveEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

QWidget* makeShotWithCaption(BoardWindowModel& model, const std::optional<QUrl>& url, qreal maxHeight, int maxPixels,
                             const QString& caption, QWidget* parent) {
  auto* pair = new QWidget(parent);
  auto* stack = new QVBoxLayout(pair);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  stack->addWidget(new Shot(model, url, maxHeight, maxPixels, pair));
  // An empty caption adds no label, so no 6-point gap is left under the picture.
  if (!caption.isEmpty()) stack->addWidget(makeCaption(caption, pair));
  return pair;
}
