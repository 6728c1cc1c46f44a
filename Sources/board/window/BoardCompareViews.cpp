/*
 * Lays out and draws the before-and-after pictures, both in a card of fixed height and in a
 * full-window view that can be zoomed. Both get their sizes from `stageLayout` and their drawing
 * from `paintStage`, and differ in the box, the zoomed flag and the origin they pass. In the card,
 * the loader's `changed` signal and each resize lead to `refresh`, which places the children and
 * sets the height; a click on a picture or on the zoom button hands the pair to the model. In the
 * full window, `CompareZoom` holds the scale, and the controls and the scroll area both change it
 * through `setScale`.
 */
#include "board/window/BoardCompareViews.h"

#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/model/BoardModel.h"
#include "board/window/BoardViewsZoom.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

// The texts BoardCompareViews.h names, made once at start rather than in every file that includes it.
const QString kCompareTitle = QStringLiteral("Before / After");
const QString kCompareZoom = QStringLiteral("Zoom");
const QString kCompareNoPicture = QStringLiteral("No picture");
const QString kCompareBefore = QStringLiteral("BEFORE");
const QString kCompareAfter = QStringLiteral("AFTER");
const QString kCompareBeforeCaption = QStringLiteral("your kesp");
const QString kCompareAfterCaption = QStringLiteral("the agent's test after the fix");

namespace {

// The shape of a picture box, width over height, is held between 1 to 4 and 4 to 1, so an
// extremely long or flat picture still gets a box that can be seen.
constexpr double kShapeLeast = 0.25;
constexpr double kShapeMost = 4;
// From this width over height on, the two pictures are stacked instead of set side by side.
constexpr double kWide = 1.25;
constexpr qreal kPictureRadius = 10;
constexpr qreal kLabelGap = 8;
constexpr qreal kLabelDot = 8;
constexpr qreal kLabelDotGap = 6;
constexpr qreal kLabelPadH = 9;
constexpr qreal kLabelPadV = 3;
constexpr qreal kLabelSpacing = 0.8;
constexpr qreal kLabelFont = 12.5;
constexpr double kLabelFill = 0.12;
constexpr double kShadowOpacity = 0.08;
constexpr qreal kShadowDrop = 2;
// Stands in for the device pixel ratio when there is no primary screen to ask.
constexpr double kNoScreenScale = 2;
// The card.
constexpr int kCardSpacing = 12;
constexpr int kHeaderSpacing = 10;
constexpr qreal kCardTitleSize = 17;
constexpr qreal kEmptyRadius = 10;
// The full-window compare.
constexpr int kPanelPad = 16;
constexpr int kPanelSpacing = 12;
constexpr int kZoomHeaderSpacing = 8;
constexpr qreal kPanelRadius = 12;
constexpr qreal kZoomTitleSize = 14;
constexpr qreal kAreaRadius = 8;
constexpr double kAreaLeast = 200;
// Taken off the area's whole width and height, which leaves 12 on each side of a centred stage.
constexpr double kAreaInset = 24;
constexpr double kStageLeast = 180;
constexpr qreal kPanelShadowRadius = 28;
constexpr qreal kPanelShadowDrop = 14;
constexpr double kPanelShadowOpacity = 0.28;
constexpr int kShadowLayers = 7;

QFont labelFont() {
  QFont f = BoardMarks::monoFont(kLabelFont, QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, kLabelSpacing);
  return f;
}

// Measures with the font `paintLabel` draws with, letter spacing included, so the capsule fits its
// text. Padding, dot and dot gap add 18 + 8 + 6, so a text 50 wide gives a capsule 82 wide.
QSizeF labelSize(const QString& text) {
  const QFontMetricsF fm(labelFont());
  return {kLabelPadH * 2 + kLabelDot + kLabelDotGap + fm.horizontalAdvance(text), fm.height() + 2 * kLabelPadV};
}

// `CompareLabel`: a dot and "BEFORE" or "AFTER" on a tinted capsule.
QSizeF paintLabel(QPainter& p, const QPointF& at, bool before) {
  const QColor c = before ? QColor(Theme::red) : QColor(Theme::ok);
  const QString text = before ? kCompareBefore : kCompareAfter;
  const QSizeF size = labelSize(text);
  const QRectF box(at, size);
  QColor fill = c;
  fill.setAlphaF(static_cast<float>(kLabelFill));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, size.height() / 2, size.height() / 2);
  BoardMarks::paintDot(p, QRectF(box.left() + kLabelPadH, box.top(), kLabelDot, box.height()), c, kLabelDot);
  p.setFont(labelFont());
  p.setPen(c);
  p.drawText(QRectF(box.left() + kLabelPadH + kLabelDot + kLabelDotGap, box.top(), box.width(), box.height()),
             Qt::AlignLeft | Qt::AlignVCenter, text);
  return size;
}

