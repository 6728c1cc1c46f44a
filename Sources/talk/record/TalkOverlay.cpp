#include "talk/record/TalkOverlay.h"

#include "platform/Panels.h"
#include "ui/Kesp.h"
#include "ui/KespView.h"
#include "records/RoleWords.h"
#include "ui/Style.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The live line's shadow: a little below it, a little wider, faint black.
constexpr double kInkShadowDrop = 0.6;
constexpr double kInkShadowSpread = 1.3;
constexpr double kInkShadowAlpha = 0.28;
// How far a strip's band and torn ends reach from its centre line.
constexpr double kInkStripReach = 9;
// The pick outline: the glow ring around an element, its edge, a region's items.
constexpr double kInkGlowOut = 3;
constexpr double kInkGlowWidth = 6;
constexpr double kInkEdgeWidth = 2;
constexpr double kInkItemWidth = 1.5;
constexpr double kInkElementRadius = 3;
constexpr double kInkGlowRadius = 6;
constexpr double kInkChipRadius = 5;
constexpr double kInkChipTextHeight = 17;
constexpr platform::Millis kInkFadeStep{40};

// The area a line of `width` through `points` covers: a disc at every point
// and a band along every segment.
QRegion inkLineArea(const std::vector<QPointF>& points, std::size_t from, double width) {
  QRegion area;
  const double r = width / 2;
  for (std::size_t i = from; i < points.size(); ++i) {
    const QPointF p = points[i];
    area += QRegion(QRectF(p.x() - r, p.y() - r, width, width).toAlignedRect(), QRegion::Ellipse);
    if (i == 0) continue;
    const QPointF q = points[i - 1];
    const double len = std::hypot(p.x() - q.x(), p.y() - q.y());
    if (len <= 0) continue;
    const QPointF n(-(p.y() - q.y()) / len * r, (p.x() - q.x()) / len * r);
    const QPolygonF band({q + n, p + n, p - n, q - n});
    area += QRegion(band.toPolygon());
  }
  return area;
}

// The box around points (QRectF::united passes over boxes of no size).
QRectF inkBounds(const std::vector<QPointF>& points, std::size_t from) {
  double l = points[from].x(), r = l, t = points[from].y(), b = t;
  for (std::size_t i = from; i < points.size(); ++i) {
    l = std::min(l, points[i].x());
    r = std::max(r, points[i].x());
    t = std::min(t, points[i].y());
    b = std::max(b, points[i].y());
  }
  return QRectF(QPointF(l, t), QPointF(r, b));
}

// A rectangle's edge `out` outside and `in` inside it.
QRegion inkRing(const QRectF& r, double out, double in) {
  const QRect outer = r.adjusted(-out, -out, out, out).toAlignedRect();
  const QRectF innerF = r.adjusted(in, in, -in, -in);
  if (innerF.width() <= 0 || innerF.height() <= 0) return QRegion(outer);
  return QRegion(outer).subtracted(QRegion(innerF.toRect()));
}

QColor inkAlpha(QColor c, double alpha) {
  c.setAlphaF(float(c.alphaF() * alpha));
  return c;
}

// Where only painted pixels show, an outline's edge and items are whole
// pixels, painted exactly where the window shows.
QRegion shapedOutlineEdges(const TalkPickOutline& o) {
  QRegion edges = inkRing(o.rect, kInkEdgeWidth / 2, kInkEdgeWidth / 2);
  for (const QRectF& item : o.items) edges += inkRing(item, 1, 0);
  return edges;
}

