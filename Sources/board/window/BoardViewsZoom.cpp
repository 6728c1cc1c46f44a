/*
 * Shows pictures enlarged over the window: a gallery with thumbnails, a single image, an image by
 * address, or a before-and-after pair. The model holds what is shown. On each of its change
 * signals sync picks one kind, then rebuilds the card, moves to another slide, or leaves things as
 * they are. Stepping, picking and closing write only to the model, and the display follows through
 * sync. The scale is the exception: it lives in the overlay, and setScale passes it to the buttons
 * and the picture view.
 */
#include "board/window/BoardViewsZoom.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// The texts BoardViewsZoom.h names, made once at start rather than in every file that includes it.
const QString kZoomMinus = QStringLiteral("\u2212");
const QString kZoomPlus = QStringLiteral("+");
const QString kZoomFit = QStringLiteral("Fit");
const QString kZoomClose = QStringLiteral("Close  esc");
const QString kZoomPrevious = QStringLiteral("\u2190");
const QString kZoomNext = QStringLiteral("\u2192");

// --- Rules ---------------------------------------------------------------------------------

namespace ZoomButtons {

namespace {
constexpr double kStep = 0.5;
constexpr double kLabelZoom = 2.5;
constexpr double kFaint = 0.45;
}  // namespace

// Rounding to one decimal brings odd scales back to tidy values before the lower bound applies:
// 2.34 less 0.5 is 1.84, which becomes 1.8.
double minus(double scale) { return std::max(std::round((scale - kStep) * 10) / 10, ZoomMath::kMinScale); }

double plus(double scale) { return std::min(std::round((scale + kStep) * 10) / 10, ZoomMath::kMaxScale); }

// The exact comparison works because minus and labelClick return kMinScale itself at the bottom.
// Any scale above it reads as a percentage, so 2.5 gives "250%".
QString label(double scale) {
  if (scale == ZoomMath::kMinScale) return kZoomFit;
  return QString::number(static_cast<qint64>(std::round(scale * 100))) + QLatin1Char('%');
}

// A toggle: from the fitted picture it jumps to 2.5, and from any other scale it goes back to
// fitted.
double labelClick(double scale) { return scale == ZoomMath::kMinScale ? kLabelZoom : ZoomMath::kMinScale; }

double minusOpacity(double scale) { return scale > ZoomMath::kMinScale ? 1 : kFaint; }

double plusOpacity(double scale) { return scale < ZoomMath::kMaxScale ? 1 : kFaint; }

}  // namespace ZoomButtons

// The order of the tests is the precedence. A gallery without slides is passed over, so an image
// or address behind it can still show.
ZoomShown zoomShown(bool pair, const std::optional<ZoomGallery>& gallery, bool image, bool address) {
  if (pair) return ZoomShown::compare;
  if (gallery && !gallery->slides.isEmpty()) return ZoomShown::gallery;
  if (image) return ZoomShown::image;
  if (address) return ZoomShown::address;
  return ZoomShown::nothing;
}

// With 3 slides an index of 7 gives 2 and -1 gives 0. The empty case needs its own return, as
// clamp must not get an upper bound below the lower one; the 0 it gives names no slide, so callers
// check for slides first.
int shownIndex(const ZoomGallery& gallery) {
  if (gallery.slides.isEmpty()) return 0;
  return std::clamp(gallery.index, 0, static_cast<int>(gallery.slides.size()) - 1);
}

// Indexes start at 0 and people count from 1, so index 0 of 5 reads "1 of 5".
QString galleryCounter(int index, int count) {
  return QString::number(index + 1) + QStringLiteral(" of ") + QString::number(count);
}

int galleryStepped(const ZoomGallery& gallery, int step) {
  const int n = static_cast<int>(gallery.slides.size());
  // With one slide or none there is nowhere to go, and the index comes back unchanged.
  if (n < 2) return gallery.index;
  // From the slide that shows, so a stale index out of range still steps.
  const int i = shownIndex(gallery);
  // The remainder of a negative number is negative in C++, hence the added n. With 4 slides,
  // stepping back from 0 gives -1, then 3, the last slide.
  return ((i + step) % n + n) % n;
}

// --- Zoom buttons --------------------------------------------------------------------------------