void paintSide(QPainter& p, const QImage& picture, const QRectF& pictureBox, bool before) {
  // The label row, in the band above the picture.
  const QPointF bandTop(pictureBox.left(), pictureBox.top() - kStageBand);
  const QSizeF label = paintLabel(p, bandTop, before);
  const QString caption = before ? kCompareBeforeCaption : kCompareAfterCaption;
  const qreal captionLeft = bandTop.x() + label.width() + kLabelGap;
  const qreal room = pictureBox.right() - captionLeft;
  // The caption gets what the label leaves of the picture's width: with a picture 200 wide and a
  // label 90 wide, 200 - 90 - 8 = 102. It is shortened with an ellipsis to fit, and left out when
  // nothing remains.
  if (room > 0) {
    const QFont f = Theme::font(12.5);
    p.setFont(f);
    p.setPen(QColor(Theme::dim));
    const QString text = QFontMetricsF(f).elidedText(caption, Qt::ElideRight, room);
    p.drawText(QRectF(captionLeft, bandTop.y(), room, label.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
  // A faint shadow, the ground, the picture fitted, and the outline.
  QPainterPath shape;
  shape.addRoundedRect(pictureBox, kPictureRadius, kPictureRadius);
  QColor shade(0, 0, 0);
  shade.setAlphaF(static_cast<float>(kShadowOpacity));
  p.fillPath(shape.translated(0, kShadowDrop), shade);
  // Drawn after the shadow, so just the shadow's lower edge stays visible. The ground also fills
  // the bands left beside a picture whose shape differs from the box, which follows the after
  // picture.
  p.fillPath(shape, QColor(BC::side));
  p.save();
  // Clips the picture to the rounded corners. The restore below lifts the clip before the outline
  // is drawn, since the outline is centred on the edge and would otherwise lose its outer half.
  p.setClipPath(shape);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!picture.isNull())
    p.drawImage(ZoomMath::fittedRect(QSizeF(picture.size()), pictureBox), picture);
  p.restore();
  QPen pen(before ? QColor(BC::line2) : QColor(Theme::ok));
  pen.setWidthF(before ? 1 : 2);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

}  // namespace

// --- Layout -------------------------------------------------------------------------------

double stageShape(const QSizeF& after) {
  // A height below 1 would make the division useless, so the width stands in for the ratio. An
  // empty picture thus gives 0, which the clamp raises to 0.25.
  const double r = after.height() < 1 ? after.width() : after.width() / after.height();
  return std::clamp(r, kShapeLeast, kShapeMost);
}

// Gives both sides one box size in the after picture's shape, as large as `box` allows once label
// bands and the gap are taken off. An after picture of 1600 by 1000 has ratio 1.6 and is stacked;
// one of 900 by 1600 has 0.5625 and goes side by side, unless the stage is not zoomed and its box
// is narrow.
StageLayout stageLayout(const QSizeF& before, const QSizeF& after, const QSizeF& box, bool zoomed, double screenScale) {
  const double ar = stageShape(after);
  const double ratio = after.height() < 1 ? after.width() : after.width() / after.height();
  StageLayout l;
  l.stacked = ratio >= kWide || (box.width() < kStageNarrow && !zoomed);
  if (l.stacked) {
    // Two bands and the gap come off the height and each picture may take half of the rest; if
    // that would be wider than the box, the width decides instead.
    l.h = std::min((box.height() - 2 * kStageBand - kStageGap) * 0.5, box.width() / ar);
    l.w = ar * l.h;
  } else {
    l.w = std::min((box.height() - kStageBand) * ar, (box.width() - kStageGap) * 0.5);
    l.h = l.w / ar;
  }
  if (!zoomed && before.width() > 0 && before.height() > 0 && l.w > 0) {
    // How many screen pixels one pixel of the before picture would cover. A 300 by 200 picture in
    // a 600 by 400 box on a screen of scale 2 gives 2 * 2 = 4; above the cap, both sides shrink by
    // cap / 4 here, which keeps the shape. The zoomed view skips this, as enlarging is its
    // purpose.
    const double k = screenScale * std::min(l.h / before.height(), l.w / before.width());
    if (k > kStageMostPerPixel) {
      l.w *= kStageMostPerPixel / k;
      l.h *= kStageMostPerPixel / k;
    }
  }
  // Worked out last, since it must follow the size after any shrinking. It covers the label bands
  // and the gap as well as the pictures.
  l.frame = l.stacked ? QSizeF(l.w, 2 * (l.h + kStageBand) + kStageGap) : QSizeF(2 * l.w + kStageGap, l.h + kStageBand);
  return l;
}

// Leaves a band free above each picture, where `paintSide` puts the label. Painting and hit
// testing both take their rectangles from here, so they agree.
std::pair<QRectF, QRectF> stagePictures(const StageLayout& l, const QPointF& origin) {
  const QRectF before(origin.x(), origin.y() + kStageBand, l.w, l.h);
  const QRectF after = l.stacked ? before.translated(0, l.h + kStageBand + kStageGap)
                                 : before.translated(l.w + kStageGap, 0);
  return {before, after};
}

void paintStage(QPainter& p, const ComparePair& pair, const StageLayout& layout, const QPointF& origin) {
  // A box too small for the bands and the gap yields sizes of zero or less; there is then nothing
  // to draw.
  if (layout.w <= 0 || layout.h <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const auto [before, after] = stagePictures(layout, origin);
  paintSide(p, pair.before, before, true);
  paintSide(p, pair.after, after, false);
  p.restore();
}

double mainScreenScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : kNoScreenScale;
}

// --- Stage --------------------------------------------------------------------------------

CompareStage::CompareStage(ComparePair pair, QSizeF box, bool zoomed, std::function<void(const ComparePair&)> tap,
                           QWidget* parent)
    : QWidget(parent), pair_(std::move(pair)), box_(box), zoomed_(zoomed), tap_(std::move(tap)) {
  // Without tracking, move events come only while a button is held, and the hand cursor would not
  // appear on hovering.
  setMouseTracking(!zoomed_);
}

void CompareStage::setPair(const ComparePair& pair) {
  pair_ = pair;
  // The size hint depends on the pictures' sizes, so a new pair has to tell the layout as well as
  // repaint.
  updateGeometry();
  update();
}

void CompareStage::setBox(const QSizeF& box) {
  box_ = box;
  updateGeometry();
  update();
}

StageLayout CompareStage::layout() const {
  return stageLayout(QSizeF(pair_.before.size()), QSizeF(pair_.after.size()), box_, zoomed_, mainScreenScale());
}

QSize CompareStage::sizeHint() const {
  const QSizeF f = layout().frame;
  // Rounded up, so a fractional frame does not lose its last row or column.
  return QSize(static_cast<int>(std::ceil(f.width())), static_cast<int>(std::ceil(f.height())));
}

// Uses the same origin as `paintEvent`; change one without the other and clicks would miss the
// pictures on screen.
std::pair<QRectF, QRectF> CompareStage::pictureRects() const {
  const StageLayout l = layout();
  // Leading-aligned across, centred down.
  return stagePictures(l, QPointF(0, std::max(0.0, (height() - l.frame.height()) / 2)));
}

void CompareStage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const StageLayout l = layout();
  paintStage(p, pair_, l, QPointF(0, std::max(0.0, (height() - l.frame.height()) / 2)));
}

bool CompareStage::onPicture(const QPointF& at) const {
  const auto [before, after] = pictureRects();
  return before.contains(at) || after.contains(at);
}

void CompareStage::mouseMoveEvent(QMouseEvent* event) {
  if (zoomed_) return;
  // Set, never pushed: leaving a picture sets the arrow again.
  setCursor(onPicture(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CompareStage::leaveEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

void CompareStage::mouseReleaseEvent(QMouseEvent* event) {
  // A release over a label, in the gap or outside the pictures does nothing.
  if (zoomed_ || event->button() != Qt::LeftButton || !onPicture(event->position())) return;
  if (tap_) tap_(pair_);
}

// --- Card ---------------------------------------------------------------------------------

namespace {

// The verdict's pill, at its natural size.
class PillView : public QWidget {
 public:
  PillView(const QString& verdict, QWidget* parent) : QWidget(parent), verdict_(verdict) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void setVerdict(const QString& v) {
    verdict_ = v;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    const QSizeF s = chipSize(verdictPill(verdict_));
    return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintChip(p, QRectF(rect()), verdictPill(verdict_));
  }

 private:
  QString verdict_;
};

}  // namespace

BeforeAfter::BeforeAfter(BoardModel& model, BNote note, BProof proof, QWidget* parent)
    : BeforeAfter(model, std::move(note), std::move(proof), nullptr, parent) {}

BeforeAfter::BeforeAfter(BoardModel& model, BNote note, BProof proof, CompareLoader* loader, QWidget* parent)
    : QWidget(parent), m_(&model), n_(std::move(note)), p_(std::move(proof)), loader_(loader) {
  // Without a loader the card makes its own. One passed in without a parent is adopted and deleted
  // with the card; one that has a parent stays with its owner.
  if (!loader_) loader_ = new CompareLoader(this);
  else if (!loader_->parent()) loader_->setParent(this);
  connect(loader_, &CompareLoader::changed, this, &BeforeAfter::refresh);
  build();
}

void BeforeAfter::build() {
  pill_ = new PillView(p_.verdict, this);
  QPointer<BeforeAfter> self(this);
  zoom_ = new PenButton(
      kCompareZoom, PenButton::Style::plain, true, false,
      [self] {
        // The pair is read when the button is pressed, so the zoom gets what is on show then, raw
        // or aligned.
        if (self && self->m_ && self->loader_->pair()) self->m_->setZoomPair(self->loader_->pair());
      },
      this);
  zoom_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  stage_ = new CompareStage(ComparePair{}, QSizeF(0, kStageHeight), false,
                            [self](const ComparePair& pair) {
                              if (self && self->m_) self->m_->setZoomPair(pair);
                            },
                            this);
  // Comes last because `refresh` uses the pill, the button and the stage made above.
  refresh();
}

void BeforeAfter::load() {
  if (m_) loader_->load(*m_, n_, p_);
}

// The new note is kept in any case, but a load starts only for another id and while the card is
// visible. A hidden card catches up in `showEvent`.
void BeforeAfter::setNote(const BNote& note) {
  const bool other = note->id != n_->id;
  n_ = note;
  if (other && isVisible()) load();
}

void BeforeAfter::setProof(const BProof& proof) {
  // Compared before the assignment below, which would make the two equal. Unlike the note, the
  // proof is compared whole rather than by id.
  const bool other = !(proof == p_);
  p_ = proof;
  static_cast<PillView*>(pill_)->setVerdict(p_.verdict);
  if (other && isVisible()) load();
}

// Loads on each showing; the loader returns early when its key is unchanged, so showing the same
// pair again costs little.
void BeforeAfter::showEvent(QShowEvent*) { load(); }

bool BeforeAfter::showsNoPicture() const { return !(loader_->pair() && width_ > 0) && loader_->failed(); }

// Brings the whole card in line with the loader and the width: what is visible, the fixed height,
// and where each child sits. It works everything out afresh, so it can be called at any time after
// `build` has made the children.
void BeforeAfter::refresh() {
  const auto& pair = loader_->pair();
  zoom_->setVisible(pair.has_value());
  // `width_` is 0 until the first resize, so a pair that arrives sooner is staged when the card
  // gets its width.
  const bool staged = pair && width_ > 0;
  if (staged) {
    stage_->setPair(*pair);
    stage_->setBox(QSizeF(width_, kStageHeight));
  }
  stage_->setVisible(staged);
  // Header, then the body 12 points below.
  const int header = std::max({QFontMetrics(Theme::font(kCardTitleSize, QFont::DemiBold)).height(),
                               pill_->sizeHint().height(), zoom_->sizeHint().height()});
  const int top = header + kCardSpacing;
  const QSize hint = stage_->sizeHint();
  const int body = staged ? hint.height() : kEmptyHeight;
  // Equal minimum and maximum fix the height, and `paintEvent` reads the minimum back to find the
  // header. If the new height causes a resize, `refresh` runs again with the same result and it
  // ends there.
  setMinimumHeight(top + body);
  setMaximumHeight(top + body);
  const QFontMetrics titleMetrics(Theme::font(kCardTitleSize, QFont::DemiBold));
  const int titleWidth = titleMetrics.horizontalAdvance(kCompareTitle);
  const QSize pill = pill_->sizeHint();
  pill_->setGeometry(titleWidth + kHeaderSpacing, (header - pill.height()) / 2, pill.width(), pill.height());
  const QSize zoom = zoom_->sizeHint();
  zoom_->setGeometry(width() - zoom.width(), (header - zoom.height()) / 2, zoom.width(), zoom.height());
  if (staged)
    stage_->setGeometry(0, top, std::min(hint.width(), static_cast<int>(width_)), hint.height());
  update();
}

void BeforeAfter::resizeEvent(QResizeEvent*) {
  width_ = width();
  refresh();
}

void BeforeAfter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont title = Theme::font(kCardTitleSize, QFont::DemiBold);
  // Undoes the sum made in `refresh`: with a minimum height of 336, a stage of 300 and spacing of
  // 12, the header is 24. The two must change together.
  const int header = minimumHeight() - (stage_->isVisible() ? stage_->height() : kEmptyHeight) - kCardSpacing;
  p.setFont(title);
  p.setPen(QColor(Theme::ink));
  p.drawText(QRectF(0, 0, width(), header), Qt::AlignLeft | Qt::AlignVCenter, kCompareTitle);
  if (stage_->isVisible()) return;
  const QRectF box(0, header + kCardSpacing, width(), kEmptyHeight);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(BC::side));
  p.drawRoundedRect(box, kEmptyRadius, kEmptyRadius);
  // While the pictures are still loading the box stays empty; the text appears once the loader has
  // failed.
  if (loader_->failed()) {
    p.setFont(Theme::font(12));
    p.setPen(QColor(Theme::faint));
    p.drawText(box, Qt::AlignCenter, kCompareNoPicture);
  }
}

// --- Full window --------------------------------------------------------------------------

CompareZoom::CompareZoom(ComparePair pair, std::function<void()> close, QWidget* parent)
    : QWidget(parent), pair_(std::move(pair)), close_fn_(std::move(close)) {
  // Holds the panel's rectangle, while `paintEvent` draws the panel itself. Being transparent to
  // the mouse, it lets presses through to this widget, which tells panel from veil. It is made
  // first so that the controls and the area lie above it.
  panel_ = new QWidget(this);
  panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPointer<CompareZoom> self(this);
  controls_ = new ZoomControls(
      [self](double s) {
        if (self) self->setScale(s);
      },
      this);
  controls_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  close_ = new PenButton(
      kZoomClose, PenButton::Style::plain, true, false,
      [self] {
        if (self && self->close_fn_) self->close_fn_();
      },
      this);
  // Lets the scroll area read and change `scale_` without a copy of its own, so it and the
  // controls cannot drift apart.
  ScaleBinding binding{[self] { return self ? self->scale_ : ZoomMath::kMinScale; },
                       [self](double v) {
                         if (self) self->setScale(v);
                       }};
  area_ = new CursorZoomScrollView(
      binding,
      [self](QPainter& p, const QRectF& document) {
        if (!self) return;
        p.fillRect(document, QColor(BC::side));
        const StageLayout l = self->layout();
        // The layout depends on the area's size and not on `scale_`; the pictures are centred in
        // whatever document rectangle is passed in.
        paintStage(p, self->pair_, l, document.center() - QPointF(l.frame.width() / 2, l.frame.height() / 2));
      },
      this);
  area_->frameRadius = kAreaRadius;
  // Each opening starts fitted.
  setScale(ZoomMath::kMinScale);
}

// The scale is stored before the area updates, because the area reads it back through the binding.
// Both children must exist by now, which is why the constructor calls this at its end.
void CompareZoom::setScale(double scale) {
  scale_ = scale;
  controls_->setScale(scale);
  area_->updateView();
}

// An area of 1000 by 700 gives a box of 976 by 676. Before the area has a real size it counts as
// 200 by 200; less the inset that is 176, which is raised to 180, so the layout does not collapse.
StageLayout CompareZoom::layout() const {
  const double w = std::max<double>(area_->width(), kAreaLeast), h = std::max<double>(area_->height(), kAreaLeast);
  return stageLayout(QSizeF(pair_.before.size()), QSizeF(pair_.after.size()),
                     QSizeF(std::max(w - kAreaInset, kStageLeast), std::max(h - kAreaInset, kStageLeast)), true,
                     mainScreenScale());
}

void CompareZoom::resizeEvent(QResizeEvent*) {
  const int m = static_cast<int>(kMargin);
  const QRect panel = rect().adjusted(m, m, -m, -m);
  panel_->setGeometry(panel);
  const QSize c = controls_->sizeHint(), x = close_->sizeHint();
  const int header = std::max({c.height(), x.height(), QFontMetrics(Theme::font(kZoomTitleSize, QFont::DemiBold)).height()});
  const int top = panel.top() + kPanelPad;
  // `QRect::right()` is one less than the true edge, hence the + 1, and the same for the bottom
  // below. The header is placed from the right, so the close button must be set before the
  // controls, which take their place from its x.
  close_->setGeometry(panel.right() + 1 - kPanelPad - x.width(), top + (header - x.height()) / 2, x.width(), x.height());
  controls_->setGeometry(close_->x() - kZoomHeaderSpacing - c.width(), top + (header - c.height()) / 2, c.width(),
                         c.height());
  const int areaTop = top + header + kPanelSpacing;
  // In a very small window the sums go negative; the area then gets a size of 0.
  area_->setGeometry(panel.left() + kPanelPad, areaTop, std::max(0, panel.width() - 2 * kPanelPad),
                     std::max(0, panel.bottom() + 1 - kPanelPad - areaTop));
  area_->updateView();
}

void CompareZoom::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(BC::veil));
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = QRectF(panel_->geometry());
  // Builds a soft shadow from seven rounded shapes, each at an opacity of 0.28 / 7 = 0.04 and
  // reaching 2, 4 and so on up to 14 beyond the panel. Where all overlap they add up to about
  // 0.25, and the shade thins out toward the rim.
  for (int i = 0; i < kShadowLayers; ++i) {
    QColor shade(0, 0, 0);
    shade.setAlphaF(static_cast<float>(kPanelShadowOpacity / kShadowLayers));
    const qreal grow = kPanelShadowRadius * (i + 1) / (2.0 * kShadowLayers);
    QPainterPath halo;
    halo.addRoundedRect(panel.translated(0, kPanelShadowDrop).adjusted(-grow, -grow, grow, grow), kPanelRadius + grow,
                        kPanelRadius + grow);
    p.fillPath(halo, shade);
  }
  QPainterPath card;
  // The inset of half a pixel centres the 1 wide outline on whole pixels, which keeps it sharp.
  card.addRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
  p.fillPath(card, QColor(Theme::card));
  p.setPen(QPen(QColor(BC::line2), 1));
  p.drawPath(card);
  const QFont title = Theme::font(kZoomTitleSize, QFont::DemiBold);
  p.setFont(title);
  p.setPen(QColor(Theme::ink));
  // Recovers the header height that `resizeEvent` used from where it put the area, so the title
  // lines up with the buttons. The two sums must stay in step.
  const int header = area_->y() - kPanelSpacing - (panel_->y() + kPanelPad);
  p.drawText(QRectF(panel.left() + kPanelPad, panel.top() + kPanelPad, controls_->x() - panel.left() - kPanelPad, header),
             Qt::AlignLeft | Qt::AlignVCenter, kCompareTitle);
}

void CompareZoom::mousePressEvent(QMouseEvent* event) {
  // Accepted wherever it lands, so a press does not pass on to the widget underneath.
  event->accept();
  // Closing needs a left press and a left release both on the veil. A drag that starts on the
  // panel and ends outside it, or the other way round, leaves the view open.
  pressedOnVeil_ = event->button() == Qt::LeftButton && !panel_->geometry().contains(event->position().toPoint());
}

void CompareZoom::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool onVeil = !panel_->geometry().contains(event->position().toPoint());
  if (pressedOnVeil_ && onVeil && event->button() == Qt::LeftButton && close_fn_) close_fn_();
  pressedOnVeil_ = false;
}
