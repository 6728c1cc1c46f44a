/*
 * Brings the board's pictures from an address to the screen. Requests go through ask, which
 * answers from memory, joins a download already in flight, or starts one whose result returns to
 * finished and from there to the waiting callbacks. The string made by key ties the picture cache,
 * the waiting list and the remembered failures together, while crops have their own cache and
 * longer keys. ImageLoader holds one view's current address and result, and RemoteImage repaints
 * on its changed signal, choosing with remoteShow how to draw. The maps have no lock, so the work
 * on them stays on the main thread.
 */
#include "board/window/BoardImages.h"

#include "ui/Style.h"
#include "board/window/BoardMarks.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

// The texts BoardImages.h names, made once at start rather than in every file that includes it.
const QString kPictureFailed = QStringLiteral("Picture failed");
const QString kNoPicture = QStringLiteral("No picture");

// --- Keys and costs -------------------------------------------------------------

qint64 BoardImages::imageCost(qint64 width, qint64 height) {
  // Four bytes are counted for a pixel, so 1000 x 500 costs 2,000,000. The sides are raised to 1
  // so that an empty picture still has a cost, and the sum is done in 64 bits because two large
  // int sides could overflow 32.
  return std::max<qint64>(width, 1) * std::max<qint64>(height, 1) * 4;
}

qint64 BoardImages::imageCost(const QImage& image) { return imageCost(image.width(), image.height()); }

QString BoardImages::key(const QUrl& url, std::optional<int> maxPixels) {
  // No bound and a bound of 0 give the same key, which fits decode: it reads both at full size.
  // The same address at two bounds has two keys, hence two downloads and two cache entries.
  return url.toString(QUrl::FullyEncoded) + QLatin1Char('#') + QString::number(maxPixels.value_or(0));
}

