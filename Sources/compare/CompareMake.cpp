/*
 * Makes the two pictures of a before and after comparison from a shot, an optional full screenshot
 * and an after picture. `make` tries a fixed sequence of steps, most of them a content search with
 * `find` followed by `crop`, and returns at the first that is good enough, so the order of the
 * steps is part of the result. When no step succeeds it cuts a context window around the pointed
 * region, or returns both pictures whole if nothing was pointed at. `picture` supplies the grey
 * input of the searches, and `crop` widens narrow cuts and can draw the outline.
 */
#include "compare/CompareMake.h"

#include "platform/Env.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace Compare {

namespace {

// Outline.
constexpr double kLinePerWidth = 320;
constexpr double kLeastLine = 2;
const QColor kOutline = QColor::fromRgbF(0.82f, 0.2f, 0.2f, 0.95f);
// Crop.
constexpr double kTargetWidth = 800;
constexpr double kNearlyFull = 0.98;
constexpr double kWiderThan = 1.02;
// Make.
constexpr double kPartOfFull = 0.85;
constexpr Range kFullScale{0.2, 0.95};
constexpr double kFullAccept = 0.22;
constexpr double kLeastMargin = 0.06;
constexpr double kMarginOfArea = 0.25;
constexpr double kAcceptRegion = 0.25;
constexpr double kAcceptPlain = 0.5;
constexpr double kPointBox = 40;
constexpr double kMinWOfRegion = 0.6;
constexpr double kSupersetBand = 0.02;
constexpr double kSupersetAccept = 0.5;
constexpr double kDeviceScales[] = {1, 2, 3};
constexpr double kDeviceFit = 1.02;
constexpr double kDeviceNarrow = 0.9;
constexpr double kDeviceBand = 0.04;
constexpr double kDeviceSlack = 0.12;
constexpr double kDeviceWider = 1.3;
constexpr double kFullOneBand = 0.03;
constexpr double kFullOneAccept = 0.35;
constexpr double kFullOneSlack = 0.05;
constexpr Range kFullAgainBand{0.55, 1.6};
constexpr double kFullAgainAccept = 0.4;
constexpr double kMainGrowX = 0.01;
constexpr double kMainGrowY = 0.01;
constexpr double kUnionGrow = 0.015;
constexpr double kContextPad = 0.7;
constexpr double kContextLeast = 0.03;
constexpr double kSameShape = 0.25;
constexpr double kShapeFloor = 0.01;

const QString kDebugSetting = QStringLiteral("COMPARE_DEBUG");

bool debugOn() {
  const auto v = kespEnv(kDebugSetting);
  // A setting that is present but empty counts as off.
  return v && !v->isEmpty();
}

QString matchText(const std::optional<Match>& m) {
  if (!m) return QStringLiteral("none");
  return rectText(QRectF(m->rect.x, m->rect.y, m->rect.width, m->rect.height)) + QLatin1Char(' ') + scoreText(m->score);
}

void print(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  // Flushing makes each line appear at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

QRectF qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// The pictures of `make`, turned grey once each and only when a step needs
// them.
struct Lazy {
  // Only a reference is kept, so the image must outlive this object; in `make` the images are
  // parameters or a local declared earlier.
  const QImage& image;
  std::optional<Picture> grey;
  const Picture& get() {
    if (!grey) grey = picture(image);
    return *grey;
  }
};

}  // namespace

// Gives the grey values of the image as seen on a white ground; a null image gives an empty
// Picture.
Picture picture(const QImage& image) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
  // Screenshots come opaque or premultiplied: read as they are, no copy.
  const bool opaque = image.format() == QImage::Format_RGB32;
  const bool direct = opaque || image.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage rgb = direct ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int64_t w = rgb.width(), h = rgb.height();
  std::vector<float> grey(static_cast<size_t>(w * h));
  for (int64_t y = 0; y < h; ++y) {
    // constScanLine reads the pixels without detaching, so an image used directly is not copied
    // here.
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(static_cast<int>(y)));
    float* out = &grey[static_cast<size_t>(y * w)];
    for (int64_t x = 0; x < w; ++x) {
      const QRgb p = line[x];
      // Premultiplied: what shows of the white fill is 255 − alpha. An
      // opaque picture's fourth byte means nothing (a screen's may be 0).
      const int white = opaque ? 0 : 255 - qAlpha(p);
      // 0.299 R + 0.587 G + 0.114 B, rounded half up, in whole numbers.
      const int lum = 299 * (qRed(p) + white) + 587 * (qGreen(p) + white) + 114 * (qBlue(p) + white);
      // Half transparent black with alpha 128 has white = 127, so lum is 127000 and the result
      // 127. The limit of 255 catches pixels whose colour exceeds their alpha.
      out[x] = static_cast<float>(std::min(255, (lum + 500) / 1000));
    }
  }
  return Picture(w, h, std::move(grey));
}