namespace {

constexpr int kControlsSpacing = 6;

// The parent owns the button, and the fixed size policy keeps the header rows from stretching it.
PenButton* smallButton(const QString& title, std::function<void()> action, QWidget* parent) {
  auto* b = new PenButton(title, PenButton::Style::plain, true, false, std::move(action), parent);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// Does nothing on a widget without an opacity effect, so the effects must be installed before the
// first setScale.
void setOpacity(QWidget* w, double opacity) {
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) effect->setOpacity(opacity);
}

double opacityOf(const QWidget* w) {
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) return effect->opacity();
  return 1;
}

}  // namespace

// The buttons do not change the scale themselves. They work out the next value from scale_ at the
// time of the click and hand it to set_; the owner then calls setScale to update what is shown.
ZoomControls::ZoomControls(std::function<void(double)> set, QWidget* parent)
    : QWidget(parent), set_(std::move(set)), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(kControlsSpacing);
  minus_ = smallButton(kZoomMinus, [this] { set_(ZoomButtons::minus(scale_)); }, this);
  label_ = smallButton(ZoomButtons::label(scale_), [this] { set_(ZoomButtons::labelClick(scale_)); }, this);
  plus_ = smallButton(kZoomPlus, [this] { set_(ZoomButtons::plus(scale_)); }, this);
  // Faint where they can go no further, yet still clickable.
  minus_->setGraphicsEffect(new QGraphicsOpacityEffect(minus_));
  plus_->setGraphicsEffect(new QGraphicsOpacityEffect(plus_));
  row_->addWidget(minus_);
  row_->addWidget(label_);
  row_->addWidget(plus_);
  setScale(1);
}

// Called by the owner after each scale change. The label is replaced by a new button only when its
// text differs, so small changes that round to the same percentage leave it alone.
void ZoomControls::setScale(double scale) {
  scale_ = scale;
  const QString text = ZoomButtons::label(scale);
  if (label_->title != text) {
    PenButton* fresh = smallButton(text, [this] { set_(ZoomButtons::labelClick(scale_)); }, this);
    // replaceWidget hands back the old layout item, which the caller then owns, but leaves the old
    // button itself alive.
    delete row_->replaceWidget(label_, fresh);
    label_->hide();
    // The click being handled may come from this very button, so it must outlive the call. It is
    // hidden at once because it stays a child until it is deleted.
    label_->deleteLater();
    label_ = fresh;
  }
  setOpacity(minus_, ZoomButtons::minusOpacity(scale));
  setOpacity(plus_, ZoomButtons::plusOpacity(scale));
}

double ZoomControls::minusOpacity() const { return opacityOf(minus_); }
double ZoomControls::plusOpacity() const { return opacityOf(plus_); }

// --- Thumbnails --------------------------------------------------------------------------------------

namespace {
constexpr int kThumbWidth = 82;
constexpr int kThumbHeight = 48;
constexpr qreal kThumbRadius = 6;
constexpr int kThumbSpacing = 8;
constexpr int kStripPad = 2;
constexpr int kStripScrollMs = 150;
constexpr qreal kBadgeInset = 3;
constexpr qreal kBadgePadH = 5;
constexpr qreal kBadgePadV = 1;
constexpr qreal kBadgeRadius = 4;
}  // namespace

ZoomThumb::ZoomThumb(ZoomSlide s, std::function<void(int)> pick, QWidget* parent)
    : RemoteImage(BoardImages::shared(), parent), slide(std::move(s)), pick_(std::move(pick)) {
  max = kThumbMaxPixels;
  fill = false;
  span = 0.45;
  setFixedSize(kThumbWidth, kThumbHeight);
  setCursor(Qt::PointingHandCursor);
  setUrl(slide.url);
}

void ZoomThumb::setSelected(bool on) {
  // ZoomStrip::select calls this for each thumbnail, so those whose state stays the same skip the
  // repaint.
  if (selected_ == on) return;
  selected_ = on;
  update();
}

void ZoomThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  QPainterPath shape;
  shape.addRoundedRect(area, kThumbRadius, kThumbRadius);
  // The clip rounds the corners of the picture. It is dropped again before the border is drawn,
  // which would otherwise be cut along its outer edge.
  p.save();
  p.setClipPath(shape);
  p.fillRect(area, QColor(BC::side));
  paintInto(p, area);
  p.restore();
  p.setBrush(Qt::NoBrush);
  if (selected_) {
    p.setPen(QPen(QColor(Theme::accent), 2));
    // A pen is centred on its path, so the inset is half the pen width: 1 for this border of 2,
    // and 0.5 for the thin one below.
    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), kThumbRadius, kThumbRadius);
  } else {
    p.setPen(QPen(QColor(BC::line2), 1));
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kThumbRadius, kThumbRadius);
  }
  if (slide.badge) {
    const QFont font = BoardMarks::monoFont(10, QFont::Bold);
    const QFontMetricsF fm(font);
    // The box grows with its text: an advance of 12 with 5 on both sides makes it 22 wide.
    const QRectF box(kBadgeInset, kBadgeInset, fm.horizontalAdvance(*slide.badge) + 2 * kBadgePadH,
                     fm.height() + 2 * kBadgePadV);
    QColor ground = selected_ ? QColor(Theme::accent) : QColor(Theme::ink);
    if (!selected_) ground.setAlphaF(0.75f);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(box, kBadgeRadius, kBadgeRadius);
    p.setFont(font);
    p.setPen(QColor(Theme::onAccent));
    p.drawText(box, Qt::AlignCenter, *slide.badge);
  }
}

// Accepting the press makes the release come here too, and keeps the click from the widgets
// behind.
void ZoomThumb::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ZoomThumb::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Letting go outside the thumbnail cancels the pick.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && pick_) pick_(slide.id);
}

// The strip keeps its thumbnails in one row that scrolls sideways without visible bars. The hidden
// horizontal bar still holds the position, and both the animation and the direct jumps work by
// setting its value.
ZoomStrip::ZoomStrip(const QList<ZoomSlide>& slides, std::function<void(int)> pick, QWidget* parent)
    : QScrollArea(parent), scroll_(new QVariantAnimation(this)) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  // A few thumbnails sit in the middle of the strip, under the picture.
  setAlignment(Qt::AlignCenter);
  viewport()->setAutoFillBackground(false);
  auto* row = new QWidget(this);
  row->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, kStripPad, 0, kStripPad);
  layout->setSpacing(kThumbSpacing);
  for (const ZoomSlide& s : slides) {
    auto* thumb = new ZoomThumb(s, pick, row);
    layout->addWidget(thumb);
    thumbs_ << thumb;
  }
  // The scroll area does not resize the row, so the row has to take its natural size here, once
  // all thumbnails are in it.
  row->adjustSize();
  setWidget(row);
  setFixedHeight(kThumbHeight + 2 * kStripPad);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  scroll_->setDuration(kStripScrollMs);
  scroll_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { horizontalScrollBar()->setValue(v.toInt()); });
}

// The scroll position that puts a thumbnail in the middle, kept within the scrollable range. Ten
// thumbnails make a row 892 wide; in a view of 400 the sixth has its centre at 490 and gives 290,
// while the first would give -160 and stays at 0. An unknown id keeps the current position.
int ZoomStrip::centredValue(int id) const {
  for (const ZoomThumb* t : thumbs_) {
    if (t->slide.id != id) continue;
    const int value = t->geometry().center().x() - viewport()->width() / 2;
    return std::clamp(value, 0, std::max(0, widget()->width() - viewport()->width()));
  }
  return horizontalScrollBar()->value();
}

// The id is matched against slide.id, yet showSlide passes a list position and ZoomOverlay::pick
// uses the id as an index. Slide ids therefore have to equal their positions in the gallery.
void ZoomStrip::select(int id, bool animated) {
  selected_ = id;
  for (ZoomThumb* t : thumbs_) t->setSelected(t->slide.id == id);
  const int target = centredValue(id);
  // Stopping first lets a new scroll start from wherever the last one had got to.
  scroll_->stop();
  if (animated && isVisible()) {
    scroll_->setStartValue(horizontalScrollBar()->value());
    scroll_->setEndValue(target);
    scroll_->start();
  } else {
    horizontalScrollBar()->setValue(target);
  }
}

void ZoomStrip::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The first selection can come before the strip has its final width, so the thumbnail is centred
  // again on a resize. A running scroll is left to finish.
  if (selected_ >= 0 && scroll_->state() != QAbstractAnimation::Running)
    horizontalScrollBar()->setValue(centredValue(selected_));
}