namespace {

// A figure of the crop key, rounded; none when it is no number or leaves the
// range the key's integers hold.
std::optional<qint64> keyFigure(double value, double scale) {
  // The scale sets how finely two values are told apart. With a scale of 20, the aspects 1.60 and
  // 1.62 become 32 and 32.4, both round to 32, and so share one crop.
  const double scaled = value * scale;
  // This check must come before the range check, because comparisons with NaN are false and would
  // let it through to the integer cast.
  if (!std::isfinite(scaled)) return std::nullopt;
  const double rounded = std::round(scaled);
  if (rounded < std::numeric_limits<qint32>::min() || rounded > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return static_cast<qint64>(rounded);
}

}  // namespace

std::optional<QString> BoardImages::cropKey(const QUrl& url, std::optional<int> maxPixels, QPointF focus, double span,
                                            double aspect) {
  // Focus is kept to thousandths, span to hundredths and aspect to twentieths. Focus (0.5, 0.25),
  // span 0.45 and aspect 1.6 end the key with "500,250,45,32". Tiny layout changes therefore reuse
  // a crop instead of filling the cache.
  const auto fx = keyFigure(focus.x(), 1000);
  const auto fy = keyFigure(focus.y(), 1000);
  const auto sp = keyFigure(span, 100);
  const auto as = keyFigure(aspect, 20);
  if (!fx || !fy || !sp || !as) return std::nullopt;
  return key(url, maxPixels) + QLatin1Char('#') +
         QStringLiteral("%1,%2,%3,%4").arg(*fx).arg(*fy).arg(*sp).arg(*as);
}

// --- Decoding -----------------------------------------------------------------------

static const QString kSavedSizeText = QStringLiteral("ostrevin.savedSize");

std::optional<QImage> BoardImages::decode(const QByteArray& data, std::optional<int> maxPixels) {
  // Empty data, an unreadable format and a picture over the memory limit all end as no value,
  // which networkFetcher reports as missing.
  if (data.isEmpty()) return std::nullopt;
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // In Qt 6 this is a static setting, so the limit holds for the other image readers of the
  // process too, not just for this one.
  reader.setAllocationLimit(kFullDecodeLimitMiB);
  if (maxPixels && *maxPixels > 0) {
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > *maxPixels || full.height() > *maxPixels)) {
      // A very flat picture could round to a side of 0: 5000 x 2 bound to 100 scales to 100 x 0.
      // Raising each side to at least 1 keeps the requested size valid.
      reader.setScaledSize(full.scaled(*maxPixels, *maxPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
  }
  // The reader still reports the size stored in the file here, even after a scaled size was set,
  // so this is what savedSize later gives back.
  const QSize saved = reader.size();
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A scaled read is done before the orientation is applied, which may leave
  // a rotated picture's sides swapped against the bound; fit it once more.
  if (maxPixels && *maxPixels > 0 && (image.width() > *maxPixels || image.height() > *maxPixels)) {
    image = image.scaled(*maxPixels, *maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image.setDevicePixelRatio(1);
  // Areas recorded in pixels of the saved picture are scaled by this.
  if (saved.isValid() && saved != image.size())
    image.setText(kSavedSizeText, QStringLiteral("%1x%2").arg(saved.width()).arg(saved.height()));
  return image;
}

QSize BoardImages::savedSize(const QImage& image) {
  // The text is the "WxH" written by decode. When it is absent, or does not parse into two
  // positive numbers, the picture's own size is the answer.
  const QStringList parts = image.text(kSavedSizeText).split(QLatin1Char('x'));
  if (parts.size() == 2) {
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (okW && okH && w > 0 && h > 0) return QSize(w, h);
  }
  return image.size();
}

// --- The cache --------------------------------------------------------------------------

BoardImages& BoardImages::shared() {
  static BoardImages* images = new BoardImages();  // lives as long as the process
  return *images;
}

// An empty fetcher selects the network one. A fetcher passed in replaces both the download and the
// decoding, since it has to deliver a finished QImage or a Failure.
BoardImages::BoardImages(Fetcher fetcher) : fetcher_(std::move(fetcher)) {
  cache_.setMaxCost(kCacheLimit);
  cropCache_.setMaxCost(kCropLimit);
  if (!fetcher_) fetcher_ = networkFetcher();
}

BoardImages::~BoardImages() { *alive_ = false; }

BoardImages::Fetcher BoardImages::networkFetcher() {
  return [](const QUrl& url, std::optional<int> maxPixels, FetchDone done) {
    fetchBoardImageBytes(url, kTimeout, kMaxBody, [maxPixels, done = std::move(done)](BoardImageBytes bytes) {
      const QByteArray* data = std::get_if<QByteArray>(&bytes);
      if (!data) {
        done(std::get<Failure>(bytes));
        return;
      }
      // Decoding a large picture would stall the window, so it runs on the pool and the result
      // goes back through onMain before done touches the cache. The bytes and the callback are
      // captured by value because the job outlives this function.
      platform::workPool().start([data = *data, maxPixels, done] {
        std::optional<QImage> image = decode(data, maxPixels);
        platform::onMain([image = std::move(image), done] {
          if (image) done(*image);
          else done(Failure::missing);
        });
      });
    });
  };
}

void BoardImages::load(const QUrl& url, std::optional<int> maxPixels, bool keep, Callback callback) {
  ask(key(url, maxPixels), url, maxPixels, keep, QString(), std::move(callback));
}

void BoardImages::ask(const QString& k, const QUrl& url, std::optional<int> maxPixels, bool keep,
                      const QString& version, Callback callback) {
  // On a hit the callback runs before ask returns, so callers must be ready for an answer inside
  // their own call.
  if (const QImage* hit = cache_.object(k)) {
    callback(*hit);
    return;
  }
  auto it = waiting_.find(k);
  if (it != waiting_.end()) {
    // A joining request can turn keeping on but not off, so one caller that wants the picture kept
    // is enough. An empty version, as load passes, does not erase the one a painting view gave.
    it->keep = it->keep || keep;
    if (!version.isEmpty()) it->version = version;
    it->callbacks.push_back(std::move(callback));
    return;
  }
  Waiting entry;
  entry.keep = keep;
  entry.version = version;
  entry.callbacks.push_back(std::move(callback));
  // The entry must be in place before the fetcher is called. A fetcher that answers at once would
  // otherwise reach finished with nothing waiting, and the callbacks would be lost.
  waiting_.insert(k, std::move(entry));
  // A weak pointer to alive_ expires with the cache object. An answer that arrives later is then
  // dropped before the captured this is used.
  std::weak_ptr<bool> alive = alive_;
  fetcher_(url, maxPixels, [this, alive, k](Fetched fetched) {
    if (alive.expired()) return;
    finished(k, std::move(fetched));
  });
}

void BoardImages::finished(const QString& k, Fetched fetched) {
  const auto it = waiting_.find(k);
  if (it == waiting_.end()) return;
  // The entry is taken out before the callbacks run, so a callback that asks for the same key
  // again finds the new state and cannot change the list being walked.
  Waiting entry = std::move(*it);
  waiting_.erase(it);
  std::optional<QImage> image;
  if (QImage* picture = std::get_if<QImage>(&fetched)) {
    image = std::move(*picture);
    failed_.remove(k);
    // QCache owns the inserted picture and deletes it at once if its cost exceeds the whole limit.
    // The callbacks are therefore given the local copy, which shares its pixels with the cached
    // one.
    if (entry.keep) cache_.insert(k, new QImage(*image), imageCost(*image));
  } else {
    if (failed_.size() >= kFailuresKept) failed_.clear();
    // The version is stored with the time of failure, and cachedOrLoad compares both before it
    // asks again.
    failed_.insert(k, Failed{std::get<Failure>(fetched), platform::Scheduler::shared().now(), entry.version});
  }
  for (const Callback& cb : entry.callbacks) cb(image);
}

std::optional<QImage> BoardImages::cached(const QUrl& url, std::optional<int> maxPixels) const {
  if (const QImage* hit = cache_.object(key(url, maxPixels))) return *hit;
  return std::nullopt;
}

std::optional<QImage> BoardImages::cachedOrLoad(const QUrl& url, std::optional<int> maxPixels,
                                                std::function<void()> arrived, const QString& version) {
  const QString k = key(url, maxPixels);
  if (const QImage* hit = cache_.object(k)) return *hit;
  if (const auto failed = failed_.constFind(k); failed != failed_.cend() && failed->version == version) {
    // An unreachable board at second 10 holds back new requests until second 13, a missing picture
    // until second 40. Both waits are skipped when the caller's version differs from the stored
    // one.
    const auto retry = failed->why == Failure::unreachable ? kUnreachableRetry : kMissingRetry;
    if (platform::Scheduler::shared().now() - failed->at < retry) return std::nullopt;
  }
  ask(k, url, maxPixels, true, version, [arrived = std::move(arrived)](std::optional<QImage> image) {
    // A failure stays silent here. Calling arrived would make the view paint again without a
    // picture to show.
    if (image && arrived) arrived();
  });
  return std::nullopt;
}

std::optional<QImage> BoardImages::cropped(const QImage& image, const std::optional<QUrl>& url,
                                           std::optional<int> maxPixels, QPointF focus, double span, double aspect) {
  // Every figure must be a number the key can hold; infinities and NaN give
  // no crop rather than a meaningless rectangle.
  const std::optional<QString> k = cropKey(url.value_or(QUrl()), maxPixels, focus, span, aspect);
  if (!k) return std::nullopt;
  // The crop cache is used only with an address. Without one, different pictures would share the
  // key of an empty address and get each other's crops.
  if (url) {
    if (const QImage* hit = cropCache_.object(*k)) return *hit;
  }
  if (image.isNull()) return std::nullopt;
  const double W = image.width();
  const double H = image.height();
  if (!(aspect > 0) || W <= 0 || H <= 0) return std::nullopt;

  // A 1000 x 500 picture with span 0.45 and aspect 1.6 gives a crop 450 wide and 281.25 high. With
  // aspect 0.5 the height would be 900, more than the picture has, so the height becomes 500 and
  // the width 250.
  double cw = std::min(span, 1.0) * W;
  double ch;
  if (cw / aspect > H) {
    ch = H;
    cw = H * aspect;
  } else {
    ch = cw / aspect;
  }
  double left = W * focus.x() - cw / 2;
  // The focus sits 60 percent down the crop, leaving more room above it than below. For focus y
  // 0.5 in the example above, top is 250 - 168.75 = 81.25.
  double top = H * focus.y() - 0.6 * ch;
  // A crop that would pass an edge is pushed back inside at full size, so the focus moves off its
  // usual place near the borders. The second max keeps rounding in W - cw from leaving a slightly
  // negative start.
  left = std::min(std::max(left, 0.0), W - cw);
  top = std::min(std::max(top, 0.0), H - ch);
  left = std::max(left, 0.0);
  top = std::max(top, 0.0);

  // Outwards to whole pixels, inside the bitmap.
  const double x0 = std::floor(left);
  // In the example, rows 81.25 to 362.5 widen to 81 to 363, so the cut is 282 pixels high.
  const double y0 = std::floor(top);
  const double x1 = std::min(std::ceil(left + cw), W);
  const double y1 = std::min(std::ceil(top + ch), H);
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const QRect cut(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  QImage crop = image.copy(cut);
  if (crop.isNull()) return std::nullopt;
  crop.setDevicePixelRatio(1);
  if (url) cropCache_.insert(*k, new QImage(crop), imageCost(crop));
  return crop;
}

// The waiting list is left alone, so a kept picture still in flight enters the cache after this
// call.
void BoardImages::empty() {
  cache_.clear();
  cropCache_.clear();
  failed_.clear();
}

// --- The per-view loader -------------------------------------------------------------------

ImageLoader::ImageLoader(BoardImages& images, QObject* parent) : QObject(parent), images_(images) {}

void ImageLoader::load(const std::optional<QUrl>& address, std::optional<int> maxPixels) {
  // Clearing url also makes the answer to an earlier request fail the address check below, so it
  // cannot bring the old picture back.
  if (!address) {
    url.reset();
    image.reset();
    failed = false;
    emit changed();
    return;
  }
  // Asking for the current address again does nothing, even with another bound or after a failure.
  // To ask again, load no address first.
  if (url == address) return;
  url = address;
  if (auto hit = images_.cached(*address, maxPixels)) {
    image = std::move(hit);
    emit changed();
    return;
  }
  QPointer<ImageLoader> self(this);
  const QUrl asked = *address;
  images_.load(asked, maxPixels, true, [self, asked](std::optional<QImage> result) {
    // The loader may have been deleted or given another address while the download ran. The
    // QPointer covers the first case and the comparison the second.
    if (!self || self->url != asked) return;
    self->failed = !result;
    self->image = std::move(result);
    emit self->changed();
  });
}

// --- What a remote picture shows ----------------------------------------------------------------

namespace {
constexpr double kStripRatio = 8;
constexpr qreal kPlaceholderAspect = 1.6;
constexpr qreal kSmallFailHeight = 44;
}  // namespace

bool isStrip(const QSizeF& size) {
  // Written as a negation so that NaN sides count as a strip as well as zero and negative ones.
  if (!(size.width() > 0) || !(size.height() > 0)) return true;
  const double ratio = size.width() / size.height();
  // The limits themselves still pass: 800 x 100 is a picture, while 1200 x 3 has a ratio of 400
  // and is a strip.
  return ratio > kStripRatio || ratio < 1 / kStripRatio;
}

RemoteShow remoteShow(const std::optional<QImage>& image, bool fill, bool hasFocus) {
  if (!image) return RemoteShow::placeholder;
  if (isStrip(QSizeF(image->size()))) return RemoteShow::pictureFailed;
  // A focus matters only when filling; without fill the whole picture is shown.
  if (fill) return hasFocus ? RemoteShow::crop : RemoteShow::fill;
  return RemoteShow::fit;
}

QString placeholderText(bool failed) { return failed ? kNoPicture : QString(); }

QString pictureDimensionText(const QSizeF& size) {
  const auto whole = [](qreal v) {
    // The clamp keeps the conversion to a 64-bit integer in range, and a side that is not finite
    // is written as 0.
    return std::isfinite(v) ? QString::number(static_cast<qint64>(std::trunc(std::clamp<qreal>(v, -1e15, 1e15))))
                            : QStringLiteral("0");
  };
  return whole(size.width()) + QStringLiteral(" x ") + whole(size.height()) + QStringLiteral(" px");
}

QString pictureFailedTip(const QSizeF& size) {
  return QStringLiteral("The screenshot came out as a ") + pictureDimensionText(size) +
         QStringLiteral(" strip: the capture failed");
}

void paintPictureFailed(QPainter& p, const QRectF& rect, const QSizeF& size, bool small) {
  p.save();
  p.fillRect(rect, QColor(BC::side));
  p.setPen(QColor(Theme::faint));
  p.setRenderHint(QPainter::Antialiasing);
  // A small picture frame with a warning dot stands for the failed picture.
  const auto symbol = [&](const QPointF& centre, qreal side) {
    const QRectF frame(centre.x() - side / 2, centre.y() - side * 0.4, side, side * 0.8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(Theme::faint), 1.2));
    p.drawRoundedRect(frame, side * 0.12, side * 0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Theme::faint));
    const qreal dot = side * 0.22;
    p.drawEllipse(QRectF(frame.right() - dot, frame.bottom() - dot, dot, dot));
  };
  if (rect.height() < kSmallFailHeight) {
    // Rows too low for text get the symbol alone, half the row's height up to 12: a height of 20
    // gives 10, a height of 40 gives 12.
    symbol(rect.center(), std::min<qreal>(rect.height() / 2, 12));
    p.restore();
    return;
  }
  const QFont label = Theme::font(small ? 10.5 : 12, QFont::Medium);
  const QFont dims = BoardMarks::monoFont(10.5);
  const qreal gap = small ? 2 : 5;
  const qreal side = small ? 13 : 20;
  const QFontMetricsF lm(label);
  const QFontMetricsF dm(dims);
  // The height of the whole stack is needed first so that it can be centred. The small form leaves
  // out the dimensions and their gap.
  const qreal total = side + gap + lm.height() + (small ? 0 : gap + dm.height());
  qreal y = rect.center().y() - total / 2;
  symbol(QPointF(rect.center().x(), y + side / 2), side);
  y += side + gap;
  p.setPen(QColor(Theme::faint));
  p.setFont(label);
  p.drawText(QRectF(rect.left(), y, rect.width(), lm.height()), Qt::AlignCenter, kPictureFailed);
  if (!small) {
    y += lm.height() + gap;
    p.setFont(dims);
    p.drawText(QRectF(rect.left(), y, rect.width(), dm.height()), Qt::AlignCenter, pictureDimensionText(size));
  }
  p.restore();
}

RemoteImage::RemoteImage(BoardImages& images, QWidget* parent)
    : QWidget(parent), images_(images), loader_(images) {
  connect(&loader_, &ImageLoader::changed, this, [this] {
    const auto& img = loader_.image;
    setToolTip(img && isStrip(QSizeF(img->size())) ? pictureFailedTip(QSizeF(img->size())) : QString());
    update();
  });
}

void RemoteImage::setUrl(const std::optional<QUrl>& url) {
  url_ = url;
  // The bound is read at this moment, so max has to be set before the address. paintInto uses max
  // again for the crop key.
  loader_.load(url, max);
}

void RemoteImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintInto(p, QRectF(rect()));
}

// The painter's hint, font, pen and clip are not restored here, so a caller that paints on
// afterwards has to save and restore them itself.
void RemoteImage::paintInto(QPainter& p, const QRectF& space) {
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const auto& img = loader_.image;
  switch (remoteShow(img, fill, focus.has_value())) {
    case RemoteShow::pictureFailed:
      paintPictureFailed(p, space, QSizeF(img->size()), fill);
      return;
    case RemoteShow::crop: {
      const double aspect = space.width() / std::max<qreal>(space.height(), 1);
      if (auto crop = images_.cropped(*img, url_, max, *focus, span, aspect)) p.drawImage(space, *crop);
      return;
    }
    case RemoteShow::fill: {
      p.fillRect(space, QColor(BC::side));
      // The picture covers the space and the overhang is clipped: 200 x 100 in a space of 100 x
      // 100 stays 200 wide and loses 50 on each side.
      const QSizeF scaled = QSizeF(img->size()).scaled(space.size(), Qt::KeepAspectRatioByExpanding);
      p.setClipRect(space, Qt::IntersectClip);
      p.drawImage(QRectF(space.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), *img);
      return;
    }
    case RemoteShow::fit: {
      p.fillRect(space, QColor(BC::side));
      QSizeF scaled = QSizeF(img->size()).scaled(space.size(), Qt::KeepAspectRatio);
      // Fitting only shrinks. A 50 x 50 picture in a larger space keeps its size and is centred on
      // the side colour.
      scaled = scaled.boundedTo(QSizeF(img->size()));
      p.drawImage(QRectF(space.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), *img);
      return;
    }
    case RemoteShow::placeholder: {
      QRectF box = space;
      if (!fill) {
        // Without fill the box takes the largest 1.6:1 area of the space: 320 x 100 gives 160 x
        // 100 in the middle.
        const QSizeF fit = QSizeF(kPlaceholderAspect, 1).scaled(space.size(), Qt::KeepAspectRatio);
        box = QRectF(space.center() - QPointF(fit.width() / 2, fit.height() / 2), fit);
      }
      p.fillRect(box, QColor(BC::side));
      p.setFont(Theme::font(11));
      p.setPen(QColor(Theme::faint));
      p.drawText(box, Qt::AlignCenter, placeholderText(loader_.failed));
      return;
    }
  }
}
