/*
 * Turns a kesp's and a proof's pictures into an aligned pair and remembers recent pairs in a small
 * cache that drops the one used longest ago. A load makes addresses from paths and a key from the
 * addresses and the pointed area, then answers from the cache or fetches the pictures. When the
 * last fetch has answered, the raw pair goes on show, the aligning runs on a worker, and its
 * result replaces the raw pair. Late callbacks compare their key with the loader's present one
 * before they touch it, so a newer load wins. Nothing here locks: the cache and the loader belong
 * to the main thread.
 */
#include "board/window/BoardCompare.h"

#include "board/window/BoardImages.h"
#include "board/model/BoardModel.h"

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QThreadPool>

#include <map>

// --- The cache --------------------------------------------------------------------------

qint64 pixelCost(const ComparePair& pair) {
  return BoardImages::imageCost(pair.before.width(), pair.before.height()) +
         BoardImages::imageCost(pair.after.width(), pair.after.height());
}

ComparePairCache::ComparePairCache(int countLimit, qint64 costLimit) : countLimit_(countLimit), costLimit_(costLimit) {}

std::optional<ComparePair> ComparePairCache::object(const QString& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    // Splicing relinks the entry without copying its pictures and leaves `it` valid. Moving each
    // hit to the front is what makes the back of the list the pair used longest ago.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().pair;
  }
  return std::nullopt;
}

// Unlike `object`, this leaves the order alone, so asking does not change which pair is dropped
// next.
bool ComparePairCache::contains(const QString& key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return true;
  return false;
}

// An entry already under the key goes first, cost included, so a replaced pair is not counted
// twice. That happens before the size check, so a replacement too large to keep still removes the
// old pair.
void ComparePairCache::insert(const QString& key, const ComparePair& pair, qint64 cost) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    cost_ -= it->cost;
    entries_.erase(it);
    break;
  }
  // A pair larger than the whole cache is not kept at all.
  if (cost > costLimit_ || countLimit_ < 1) return;
  entries_.push_front(Entry{key, pair, cost});
  cost_ += cost;
  // Two 1800 by 1800 pictures at 4 bytes a pixel cost 25,920,000, so a second such pair brings the
  // total to 51,840,000, over the default limit, and the older one goes. The new pair fits by
  // itself, so the loop ends before the list is empty.
  while (static_cast<int>(entries_.size()) > countLimit_ || cost_ > costLimit_) {
    cost_ -= entries_.back().cost;
    entries_.pop_back();
  }
}

void ComparePairCache::clear() {
  entries_.clear();
  cost_ = 0;
}

ComparePairCache& CompareWork::cache() {
  static ComparePairCache* shared = new ComparePairCache();  // lives as long as the process
  return *shared;
}

// --- Keys and geometry ----------------------------------------------------------------

QRectF scaledRectFull(const QRectF& rectFull, const QSize& saved, const QSize& decoded) {
  if (saved.width() < 1 || saved.height() < 1 || decoded.width() < 1 || decoded.height() < 1) return rectFull;
  // Saved at 3600 by 2400 and decoded at 1800 by 1200, both factors are 0.5, and an area at (400,
  // 200) sized 100 by 60 becomes (200, 100) sized 50 by 30.
  const double sx = static_cast<double>(decoded.width()) / saved.width();
  const double sy = static_cast<double>(decoded.height()) / saved.height();
  return QRectF(rectFull.x() * sx, rectFull.y() * sy, rectFull.width() * sx, rectFull.height() * sy);
}

QString compareKey(const QUrl& before, const QUrl& after, const std::optional<QUrl>& full,
                   const std::optional<QRectF>& rect) {
  QStringList parts{before.toString(), after.toString()};
  if (full) parts << full->toString();
  return parts.join(QLatin1Char('|')) + Compare::rectText(rect.value_or(QRectF()));
}

// --- The loader -------------------------------------------------------------------------

CompareLoader::Deps CompareLoader::boardDeps(const BoardModel& model) {
  Deps d;
  // The address function is kept in the loader and may outlive the model; it then gives no address
  // and the load fails cleanly.
  QPointer<const BoardModel> m(&model);
  d.address = [m](const QString& path) -> std::optional<QUrl> {
    if (!m) return std::nullopt;
    if (auto local = m->localFile(path)) return QUrl::fromLocalFile(*local);
    return m->fileURL(path);
  };
  d.fetch = [](const QUrl& url, int maxPixels, bool keep, Picture done) {
    BoardImages::shared().load(url, maxPixels, keep, std::move(done));
  };
  d.run = [](std::function<Compare::Made()> work, std::function<void(Compare::Made)> done) {
    platform::workPool().start([work = std::move(work), done = std::move(done)] {
      Compare::Made made = work();
      platform::onMain([made = std::move(made), done] { done(made); });
    });
  };
  d.cache = &CompareWork::cache();
  return d;
}