// --- Text -------------------------------------------------------------------------------------------

namespace {

// The lines `text` takes at `width`, at most `maxLines`; the last one is cut
// off at its end when more text follows.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines) {
  const QFontMetricsF fm(font);
  // One line needs no layout: breaks become spaces and the end is cut. A negative width counts as
  // 0.
  if (maxLines <= 1 || width <= 0) {
    QString one = text;
    one.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {fm.elidedText(one, Qt::ElideRight, std::max<qreal>(width, 0))};
  }
  QString laid = text;
  // QTextLayout breaks at the line separator and not at a newline. One character replaces one, so
  // the positions it reports still fit laid.
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laid, font);
  QTextOption option;
  // A word longer than the width is broken inside rather than left to run out of the widget.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, not just what fits. That is how
    // elidedText knows there is more and adds its mark; a rest that fits stays whole.
    if (lines.size() == maxLines - 1) {
      QString rest = laid.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      lines << fm.elidedText(rest.trimmed(), Qt::ElideRight, width);
      break;
    }
    QString part = laid.mid(line.textStart(), line.textLength());
    part.remove(QChar::LineSeparator);
    lines << part.trimmed();
  }
  layout.endLayout();
  // There is always at least one line, which heightForWidth relies on when it subtracts one.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

}  // namespace

ZoomText::ZoomText(QFont font, Theme::DynamicColor color, int maxLines, QWidget* parent)
    : QWidget(parent), font_(std::move(font)), color_(color), maxLines_(std::max(1, maxLines)) {
  // With several lines the height depends on the width, so the layout has to ask for it. A single
  // line has a fixed height.
  QSizePolicy policy(QSizePolicy::Preferred, maxLines_ > 1 ? QSizePolicy::Minimum : QSizePolicy::Fixed);
  policy.setHeightForWidth(maxLines_ > 1);
  setSizePolicy(policy);
}

void ZoomText::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  // A new text changes the size hint, so the layout must hear of it as well as the painter.
  updateGeometry();
  update();
}

QSize ZoomText::sizeHint() const {
  const QFontMetricsF fm(font_);
  const qreal w = std::ceil(fm.horizontalAdvance(text_));
  if (maxLines_ == 1) return QSize(static_cast<int>(w), static_cast<int>(std::ceil(fm.height())));
  // The preferred width is the whole text on one line, but the height is worked out for the width
  // the widget has now, if it has one.
  return QSize(static_cast<int>(w), heightForWidth(width() > 0 ? width() : static_cast<int>(w)));
}

QSize ZoomText::minimumSizeHint() const {
  // A minimum width of 0 lets the header squeeze a long title, which is then cut at its end.
  return QSize(0, static_cast<int>(std::ceil(QFontMetricsF(font_).height())));
}

int ZoomText::heightForWidth(int width) const {
  const QFontMetricsF fm(font_);
  const auto lines = wrappedLines(text_, font_, width, maxLines_);
  // The first line takes the full font height and each further one the line spacing: a height of
  // 16 and a spacing of 18 give 34 for two lines.
  return static_cast<int>(std::ceil(fm.height() + (lines.size() - 1) * fm.lineSpacing()));
}

void ZoomText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(QColor(color_));
  const QFontMetricsF fm(font_);
  // Wrapped with the same call as in heightForWidth, so what is drawn fits what was measured.
  const QStringList lines = wrappedLines(text_, font_, width(), maxLines_);
  qreal y = maxLines_ == 1 ? (height() - fm.height()) / 2 : 0;
  for (const QString& line : lines) {
    // drawText takes the baseline, hence the ascent on top of the line's upper edge.
    p.drawText(QPointF(0, y + fm.ascent()), line);
    y += fm.lineSpacing();
  }
}

// --- Card -----------------------------------------------------------------------------------------

void ZoomCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(shape, QColor(Theme::card));
  p.strokePath(shape, QPen(QColor(BC::line2), 1));
}

// The card keeps clicks on its empty parts to itself; reaching the overlay, they could be taken
// for clicks on the veil.
void ZoomCard::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ZoomCard::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// --- Overlay ----------------------------------------------------------------------------------------