// Paints one pick's outline. Without a compositing manager translucent paint
// would show dark, so only the opaque edge, items and chip are painted then,
// with hard edges and the items' lines whole (a dash's gaps would be dark).
void paintPickOutline(QPainter& p, const TalkPickOutline& o, bool shaped) {
  p.save();
  p.setOpacity(o.opacity);
  p.setRenderHint(QPainter::Antialiasing, !shaped);
  if (!o.fill && !shaped) {
    p.setPen(QPen(QColor(Theme::glow), kInkGlowWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(o.rect.adjusted(-kInkGlowOut, -kInkGlowOut, kInkGlowOut, kInkGlowOut), kInkGlowRadius,
                      kInkGlowRadius);
  }
  if (shaped) {
    // Square, whole-pixel edges exactly where the window shows: a round or
    // soft corner would leave the shown pixels around it dark.
    for (const QRect& r : shapedOutlineEdges(o)) p.fillRect(r, QColor(Theme::accent));
  } else {
    p.setPen(QPen(QColor(Theme::accent), kInkEdgeWidth));
    p.setBrush(o.fill ? QBrush(QColor(Theme::glow)) : QBrush(Qt::NoBrush));
    if (o.fill) {
      p.drawRect(o.rect);
    } else {
      p.drawRoundedRect(o.rect, kInkElementRadius, kInkElementRadius);
    }
    QPen dashed(QColor(Theme::accent), kInkItemWidth);
    dashed.setDashPattern({4 / kInkItemWidth, 3 / kInkItemWidth});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    for (const QRectF& item : o.items) p.drawRoundedRect(item, kInkElementRadius, kInkElementRadius);
  }
  if (o.chip && !o.label.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Theme::accent));
    p.drawRoundedRect(*o.chip, shaped ? 0 : kInkChipRadius, shaped ? 0 : kInkChipRadius);
    QFont font = TalkOverlay::chipFont();
    // Text on a translucent surface is smoothed in grey alone; on the opaque
    // panel used without a compositing manager it stays so.
    if (shaped) font.setStyleStrategy(QFont::NoSubpixelAntialias);
    p.setFont(font);
    p.setPen(QColor(Theme::onAccent));
    const QRectF text(o.chip->x() + TalkOverlay::kChipPadding / 2, o.chip->y(),
                      o.chip->width() - TalkOverlay::kChipPadding, kInkChipTextHeight);
    const QString shown = QFontMetricsF(font).elidedText(o.label, Qt::ElideRight, text.width());
    p.drawText(text.adjusted(0, 0, 0, o.chip->height() - kInkChipTextHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
  p.restore();
}

QRegion outlineArea(const TalkPickOutline& o, bool withGlow) {
  if (!withGlow) {
    QRegion area = shapedOutlineEdges(o);
    if (o.chip && !o.label.isEmpty()) area += QRegion(o.chip->toAlignedRect());
    return area;
  }
  const double out = o.fill || !withGlow ? kInkEdgeWidth : kInkGlowOut + kInkGlowWidth / 2 + 1;
  QRegion area = inkRing(o.rect, out, kInkEdgeWidth);
  for (const QRectF& item : o.items) area += inkRing(item, kInkItemWidth, kInkItemWidth);
  if (o.chip && !o.label.isEmpty()) area += QRegion(o.chip->toAlignedRect());
  return area;
}

}  // namespace

TalkOverlay::TalkOverlay(const platform::DisplayInfo& display)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput),
      screenFrame_(display.frame),
      shaped_(!platform::Panels::shared().compositorRunning()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Without a compositing manager only the painted pixels show, and the
  // window server shows a translucent window's pixels as if laid on black:
  // a window without an alpha channel, painted on black, shows the same. A
  // translucent one would cost more at every show, since the server gives it
  // a screen-sized picture of its own, made afresh at each map.
  if (!shaped_) setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("ostrevin ink"));
  setGeometry(screenFrame_.toAlignedRect());
  QPointer<TalkOverlay> self(this);
  desktopWatch_ = platform::Windows::shared().onDesktopSwitch([self] {
    if (self) self->desktopSwitched();
  });
}

TalkOverlay::~TalkOverlay() {
  for (const platform::TimerId id : stripTimers_) platform::Scheduler::shared().cancel(id);
  for (const Flash& f : flashes_) {
    if (f.timer) platform::Scheduler::shared().cancel(*f.timer);
  }
}

