#pragma once

// The before-and-after compare's pictures: the shared cache of aligned pairs
// (`CompareWork`) and the loader a compare card owns (`CompareLoader`). The
// loader fetches the kesp's and the proof's pictures through the board's
// picture loader, shows them raw as soon as both are there, has them aligned
// off the main thread and publishes the pair.

#include "records/BoardRecords.h"
#include "board/model/BoardModelTypes.h"
#include "compare/CompareMake.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <list>
#include <memory>
#include <optional>

class BoardModel;

// The bytes of two 32-bit bitmaps of the pair's sizes.
qint64 pixelCost(const ComparePair& pair);

// Pairs by key, at most `countLimit` of them and `costLimit` of pixels; the
// pair used longest ago goes first. Main thread only.
class ComparePairCache {
 public:
  static constexpr int kCountLimit = 8;
  static constexpr qint64 kCostLimit = 50331648;  // 48 MiB

  explicit ComparePairCache(int countLimit = kCountLimit, qint64 costLimit = kCostLimit);
  std::optional<ComparePair> object(const QString& key);
  void insert(const QString& key, const ComparePair& pair, qint64 cost);
  void clear();
  int count() const { return static_cast<int>(entries_.size()); }
  qint64 totalCost() const { return cost_; }
  bool contains(const QString& key) const;

 private:
  struct Entry {
    QString key;
    ComparePair pair;
    qint64 cost = 0;
  };
  std::list<Entry> entries_;  // most recently used first
  int countLimit_;
  qint64 costLimit_;
  qint64 cost_ = 0;
};

namespace CompareWork {
// The one cache of built pairs; the board window empties it when it closes.
ComparePairCache& cache();
}  // namespace CompareWork

// The longer side the compare's pictures are fetched at.
inline constexpr int kComparePictureMax = 1800;

// The full screenshot's pointed area is in pixels of the picture as it was
// saved, while the picture comes decoded at most 1800 pixels on its longer
// side: the area in pixels of the decoded picture.
QRectF scaledRectFull(const QRectF& rectFull, const QSize& saved, const QSize& decoded);

// The addresses of the pictures joined with "|", then the kesp's pointed
// area as "(x, y, w, h)" (the zero rectangle when it has none).
QString compareKey(const QUrl& before, const QUrl& after, const std::optional<QUrl>& full,
                   const std::optional<QRectF>& rect);

class CompareLoader : public QObject {
  Q_OBJECT

 public:
  using Picture = std::function<void(std::optional<QImage>)>;
  struct Deps {
    // A kesp path to an address: the local file when there is one, else
    // the board's address; none when neither can be made.
    std::function<std::optional<QUrl>(const QString& path)> address;
    // The board's shared picture loader (`BoardImages::load`).
    std::function<void(const QUrl& url, int maxPixels, bool keep, Picture done)> fetch;
    // Runs `work` off the main thread and hands its result to `done` on
    // the main thread.
    std::function<void(std::function<Compare::Made()> work, std::function<void(Compare::Made)> done)> run;
    ComparePairCache* cache = nullptr;
  };

  // The board's addresses, its picture loader, the shared queue and cache.
  static Deps boardDeps(const BoardModel& model);

  explicit CompareLoader(QObject* parent = nullptr);
  CompareLoader(Deps deps, QObject* parent = nullptr);

  // Starts or reuses the pair for the kesp and the proof. Main thread only.
  void load(const BoardModel& model, const BNote& note, const BProof& proof);
  // The same with the loader's own addresses and picture loader.
  void load(const BNote& note, const BProof& proof);

  const std::optional<ComparePair>& pair() const { return pair_; }
  bool failed() const { return failed_; }
  const QString& key() const { return key_; }

 signals:
  void changed();

 private:
  struct Gathering;
  void fail();
  static void arrived(QPointer<CompareLoader> self, const std::shared_ptr<Gathering>& g);
  Deps deps_;
  bool fixedDeps_ = false;
  std::optional<ComparePair> pair_;
  bool failed_ = false;
  QString key_;
};