namespace {
constexpr int kCardPad = 16;
constexpr int kCardSpacing = 10;
constexpr int kSingleHeaderSpacing = 8;
constexpr int kGalleryHeaderSpacing = 10;
constexpr int kArrowSpacing = 4;
constexpr int kHeaderGapAtLeast = 8;
constexpr qreal kPictureRadius = 8;
constexpr qreal kShadowRadius = 28;
constexpr qreal kShadowDrop = 14;
constexpr double kShadowOpacity = 0.28;
constexpr int kShadowLayers = 7;
}  // namespace

// The model is kept by reference and has to outlive the overlay. The first sync picks up whatever
// the model already holds.
ZoomOverlay::ZoomOverlay(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  setVisible(false);
  connect(&m_, &BoardWindowModel::changed, this, &ZoomOverlay::sync);
  sync();
}

// The picture view keeps these two functions and might call them after the overlay is gone. The
// guarded pointer then gives the fitted scale and drops the write.
ScaleBinding ZoomOverlay::binding() {
  QPointer<ZoomOverlay> self(this);
  return ScaleBinding{[self] { return self ? self->scale_ : ZoomMath::kMinScale; },
                      [self](double v) {
                        if (self) self->setScale(v);
                      }};
}

// scale_ is set first because the picture views read it back through binding() when they update.
void ZoomOverlay::setScale(double scale) {
  scale_ = scale;
  if (controls_) controls_->setScale(scale);
  if (remote_) remote_->updateView();
  if (canvas_) canvas_->updateView();
}

// Runs for every change the model announces, so it first finds out whether anything shown here
// differs. Only a different kind or different content leads to a new card.
void ZoomOverlay::sync() {
  const auto gallery = m_.gallery();
  const auto image = m_.zoomImage();
  const auto url = m_.zoom();
  const auto pair = m_.comparePair();
  const ZoomShown now = zoomShown(m_.zoomPair(), gallery, image.has_value(), url.has_value());
  bool fresh = now != shown_;
  if (!fresh) {
    switch (now) {
      case ZoomShown::gallery:
        // The index is left out of this comparison, so moving within the same slides keeps the
        // card and goes to showSlide below.
        fresh = slides_ != gallery->slides;
        break;
      case ZoomShown::image:
        // The cache key tells images apart without comparing pixels.
        fresh = imageKey_ != image->cacheKey();
        break;
      case ZoomShown::address:
        fresh = url_ != url;
        break;
      case ZoomShown::compare:
        fresh = pair && pairKey_ != std::pair(pair->before.cacheKey(), pair->after.cacheKey());
        break;
      case ZoomShown::nothing:
        break;
    }
  }
  // Set before build, which reads it to decide what to make.
  shown_ = now;
  // Updated even when nothing is rebuilt. If the compare is asked for before its pair exists, the
  // key is a pair of zeros, and the pair's arrival then counts as a change.
  pairKey_ = now == ZoomShown::compare && pair ? std::pair(pair->before.cacheKey(), pair->after.cacheKey())
                                               : std::pair<qint64, qint64>(0, 0);
  if (fresh) {
    // Notes what the new card is made from and clears the fields of the other kinds, so the next
    // sync compares with the right thing.
    slides_ = now == ZoomShown::gallery ? std::optional<QList<ZoomSlide>>(gallery->slides) : std::nullopt;
    imageKey_ = now == ZoomShown::image ? image->cacheKey() : 0;
    url_ = now == ZoomShown::address ? url : std::nullopt;
    build();
  } else if (now == ZoomShown::gallery && shownIndex(*gallery) != index_) {
    // The same gallery at another index: the card stays and the strip glides to the new thumbnail.
    showSlide(true);
  }
  // The before-and-after compare draws its own veil and frame over the
  // whole overlay.
  const bool card = now == ZoomShown::gallery || now == ZoomShown::image || now == ZoomShown::address;
  const bool shows = card || (now == ZoomShown::compare && compare_);
  if (shows != isVisible()) setVisible(shows);
  if (shows) raise();
}