void TalkOverlay::orderFront() {
  const auto id = static_cast<platform::WindowId>(winId());
  platform::Panels::shared().keepAboveAll(id);
  platform::Panels::shared().setPassesInput(id, true);
  // Shaped before it maps, so that not even one frame of a black screen shows.
  reshape();
  show();
  raise();
}

// --- Coordinates ------------------------------------------------------------------

QPointF TalkOverlay::localPoint(QPointF p) const { return p - screenFrame_.topLeft(); }

QRectF TalkOverlay::local(const QRectF& r) const { return r.translated(-screenFrame_.topLeft()); }

// --- The live stroke ----------------------------------------------------------------

void TalkOverlay::begin(const std::vector<QPointF>& points) {
  cancel();
  if (points.empty()) return;
  live_ = true;
  livePoints_ = points;
  liveArea_ = inkLineArea([&] {
    std::vector<QPointF> local;
    for (const QPointF& p : points) local.push_back(localPoint(p));
    return local;
  }(), 0, kLiveWidth);
  update(liveBox(0));
  reshape();
}

void TalkOverlay::add(const std::vector<QPointF>& points) {
  if (!live_ || points.empty()) return;
  const std::size_t from = livePoints_.size() - 1;
  livePoints_.insert(livePoints_.end(), points.begin(), points.end());
  std::vector<QPointF> tail;
  for (std::size_t i = from; i < livePoints_.size(); ++i) tail.push_back(localPoint(livePoints_[i]));
  liveArea_ += inkLineArea(tail, 0, kLiveWidth);
  update(liveBox(from));
  reshape();
}

void TalkOverlay::cancel() {
  if (!live_) return;
  const QRect box = liveBox(0);
  live_ = false;
  livePoints_.clear();
  liveArea_ = QRegion();
  update(box);
  reshape();
}