CompareLoader::CompareLoader(QObject* parent) : QObject(parent) {}

// Marks the given functions as fixed, so a load that passes a model does not replace them with the
// board's own.
CompareLoader::CompareLoader(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)), fixedDeps_(true) {}

// The pictures of one key as they arrive.
struct CompareLoader::Gathering {
  QString key;
  QUrl before, after;
  std::optional<QUrl> full;
  Compare::Geometry geometry;
  int waiting = 0;
  std::map<QString, QImage> pictures;
  Deps deps;
};

void CompareLoader::fail() {
  // The pair of an earlier kesp must not stay on show under this one, and
  // the key is forgotten so that the same pictures load again later.
  const bool was = failed_ && !pair_ && key_.isEmpty();
  failed_ = true;
  pair_.reset();
  key_.clear();
  if (!was) emit changed();
}

void CompareLoader::load(const BoardModel& model, const BNote& note, const BProof& proof) {
  if (!fixedDeps_) deps_ = boardDeps(model);
  load(note, proof);
}

void CompareLoader::load(const BNote& note, const BProof& proof) {
  const std::optional<QString> beforePath = note->shot ? note->shot : note->more->shotFull;
  if (!beforePath || !proof.shot || !deps_.address) return fail();
  const auto before = deps_.address(*beforePath);
  const auto after = deps_.address(*proof.shot);
  if (!before || !after) return fail();
  std::optional<QUrl> full;
  // The full screenshot is fetched separately only when it is not already serving as the before
  // picture.
  if (note->more->shotFull && *note->more->shotFull != *beforePath) full = deps_.address(*note->more->shotFull);
  const QString key = compareKey(*before, *after, full, note->rect);
  if (key == key_) return;
  // Set before any fetch starts: `arrived` checks it, and from here on the answers of an earlier
  // load no longer match.
  key_ = key;
  if (deps_.cache) {
    if (auto hit = deps_.cache->object(key)) {
      pair_ = hit;
      failed_ = false;
      emit changed();
      return;
    }
  }
  pair_.reset();
  failed_ = false;
  emit changed();

  auto g = std::make_shared<Gathering>();
  g->key = key;
  g->before = *before;
  g->after = *after;
  g->full = full;
  g->geometry = {note->rect, note->point, note->view, note->more->rectFull};
  g->deps = deps_;
  QList<QUrl> urls{*before, *after};
  if (full) urls << *full;
  // The whole count is set before the first fetch, so one that answers at once cannot finish the
  // gathering early.
  g->waiting = static_cast<int>(urls.size());
  QPointer<CompareLoader> self(this);
  for (const QUrl& url : urls) {
    const QString name = url.toString();
    g->deps.fetch(url, kComparePictureMax, false, [self, g, name](std::optional<QImage> image) {
      if (image && !image->isNull()) g->pictures[name] = *image;
      else g->pictures.erase(name);
      // Failed fetches count down too; otherwise one missing picture would keep the others waiting
      // for good.
      if (--g->waiting > 0) return;
      arrived(self, g);
    });
  }
}

void CompareLoader::arrived(QPointer<CompareLoader> self, const std::shared_ptr<Gathering>& g) {
  const auto find = [&](const QUrl& url) -> std::optional<QImage> {
    const auto it = g->pictures.find(url.toString());
    if (it == g->pictures.end()) return std::nullopt;
    return it->second;
  };
  const auto before = find(g->before);
  const auto after = find(g->after);
  // A loader that is gone, or has moved on to another key, is left alone;
  // the pair is still made for the cache.
  const bool current = self && self->key_ == g->key;
  // Both sides are required, while a missing full screenshot only means aligning without it.
  if (!before || !after) {
    if (current) {
      self->failed_ = true;
      emit self->changed();
    }
    return;
  }
  if (current && !self->pair_) {
    self->pair_ = ComparePair{*before, *after, false, false};
    emit self->changed();
  }
  std::optional<QImage> full = g->full ? find(*g->full) : std::nullopt;
  Compare::Geometry geometry = g->geometry;
  if (full && geometry.rectFull)
    geometry.rectFull = scaledRectFull(*geometry.rectFull, BoardImages::savedSize(*full), full->size());
  if (!g->deps.run) return;
  g->deps.run(
      [shot = *before, full, after = *after, geometry] { return Compare::make(shot, full, after, geometry); },
      [self, g](Compare::Made made) {
        const ComparePair pair{made.before, made.after, made.aligned, made.widened};
        // Cached before the key is checked, so a pair finished after the user moved on is ready
        // when they come back.
        if (g->deps.cache) g->deps.cache->insert(g->key, pair, pixelCost(pair));
        if (self && self->key_ == g->key) {
          self->pair_ = pair;
          self->failed_ = false;
          emit self->changed();
        }
      });
}