// Removes the old card or compare view and makes the one shown_ asks for. The old widgets go by
// deleteLater, since a click inside them can be what led here. Pointers to the card's children are
// cleared with it, because the other methods test them for null.
void ZoomOverlay::build() {
  if (card_) {
    card_->hide();
    card_->deleteLater();
  }
  card_ = nullptr;
  controls_ = nullptr;
  close_ = previous_ = next_ = nullptr;
  title_ = counter_ = caption_ = nullptr;
  strip_ = nullptr;
  remote_ = nullptr;
  canvas_ = nullptr;
  // No slide counts as shown until showSlide sets this.
  index_ = -1;
  if (compare_) {
    compare_->hide();
    compare_->deleteLater();
  }
  compare_ = nullptr;
  if (shown_ == ZoomShown::compare) {
    if (const auto pair = m_.comparePair()) {
      BoardWindowModel* model = &m_;
      QPointer<QObject> alive(model);
      compare_ = new CompareZoom(*pair, [model, alive] {
        if (alive) model->clearZoomPair();
      }, this);
      compare_->setGeometry(rect());
      compare_->show();
    }
    return;
  }
  const bool gallery = shown_ == ZoomShown::gallery;
  if (!gallery && shown_ != ZoomShown::image && shown_ != ZoomShown::address) return;

  card_ = new ZoomCard(this);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(kCardPad, kCardPad, kCardPad, kCardPad);
  column->setSpacing(kCardSpacing);
  QPointer<ZoomOverlay> self(this);
  controls_ = new ZoomControls(
      [self](double s) {
        if (self) self->setScale(s);
      },
      card_);
  controls_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  close_ = smallButton(kZoomClose, [this] { closeCard(); }, card_);
  auto* header = new QHBoxLayout;

  if (gallery) {
    // sync finds ZoomShown::gallery only when the gallery exists and has slides, which makes this
    // dereference valid.
    const ZoomGallery g = *m_.gallery();
    // A single slide gets no counter, arrows or strip.
    const bool many = g.slides.size() >= 2;
    header->setSpacing(kGalleryHeaderSpacing);
    title_ = new ZoomText(Theme::font(13.5, QFont::DemiBold), Theme::ink, 1, card_);
    header->addWidget(title_);
    if (many) {
      counter_ = new ZoomText(BoardMarks::monoFont(12), Theme::faint, 1, card_);
      counter_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      header->addWidget(counter_);
    }
    header->addSpacerItem(new QSpacerItem(kHeaderGapAtLeast, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    header->addWidget(controls_);
    if (many) {
      auto* arrows = new QHBoxLayout;
      arrows->setSpacing(kArrowSpacing);
      previous_ = smallButton(kZoomPrevious, [this] { step(-1); }, card_);
      next_ = smallButton(kZoomNext, [this] { step(1); }, card_);
      arrows->addWidget(previous_);
      arrows->addWidget(next_);
      header->addLayout(arrows);
    }
    header->addWidget(close_);
    column->addLayout(header);
    caption_ = new ZoomText(Theme::font(13), Theme::dim, 2, card_);
    column->addWidget(caption_);
    // Starts without an address; showSlide at the end of build gives it the first one.
    remote_ = new ZoomableRemoteImage(std::nullopt, kZoomMaxPixels, binding(), BoardImages::shared(), card_);
    remote_->setFrameRadius(kPictureRadius);
    // The stretch hands the picture all the height the header, caption and strip leave over.
    column->addWidget(remote_, 1);
    if (many) {
      strip_ = new ZoomStrip(g.slides, [this](int id) { pick(id); }, card_);
      column->addWidget(strip_);
    }
  } else {
    header->setSpacing(kSingleHeaderSpacing);
    header->addStretch(1);
    header->addWidget(controls_);
    header->addWidget(close_);
    column->addLayout(header);
    if (shown_ == ZoomShown::image) {
      canvas_ = new ZoomableImageCanvas(*m_.zoomImage(), binding(), card_);
      canvas_->frameRadius = kPictureRadius;
      column->addWidget(canvas_, 1);
    } else {
      remote_ = new ZoomableRemoteImage(m_.zoom(), kZoomMaxPixels, binding(), BoardImages::shared(), card_);
      remote_->setFrameRadius(kPictureRadius);
      column->addWidget(remote_, 1);
    }
  }
  placeCard();
  card_->show();
  // Every card opens with its picture fitted.
  if (gallery) showSlide(false);
  else setScale(ZoomMath::kMinScale);
}

// Fills the existing card from the slide at the model's index. The title, counter, caption, scale,
// picture and strip change together, so none is left from the slide before.
void ZoomOverlay::showSlide(bool animated) {
  const auto gallery = m_.gallery();
  if (!gallery || gallery->slides.isEmpty() || !card_) return;
  const int i = shownIndex(*gallery);
  // Holds the clamped index, the same form sync compares with, so a stale index in the model does
  // not bring a new slide each time.
  index_ = i;
  const ZoomSlide& slide = gallery->slides[i];
  if (title_) title_->setText(slide.title);
  if (counter_) counter_->setText(galleryCounter(i, static_cast<int>(gallery->slides.size())));
  if (caption_) {
    caption_->setText(slide.caption);
    // An empty caption is hidden so that it takes no room in the column.
    caption_->setVisible(!slide.caption.isEmpty());
  }
  // A new slide always shows fitted.
  setScale(ZoomMath::kMinScale);
  if (remote_) remote_->setUrl(slide.url);
  if (strip_) strip_->select(i, animated);
}

// Changes a copy of the gallery and gives it back to the model. index_ stays untouched, which is
// how sync notices that the slide has to change.
void ZoomOverlay::step(int by) {
  auto gallery = m_.gallery();
  if (!gallery || gallery->slides.size() < 2) return;
  gallery->index = galleryStepped(*gallery, by);
  m_.setZoomGallery(gallery);
}

// Used by the thumbnails; the slide's id goes in as the index.
void ZoomOverlay::pick(int id) {
  auto gallery = m_.gallery();
  if (!gallery) return;
  gallery->index = id;
  m_.setZoomGallery(gallery);
}

void ZoomOverlay::closeCard() {
  // Only the field this card shows; the others stay as they are.
  switch (shown_) {
    case ZoomShown::gallery:
      m_.setZoomGallery(std::nullopt);
      break;
    case ZoomShown::image:
      m_.setZoomImage(std::nullopt);
      break;
    case ZoomShown::address:
      m_.setZoom(std::nullopt);
      break;
    // The compare view ends through the callback it got in build, so there is nothing to clear
    // here.
    case ZoomShown::compare:
    case ZoomShown::nothing:
      break;
  }
}

void ZoomOverlay::placeCard() {
  if (!card_) return;
  const int m = static_cast<int>(kMargin);
  // The margin is left on all four sides. An overlay smaller than two margins gives a size of 0
  // instead of a negative one.
  card_->setGeometry(m, m, std::max(0, width() - 2 * m), std::max(0, height() - 2 * m));
}

void ZoomOverlay::resizeEvent(QResizeEvent*) {
  placeCard();
  if (compare_) compare_->setGeometry(rect());
}

void ZoomOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // A click on the veil closes the card only if it both starts and ends there. A press inside the
  // card that is dragged out and released leaves it open.
  pressedOnVeil_ = event->button() == Qt::LeftButton && !(card_ && card_->geometry().contains(event->position().toPoint()));
}

void ZoomOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool onVeil = !(card_ && card_->geometry().contains(event->position().toPoint()));
  if (pressedOnVeil_ && onVeil && event->button() == Qt::LeftButton) closeCard();
  // Cleared on each release, so an old press cannot pair up with a later release.
  pressedOnVeil_ = false;
}

void ZoomOverlay::paintEvent(QPaintEvent*) {
  if (compare_) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(BC::veil));
  if (!card_) return;
  // A soft shadow below the card.
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(card_->geometry()).translated(0, kShadowDrop);
  // The softness comes from 7 rounded shapes laid over each other, each with an opacity of 0.28 /
  // 7 = 0.04. They reach 2, 4 and so on up to 14 beyond the box, so the shade is darkest where all
  // overlap and thins outwards. The card is a child widget and paints over the middle.
  for (int i = 0; i < kShadowLayers; ++i) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(static_cast<float>(kShadowOpacity / kShadowLayers));
    const qreal grow = kShadowRadius * (i + 1) / (2.0 * kShadowLayers);
    QPainterPath halo;
    halo.addRoundedRect(box.adjusted(-grow, -grow, grow, grow), ZoomCard::kRadius + grow, ZoomCard::kRadius + grow);
    p.fillPath(halo, shade);
  }
}