// Draws a frame around an area given in fractions of the image, on a new surface, so the image
// passed in stays unchanged.
std::optional<QImage> outline(const QImage& image, const QRectF& unit) {
  if (image.isNull()) return std::nullopt;
  QImage surface(image.size(), QImage::Format_ARGB32_Premultiplied);
  if (surface.isNull()) return std::nullopt;
  surface.fill(Qt::transparent);
  const double W = image.width(), H = image.height();
  // The line grows with the picture: 1600 pixels wide gives 5, while 400 would give 1.25 and is
  // raised to 2.
  const double l = std::max(W / kLinePerWidth, kLeastLine);
  QPainter p(&surface);
  p.drawImage(0, 0, image);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(kOutline);
  pen.setWidthF(l);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so growing the rectangle by one line width keeps the stroke
  // clear of the area. With l = 5 it runs from 2.5 to 7.5 pixels outside.
  p.drawRect(QRectF(unit.x() * W, unit.y() * H, unit.width() * W, unit.height() * H).adjusted(-l, -l, l, l));
  p.end();
  return surface;
}

// Cuts `rect`, in pixels of the image, and widens a narrow area around its centre. `mark` is in
// fractions of that area, not of the image. Nothing is returned for a null image, a non-finite
// value or less than one pixel inside the picture.
std::optional<Cropped> crop(const QImage& image, const QRectF& rect, const std::optional<QRectF>& mark) {
  if (image.isNull()) return std::nullopt;
  // An area from damaged geometry is no area.
  for (double v : {rect.x(), rect.y(), rect.width(), rect.height()})
    if (!std::isfinite(v)) return std::nullopt;
  const double W = image.width(), H = image.height();
  const QRectF r = rect.normalized().intersected(QRectF(0, 0, W, H));
  if (!(r.width() >= 1) || !(r.height() >= 1)) return std::nullopt;
  const double m = std::min(W, kTargetWidth);
  QRectF c = r;
  if (r.width() < kNearlyFull * m) {
    const double a = r.width() / r.height();
    // Widening keeps the area's shape, so height can be the limit. In a 1600x1000 image an area of
    // 200x100 grows to 800x400; one of 200x400 would need 1600 rows and stops at 500x1000.
    const double o = m / a > H ? std::min(a * H, W) : m;
    if (r.width() < o) {
      const double l = std::min(H, m / a);
      // Near an edge the window slides inward instead of shrinking, so the area may end up off
      // centre.
      const double x = std::min(W - o, std::max(0.0, r.center().x() - o / 2));
      const double y = std::min(H - l, std::max(0.0, r.center().y() - l / 2));
      c = QRectF(x, y, o, l);
    }
  }
  // Rounding goes outward, so partly covered pixels are kept: 10.2 to 20.1 becomes 10 to 21.
  const int x0 = static_cast<int>(std::floor(c.left())), y0 = static_cast<int>(std::floor(c.top()));
  const int x1 = static_cast<int>(std::ceil(c.right())), y1 = static_cast<int>(std::ceil(c.bottom()));
  const QRect cut = QRect(x0, y0, x1 - x0, y1 - y0).intersected(image.rect());
  if (cut.isEmpty()) return std::nullopt;
  QImage out = image.copy(cut);
  if (out.isNull()) return std::nullopt;
  if (mark) {
    // The mark goes from fractions of the area to pixels and then to fractions of the widened cut.
    // A mark over a whole area from 700 to 900, in a cut from 400 to 1200, starts at 0.375 and is
    // 0.25 wide.
    const QRectF px(r.x() + mark->x() * r.width(), r.y() + mark->y() * r.height(), mark->width() * r.width(),
                    mark->height() * r.height());
    const QRectF unit((px.x() - c.x()) / c.width(), (px.y() - c.y()) / c.height(), px.width() / c.width(),
                      px.height() / c.height());
    // If the outline cannot be drawn, the plain cut is still returned.
    if (auto marked = outline(out, unit)) out = *marked;
  }
  // The flag reports widening only beyond two percent, so small differences do not count.
  return Cropped{out, r.width() * kWiderThan < c.width()};
}