QRect TalkOverlay::liveBox(std::size_t from) const {
  if (livePoints_.empty() || from >= livePoints_.size()) return {};
  const QRectF box = local(inkBounds(livePoints_, from));
  const double reach = kLiveWidth / 2 + kInkShadowSpread + kInkShadowDrop + 2;
  return box.adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

void TalkOverlay::end() {
  const std::vector<QPointF> points = livePoints_;
  QRectF box = points.size() < 2 ? QRectF() : inkBounds(points, 0);
  box = box.adjusted(-kStripMargin, -kStripMargin, kStripMargin, kStripMargin).intersected(screenFrame_);
  box = QRectF(box.toAlignedRect()).intersected(screenFrame_.toAlignedRect());
  if (points.size() < 2 || box.isEmpty() || box.width() < 2 || box.height() < 2) {
    cancel();
    return;
  }

  // The strip takes the stroke's place before the stroke goes, in one change
  // of the shown area: the other way round, the place would show the screen
  // beneath for as long as the strip takes to paint, a flicker that a
  // recording on a busy machine catches just when it keeps the drawing.
  auto* view = new KespView(this);
  view->setGeometry(local(box).toAlignedRect());
  view->origin = box.topLeft();
  view->firstSeed = seed_++;
  view->solid = shaped_;
  view->setStrokes({points});
  view->setVisible(!inkHidden_);
  if (view->isVisible()) view->repaint();

  QRegion area;
  if (shaped_) {
    // Only the strip's solid pixels show: its shadow and soft edge would be dark.
    area = view->solidArea().translated(view->pos());
  } else {
    std::vector<QPointF> local;
    for (const QPointF& p : points) local.push_back(localPoint(p));
    area = inkLineArea(local, 0, 2 * kInkStripReach).intersected(view->geometry());
  }
  kept_.push_back(Strip{view, area});
  const QRect stroke = liveBox(0);
  live_ = false;
  livePoints_.clear();
  liveArea_ = QRegion();
  update(stroke);
  reshape();

  const QPointer<TalkOverlay> self(this);
  const QPointer<KespView> strip(view);
  stripTimers_.push_back(platform::Scheduler::shared().after(kStripShown, [self, strip] {
    if (!self || !strip) return;
    auto it = std::find_if(self->kept_.begin(), self->kept_.end(), [&](const Strip& s) { return s.view == strip; });
    if (it == self->kept_.end()) return;
    const Strip taken = *it;
    self->kept_.erase(std::remove_if(self->kept_.begin(), self->kept_.end(),
                                     [&](const Strip& s) { return s.view == strip; }),
                      self->kept_.end());
    self->peelStrip(taken, kPeelSeconds);
  }));
}

// --- Strips -----------------------------------------------------------------------

void TalkOverlay::peelStrip(const Strip& strip, double seconds) {
  if (!strip.view) return;
  // Where only drawn pixels show, a half-peeled strip would leave dark
  // pixels behind, so a strip goes at once there.
  strip.view->peel(shaped_ ? 0 : seconds);
  reshape();
}

void TalkOverlay::fadeAll() {
  const std::vector<Strip> all = std::move(kept_);
  kept_.clear();
  for (const Strip& s : all) peelStrip(s, kFadeAllSeconds);
  reshape();
}

// Strips drawn over what another desktop showed mean nothing on this one:
// they go at once, and the panel comes to the front of the desktop now shown.
void TalkOverlay::desktopSwitched() {
  const std::vector<Strip> all = std::move(kept_);
  kept_.clear();
  for (const Strip& s : all) {
    if (!s.view) continue;
    s.view->hide();
    s.view->setParent(nullptr);
    s.view->deleteLater();
  }
  reshape();
  update();
  if (isVisible()) orderFront();
}

void TalkOverlay::removeNewestStrip() {
  while (!kept_.empty()) {
    const Strip newest = kept_.back();
    kept_.pop_back();
    if (!newest.view) continue;
    newest.view->hide();
    newest.view->setParent(nullptr);
    newest.view->deleteLater();
    break;
  }
  reshape();
}

void TalkOverlay::setInkHidden(bool hidden) {
  inkHidden_ = hidden;
  for (const Strip& s : kept_) {
    if (s.view) s.view->setVisible(!hidden);
  }
  if (live_) update(liveBox(0));
  reshape();
}

std::vector<KespView*> TalkOverlay::kept() const {
  std::vector<KespView*> out;
  for (const Strip& s : kept_) {
    if (s.view) out.push_back(s.view.data());
  }
  return out;
}

// --- Picks ------------------------------------------------------------------------

QFont TalkOverlay::chipFont() { return Theme::font(12, QFont::Medium); }

QRectF TalkOverlay::chipPlace(const QRectF& r, double textWidth, const QRectF& bounds) {
  const double width = std::min(std::ceil(textWidth) + kChipPadding, kChipMaxWidth);
  double y = r.top() - kChipGap - kChipHeight;
  if (y < bounds.top()) y = r.bottom() + kChipGap;
  double x = std::min(r.left(), bounds.right() - width);
  x = std::max(x, bounds.left());
  return QRectF(x, y, width, kChipHeight);
}

TalkPickOutline TalkOverlay::outline(const QRectF& rect, const std::optional<QString>& label, bool fill) const {
  TalkPickOutline o;
  o.rect = local(rect);
  o.fill = fill;
  if (label && !label->isEmpty()) {
    // Read as pointing reads it: "link 'Help'", never the role's code.
    o.label = plainLabel(*label);
    o.chip = chipPlace(o.rect, QFontMetricsF(chipFont()).horizontalAdvance(o.label), QRectF(QPointF(0, 0), screenFrame_.size()));
  }
  return o;
}

void TalkOverlay::flash(const QRectF& rect, const std::optional<QString>& label, bool region,
                        const std::vector<QRectF>& items) {
  Flash f;
  f.id = nextFlash_++;
  f.outline = outline(rect, label, region);
  if (region) {
    for (const QRectF& item : items) f.outline.items.push_back(local(item));
  }
  f.area = outlineArea(f.outline, !shaped_);
  const std::uint64_t id = f.id;
  const QPointer<TalkOverlay> self(this);
  f.timer = platform::Scheduler::shared().after(kFlashShown, [self, id] {
    if (self) self->fadeFlash(id);
  });
  update(f.area.boundingRect().adjusted(-2, -2, 2, 2));
  flashes_.push_back(std::move(f));
  reshape();
}

void TalkOverlay::fadeFlash(std::uint64_t id) {
  auto it = std::find_if(flashes_.begin(), flashes_.end(), [&](const Flash& f) { return f.id == id; });
  if (it == flashes_.end()) return;
  const double step = double(kInkFadeStep.count()) / double(kFlashFade.count());
  const QPointer<TalkOverlay> self(this);
  it->timer = platform::Scheduler::shared().every(kInkFadeStep, [self, id, step] {
    if (!self) return;
    auto f = std::find_if(self->flashes_.begin(), self->flashes_.end(), [&](const Flash& x) { return x.id == id; });
    if (f == self->flashes_.end()) return;
    f->outline.opacity = std::max(0.0, f->outline.opacity - step);
    self->update(f->area.boundingRect().adjusted(-2, -2, 2, 2));
    if (f->outline.opacity > 0) return;
    if (f->timer) platform::Scheduler::shared().cancel(*f->timer);
    self->flashes_.erase(f);
    self->reshape();
  });
}

// --- Painting and the shown area -----------------------------------------------------

QRegion TalkOverlay::shownArea() const {
  QRegion area;
  if (!inkHidden_) {
    area += liveArea_;
    for (const Strip& s : kept_) {
      if (s.view) area += s.area;
    }
  }
  for (const Flash& f : flashes_) area += f.area;
  return area;
}

void TalkOverlay::reshape() {
  if (!shaped_) return;
  const QRegion area = shownArea();
  if (lastShape_ && *lastShape_ == area) return;
  lastShape_ = area;
  const double ratio = devicePixelRatioF();
  const QRegion pixels = ratio == 1.0 ? area : QTransform::fromScale(ratio, ratio).map(area);
  platform::Panels::shared().showOnly(static_cast<platform::WindowId>(winId()), pixels);
}

void TalkOverlay::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (shaped_) {
    // Only the shown area ever appears. The rest of the screen-sized picture
    // memory is left unwritten, so it takes no memory until ink is drawn
    // there: a Control press shows the empty panel without touching it.
    const QRegion drawn = event->region() & shownArea();
    if (drawn.isEmpty()) return;
    p.setClipRegion(drawn);
  }
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(event->rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setRenderHint(QPainter::Antialiasing, !shaped_);
  if (live_ && !inkHidden_ && !livePoints_.empty()) {
    QPainterPath path(localPoint(livePoints_.front()));
    for (std::size_t i = 1; i < livePoints_.size(); ++i) path.lineTo(localPoint(livePoints_[i]));
    if (livePoints_.size() == 1) path.lineTo(localPoint(livePoints_.front()));
    if (!shaped_) {
      QPen shadow(QColor(0, 0, 0, int(255 * kInkShadowAlpha)), kLiveWidth + 2 * kInkShadowSpread, Qt::SolidLine,
                  Qt::RoundCap, Qt::RoundJoin);
      p.setPen(shadow);
      p.drawPath(path.translated(0, kInkShadowDrop));
    }
    // Without a compositing manager nothing blends a translucent line over
    // the screen, so the line is painted solid there.
    p.setPen(QPen(inkAlpha(Kesp::color(), shaped_ ? 1.0 : kLiveAlpha), kLiveWidth, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPath(path);
  }
  for (const Flash& f : flashes_) paintPickOutline(p, f.outline, shaped_);
}