Made make(const QImage& shot, const std::optional<QImage>& fullIn, const QImage& after, const Geometry& g) {
  const double Ws = shot.width(), Hs = shot.height();
  const double Wa = after.width(), Ha = after.height();
  // A null full screenshot is treated as none, so the later steps need to test only the optional.
  const std::optional<QImage> full = fullIn && !fullIn->isNull() ? fullIn : std::nullopt;
  const double Wf = full ? full->width() : 0, Hf = full ? full->height() : 0;
  Lazy shotGrey{shot, {}}, afterGrey{after, {}};
  std::optional<Lazy> fullGrey;
  if (full) fullGrey.emplace(Lazy{*full, {}});

  // 1. An after picture framed like the full screenshot.
  if (full && Wf >= 1 && Hf >= 1 && (Ws < kPartOfFull * Wf || Hs < kPartOfFull * Hf)) {
    // Runs when the shot covers less than 85% of the full screenshot in either direction. Here the
    // shot is the small picture and is looked for in the after picture.
    FindOptions o;
    // The centre is given in pixels of the full screenshot, but `find` wants pixels of the
    // searched picture, so it is rescaled to the after picture.
    if (g.rectFull) o.around = Point{g.rectFull->center().x() / Wf * Wa, g.rectFull->center().y() / Hf * Ha};
    o.scale = kFullScale;
    const auto r = find(shotGrey.get(), afterGrey.get(), o);
    if (r && r->score >= kFullAccept) {
      if (auto c = crop(after, qrect(r->rect))) return {shot, c->image, true, c->widened};
    }
    if (g.rectFull && g.rectFull->width() > 0 && g.rectFull->height() > 0) {
      const double ux = g.rectFull->x() / Wf, uy = g.rectFull->y() / Hf;
      const double uw = g.rectFull->width() / Wf, uh = g.rectFull->height() / Hf;
      // Without a good match the same relative place is cut, with a margin of a quarter of the
      // area but at least 6% of the picture. An area 0.4 wide gets 0.1 on each side, one 0.1 wide
      // gets 0.06. The result is flagged as unmatched.
      const double px = std::max(kLeastMargin, kMarginOfArea * uw), py = std::max(kLeastMargin, kMarginOfArea * uh);
      const double x0 = std::max(0.0, ux - px), y0 = std::max(0.0, uy - py);
      const double x1 = std::min(1.0, ux + uw + px), y1 = std::min(1.0, uy + uh + py);
      if (auto c = crop(after, QRectF(x0 * Wa, y0 * Ha, (x1 - x0) * Wa, (y1 - y0) * Ha)))
        return {shot, c->image, false, c->widened};
    }
  }

  // An after picture that holds more than the shot at the shot's own scale
  // (the shot lies inside it): the after picture is cut to the shot.
  if (Wa >= Ws && Ha >= Hs && (Wa > Ws || Ha > Hs) && Wa >= 1) {
    FindOptions o;
    // Both pictures are taken to be at the same scale, so only widths near Ws / Wa are tried: a
    // shot of 800 in an after picture of 1000 is searched from 0.784 to 0.816.
    o.scale = Range{Ws / Wa * (1 - kSupersetBand), Ws / Wa * (1 + kSupersetBand)};
    const auto r = find(shotGrey.get(), afterGrey.get(), o);
    if (debugOn()) print(QStringLiteral("compare: shot inside the after picture %1").arg(matchText(r)));
    if (r && r->score >= kSupersetAccept) {
      if (auto c = crop(after, qrect(r->rect))) return {shot, c->image, true, c->widened};
    }
  }

  // 2. The pointed region and the main search.
  std::optional<QRectF> region;
  // Shot pixels per view unit. It stays 0 without a usable view, but then there is no region
  // either, and the step that divides up the device scales is skipped.
  double sx = 0;
  if (g.view && g.view->width() != 0 && g.view->height() != 0) {
    // A shot 1600 wide of a view 800 wide gives sx = 2, so a pointed spot becomes a box 80 pixels
    // wide around it.
    sx = Ws / g.view->width();
    const double sy = Hs / g.view->height();
    if (g.rect)
      region = QRectF(g.rect->x() * sx, g.rect->y() * sy, g.rect->width() * sx, g.rect->height() * sy);
    else if (g.point)
      region = QRectF(g.point->x() * sx - kPointBox / 2 * sx, g.point->y() * sy - kPointBox / 2 * sy, kPointBox * sx,
                      kPointBox * sy);
  }
  // With a region the search is already tied to its centre, so a weaker score is enough.
  const double accept = region ? kAcceptRegion : kAcceptPlain;
  FindOptions mainOptions;
  if (region) {
    mainOptions.around = Point{region->center().x(), region->center().y()};
    mainOptions.minW = kMinWOfRegion * region->width();
  }
  // From here the roles are reversed: the after picture is the small one, looked for inside the
  // shot.
  std::optional<Match> main = find(afterGrey.get(), shotGrey.get(), mainOptions);
  const bool debug = debugOn();
  if (debug)
    print(QStringLiteral("compare: shot %1x%2 pointed %3 match %4")
              .arg(shot.width())
              .arg(shot.height())
              .arg(rectText(region.value_or(QRectF())), matchText(main)));

  // 3. An after picture taken at another pixel density.
  if (region && (!main || main->score < kAcceptPlain)) {
    std::optional<Match> held;
    for (double s : kDeviceScales) {
      // M is the share of the shot's width the after picture would take at density s. With sx = 2,
      // Wa = 1200, s = 3 and Ws = 1600 it is 2 * 400 / 1600 = 0.5.
      const double M = sx * (Wa / s) / Ws;
      // Leaves out densities at which the after picture would be over 2% wider or taller than the
      // shot, or narrower than 90% of the region.
      if (M > kDeviceFit || kDeviceNarrow * region->width() > M * Ws || sx * Ha / s > kDeviceFit * Hs) continue;
      FindOptions o;
      o.around = Point{region->center().x(), region->center().y()};
      o.scale = Range{M * (1 - kDeviceBand), M * (1 + kDeviceBand)};
      const auto r = find(afterGrey.get(), shotGrey.get(), o);
      if (r && ((!held && r->score > -2) || (held && r->score > held->score))) held = r;
    }
    if (debug) print(QStringLiteral("compare: at device scales %1").arg(matchText(held)));
    // The new match may score up to 0.12 less than the main one, but must be over 1.3 times as
    // wide to replace it.
    if (held && held->score >= accept && held->score >= (main ? main->score - kDeviceSlack : -kDeviceSlack) &&
        held->rect.width > (main ? kDeviceWider * main->rect.width : 0))
      main = held;
  }

  // 4. The full screenshot, when it is more than the shot.
  if (full && !(Wf == Ws && Hf == Hs)) {
    if (g.rectFull && Wf >= Wa) {
      // Tries the after picture at its own pixel size within the full screenshot: Wa = 600 and Wf
      // = 1200 give k = 0.5, searched from 0.485 to 0.515.
      const double k = Wa / Wf;
      FindOptions o;
      o.around = Point{g.rectFull->center().x(), g.rectFull->center().y()};
      o.scale = Range{k * (1 - kFullOneBand), k * (1 + kFullOneBand)};
      const auto r = find(afterGrey.get(), fullGrey->get(), o);
      if (debug) print(QStringLiteral("compare: full at 1:1 %1").arg(matchText(r)));
      if (r && r->score >= kFullOneAccept && r->score >= (main ? main->score - kFullOneSlack : -kFullOneSlack)) {
        const QRectF rr = qrect(r->rect);
        // `crop` reads a mark relative to the rectangle it is given, so the pointed area is
        // expressed in fractions of the match.
        const QRectF mark((g.rectFull->x() - rr.x()) / rr.width(), (g.rectFull->y() - rr.y()) / rr.height(),
                          g.rectFull->width() / rr.width(), g.rectFull->height() / rr.height());
        if (auto c = crop(*full, rr, mark)) return {c->image, after, true, c->widened};
      }
    }
    if (main && main->score >= accept) {
      // The share of the width found in the shot guides the search in the full screenshot: m = 0.5
      // tries 0.275 to 0.8.
      const double m = main->rect.width / Ws;
      FindOptions o;
      o.scale = Range{m * kFullAgainBand.lo, m * kFullAgainBand.hi};
      const auto r = find(afterGrey.get(), fullGrey->get(), o);
      if (debugOn()) print(QStringLiteral("compare: full %1x%2 match %3").arg(full->width()).arg(full->height()).arg(matchText(r)));
      if (r && r->score >= kFullAgainAccept && r->score >= main->score - kDeviceSlack &&
          r->rect.width > kDeviceWider * main->rect.width) {
        std::optional<QRectF> mark;
        if (region) {
          const QRectF mr = qrect(main->rect);
          // Both matches show the same after picture, so the region's place within the one in the
          // shot is carried over as fractions to the one in the full screenshot.
          mark = QRectF((region->x() - mr.x()) / mr.width(), (region->y() - mr.y()) / mr.height(),
                        region->width() / mr.width(), region->height() / mr.height());
        }
        if (auto c = crop(*full, qrect(r->rect), mark)) return {c->image, after, true, c->widened};
      }
    }
  }

  // 5. The main match.
  if (main && main->score >= accept) {
    const QRectF mr = qrect(main->rect);
    // A weak match that misses the pointed region, even when grown by 1% of the shot, is not
    // relied on alone. The cut then covers match and region together and is flagged as unmatched.
    if (main->score < kAcceptPlain && region &&
        !mr.adjusted(-kMainGrowX * Ws, -kMainGrowY * Hs, kMainGrowX * Ws, kMainGrowY * Hs).contains(*region)) {
      const double grow = kUnionGrow * Hs;
      const QRectF u = mr.united(*region).adjusted(-grow, -grow, grow, grow).intersected(QRectF(0, 0, Ws, Hs));
      if (auto c = crop(shot, u)) return {c->image, after, false, c->widened};
    }
    if (auto c = crop(shot, mr)) return {c->image, after, true, c->widened};
  }

  // 6. No usable match: context around the pointed region, shaped like the
  // after picture.
  if (!region) return {shot, after, false, false};
  const double ar = Wa / std::max(1.0, Ha);
  // The padding is 0.7 of the region's height, but at least 3% of the shot's. A region of 100x50
  // in a shot 1000 high gets 35; with ar = 2 the window is 120 high and 240 wide.
  const double pad = std::max(kContextPad * region->height(), kContextLeast * Hs);
  double h = region->height() + 2 * pad;
  double w = ar * h;
  // If the after picture's shape would leave too little room at the sides, the width is set first
  // and the height follows from it.
  if (w < region->width() + 2 * pad) {
    w = region->width() + 2 * pad;
    h = w / ar;
  }
  // Each cap recomputes the other side to keep the shape. The height cap can only make w smaller,
  // so the width cap still holds after it.
  if (w > Ws) {
    w = Ws;
    h = Ws / ar;
  }
  if (h > Hs) {
    h = Hs;
    w = ar * Hs;
  }
  const double x = std::min(Ws - w, std::max(0.0, region->center().x() - w / 2));
  const double y = std::min(Hs - h, std::max(0.0, region->center().y() - h / 2));
  const auto c = crop(shot, QRectF(x, y, w, h));
  QImage afterSide = after;
  const double sa = Ws / (Hs == 0 ? 1.0 : Hs);
  const bool sameShape = std::abs(ar - sa) / (sa < kShapeFloor ? kShapeFloor : sa) < kSameShape;
  // The after picture is cut at the same relative place only if the window is clearly a part of
  // the shot and the two shapes differ by less than 25%; otherwise it stays whole.
  if ((w < kPartOfFull * Ws || h < kPartOfFull * Hs) && sameShape) {
    if (auto a = crop(after, QRectF(x / Ws * Wa, y / Hs * Ha, w / Ws * Wa, h / Hs * Ha))) afterSide = a->image;
  }
  return {c ? c->image : shot, afterSide, false, c ? c->widened : false};
}

// Writes the shortest digits that read back as the same value, and adds ".0" to whole numbers: 12
// becomes "12.0". Infinity, NaN and exponent forms are left as they are.
QString numberText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return QString::fromStdString(s);
}

QString scoreText(float v) {
  char buf[64];
  // The value stays a float so that its own shortest form is written; as a double, 0.35f would
  // come out as 0.3499999940395355.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return QString::fromStdString(std::string(buf, res.ptr));
}

QString rectText(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3, %4)")
      .arg(numberText(r.x()), numberText(r.y()), numberText(r.width()), numberText(r.height()));
}

}  // namespace Compare
